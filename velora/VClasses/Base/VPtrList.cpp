// VPtrList: append at the tail, clear from the head.
#include "velora/VClasses/Base/VPtrList.h"

#include "velora/VClasses/Base/VAllocator.h"

// The node is filled in before it is linked, so a failed allocation leaves the list untouched and
// the pointer still unfreed in the caller's hands.
bool VPtrList::Append(void *pointer, uint32_t id, int32_t kind) {
    auto *node = static_cast<Node *>(VMalloc(sizeof(Node)));
    if (node == nullptr) {
        return false;
    }
    node->next = nullptr;
    node->pointer = pointer;
    node->id = id;
    node->kind = kind;
    // A null tail means an empty list, where the new node becomes the head too.
    if (tail != nullptr) {
        tail->next = node;
    } else {
        head = node;
    }
    tail = node;
    ++count;
    return true;
}

void VPtrList::Clear() {
    Node *node = head;
    while (node != nullptr) {
        // Read the link before VFree(node) below, because the node's memory is gone afterwards.
        Node *next = node->next;
        if (node->kind == kVPtrKindMalloc || node->kind == kVPtrKindMallocOther) {
            VFree(node->pointer);
        } else if (node->kind == kVPtrKindDelete) {
            ::operator delete(node->pointer);
        }
        VFree(node);
        node = next;
    }
    head = nullptr;
    tail = nullptr;
    count = 0;
}
