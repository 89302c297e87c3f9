// The framework's growable arrays: VIntArray of 32-bit integers and VArray of fixed-size elements copied in
// and out byte for byte. Plain structures over VMalloc/VRealloc/VFree without locks; one thread at a time.
#pragma once

#include <cstdint>

// kVIntArrayMaxCount is the largest capacity of a VIntArray.
constexpr uint32_t kVIntArrayMaxCount = 0x1FFFFFFF;
// kVArrayMaxBytes is the largest size in bytes of a VArray's storage (element size x capacity).
constexpr uint64_t kVArrayMaxBytes = 0x7FFFFFFF;

// VIntArray is a growable array of i32: capacity 8 at the first growth, doubling after that.
struct VIntArray {
    int32_t *data;
    int32_t count;
    uint32_t capacity;

    // VIntArray makes an empty array (all fields zero); ~VIntArray frees its storage.
    VIntArray() : data(nullptr), count(0), capacity(0) {}
    ~VIntArray() { Free(); }
    VIntArray(const VIntArray &) = delete;
    VIntArray &operator=(const VIntArray &) = delete;

    // Reserve allocates exactly |n| slots and sets the count to 0; false when the array already has storage,
    // for n below 0 or above kVIntArrayMaxCount, or out of memory. n = 0 allocates nothing and succeeds.
    bool Reserve(int32_t n);
    // Push appends |value|, growing the storage; false (array unchanged) when the capacity would pass
    // kVIntArrayMaxCount or memory runs out.
    bool Push(int32_t value);
    // At returns element |index|, 0 when the index is not below the count.
    int32_t At(int32_t index) const {
        return static_cast<uint32_t>(index) < static_cast<uint32_t>(count) ? data[index] : 0;
    }
    // Count returns the number of elements.
    int32_t Count() const { return count; }
    // Free releases the storage and empties the array.
    void Free();
};

// VArray is a growable array of elements of one fixed size: capacity 5 at the first growth, doubling after.
struct VArray {
    uint8_t *data;
    uint32_t elementSize;
    int32_t count;
    uint32_t capacity;

    // VArray makes an uninitialised array (all fields zero), which refuses every append until Init;
    // ~VArray frees its storage.
    VArray() : data(nullptr), elementSize(0), count(0), capacity(0) {}
    ~VArray() { FreeData(); }
    VArray(const VArray &) = delete;
    VArray &operator=(const VArray &) = delete;

    // Init sets the element size and allocates |initialCapacity| elements; false when the array already has
    // storage, for an element size of 0, a size x capacity above kVArrayMaxBytes or out of memory. A capacity
    // of 0 allocates nothing.
    bool Init(uint32_t size, uint32_t initialCapacity);
    // Append copies one element from |element| (which may point into this array); false for a null pointer,
    // an element size of 0, a capacity beyond the limit or out of memory, the array unchanged.
    bool Append(const void *element);
    // At returns a pointer to element |index|, null when the index is negative or not below the count.
    void *At(int32_t index) const;
    // Count returns the number of elements.
    int32_t Count() const { return count; }
    // Clear sets the count to 0 and keeps the storage.
    void Clear() { count = 0; }
    // FreeData releases the storage; the element size is kept.
    void FreeData();
};
