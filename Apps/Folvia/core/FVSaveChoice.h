// The name a person chose in a save dialog, taken once, at the moment the dialog answered, and the folder it
// is written in, reached again from that record by descriptors.
//
// The dialog hands back a path. Right when it answers, the path is looked at once: the links the person has
// on its way are followed then (what they led to is what the person chose), the last folder of the path that
// exists is recorded by its real path and the identity of each folder along it (FVFolderChain), the folders
// below it that are still to be made are kept as names, and what the chosen name stands for in that folder is
// taken through one descriptor: nothing (a free name), or the file the dialog asked about replacing (its
// facts). A chosen name that is itself a link is resolved then too, and the file it leads to is the one
// chosen.
//
// Nothing is looked up by the path after that. FVReachSaveChoice walks the recorded chain from "/" without
// following a link, comparing each folder with the record, makes the missing folders one by one in the last
// one (mkdirat), opens each without following a link right after and keeps it only when it is the folder just
// made (this user's, empty, born no earlier than the make), and leaves the chosen folder open for the one
// write road (FVDocumentWrite.h), which replaces the file asked about only while the name still stands for it
// and takes a free name only while it is still free. Whatever changed on the way is refused and named.
#pragma once

#include <cstdint>

#include "Apps/Folvia/core/FVFolderChain.h"
#include "Apps/Folvia/core/FVRegularFile.h"
#include "velora/VClasses/Base/VStringA.h"

// FVSaveChoice is a name chosen in a save dialog, as it was when the dialog answered.
struct FVSaveChoice {
    VStringA path; // the chosen path, absolute and normalised: the name the tab takes
    VStringA link; // the chosen name was a link: the file it led to then, every link resolved (else empty)
    // The last folder on the way to the file that existed, as recorded then, and the folders still to be
    // made below it ("a/b": one name each, separated by "/"; empty: none).
    FVFolderChain folder;
    VStringA toMake;
    VStringA name;                    // the file's name in its folder
    FVNameKind kind = kFVNameMissing; // what that name stood for: nothing, a regular file, or another node
    FVDiskFacts file;                 // kFVNameRegular: the file the dialog asked about replacing
    VStringA refusal; // not empty: the name cannot be written, in words (a file on the folders' way...)
};

// FVTakeSaveChoice takes the name |path| a save dialog has just answered with into |choice| as described
// above. Always fills |choice->path| (empty for an empty or unusable path); a chosen name that cannot be
// written (a file where a folder must be, a folder that cannot be looked at or recorded) leaves the reason in
// |choice->refusal|, which the write answers. Looks at the path once, now; never writes.
void FVTakeSaveChoice(const char *path, FVSaveChoice *choice);

// FVSaveReach is the folder a chosen name is written in, reached again from its record.
struct FVSaveReach {
    int folder = -1;     // that folder, open for the write (the caller closes it)
    VStringA folderPath; // its path, as it is named in words: the recorded real path and the folders made
    VStringA made;       // the first folder made (empty: none was)
    FVFolderChain chain; // folders were made: that folder recorded from its descriptor (count 0: could not)
};

// g_fvAfterSaveAsFolderMadeForTest, when set by a test, runs with the path of each folder FVReachSaveChoice
// has just made, before it opens it, so that a test can put something else at the name as another account
// would.
extern void (*g_fvAfterSaveAsFolderMadeForTest)(const char *path);

// FVReachSaveChoice reaches the folder of |choice| (kFVNameMissing or kFVNameRegular) by descriptors, making
// the folders still to be made, as described above. True with the folder open in |reach->folder|. False with
// nothing open and |error| (may be null) in words: what stands now where a recorded folder was ("The folder
// <path>, on the way to the chosen name, now stands for ...; not saved", "... was moved to ...", "... is
// gone"), a folder name taken since the choice or replaced right after it was made, or the system's reason
// ("Failed to write file atomically (reason); the folder <path> could not be made"). Folders made before the
// failure stay, empty. The words look at the names they tell of; nothing else is looked up by path.
bool FVReachSaveChoice(const FVSaveChoice &choice, FVSaveReach *reach, VStringA *error);
