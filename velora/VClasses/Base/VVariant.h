// VVariant, the framework's tagged value (small numbers, strings, bytes, nested lists and maps), and
// VVariantList, a reference-counted list of them. Text and bytes are held as block pointers carrying one
// reference of their own. None of this is synchronised, and the reference counts are plain integers.
#pragma once

#include "velora/VClasses/Base/VArray.h"
#include "velora/VClasses/Base/VStringA.h"

#include <cstdint>

class VBuffer;
class VString;
struct VVariantList;
class VVariantMap;

// Tags of a VVariant.
enum VVariantTag : int32_t {
    kVVariantEmpty = 0,
    kVVariantUInt8 = 2,
    kVVariantUInt16 = 4,
    kVVariantInt32 = 5,
    kVVariantUInt32 = 6,
    kVVariantWideString = 11,
    kVVariantString = 12,
    kVVariantBuffer = 13,
    kVVariantList = 14,
    kVVariantMap = 15,
};

// VVariant is a tag and an 8-byte payload. Numbers are stored zero- or sign-extended in |number|; tags 11 to
// 13 store a VString text, VStringA text or VBuffer data pointer holding one reference (null for the null
// string or buffer); tags 14 and 15 a list or map holding one reference.
struct VVariant {
    int32_t tag;
    union {
        uint64_t bits;
        int64_t number;
        void *pointer;
    };

    // VVariant makes the empty value (tag 0, null payload).
    VVariant() : tag(kVVariantEmpty), bits(0) {}

    // FromUInt8, FromUInt16, FromInt32 and FromUInt32 make number values.
    static VVariant FromUInt8(uint8_t value);
    static VVariant FromUInt16(uint16_t value);
    static VVariant FromInt32(int32_t value);
    static VVariant FromUInt32(uint32_t value);
    // FromString, FromWideString and FromBuffer make values holding one new reference to the argument's
    // block (a null payload for the null string or buffer).
    static VVariant FromString(const VStringA &text);
    static VVariant FromWideString(const VString &text);
    static VVariant FromBuffer(const VBuffer &bytes);

    // AsString returns a VStringA sharing a tag-12 value's text (one more reference); the null string for
    // any other tag or a null payload.
    VStringA AsString() const;

    // Destroy drops the reference the payload holds (strings and buffers through their release, lists and
    // maps through their Release) and leaves the empty value. Numbers and null payloads need nothing.
    static void Destroy(VVariant &value);
};

// kVVariantListMaxCount is the largest number of values a VVariantList holds.
constexpr int32_t kVVariantListMaxCount = 0x3FFFFFF;

// VVariantList is a reference-counted list of values; a new list counts 1.
struct VVariantList {
    int32_t refs;
    VArray values;

    // Create returns a new list (count 1) with room for |n| values (0 counts as 1); null above
    // kVVariantListMaxCount or out of memory.
    static VVariantList *Create(int32_t n);
    // PushString appends a tag-12 value holding its own reference to |text| (a null payload for the null
    // string); false (list unchanged) when the append fails.
    bool PushString(VStringA text);
    // Count returns the number of values.
    int32_t Count() const { return values.Count(); }
    // StringAt returns a VStringA sharing value |index|'s text; the null string when the index is out of
    // range, the value is not tag 12 or its payload is null.
    VStringA StringAt(int32_t index) const;
    // AddRef adds a reference for a new holder.
    void AddRef() { ++refs; }
    // Release drops a reference; at 0 or below every value is destroyed in order and the list is freed.
    void Release();
};
