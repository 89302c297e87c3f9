// Find and replace across a folder tree: every file under a root whose name fits the masks is read whole,
// decoded to UTF-8 with LF line ends, searched or replaced in with the document search, and (when replacing)
// written back in its own encoding and line-end convention. Skipped: the folders .git, .svn, .hg,
// node_modules, build, .vs and __pycache__, hidden entries, files over 8 MiB and files that look like
// non-text data. A file is only rewritten when its bytes decode and re-encode to exactly themselves, so
// nothing outside the replaced matches changes, and only by the road every save of a person's file takes
// (FVDocumentWrite.h), so that it keeps what a save keeps (owner, access rules, attributes, its other names)
// and is refused where a save is refused: a file changed, replaced or moved since it was read, or in a folder
// that is not the one it was read in, or one this user may not write, is left as it is and named. The answer
// is one JSON text.
#pragma once

#include <cstdint>

#include "Apps/Folvia/core/FVRegularFile.h"
#include "Apps/Folvia/core/FVSearch.h"
#include "velora/VClasses/Base/VDirWalker.h"
#include "velora/VClasses/Base/VStringA.h"

// Bounds of a run.
constexpr int32_t kFVFindInFilesDefaultLimit = 500;     // listed matches when the caller gives 0 or less
constexpr int32_t kFVFindInFilesPerFile = 64;           // listed matches from one file
constexpr int32_t kFVReplaceInFilesLimit = 100000;      // replacements of one run
constexpr uint64_t kFVFindInFilesMaxFileSize = 8388608; // larger files are neither searched nor counted
constexpr int32_t kFVFindInFilesRecursiveDepth = 16;    // folder levels of a recursive run
// kFVCountedAfterLimit is how many further entries a run that stopped at its limit goes through, reading
// nothing, to count the files it did not search; beyond them the answer gives the count as a lower bound.
constexpr int32_t kFVCountedAfterLimit = 200000;

// g_fvBeforeReplaceWriteForTest, when set by a test, runs with the path of a file Replace in Files is about
// to write, after it was read and before the write looks at it, so that a test can change the file, its name
// or its folder there as another program would.
extern void (*g_fvBeforeReplaceWriteForTest)(const char *path);

// FVHeldFiles names the files Replace in Files leaves as they are because the person marked their open tabs
// read-only: |count| paths and the facts each tab read (a known device and inode is compared, so another
// name of the file is held too; unknown facts: the path is compared).
struct FVHeldFiles {
    const VStringA *paths = nullptr;
    const FVDiskFacts *facts = nullptr;
    int32_t count = 0;
};

// FVMatchFileMask returns true when |name| matches one of the masks in |masks| (separated by ";" or ",",
// trimmed of spaces and TABs; "*" any run, "?" any byte, ASCII letters without case). An empty list, "*" and
// "*.*" match every name.
bool FVMatchFileMask(const char *name, const char *masks);

// FVSearchSkipDir returns true when the walker should enter the directory |entry| (false for the skipped
// folder names, compared with case). |user| is unused.
bool FVSearchSkipDir(const VDirEntry *entry, void *user);

// FVFindInFilesIn searches every candidate file under the folder open as |rootFolder| (the caller's, kept
// open for the call; its own files only unless |recursive|), whose entries are named below |root|, and
// returns the answer JSON: {"ok":true,"root","query","total","matched_files","scanned_files",
// "limit_reached","limit","unlisted_matches","unsearched_files","unsearched_files_at_least",
// "too_deep_folders","depth_limit","matches":[...],"file_matches":[{"path","name","matches"}],"passed_over":
// [...],"passed_over_total"} with at most |maxMatches| (500 when 0 or less) match objects, 64 per file, and
// the count of matches of every file searched that has any ("file_matches", in walk order: a replacement of
// the same request meets them in that order, so its question can say where its limit will stop it). Where
// the run stops at a bound the answer
// says so: the listed matches reached the limit (the walk then reads nothing more and only counts the files
// left, "unsearched_files"; "limit_reached" when that left matches unlisted or files unsearched), the matches
// found and not listed ("unlisted_matches", also
// those beyond 64 in one file), and the folders not entered because of the depth of a recursive run
// ("too_deep_folders"). "passed_over" names the files and folders not searched: names that are not UTF-8,
// folders gone, swapped or unlistable once the walk came to enter them, folders too deep, files the masks
// take that are over kFVFindInFilesMaxFileSize (FVPassedOver.h). The error forms: a |rootFolder| below 0 or
// an empty |root| ("Directory does not exist") and a search error (also left in |error|, may be null).
VStringA FVFindInFilesIn(int rootFolder, const VStringA &root, const VStringA &fileMask, bool recursive,
                         const VStringA &query, const FVSearchOptions *options, int32_t maxMatches,
                         VStringA *error);

// FVFindInFiles is FVFindInFilesIn on the folder |root| leads to now, taken once as the folder the run lists
// (links in the path followed at that one look, by the rule on links of FVFolderChain.h: a link another
// account put in a folder others may write is not followed, and the error form carries its words).
VStringA FVFindInFiles(const VStringA &root, const VStringA &fileMask, bool recursive, const VStringA &query,
                       const FVSearchOptions *options, int32_t maxMatches, VStringA *error);

// FVEmptyReplaceAnswer is the answer of a replace in files whose query is empty: nothing replaced,
// {"ok":true,"replaced_total":0,"modified_files":0,"files":[]}.
VStringA FVEmptyReplaceAnswer();

// FVReplaceInFilesIn replaces every match in every candidate file under the folder open as |rootFolder| (the
// caller's, kept open for the call), whose entries are named below |root|, and writes changed files back in
// their own encoding and line ends; returns {"ok":true,"root","replaced_total","modified_files",
// "scanned_files","limit_reached","limit","unsearched_files","unsearched_files_at_least","too_deep_folders",
// "depth_limit","unsearched":[{"path","name"}],"files":[{"path","name","replaced"[,"notice"]}],
// "skipped":[{"path","name",["is_dir",]"reason"}],"passed_over":[...],"passed_over_total"} (the bounds as
// FVFindInFilesIn says them, the limit being kFVReplaceInFilesLimit replacements). A file is replaced whole
// or not at all: the walk goes on while the replacements are below the limit and ends after the file that
// reached it, which is replaced whole even where that takes the total past the limit; the files after it
// are not searched, counted in "unsearched_files" and the first kFVPassedOverListed of them named in
// "unsearched" ("limit_reached" is true when there is any). "root" is the folder rewritten, as given; "files"
// the files written, with "notice" when another program wrote into one in the last moments of its write (what
// became of those bytes, FVOutsideWriteNotice), and each further name of a file written through another name
// in this run, with "replaced" 0 and the notice "the same file as <path>"; "replaced_total" and
// "modified_files" count the files written only. "skipped" lists every file with matches that was left as it
// is, with the reason in words: its open tab is marked read-only (|readOnly|, may be null), its bytes would
// not survive decoding and re-encoding, it was changed by another program after it was read, its name or its
// folder stands for another one now, this user may not write it, or the write failed (its error text); and
// every folder the walk listed and then did not enter because its name stood for a link or another folder by
// then, or for nothing, or it could not be opened ("is_dir" true): whatever happens to the folders during the
// run, a file with matches that is left unchanged is named, or a folder above it is. "passed_over" the files
// and folders neither searched nor written because their names are not UTF-8, or at the run's bounds (too
// deep, too large; FVPassedOver.h). Every file is read by name through the folder the walk listed it in, and
// the write compares the folder it writes into with that folder. |keptFolder| is the folder where an
// in-place write keeps a file's old bytes until the new ones are on the disk, and another program's
// last-moment write is kept (the store's backup folder). A search error (also left in |error|) stops the run
// without writing the file it happened in: {"ok":false,"error":...}.
VStringA FVReplaceInFilesIn(int rootFolder, const VStringA &root, const VStringA &fileMask, bool recursive,
                            const VStringA &query, const VStringA &replacement,
                            const FVSearchOptions *options, const VStringA &keptFolder, VStringA *error,
                            const FVHeldFiles *readOnly = nullptr);

// FVReplaceInFiles is FVReplaceInFilesIn on the folder |root| leads to now, taken once as the folder the run
// lists (links in the path followed at that one look).
VStringA FVReplaceInFiles(const VStringA &root, const VStringA &fileMask, bool recursive,
                          const VStringA &query, const VStringA &replacement, const FVSearchOptions *options,
                          const VStringA &keptFolder, VStringA *error, const FVHeldFiles *readOnly = nullptr);
