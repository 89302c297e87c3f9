// Fuzzes the GB18030, Big5 and Shift_JIS converters: decoding arbitrary bytes stays within its buffer, and
// encoding is stable: the bytes an encoder writes decode to text that encodes to exactly those bytes again.
#include "velora/VClasses/Base/VCodePage.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

typedef char16_t *(*Decoder)(const uint8_t *, uint32_t, char16_t *, uint32_t);
typedef uint8_t *(*Encoder)(const char16_t *, uint32_t, uint8_t *, uint32_t);

std::vector<char16_t> Decode(Decoder decode, const uint8_t *bytes, uint32_t count) {
    // A byte never gives more than one UTF-16 unit (a four-byte GB18030 code gives two), except a few Big5
    // codes that decode to a base letter and a combining mark: two units from two bytes.
    std::vector<char16_t> units(count + 1);
    char16_t *end = decode(bytes, count, units.data(), count + 1);
    if (end < units.data() || end > units.data() + count + 1)
        __builtin_trap();
    units.resize(static_cast<size_t>(end - units.data()));
    return units;
}

std::vector<uint8_t> Encode(Encoder encode, const std::vector<char16_t> &units) {
    uint32_t capacity = static_cast<uint32_t>(units.size()) * 4 + 1; // four bytes per unit at most
    std::vector<uint8_t> bytes(capacity);
    uint8_t *end = encode(units.data(), static_cast<uint32_t>(units.size()), bytes.data(), capacity);
    if (end < bytes.data() || end > bytes.data() + capacity)
        __builtin_trap();
    bytes.resize(static_cast<size_t>(end - bytes.data()));
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 16)
        return 0;
    const struct {
        Decoder decode;
        Encoder encode;
    } pages[] = {
        {VGb18030ToUtf16, VUtf16ToGb18030},
        {VBig5ToUtf16, VUtf16ToBig5},
        {VShiftJisToUtf16, VUtf16ToShiftJis},
    };
    uint32_t count = static_cast<uint32_t>(size);
    for (const auto &page : pages) {
        std::vector<char16_t> text = Decode(page.decode, data, count);
        std::vector<uint8_t> encoded = Encode(page.encode, text);
        std::vector<char16_t> again = Decode(page.decode, encoded.data(), static_cast<uint32_t>(encoded.size()));
        if (Encode(page.encode, again) != encoded)
            __builtin_trap();
    }
    return 0;
}
