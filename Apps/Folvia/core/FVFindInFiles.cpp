// Find and replace in files: one walk with a context shared by the entry callback. Reading, decoding and
// searching reuse the document search and the encoding services; writing goes through the atomic writer only
// after the file's bytes have been shown to round-trip through decoding and encoding.
#include "Apps/Folvia/core/FVFindInFiles.h"

#include <cstring>

#include "velora/VClasses/Base/VAscii.h"
#include "Apps/Folvia/core/FVEncoding.h"
#include "Apps/Folvia/core/FVEol.h"
#include "Apps/Folvia/core/FVRegularFile.h"
#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VClasses/Base/VFile.h"
#include "velora/VClasses/Base/VPath.h"
#include "velora/VClasses/Base/VJsonWriter.h"
#include "velora/VClasses/Base/VSmallFile.h"

namespace {

const char kNoDirectory[] = "Directory does not exist";
const char *const kSkippedDirs[] = {".git", ".svn", ".hg", "node_modules", "build", ".vs", "__pycache__"};

struct WalkContext {
    VStringA mask;
    VStringA query;
    VStringA replacement;
    FVSearchOptions options;
    uint8_t replacing = 0;
    int32_t limit = 0;
    int32_t total = 0;
    int32_t files = 0;
    int32_t scanned = 0;
    VStringA items;
    VStringA skipped;
    VStringA error;
    FVSearchMatch *matches = nullptr;
};

bool WildcardMatch(const char *name, int32_t nameLength, const char *pattern, int32_t patternLength) {
    int32_t n = 0, p = 0, star = -1, resume = 0;
    while (n < nameLength) {
        if (p < patternLength &&
            (pattern[p] == '?' || (pattern[p] != '*' && VAsciiLower((unsigned char)pattern[p]) ==
                                                            VAsciiLower((unsigned char)name[n])))) {
            ++n;
            ++p;
        } else if (p < patternLength && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (star >= 0) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < patternLength && pattern[p] == '*')
        ++p;
    return p == patternLength;
}

void AppendItem(VStringA *list, const VStringA &item) {
    if (list->GetLength() > 0)
        *list += ',';
    *list += item;
}

bool SearchFile(const VDirEntry *entry, void *user);

// RunWalk checks the root and walks it; false when the root is not a folder.
bool RunWalk(const VStringA &root, bool recursive, WalkContext *context) {
    if (root.GetLength() == 0 || !VIsDirectory(root))
        return false;
    VDirWalker walker;
    walker.SetFollowLinks(false);
    walker.SetSkipHidden(true);
    walker.SetMaxDepth(recursive ? kFVFindInFilesRecursiveDepth : 1);
    walker.SetDirFilter(FVSearchSkipDir, nullptr);
    walker.Walk(root.CStr(), SearchFile, context);
    return true;
}

// ReadRegularFile reads the whole regular file |path| into |bytes|; false for anything else or a short read.
bool ReadRegularFile(const char *path, VBuffer *bytes) {
    VFile file;
    if (!FVOpenRegularFile(&file, path))
        return false;
    const int64_t size = file.GetSize();
    if (size < 0 || static_cast<uint64_t>(size) > kFVFindInFilesMaxFileSize)
        return false;
    if (size == 0) {
        *bytes = VBuffer();
        return true;
    }
    int got = 0;
    VBuffer read = file.Read(static_cast<int>(size), &got);
    if (got != size || read.GetSize() != size)
        return false;
    *bytes = read;
    return true;
}

// EncodesLosslessly tells whether |encoded| (|text| encoded in |encoding|) decodes back to exactly |text|
// with LF line ends.
bool EncodesLosslessly(const VStringA &text, const VBuffer &encoded, FVEncoding encoding) {
    FVEncoding used = encoding;
    bool bom = false;
    VStringA decoded = FVDecodeText(encoded.Data(), encoded.GetSize(), encoding, &used, &bom);
    return FVNormalizeEol(decoded.CStr(), decoded.GetLength()).Equals(text);
}

bool SearchFile(const VDirEntry *entry, void *user) {
    WalkContext *c = (WalkContext *)user;
    if (entry->isFolder || entry->isReparsePoint || entry->isOffline ||
        entry->size > kFVFindInFilesMaxFileSize)
        return true;
    if (!FVMatchFileMask(entry->name, c->mask.CStr()))
        return true;
    // Only regular files are read: a FIFO or device in the tree would block the walk (and the UI thread)
    // for good, so it is passed over like a binary file.
    VBuffer bytes;
    if (!ReadRegularFile(entry->path, &bytes))
        return true;
    const int32_t size = bytes.GetSize();
    if (size > 0 && FVLooksBinary(bytes.Data(), size))
        return true;
    ++c->scanned;
    FVEncoding used = kFVEncodingUtf8;
    bool bom = false;
    VStringA decoded = FVDecodeText(bytes.Data(), size, kFVEncodingDetect, &used, &bom);
    const FVEol eol = FVDetectEol(decoded.CStr(), decoded.GetLength(), nullptr);
    VStringA text = FVNormalizeEol(decoded.CStr(), decoded.GetLength());
    const VStringA path = entry->path;
    const VStringA name = entry->name;

    if (!c->replacing) {
        VStringA error;
        int32_t found = FVFindAll(text, c->query, &c->options, c->matches, kFVFindInFilesPerFile, &error);
        if (error.GetLength() > 0) {
            c->error = error;
            return false;
        }
        if (found > 0) {
            ++c->files;
            const int32_t listed = found < kFVFindInFilesPerFile ? found : kFVFindInFilesPerFile;
            for (int32_t i = 0; i < listed && c->total < c->limit; ++i) {
                const FVSearchMatch &m = c->matches[i];
                VStringA item;
                item.Format(
                    "{\"path\":\"%s\",\"name\":\"%s\",\"line\":%d,\"column\":%d,\"start\":%d,\"end\":%d,"
                    "\"match\":\"%s\",\"preview\":\"%s\"}",
                    VJsonEscape(path.CStr()).CStr(), VJsonEscape(name.CStr()).CStr(), m.line, m.column,
                    m.start, m.end, VJsonEscape(m.match.CStr()).CStr(), VJsonEscape(m.preview.CStr()).CStr());
                AppendItem(&c->items, item);
                ++c->total;
            }
        }
        return c->total < c->limit;
    }

    VStringA error;
    int32_t count = 0;
    VStringA replaced = FVReplaceAll(text, c->query, c->replacement, &c->options, &count, &error);
    if (error.GetLength() > 0) {
        // The file the failure happened in is not written, and the run stops.
        c->error = error;
        return false;
    }
    if (count <= 0)
        return c->total < c->limit;
    // Decoding normalises line ends and repairs bytes; write only when the unchanged text encodes back to
    // exactly the bytes that were read, so nothing outside the matches can change.
    VBuffer original = FVEncodeText(text, used, eol);
    // The replaced text must survive the file's encoding too: a replacement with characters the encoding
    // cannot hold would be written as substitutes, so such a file is also left as it is.
    VBuffer encoded = FVEncodeText(replaced, used, eol);
    const bool originalKept = original.GetSize() == size &&
                              (size == 0 || memcmp(original.Data(), bytes.Data(), (size_t)size) == 0);
    if (!originalKept || !EncodesLosslessly(replaced, encoded, used)) {
        VStringA item;
        item.Format("{\"path\":\"%s\",\"name\":\"%s\"}", VJsonEscape(path.CStr()).CStr(),
                    VJsonEscape(name.CStr()).CStr());
        AppendItem(&c->skipped, item);
        return true;
    }
    if ((encoded.GetSize() == 0 && replaced.GetLength() > 0) || !VWriteBufferAtomic(path, encoded))
        return true;
    ++c->files;
    c->total += count;
    VStringA item;
    item.Format("{\"path\":\"%s\",\"name\":\"%s\",\"replaced\":%d}", VJsonEscape(path.CStr()).CStr(),
                VJsonEscape(name.CStr()).CStr(), count);
    AppendItem(&c->items, item);
    return c->total < c->limit;
}

} // namespace

bool FVMatchFileMask(const char *name, const char *masks) {
    if (!name)
        name = "";
    if (!masks || !*masks || strcmp(masks, "*") == 0 || strcmp(masks, "*.*") == 0)
        return true;
    const int32_t nameLength = (int32_t)strlen(name);
    const char *p = masks;
    while (*p) {
        const char *pieceEnd = p;
        while (*pieceEnd && *pieceEnd != ';' && *pieceEnd != ',')
            ++pieceEnd;
        const char *s = p, *e = pieceEnd;
        while (s < e && (*s == ' ' || *s == '\t'))
            ++s;
        while (e > s && (e[-1] == ' ' || e[-1] == '\t'))
            --e;
        const int32_t n = (int32_t)(e - s);
        if (n > 0) {
            if ((n == 1 && s[0] == '*') || (n == 3 && memcmp(s, "*.*", 3) == 0))
                return true;
            if (WildcardMatch(name, nameLength, s, n))
                return true;
        }
        p = *pieceEnd ? pieceEnd + 1 : pieceEnd;
    }
    return false;
}

bool FVSearchSkipDir(const VDirEntry *entry, void *) {
    if (!entry || !entry->name)
        return true;
    for (const char *skipped : kSkippedDirs)
        if (strcmp(entry->name, skipped) == 0)
            return false;
    return true;
}

VStringA FVFindInFiles(const VStringA &root, const VStringA &fileMask, bool recursive, const VStringA &query,
                       const FVSearchOptions *options, int32_t maxMatches, VStringA *error) {
    if (error)
        error->Empty();
    VStringA out;
    if (root.GetLength() == 0 || !VIsDirectory(root)) {
        if (error)
            *error = kNoDirectory;
        out = "{\"ok\":false,\"error\":\"Directory does not exist\",\"matches\":[]}";
        return out;
    }
    if (query.GetLength() == 0) {
        out = "{\"ok\":true,\"total\":0,\"matched_files\":0,\"scanned_files\":0,\"matches\":[]}";
        return out;
    }
    WalkContext c;
    c.mask = fileMask.GetLength() > 0 ? fileMask : VStringA("*.*");
    c.query = query;
    if (options)
        c.options = *options;
    c.limit = maxMatches > 0 ? maxMatches : kFVFindInFilesDefaultLimit;
    FVSearchMatch matches[kFVFindInFilesPerFile];
    c.matches = matches;
    RunWalk(root, recursive, &c);
    if (c.error.GetLength() > 0) {
        if (error)
            *error = c.error;
        out.Format("{\"ok\":false,\"error\":\"%s\",\"matches\":[]}", VJsonEscape(c.error.CStr()).CStr());
        return out;
    }
    out.Format("{\"ok\":true,\"root\":\"%s\",\"query\":\"%s\",\"total\":%d,\"matched_files\":%d,"
               "\"scanned_files\":%d,\"matches\":[%s]}",
               VJsonEscape(root.CStr()).CStr(), VJsonEscape(query.CStr()).CStr(), c.total, c.files, c.scanned,
               c.items.CStr());
    return out;
}

VStringA FVReplaceInFiles(const VStringA &root, const VStringA &fileMask, bool recursive,
                          const VStringA &query, const VStringA &replacement, const FVSearchOptions *options,
                          VStringA *error) {
    if (error)
        error->Empty();
    VStringA out;
    if (root.GetLength() == 0 || !VIsDirectory(root)) {
        if (error)
            *error = kNoDirectory;
        out = "{\"ok\":false,\"error\":\"Directory does not exist\"}";
        return out;
    }
    if (query.GetLength() == 0) {
        out = "{\"ok\":true,\"replaced_total\":0,\"modified_files\":0,\"files\":[]}";
        return out;
    }
    WalkContext c;
    c.mask = fileMask.GetLength() > 0 ? fileMask : VStringA("*.*");
    c.query = query;
    c.replacement = replacement;
    if (options)
        c.options = *options;
    c.replacing = 1;
    c.limit = kFVReplaceInFilesLimit;
    RunWalk(root, recursive, &c);
    if (c.error.GetLength() > 0) {
        if (error)
            *error = c.error;
        out.Format("{\"ok\":false,\"error\":\"%s\"}", VJsonEscape(c.error.CStr()).CStr());
        return out;
    }
    out.Format("{\"ok\":true,\"replaced_total\":%d,\"modified_files\":%d,\"scanned_files\":%d,\"files\":[%s],"
               "\"skipped\":[%s]}",
               c.total, c.files, c.scanned, c.items.CStr(), c.skipped.CStr());
    return out;
}
