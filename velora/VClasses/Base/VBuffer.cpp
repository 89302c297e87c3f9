// VBuffer: reference-counted, copy-on-write bytes, and the Base64 encoder with its SSSE3 kernel.
#include "velora/VClasses/Base/VBuffer.h"

#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VClasses/Base/VAssert.h"
#include "velora/VClasses/Base/VCpuFeatures.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
// Undefined on other processors, where the #if below reads it as 0 and picks the stub that
// consumes nothing.
#define V_HAVE_SSSE3_KERNEL 1
#endif

namespace {

// The shared empty instance: a header {-1, 0} and a few zero bytes, in read-only memory.
struct EmptyBufferBlock {
    VBufferHeader header;
    uint8_t bytes[8];
};
// The block is const, so even a count update would be a write to read-only memory. Code that
// changes a count must first compare the data pointer with EmptyData().
alignas(16) const EmptyBufferBlock g_emptyBuffer = {{-1, 0}, {0}};

uint8_t *EmptyData() {
    return const_cast<uint8_t *>(g_emptyBuffer.bytes);
}

VBufferHeader *HeaderOf(uint8_t *data) {
    return reinterpret_cast<VBufferHeader *>(data - sizeof(VBufferHeader));
}

// Allocate returns the data of a new block of |size| bytes held alone, or null.
uint8_t *Allocate(int size) {
    if (size <= 0 || size > kVBufferMaxSize) {
        return nullptr;
    }
    // The sum is widened to 64 bits because the largest size plus the 8-byte header, 0x7FFFFFFE +
    // 8 = 0x80000006, does not fit an int.
    auto *header = static_cast<VBufferHeader *>(VMalloc(sizeof(VBufferHeader) + static_cast<uint64_t>(size)));
    if (header == nullptr) {
        return nullptr;
    }
    header->refs = 1;
    header->size = size;
    return reinterpret_cast<uint8_t *>(header + 1);
}

void SecureZero(void *area, size_t bytes) {
    memset(area, 0, bytes);
    // The empty assembly statement claims to read the memory, so the compiler cannot drop the
    // memset as a dead store just before the block is freed.
    __asm__ __volatile__("" : : "r"(area) : "memory");
}

// Drop releases one reference, freeing the block with the last one (zeroed first when |wipe|).
void Drop(uint8_t *data, bool wipe = false) {
    if (data == EmptyData()) {
        return;
    }
    VBufferHeader *header = HeaderOf(data);
    // The result is the new count: 2 becomes 1 and the block stays, 1 becomes 0 and it is freed.
    // Release ordering publishes this holder's accesses, and acquire lets the last holder see them
    // before it wipes or frees.
    if (__atomic_sub_fetch(&header->refs, 1, __ATOMIC_ACQ_REL) > 0) {
        return;
    }
    if (wipe) {
        SecureZero(data, static_cast<size_t>(header->size));
    }
    VFree(header);
}

bool IsHeldAlone(uint8_t *data) {
    // The acquire load pairs with the decrement in Drop, so a former holder's accesses are
    // finished before this one writes in place.
    return data != EmptyData() && __atomic_load_n(&HeaderOf(data)->refs, __ATOMIC_ACQUIRE) < 2;
}

uint8_t *Share(uint8_t *data) {
    if (data == EmptyData()) {
        return data;
    }
    VBufferHeader *header = HeaderOf(data);
    // A failed copy yields the empty block, so copying a VBuffer can end in a null buffer without
    // any other sign.
    if (__atomic_load_n(&header->refs, __ATOMIC_ACQUIRE) <= 0) {
        uint8_t *copy = Allocate(header->size);
        if (copy == nullptr) {
            return EmptyData();
        }
        memcpy(copy, data, static_cast<size_t>(header->size));
        return copy;
    }
    // Relaxed order is enough: the source already holds a reference, so the count cannot reach
    // zero during the increment.
    __atomic_add_fetch(&header->refs, 1, __ATOMIC_RELAXED);
    return data;
}

const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// kBase64GroupInput and kBase64GroupOutput are the bytes one kernel step consumes and the characters it
// writes; kBase64KernelLoad is the bytes it reads.
constexpr int kBase64GroupInput = 12;
constexpr int kBase64GroupOutput = 16;
constexpr int kBase64KernelLoad = 16;

} // namespace

VBuffer::VBuffer() : m_data(EmptyData()) {}

VBuffer::VBuffer(int size) : VBuffer(size, true) {}

// m_data starts at the empty block, so a refused size or failed allocation still leaves a valid
// null buffer.
VBuffer::VBuffer(int size, bool zeroFill) : m_data(EmptyData()) {
    uint8_t *data = Allocate(size);
    if (data == nullptr) {
        return;
    }
    if (zeroFill) {
        memset(data, 0, static_cast<size_t>(size));
    }
    m_data = data;
}

VBuffer::VBuffer(const void *bytes, int size) : m_data(EmptyData()) {
    uint8_t *data = Allocate(size);
    if (data == nullptr) {
        return;
    }
    if (bytes != nullptr) {
        memcpy(data, bytes, static_cast<size_t>(size));
    } else {
        memset(data, 0, static_cast<size_t>(size));
    }
    m_data = data;
}

VBuffer::VBuffer(const VBuffer &other) : m_data(Share(other.m_data)) {}

VBuffer::VBuffer(VBuffer &&other) noexcept : m_data(other.m_data) {
    other.m_data = EmptyData();
}

VBuffer::~VBuffer() {
    Drop(m_data);
}

VBuffer &VBuffer::operator=(const VBuffer &other) {
    // Equal pointers cover self-assignment as well as two buffers that already share one block;
    // neither needs a count change.
    if (m_data == other.m_data) {
        return *this;
    }
    uint8_t *shared = Share(other.m_data);
    Drop(m_data);
    m_data = shared;
    return *this;
}

VBuffer &VBuffer::operator=(VBuffer &&other) noexcept {
    uint8_t *mine = m_data;
    m_data = other.m_data;
    other.m_data = mine;
    return *this;
}

bool VBuffer::IsNull() const {
    return m_data == EmptyData();
}

VBuffer VBuffer::Slice(int begin, int end) const {
    if (begin < 0 || begin >= end || end > GetSize()) {
        return VBuffer();
    }
    // The bytes must be copied, since a header has to lie directly in front of the data and a
    // pointer into the middle of a block has none.
    return VBuffer(m_data + begin, end - begin);
}

bool VBuffer::Resize(int size) {
    if (size < 0 || size > kVBufferMaxSize) {
        return false;
    }
    if (size == 0) {
        Release();
        return true;
    }
    int old = GetSize();
    // A shared block of the right size does not stop here: it goes on to the copy below, so the
    // caller may write in place after a successful non-zero Resize.
    if (size == old && IsHeldAlone(m_data)) {
        return true;
    }
    // A block held by this buffer alone is resized where it is: the allocator may grow or shrink it in place
    // (large blocks are remapped, never copied), so a decoder growing its output and cutting it to size at the
    // end never holds two copies.
    if (m_data != EmptyData() && __atomic_load_n(&HeaderOf(m_data)->refs, __ATOMIC_ACQUIRE) == 1) {
        // The result stays in a local until it is checked, so m_data keeps the old block on
        // failure. The count of 1 moves along with the header.
        auto *header = static_cast<VBufferHeader *>(
            VRealloc(HeaderOf(m_data), sizeof(VBufferHeader) + static_cast<uint64_t>(size)));
        if (header == nullptr) {
            return false;
        }
        header->size = size;
        m_data = reinterpret_cast<uint8_t *>(header + 1);
        return true;
    }
    uint8_t *data = Allocate(size);
    if (data == nullptr) {
        return false;
    }
    // The copy comes before Drop, which may free the source. For a null buffer the old size is 0,
    // so nothing is copied.
    memcpy(data, m_data, static_cast<size_t>(old < size ? old : size));
    Drop(m_data);
    m_data = data;
    return true;
}

bool VBuffer::Truncate(unsigned size) {
    if (size == 0) {
        Release();
        return true;
    }
    int old = GetSize();
    if (size >= static_cast<unsigned>(old)) {
        return true;
    }
    if (IsHeldAlone(m_data)) {
        // The block keeps its allocation; clear what was cut off so a later wipe covers every byte.
        SecureZero(m_data + size, static_cast<size_t>(old) - size);
        // The spare room is not recorded anywhere. After cutting 100 bytes to 40,
        // AllocBeforeWrite(80) sees only 40 and allocates anew.
        HeaderOf(m_data)->size = static_cast<int32_t>(size);
        return true;
    }
    VBuffer copy = Slice(0, static_cast<int>(size));
    if (copy.IsNull()) {
        return false;
    }
    *this = static_cast<VBuffer &&>(copy);
    return true;
}

void VBuffer::Release() {
    uint8_t *old = m_data;
    m_data = EmptyData();
    Drop(old);
}

void VBuffer::Wipe() {
    if (IsNull()) {
        return;
    }
    if (IsHeldAlone(m_data)) {
        SecureZero(m_data, static_cast<size_t>(GetSize()));
        return;
    }
    // The size is read before Drop, which may free the header that holds it.
    int size = GetSize();
    uint8_t *old = m_data;
    m_data = EmptyData();
    Drop(old);
    uint8_t *fresh = Allocate(size);
    if (fresh != nullptr) {
        memset(fresh, 0, static_cast<size_t>(size));
        m_data = fresh;
    }
}

void VBuffer::SecureRelease() {
    uint8_t *old = m_data;
    m_data = EmptyData();
    Drop(old, true);
}

void VBuffer::Attach(void *data) {
    Drop(m_data);
    m_data = data != nullptr ? static_cast<uint8_t *>(data) : EmptyData();
}

uint8_t *VBuffer::Detach() {
    uint8_t *data = m_data;
    m_data = EmptyData();
    return data;
}

VBufferHeader *VBuffer::AcquireData() const {
    if (!IsNull()) {
        // The new reference belongs to the caller; passing the address just past the returned
        // header to Attach hands it over.
        __atomic_add_fetch(&Header()->refs, 1, __ATOMIC_RELAXED);
    }
    return Header();
}

bool VBuffer::AllocBuffer(int size) {
    // The old contents are gone even when the allocation then fails, and this buffer never holds
    // the old and new blocks together.
    Release();
    if (size == 0) {
        return true;
    }
    uint8_t *data = Allocate(size);
    if (data == nullptr) {
        return false;
    }
    m_data = data;
    return true;
}

bool VBuffer::AllocBeforeWrite(int size) {
    // A larger block keeps its size: asking for 60 bytes with 100 held leaves GetSize at 100.
    if (IsHeldAlone(m_data) && GetSize() >= size) {
        return true;
    }
    return AllocBuffer(size);
}

// Base64

void VBase64EncodeScalar(const uint8_t *input, char *output, int length) {
    int i = 0;
    for (; i + 3 <= length; i += 3) {
        // For example, "Man" gives 0x4D616E, whose 6-bit fields 19, 22, 5 and 46 select "TWFu".
        uint32_t group = (uint32_t(input[i]) << 16) | (uint32_t(input[i + 1]) << 8) | input[i + 2];
        output[0] = kBase64Alphabet[(group >> 18) & 63];
        output[1] = kBase64Alphabet[(group >> 12) & 63];
        output[2] = kBase64Alphabet[(group >> 6) & 63];
        output[3] = kBase64Alphabet[group & 63];
        output += 4;
    }
    int rest = length - i;
    if (rest == 0) {
        return;
    }
    // One or two bytes remain, and the missing ones count as zero bits. A lone 0x4D gives fields
    // 19 and 16, hence "TQ==".
    uint32_t group = uint32_t(input[i]) << 16;
    if (rest == 2) {
        group |= uint32_t(input[i + 1]) << 8;
    }
    output[0] = kBase64Alphabet[(group >> 18) & 63];
    output[1] = kBase64Alphabet[(group >> 12) & 63];
    output[2] = rest == 2 ? kBase64Alphabet[(group >> 6) & 63] : '=';
    output[3] = '=';
}

#if V_HAVE_SSSE3_KERNEL
__attribute__((target("ssse3"))) int VBase64EncodeSsse3(const uint8_t *input, char *output, int length) {
    VAssert(VCpuHasFeature(kVCpuSsse3));
    // Each 3-byte group is spread over one 32-bit lane (bytes 1, 0, 2, 1 of the group), the four 6-bit fields
    // are moved into the four bytes of the lane with two multiplies, and each field becomes its character by
    // adding the offset of its range (A-Z, a-z, 0-9, '+', '/'), looked up with a byte shuffle.
    const __m128i spread = _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1);
    const __m128i maskHigh = _mm_set1_epi32(0x0FC0FC00);
    const __m128i multiplyHigh = _mm_set1_epi32(0x04000040);
    const __m128i maskLow = _mm_set1_epi32(0x003F03F0);
    const __m128i multiplyLow = _mm_set1_epi32(0x01000010);
    const __m128i offsets =
        _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                      '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    int consumed = 0;
    // The bound keeps each 16-byte load inside the input although only 12 bytes are used. With 28
    // bytes, steps run at 0 and 12, then 4 bytes are left for the scalar encoder.
    while (length - consumed >= kBase64KernelLoad) {
        __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i *>(input + consumed));
        in = _mm_shuffle_epi8(in, spread);
        // Keeping the upper half of each product acts as a right shift per 16-bit word: by 10 for
        // the first field and by 6 for the third, which puts them in bytes 0 and 2 of the lane.
        __m128i high = _mm_mulhi_epu16(_mm_and_si128(in, maskHigh), multiplyHigh);
        // The lower half acts as a left shift: by 4 for the second field and by 8 for the fourth,
        // which puts them in bytes 1 and 3.
        __m128i low = _mm_mullo_epi16(_mm_and_si128(in, maskLow), multiplyLow);
        __m128i indices = _mm_or_si128(high, low);
        // 0..25 -> 13 ('A'), 26..51 -> 0 (a-z), 52..61 -> 1..10 (digits), 62 -> 11, 63 -> 12.
        __m128i range = _mm_subs_epu8(indices, _mm_set1_epi8(51));
        // The saturating subtraction gives 0 for both letter ranges, so this comparison separates
        // the capitals. Index 0 ends at entry 13 and becomes 'A'; index 52 ends at entry 1 and
        // becomes '0'.
        __m128i isCapital = _mm_cmpgt_epi8(_mm_set1_epi8(26), indices);
        range = _mm_or_si128(range, _mm_and_si128(isCapital, _mm_set1_epi8(13)));
        __m128i characters = _mm_add_epi8(_mm_shuffle_epi8(offsets, range), indices);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(output), characters);
        output += kBase64GroupOutput;
        consumed += kBase64GroupInput;
    }
    return consumed;
}
#else
int VBase64EncodeSsse3(const uint8_t *input, char *output, int length) {
    (void)input;
    (void)output;
    (void)length;
    return 0;
}
#endif

VStringA VBuffer::ToBase64() const {
    int size = GetSize();
    VStringA text;
    if (size == 0 || size > kVBase64MaxInput) {
        return text;
    }
    // At the largest accepted input this is 4 x 0x1FFFFFFF = 0x7FFFFFFC, which still fits an int.
    int outputLength = 4 * ((size + 2) / 3);
    char *output = text.GetBufferSetLength(outputLength);
    if (output == nullptr) {
        return VStringA();
    }
    int consumed = 0;
    if (size >= kBase64KernelLoad && VCpuHasFeature(kVCpuSsse3)) {
        consumed = VBase64EncodeSsse3(m_data, output, size);
    }
    // The kernel stops on a multiple of 12, so no padding falls inside the text. For 28 bytes it
    // writes 32 characters for the first 24, and the last 4 bytes add 8 more, 40 in all.
    VBase64EncodeScalar(m_data + consumed, output + consumed / 3 * 4, size - consumed);
    return text;
}
