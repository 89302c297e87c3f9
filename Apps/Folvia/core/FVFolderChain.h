// The folder a document was read or written in, recorded so that a save can reach it again without looking a
// path up: the folder's real path (every link resolved, from a descriptor, at the moment the file was read or
// written) and the identity of each folder along it, from "/" down to the folder itself: its device and
// inode, and, since a file system hands a removed folder's inode to the next folder made, its owner and its
// birth time where the file system records one. A folder that differs in any of these is not the recorded
// one.
//
// A save whose folder is gone walks down that path from "/" by descriptors, without following a link, and
// compares each folder with its recorded identity. Below the last folder that is still the one recorded, the
// missing folders are made again (each kept only when it is the folder just made: this user's, empty, the
// mode asked; then given the permission bits the recorded one had) and the file is written into the last
// one, open. A folder that moved is found by its identity in the last folder still as recorded (one listing,
// remembered until that folder changes) and told where it went; anything else at a recorded name (a link,
// another folder, a file) is told as the folder being gone, and nothing is made. Where that folder cannot be
// listed, moved cannot be told from deleted, and nothing is made either.
//
// The name of a document in an open folder is judged through that folder too: what the name stands for, and
// whether this user may write it, from one descriptor of the entry, never from a second look by path.
#pragma once

#include <cstdint>

#include "Apps/Folvia/core/FVRegularFile.h"
#include "velora/VClasses/Base/VStringA.h"

// kFVMaxFolderDepth is the most folders a recorded chain holds, "/" included: deeper folders record no chain
// (and so are never made again), which no real document folder comes near.
constexpr int32_t kFVMaxFolderDepth = 64;

// kFVBirthNotRecorded is the birth time of a folder whose file system records none.
constexpr int64_t kFVBirthNotRecorded = -1;

// kFVModeNotRecorded is the permission bits of a folder recorded by a build that did not keep them.
constexpr int32_t kFVModeNotRecorded = -1;

// FVFolderId is the identity of one folder along a chain: device, inode, owner and birth time (nanoseconds;
// kFVBirthNotRecorded where the file system records none, and then not compared), with its permission bits
// (|mode|, no part of the identity: a folder whose mode the person changed is still that folder) so that a
// folder made again takes them back.
struct FVFolderId {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint32_t owner = 0;
    int64_t birthNs = kFVBirthNotRecorded;
    int32_t mode = kFVModeNotRecorded;
};

// FVSameFolderId tells whether |a| and |b| are one folder: the same device, inode and owner, and the same
// birth time where both record one.
bool FVSameFolderId(const FVFolderId &a, const FVFolderId &b);

// FVFolderIdOfDescriptor fills |out| from the open folder |fd| (an O_PATH descriptor will do); false when it
// cannot be looked at.
bool FVFolderIdOfDescriptor(int fd, FVFolderId *out);

// FVFolderIdOfPath fills |out| from the folder |path| leads to now (links followed): the one look a check
// compares with a recorded identity; false when it leads to no folder that can be looked at.
bool FVFolderIdOfPath(const char *path, FVFolderId *out);

// FVFolderChain is a recorded folder: its real path and the identity of each folder along it ("/" first, the
// folder itself last, |count| of them). An empty |path| records nothing.
struct FVFolderChain {
    VStringA path;
    int32_t count = 0;
    FVFolderId ids[kFVMaxFolderDepth];
};

// FVFolderReach is what a walk down a recorded chain found.
enum FVFolderReach {
    kFVFolderThere,     // every folder along it is the one recorded: the folder is open
    kFVFolderMissing,   // folders below the last one as recorded are gone (a walk that makes them: made)
    kFVFolderMade,      // the missing folders were made again: the folder is open
    kFVFolderMoved,     // the first folder not at its name was found by its identity under another name
    kFVFolderOther,     // a recorded name stands for something else now (a link, another folder, a file)
    kFVFolderUnreached, // a folder along it could not be opened or made (no permission...), or no chain
    kFVFolderUndecided, // a folder below the last one as recorded is not at its name, and that folder cannot
                        // be listed: moved cannot be told from deleted, and nothing is made
};

// FVFolderWalk is one walk down a chain: its result, and the words for it.
struct FVFolderWalk {
    FVFolderReach reach = kFVFolderUnreached;
    int folder = -1;  // kFVFolderThere / kFVFolderMade: the folder, open (the caller closes it)
    VStringA at;      // the first recorded folder not as recorded (its path), or the first folder made
                      // (kFVFolderUndecided: the folder not there; its parent is the one not listed)
    VStringA movedTo; // kFVFolderMoved: where the chain's folder is now (the moved folder's new path and the
                      // rest of the recorded path below it)
    int reason = 0;   // kFVFolderUnreached: the errno value of the step that failed
};

// FVOpenRecordedFolder opens the folder |path| (links on the way followed: the one look at the name) and
// keeps it only when the folder opened is the recorded one: the device and inode of |folder|, and, where |id|
// is not null, the same folder by its whole identity (FVSameFolderId). Returns that descriptor (O_PATH, for
// openat and fstat; the caller closes it), or -1 when the path leads to no folder, to another one, or cannot
// be opened. The comparison is made on the descriptor itself, so a swap after it changes nothing read
// through it.
int FVOpenRecordedFolder(const char *path, const FVDiskFacts &folder, const FVFolderId *id);

// FVRecordFileFolder records the folder the file |path| is in, for a file whose identity is |file|: the name
// is opened without following a link and kept only when it is that file; its folder's real path is taken
// from that descriptor and walked from "/" by descriptors, each folder's identity recorded, the last one
// holding the file under its name. |folder| takes the folder's identity and |chain| the chain. False with
// both cleared when the file is not there as |file| or a step fails (|folder| may then still be known, the
// chain not: a folder deeper than kFVMaxFolderDepth).
bool FVRecordFileFolder(const char *path, const FVDiskFacts &file, FVDiskFacts *folder, FVFolderChain *chain);

// A link another account put in the way. A path the person chose (a save dialog's name and the folders it
// makes, a link chosen as the file itself, a folder chooser's answer, a folder opened as the workspace) is
// walked by descriptors one name at a time, and a symbolic link on it is followed when this user (the
// effective uid) owns it. A link of another account is followed only when the owner of the folder holding it
// owns it too, or nobody but that owner may write in that folder (no group or others write bit), and that
// folder could not have been put at its name by an account other than this user, the administrator or its
// own owner: it is this user's or the administrator's, or every account that could have put it, or any
// folder above it on the way, at its name is one of those. A folder is placed at its name by its parent's
// owner, and by anyone where others may write in the parent, or, in a sticky parent, by the folder's own
// owner, the only other account the kernel lets rename it there; the walk carries that set of accounts from
// "/" (a link's absolute text starts it again from "/", a relative one goes on from the folder holding the
// link; ".." and a walk from the working folder take it by climbing to "/"). So another account's own folder,
// holding its own link, swapped in at a name of the chosen path (at any depth below a folder others may
// write) is no safer than its link put there. Any link not followed may lead anywhere this user can reach:
// the act stops before anything is written, made, rewritten or recorded, in words naming the link, its owner
// and where it leads, so that the person can choose that place itself. The person's own links, and a folder
// owner's links in a folder its owner or the administrator placed (a project folder in the owner's home, the
// owner's folder in a sticky shared folder) are followed as the system follows them.
//
// What remains: in a folder without the sticky bit that other accounts may write, any of them may rename any
// name, so a folder of the person's own (or the administrator's) swapped in at a chosen name between a
// dialog's answer and the act, no link involved, cannot be told from the one chosen. The sticky bit
// (chmod +t) is the system's own guard for shared folders.

// FVLinkRefusal is a link on a chosen path that the rule above did not follow.
struct FVLinkRefusal {
    // "<link> is a symbolic link another account (<who>) put in a folder others may write; it leads to
    // <target>; not followed", <who> being "<name>, uid <n>" or "uid <n>" for an account without a name.
    VStringA words;
    VStringA leadsTo; // the link's text, made absolute from the real path of the folder holding it
};

// FVRecordFolder records the folder |path| a person chose (a workspace opened, a folder confirmed for a run):
// the path is walked once by descriptors from "/" (or the working folder for a relative path), following its
// links by the rule above, and the folder reached then is recorded by its real path and the identity of each
// folder along it, the last one being the folder reached. Every later act walks that chain
// (FVWalkFolderChain) instead of looking the path up again. False with |chain| empty when |path| is no
// folder, passes a link the rule does not follow (then |refused|, when given, takes its words; otherwise
// |refused| is left empty), a step fails, or the folder is deeper than kFVMaxFolderDepth.
bool FVRecordFolder(const char *path, FVFolderChain *chain, FVLinkRefusal *refused = nullptr);

// FVWalkFolderChain walks |chain| from "/" by descriptors as described above. With |make| false nothing is
// made: a missing folder gives kFVFolderMissing (or kFVFolderMoved when it is found under another name).
// With |make| true the missing folders are made, each owner-only, opened without following a link right
// after and kept only when it is the folder just made (this user's, empty, mode 0700, born no earlier than
// the make where the file system records birth times), then given the permission bits its recorded folder
// had (where the chain recorded them); the result is then kFVFolderMade with |walk->at| the first folder
// made. A folder not at its name below one that cannot be listed is kFVFolderUndecided and nothing is made.
// The folder is left open in |walk->folder| only for kFVFolderThere and kFVFolderMade. The listing that
// looks for a moved folder is remembered per listed folder until that folder changes (its modification or
// change time moves), so that a check repeated while a folder is gone does not list a large folder again.
// Safe to call from any thread.
void FVWalkFolderChain(const FVFolderChain &chain, bool make, FVFolderWalk *walk);

// FVCheckFolderChain is FVWalkFolderChain without making anything, for a check shown to the person (the
// page's regular look at a tab's file): its moved-folder search may answer from a listing taken a few seconds
// ago even though the listed folder changed since, so that a gone folder whose parent keeps changing is not
// listed again on every check. An act (a save) walks with FVWalkFolderChain, which lists again whenever the
// folder changed. Safe to call from any thread.
void FVCheckFolderChain(const FVFolderChain &chain, FVFolderWalk *walk);

// FVChainAgreesWithFile tells whether |chain|, a record read back from outside (a session), is the folder of
// the file |path|: the chain has one folder per name of its path, the folder |path| names is the chain's
// path (as written, or with the links in it resolved now), and where the chain's folder is there as
// recorded, |path|'s folder is that one. A record edited, or one a level short, fails.
bool FVChainAgreesWithFile(const FVFolderChain &chain, const char *path);

// g_fvAfterFolderMadeForTest, when set by a test, runs with the path of each folder FVWalkFolderChain has
// just made, right before it is opened, so that a test can swap another folder into the name as another
// account would.
extern void (*g_fvAfterFolderMadeForTest)(const char *path);

// FVEntryLook is what an entry of an open folder stands for, from one descriptor of it.
struct FVEntryLook {
    FVNameKind kind = kFVNameMissing;
    FVDiskFacts facts; // a regular file's facts
    int denied = 0;    // a regular file: 0 when this user may write it, else the errno value
};

// FVLookAtEntry looks at the entry |name| of the folder open as |folder| without following it: a regular
// file is opened without following a link and without waiting, its facts and whether this user may write
// it (the system's own answer for the real user) both taken through that one descriptor.
void FVLookAtEntry(int folder, const char *name, FVEntryLook *out);

// FVFolderWriteDenied returns 0 when this user may make names in the folder open as |folder|, else the
// reason as an errno value; judged through the descriptor.
int FVFolderWriteDenied(int folder);

// Save As: the name a person chose in a save dialog, taken once, at the moment the dialog answered, and the
// folder it is written in, reached again from that record by descriptors.
//
// The dialog hands back a path. Right when it answers, before any question, the path is looked at once, by
// descriptors, as the system means it: the links on its way are followed then by the rule on links above
// (what they led to is what the person chose; ".." of a link's target is taken where it leads), the last
// folder of the path that exists is recorded through the descriptor the walk opened, by its real path and
// the identity of each folder along it (FVFolderChain), the folders below it that are still to be made are
// kept as names, and what the chosen name stands for in that folder is taken through one descriptor: nothing
// (a free name), or an existing file (its facts), which the editor then asks about replacing, naming it
// (FVSaveChoiceFile). A chosen name that is itself a link is followed then too, by the same rule, from its
// own folder's descriptor, and the file it leads to is the one chosen; one that leads to nothing is no file.
// A link the rule does not follow, on the way or at the chosen name, leaves its words as the choice's
// refusal, and nothing is recorded.
//
// Nothing is looked up by the path after that. FVReachSaveChoice walks the recorded chain from "/" without
// following a link, comparing each folder with the record, makes the missing folders one by one in the last
// one (mkdirat), opens each without following a link right after and keeps it only when it is the folder just
// made (this user's, empty, born no earlier than the make), and leaves the chosen folder open for the one
// write road (FVDocumentWrite.h), which replaces the file asked about only while the name still stands for it
// and takes a free name only while it is still free. Whatever changed on the way is refused and named.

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
    FVDiskFacts file;                 // kFVNameRegular: the existing file the save is to replace
    VStringA refusal; // not empty: the name cannot be written, in words (a file on the folders' way...)
};

// FVTakeSaveChoice takes the name |path| a save dialog has just answered with into |choice| as described
// above. Always fills |choice->path| (empty for an empty or unusable path); a chosen name that cannot be
// written (a file where a folder must be, a folder that cannot be looked at or recorded) leaves the reason in
// |choice->refusal|, which the write answers. Looks at the path once, now; never writes.
void FVTakeSaveChoice(const char *path, FVSaveChoice *choice);

// FVSaveChoiceFile returns the real path of the file |choice| stands for: the recorded folder's real path,
// the folders still to be made and the name (for a chosen link, the file it led to); empty when no folder was
// recorded. The question before a file is replaced names this file.
VStringA FVSaveChoiceFile(const FVSaveChoice &choice);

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
// ("Failed to write file atomically (reason); the folder could not be made: <path>"). Folders made before the
// failure stay, empty. The words look at the names they tell of; nothing else is looked up by path.
bool FVReachSaveChoice(const FVSaveChoice &choice, FVSaveReach *reach, VStringA *error);
