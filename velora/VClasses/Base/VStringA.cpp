// VStringA: the UTF-8 text value. Block management is shared with VString (VStringBlock.h); this file holds
// the byte-string operations, searching and formatting.
#include "velora/VClasses/Base/VStringA.h"

#include "velora/VClasses/Base/VAscii.h"
#include "velora/VClasses/Base/VFindBytes.h"
#include "velora/VClasses/Base/VPrintf.h"
#include "velora/VClasses/Base/VStringBlock.h"

#include <climits>
#include <cstring>

namespace {

using Block = VStringBlock<char, kVStringAMaxLength>;

// The shared empty instance of VStringA and VString: a header {-1, 0, 0} and zero units, in read-only memory
// so that any write to it faults at once.
struct EmptyStringBlock {
    VStringHeader header;
    char16_t text[4];
};
alignas(16) const EmptyStringBlock g_emptyString = {{-1, 0, 0}, {0, 0, 0, 0}};

// kAppendFormatStackBytes is the size of the stack scratch area of AppendFormat; longer output is formatted
// into a heap block.
constexpr int kAppendFormatStackBytes = 256;

bool IsTrimByte(char c) {
    return VAsciiIsSpace(static_cast<unsigned char>(c));
}

char FoldAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

} // namespace

const char *VStringEmptyText() {
    return reinterpret_cast<const char *>(g_emptyString.text);
}

VCStr::VCStr(const char *nulTerminated) : text(nulTerminated), length(VStringA::SafeStrLen(nulTerminated)) {}

VCStr VCStr::Trimmed() const {
    if (IsEmpty()) {
        return VCStr(text, 0);
    }
    int32_t begin = 0;
    int32_t end = length;
    while (begin < end && IsTrimByte(text[begin])) {
        ++begin;
    }
    while (end > begin && IsTrimByte(text[end - 1])) {
        --end;
    }
    return VCStr(text + begin, end - begin);
}

int VStringA::SafeStrLen(const char *text) {
    if (text == nullptr) {
        return 0;
    }
    size_t length = strlen(text);
    return length > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
}

VStringA::VStringA(const char *text) : m_text(Block::EmptyText()) {
    if (text == nullptr) {
        return;
    }
    size_t length = strlen(text);
    if (length > static_cast<size_t>(kVStringAMaxLength)) {
        return;
    }
    char *copy = Block::AllocateRange(text, static_cast<int>(length), static_cast<int>(length));
    if (copy != nullptr) {
        m_text = copy;
    }
}

VStringA::VStringA(const char *bytes, int length) : m_text(Block::EmptyText()) {
    if (bytes == nullptr || length < 0) {
        return;
    }
    char *copy = Block::AllocateRange(bytes, length, length);
    if (copy != nullptr) {
        m_text = copy;
    }
}

VStringA::VStringA(const VStringA &other) : m_text(Block::Share(other.m_text)) {}

VStringA::~VStringA() {
    Block::Drop(m_text);
}

VStringA &VStringA::operator=(const VStringA &other) {
    Block::CopyAssign(m_text, other.m_text);
    return *this;
}

VStringA &VStringA::operator=(VStringA &&other) noexcept {
    char *mine = m_text;
    m_text = other.m_text;
    other.m_text = mine;
    return *this;
}

VStringA &VStringA::operator=(const char *text) {
    Assign(text);
    return *this;
}

void VStringA::Assign(const char *text) {
    if (text == nullptr) {
        Release();
        return;
    }
    size_t length = strlen(text);
    if (length > static_cast<size_t>(kVStringAMaxLength)) {
        return;
    }
    Block::AssignRange(m_text, text, static_cast<int>(length));
}

void VStringA::SetString(const char *bytes, int length) {
    if (bytes == nullptr || length < 1) {
        Empty();
        return;
    }
    Block::AssignRange(m_text, bytes, length);
}

void VStringA::Release() {
    char *old = m_text;
    m_text = Block::EmptyText();
    Block::Drop(old);
}

void VStringA::Empty() {
    if (GetLength() == 0) {
        return;
    }
    Release();
}

void VStringA::Wipe() {
    Block::Wipe(m_text);
}

void VStringA::Attach(char *text) {
    Block::Drop(m_text);
    m_text = text != nullptr ? text : Block::EmptyText();
}

char *VStringA::Detach() {
    char *text = m_text;
    m_text = Block::EmptyText();
    return text;
}

bool VStringA::IsShared() const {
    return !Block::IsEmptyInstance(m_text) && __atomic_load_n(&GetData()->refs, __ATOMIC_ACQUIRE) > 1;
}

VStringHeader *VStringA::AcquireData() const {
    Block::AddRef(m_text);
    return GetData();
}

VStringA &VStringA::operator+=(const VStringA &other) {
    Append(other.m_text, other.GetLength());
    return *this;
}

VStringA &VStringA::operator+=(const char *text) {
    if (text != nullptr) {
        size_t length = strlen(text);
        if (length <= static_cast<size_t>(kVStringAMaxLength)) {
            Append(text, static_cast<int>(length));
        }
    }
    return *this;
}

VStringA &VStringA::operator+=(char byte) {
    Append(&byte, 1);
    return *this;
}

bool VStringA::Append(const char *bytes, int length) {
    if (bytes == nullptr || length <= 0) {
        return true;
    }
    return ConcatInPlace(length, bytes);
}

bool VStringA::ConcatInPlace(int count, const char *bytes) {
    return Block::ConcatInPlace(m_text, count, bytes);
}

bool VStringA::ConcatCopy(int length1, const char *bytes1, int length2, const char *bytes2) {
    if (length1 < 0 || length2 < 0 || !IsNull()) {
        return false;
    }
    int total = 0;
    if (__builtin_add_overflow(length1, length2, &total) || total > kVStringAMaxLength) {
        return false;
    }
    if (total == 0) {
        return true;
    }
    char *text = Block::AllocateGrown(total);
    if (text == nullptr) {
        return false;
    }
    if (length1 > 0) {
        memcpy(text, bytes1, static_cast<size_t>(length1));
    }
    if (length2 > 0) {
        memcpy(text + length1, bytes2, static_cast<size_t>(length2));
    }
    Block::SetLength(text, total);
    m_text = text;
    return true;
}

char *VStringA::GetBuffer(int n) {
    return Block::GetBuffer(m_text, n);
}

char *VStringA::GetBufferSetLength(int n) {
    return Block::GetBufferSetLength(m_text, n);
}

void VStringA::ReleaseBuffer(int n) {
    Block::ReleaseBuffer(m_text, n);
}

bool VStringA::Reserve(int n) {
    if (n < 0 || n > kVStringAMaxLength) {
        return false;
    }
    if (Block::IsOwnedAlone(m_text) && Block::Capacity(m_text) >= n) {
        return true;
    }
    int length = GetLength();
    char *copy = Block::AllocateRange(m_text, length, n > length ? n : length);
    if (copy == nullptr) {
        return false;
    }
    char *old = m_text;
    m_text = copy;
    Block::Drop(old);
    return true;
}

bool VStringA::AllocBuffer(int n) {
    return Block::AllocBuffer(m_text, n);
}

bool VStringA::AllocBeforeWrite(int n) {
    return Block::AllocBeforeWrite(m_text, n);
}

bool VStringA::CopyBeforeWrite() {
    return Block::CopyBeforeWrite(m_text);
}

bool VStringA::AllocCopy(VStringA &dest, int count, int index, int extra) const {
    dest.Release();
    if (count <= 0) {
        return true;
    }
    int64_t capacity = static_cast<int64_t>(count) + (extra > 0 ? extra : 0);
    if (capacity > kVStringAMaxLength) {
        return false;
    }
    char *copy = Block::AllocateRange(m_text + index, count, static_cast<int>(capacity));
    if (copy == nullptr) {
        return false;
    }
    dest.m_text = copy;
    return true;
}

int VStringA::Compare(const char *text) const {
    if (text == nullptr) {
        return m_text[0] == 0 ? 0 : 1;
    }
    return strcmp(m_text, text);
}

int VStringA::CompareNoCase(const char *text) const {
    if (text == nullptr) {
        return m_text[0] == 0 ? 0 : 1;
    }
    const auto *a = reinterpret_cast<const unsigned char *>(m_text);
    const auto *b = reinterpret_cast<const unsigned char *>(text);
    for (;; ++a, ++b) {
        int fa = static_cast<unsigned char>(FoldAscii(static_cast<char>(*a)));
        int fb = static_cast<unsigned char>(FoldAscii(static_cast<char>(*b)));
        if (fa != fb || fa == 0) {
            return fa - fb;
        }
    }
}

bool VStringA::Equals(const VStringA &other) const {
    int length = GetLength();
    return length == other.GetLength() && memcmp(m_text, other.m_text, static_cast<size_t>(length)) == 0;
}

bool VStringA::EndsWith(VCStr suffix) const {
    if (suffix.IsEmpty()) {
        return true;
    }
    int length = GetLength();
    if (suffix.length > length) {
        return false;
    }
    return memcmp(m_text + length - suffix.length, suffix.text, static_cast<size_t>(suffix.length)) == 0;
}

int VStringA::Find(char byte) const {
    if (IsEmpty()) {
        return -1;
    }
    const char *at = strchr(m_text, byte);
    // strchr finds the terminator for a zero byte; that is not an occurrence.
    return at == nullptr || *at == 0 ? -1 : static_cast<int>(at - m_text);
}

int VStringA::Find(char byte, int start) const {
    int length = GetLength();
    if (start < 0 || start >= length) {
        return -1;
    }
    for (int i = start; i < length && m_text[i] != 0; ++i) {
        if (m_text[i] == byte) {
            return i;
        }
    }
    return -1;
}

int VStringA::Find(const char *needle) const {
    return Find(needle, 0);
}

int VStringA::Find(const char *needle, int start) const {
    if (needle == nullptr || start < 0 || start > GetLength()) {
        return -1;
    }
    int needleLength = SafeStrLen(needle);
    if (needleLength == 0) {
        return start;
    }
    // The text ends at its first zero byte for this search.
    const char *from = m_text + start;
    int available = static_cast<int>(strnlen(from, static_cast<size_t>(GetLength() - start)));
    int found = VFindBytes(from, available, needle, needleLength);
    return found < 0 ? -1 : found + start;
}

int VStringA::ReverseFind(char byte) const {
    const char *at = strrchr(m_text, byte);
    return at == nullptr || *at == 0 ? -1 : static_cast<int>(at - m_text);
}

VStringA VStringA::Left(int n) const {
    VStringA result;
    int length = GetLength();
    AllocCopy(result, n < length ? n : length, 0, 0);
    return result;
}

VStringA VStringA::Mid(int start) const {
    return Mid(start, GetLength());
}

VStringA VStringA::Mid(int start, int count) const {
    int length = GetLength();
    if (start < 0) {
        start = 0;
    }
    if (start > length) {
        start = length;
    }
    if (count < 0) {
        count = 0;
    }
    if (count > length - start) {
        count = length - start;
    }
    VStringA result;
    AllocCopy(result, count, start, 0);
    return result;
}

VStringA VStringA::FromUInt(uint32_t value) {
    return FromUInt64(value);
}

VStringA VStringA::FromUInt64(uint64_t value) {
    char digits[24];
    int count = 0;
    do {
        digits[sizeof(digits) - 1 - count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return VStringA(digits + sizeof(digits) - count, count);
}

void VStringA::MakeLower() {
    if (IsEmpty() || !CopyBeforeWrite()) {
        return;
    }
    for (char *p = m_text; *p != 0; ++p) {
        *p = FoldAscii(*p);
    }
}

void VStringA::TrimLeft() {
    int length = GetLength();
    int skip = 0;
    while (skip < length && IsTrimByte(m_text[skip])) {
        ++skip;
    }
    if (skip == 0 || !CopyBeforeWrite()) {
        return;
    }
    memmove(m_text, m_text + skip, static_cast<size_t>(length - skip));
    Block::SetLength(m_text, length - skip);
}

void VStringA::TrimRight() {
    // Scan from the start up to the first zero byte, remembering where the last run of whitespace began.
    const char *runStart = nullptr;
    const char *p = m_text;
    for (; *p != 0; ++p) {
        if (IsTrimByte(*p)) {
            if (runStart == nullptr) {
                runStart = p;
            }
        } else {
            runStart = nullptr;
        }
    }
    if (runStart == nullptr) {
        return;
    }
    int newLength = static_cast<int>(runStart - m_text);
    if (!CopyBeforeWrite()) {
        return;
    }
    Block::SetLength(m_text, newLength);
}

void VStringA::Trim() {
    TrimLeft();
    TrimRight();
}

int VStringA::FormatV(const char *format, va_list arguments) {
    if (format == nullptr) {
        return -1;
    }
    va_list measure;
    va_copy(measure, arguments);
    int length = VVsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0) {
        return -1;
    }
    // An extra reference keeps the old text alive (arguments may point into it) and makes GetBuffer copy.
    char *old = m_text;
    Block::AddRef(old);
    char *buffer = GetBuffer(length);
    if (buffer == nullptr) {
        Block::Drop(old);
        return -1;
    }
    if (Block::IsEmptyInstance(buffer)) {
        Block::Drop(old);
        return 0;
    }
    VVsnprintf(buffer, length + 1, format, arguments);
    Block::Drop(old);
    ReleaseBuffer(length);
    return length;
}

int VStringA::Format(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int length = FormatV(format, arguments);
    va_end(arguments);
    return length;
}

int VStringA::AppendFormat(const char *format, ...) {
    if (format == nullptr) {
        return -1;
    }
    va_list arguments;
    va_start(arguments, format);
    va_list measure;
    va_copy(measure, arguments);
    int added = VVsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (added <= 0) {
        va_end(arguments);
        return added;
    }
    // Formatted apart first: arguments may point into this string's text, which the append may move.
    char small[kAppendFormatStackBytes];
    char *scratch = added < kAppendFormatStackBytes
                        ? small
                        : static_cast<char *>(VMalloc(static_cast<uint64_t>(added) + 1));
    if (scratch == nullptr) {
        va_end(arguments);
        return -1;
    }
    VVsnprintf(scratch, added + 1, format, arguments);
    va_end(arguments);
    bool appended = Append(scratch, added);
    if (scratch != small) {
        VFree(scratch);
    }
    return appended ? added : -1;
}
