// VIntHashMap, a chained hash map from unsigned 32-bit keys to VVariant values. New nodes go to the head of
// their bucket's chain; the bucket array doubles at a load of 75 %. The map never destroys the values it
// holds: its owner does. No lock; one thread at a time.
#pragma once

#include "velora/VClasses/Base/VVariant.h"

#include <cstdint>

// kVIntHashMapMaxBuckets is the largest bucket count Create and Reset accept.
constexpr uint32_t kVIntHashMapMaxBuckets = 0x7FFFFFF;

struct VIntHashMap {
    // Node is one entry of a chain.
    struct Node {
        uint32_t key;
        VVariant value;
        Node *previous;
        Node *next;
    };

    Node **buckets;
    uint32_t capacity;
    int32_t count;

    // VIntHashMap makes a map without buckets (Init); ~VIntHashMap frees nodes and buckets (not the values).
    VIntHashMap() { Init(); }
    ~VIntHashMap() { Free(); }
    VIntHashMap(const VIntHashMap &) = delete;
    VIntHashMap &operator=(const VIntHashMap &) = delete;

    // Init sets every field to zero without freeing anything.
    void Init();
    // Create allocates max(n, 5) empty buckets, then frees every old node and the old bucket array; false
    // (old contents kept) above kVIntHashMapMaxBuckets or when the allocation fails.
    bool Create(uint32_t n);
    // Reset frees everything, then allocates |n| empty buckets when n is above 0 and at most
    // kVIntHashMapMaxBuckets; false when buckets were asked for and could not be had.
    bool Reset(uint32_t n);
    // Insert adds |key| with |value| only when the key is absent; false when it exists, there are no buckets,
    // or the node cannot be allocated.
    bool Insert(uint32_t key, const VVariant &value);
    // Replace stores |value| for |key| and returns the previous value, or the empty value when the key was
    // new (it is then inserted, when possible).
    VVariant Replace(uint32_t key, const VVariant &value);
    // Find returns the key's value, or the empty value.
    VVariant Find(uint32_t key) const;
    // Contains tells whether the key is present.
    bool Contains(uint32_t key) const { return FindNode(key) != nullptr; }
    // Remove unlinks and frees the key's node; true when it was present.
    bool Remove(uint32_t key);
    // Clear frees every node and keeps the buckets; Free frees the nodes and the buckets.
    void Clear();
    void Free();

private:
    Node *FindNode(uint32_t key) const;
    void Grow();
};
