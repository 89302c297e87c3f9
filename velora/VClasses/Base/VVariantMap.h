// VVariantMap, a reference-counted map from unsigned 32-bit keys to VVariant values that remembers the order
// in which keys were first set. The image decoders describe an image with one. No lock; plain counts.
#pragma once

#include "velora/VClasses/Base/VArray.h"
#include "velora/VClasses/Base/VBuffer.h"
#include "velora/VClasses/Base/VIntHashMap.h"

#include <cstddef>
#include <cstdint>

// kVVariantMapMaxReserve is the largest entry count a map may be made for.
constexpr int32_t kVVariantMapMaxReserve = 0x7FFFFFF;

class VVariantMap {
public:
    // operator new allocates map objects with VMalloc (null on failure); operator delete frees with VFree.
    static void *operator new(size_t size) noexcept;
    static void operator delete(void *pointer) noexcept;

    // VVariantMap makes an empty map for about |n| entries (Reserve) with a reference count of 1, owned by
    // its creator: Release frees it. A failed Reserve leaves a map without buckets that refuses every setter.
    explicit VVariantMap(int32_t n);
    // ~VVariantMap destroys the values in key order and frees keys and buckets.
    ~VVariantMap();
    VVariantMap(const VVariantMap &) = delete;
    VVariantMap &operator=(const VVariantMap &) = delete;

    // Reserve makes the buckets (from the prime table; above 249 entries |n| itself) and the key array with
    // room for |n| keys; false above kVVariantMapMaxReserve or when either allocation fails (the buckets are
    // then dropped). Called by the constructor on a new map.
    bool Reserve(int32_t n);

    // SetUInt8, SetUInt16, SetInt32 and SetUInt32 store a number under |key|; SetString and SetCStr store
    // text, SetBuffer bytes, each with a reference of the map's own. An existing key's value is replaced (the
    // old one destroyed) and keeps its first position; a new key is appended to the key order. False when the
    // entry could not be set (the previous value, or no entry, remains).
    bool SetUInt8(uint32_t key, uint8_t value);
    bool SetUInt16(uint32_t key, uint16_t value);
    bool SetInt32(uint32_t key, int32_t value);
    bool SetUInt32(uint32_t key, uint32_t value);
    bool SetString(uint32_t key, VStringA text);
    bool SetCStr(uint32_t key, const char *text);
    bool SetBuffer(uint32_t key, VBuffer bytes);

    // Get returns the value of |key| without a new reference (the empty value when absent); valid until the
    // key is set again or the map is released.
    VVariant Get(uint32_t key) const { return m_values.Find(key); }
    // Count returns the number of keys; KeyAt the key at position |index| of the key order (0 when out of
    // range).
    int32_t Count() const { return m_keys.Count(); }
    uint32_t KeyAt(int32_t index) const { return static_cast<uint32_t>(m_keys.At(index)); }

    // AddRef adds a reference for a new holder.
    void AddRef() { ++m_refs; }
    // Release drops a reference; when the count was 1 the values are destroyed in key order and the map is
    // freed.
    void Release();
    // DestroyValue drops the reference a value holds (as VVariant::Destroy).
    static void DestroyValue(VVariant &value) { VVariant::Destroy(value); }

private:
    bool Set(uint32_t key, VVariant value);

    int32_t m_refs;
    VIntHashMap m_values;
    VIntArray m_keys;
};
