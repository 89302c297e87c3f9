// VBuffer, the framework's value type for binary data, and its Base64 encoder.
//
// A buffer is one pointer to its first data byte; in front of it, in the same VMalloc block, lies a
// VBufferHeader {reference count, size}. Blocks are exactly as large as their size (no spare room, no
// terminator), so every growth reallocates. Copying shares the block (one atomic increment); a holder writes
// in place only while it holds the block alone (count 1). A buffer of size 0 is always the shared empty
// instance ("null", count -1), which is never freed or written. Sizes run from 0 to kVBufferMaxSize.
#pragma once

#include "velora/VClasses/Base/VStringA.h"

#include <cstdint>

// kVBufferMaxSize is the largest size of a buffer in bytes; a request for more fails.
constexpr int kVBufferMaxSize = 0x7FFFFFFE;
// kVBase64MaxInput is the largest input VBuffer::ToBase64 encodes (its output must fit a VStringA).
constexpr int kVBase64MaxInput = 0x5FFFFFFB;

// VBufferHeader is the block header of a buffer: reference count (-1 only in the shared empty instance; 0 or
// less marks a block that must be copied rather than shared) and size in bytes.
struct VBufferHeader {
    int32_t refs;
    int32_t size;
};

class VBuffer {
public:
    // VBuffer() makes the null buffer; never fails.
    VBuffer();
    // VBuffer(int) makes |size| zero bytes; null for 0, a size outside 0 to kVBufferMaxSize or out of memory
    // (callers compare GetSize with the size they asked for).
    explicit VBuffer(int size);
    // VBuffer(int, bool) makes |size| bytes, zero-filled only when |zeroFill| is set; null as above.
    VBuffer(int size, bool zeroFill);
    // VBuffer(const void*, int) copies |size| bytes from |bytes|, or makes zeros when |bytes| is null; null
    // as above.
    VBuffer(const void *bytes, int size);
    // VBuffer(const VBuffer&) shares the source's block (a block marked not shareable is copied).
    VBuffer(const VBuffer &other);
    // VBuffer(VBuffer&&) takes the source's block and leaves the source null.
    VBuffer(VBuffer &&other) noexcept;
    // ~VBuffer drops the reference; the block is freed (not cleared) with the last one.
    ~VBuffer();

    // operator=(const VBuffer&) shares the source's block; a source of size 0 makes this buffer null.
    VBuffer &operator=(const VBuffer &other);
    // operator=(VBuffer&&) swaps the two pointers; the old value ends in the source.
    VBuffer &operator=(VBuffer &&other) noexcept;

    // Data returns the first data byte, never null (the null buffer answers its static block, which must not
    // be written). Write through it only into a buffer held alone.
    uint8_t *Data() const { return m_data; }
    // GetSize returns the size in bytes.
    int GetSize() const { return Header()->size; }
    // GetAt returns the byte at |index|, 0 when the index is not below the size.
    uint8_t GetAt(unsigned index) const {
        return index < static_cast<unsigned>(GetSize()) ? m_data[index] : 0;
    }
    // IsNull tells whether this is the shared empty instance (the same as size 0).
    bool IsNull() const;

    // Slice returns a copy of the bytes [begin, end); null when begin is negative, begin is not below end,
    // end exceeds the size, or out of memory.
    VBuffer Slice(int begin, int end) const;
    // Resize changes the size to |size| keeping the first min(old, new) bytes (new bytes uninitialised): a
    // block held alone is resized in place by the allocator (its address may change), a shared one is copied;
    // 0 makes the buffer null. False (buffer
    // unchanged) for a negative size, a size above kVBufferMaxSize or out of memory.
    bool Resize(int size);
    // Truncate shrinks to |size| bytes: 0 makes the buffer null; a block held alone keeps its allocation and
    // has the cut-off bytes zeroed (so a later Wipe or SecureRelease covers them); a shared block is replaced
    // by a copy of its first bytes. A size at or above the current one changes nothing. Returns false only
    // when the copy of a shared block fails (buffer unchanged).
    bool Truncate(unsigned size);
    // Release drops the reference and makes the buffer null.
    void Release();
    // Wipe zeroes the contents keeping the size: in place when held alone; a shared block is replaced by a
    // fresh zero block (other holders keep their bytes), or the buffer becomes null if that allocation fails.
    void Wipe();
    // SecureRelease drops the reference and makes the buffer null; when it was the last reference the whole
    // block is zeroed before it is freed. Use for keys, passwords and decrypted text.
    void SecureRelease();
    // ToBase64 returns the standard Base64 text (RFC 4648 alphabet, '=' padding, no line breaks); the null
    // string for an empty buffer, a size above kVBase64MaxInput or out of memory. Uses the SSSE3 kernel when
    // the processor has it; the output is identical either way.
    VStringA ToBase64() const;

    // Attach drops the current reference and adopts |data|, a data pointer carrying one reference of its own
    // (null: the null buffer).
    void Attach(void *data);
    // Detach forgets the block without dropping its reference, makes the buffer null and returns the data
    // pointer (the shared empty block for the null buffer).
    uint8_t *Detach();
    // AcquireData adds a reference (none for the null buffer) and returns the block's header.
    VBufferHeader *AcquireData() const;
    // AllocBuffer drops the current reference and allocates |size| uninitialised bytes held alone; 0 gives
    // the null buffer. False (buffer null) for a negative size, above kVBufferMaxSize or out of memory.
    bool AllocBuffer(int size);
    // AllocBeforeWrite keeps a block held alone of at least |size| bytes, else AllocBuffer(size).
    bool AllocBeforeWrite(int size);

private:
    VBufferHeader *Header() const {
        return reinterpret_cast<VBufferHeader *>(m_data - sizeof(VBufferHeader));
    }

    uint8_t *m_data;
};

// VBase64EncodeSsse3 encodes whole groups of 12 bytes of |input| into 16 Base64 characters each at |output|
// while more than 15 input bytes remain, and returns the number of input bytes consumed (a multiple of 12).
// It reads 16 bytes per step. Call only when the processor has SSSE3 (asserted).
int VBase64EncodeSsse3(const uint8_t *input, char *output, int length);

// VBase64EncodeScalar encodes all |length| bytes of |input| into 4 x ((length + 2) / 3) characters at
// |output| with '=' padding, the portable path of VBuffer::ToBase64.
void VBase64EncodeScalar(const uint8_t *input, char *output, int length);
