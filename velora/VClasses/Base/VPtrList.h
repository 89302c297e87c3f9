// VPtrList, a singly linked list of owned pointers, each with an id and a kind that says how the list frees
// the pointer when it is cleared. No lock; its owner serialises it.
#pragma once

#include <cstdint>

// Kinds of VPtrList entries: freed with VFree (kVPtrKindMalloc, kVPtrKindMallocOther), freed with the
// global operator delete (kVPtrKindDelete, which also ends in VFree), or not freed (any other value).
enum VPtrKind : int32_t {
    kVPtrKindNotOwned = 0,
    kVPtrKindMalloc = 1,
    kVPtrKindDelete = 2,
    kVPtrKindMallocOther = 3
};

struct VPtrList {
    // Node is one entry: next node, the pointer, its id and its kind.
    struct Node {
        Node *next;
        void *pointer;
        uint32_t id;
        int32_t kind;
    };

    Node *head;
    Node *tail;
    int32_t count;

    // VPtrList makes an empty list; ~VPtrList clears it, freeing the owned pointers.
    VPtrList() : head(nullptr), tail(nullptr), count(0) {}
    ~VPtrList() { Clear(); }
    VPtrList(const VPtrList &) = delete;
    VPtrList &operator=(const VPtrList &) = delete;

    // Append adds a node at the tail; false when the node cannot be allocated.
    bool Append(void *pointer, uint32_t id, int32_t kind);
    // Tail returns the last node or null.
    Node *Tail() const { return tail; }
    // IsEmpty tells whether the list has no node.
    bool IsEmpty() const { return head == nullptr && tail == nullptr; }
    // Clear frees every node from the head on, each node's pointer first as its kind says, and leaves the
    // list empty.
    void Clear();
};
