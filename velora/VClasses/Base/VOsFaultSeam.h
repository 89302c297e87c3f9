// A seam for tests in the OS layer: a test makes the n-th next call of one kind (open, write, flush, rename,
// folder creation, read, stat, close, unlink, folder sync, extended attribute) fail with an errno of its
// choice, and counts the calls of each kind an operation makes, so that it can fail every step of a write in
// turn. It is compiled in only where VELORA_FAULT_SEAM is 1 (the sanitizer build, whose unit tests use it);
// elsewhere the OS layer calls the system directly, the functions below do nothing and VOsFaultSeamAvailable
// answers false.
#pragma once

// The kinds of call that can be made to fail. Opens count every VOsOpen (and the descriptor-relative opens);
// writes count VOsWrite and VOsWriteAt; flushes count VOsFlush; reads count VOsRead; stats count VOsStat,
// VOsLStat and VOsLStatAt; closes count VOsClose (a failed close closes the descriptor all the same, as the
// system does); unlinks count VOsDeleteFile and the file removals of VOsRemoveAt; folder syncs count
// VOsSyncDir; attribute calls count every listing, reading, setting and removal of an extended attribute.
enum VOsFaultCall : int {
    kVOsFaultOpen,
    kVOsFaultWrite,
    kVOsFaultFlush,
    kVOsFaultRename,
    kVOsFaultMakeDir,
    kVOsFaultRead,
    kVOsFaultStat,
    kVOsFaultClose,
    kVOsFaultUnlink,
    kVOsFaultSyncDir,
    kVOsFaultAttribute,
    kVOsFaultCallKinds,
};

// VOsFaultSeamAvailable tells whether this build has the seam.
bool VOsFaultSeamAvailable();

// VOsFaultArm makes the |nth| (1: the very next) call of |call| from now on fail with errno |error|; the calls
// before and after it run normally. Arming again replaces the earlier arming of that kind.
void VOsFaultArm(VOsFaultCall call, int nth, int error);

// VOsFaultReset disarms every kind and sets every count back to 0.
void VOsFaultReset();

// VOsFaultCount returns how many calls of |call| ran (or were failed) since the last reset.
int VOsFaultCount(VOsFaultCall call);

// VOsFaultShouldFail counts one call of |call| and tells whether it is the armed one; it then sets errno to
// the armed error. Called by the OS layer only.
bool VOsFaultShouldFail(VOsFaultCall call);
