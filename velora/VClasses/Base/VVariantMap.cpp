// VVariantMap: values in a VIntHashMap, the first-set order of the keys in a VIntArray.
#include "velora/VClasses/Base/VVariantMap.h"

#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VClasses/Base/VBucketPrimes.h"

// Keeps values in a hash map and their keys in a separate array that records first-set order. Set
// keeps the two in step, since the destructor finds the values to destroy by walking the keys.
// Each setter builds a value with its own reference and passes it to Set, which takes it over
// whatever the outcome.
void *VVariantMap::operator new(size_t size) noexcept {
    return VMalloc(size);
}

void VVariantMap::operator delete(void *pointer) noexcept {
    VFree(pointer);
}

VVariantMap::VVariantMap(int32_t n) : m_refs(1) {
    Reserve(n);
}

VVariantMap::~VVariantMap() {
    for (int32_t i = 0; i < m_keys.Count(); ++i) {
        // Find yields a copy, so Destroy clears only that copy; each key is listed once, so each
        // reference is dropped once.
        VVariant value = m_values.Find(static_cast<uint32_t>(m_keys.At(i)));
        VVariant::Destroy(value);
    }
    m_keys.Free();
    m_values.Free();
}

bool VVariantMap::Reserve(int32_t n) {
    if (n < 0 || n > kVVariantMapMaxReserve) {
        return false;
    }
    uint32_t bucketCount = n < kVBucketPrimeCount ? kVBucketPrimes[n] : static_cast<uint32_t>(n);
    if (!m_values.Reset(bucketCount)) {
        return false;
    }
    m_keys.Free();
    if (!m_keys.Reserve(n)) {
        m_values.Free();
        return false;
    }
    return true;
}

// Insert refuses an existing key as well as failing outright, so Contains tells replacement from
// failure. The value is consumed on every path: stored or destroyed.
bool VVariantMap::Set(uint32_t key, VVariant value) {
    if (m_values.Insert(key, value)) {
        if (m_keys.Push(static_cast<int32_t>(key))) {
            return true;
        }
        // Without this removal the entry would be missing from the key order and its value never
        // destroyed.
        m_values.Remove(key);
        VVariant::Destroy(value);
        return false;
    }
    if (m_values.Contains(key)) {
        VVariant old = m_values.Replace(key, value);
        VVariant::Destroy(old);
        return true;
    }
    VVariant::Destroy(value);
    return false;
}

bool VVariantMap::SetUInt8(uint32_t key, uint8_t value) {
    return Set(key, VVariant::FromUInt8(value));
}
bool VVariantMap::SetUInt16(uint32_t key, uint16_t value) {
    return Set(key, VVariant::FromUInt16(value));
}
bool VVariantMap::SetInt32(uint32_t key, int32_t value) {
    return Set(key, VVariant::FromInt32(value));
}
bool VVariantMap::SetUInt32(uint32_t key, uint32_t value) {
    return Set(key, VVariant::FromUInt32(value));
}
bool VVariantMap::SetString(uint32_t key, VStringA text) {
    return Set(key, VVariant::FromString(text));
}
bool VVariantMap::SetCStr(uint32_t key, const char *text) {
    return Set(key, VVariant::FromString(VStringA(text)));
}
bool VVariantMap::SetBuffer(uint32_t key, VBuffer bytes) {
    return Set(key, VVariant::FromBuffer(bytes));
}

void VVariantMap::Release() {
    // Compares the count before the decrement: 2 becomes 1 and returns, 1 becomes 0 and deletes.
    if (m_refs-- != 1) {
        return;
    }
    delete this;
}
