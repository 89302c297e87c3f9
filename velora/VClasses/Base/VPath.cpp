// Path arithmetic on UTF-8 text (normalising, relative paths, joining, file name and parent) and the
// existence and folder helpers over the operating-system layer.
#include "velora/VClasses/Base/VPath.h"

#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VClasses/Base/VOsLayer.h"
#include "velora/VClasses/Base/VPathInternal.h"

#include <string.h>

#include <atomic>

// kInlineScratchBytes is the work area on the stack; paths that need more (about 300 bytes and longer) use
// one heap block.
static const size_t kInlineScratchBytes = 1024;

// kPrivateFolderMode is the permission of folders the program creates for itself.
static const uint32_t kPrivateFolderMode = 0700;

// On POSIX only / separates: \\ is an ordinary byte of a file name, so "a\\b.txt" is one file, never the
// file b.txt in the folder a. The Windows rule (both separate) is kept for tests of the Windows forms.
#if defined(_WIN32)
static std::atomic<bool> g_backslashSeparates{true};
#else
// Relaxed ordering is enough because no other data is published through this flag. It is
// process-wide, so changing it alters how every later call here reads a backslash.
static std::atomic<bool> g_backslashSeparates{false};
#endif

static bool BackslashSeparates() {
    return g_backslashSeparates.load(std::memory_order_relaxed);
}

// Returns the previous setting, so a test can put it back when it is done.
bool VPathSetBackslashSeparates(bool separates) {
    return g_backslashSeparates.exchange(separates, std::memory_order_relaxed);
}

static bool IsSeparator(char c) {
    return c == '/' || (c == '\\' && BackslashSeparates());
}

bool VPathIsSeparator(char c) {
    return IsSeparator(c);
}

static bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Folds ASCII only. The bytes of a multi-byte UTF-8 character lie outside A to Z and pass through
// unchanged, so "É" and "é" stay different.
static char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? (char)(c + 32) : c;
}

static bool EqualNoCase(const char *a, const char *b, int n) {
    for (int i = 0; i < n; i++) {
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    }
    return true;
}

// LongPrefixLength returns 4 when |p| begins with the long-path prefix \\?\ (either separator), else 0.
static int LongPrefixLength(const char *p) {
    if (!BackslashSeparates())
        return 0; // a Windows form only: on POSIX "//?/x" is the folder "?" of the UNC-like root
    // The tests run left to right and stop at the first mismatch, so a path shorter than four
    // bytes is not read past its terminator.
    return IsSeparator(p[0]) && IsSeparator(p[1]) && p[2] == '?' && IsSeparator(p[3]) ? 4 : 0;
}

static bool IsDotSegment(const char *s, int n) {
    return n == 1 && s[0] == '.';
}

static bool IsDotDotSegment(const char *s, int n) {
    return n == 2 && s[0] == '.' && s[1] == '.';
}

// A scratch area on the stack for short paths and on the heap for long ones.
struct Scratch {
    // Get is meant to be called once per object: heap holds a single block, and a second large
    // request would lose the first. What Get returns dies with the object, so segments and text
    // placed there must be used up before the scope ends.
    unsigned char inlineArea[kInlineScratchBytes];
    void *heap = nullptr;
    void *Get(size_t bytes) {
        if (bytes <= sizeof inlineArea)
            return inlineArea;
        heap = VMalloc(bytes);
        return heap;
    }
    ~Scratch() { VFree(heap); }
};

// Drops empty and "." segments and resolves ".." purely on the text, without looking at the disk.
// "/a/./b//../c/" keeps a and b, pops b at "..", then keeps c, giving "/a/c/". An empty result
// means null or empty input or failed memory, since a path that cancels out becomes its root or
// ".".
VStringA VPathNormalize(const char *path) {
    if (!path || !path[0])
        return VStringA();
    int n = (int)strlen(path);
    // Upper bound on segments: each one needs at least one byte and a separator before the next.
    // "a/b/c" has n = 5 and 3 segments, and the bound gives 4. The loop below writes to kept
    // without a check and relies on this.
    int maxSegments = n / 2 + 2;
    Scratch scratch;
    size_t segmentBytes = (size_t)maxSegments * sizeof(VPathSegment);
    size_t segmentArea = (segmentBytes + 15) & ~(size_t)15;
    unsigned char *area = (unsigned char *)scratch.Get(segmentArea + (size_t)n + 1);
    if (!area)
        return VStringA();
    VPathSegment *kept = (VPathSegment *)area;
    char *p = (char *)(area + segmentArea);
    // After this copy only '/' has to be looked for. A backslash that does not separate stays as
    // part of its segment.
    for (int i = 0; i < n; i++)
        p[i] = IsSeparator(path[i]) ? '/' : path[i];
    p[n] = 0;

    // The root: written back in its canonical form; some of the first segments may be protected from "..".
    char root[8];
    int rootLength = 0;
    int start = 0;
    int protectedCount = 0;
    bool absolute = false;
    char separator = '/';
    // Must come before the "//" case, because the copied prefix "//?/" would match there too and
    // "?" would be taken for a server.
    if (LongPrefixLength(p)) {
        memcpy(root, "\\\\?\\", 4);
        rootLength = 4;
        start = 4;
        separator = '\\';
        absolute = true;
        if (IsLetter(p[4]) && p[5] == ':') {
            root[4] = p[4];
            root[5] = ':';
            root[6] = '\\';
            rootLength = 7;
            // The root always ends in a backslash, even if the input had none: "\\?\C:x" becomes
            // "\\?\C:\x". Start is 6 in that case, so the x is not skipped.
            start = p[6] == '/' ? 7 : 6;
        } else if (EqualNoCase(p + 4, "UNC", 3) && p[7] == '/') {
            // In "\\?\UNC\srv\share\..\x" three segments are kept when ".." arrives, and 3 is not
            // above protectedCount, so the result is "\\?\UNC\srv\share\x".
            protectedCount = 3; // "UNC", server, share
        } else {
            protectedCount = 1;
        }
    } else if (p[0] == '/' && p[1] == '/' && p[2] != '/') {
        // Exactly two leading separators are kept as a network root. With three or more, as in
        // "///a", the single-slash case below applies and gives "/a".
        memcpy(root, "//", 2);
        rootLength = 2;
        start = 2;
        protectedCount = 2; // server, share
        absolute = true;
    } else if (IsLetter(p[0]) && p[1] == ':') {
        root[0] = p[0];
        root[1] = ':';
        // Without a slash after the colon the path depends on the drive's current folder, so
        // absolute stays false and a leading ".." survives: "C:../x" is unchanged.
        rootLength = 2;
        start = 2;
        if (p[2] == '/') {
            root[2] = '/';
            rootLength = 3;
            start = 3;
            absolute = true;
        }
    } else if (p[0] == '/') {
        root[0] = '/';
        rootLength = 1;
        start = 1;
        absolute = true;
    }

    int count = 0;
    for (int i = start; i <= n;) {
        int end = i;
        while (end < n && p[end] != '/')
            end++;
        int length = end - i;
        const char *segment = p + i;
        i = end + 1;
        if (length == 0 || IsDotSegment(segment, length))
            continue;
        if (IsDotDotSegment(segment, length)) {
            // A ".." that was itself kept cannot be popped, or "../.." would cancel to nothing.
            // "a/../../b" pops a, keeps the second "..", and gives "../b".
            bool canPop = count > protectedCount &&
                          !IsDotDotSegment(p + kept[count - 1].offset, kept[count - 1].length);
            if (canPop) {
                count--;
                continue;
            }
            if (absolute)
                continue; // nothing above the root
        }
        // Segments are offsets into the scratch copy, not copies of the text, so p has to stay
        // unmodified until the output is built.
        kept[count].offset = (int)(segment - p);
        kept[count].length = length;
        count++;
    }

    VStringA out;
    if (!out.Reserve(n + 8))
        return VStringA();
    bool ok = rootLength == 0 || out.Append(root, rootLength);
    for (int k = 0; ok && k < count; k++) {
        // No separator before the first segment, since the root brings its own where it needs one.
        // This keeps "C:x" from turning into "C:/x".
        if (k > 0)
            ok = out.Append(&separator, 1);
        ok = ok && out.Append(p + kept[k].offset, kept[k].length);
    }
    bool isDot = false;
    if (ok && rootLength == 0 && count == 0) {
        ok = out.Append(".", 1);
        isDot = true;
    }
    // A trailing separator in the input is kept, so "a/b/./" gives "a/b/". A bare root is left out
    // because it would gain a second separator.
    if (ok && n >= 2 && IsSeparator(path[n - 1]) && (count > 0 || isDot))
        ok = out.Append(&separator, 1);
    if (!ok)
        return VStringA();
    return out;
}

// Classifies the text as it stands, without normalising. rootLength counts the separator that ends
// the root, so it is the offset where splitting into segments can begin.
VPathRootInfo VPathRoot(const char *path) {
    VPathRootInfo info = {kVPathRootNone, 0, 0, 0};
    if (!path || !path[0])
        return info;
    const char *p = path;
    if (LongPrefixLength(p)) {
        if (IsLetter(p[4]) && p[5] == ':' && IsSeparator(p[6])) {
            info.kind = kVPathRootLongDrive;
            info.drive = LowerAscii(p[4]);
            info.rootLength = 7;
            return info;
        }
        // A long-path form without a drive, such as "\\?\UNC\srv\share", lands here, and
        // VPathSameRoot never matches this kind.
        info.kind = kVPathRootOther;
        info.rootLength = 4;
        return info;
    }
    if (IsSeparator(p[0]) && IsSeparator(p[1]) && !IsSeparator(p[2])) {
        int i = 2;
        while (p[i] && !IsSeparator(p[i]))
            i++;
        int serverEnd = i;
        if (p[i])
            i++;
        int shareStart = i;
        while (p[i] && !IsSeparator(p[i]))
            i++;
        // "//srv" stops with i and shareStart both at 5, so it has no share and is not a network
        // root that can be compared.
        if (serverEnd == 2 || i == shareStart) {
            info.kind = kVPathRootOther; // "//" without a server or a share
            info.rootLength = i;
            return info;
        }
        info.kind = kVPathRootUnc;
        // shareLength is measured from the start of the path, not from the share name. For
        // "//srv/share/x" it is 11 and rootLength is 12.
        info.shareLength = i;
        info.rootLength = p[i] ? i + 1 : i;
        return info;
    }
    if (IsLetter(p[0]) && p[1] == ':') {
        if (IsSeparator(p[2])) {
            info.kind = kVPathRootDrive;
            info.drive = LowerAscii(p[0]);
            info.rootLength = 3;
        } else {
            info.kind = kVPathRootDriveRelative;
            info.rootLength = 2;
        }
        return info;
    }
    if (IsSeparator(p[0])) {
        info.kind = kVPathRootSlash;
        info.rootLength = 1;
    }
    return info;
}

// Each info must come from the path passed beside it, because the network case rereads the text.
// Two relative paths count as having the same root, which assumes they start from the same folder.
bool VPathSameRoot(const char *a, const VPathRootInfo &ra, const char *b, const VPathRootInfo &rb) {
    if (ra.kind != rb.kind)
        return false;
    switch (ra.kind) {
    case kVPathRootNone:
    case kVPathRootSlash:
        return true;
    case kVPathRootDrive:
    case kVPathRootLongDrive:
        return ra.drive == rb.drive;
    case kVPathRootUnc: {
        if (ra.shareLength != rb.shareLength)
            return false;
        for (int i = 0; i < ra.shareLength; i++) {
            char x = a[i], y = b[i];
            if (IsSeparator(x) && IsSeparator(y))
                continue;
            if (LowerAscii(x) != LowerAscii(y))
                return false;
        }
        return true;
    }
    default:
        // Drive-relative and unclassified roots do not match even themselves, so VPathRelative
        // hands back its target for them.
        return false;
    }
}

// Fills segments with offsets into path and returns their count, or -1 when capacity is too small.
// Empty and "." segments are skipped but ".." is reported like a name. "/a/./b/" with rootLength 1
// gives a at 1 and b at 5.
int VPathSplitSegments(const char *path, int rootLength, VPathSegment *segments, int capacity) {
    if (!path)
        return 0;
    int n = (int)strlen(path);
    if (rootLength < 0 || rootLength > n)
        rootLength = n;
    int count = 0;
    for (int i = rootLength; i < n;) {
        int end = i;
        while (end < n && !IsSeparator(path[end]))
            end++;
        int length = end - i;
        if (length > 0 && !IsDotSegment(path + i, length)) {
            if (count >= capacity)
                return -1;
            segments[count].offset = i;
            segments[count].length = length;
            count++;
        }
        i = end + 1;
    }
    return count;
}

// Compares bytes exactly, so case matters here, unlike in drive letters and share names.
static bool SameSegment(const char *a, const VPathSegment &x, const char *b, const VPathSegment &y) {
    return x.length == y.length && memcmp(a + x.offset, b + y.offset, (size_t)x.length) == 0;
}

// Treats base as a folder, including its last segment. From "/a/b/c" to "/a/d" the common part is
// a, so b and c each give ".." and the result is "../../d". Whenever no relative path can be
// formed, the caller gets target as passed in, not its normalised form.
VStringA VPathRelative(const char *base, const char *target) {
    VStringA unchanged(target);
    VStringA normalBase = VPathNormalize(base);
    VStringA normalTarget = VPathNormalize(target);
    if (normalBase.IsEmpty() || normalTarget.IsEmpty())
        return unchanged;
    const char *b = normalBase.CStr();
    const char *t = normalTarget.CStr();
    VPathRootInfo rootBase = VPathRoot(b);
    VPathRootInfo rootTarget = VPathRoot(t);
    if (!VPathSameRoot(b, rootBase, t, rootTarget))
        return unchanged;

    int capacityBase = normalBase.GetLength() / 2 + 2;
    int capacityTarget = normalTarget.GetLength() / 2 + 2;
    Scratch scratch;
    // One block holds both arrays, the base segments first and the target segments capacityBase
    // entries later.
    VPathSegment *segments =
        (VPathSegment *)scratch.Get((size_t)(capacityBase + capacityTarget) * sizeof(VPathSegment));
    if (!segments)
        return unchanged;
    VPathSegment *baseSegments = segments;
    VPathSegment *targetSegments = segments + capacityBase;
    int baseCount = VPathSplitSegments(b, rootBase.rootLength, baseSegments, capacityBase);
    int targetCount = VPathSplitSegments(t, rootTarget.rootLength, targetSegments, capacityTarget);
    if (baseCount < 0 || targetCount < 0)
        return unchanged;

    int common = 0;
    while (common < baseCount && common < targetCount &&
           SameSegment(b, baseSegments[common], t, targetSegments[common]))
        common++;
    // Only a ".." beyond the common part matters. Base "../x" with target "../y" shares it and
    // gives "../y", while base "../x" with target "y" returns "y".
    for (int k = common; k < baseCount; k++) {
        if (IsDotDotSegment(b + baseSegments[k].offset, baseSegments[k].length))
            return unchanged; // the way back up through ".." is unknown
    }

    VStringA out;
    bool ok = true;
    for (int k = common; ok && k < baseCount; k++) {
        if (!out.IsEmpty())
            ok = out.Append("/", 1);
        ok = ok && out.Append("..", 2);
    }
    for (int k = common; ok && k < targetCount; k++) {
        if (!out.IsEmpty())
            ok = out.Append("/", 1);
        ok = ok && out.Append(t + targetSegments[k].offset, targetSegments[k].length);
    }
    // Nothing was appended, so both paths name the same folder.
    if (ok && out.IsEmpty())
        ok = out.Append(".", 1);
    if (!ok)
        return unchanged;
    return out;
}

// Joins the text only; a ".." in part is left for VPathNormalize to resolve.
VStringA VPathJoin(const char *base, const char *part) {
    if (!base)
        base = "";
    if (!part || !part[0])
        return VStringA(base);
    // An absolute part replaces base. An empty base must return here: adding a slash would make
    // part absolute, and the last-byte test below needs at least one byte.
    if (!base[0] || VPathIsAbsolute(part))
        return VStringA(part);
    VStringA out(base);
    if (!IsSeparator(base[strlen(base) - 1]))
        out += '/';
    out += part;
    return out;
}

// Returns -1 when there is no separator, so that adding 1 gives offset 0 and VPathFileName returns
// the whole path.
static int LastSeparator(const char *path) {
    int last = -1;
    for (int i = 0; path[i]; i++) {
        if (IsSeparator(path[i]))
            last = i;
    }
    return last;
}

// The name is empty when the path ends in a separator, as in "a/b/".
VStringA VPathFileName(const char *path) {
    if (!path)
        return VStringA("");
    return VStringA(path + LastSeparator(path) + 1);
}

// Stops at one byte so that "/" survives. Only '/' is removed, whatever the separator setting.
VStringA VPathWithoutTrailingSlashes(const VStringA &path) {
    int32_t length = path.GetLength();
    while (length > 1 && path[length - 1] == '/')
        length -= 1;
    return length == path.GetLength() ? path : path.Left(length);
}

// The result keeps its final separator: "a/b" gives "a/" and "/a" gives "/". A path already ending
// in one comes back whole, so climbing several levels needs VPathWithoutTrailingSlashes between
// calls. Without a separator the result is empty.
VStringA VPathParent(const char *path) {
    if (!path)
        return VStringA();
    int last = LastSeparator(path);
    if (last < 0)
        return VStringA();
    return VStringA(path, last + 1);
}

// "C:x" is not absolute, because it still depends on the drive's current folder.
bool VPathIsAbsolute(const char *path) {
    if (!path || !path[0])
        return false;
    if (IsSeparator(path[0]))
        return true;
    return IsLetter(path[0]) && path[1] == ':' && IsSeparator(path[2]);
}

// Any failure of VOsStat reads as false, so false does not prove that the path is absent.
bool VPathExists(const char *path) {
    if (!path || !path[0])
        return false;
    VFileStat stat;
    return VOsStat(path, &stat);
}

bool VIsDirectory(const char *path) {
    if (!path || !path[0])
        return false;
    VFileStat stat;
    return VOsStat(path, &stat) && stat.isDir;
}

bool VEnsureDir(const char *path) {
    if (!path || !path[0])
        return false;
    // Creating first and checking afterwards leaves no gap in which another process could make the
    // folder and turn this call into a failure. If a plain file has the name, the check returns
    // false.
    if (VOsMakeDir(path, kPrivateFolderMode))
        return true;
    return VIsDirectory(path);
}

bool VEnsurePrivateDir(const char *path) {
    if (!VEnsureDir(path))
        return false;
    // Needed for a folder that was already there, since the mode given at creation applies only to
    // a new one. If it fails, the folder stays in place and the caller gets false.
    return VOsRestrictMode(path, kPrivateFolderMode);
}

bool VDeleteFile(const char *path) {
    return path && path[0] && VOsDeleteFile(path);
}

bool VRemoveDir(const char *path) {
    return path && path[0] && VOsRemoveDir(path);
}
