// VIntHashMap: chains with head insertion and doubling at 75 % load.
#include "velora/VClasses/Base/VIntHashMap.h"

#include "velora/VClasses/Base/VAllocator.h"

namespace {

// kMinBuckets is the smallest bucket count Create makes.
constexpr uint32_t kMinBuckets = 5;
// kLoadPercent is the load at which the bucket array doubles.
constexpr uint64_t kLoadPercent = 75;
// kNoGrowthCapacity: a map with at least this many buckets no longer grows; kGrowthLimit: a doubled count
// must stay below it.
constexpr uint32_t kNoGrowthCapacity = 0x4000000;
// The largest doubled count that passes is 0x7FFFFFE, so growth stays within
// kVIntHashMapMaxBuckets and the count fits the int32_t given to VCalloc.
constexpr uint64_t kGrowthLimit = 0x8000000;

// The zeroed array makes each bucket an empty chain, as FindNode and Insert expect.
VIntHashMap::Node **AllocateBuckets(uint32_t n) {
    return static_cast<VIntHashMap::Node **>(VCalloc(static_cast<int32_t>(n), sizeof(VIntHashMap::Node *)));
}

// Frees the nodes but not what their values own. Nulling each bucket lets Clear keep the array for
// later insertions.
void FreeChains(VIntHashMap::Node **buckets, uint32_t capacity) {
    for (uint32_t i = 0; i < capacity; ++i) {
        VIntHashMap::Node *node = buckets[i];
        while (node != nullptr) {
            VIntHashMap::Node *next = node->next;
            VFree(node);
            node = next;
        }
        buckets[i] = nullptr;
    }
}

} // namespace

void VIntHashMap::Init() {
    buckets = nullptr;
    capacity = 0;
    count = 0;
}

bool VIntHashMap::Create(uint32_t n) {
    if (n > kVIntHashMapMaxBuckets) {
        return false;
    }
    uint32_t wanted = n < kMinBuckets ? kMinBuckets : n;
    Node **fresh = AllocateBuckets(wanted);
    if (fresh == nullptr) {
        return false;
    }
    // Freed only once the new array exists, so a failed Create leaves the old entries usable.
    Free();
    buckets = fresh;
    capacity = wanted;
    return true;
}

bool VIntHashMap::Reset(uint32_t n) {
    // Unlike Create, the old contents go first, so they are lost even when the call then returns
    // false. Reset(0) succeeds but leaves no buckets, and Insert fails until Create or another
    // Reset supplies them.
    Free();
    if (n == 0 || n > kVIntHashMapMaxBuckets) {
        return n == 0;
    }
    buckets = AllocateBuckets(n);
    if (buckets == nullptr) {
        return false;
    }
    capacity = n;
    return true;
}

VIntHashMap::Node *VIntHashMap::FindNode(uint32_t key) const {
    // A map without buckets has capacity 0, so this test also keeps the modulo below from dividing
    // by zero.
    if (buckets == nullptr) {
        return nullptr;
    }
    for (Node *node = buckets[key % capacity]; node != nullptr; node = node->next) {
        if (node->key == key) {
            return node;
        }
    }
    return nullptr;
}

bool VIntHashMap::Insert(uint32_t key, const VVariant &value) {
    if (buckets == nullptr || FindNode(key) != nullptr) {
        return false;
    }
    auto *node = static_cast<Node *>(VMalloc(sizeof(Node)));
    if (node == nullptr) {
        return false;
    }
    // A reference to the bucket's slot, so assigning it below makes the new node the head.
    Node *&chain = buckets[key % capacity];
    node->key = key;
    node->value = value;
    node->previous = nullptr;
    node->next = chain;
    if (chain != nullptr) {
        chain->previous = node;
    }
    chain = node;
    ++count;
    // With 5 buckets the fourth entry triggers growth (400 >= 375) and the third does not (300 <
    // 375). The 64-bit products keep large counts from overflowing.
    if (static_cast<uint64_t>(count) * 100 >= static_cast<uint64_t>(capacity) * kLoadPercent) {
        Grow();
    }
    return true;
}

// Relinks the existing nodes into an array twice as large, so no node is allocated or moved in
// memory. If it gives up, chains just get longer and the next insertion tries again.
void VIntHashMap::Grow() {
    uint64_t doubled = static_cast<uint64_t>(capacity) * 2;
    if (capacity >= kNoGrowthCapacity || doubled >= kGrowthLimit) {
        return;
    }
    Node **fresh = AllocateBuckets(static_cast<uint32_t>(doubled));
    if (fresh == nullptr) {
        return; // the map stays as it is; the insertion still succeeded
    }
    for (uint32_t i = 0; i < capacity; ++i) {
        Node *node = buckets[i];
        while (node != nullptr) {
            // Saved first, because relinking overwrites node->next.
            Node *next = node->next;
            // The bucket depends on the capacity: key 7 moves from bucket 2 of 5 to bucket 7 of
            // 10, while key 12 stays in bucket 2.
            Node *&chain = fresh[node->key % doubled];
            node->previous = nullptr;
            node->next = chain;
            if (chain != nullptr) {
                chain->previous = node;
            }
            chain = node;
            node = next;
        }
    }
    VFree(buckets);
    buckets = fresh;
    capacity = static_cast<uint32_t>(doubled);
}

VVariant VIntHashMap::Replace(uint32_t key, const VVariant &value) {
    Node *node = FindNode(key);
    if (node == nullptr) {
        Insert(key, value);
        return VVariant();
    }
    VVariant previous = node->value;
    node->value = value;
    return previous;
}

VVariant VIntHashMap::Find(uint32_t key) const {
    Node *node = FindNode(key);
    return node != nullptr ? node->value : VVariant();
}

bool VIntHashMap::Remove(uint32_t key) {
    Node *node = FindNode(key);
    if (node == nullptr) {
        return false;
    }
    // A null previous marks the chain's head, a rule Insert and Grow keep, so here the bucket
    // itself must be redirected.
    if (node->previous != nullptr) {
        node->previous->next = node->next;
    } else {
        buckets[key % capacity] = node->next;
    }
    if (node->next != nullptr) {
        node->next->previous = node->previous;
    }
    VFree(node);
    --count;
    return true;
}

void VIntHashMap::Clear() {
    if (buckets != nullptr) {
        FreeChains(buckets, capacity);
    }
    count = 0;
}

void VIntHashMap::Free() {
    // The nodes are reachable only through the buckets, so they must go before the array.
    Clear();
    VFree(buckets);
    Init();
}
