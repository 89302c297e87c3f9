// Helpers shared by the big-file and workspace tests: a store put back to a fresh state around each test with
// its folders in a private scratch folder, a tab slot pointing at a file, parsed JSON answers, and
// pread-based file access so the code under test is not its own oracle.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "Apps/Folvia/core/FVStore.h"
#include "velora/VClasses/Base/OsTestSupport.h"
#include "velora/VClasses/Base/VJson.h"
#include "tests/velora/VClasses/Base/StringTestSupport.h"

namespace bigws {

using strtest::Str;

// JsonAnswer owns one parsed answer.
struct JsonAnswer {
    VJsonValue root;
    int error;
    explicit JsonAnswer(const VStringA &text) : error(VJsonParse(&root, text.CStr())) {}
    ~JsonAnswer() { VJsonFree(&root); }
    const VJsonValue *Get(const char *name) const { return VJsonObjectGet(&root, name); }
    double Number(const char *name) const { return VJsonGetNumber(Get(name)); }
    std::string Text(const char *name) const {
        const VJsonValue *v = Get(name);
        return v ? std::string(VJsonGetString(v), VJsonStringLength(v)) : "<none>";
    }
    bool Flag(const char *name) const { return VJsonGetType(Get(name)) == kJsonTrue; }
};

inline std::string TextOf(const VJsonValue *object, const char *name) {
    const VJsonValue *v = VJsonObjectGet(object, name);
    return v ? std::string(VJsonGetString(v), VJsonStringLength(v)) : "<none>";
}

inline double NumberOf(const VJsonValue *object, const char *name) {
    return VJsonGetNumber(VJsonObjectGet(object, name));
}

// StoreTest gives each test a fresh store whose data and sample-workspace folders lie in a scratch folder.
class StoreTest : public ::testing::Test {
protected:
    ostest::TempDir dir;
    void SetUp() override {
        FVStore::ResetForTesting();
        FVStoreState &state = FVStore::State();
        state.data_dir = (dir / "data").c_str();
        state.backup_dir = (dir / "data/backup").c_str();
        state.sample_workspace_dir = (dir / "data/SampleWorkspace").c_str();
        state.config.auto_save_session = 0;
    }
    void TearDown() override { FVStore::ResetForTesting(); }

    // AddTab puts a tab for |path| into the next slot and returns its id.
    std::string AddTab(const std::string &path, const char *title = "file.log") {
        FVStoreState &state = FVStore::State();
        FVTab &tab = state.tabs[state.tab_count];
        tab.Reset();
        tab.id.Format("tab_%d", 2001 + state.tab_count);
        tab.title = title;
        tab.file_path = path.c_str();
        tab.lang_id = "log";
        ++state.tab_count;
        state.active_tab_id = tab.id;
        return Str(tab.id);
    }
    FVTab &TabAt(int slot) { return FVStore::State().tabs[slot]; }
    // SlotOf returns the slot of tab |id| (FVStore::FindTab, with the store's lock taken as it requires).
    int32_t SlotOf(const VStringA &id) {
        VMutexLocker hold(&FVStore::State().lock);
        return FVStore::FindTab(id.CStr());
    }
};

// ReadAt returns |count| bytes of |path| from |offset| (fewer at the end).
inline std::string ReadAt(const std::string &path, int64_t offset, int64_t count) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "<missing>";
    std::string out((size_t)count, '\0');
    ssize_t got = pread(fd, out.data(), (size_t)count, offset);
    close(fd);
    out.resize(got < 0 ? 0 : (size_t)got);
    return out;
}

// Normalized returns |text| with CRLF and lone CR turned into LF.
inline std::string Normalized(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    for (size_t cr = text.find('\r'); cr != std::string::npos; cr = text.find('\r', at)) {
        out.append(text, at, cr - at);
        out += '\n';
        at = cr + 1;
        if (at < text.size() && text[at] == '\n')
            ++at;
    }
    out.append(text, at, std::string::npos);
    return out;
}

// kRowBytes is the length of one LF-ended line of NumberedLines.
constexpr int64_t kRowBytes = 21;

// NumberedLines returns |count| lines "row NNNNNNN: payload\n" (kRowBytes each with LF, one more with CRLF).
inline std::string NumberedLines(int count, bool crlf = false) {
    std::string out;
    char line[64];
    for (int i = 0; i < count; ++i) {
        snprintf(line, sizeof line, "row %07d: payload%s", i, crlf ? "\r\n" : "\n");
        out += line;
    }
    return out;
}

// Utf16 encodes UTF-8 |text| as UTF-16 in the given byte order (no mark).
inline std::string Utf16(const std::string &text, bool bigEndian) {
    std::string out;
    auto put = [&](uint32_t unit) {
        char hi = (char)(unit >> 8), lo = (char)(unit & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    };
    for (size_t i = 0; i < text.size();) {
        unsigned char c = (unsigned char)text[i];
        uint32_t cp;
        int n;
        if (c < 0x80) {
            cp = c;
            n = 1;
        } else if (c < 0xE0) {
            cp = c & 0x1F;
            n = 2;
        } else if (c < 0xF0) {
            cp = c & 0x0F;
            n = 3;
        } else {
            cp = c & 0x07;
            n = 4;
        }
        for (int k = 1; k < n; ++k)
            cp = cp << 6 | ((unsigned char)text[i + k] & 0x3F);
        i += n;
        if (cp >= 0x10000) {
            put(0xD800 + ((cp - 0x10000) >> 10));
            put(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            put(cp);
        }
    }
    return out;
}

} // namespace bigws
