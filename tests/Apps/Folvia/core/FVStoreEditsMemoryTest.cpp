// The page's edits under a failed allocation: the second heap slot, which the program never selects, is capped
// for single requests, and the edits are applied on it, as in a process whose address space is nearly used
// up. An edited text that cannot be built leaves the stored text, its hot backup and its checksum as they
// were and answers kFVEditsNoMemory (the page then sends the whole text); one that fits is applied.
#include <gtest/gtest.h>

#include <string>

#include "Apps/Folvia/core/FVStoreTestSupport.h"
#include "velora/VClasses/Base/VAllocator.h"

namespace {

using storetest::StoreSandbox;
using storetest::Str;
using storetest::Tab;

// kCap is the largest single request the capped heap grants.
constexpr uint64_t kCap = 1 << 20;

// CappedHeap makes this thread allocate from the second heap slot, capped at kCap, while it lives.
struct CappedHeap {
    VHeapAllocator *heap = static_cast<VHeapAllocator *>(VGetAllocatorSlot(1));
    CappedHeap() {
        heap->Create(0, 0, kCap);
        VSetThreadAllocator(1);
    }
    ~CappedHeap() {
        VSetThreadAllocator(0);
        heap->Create(0, 0, 0);
    }
};

FVStore::FVTextEdit Edit(int64_t from, int64_t to, const std::string &text) {
    FVStore::FVTextEdit edit;
    edit.from = from;
    edit.to = to;
    edit.text = VStringA(text.c_str());
    return edit;
}

TEST(FVStoreEditsMemoryTest, FailedAllocationLeavesTheTextAndAnswersNoMemory) {
    StoreSandbox box;
    box.Start();
    struct Case {
        const char *name;
        std::string base;
        std::vector<std::pair<int64_t, int64_t>> ranges; // each replaced by |inserted|
        std::string inserted;
        FVStore::FVEditsResult result;
    };
    const std::string line = "0123456789abcdef0123456789abcdef0123456789abcdef012345678\n"; // 58 bytes
    std::string fourMiB;
    while (fourMiB.size() < (4u << 20))
        fourMiB += line;
    const std::string halfMiB(600 * 1024, 'h');
    const Case cases[] = {
        {"one key typed in the middle of a 4 MiB text", fourMiB, {{2u << 20, 2u << 20}}, "x",
         FVStore::kFVEditsNoMemory},
        {"keys typed at both ends of a 4 MiB text", fourMiB, {{0, 0}, {(int64_t)fourMiB.size(), (int64_t)fourMiB.size()}},
         "y", FVStore::kFVEditsNoMemory},
        {"a paste that only with the text passes the cap", halfMiB, {{0, 0}}, halfMiB, FVStore::kFVEditsNoMemory},
        {"a line end pasted as CR LF", fourMiB, {{58, 58}}, "\r\n", FVStore::kFVEditsNoMemory},
        {"a deletion that leaves a text under the cap", fourMiB, {{1000, (int64_t)fourMiB.size()}}, "",
         FVStore::kFVEditsApplied},
    };
    for (const Case &c : cases) {
        VStringA id = FVStore::NewTab("big.txt", "", "plaintext");
        uint32_t sum = 0;
        ASSERT_TRUE(FVStore::UpdateContent(id.CStr(), VStringA(c.base.c_str()), 0, 0, &sum)) << c.name;
        std::vector<FVStore::FVTextEdit> edits;
        for (const auto &range : c.ranges)
            edits.push_back(Edit(range.first, range.second, c.inserted));
        const std::string backup = Str(Tab(id).backup_path);
        FVStore::FVEditsResult result;
        uint32_t after = 0;
        {
            CappedHeap capped;
            result = FVStore::ApplyEdits(id.CStr(), (int64_t)c.base.size(), sum, edits.data(),
                                         (int32_t)edits.size(), 0, 0, &after);
        }
        EXPECT_EQ(result, c.result) << c.name;
        const std::string stored = Str(Tab(id).content);
        if (c.result == FVStore::kFVEditsApplied) {
            EXPECT_EQ(stored, c.base.substr(0, 1000)) << c.name;
            EXPECT_EQ(after, FVStore::ContentSum(Tab(id).content)) << c.name;
        } else {
            EXPECT_TRUE(stored == c.base) << c.name << ": the stored text changed to " << stored.size() << " bytes";
            EXPECT_TRUE(ostest::ReadText(backup) == c.base) << c.name << ": the hot backup changed";
            // Uncapped, the same edits apply: the failure came from the memory alone.
            EXPECT_EQ(FVStore::ApplyEdits(id.CStr(), (int64_t)c.base.size(), sum, edits.data(),
                                          (int32_t)edits.size(), 0, 0, &after),
                      FVStore::kFVEditsApplied)
                << c.name;
        }
        FVStore::CloseTab(id.CStr());
    }
}

} // namespace
