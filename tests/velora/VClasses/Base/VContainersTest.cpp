// Containers and variants: growth steps, self-appends, the hash map's doubling and chains, the variant map's
// bucket table, key order, replacement and release of held references, and the list of strings.
#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VClasses/Base/VArray.h"
#include "velora/VClasses/Base/VBucketPrimes.h"
#include "velora/VClasses/Base/VBuffer.h"
#include "velora/VClasses/Base/VIntHashMap.h"
#include "velora/VClasses/Base/VPtrList.h"
#include "velora/VClasses/Base/VString.h"
#include "velora/VClasses/Base/VVariant.h"
#include "velora/VClasses/Base/VVariantMap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Reads the count in the string's own data record; taking s by reference keeps the call itself
// from adding a holder.
int StringRefs(const VStringA &s) {
    return s.GetData()->refs;
}
// The header ends where the bytes begin, so stepping back 8 from Data() reaches it. b must hold
// data: from a null pointer the step gives a meaningless address.
int BufferRefs(const VBuffer &b) {
    return reinterpret_cast<const VBufferHeader *>(b.Data() - 8)->refs;
}

TEST(VIntArray, GrowsAtOneAndNine) {
    VIntArray a;
    std::vector<uint32_t> capacities;
    // Capacity changes only when a push finds the array full: the 1st push gives 8, the 9th 16,
    // the 17th 32. The last value stored is 16 * 3 = 48.
    for (int i = 0; i < 17; ++i) {
        ASSERT_TRUE(a.Push(i * 3));
        capacities.push_back(a.capacity);
    }
    EXPECT_EQ(capacities[0], 8u);
    EXPECT_EQ(capacities[7], 8u);
    EXPECT_EQ(capacities[8], 16u);
    EXPECT_EQ(capacities[16], 32u);
    EXPECT_EQ(a.At(16), 48);
    // An index out of range reads as 0, which a caller can't tell from a stored 0 such as element
    // 0 here.
    EXPECT_EQ(a.At(17), 0);
    EXPECT_EQ(a.At(-1), 0);
    EXPECT_FALSE(a.Reserve(4)); // already has storage
    a.Free();
    EXPECT_EQ(a.Count(), 0);
    // With the storage freed, these refusals come from the count itself, not from the rule that an
    // array with storage can't reserve.
    EXPECT_FALSE(a.Reserve(-1));
    EXPECT_FALSE(a.Reserve(static_cast<int32_t>(kVIntArrayMaxCount) + 1));
    ASSERT_TRUE(a.Reserve(3));
    EXPECT_EQ(a.capacity, 3u);
    VIntArray empty;
    EXPECT_TRUE(empty.Reserve(0));
    EXPECT_EQ(empty.data, nullptr);
}

TEST(VArray, GrowthSelfAppendAndRefusals) {
    VArray never;
    int value = 1;
    // Without Init the array has no element size, so there is nothing to tell Append how many
    // bytes to copy.
    EXPECT_FALSE(never.Append(&value));
    VArray a;
    ASSERT_TRUE(a.Init(sizeof(int64_t), 0));
    EXPECT_FALSE(a.Init(8, 0) && a.data != nullptr);
    std::vector<uint32_t> capacities;
    for (int64_t i = 0; i < 6; ++i) {
        ASSERT_TRUE(a.Append(&i));
        capacities.push_back(a.capacity);
    }
    EXPECT_EQ(capacities[0], 5u);
    EXPECT_EQ(capacities[4], 5u);
    EXPECT_EQ(capacities[5], 10u);
    // Appending the array's own first element while it must grow copies the right bytes.
    while (a.Count() < static_cast<int32_t>(a.capacity)) {
        // The filler differs from element 0, so a copy taken from the wrong slot would show up as
        // 99.
        int64_t filler = 99;
        a.Append(&filler);
    }
    // a.At(0) points into the block that growth replaces, so the element has to be read before
    // that block is given up.
    ASSERT_TRUE(a.Append(a.At(0)));
    EXPECT_EQ(*static_cast<int64_t *>(a.At(a.Count() - 1)), 0);
    EXPECT_EQ(a.At(-1), nullptr);
    EXPECT_EQ(a.At(a.Count()), nullptr);
    EXPECT_FALSE(a.Append(nullptr));
    VArray huge;
    // 0x10000 * 0x10000 is 2^32, which wraps to 0 in 32 bits; a limit checked on a truncated
    // product would let it through.
    EXPECT_FALSE(huge.Init(0x10000, 0x10000)); // above 0x7FFFFFFF bytes
    EXPECT_FALSE(huge.Init(0, 4));
    a.Clear();
    EXPECT_EQ(a.Count(), 0);
    EXPECT_NE(a.data, nullptr);
}

TEST(VPtrList, ClearFreesByKind) {
    VPtrList list;
    EXPECT_TRUE(list.IsEmpty());
    int notOwned = 5;
    // The kind must match how the item was obtained: a VMalloc block, a new'd int, and a stack
    // variable that Clear must leave alone.
    ASSERT_TRUE(list.Append(VMalloc(10), 1, kVPtrKindMalloc));
    ASSERT_TRUE(list.Append(new int(3), 2, kVPtrKindDelete));
    ASSERT_TRUE(list.Append(&notOwned, 3, kVPtrKindNotOwned));
    EXPECT_EQ(list.count, 3);
    ASSERT_NE(list.Tail(), nullptr);
    EXPECT_EQ(list.Tail()->id, 3u);
    EXPECT_EQ(list.head->next->id, 2u);
    list.Clear(); // leak-checked under the sanitizer build
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.Tail(), nullptr);
}

TEST(VIntHashMap, DoublesAtThreeQuartersAndKeepsEveryKey) {
    VIntHashMap map;
    EXPECT_FALSE(map.Insert(1, VVariant::FromInt32(1))); // no buckets yet
    ASSERT_TRUE(map.Create(0));
    EXPECT_EQ(map.capacity, 5u);
    // Keys 0, 5, 10 and 15 all leave remainder 0 for 5 buckets. Three entries fill 60% of them and
    // four 80%, so the fourth crosses three quarters and the map doubles.
    for (uint32_t key = 0; key < 4; ++key) {
        ASSERT_TRUE(map.Insert(key * 5, VVariant::FromUInt32(key))); // one chain before the growth
    }
    EXPECT_EQ(map.capacity, 10u);
    // For 10 buckets the remainders are 0, 5, 0 and 5, so the single chain has to split without
    // losing a key.
    for (uint32_t key = 0; key < 4; ++key) {
        EXPECT_EQ(map.Find(key * 5).number, key);
    }
    EXPECT_FALSE(map.Insert(5, VVariant::FromInt32(7)));
    // The old value is 1, stored by the loop, which also shows that the refused Insert did not
    // write its 7.
    VVariant previous = map.Replace(5, VVariant::FromInt32(70));
    EXPECT_EQ(previous.number, 1);
    // For an absent key Replace adds the value and returns an empty variant.
    EXPECT_EQ(map.Replace(123, VVariant::FromInt32(1)).tag, kVVariantEmpty);
    EXPECT_TRUE(map.Contains(123));
    EXPECT_TRUE(map.Remove(5));
    EXPECT_FALSE(map.Remove(5));
    EXPECT_EQ(map.Find(5).tag, kVVariantEmpty);
    EXPECT_TRUE(map.Contains(10));
    // Four keys from the loop, plus 123 added by Replace, minus the removed 5.
    EXPECT_EQ(map.count, 4);
    for (uint32_t key = 1000; key < 3000; ++key) {
        ASSERT_TRUE(map.Insert(key, VVariant::FromUInt32(key)));
    }
    for (uint32_t key = 1000; key < 3000; ++key) {
        ASSERT_EQ(map.Find(key).number, key);
    }
    map.Clear();
    EXPECT_EQ(map.count, 0);
    // Clear drops the entries but keeps the buckets; Reset(0) below gives those up too.
    EXPECT_NE(map.buckets, nullptr);
    EXPECT_FALSE(map.Create(kVIntHashMapMaxBuckets + 1));
    EXPECT_TRUE(map.Reset(0));
    EXPECT_EQ(map.buckets, nullptr);
}

TEST(VVariantMap, BucketTable) {
    struct Case {
        int32_t entries;
        uint32_t buckets;
    };
    // From 6 to 249 the expected size is the first prime above the entry count, so a prime count
    // moves on: 7 gives 11 and 241 gives 251. The smallest size, 5, also serves 5 entries.
    const Case cases[] = {{0, 5},     {5, 5},     {6, 7},     {7, 11},   {12, 13},
                          {240, 241}, {241, 251}, {249, 251}, {300, 300}};
    for (const Case &c : cases) {
        // Larger counts have no table entry, and indexing with them would read past its end.
        if (c.entries < kVBucketPrimeCount) {
            EXPECT_EQ(kVBucketPrimes[c.entries], c.buckets) << c.entries;
        }
        // Every size makes a usable map, the ones above the table included.
        auto *map = new VVariantMap(c.entries);
        ASSERT_NE(map, nullptr);
        EXPECT_TRUE(map->SetInt32(1, c.entries));
        EXPECT_EQ(map->Get(1).number, c.entries);
        map->Release();
    }
}

TEST(VVariantMap, KeyOrderReplacementAndHeldReferences) {
    auto *map = new VVariantMap(4);
    ASSERT_NE(map, nullptr);
    ASSERT_TRUE(map->SetInt32(7, 1));
    ASSERT_TRUE(map->SetInt32(3, 5));
    // Setting key 7 again overwrites its value in place: the count stays 2 and the key keeps its
    // first position.
    ASSERT_TRUE(map->SetInt32(7, 2));
    EXPECT_EQ(map->Count(), 2);
    EXPECT_EQ(map->KeyAt(0), 7u);
    EXPECT_EQ(map->Get(7).number, 2);
    EXPECT_EQ(map->Get(7).tag, kVVariantInt32);
    ASSERT_TRUE(map->SetUInt8(1, 200));
    ASSERT_TRUE(map->SetUInt16(2, 60000));
    ASSERT_TRUE(map->SetUInt32(4, 0xFFFFFFFFu));
    // The value must stay 4294967295; passing through a signed 32-bit type would turn it into -1.
    EXPECT_EQ(map->Get(4).number, 0xFFFFFFFFll);
    {
        VStringA text("held by the map");
        map->SetString(10, text);
        // The holders are text and the map. Once this scope ends, the map's reference alone keeps
        // the characters alive.
        EXPECT_EQ(StringRefs(text), 2);
    }
    EXPECT_STREQ(map->Get(10).AsString().CStr(), "held by the map");
    VBuffer bytes("abc", 3);
    ASSERT_TRUE(map->SetBuffer(11, bytes));
    EXPECT_EQ(BufferRefs(bytes), 2);
    ASSERT_TRUE(map->SetBuffer(11, VBuffer("xyz", 3))); // the replaced value's reference is dropped
    EXPECT_EQ(BufferRefs(bytes), 1);
    ASSERT_TRUE(map->SetCStr(12, "copied"));
    ASSERT_TRUE(map->SetString(13, VStringA()));
    EXPECT_EQ(map->Get(13).pointer, nullptr);
    // Keys come in order of first insertion, not sorted; 11 appears once although it was set
    // twice, and 13 counts although its string is null.
    const uint32_t expectedOrder[] = {7, 3, 1, 2, 4, 10, 11, 12, 13};
    ASSERT_EQ(map->Count(), 9);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(map->KeyAt(i), expectedOrder[i]);
    }
    VStringA kept("kept");
    map->SetString(14, kept);
    map->Release(); // a new map counts 1: this frees it and every value
    EXPECT_EQ(StringRefs(kept), 1);
}

TEST(VVariantMap, NestedValuesAreReleased) {
    VStringA text("nested");
    VVariantList *list = VVariantList::Create(0);
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(list->PushString(text));
    auto *inner = new VVariantMap(1);
    inner->SetString(1, text);
    // Filling in tag and pointer by hand adds no reference, so each variant takes over the one its
    // container was created with, and Destroy is the only release needed.
    VVariant holder;
    holder.tag = kVVariantList;
    holder.pointer = list;
    VVariant mapHolder;
    mapHolder.tag = kVVariantMap;
    mapHolder.pointer = inner;
    // The holders are text, the list and the inner map; the two Destroy calls take the count from
    // 3 to 1.
    EXPECT_EQ(StringRefs(text), 3);
    VVariant::Destroy(holder);
    VVariant::Destroy(mapHolder);
    EXPECT_EQ(StringRefs(text), 1);
    EXPECT_EQ(holder.tag, kVVariantEmpty);
}

TEST(VVariantList, StringsAndRelease) {
    VVariantList *list = VVariantList::Create(2);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->refs, 1);
    VStringA a("alpha");
    ASSERT_TRUE(list->PushString(a));
    ASSERT_TRUE(list->PushString(VStringA()));
    ASSERT_TRUE(list->PushString("gamma"));
    EXPECT_EQ(list->Count(), 3);
    EXPECT_STREQ(list->StringAt(0).CStr(), "alpha");
    // Equal addresses show that the list shares the text instead of copying it.
    EXPECT_EQ(list->StringAt(0).CStr(), a.CStr());
    // A stored null string and an index out of range look the same here; only Count() tells them
    // apart.
    EXPECT_TRUE(list->StringAt(1).IsNull());
    EXPECT_TRUE(list->StringAt(3).IsNull());
    EXPECT_TRUE(list->StringAt(-1).IsNull());
    EXPECT_EQ(StringRefs(a), 2);
    list->Release();
    EXPECT_EQ(StringRefs(a), 1);
    EXPECT_EQ(VVariantList::Create(kVVariantListMaxCount + 1), nullptr);
}

TEST(VVariant, WideStringsAndBuffersHoldTheirOwnReference) {
    VString wide(u"wide");
    VVariant w = VVariant::FromWideString(wide);
    EXPECT_EQ(w.tag, kVVariantWideString);
    // The variant points at the same characters as wide, so Destroy must drop only its own
    // reference and leave wide readable.
    EXPECT_EQ(w.pointer, wide.CStr());
    VVariant::Destroy(w);
    EXPECT_EQ(wide.Compare(u"wide"), 0);
    VVariant none = VVariant::FromBuffer(VBuffer());
    EXPECT_EQ(none.pointer, nullptr);
    VVariant::Destroy(none);
    // AsString does not format numbers: a variant holding an integer gives a null string.
    EXPECT_TRUE(VVariant::FromInt32(5).AsString().IsNull());
}

} // namespace
