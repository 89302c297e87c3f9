// The generated VP8 tables: every entry equals the JSON extract of RFC 6386 it was written from (a fresh run of
// the generator is compared with the committed sources by GeneratedTables.RerunsMatchTheCommittedFiles).
// Skipped when the shared tables are absent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "velora/VClasses/Base/VJson.h"
#include "velora/VClasses/Image/VVp8Tables.h"

namespace {

std::string ReadTableText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string TablesFolder() {
    std::string folder = VELORA_SHARED_TESTDATA;
    return folder.append("/../tables/vp8");
}

// Flatten appends every number of |value| (nested arrays) in order.
void Flatten(const VJsonValue *value, std::vector<int> *out) {
    if (VJsonGetType(value) != kJsonArray) {
        out->push_back(int(VJsonGetNumber(value)));
        return;
    }
    for (uint64_t i = 0; i < VJsonArraySize(value); ++i)
        Flatten(VJsonArrayAt(value, i), out);
}

// JsonEntries reads member |member| ("values" or "tree") of NAME.json as a flat list.
std::vector<int> JsonEntries(const char *name, const char *member) {
    const std::string text = ReadTableText(TablesFolder() + "/" + name + ".json");
    VJsonValue root;
    std::vector<int> out;
    if (VJsonParse(&root, text.c_str()) != 0)
        return out;
    const VJsonValue *values = VJsonObjectGet(&root, member);
    if (values != nullptr)
        Flatten(values, &out);
    VJsonFree(&root);
    return out;
}

template <typename T> std::vector<int> Entries(const T *table, size_t count) {
    return std::vector<int>(table, table + count);
}

} // namespace

TEST(VVp8TablesTest, EveryEntryEqualsTheJsonExtract) {
    if (access((TablesFolder() + "/dc_qlookup.json").c_str(), R_OK) != 0)
        GTEST_SKIP() << "the VP8 table extracts are not at " << TablesFolder();
#define VP8_TABLE(json, table) {json, "values", Entries(&table[0], sizeof(table) / sizeof(table[0]))}
#define VP8_FLAT(json, table, type)                                                                               \
    {json, "values", Entries(reinterpret_cast<const type *>(table), sizeof(table) / sizeof(type))}
#define VP8_TREE(json, table) {json, "tree", Entries(&table[0], sizeof(table))}
    const struct {
        const char *json;
        const char *member;
        std::vector<int> ours;
    } tables[] = {
        VP8_TABLE("dc_qlookup", kVp8DcQLookup), VP8_TABLE("ac_qlookup", kVp8AcQLookup),
        VP8_TABLE("zigzag", kVp8Zigzag), VP8_TABLE("coeff_bands", kVp8CoeffBands),
        VP8_TABLE("categoryBase", kVp8CategoryBase), VP8_TABLE("Pcat1", kVp8Pcat1), VP8_TABLE("Pcat2", kVp8Pcat2),
        VP8_TABLE("Pcat3", kVp8Pcat3), VP8_TABLE("Pcat4", kVp8Pcat4), VP8_TABLE("Pcat5", kVp8Pcat5),
        VP8_TABLE("Pcat6", kVp8Pcat6), VP8_FLAT("default_coeff_probs", kVp8DefaultCoeffProbs, uint8_t),
        VP8_FLAT("coeff_update_probs", kVp8CoeffUpdateProbs, uint8_t), VP8_TABLE("kf_ymode_prob", kVp8KfYModeProb),
        VP8_TABLE("kf_uv_mode_prob", kVp8KfUvModeProb), VP8_FLAT("kf_bmode_prob", kVp8KfBModeProb, uint8_t),
        VP8_TREE("mb_segment_tree", kVp8SegmentTree), VP8_TREE("kf_ymode_tree", kVp8KfYModeTree),
        VP8_TREE("bmode_tree", kVp8BModeTree), VP8_TREE("uv_mode_tree", kVp8UvModeTree),
        VP8_TREE("coeff_tree", kVp8CoeffTree),
    };
#undef VP8_TABLE
#undef VP8_FLAT
#undef VP8_TREE
    for (const auto &table : tables)
        EXPECT_EQ(table.ours, JsonEntries(table.json, table.member)) << table.json;
}
