// VString, the UTF-16 twin of VStringA: the same block layout (VStringHeader in front, NUL-terminated),
// the same shared empty instance and copy-on-write rules, with 16-bit code units (char16_t, since wchar_t is
// 32-bit here) and at most kVStringMaxLength units. Used only where an interface needs UTF-16 text.
#pragma once

#include "velora/VClasses/Base/VStringA.h"

// kVStringMaxLength is the largest length of a VString in code units.
constexpr int kVStringMaxLength = 0x3FFFFFFD;

class VString {
public:
    // VString() makes the null string.
    VString() : m_text(reinterpret_cast<char16_t *>(const_cast<char *>(VStringEmptyText()))) {}
    // VString(const char16_t*) copies a NUL-terminated text; null or out of memory gives the null string.
    VString(const char16_t *text);
    // VString(const VString&) shares the source's block.
    VString(const VString &other);
    // VString(VString&&) takes the source's block and leaves the source null.
    VString(VString &&other) noexcept;
    // ~VString drops the reference; the block is freed with the last one.
    ~VString();

    // operator=(const VString&) shares the source's block (as VStringA's copy assignment).
    VString &operator=(const VString &other);
    // operator=(VString&&) swaps the two pointers.
    VString &operator=(VString &&other) noexcept;
    // operator=(const char16_t*) and Assign copy a NUL-terminated text (which may point into this string); a
    // null pointer makes the string null.
    VString &operator=(const char16_t *text);
    void Assign(const char16_t *text);
    // operator+= appends a NUL-terminated text; null appends nothing.
    VString &operator+=(const char16_t *text);
    // ConcatInPlace appends |count| units; false (string unchanged) when the append was dropped.
    bool ConcatInPlace(int count, const char16_t *units);

    // CopyBeforeWrite, AllocBuffer, AllocBeforeWrite, AllocCopy, GetBuffer, GetBufferSetLength and
    // ReleaseBuffer behave as their VStringA namesakes, in code units.
    bool CopyBeforeWrite();
    bool AllocBuffer(int n);
    bool AllocBeforeWrite(int n);
    bool AllocCopy(VString &dest, int count, int index, int extra) const;
    char16_t *GetBuffer(int n);
    char16_t *GetBufferSetLength(int n);
    void ReleaseBuffer(int n = -1);

    // Attach adopts a text pointer carrying one reference (null: the null string); Detach gives it up and
    // returns it without dropping the reference; Release drops it and makes the string null.
    void Attach(void *text);
    char16_t *Detach();
    void Release();

    // CStr returns the text (never null); GetLength the length in code units; IsNull whether this is the
    // shared empty instance.
    const char16_t *CStr() const { return m_text; }
    int GetLength() const {
        return reinterpret_cast<const VStringHeader *>(reinterpret_cast<const char *>(m_text) -
                                                       sizeof(VStringHeader))
            ->length;
    }
    bool IsNull() const { return reinterpret_cast<const char *>(m_text) == VStringEmptyText(); }
    // Compare compares with a NUL-terminated text unit by unit (unsigned, as wcscmp on 16-bit units); a null
    // argument gives 0 when this text starts with a zero unit, else 1.
    int Compare(const char16_t *text) const;
    // Right returns the last min(n, length) units; 0 units give the null string.
    VString Right(int n) const;
    // ToUtf8 returns the text converted to UTF-8; defined with the UTF-16 converters.
    VStringA ToUtf8() const;

    // SafeStrLen returns the length of a NUL-terminated UTF-16 text, 0 for null.
    static int SafeStrLen(const char16_t *text);

private:
    char16_t *m_text;
};
