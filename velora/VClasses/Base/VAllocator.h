// The framework's memory: the allocator interface and its three implementations, the per-thread allocator
// slots, and the process-wide memory start-up and teardown.
//
// Every allocation of the program goes through VMalloc, VCalloc, VRealloc and VFree, and the global
// allocation operators are replaced to use them (returning null instead of throwing). Three allocator slots
// exist: slot 0 is a heap allocator over the C library's malloc (the private heap of the original design),
// slot 1 a second heap allocator, slot 2 a small-block allocator with eight power-of-two classes over slot 0.
// Each thread starts on slot 0. A release is routed by the block's address (a small-block pool owns a fixed
// address range), so memory freed on a thread whose slot differs from the allocating one never reaches the
// wrong allocator.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// kVMaxAllocationSize is the largest request any allocator grants (2^48 bytes, the usable address space of
// x86-64); every size and every count x size above it gives null before any system call.
constexpr uint64_t kVMaxAllocationSize = 0x1000000000000ull;

// kVAllocatorSlotCount is the number of process-wide allocator slots a thread can choose from.
constexpr int kVAllocatorSlotCount = 3;

// VAllocator is the allocator interface. Implementations grant no request above kVMaxAllocationSize.
class VAllocator {
public:
    // ~VAllocator destroys the allocator and whatever memory it still holds of its own.
    virtual ~VAllocator();

    // Alloc returns |size| uninitialised bytes, or null on failure.
    virtual void *Alloc(uint64_t size) = 0;

    // Realloc resizes |pointer| to |size| bytes, keeping the leading bytes. A null pointer acts as Alloc; a
    // size of 0 frees and returns null. On failure it returns null and the old block is untouched.
    virtual void *Realloc(void *pointer, uint64_t size) = 0;

    // AllocZeroed returns |count| x |size| zero bytes; null for a count of 0 or less, a size of 0, an
    // overflowing or too large product, or when memory runs out. The base version allocates with Alloc and
    // clears the block.
    virtual void *AllocZeroed(int32_t count, uint64_t size);

    // Free releases a block of this allocator; null is ignored.
    virtual void Free(void *pointer) = 0;

    // AllocAligned returns |size| bytes (0 counts as 1) aligned to |alignment|, which must be a power of two
    // and at least 8; null otherwise or on failure. The raw block comes from Alloc and its address is stored
    // in the 8 bytes in front of the result.
    void *AllocAligned(uint64_t size, uint64_t alignment);

    // FreeAligned releases a block returned by AllocAligned through Free; null is ignored.
    void FreeAligned(void *pointer);
};

// VHeapAllocator serves requests from the C library heap, which stands in for a private, serialised heap. It
// may be used from any thread.
class VHeapAllocator final : public VAllocator {
public:
    // VHeapAllocator makes an allocator without a heap: every request fails until Create.
    VHeapAllocator();
    // ~VHeapAllocator destroys the heap (blocks already handed out stay valid: the C library owns them).
    ~VHeapAllocator() override;

    // Create makes the heap. |flags| and |initialSize| are accepted for compatibility and ignored;
    // |maximumSize|, when not 0, caps every single request. Returns true (a heap over malloc cannot fail).
    bool Create(uint32_t flags, uint64_t initialSize, uint64_t maximumSize);
    // Destroy forgets the heap; later requests fail. Returns true.
    bool Destroy();
    // IsCreated tells whether Create ran and Destroy has not.
    bool IsCreated() const { return m_created; }

    // Alloc, Realloc, AllocZeroed and Free: malloc, realloc, calloc and free with the checks of VAllocator.
    void *Alloc(uint64_t size) override;
    void *Realloc(void *pointer, uint64_t size) override;
    void *AllocZeroed(int32_t count, uint64_t size) override;
    void Free(void *pointer) override;

private:
    bool m_created;
    uint64_t m_maximumSize;
};

// VFixedBlockPool is a fixed number of equal blocks carved from one aligned area of a parent allocator. It
// takes no lock; its user serialises it. Each block is a 32-byte header {next, previous, tag, 12 zero bytes}
// followed by the block's bytes; the tag reads kVBlockTagUsed while the block is handed out.
class VFixedBlockPool final : public VAllocator {
public:
    // kVBlockTagUsed and kVBlockTagFree are the header tags of a block in use and of a free block.
    static constexpr uint32_t kVBlockTagUsed = 0x55534544;
    static constexpr uint32_t kVBlockTagFree = 0x46524545;
    // kVBlockHeaderSize is the size of a block header; the block's bytes follow it.
    static constexpr uint32_t kVBlockHeaderSize = 32;

    // VFixedBlockPool makes an empty pool without a parent.
    VFixedBlockPool();
    // ~VFixedBlockPool returns the block area to the parent (FreeArea).
    ~VFixedBlockPool() override;

    // Create returns any area it holds to its old parent, then carves |count| blocks of |size| bytes (rounded
    // up to 16) from one 16-aligned area of |parent|. False for a null parent, a count of 0, a size of 0 or a
    // size or area beyond 32 bits, or when the parent fails; the pool is then empty.
    bool Create(VAllocator *parent, int32_t count, uint32_t size);

    // Alloc takes a free block when |size| fits and one is left, else asks the parent.
    void *Alloc(uint64_t size) override;
    // Realloc keeps a block in use whose size suffices, moves it otherwise; foreign pointers go to the
    // parent. An address inside the area that is not a block in use gives null.
    void *Realloc(void *pointer, uint64_t size) override;
    // Free puts a block in use back on the free list; a pointer outside the area goes to the parent and one
    // inside it that is not a block in use is ignored, so a second release does nothing.
    void Free(void *pointer) override;

    // Owns tells whether |pointer| is the start of a block of this pool that is in use.
    bool Owns(const void *pointer) const;
    // InRange tells whether |pointer| lies inside the block area.
    bool InRange(const void *pointer) const;
    // TakeFree returns a free block when |size| fits the block size and one is left, else null (never the
    // parent).
    void *TakeFree(uint64_t size);
    // FreeArea returns the block area to the parent and clears every field but the parent.
    void FreeArea();

    // InUseCount is the number of blocks handed out; BlockSize the usable bytes of one block.
    int32_t InUseCount() const { return m_inUseCount; }
    uint32_t BlockSize() const { return m_blockSize; }
    // AreaStart and AreaSize describe the block area (null and 0 when the pool is empty).
    const void *AreaStart() const { return m_area; }
    uint32_t AreaSize() const { return m_areaSize; }

private:
    struct BlockHeader {
        BlockHeader *next;
        BlockHeader *previous;
        uint32_t tag;
        uint8_t spare[12];
    };
    static_assert(sizeof(BlockHeader) == kVBlockHeaderSize, "block header layout");

    BlockHeader *HeaderOfBlockInUse(const void *pointer) const;
    void Clear();

    BlockHeader *m_inUseHead;
    BlockHeader *m_freeEnd;
    VAllocator *m_parent;
    int32_t m_inUseCount;
    uint8_t *m_area;
    uint32_t m_blockSize;
    uint32_t m_areaSize;
    int32_t m_blockCount;
};

// VSmallBlockAllocator serves requests of up to 2048 bytes from eight power-of-two classes (16 to 2048
// bytes), each a pool of 1024 blocks taken from the parent on first use; larger requests and exhausted
// classes go to the parent. One spin lock per class; safe from any thread.
class VSmallBlockAllocator final : public VAllocator {
public:
    // kVSmallBlockClassCount, kVSmallBlockMinSize, kVSmallBlockMaxSize and kVSmallBlockPoolBlocks are the
    // number of classes, the smallest and the largest class size and the number of blocks of one class pool.
    static constexpr int kVSmallBlockClassCount = 8;
    static constexpr uint64_t kVSmallBlockMinSize = 16;
    static constexpr uint64_t kVSmallBlockMaxSize = 2048;
    static constexpr int32_t kVSmallBlockPoolBlocks = 1024;

    // VSmallBlockAllocator makes an allocator without a parent: every request fails until SetParent.
    VSmallBlockAllocator();
    // ~VSmallBlockAllocator releases every class pool (ReleaseAll).
    ~VSmallBlockAllocator() override;

    // SetParent releases every class pool and sets the parent; false for a null parent.
    bool SetParent(VAllocator *parent);
    // ReleaseAll returns every class pool's area to the parent and forgets the classes' counters. Blocks
    // handed out from the pools become invalid.
    void ReleaseAll();

    // Alloc, Realloc and Free as described for the class; Realloc never shrinks a class block.
    void *Alloc(uint64_t size) override;
    void *Realloc(void *pointer, uint64_t size) override;
    void Free(void *pointer) override;

    // OwnsAddress tells, without taking a lock, whether |pointer| lies inside one of the class pools' areas.
    bool OwnsAddress(const void *pointer) const;
    // ClassOf returns the class index (0 to 7) a request of |size| bytes is served from, or -1 above 2048.
    static int ClassOf(uint64_t size);
    // ClassCount returns the number of blocks class |index| has handed out; 0 for a bad index.
    int32_t ClassCount(int index) const;

private:
    struct SizeClass {
        VFixedBlockPool pool;
        std::atomic<uint32_t> lock;
        bool created;
        std::atomic<int32_t> count;
        std::atomic<uintptr_t> areaStart;
        std::atomic<uintptr_t> areaEnd;
    };

    int FindClassOfAddress(const void *pointer) const;
    void Lock(SizeClass &sizeClass);
    void Unlock(SizeClass &sizeClass);

    VAllocator *m_parent;
    SizeClass m_classes[kVSmallBlockClassCount];
};

// Allocation entry points.

// VMalloc returns |size| uninitialised bytes (0 counts as 1) from the calling thread's allocator slot,
// running the memory start-up first when needed; null when the slot is empty or the allocator fails.
void *VMalloc(uint64_t size);

// VCalloc returns |count| x |size| zero bytes from the calling thread's slot; null for a count of 0 or less,
// a size of 0, an overflowing product or a failure.
void *VCalloc(int32_t count, uint64_t size);

// VRealloc resizes |pointer| to |size| bytes. A null pointer is VMalloc; a size of 0 frees and returns null.
// Blocks of the small-block pools are resized by their allocator, all others by the heap, whatever slot the
// calling thread has chosen. On failure it returns null and the old block is untouched.
void *VRealloc(void *pointer, uint64_t size);

// VFree releases a block from VMalloc, VCalloc or VRealloc; null is ignored. The allocator is chosen by the
// block's address, so a block may be freed on any thread.
void VFree(void *pointer);

// VSetThreadAllocator selects the allocator slot of the calling thread; indexes outside 0 to 2 are ignored.
void VSetThreadAllocator(int index);

// VGetThreadAllocator returns the allocator in the calling thread's slot (null when the slot is empty),
// running the memory start-up first when needed.
VAllocator *VGetThreadAllocator();

// VGetAllocatorSlot returns the allocator of slot |index| (null for a bad index or an empty slot).
VAllocator *VGetAllocatorSlot(int index);

// Memory start-up and teardown.

// VMemoryInit sets up the three allocator slots once per process (idempotent, safe from any thread: a thread
// arriving during another thread's set-up waits for it). It runs from a constructor before other static
// initialisers, again lazily from every allocation, and from VRuntimeInit. It also starts the thread registry
// and the logger through their start hooks when those are linked in.
void VMemoryInit();

// VMemoryShutdown is the process-exit teardown registered by the first VMemoryInit. It runs the logger's and
// the thread registry's teardown hooks but releases no allocator and no heap block, because detached threads
// and later exit code may still use them; the process exit returns the memory.
void VMemoryShutdown();

// VRuntimeInit runs VMemoryInit and adopts the calling thread into the thread registry; it returns the
// adoption's result (false when the thread registry is not linked in).
bool VRuntimeInit();

// VMemoryState returns the start-up state: 0 not set up, 1 being set up, 2 ready.
int VMemoryState();

// Keeping large blocks.

// kVKeptBlockMaxBytes is the largest block the C library's heap serves once VMemoryKeepLargeBlocks is in
// force; a larger one is mapped for itself and returned to the system when freed, as before.
constexpr uint64_t kVKeptBlockMaxBytes = 256ull << 20;
// kVKeptFreeMaxBytes is how much free memory at the top of a heap is kept for reuse; beyond it the top is
// returned to the system.
constexpr uint64_t kVKeptFreeMaxBytes = 512ull << 20;

// VMemoryKeepLargeBlocks makes the C library's heap serve blocks of up to kVKeptBlockMaxBytes and keep them
// for reuse once freed, up to kVKeptFreeMaxBytes of free memory at a heap's top. By default a block of more
// than a few MiB is mapped for itself and unmapped when freed, so a program that handles a large text again
// and again (every request of an editor page carries the whole document) pays for fresh pages, zeroed by the
// system one fault at a time, at every request; kept blocks are reused without that. The price is resident
// memory after a large request, bounded as above. A program calls it once at start-up; the benchmarks of
// such a program call it too, so they measure what the program does. Nothing where the C library offers no
// such settings.
void VMemoryKeepLargeBlocks();
