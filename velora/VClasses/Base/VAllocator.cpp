// The allocator framework, the slot table and the memory start-up, with the replaced global allocation
// operators. The C library's malloc stands in for the private heaps; the checks of the interface (the 2^48
// cap, zero sizes, overflowing products) are made here before any call reaches it.
#include "velora/VClasses/Base/VAllocator.h"

#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Used inside the spin loops of this file, where it tells the processor that the thread is only
// waiting. On other processors it does nothing and the loops simply spin.
#define V_CPU_PAUSE() _mm_pause()
#else
#define V_CPU_PAUSE() ((void)0)
#endif

// Start and stop hooks of the thread registry and the logger. They live in their own files and are weak here,
// so the memory layer links and works in programs that do not use them.
__attribute__((weak)) void VThreadRegistryInit();
__attribute__((weak)) void VLogInit();
__attribute__((weak)) void VLogCloseFile();
__attribute__((weak)) void VThreadRegistryClear();
__attribute__((weak)) bool VThreadAdoptCurrent();

namespace {

// kMinAlignment is the smallest alignment AllocAligned accepts: the stored raw pointer needs 8 bytes.
constexpr uint64_t kMinAlignment = 8;
// kPoolAreaAlignment is the alignment of a pool's block area.
constexpr uint64_t kPoolAreaAlignment = 16;
// kPoolSizeGranule is the multiple every pool block size is rounded up to.
constexpr uint32_t kPoolSizeGranule = 16;
// kPoolMaxRequestedSize and kPoolMaxBlockSize bound a pool's block size so its stride fits in 32 bits.
constexpr uint32_t kPoolMaxRequestedSize = 0xFFFFFFF0u;
// The limit applies after rounding up to 16. A request of 0xFFFFFFD1 bytes rounds to 0xFFFFFFE0
// and is refused, while 0xFFFFFFD0 stays as it is and passes this check.
constexpr uint32_t kPoolMaxBlockSize = 0xFFFFFFE0u;
// kSecondHeapInitialSize is the initial size handed to the slot-1 heap.
constexpr uint64_t kSecondHeapInitialSize = 4096;

// The state moves only forwards, and only VMemoryInit moves it. The shutdown leaves it at ready,
// so allocation goes on working afterwards.
enum MemoryState : int { kStateNotSetUp = 0, kStateSettingUp = 1, kStateReady = 2 };

std::atomic<int> g_memoryState{kStateNotSetUp};
// Written only by the thread that won the set-up, and read by VMemoryShutdown to tell whether
// there is anything to close.
bool g_everInitialised = false;
// Slot 0 is the main heap, slot 1 a second heap object and slot 2 the small-block allocator. A
// slot that holds null makes VMalloc return null for threads that selected it.
std::atomic<VAllocator *> g_slots[kVAllocatorSlotCount];
// Slot 2's allocator, kept apart so that VFree can route pool blocks to it by address from any thread.
std::atomic<VSmallBlockAllocator *> g_smallBlockAllocator{nullptr};

// The slot-0 allocator lives in static storage; it is constructed in place by the set-up (not by a static
// initialiser, which could run after allocations made by earlier constructors).
alignas(VHeapAllocator) unsigned char g_heapStorage[sizeof(VHeapAllocator)];
VHeapAllocator *g_heap = nullptr;

// The slot that new allocations of this thread come from. It has no say in freeing, which goes by
// the block's address.
thread_local int t_slot = 0;
// True on the one thread that runs the set-up. It lets allocations made during the set-up pass
// straight to the slots; without it they would enter VMemoryInit again and wait for themselves.
thread_local bool t_initialising = false;

// A zero count or size is refused, so a zeroed allocation of nothing gives null, whereas
// VMalloc(0) gives a one-byte block. With the 2^48 cap, 3 items of 2^46 bytes pass and 3 items of
// 2^47 bytes fail, although neither product overflows 64 bits.
bool MultiplyChecked(int32_t count, uint64_t size, uint64_t *product) {
    if (count <= 0 || size == 0) {
        return false;
    }
    if (__builtin_mul_overflow(static_cast<uint64_t>(count), size, product)) {
        return false;
    }
    return *product <= kVMaxAllocationSize;
}

void EnsureMemory() {
    // The acquire load pairs with the release store at the end of VMemoryInit, so a thread that
    // sees the ready state also sees the filled slots.
    if (g_memoryState.load(std::memory_order_acquire) == kStateReady || t_initialising) {
        return;
    }
    VMemoryInit();
}

VAllocator *SlotAllocator() {
    return g_slots[t_slot].load(std::memory_order_acquire);
}

// AllocatorForBlock picks the allocator that owns |pointer|: a small-block pool when the address lies in one
// of its areas, else the heap (every heap slot is the same C library heap, so slot 0 serves them all).
VAllocator *AllocatorForBlock(void *pointer) {
    VSmallBlockAllocator *small = g_smallBlockAllocator.load(std::memory_order_acquire);
    // Blocks that the small-block allocator took from its parent, because they were too large or
    // the pool was full, lie in no area. They fall through to slot 0, which is that parent.
    if (small != nullptr && small->OwnsAddress(pointer)) {
        return small;
    }
    VAllocator *heap = g_slots[0].load(std::memory_order_acquire);
    // Slot 0 is null only before the set-up has filled it.
    if (heap != nullptr) {
        return heap;
    }
    return SlotAllocator();
}

} // namespace

// VAllocator

VAllocator::~VAllocator() = default;

void *VAllocator::AllocZeroed(int32_t count, uint64_t size) {
    uint64_t total = 0;
    if (!MultiplyChecked(count, size, &total)) {
        return nullptr;
    }
    void *block = Alloc(total);
    // Alloc promises no cleared memory, as a pool block may still hold the data of its last user.
    if (block != nullptr) {
        memset(block, 0, total);
    }
    return block;
}

void *VAllocator::AllocAligned(uint64_t size, uint64_t alignment) {
    // The mask below works only for powers of two. An alignment of 0 is caught by the minimum, 24
    // by the bit test.
    if (alignment < kMinAlignment || (alignment & (alignment - 1)) != 0) {
        return nullptr;
    }
    if (size == 0) {
        size = 1;
    }
    uint64_t raw = 0;
    // The extra alignment + 7 bytes leave room for the stored raw pointer and for the shift to the
    // boundary. A request of 100 bytes at alignment 32 takes 139 bytes.
    if (__builtin_add_overflow(size, alignment + 7, &raw) || raw > kVMaxAllocationSize) {
        return nullptr;
    }
    void *block = Alloc(raw);
    if (block == nullptr) {
        return nullptr;
    }
    // The result lies at least 8 bytes past the raw block, which is just enough for the pointer
    // stored in front of it. For a block at 0x1008 and alignment 32, 0x1008 + 39 is 0x102F, which
    // is masked to 0x1020; the raw pointer goes to 0x1018.
    uintptr_t aligned = (reinterpret_cast<uintptr_t>(block) + alignment + 7) & ~(uintptr_t)(alignment - 1);
    reinterpret_cast<void **>(aligned)[-1] = block;
    return reinterpret_cast<void *>(aligned);
}

// The pointer must come from AllocAligned of the same allocator: the word in front of it is taken
// as the raw block, and a plain block has no such word.
void VAllocator::FreeAligned(void *pointer) {
    if (pointer == nullptr) {
        return;
    }
    Free(static_cast<void **>(pointer)[-1]);
}

// VHeapAllocator

VHeapAllocator::VHeapAllocator() : m_created(false), m_maximumSize(0) {}

VHeapAllocator::~VHeapAllocator() {
    Destroy();
}

// The flags and the initial size have no effect. A maximum size other than 0 limits each single
// request, not the sum of the blocks handed out.
bool VHeapAllocator::Create(uint32_t flags, uint64_t initialSize, uint64_t maximumSize) {
    (void)flags;
    (void)initialSize;
    m_maximumSize = maximumSize;
    m_created = true;
    return true;
}

// Only closes the allocator: blocks already handed out stay allocated, and a later Free through
// this object is ignored until Create is called again.
bool VHeapAllocator::Destroy() {
    m_created = false;
    return true;
}

void *VHeapAllocator::Alloc(uint64_t size) {
    if (!m_created || size > kVMaxAllocationSize || (m_maximumSize != 0 && size > m_maximumSize)) {
        return nullptr;
    }
    // Size 0 becomes one byte, so that null means failure and nothing else.
    return malloc(size == 0 ? 1 : size);
}

void *VHeapAllocator::Realloc(void *pointer, uint64_t size) {
    if (!m_created) {
        return nullptr;
    }
    if (pointer == nullptr) {
        return Alloc(size);
    }
    // Size 0 frees the block and returns null, which here is not a failure. In the refusals below
    // null means that the old block is untouched and still belongs to the caller; the same holds
    // when realloc itself fails.
    if (size == 0) {
        free(pointer);
        return nullptr;
    }
    if (size > kVMaxAllocationSize || (m_maximumSize != 0 && size > m_maximumSize)) {
        return nullptr;
    }
    return realloc(pointer, size);
}

void *VHeapAllocator::AllocZeroed(int32_t count, uint64_t size) {
    uint64_t total = 0;
    if (!m_created || !MultiplyChecked(count, size, &total)) {
        return nullptr;
    }
    if (m_maximumSize != 0 && total > m_maximumSize) {
        return nullptr;
    }
    // The product is already checked, so it goes to calloc as a single item.
    return calloc(1, total);
}

void VHeapAllocator::Free(void *pointer) {
    if (!m_created || pointer == nullptr) {
        return;
    }
    free(pointer);
}

// VFixedBlockPool

VFixedBlockPool::VFixedBlockPool() : m_parent(nullptr) {
    Clear();
}

VFixedBlockPool::~VFixedBlockPool() {
    FreeArea();
}

// The parent is deliberately not cleared. After FreeArea the pool has no blocks of its own, but
// Alloc and Free can still pass requests on to the parent.
void VFixedBlockPool::Clear() {
    m_inUseHead = nullptr;
    m_freeEnd = nullptr;
    m_inUseCount = 0;
    m_area = nullptr;
    m_blockSize = 0;
    m_areaSize = 0;
    m_blockCount = 0;
}

void VFixedBlockPool::FreeArea() {
    if (m_area != nullptr && m_parent != nullptr) {
        m_parent->FreeAligned(m_area);
    }
    Clear();
}

bool VFixedBlockPool::Create(VAllocator *parent, int32_t count, uint32_t size) {
    // The old area must go back before m_parent is replaced, because it has to be freed through
    // the allocator it came from.
    FreeArea();
    m_parent = parent;
    if (parent == nullptr || count <= 0 || size == 0 || size > kPoolMaxRequestedSize) {
        return false;
    }
    // Rounds up to a multiple of 16: 1 becomes 16, 40 becomes 48 and 48 stays 48. The sum is made
    // in 64 bits so that large sizes do not wrap.
    uint64_t blockSize =
        (static_cast<uint64_t>(size) + kPoolSizeGranule - 1) & ~uint64_t(kPoolSizeGranule - 1);
    if (blockSize >= kPoolMaxBlockSize) {
        return false;
    }
    uint64_t stride = blockSize + kVBlockHeaderSize;
    // The count is below 2^31 and the stride is a 32-bit block size plus the header, so the 64-bit
    // product cannot wrap before it is compared with the 32-bit limit.
    uint64_t areaSize = stride * static_cast<uint64_t>(count);
    if (areaSize > 0xFFFFFFFFull) {
        return false;
    }
    auto *area = static_cast<uint8_t *>(parent->AllocAligned(areaSize, kPoolAreaAlignment));
    if (area == nullptr) {
        return false;
    }
    m_area = area;
    m_blockSize = static_cast<uint32_t>(blockSize);
    m_areaSize = static_cast<uint32_t>(areaSize);
    m_blockCount = count;
    // Links the blocks in address order and leaves m_freeEnd at the last one. TakeFree therefore
    // hands out a new area from its highest block downwards.
    for (int32_t i = 0; i < count; ++i) {
        auto *block = reinterpret_cast<BlockHeader *>(area + static_cast<uint64_t>(i) * stride);
        block->next = nullptr;
        block->previous = m_freeEnd;
        block->tag = kVBlockTagFree;
        memset(block->spare, 0, sizeof(block->spare));
        if (m_freeEnd != nullptr) {
            m_freeEnd->next = block;
        }
        m_freeEnd = block;
    }
    return true;
}

// Tests only whether the address lies in the area, header bytes and free blocks included. That
// decides between pool and parent; HeaderOfBlockInUse tells whether it is a live block.
bool VFixedBlockPool::InRange(const void *pointer) const {
    auto address = reinterpret_cast<uintptr_t>(pointer);
    auto start = reinterpret_cast<uintptr_t>(m_area);
    return m_area != nullptr && address >= start && address < start + m_areaSize;
}

VFixedBlockPool::BlockHeader *VFixedBlockPool::HeaderOfBlockInUse(const void *pointer) const {
    if (!InRange(pointer)) {
        return nullptr;
    }
    uint64_t offset = reinterpret_cast<uintptr_t>(pointer) - reinterpret_cast<uintptr_t>(m_area);
    uint64_t stride = static_cast<uint64_t>(m_blockSize) + kVBlockHeaderSize;
    // A valid address lies one header past a multiple of the stride. For 32-byte blocks the valid
    // offsets are the header size, then that plus one stride of 32 + header size, and so on; an
    // address within a block or header leaves a remainder.
    if (offset < kVBlockHeaderSize || (offset - kVBlockHeaderSize) % stride != 0) {
        return nullptr;
    }
    auto *header = reinterpret_cast<BlockHeader *>(m_area + offset - kVBlockHeaderSize);
    // The tag is read only once the position is known to be a real header, so user data is never
    // taken for a tag.
    return header->tag == kVBlockTagUsed ? header : nullptr;
}

bool VFixedBlockPool::Owns(const void *pointer) const {
    return HeaderOfBlockInUse(pointer) != nullptr;
}

// Serves from the area alone and never asks the parent. The small-block allocator relies on this
// to count pool blocks only and to call its parent after its lock is released.
void *VFixedBlockPool::TakeFree(uint64_t size) {
    if (size > kVMaxAllocationSize || size > m_blockSize || m_freeEnd == nullptr) {
        return nullptr;
    }
    BlockHeader *block = m_freeEnd;
    // The free list is used as a stack at its end, so the block freed last is handed out first.
    m_freeEnd = block->previous;
    if (m_freeEnd != nullptr) {
        m_freeEnd->next = nullptr;
    }
    // The new block becomes the head of the in-use list. Free depends on this direction when it
    // unlinks a block from the middle.
    block->previous = m_inUseHead;
    block->next = nullptr;
    if (m_inUseHead != nullptr) {
        m_inUseHead->next = block;
    }
    m_inUseHead = block;
    block->tag = kVBlockTagUsed;
    ++m_inUseCount;
    return reinterpret_cast<uint8_t *>(block) + kVBlockHeaderSize;
}

void *VFixedBlockPool::Alloc(uint64_t size) {
    if (size > kVMaxAllocationSize) {
        return nullptr;
    }
    void *block = TakeFree(size);
    // The parent steps in when the request exceeds the block size or no block is free. The caller
    // cannot tell which source it got, so Free and Realloc decide by address.
    if (block != nullptr || m_parent == nullptr) {
        return block;
    }
    return m_parent->Alloc(size);
}

void VFixedBlockPool::Free(void *pointer) {
    if (pointer == nullptr) {
        return;
    }
    if (!InRange(pointer)) {
        if (m_parent != nullptr) {
            m_parent->Free(pointer);
        }
        return;
    }
    BlockHeader *block = HeaderOfBlockInUse(pointer);
    // An address in the area that is not the start of a used block, such as one already freed,
    // changes neither list nor the count.
    if (block == nullptr) {
        return;
    }
    // Unlink from the in-use list: |previous| points towards older entries, |next| towards the head.
    if (block->next != nullptr) {
        block->next->previous = block->previous;
    } else {
        m_inUseHead = block->previous;
    }
    if (block->previous != nullptr) {
        block->previous->next = block->next;
    }
    block->previous = m_freeEnd;
    block->next = nullptr;
    if (m_freeEnd != nullptr) {
        m_freeEnd->next = block;
    }
    m_freeEnd = block;
    block->tag = kVBlockTagFree;
    if (m_inUseCount > 0) {
        --m_inUseCount;
    }
}

void *VFixedBlockPool::Realloc(void *pointer, uint64_t size) {
    if (pointer == nullptr) {
        return Alloc(size);
    }
    if (size == 0) {
        Free(pointer);
        return nullptr;
    }
    if (size > kVMaxAllocationSize) {
        return nullptr;
    }
    if (!InRange(pointer)) {
        return m_parent != nullptr ? m_parent->Realloc(pointer, size) : nullptr;
    }
    if (!Owns(pointer)) {
        return nullptr;
    }
    // A block never shrinks or moves while the new size still fits: a 48-byte block serves every
    // size from 1 to 48 in place.
    if (m_blockSize >= size) {
        return pointer;
    }
    // The new size is larger than a pool block here, so the memory can only come from the parent.
    // Without a parent, or when it fails, the old block stays valid.
    void *moved = Alloc(size);
    if (moved == nullptr) {
        return nullptr;
    }
    memcpy(moved, pointer, m_blockSize < size ? m_blockSize : size);
    Free(pointer);
    return moved;
}

// VSmallBlockAllocator

VSmallBlockAllocator::VSmallBlockAllocator() : m_parent(nullptr) {
    for (SizeClass &sizeClass : m_classes) {
        sizeClass.lock.store(0);
        sizeClass.created = false;
        sizeClass.count.store(0);
        sizeClass.areaStart.store(0);
        sizeClass.areaEnd.store(0);
    }
}

VSmallBlockAllocator::~VSmallBlockAllocator() {
    ReleaseAll();
}

void VSmallBlockAllocator::Lock(SizeClass &sizeClass) {
    // The inner loop only reads, so waiting threads do not fight over the cache line with writes;
    // the exchange is tried again once the lock looks free. The lock is not recursive.
    for (;;) {
        uint32_t expected = 0;
        if (sizeClass.lock.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
            return;
        }
        while (sizeClass.lock.load(std::memory_order_relaxed) != 0) {
            V_CPU_PAUSE();
        }
    }
}

void VSmallBlockAllocator::Unlock(SizeClass &sizeClass) {
    sizeClass.lock.store(0, std::memory_order_release);
}

bool VSmallBlockAllocator::SetParent(VAllocator *parent) {
    // The areas came from the old parent and must return to it before the new one is set. With a
    // null parent the pools are still released, but the old parent stays in place and the result
    // is false.
    ReleaseAll();
    if (parent == nullptr) {
        return false;
    }
    m_parent = parent;
    return true;
}

void VSmallBlockAllocator::ReleaseAll() {
    for (SizeClass &sizeClass : m_classes) {
        Lock(sizeClass);
        // The range is withdrawn before the area is freed, so that a lookup, which takes no lock,
        // stops matching these addresses first.
        sizeClass.areaStart.store(0, std::memory_order_release);
        sizeClass.areaEnd.store(0, std::memory_order_release);
        if (sizeClass.created) {
            sizeClass.pool.FreeArea();
        }
        sizeClass.created = false;
        sizeClass.count.store(0);
        Unlock(sizeClass);
    }
}

// Returns the smallest class whose block holds the size, or -1 above the largest class. For 100
// bytes, the highest set bit of 99 is bit 6, and 6 - 3 gives class 3, whose blocks are 128 bytes.
int VSmallBlockAllocator::ClassOf(uint64_t size) {
    uint64_t m = size < kVSmallBlockMinSize ? kVSmallBlockMinSize : size;
    if (m > kVSmallBlockMaxSize) {
        return -1;
    }
    if (m == kVSmallBlockMinSize) {
        return 0;
    }
    // floor(log2(m - 1)) - 3: 17..32 -> 1, 33..64 -> 2, ..., 1025..2048 -> 7.
    return (63 - __builtin_clzll(m - 1)) - 3;
}

int32_t VSmallBlockAllocator::ClassCount(int index) const {
    if (index < 0 || index >= kVSmallBlockClassCount) {
        return 0;
    }
    return m_classes[index].count.load();
}

bool VSmallBlockAllocator::OwnsAddress(const void *pointer) const {
    return FindClassOfAddress(pointer) >= 0;
}

// Takes no lock, since every VFree and every resizing VRealloc of the program passes through here.
// Callers that act on the result take the class lock and check the pool again.
int VSmallBlockAllocator::FindClassOfAddress(const void *pointer) const {
    auto address = reinterpret_cast<uintptr_t>(pointer);
    for (int i = 0; i < kVSmallBlockClassCount; ++i) {
        // The start is published before the end, so a range that is only half set still has an end
        // of 0 and matches no address.
        uintptr_t start = m_classes[i].areaStart.load(std::memory_order_acquire);
        if (start != 0 && address >= start &&
            address < m_classes[i].areaEnd.load(std::memory_order_acquire)) {
            return i;
        }
    }
    return -1;
}

void *VSmallBlockAllocator::Alloc(uint64_t size) {
    if (m_parent == nullptr || size > kVMaxAllocationSize) {
        return nullptr;
    }
    // Small sizes, 0 included, are raised to the smallest class; this raised size is also what the
    // parent is asked for.
    uint64_t m = size < kVSmallBlockMinSize ? kVSmallBlockMinSize : size;
    int index = ClassOf(m);
    if (index < 0) {
        return m_parent->Alloc(m);
    }
    SizeClass &sizeClass = m_classes[index];
    Lock(sizeClass);
    if (!sizeClass.created) {
        // Marked before the attempt, so a pool that cannot be created is not tried again until
        // ReleaseAll. Until then it has no free blocks, and requests of this class go on to the
        // parent.
        sizeClass.created = true;
        uint32_t classSize = static_cast<uint32_t>(kVSmallBlockMinSize << index);
        if (sizeClass.pool.Create(m_parent, kVSmallBlockPoolBlocks, classSize)) {
            auto start = reinterpret_cast<uintptr_t>(sizeClass.pool.AreaStart());
            sizeClass.areaStart.store(start, std::memory_order_release);
            sizeClass.areaEnd.store(start + sizeClass.pool.AreaSize(), std::memory_order_release);
        }
    }
    void *block = sizeClass.pool.TakeFree(m);
    if (block != nullptr) {
        sizeClass.count.fetch_add(1);
    }
    Unlock(sizeClass);
    if (block != nullptr) {
        return block;
    }
    // Reached when the pool has run out or could not be made. The lock is already released, so the
    // parent's work does not hold up other users of the class.
    return m_parent->Alloc(m);
}

void VSmallBlockAllocator::Free(void *pointer) {
    if (pointer == nullptr || m_parent == nullptr) {
        return;
    }
    int index = FindClassOfAddress(pointer);
    if (index < 0) {
        m_parent->Free(pointer);
        return;
    }
    SizeClass &sizeClass = m_classes[index];
    Lock(sizeClass);
    // Checked again under the lock, because the lookup ran without it and the area may have been
    // released in between.
    if (sizeClass.created && sizeClass.pool.InRange(pointer)) {
        // Asked before the free, which changes the tag: the class count may drop only for a block
        // that really was in use.
        bool wasInUse = sizeClass.pool.Owns(pointer);
        sizeClass.pool.Free(pointer);
        if (wasInUse) {
            sizeClass.count.fetch_sub(1);
        }
    }
    Unlock(sizeClass);
}

void *VSmallBlockAllocator::Realloc(void *pointer, uint64_t size) {
    if (pointer == nullptr) {
        return Alloc(size);
    }
    if (size == 0) {
        Free(pointer);
        return nullptr;
    }
    if (m_parent == nullptr || size > kVMaxAllocationSize) {
        return nullptr;
    }
    int index = FindClassOfAddress(pointer);
    if (index < 0) {
        return m_parent->Realloc(pointer, size);
    }
    SizeClass &sizeClass = m_classes[index];
    Lock(sizeClass);
    bool valid = sizeClass.created && sizeClass.pool.Owns(pointer);
    uint32_t classSize = sizeClass.pool.BlockSize();
    // The lock is dropped before Alloc, which takes the lock of a larger class or calls the
    // parent, so no thread holds two class locks at once.
    Unlock(sizeClass);
    if (!valid) {
        return nullptr;
    }
    if (classSize >= size) {
        return pointer;
    }
    void *moved = Alloc(size);
    if (moved == nullptr) {
        return nullptr;
    }
    // The size first asked for is not stored, so the whole old block is copied. Growing a 100-byte
    // request to 200 copies 128 bytes into a 256-byte block; growing it to 120 returns the same
    // pointer above.
    memcpy(moved, pointer, classSize);
    Free(pointer);
    return moved;
}

// Entry points

void *VMalloc(uint64_t size) {
    EnsureMemory();
    VAllocator *allocator = SlotAllocator();
    if (allocator == nullptr) {
        return nullptr;
    }
    return allocator->Alloc(size == 0 ? 1 : size);
}

void *VCalloc(int32_t count, uint64_t size) {
    uint64_t total = 0;
    if (!MultiplyChecked(count, size, &total)) {
        return nullptr;
    }
    EnsureMemory();
    VAllocator *allocator = SlotAllocator();
    if (allocator == nullptr) {
        return nullptr;
    }
    return allocator->AllocZeroed(count, size);
}

// The block is resized by the allocator that owns it, not by the one the calling thread has
// selected. A pool block that must grow therefore moves within the small-block allocator or to its
// parent, even on a thread set to slot 0.
void *VRealloc(void *pointer, uint64_t size) {
    if (pointer == nullptr) {
        return VMalloc(size);
    }
    if (size == 0) {
        VFree(pointer);
        return nullptr;
    }
    EnsureMemory();
    VAllocator *allocator = AllocatorForBlock(pointer);
    if (allocator == nullptr) {
        return nullptr;
    }
    return allocator->Realloc(pointer, size);
}

// Does not start the set-up. Any thread may free any block, whichever slot it was allocated from.
void VFree(void *pointer) {
    if (pointer == nullptr) {
        return;
    }
    VAllocator *allocator = AllocatorForBlock(pointer);
    if (allocator != nullptr) {
        allocator->Free(pointer);
    }
}

// Affects only later allocations on the calling thread; an index out of range leaves the selection
// as it was. Blocks made earlier stay valid and are still freed by address.
void VSetThreadAllocator(int index) {
    if (index < 0 || index >= kVAllocatorSlotCount) {
        return;
    }
    t_slot = index;
}

VAllocator *VGetThreadAllocator() {
    EnsureMemory();
    return SlotAllocator();
}

VAllocator *VGetAllocatorSlot(int index) {
    if (index < 0 || index >= kVAllocatorSlotCount) {
        return nullptr;
    }
    EnsureMemory();
    return g_slots[index].load(std::memory_order_acquire);
}

int VMemoryState() {
    return g_memoryState.load(std::memory_order_acquire);
}

// In glibc, requests below the first threshold normally come from the heap instead of a mapping of
// their own, and free memory at the heap's top is returned to the system only above the second.
// Setting them also ends glibc's own adjustment of these limits. They hold for the whole process,
// not for one slot.
void VMemoryKeepLargeBlocks() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kVKeptBlockMaxBytes));
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(kVKeptFreeMaxBytes));
#endif
}

static void VMemoryShutdownAtExit() {
    VMemoryShutdown();
}

void VMemoryInit() {
    if (g_memoryState.load(std::memory_order_acquire) == kStateReady || t_initialising) {
        return;
    }
    for (;;) {
        int expected = kStateNotSetUp;
        // Exactly one thread changes the state from not set up to setting up and goes on. On
        // failure the exchange writes the state it found into expected: ready ends the wait,
        // setting up means another round, with expected reset at the top.
        if (g_memoryState.compare_exchange_strong(expected, kStateSettingUp, std::memory_order_acquire)) {
            break;
        }
        if (expected == kStateReady) {
            return;
        }
        V_CPU_PAUSE();
    }
    // Must be set before anything below allocates, because the operators new used there lead back
    // through EnsureMemory.
    t_initialising = true;
    if (!g_everInitialised) {
        for (auto &slot : g_slots) {
            slot.store(nullptr);
        }
        g_everInitialised = true;
        if (atexit(VMemoryShutdownAtExit) != 0) {
            _Exit(1);
        }
    }
    if (g_slots[0].load() == nullptr || g_slots[2].load() == nullptr) {
        // Slot 0 first: the two objects below are made with the global operator new, which this thread serves
        // from slot 0 while it is initialising.
        if (g_heap == nullptr) {
            g_heap = new (g_heapStorage) VHeapAllocator();
        }
        g_heap->Create(0, 0, 0);
        // The first heap has to be in its slot before the next line: the operator new there is
        // served from it.
        g_slots[0].store(g_heap, std::memory_order_release);
        auto *second = new VHeapAllocator();
        if (second != nullptr) {
            second->Create(0, kSecondHeapInitialSize, 0);
        }
        g_slots[1].store(second, std::memory_order_release);
        auto *small = new VSmallBlockAllocator();
        if (small != nullptr) {
            // Pool areas, oversized requests and overflow from full pools all come from slot 0.
            // AllocatorForBlock counts on this when it sends any address outside the pools there.
            small->SetParent(g_heap);
        }
        g_slots[2].store(small, std::memory_order_release);
        g_smallBlockAllocator.store(small, std::memory_order_release);
    }
    // The registry and the logger start after the slots exist, so that their set-up may allocate.
    if (VThreadRegistryInit != nullptr) {
        VThreadRegistryInit();
    }
    if (VLogInit != nullptr) {
        VLogInit();
    }
    t_initialising = false;
    // Published last: other threads spin in the loop above until this store, so none of them
    // allocates before the slots, the registry and the logger are set up.
    g_memoryState.store(kStateReady, std::memory_order_release);
}

void VMemoryShutdown() {
    // The logger is flushed and the registry's ended records cleared, but no allocator, pool area or heap
    // block is released: detached threads and exit functions of shared libraries may still be running on
    // them.
    if (g_everInitialised) {
        if (VLogCloseFile != nullptr) {
            VLogCloseFile();
        }
        if (VThreadRegistryClear != nullptr) {
            VThreadRegistryClear();
        }
    }
}

// The memory layer is ready in either case; false tells that the thread registry is not linked in
// or did not adopt the calling thread.
bool VRuntimeInit() {
    VMemoryInit();
    if (VThreadAdoptCurrent == nullptr) {
        return false;
    }
    return VThreadAdoptCurrent();
}

// Runs the set-up before every other static initialiser of the program, so that the teardown is the first
// exit function registered and therefore the last to run.
__attribute__((constructor(101))) static void VMemoryStartup() {
    VMemoryInit();
}

// The global allocation operators: every form allocates through VMalloc and returns null instead of throwing;
// every deallocation form goes to VFree (aligned forms through the stored raw pointer).

static void *VAlignedNew(std::size_t size, std::align_val_t alignment) {
    auto align = static_cast<uint64_t>(alignment);
    // The operators accept smaller alignments than AllocAligned does, so 1, 2 and 4 are raised to
    // 8 instead of failing.
    if (align < kMinAlignment) {
        align = kMinAlignment;
    }
    VAllocator *allocator = VGetThreadAllocator();
    return allocator != nullptr ? allocator->AllocAligned(size, align) : nullptr;
}

static void VAlignedDelete(void *pointer) {
    if (pointer != nullptr) {
        // The raw pointer goes to VFree rather than to FreeAligned of the thread's allocator,
        // since the block may come from another slot and must be routed by its own address.
        VFree(static_cast<void **>(pointer)[-1]);
    }
}

// The throwing forms are declared never to return null, but these return null on failure, as every form
// does here; the undefined-behaviour sanitizer's check of that declaration is therefore off for them.
#define V_RETURNS_NULL_ON_FAILURE __attribute__((no_sanitize("returns-nonnull-attribute")))

// Callers have to test the result for null, as no exception reports a failure. A size of 0 yields
// a block of its own, because VMalloc raises it to one byte.
V_RETURNS_NULL_ON_FAILURE void *operator new(std::size_t size) {
    return VMalloc(size);
}
V_RETURNS_NULL_ON_FAILURE void *operator new[](std::size_t size) {
    return VMalloc(size);
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    return VMalloc(size);
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
    return VMalloc(size);
}
V_RETURNS_NULL_ON_FAILURE void *operator new(std::size_t size, std::align_val_t alignment) {
    return VAlignedNew(size, alignment);
}
V_RETURNS_NULL_ON_FAILURE void *operator new[](std::size_t size, std::align_val_t alignment) {
    return VAlignedNew(size, alignment);
}
void *operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept {
    return VAlignedNew(size, alignment);
}
void *operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept {
    return VAlignedNew(size, alignment);
}

// Fits blocks from the plain forms only. An aligned block starts behind its raw pointer, so it has
// to go through the align_val_t forms, which fetch that pointer first.
void operator delete(void *pointer) noexcept {
    VFree(pointer);
}
void operator delete[](void *pointer) noexcept {
    VFree(pointer);
}
void operator delete(void *pointer, const std::nothrow_t &) noexcept {
    VFree(pointer);
}
void operator delete[](void *pointer, const std::nothrow_t &) noexcept {
    VFree(pointer);
}
// The size is not needed, as the owner is found by address and knows its own block size.
void operator delete(void *pointer, std::size_t) noexcept {
    VFree(pointer);
}
void operator delete[](void *pointer, std::size_t) noexcept {
    VFree(pointer);
}
void operator delete(void *pointer, std::align_val_t) noexcept {
    VAlignedDelete(pointer);
}
void operator delete[](void *pointer, std::align_val_t) noexcept {
    VAlignedDelete(pointer);
}
void operator delete(void *pointer, std::size_t, std::align_val_t) noexcept {
    VAlignedDelete(pointer);
}
void operator delete[](void *pointer, std::size_t, std::align_val_t) noexcept {
    VAlignedDelete(pointer);
}
void operator delete(void *pointer, std::align_val_t, const std::nothrow_t &) noexcept {
    VAlignedDelete(pointer);
}
void operator delete[](void *pointer, std::align_val_t, const std::nothrow_t &) noexcept {
    VAlignedDelete(pointer);
}
