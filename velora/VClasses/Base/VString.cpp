// VString: the UTF-16 text value, over the block management it shares with VStringA.
#include "velora/VClasses/Base/VString.h"

#include "velora/VClasses/Base/VStringBlock.h"

namespace {
using Block = VStringBlock<char16_t, kVStringMaxLength>;
} // namespace

int VString::SafeStrLen(const char16_t *text) {
    if (text == nullptr) {
        return 0;
    }
    int64_t length = 0;
    while (text[length] != 0) {
        ++length;
    }
    return length > kVStringMaxLength + 1 ? kVStringMaxLength + 1 : static_cast<int>(length);
}

VString::VString(const char16_t *text) : m_text(Block::EmptyText()) {
    if (text == nullptr) {
        return;
    }
    int length = SafeStrLen(text);
    char16_t *copy = Block::AllocateRange(text, length, length);
    if (copy != nullptr) {
        m_text = copy;
    }
}

VString::VString(const VString &other) : m_text(Block::Share(other.m_text)) {}

VString::VString(VString &&other) noexcept : m_text(other.m_text) {
    other.m_text = Block::EmptyText();
}

VString::~VString() {
    Block::Drop(m_text);
}

VString &VString::operator=(const VString &other) {
    Block::CopyAssign(m_text, other.m_text);
    return *this;
}

VString &VString::operator=(VString &&other) noexcept {
    char16_t *mine = m_text;
    m_text = other.m_text;
    other.m_text = mine;
    return *this;
}

VString &VString::operator=(const char16_t *text) {
    Assign(text);
    return *this;
}

void VString::Assign(const char16_t *text) {
    if (text == nullptr) {
        Release();
        return;
    }
    int length = SafeStrLen(text);
    if (length > kVStringMaxLength) {
        return;
    }
    Block::AssignRange(m_text, text, length);
}

VString &VString::operator+=(const char16_t *text) {
    if (text != nullptr) {
        ConcatInPlace(SafeStrLen(text), text);
    }
    return *this;
}

bool VString::ConcatInPlace(int count, const char16_t *units) {
    return Block::ConcatInPlace(m_text, count, units);
}

bool VString::CopyBeforeWrite() {
    return Block::CopyBeforeWrite(m_text);
}

bool VString::AllocBuffer(int n) {
    return Block::AllocBuffer(m_text, n);
}

bool VString::AllocBeforeWrite(int n) {
    return Block::AllocBeforeWrite(m_text, n);
}

bool VString::AllocCopy(VString &dest, int count, int index, int extra) const {
    dest.Release();
    if (count <= 0) {
        return true;
    }
    int64_t capacity = static_cast<int64_t>(count) + (extra > 0 ? extra : 0);
    if (capacity > kVStringMaxLength) {
        return false;
    }
    char16_t *copy = Block::AllocateRange(m_text + index, count, static_cast<int>(capacity));
    if (copy == nullptr) {
        return false;
    }
    dest.m_text = copy;
    return true;
}

char16_t *VString::GetBuffer(int n) {
    return Block::GetBuffer(m_text, n);
}

char16_t *VString::GetBufferSetLength(int n) {
    return Block::GetBufferSetLength(m_text, n);
}

void VString::ReleaseBuffer(int n) {
    Block::ReleaseBuffer(m_text, n);
}

void VString::Attach(void *text) {
    Block::Drop(m_text);
    m_text = text != nullptr ? static_cast<char16_t *>(text) : Block::EmptyText();
}

char16_t *VString::Detach() {
    char16_t *text = m_text;
    m_text = Block::EmptyText();
    return text;
}

void VString::Release() {
    char16_t *old = m_text;
    m_text = Block::EmptyText();
    Block::Drop(old);
}

int VString::Compare(const char16_t *text) const {
    if (text == nullptr) {
        return m_text[0] == 0 ? 0 : 1;
    }
    const char16_t *a = m_text;
    for (;; ++a, ++text) {
        if (*a != *text || *a == 0) {
            return *a < *text ? -1 : (*a > *text ? 1 : 0);
        }
    }
}

VString VString::Right(int n) const {
    VString result;
    int length = GetLength();
    int count = n < length ? n : length;
    AllocCopy(result, count, length - (count > 0 ? count : 0), 0);
    return result;
}
