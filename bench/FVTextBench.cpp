// Speed of the editor's text services against glibc's iconv: decoding a large UTF-8 file with line-end
// normalisation (peer: iconv UTF-8 -> UTF-8, then deleting CR bytes as `tr -d '\r'` does), decoding GBK text
// (peer: iconv GB18030 -> UTF-8), and highlighting the 256 KiB of C++ the store highlights at most.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Apps/Folvia/core/FVEncoding.h"
#include "Apps/Folvia/core/FVEol.h"
#include "Apps/Folvia/core/FVHighlight.h"

namespace {

// The benchmarks cast these lengths to int for the FV calls, so each size has to stay below 2 GiB.
constexpr size_t kUtf8Bytes = 64u << 20;
constexpr size_t kGbkBytes = 16u << 20;
constexpr size_t kHighlightBytes = 256u << 10;

// MakeUtf8Text repeats mixed ASCII/Latin/CJK lines with CRLF ends up to |size| bytes.
std::string MakeUtf8Text(size_t size) {
    const std::string line = "int value = compute(42); // caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87 text here\r\n";
    std::string text;
    text.reserve(size + line.size());
    while (text.size() < size)
        text += line;
    // Cuts back to a whole number of lines, so the text never ends inside a multi-byte character
    // or between CR and LF. The line is 52 bytes: 64 MiB leaves a remainder of 4, giving
    // 67,108,860 bytes in 1,290,555 lines.
    text.resize(size - size % line.size());
    return text;
}

// Converts the whole input with one iconv call; opening the converter and zero-filling the output
// buffer count towards the peer's time. The result of iconv is not checked, so input it rejects
// yields only the part converted before that point.
std::string IconvConvert(const std::string &input, const char *from, const char *to) {
    // iconv_open takes the target encoding first, the reverse of this function's parameter order.
    iconv_t cd = iconv_open(to, from);
    // Twice the input covers the worst growth between UTF-8 and GB18030: a two-byte UTF-8
    // character can become four bytes, and a two-byte GB18030 character becomes at most three.
    std::string out(input.size() * 2 + 16, '\0');
    char *in = const_cast<char *>(input.data());
    size_t inLeft = input.size();
    char *o = out.data();
    size_t outLeft = out.size();
    iconv(cd, &in, &inLeft, &o, &outLeft);
    iconv_close(cd);
    // iconv lowers outLeft by what it writes, so the difference is the converted length.
    out.resize(out.size() - outLeft);
    return out;
}

const std::string &Utf8Input() {
    static const std::string text = MakeUtf8Text(kUtf8Bytes);
    return text;
}

const std::string &GbkInput() {
    static const std::string gbk = [] {
        const std::string line =
            "\xE4\xB8\xAD\xE5\x8D\x8E\xE4\xBA\xBA\xE6\xB0\x91\xE5\x85\xB1\xE5\x92\x8C\xE5\x9B\xBD"
            " text 123\xEF\xBC\x8C\xE7\xBC\x96\xE8\xBE\x91\xE5\x99\xA8\xE3\x80\x82\n";
        std::string utf8;
        // The 46-byte UTF-8 line shrinks to 34 bytes in GB18030, so 24 MiB of UTF-8 gives about
        // 17.7 MiB, enough for the resize below to cut rather than pad with zeros.
        while (utf8.size() < kGbkBytes * 3 / 2)
            utf8 += line;
        std::string bytes = IconvConvert(utf8, "UTF-8", "GB18030");
        // 16 MiB is a multiple of 64, so nothing is subtracted. The cut lands 18 bytes into a
        // 34-byte line, within its ASCII part; another line or size could split a two-byte
        // character.
        bytes.resize(kGbkBytes - kGbkBytes % 64);
        return bytes;
    }();
    return gbk;
}

void BM_DecodeAndNormalizeUtf8(benchmark::State &state) {
    // Fetched before the loop, so building the input on first use is not timed.
    const std::string &input = Utf8Input();
    for (auto _ : state) {
        VStringA text = FVDecodeText((const uint8_t *)input.data(), (int)input.size(), kFVEncodingDetect,
                                     nullptr, nullptr);
        VStringA lf = FVNormalizeEol(text.CStr(), text.GetLength());
        benchmark::DoNotOptimize(lf.CStr());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)input.size());
}
BENCHMARK(BM_DecodeAndNormalizeUtf8)->Unit(benchmark::kMillisecond);

void BM_PeerIconvUtf8AndDeleteCr(benchmark::State &state) {
    const std::string &input = Utf8Input();
    for (auto _ : state) {
        std::string converted = IconvConvert(input, "UTF-8", "UTF-8");
        std::string stripped(converted.size(), '\0');
        // remove_copy does not grow its target, so the string starts at full length and is then
        // trimmed to the end it returns.
        stripped.resize(std::remove_copy(converted.begin(), converted.end(), stripped.begin(), '\r') -
                        stripped.begin());
        benchmark::DoNotOptimize(stripped.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)input.size());
}
BENCHMARK(BM_PeerIconvUtf8AndDeleteCr)->Unit(benchmark::kMillisecond);

void BM_DecodeGbk(benchmark::State &state) {
    const std::string &input = GbkInput();
    for (auto _ : state) {
        VStringA text =
            FVDecodeText((const uint8_t *)input.data(), (int)input.size(), kFVEncodingGbk, nullptr, nullptr);
        benchmark::DoNotOptimize(text.CStr());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)input.size());
}
BENCHMARK(BM_DecodeGbk)->Unit(benchmark::kMillisecond);

void BM_PeerIconvGbk(benchmark::State &state) {
    const std::string &input = GbkInput();
    for (auto _ : state) {
        std::string text = IconvConvert(input, "GB18030", "UTF-8");
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)input.size());
}
BENCHMARK(BM_PeerIconvGbk)->Unit(benchmark::kMillisecond);

void BM_HighlightCpp(benchmark::State &state) {
    // The sample mixes line and block comments, escaped quotes, a template and a hexadecimal
    // number. It must not contain a closing parenthesis directly followed by a double quote, which
    // would end the raw string.
    const std::string unit = R"(// Ring buffer queue with a fixed capacity.
#include <cstdint>
template <typename T> class RingBufferQueue {
public:
    explicit RingBufferQueue(size_t capacity) : items_(capacity), head_(0), count_(0) {}
    bool Push(const T &value) {
        if (count_ == items_.size())
            return false; /* full */
        items_[(head_ + count_) % items_.size()] = value;
        const char *label = "pushed \"value\"";
        ++count_;
        return true;
    }
    std::vector<T> items_;
    size_t head_ = 0x10, count_ = 0;
};
)";
    std::string text;
    while (text.size() < kHighlightBytes)
        text += unit;
    text.resize(kHighlightBytes);
    VStringA source(text.data(), (int)text.size());
    for (auto _ : state) {
        VStringA html = FVHighlightToHtml(source, "cpp", (int)kHighlightBytes);
        benchmark::DoNotOptimize(html.CStr());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_HighlightCpp)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
