// The document loader: every kind of document file reaches its tab through one open of the file (counted by
// the OS layer's seam, compiled into the sanitizer build), and the loader's modes fill the tab as opening,
// reloading, reinterpreting and restoring expect.
#include "Apps/Folvia/core/FVStoreLoad.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "Apps/Folvia/core/FVStore.h"
#include "Apps/Folvia/core/FVStoreEncrypted.h"
#include "Apps/Folvia/core/FVStoreRecent.h"
#include "FVStoreOpsFixture.h"
#include "velora/VClasses/Base/VOsFaultSeam.h"

namespace {

using storetest::Str;

constexpr const char kLoaderPassword[] = "loader-pw";

void WriteFile(const std::filesystem::path &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// BigText is a text of about |bytes| bytes in lines of 40.
std::string BigText(size_t bytes) {
    std::string text;
    text.reserve(bytes + 64);
    for (int line = 0; text.size() < bytes; ++line)
        text += "line " + std::to_string(line) + " of the big file, padded....\n";
    return text;
}

class FVStoreLoadTest : public FVStoreOpsFixture {
protected:
    void SetUp() override {
        FVStoreOpsFixture::SetUp();
        // Session and recent-list writes open files of their own; with session saving off and the path first
        // in the recent list already, the only open left in an operation is the document's.
        FVStore::State().config.auto_save_session = false;
    }
    void TearDown() override {
        VOsFaultReset();
        FVStoreOpsFixture::TearDown();
    }

    // EncryptedFile saves an untitled tab holding |text| encrypted as |name| and closes it.
    std::filesystem::path EncryptedFile(const std::string &text, const char *name) {
        VStringA id = FVStore::NewTab(nullptr, text.c_str(), nullptr);
        std::filesystem::path path = root / name;
        VStringA error;
        EXPECT_TRUE(FVStore::SaveTabEncrypted(id.CStr(), path.c_str(), kLoaderPassword, &error)) << Str(error);
        FVStore::CloseTab(id.CStr());
        return path;
    }

    // CallsDuring runs |operation| and returns how many calls of |call| the OS layer made meanwhile (-1
    // without the seam).
    template <typename Operation> int CallsDuring(VOsFaultCall call, Operation operation) {
        VOsFaultReset();
        operation();
        return VOsFaultSeamAvailable() ? VOsFaultCount(call) : -1;
    }
    // OpensDuring is CallsDuring for the opens of files.
    template <typename Operation> int OpensDuring(Operation operation) {
        return CallsDuring(kVOsFaultOpen, operation);
    }
};

// One open and one look at the path per document open and per reinterpretation, and one open per reload (through
// the file's folder), for each kind of file.
TEST_F(FVStoreLoadTest, EachKindOfDocumentIsOpenedOnce) {
    struct Case {
        const char *name;
        std::string bytes;
        bool big;
        bool encrypted;
    };
    std::filesystem::path encrypted = EncryptedFile("secret text\n", "vault.enc");
    std::ifstream in(encrypted, std::ios::binary);
    std::string encryptedBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const Case cases[] = {
        {"small.txt", "alpha\r\nbeta\r\n", false, false},
        {"empty.txt", "", false, false},
        {"big.log", BigText(kFVBigFileThreshold + 4096), true, false},
        {"vault2.enc", encryptedBytes, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::path path = root / c.name;
        WriteFile(path, c.bytes);
        FVStore::AddRecent(path.c_str());
        VStringA id, error;
        int opens = OpensDuring([&] { id = FVStore::OpenFile(path.c_str(), &error); });
        ASSERT_FALSE(id.IsEmpty()) << Str(error);
        if (opens >= 0) {
            EXPECT_EQ(1, opens);
            EXPECT_EQ(1, VOsFaultCount(kVOsFaultStat));
        }
        FVTab &tab = Tab(id);
        EXPECT_EQ(c.big, tab.is_big_file != 0);
        EXPECT_EQ(c.encrypted, tab.is_locked != 0);
        if (!c.big && !c.encrypted)
            EXPECT_EQ(c.bytes == "" ? "" : "alpha\nbeta\n", Str(tab.content));

        // A reload reads the file through the folder it was read in, opened and compared by its descriptor:
        // one open of the file, and no look at its path.
        opens = OpensDuring([&] { EXPECT_TRUE(FVStore::ReloadTab(id.CStr(), &error)) << Str(error); });
        if (opens >= 0) {
            EXPECT_EQ(c.encrypted ? 0 : 1, opens); // a locked document is not read again
            EXPECT_EQ(0, VOsFaultCount(kVOsFaultStat));
        }
        opens = OpensDuring(
            [&] { EXPECT_TRUE(FVStore::ReinterpretEncoding(id.CStr(), "UTF-8", &error)) << Str(error); });
        if (opens >= 0)
            EXPECT_EQ(c.encrypted ? 0 : 1, opens);
        FVStore::CloseTab(id.CStr());
    }
}

// The loader's modes: a chunk where asked, the whole text where asked (also past the big-file threshold), the
// head alone, and an encrypted head winning over every mode; failures leave the tab as it was.
TEST_F(FVStoreLoadTest, ModesFillTheTabAsAskedAndFailuresChangeNothing) {
    std::filesystem::path big = root / "big.txt";
    std::string bigText = BigText(kFVBigFileThreshold + 100);
    WriteFile(big, bigText);
    std::filesystem::path vault = EncryptedFile("hidden\n", "vault.enc");
    VStringA bigPath(big.c_str()), vaultPath(vault.c_str());

    FVTab tab;
    tab.content = "before";
    FVLoadFacts facts;
    VStringA error;
    FVLoadRequest request;
    request.mode = kFVLoadHeadOnly;
    ASSERT_TRUE(FVStore::LoadDocument(bigPath, request, tab, &facts, &error));
    EXPECT_EQ(kFVDocumentText, facts.kind);
    EXPECT_EQ((int64_t)bigText.size(), facts.size);
    EXPECT_EQ("before", Str(tab.content));

    request.mode = kFVLoadWhole;
    ASSERT_TRUE(FVStore::LoadDocument(bigPath, request, tab, &facts, &error)) << Str(error);
    EXPECT_EQ(bigText, Str(tab.content));
    EXPECT_EQ(0, tab.is_big_file);

    request.mode = kFVLoadChunk;
    request.chunkOffset = 1000;
    request.chunkLength = 65536;
    ASSERT_TRUE(FVStore::LoadDocument(bigPath, request, tab, &facts, &error)) << Str(error);
    EXPECT_EQ(kFVDocumentBig, facts.kind);
    EXPECT_EQ(1, tab.is_big_file);
    EXPECT_EQ(1, tab.is_read_only);
    // The chunk starts on the first whole line after the offset and is the file's text from there.
    EXPECT_GE(tab.big_chunk_offset, 1000);
    EXPECT_EQ(bigText.substr((size_t)tab.big_chunk_offset, (size_t)tab.big_chunk_len), Str(tab.content));

    for (FVLoadMode mode : {kFVLoadBySize, kFVLoadWhole, kFVLoadChunk, kFVLoadHeadOnly}) {
        FVTab locked;
        locked.content = "plain";
        request.mode = mode;
        ASSERT_TRUE(FVStore::LoadDocument(vaultPath, request, locked, &facts, &error));
        EXPECT_EQ(kFVDocumentEncrypted, facts.kind);
        EXPECT_EQ(1, locked.is_locked);
        EXPECT_TRUE(locked.content.IsEmpty());
    }

    FVTab kept;
    kept.content = "kept";
    request.mode = kFVLoadBySize;
    EXPECT_FALSE(FVStore::LoadDocument(VStringA((root / "missing").c_str()), request, kept, &facts, &error));
    EXPECT_EQ("Failed to open file for reading", Str(error));
    EXPECT_EQ(kFVDocumentUnknown, facts.kind);
    EXPECT_EQ("kept", Str(kept.content));
}

// Every read and every look at the path that fails while a document is opened or reloaded, whatever the kind
// of file: the operation answers an error and changes nothing (no tab added, the tab's text as it was), or it
// succeeds with the file's whole text. A failed look at the path answers as a missing file always did.
TEST_F(FVStoreLoadTest, FailedReadsAndLooksAreReportedAndLoseNothing) {
    if (!VOsFaultSeamAvailable())
        GTEST_SKIP() << "the OS layer's fault seam is compiled into the sanitizer build only";
    EncryptedFile("secret text\n", "vault.enc");
    WriteFile(root / "small.txt", "alpha\nbeta\n");
    WriteFile(root / "big.log", BigText(kFVBigFileThreshold + 4096));
    for (const char *name : {"small.txt", "big.log", "vault.enc"}) {
        const std::string path = (root / name).string();
        FVStore::AddRecent(path.c_str());
        // The fault-free open: its text, and the calls of each kind it makes.
        VStringA error;
        VStringA id = FVStore::OpenFile(path.c_str(), &error);
        ASSERT_FALSE(id.IsEmpty()) << name << ": " << Str(error);
        const std::string text = Str(Tab(id).content);
        FVStore::CloseTab(id.CStr());
        for (VOsFaultCall call : {kVOsFaultRead, kVOsFaultStat}) {
            const int calls = CallsDuring(call, [&] { id = FVStore::OpenFile(path.c_str(), &error); });
            ASSERT_GT(calls, 0) << name;
            FVStore::CloseTab(id.CStr());
            for (int nth = 1; nth <= calls; ++nth) {
                const std::string cell = std::string(name) + (call == kVOsFaultRead ? ", read " : ", look ") +
                                         std::to_string(nth) + " fails";
                const int tabs = FVStore::TabCount();
                VOsFaultReset();
                VOsFaultArm(call, nth, EIO);
                id = FVStore::OpenFile(path.c_str(), &error);
                VOsFaultReset();
                if (id.IsEmpty()) {
                    EXPECT_FALSE(error.IsEmpty()) << cell;
                    EXPECT_EQ(tabs, FVStore::TabCount()) << cell;
                    if (call == kVOsFaultStat && nth == 1)
                        EXPECT_EQ("File does not exist", Str(error)) << cell;
                    continue;
                }
                EXPECT_EQ(text, Str(Tab(id).content)) << cell;
                // A reload whose read fails keeps the text the tab holds.
                VOsFaultArm(call, nth, EIO);
                const bool reloaded = FVStore::ReloadTab(id.CStr(), &error);
                VOsFaultReset();
                EXPECT_EQ(text, Str(Tab(id).content))
                    << cell << (reloaded ? ", reloaded" : ", reload failed");
                EXPECT_TRUE(reloaded || !error.IsEmpty()) << cell;
                FVStore::CloseTab(id.CStr());
            }
        }
    }
}

} // namespace
