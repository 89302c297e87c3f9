// VGrowArray, the typed growable array of records that a parser builds while it reads outside input: chunk
// and segment lists, block lists, code groups. Elements are moved, never copied byte for byte, so records
// that own buffers stay sound when the storage grows. Growth doubles from a first capacity up to a maximum
// count the owner names, every size is checked for overflow before it is allocated, and a failure is a
// return value that also sticks: once an append failed, every later append fails too until Clear, so a
// parser may append a whole run of records and check Failed once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VClasses/Base/VAssert.h"

// kVGrowArrayFirstCapacity is the capacity of the first allocation unless the owner names another.
constexpr int32_t kVGrowArrayFirstCapacity = 8;
// kVGrowArrayMaxBytes bounds the storage of any one array, whatever its maximum count: the largest block the
// framework's buffers address.
constexpr uint64_t kVGrowArrayMaxBytes = 0x7FFFFFFF;

// VGrowArray holds up to |maxCount| elements of |T| in one VMalloc block. One thread at a time.
template <typename T> class VGrowArray {
public:
    // VGrowArray makes an empty array that allocates nothing until the first append. |maxCount| (at least 1)
    // is the most elements it will ever hold; |firstCapacity| (at least 1) is the size of its first block.
    explicit VGrowArray(int32_t maxCount, int32_t firstCapacity = kVGrowArrayFirstCapacity)
        : m_maxCount(maxCount), m_firstCapacity(firstCapacity) {
        VAssert(maxCount >= 1 && firstCapacity >= 1);
    }
    ~VGrowArray() { Clear(); }
    VGrowArray(const VGrowArray &) = delete;
    VGrowArray &operator=(const VGrowArray &) = delete;

    // Append moves |value| to the end and returns true. It returns false, leaving the elements as they were
    // and marking the array failed, when the array already failed, holds |maxCount| elements, or its storage
    // cannot grow (out of memory or past kVGrowArrayMaxBytes).
    bool Append(T &&value) {
        if (m_count == m_capacity && !Grow())
            return false;
        new (&m_data[m_count]) T(static_cast<T &&>(value));
        ++m_count;
        return true;
    }

    // Count is the number of elements; Failed tells whether an append failed since the last Clear.
    int32_t Count() const { return m_count; }
    bool Failed() const { return m_failed; }

    // operator[] returns element |index|, which must be below Count.
    T &operator[](int32_t index) {
        VAssert(index >= 0 && index < m_count);
        return m_data[index];
    }
    const T &operator[](int32_t index) const {
        VAssert(index >= 0 && index < m_count);
        return m_data[index];
    }
    // Last returns the last element; the array must not be empty.
    T &Last() { return (*this)[m_count - 1]; }

    // Data returns the first element (null before the first append), for loops that walk the whole array.
    T *Data() { return m_data; }
    const T *Data() const { return m_data; }

    // Clear destroys every element, frees the storage and clears the failure.
    void Clear() {
        for (int32_t i = 0; i < m_count; ++i)
            m_data[i].~T();
        VFree(m_data);
        m_data = nullptr;
        m_count = m_capacity = 0;
        m_failed = false;
    }

private:
    // Grow doubles the capacity (or makes the first block), bounded by the maximum count and the byte bound;
    // the elements move into the new block. False, with the array failed and unchanged, when it cannot.
    bool Grow() {
        if (m_failed || m_capacity >= m_maxCount)
            return Refuse();
        int64_t capacity = m_capacity == 0 ? m_firstCapacity : int64_t{m_capacity} * 2;
        if (capacity > m_maxCount)
            capacity = m_maxCount;
        if (static_cast<uint64_t>(capacity) > kVGrowArrayMaxBytes / sizeof(T))
            return Refuse();
        T *grown = static_cast<T *>(VMalloc(static_cast<uint64_t>(capacity) * sizeof(T)));
        if (grown == nullptr)
            return Refuse();
        for (int32_t i = 0; i < m_count; ++i) {
            new (&grown[i]) T(static_cast<T &&>(m_data[i]));
            m_data[i].~T();
        }
        VFree(m_data);
        m_data = grown;
        m_capacity = static_cast<int32_t>(capacity);
        return true;
    }
    bool Refuse() {
        m_failed = true;
        return false;
    }

    T *m_data = nullptr;
    int32_t m_count = 0;
    int32_t m_capacity = 0;
    int32_t m_maxCount;
    int32_t m_firstCapacity;
    bool m_failed = false;
};
