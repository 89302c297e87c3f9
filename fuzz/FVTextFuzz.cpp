// Fuzzes the editor's text services on arbitrary file bytes: encoding detection and decoding in every
// encoding must give valid UTF-8 without NUL bytes, encoding back must not fail, and the highlighter (with a
// byte limit that may cut a UTF-8 sequence), the outline, the folds and bracket matching must never crash or
// give invalid UTF-8.
#include "Apps/Folvia/core/FVBracketMatch.h"
#include "Apps/Folvia/core/FVEncoding.h"
#include "Apps/Folvia/core/FVHighlight.h"
#include "Apps/Folvia/core/FVLanguage.h"
#include "Apps/Folvia/core/FVOutline.h"
#include "velora/VClasses/Base/VUtf8.h"

#include <cstring>

namespace {

// Outline and fold capacities as the store uses them.
constexpr int kMaxSymbols = 128;
constexpr int kMaxFolds = 256;

void CheckText(const VStringA &text) {
    if (!VUtf8IsValid(text.CStr(), (uint32_t)text.GetLength()) ||
        memchr(text.CStr(), 0, (size_t)text.GetLength()) != nullptr)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size > 1 << 20)
        return 0;
    const uint8_t selector = data[0];
    const uint8_t *bytes = data + 1;
    const int length = static_cast<int>(size - 1);

    FVLooksBinary(bytes, length);
    VStringA detected = FVDecodeText(bytes, length, kFVEncodingDetect, nullptr, nullptr);
    CheckText(detected);
    for (FVEncoding encoding = kFVEncodingUtf8; encoding <= kFVEncodingLatin1; ++encoding) {
        VStringA text = FVDecodeText(bytes, length, encoding, nullptr, nullptr);
        CheckText(text);
        VBuffer encoded;
        if (!FVEncodeTextInto(text, encoding, selector % 3, &encoded))
            __builtin_trap();
    }

    const FVLanguage *language = FVLanguageAt(selector % kFVLanguageCount);
    const int limit = selector >= 128 ? length / 2 : 0;
    VStringA html = FVHighlightToHtml(detected, language->id, limit);
    CheckText(html);
    static FVSymbol symbols[kMaxSymbols];
    FVExtractSymbols(detected, language->id, symbols, kMaxSymbols);
    static FVFoldRange folds[kMaxFolds];
    FVComputeFolds(detected, language->id, folds, kMaxFolds);
    FVMatchBracket(detected, selector * 7 % (detected.GetLength() + 1), language->id);
    return 0;
}
