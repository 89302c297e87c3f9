// VIntArray and VArray: growth by doubling from a first capacity, with the byte limits checked up front.
#include "velora/VClasses/Base/VArray.h"

#include "velora/VClasses/Base/VAllocator.h"

#include <cstring>

namespace {

// kIntArrayFirstCapacity and kArrayFirstCapacity are the capacities of the first growth.
constexpr uint32_t kIntArrayFirstCapacity = 8;
constexpr uint32_t kArrayFirstCapacity = 5;

} // namespace

bool VIntArray::Reserve(int32_t n) {
    // Only an array without storage may reserve, so a live block is never overwritten and leaked.
    // The sign test comes before the cast, which would turn -1 into a huge unsigned count.
    if (data != nullptr || n < 0 || static_cast<uint32_t>(n) > kVIntArrayMaxCount) {
        return false;
    }
    count = 0;
    if (n == 0) {
        return true;
    }
    data = static_cast<int32_t *>(VMalloc(static_cast<uint64_t>(n) * sizeof(int32_t)));
    if (data == nullptr) {
        return false;
    }
    capacity = static_cast<uint32_t>(n);
    return true;
}

bool VIntArray::Push(int32_t value) {
    if (static_cast<uint32_t>(count) >= capacity) {
        // Doubling starts from whatever capacity is there: Reserve(3) leads to 6, then 12, while
        // an empty array goes 8, 16, 32.
        uint64_t grown = capacity == 0 ? kIntArrayFirstCapacity : static_cast<uint64_t>(capacity) * 2;
        if (grown > kVIntArrayMaxCount) {
            return false;
        }
        // The result is held apart from data because a failed VRealloc leaves the old block alive,
        // and the array must still point to it. With null data the call allocates.
        auto *moved = static_cast<int32_t *>(VRealloc(data, grown * sizeof(int32_t)));
        if (moved == nullptr) {
            return false;
        }
        data = moved;
        capacity = static_cast<uint32_t>(grown);
    }
    data[count++] = value;
    return true;
}

void VIntArray::Free() {
    // Clearing the fields after the release makes a second call harmless, as VFree ignores null,
    // and lets Reserve or Push start afresh.
    VFree(data);
    data = nullptr;
    count = 0;
    capacity = 0;
}

bool VArray::Init(uint32_t size, uint32_t initialCapacity) {
    if (data != nullptr || size == 0 || static_cast<uint64_t>(size) * initialCapacity > kVArrayMaxBytes) {
        return false;
    }
    // Set before the allocation, so even when that fails a later Append can still grow the array
    // from capacity 0.
    elementSize = size;
    count = 0;
    capacity = 0;
    if (initialCapacity == 0) {
        return true;
    }
    data = static_cast<uint8_t *>(VMalloc(static_cast<uint64_t>(size) * initialCapacity));
    if (data == nullptr) {
        return false;
    }
    capacity = initialCapacity;
    return true;
}

bool VArray::Append(const void *element) {
    if (element == nullptr || elementSize == 0) {
        return false;
    }
    const auto *source = static_cast<const uint8_t *>(element);
    if (static_cast<uint32_t>(count) >= capacity) {
        uint64_t grown = capacity == 0 ? kArrayFirstCapacity : static_cast<uint64_t>(capacity) * 2;
        // Computed in 64 bits: 12-byte elements at capacity 5 ask for 10 x 12 = 120 bytes.
        if (grown * elementSize > kVArrayMaxBytes) {
            return false;
        }
        // An element inside the array is found again at the same offset after the move.
        bool inside = data != nullptr && source >= data &&
                      source < data + static_cast<uint64_t>(capacity) * elementSize;
        // Taken before VRealloc, since the old address may be dead afterwards; element 2 of
        // 12-byte elements gives offset 24.
        uint64_t offset = inside ? static_cast<uint64_t>(source - data) : 0;
        auto *moved = static_cast<uint8_t *>(VRealloc(data, grown * elementSize));
        if (moved == nullptr) {
            return false;
        }
        data = moved;
        capacity = static_cast<uint32_t>(grown);
        if (inside) {
            source = data + offset;
        }
    }
    // memmove allows a source that overlaps the destination slot.
    memmove(data + static_cast<uint64_t>(count) * elementSize, source, elementSize);
    ++count;
    return true;
}

void *VArray::At(int32_t index) const {
    if (index < 0 || index >= count) {
        return nullptr;
    }
    return data + static_cast<uint64_t>(index) * elementSize;
}

void VArray::FreeData() {
    VFree(data);
    data = nullptr;
    count = 0;
    capacity = 0;
}
