// Path arithmetic on UTF-8 text and the small existence and folder helpers. The separators are the
// platform's: on POSIX only /, and \ is an ordinary byte of a name (a file may be called "a\b.txt"); on
// Windows both / and \ (every "\" below is then read as either). The roots of both worlds are known: "/",
// drive paths ("C:/", drive-relative "C:"), UNC roots ("//server/share") and, on Windows, long-path prefixes
// ("\\?\"). The arithmetic is pure text work and never touches the disk; the helpers at the end reach it
// through the operating-system layer.
#pragma once

#include "velora/VClasses/Base/VStringA.h"

// Path arithmetic. Results are new strings; inputs are not changed; a null input counts as "".

// VPathNormalize returns |path| with every separator written as / (\ in a "\\?\" path), repeated separators
// and "." segments dropped, and ".." removing the segment before it; a ".." that would climb above the start
// is kept in a relative path and dropped in an absolute one. Drive, UNC and long-path roots and a trailing
// separator stay; a relative path with nothing left is ".". The null string for an empty input or out of
// memory. It works on the text alone: its ".." rule names what the system opens only where no segment
// before a ".." is a symbolic link (on POSIX, ".." after a link is taken from where the link leads), so a
// path that may cross a link is resolved against the file system instead, never by this rule.
VStringA VPathNormalize(const char *path);

// VPathRelative returns the path from the folder |base| to |target| ("../c/d"; "." for the same place), both
// normalised first. When there is none (different roots, a drive-relative or unusual root, ".." left in the
// base beyond the common part, an empty input) it returns |target| unchanged. Drive letters compare without
// case, as do UNC server and share names; segments compare exactly.
VStringA VPathRelative(const char *base, const char *target);

// VPathJoin returns |base| and |part| joined with one "/": |base| when |part| is empty, |part| when |part| is
// absolute or |base| is empty; no "/" is added when |base| already ends in / or \.
VStringA VPathJoin(const char *base, const char *part);

// VPathFileName returns the text after the last / or \ (the whole text when there is none; an empty, non-null
// string for an empty path).
VStringA VPathFileName(const char *path);

// VPathParent returns the text up to and including the last / or \; the null string when there is none.
VStringA VPathParent(const char *path);

// VPathWithoutTrailingSlashes returns |path| without the "/" at its end, as a folder is named in words or
// looked at as the name it is (a final "/" would look through a link); "/" itself stays.
VStringA VPathWithoutTrailingSlashes(const VStringA &path);

// VPathIsSeparator reports whether |c| separates path segments on this platform: / everywhere, \ on Windows
// only.
bool VPathIsSeparator(char c);

// VPathIsAbsolute reports whether |path| starts with / or \, or with a letter, a colon and / or \.
bool VPathIsAbsolute(const char *path);

// Conveniences for VStringA arguments.
inline VStringA VPathNormalize(const VStringA &path) {
    return VPathNormalize(path.CStr());
}
inline VStringA VPathRelative(const VStringA &base, const VStringA &target) {
    return VPathRelative(base.CStr(), target.CStr());
}
inline VStringA VPathJoin(const VStringA &base, const VStringA &part) {
    return VPathJoin(base.CStr(), part.CStr());
}
inline VStringA VPathFileName(const VStringA &path) {
    return VPathFileName(path.CStr());
}
inline VStringA VPathParent(const VStringA &path) {
    return VPathParent(path.CStr());
}
inline bool VPathIsAbsolute(const VStringA &path) {
    return VPathIsAbsolute(path.CStr());
}

// The steps of VPathRelative.

// VPathRootKind classifies the root of a normalised path.
enum VPathRootKind : int {
    kVPathRootNone = 0,          // relative
    kVPathRootSlash = 1,         // "/"
    kVPathRootDrive = 2,         // "X:/"
    kVPathRootDriveRelative = 3, // "X:" without a separator
    kVPathRootUnc = 4,           // "//server/share"
    kVPathRootLongDrive = 5,     // "\\?\X:\"
    kVPathRootOther = 6,         // any other "\\?\" root, or a malformed UNC root
};

// VPathRootInfo describes the root of a path.
struct VPathRootInfo {
    int kind;        // VPathRootKind
    char drive;      // the drive letter in lower case (kinds 2 and 5), else 0
    int rootLength;  // bytes before the first segment (the UNC root with its following separator)
    int shareLength; // for kind 4, the length of "//server/share"
};

// VPathRoot classifies the root of the (normalised) |path|.
VPathRootInfo VPathRoot(const char *path);

// VPathSameRoot reports whether |a| and |b| (with their roots |ra| and |rb|) stand on the same root: same
// kind; for drives the same letter ignoring case; for UNC roots the same "//server/share" ignoring ASCII
// case. Relative and "/" roots always match; drive-relative and other roots never do.
bool VPathSameRoot(const char *a, const VPathRootInfo &ra, const char *b, const VPathRootInfo &rb);

// VPathSegment is one segment of a path: its offset and length in bytes.
struct VPathSegment {
    int offset;
    int length;
};

// VPathSplitSegments stores the segments of |path| behind its first |rootLength| bytes in |segments| (room
// for |capacity|) and returns their number; either separator splits, empty and "." segments are skipped, and
// the path
// "." has none. Returns -1 when |capacity| is too small.
int VPathSplitSegments(const char *path, int rootLength, VPathSegment *segments, int capacity);

// Existence and folder helpers (through the operating-system layer).

// VPathExists reports whether |path| exists (links followed); false for a null or empty path.
bool VPathExists(const char *path);

// VIsDirectory reports whether |path| exists and is a folder (links followed).
bool VIsDirectory(const char *path);

// VEnsureDir makes sure the one folder |path| exists: true when it was created (private to the user, 0700) or
// already is a folder; false when it could not be made (its parent missing included).
bool VEnsureDir(const char *path);

// VEnsurePrivateDir is VEnsureDir for a folder of the user's private data: a folder that already existed,
// and is the user's own and no link, has its permission bits narrowed to 0700 too. True when |path| is a
// folder that only its owner may enter afterwards.
bool VEnsurePrivateDir(const char *path);

// VDeleteFile deletes the file |path|; VRemoveDir removes the empty folder |path|. False for a null or empty
// path or on failure.
bool VDeleteFile(const char *path);
bool VRemoveDir(const char *path);

inline bool VPathExists(const VStringA &path) {
    return VPathExists(path.CStr());
}
inline bool VIsDirectory(const VStringA &path) {
    return VIsDirectory(path.CStr());
}
inline bool VEnsureDir(const VStringA &path) {
    return VEnsureDir(path.CStr());
}
inline bool VDeleteFile(const VStringA &path) {
    return VDeleteFile(path.CStr());
}
inline bool VRemoveDir(const VStringA &path) {
    return VRemoveDir(path.CStr());
}
