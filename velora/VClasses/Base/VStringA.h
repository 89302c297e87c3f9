// VStringA, the framework's text value: UTF-8 bytes (by convention; never validated), reference-counted and
// copy-on-write, always NUL-terminated; and VCStr, a non-owning view of bytes.
//
// A string is one pointer to its text. In front of the text, in the same VMalloc block, lies a VStringHeader
// {reference count, length, capacity}; behind it capacity + 1 bytes, the byte at |length| always 0. Copying
// shares the block (one atomic increment); every write first gives the string a block of its own. The shared
// empty instance (count -1) is the "null" string: never freed, written or counted. An empty string that owns
// a block is "empty but not null"; only the variants tell the two apart. At most kVStringAMaxLength bytes.
#pragma once

#include <cstdarg>
#include <cstdint>

class VString;

// kVStringAMaxLength is the largest length of a VStringA in bytes; a request for more fails.
constexpr int kVStringAMaxLength = 0x7FFFFFFE;

// VStringHeader is the block header of VStringA and VString: reference count (-1 only in the shared empty
// instance), length and capacity, both in units (bytes or UTF-16 code units) without the terminator.
struct VStringHeader {
    int32_t refs;
    int32_t length;
    int32_t capacity;
};

// VStringEmptyText returns the text of the shared empty instance (a header {-1, 0, 0} followed by zero
// units), shared by VStringA and VString. It lives in read-only memory.
const char *VStringEmptyText();

// VCStr is a non-owning view of bytes: text pointer and length. A null pointer or a length of 0 or less is an
// empty view.
struct VCStr {
    const char *text;
    int32_t length;

    // VCStr makes an empty view, a view of a NUL-terminated text (null: empty) or of a byte range.
    VCStr() : text(nullptr), length(0) {}
    VCStr(const char *nulTerminated);
    VCStr(const char *bytes, int32_t count) : text(bytes), length(count) {}

    // IsEmpty tells whether the view holds no bytes.
    bool IsEmpty() const { return text == nullptr || length <= 0; }
    // Trimmed returns the view without the bytes 9 to 13 and 32 at its start and end, the bytes
    // VStringA::Trim removes; an empty view stays empty.
    VCStr Trimmed() const;
};

class VStringA {
public:
    // Construction, assignment and release.

    // VStringA() makes the null string.
    VStringA() : m_text(const_cast<char *>(VStringEmptyText())) {}
    // VStringA(const char*) copies a NUL-terminated text; null or out of memory gives the null string, an
    // empty text an empty string that is not null.
    VStringA(const char *text);
    // VStringA(const char*, int) copies |length| bytes; a null pointer, a negative length or out of memory
    // gives the null string; a length of 0 gives an empty string that is not null.
    VStringA(const char *bytes, int length);
    // VStringA(const VStringA&) shares the source's block.
    VStringA(const VStringA &other);
    // VStringA(VStringA&&) takes the source's block and leaves the source null.
    VStringA(VStringA &&other) noexcept : m_text(other.m_text) {
        other.m_text = const_cast<char *>(VStringEmptyText());
    }
    // ~VStringA drops the reference; the block is freed with the last one.
    ~VStringA();

    // operator=(const VStringA&) shares the source's block. A null source empties this string: it keeps its
    // block when it owns it alone, else gets a fresh empty block.
    VStringA &operator=(const VStringA &other);
    // operator=(VStringA&&) swaps the two pointers; the old value ends in the source.
    VStringA &operator=(VStringA &&other) noexcept;
    // operator=(const char*) and Assign copy a NUL-terminated text (which may point into this string); a null
    // pointer makes the string null. Out of memory: the null string (or unchanged when the text aliases).
    VStringA &operator=(const char *text);
    void Assign(const char *text);
    // SetString copies |length| bytes; a null pointer or a length below 1 acts as Empty.
    void SetString(const char *bytes, int length);
    // Release drops the reference and makes the string null.
    void Release();
    // Empty makes a non-empty string null; an empty string is left alone.
    void Empty();
    // Wipe clears secrets: a block owned alone is zeroed over its whole capacity and kept with length 0; a
    // shared block loses this reference (zeroed first when it was the last) and the string becomes null.
    void Wipe();
    // Attach drops the current reference and adopts |text|, a text pointer that carries one reference of its
    // own (null: the null string).
    void Attach(char *text);
    // Detach forgets the block without dropping its reference, makes the string null and returns the text
    // pointer (the shared empty text for the null string).
    char *Detach();
    // AcquireData adds a reference (none for the null string) and returns the block's header.
    VStringHeader *AcquireData() const;
    // GetData returns the block's header without adding a reference.
    VStringHeader *GetData() const {
        return reinterpret_cast<VStringHeader *>(m_text - sizeof(VStringHeader));
    }

    // Appending. Every append returns false when it was dropped (length limit or out of memory) and leaves
    // the string unchanged then; appending a string or part of it to itself works.

    // operator+= appends a string, a NUL-terminated text (null: nothing) or one byte.
    VStringA &operator+=(const VStringA &other);
    VStringA &operator+=(const char *text);
    VStringA &operator+=(char byte);
    // Append appends |length| bytes; nothing (true) for a null pointer or a length of 0 or less.
    bool Append(const char *bytes, int length);
    // AppendString appends a string, returning false when the append was dropped.
    bool AppendString(const VStringA &other) { return Append(other.m_text, other.GetLength()); }
    // ConcatInPlace is the worker of every append: |count| bytes from |bytes|, growing the block to
    // total + total / 2 when it must reallocate.
    bool ConcatInPlace(int count, const char *bytes);
    // ConcatCopy makes a null string the two ranges one after the other; false (the string untouched) for a
    // negative length, a total beyond the limit, a string that is not null, or out of memory. A total of 0
    // leaves the string null and returns true.
    bool ConcatCopy(int length1, const char *bytes1, int length2, const char *bytes2);

    // Buffer access: the caller writes the text directly.

    // GetBuffer returns a writable pointer with room for |n| bytes, keeping contents and length (a shared or
    // too small block is copied into one of capacity max(n, length)); null for n < 0 or out of memory. On the
    // null string with n = 0 it returns the shared empty text, which must not be written.
    char *GetBuffer(int n);
    // GetBufferSetLength is GetBuffer followed by length n and a terminator at n; null on failure or when the
    // result would be the shared empty instance.
    char *GetBufferSetLength(int n);
    // ReleaseBuffer ends a buffer access: sets the length to |n| (-1: up to the first zero byte), clamped to
    // 0..capacity, and writes the terminator; nothing on the null string.
    void ReleaseBuffer(int n = -1);
    // Reserve makes the block unshared with capacity of at least |n| bytes, keeping contents and length;
    // false (string unchanged) above the limit or out of memory.
    bool Reserve(int n);
    // AllocBuffer replaces the block with a new one of exactly |n| bytes (length = capacity = n, contents
    // uninitialised, terminated); false above the limit or out of memory, the string then null.
    bool AllocBuffer(int n);
    // AllocBeforeWrite keeps a block owned alone with capacity of at least |n|, else AllocBuffer(n) (old
    // contents lost).
    bool AllocBeforeWrite(int n);
    // CopyBeforeWrite gives the string a block of its own: a fresh empty block for the null string, a copy of
    // capacity = length for a shared block; false out of memory.
    bool CopyBeforeWrite();
    // AllocCopy sets |dest| to |count| bytes from |index| of this string, in a block of count + |extra| bytes
    // of capacity; a count of 0 leaves |dest| null. False out of memory.
    bool AllocCopy(VStringA &dest, int count, int index, int extra) const;

    // Queries (none changes the string).

    // CStr returns the text, never null ("" for the null string).
    const char *CStr() const { return m_text; }
    // GetLength returns the length in bytes.
    int GetLength() const { return GetData()->length; }
    // IsEmpty tells whether the length is 0; IsNull whether this is the shared empty instance.
    bool IsEmpty() const { return GetLength() == 0; }
    bool IsNull() const { return m_text == VStringEmptyText(); }
    // IsShared tells whether another string holds this string's block too (never for the null string).
    bool IsShared() const;
    // operator[] returns the byte at |index|, 0 when it is negative or not below the length.
    char operator[](int index) const { return index >= 0 && index < GetLength() ? m_text[index] : 0; }
    // Compare compares with a NUL-terminated text as strcmp (negative, 0, positive); a null argument gives 0
    // when this text starts with a zero byte, else 1.
    int Compare(const char *text) const;
    // CompareNoCase is Compare with A-Z folded to a-z on both sides.
    int CompareNoCase(const char *text) const;
    // Equals tells whether both strings hold the same bytes (embedded zero bytes included).
    bool Equals(const VStringA &other) const;
    // EndsWith tells whether the string ends with the view's bytes; an empty view always matches.
    bool EndsWith(VCStr suffix) const;
    // Find(char) returns the index of the first occurrence of |byte| before the first zero byte, or -1.
    int Find(char byte) const;
    // Find(char, int) is the same from |start|; -1 when the start is negative or not below the length.
    int Find(char byte, int start) const;
    // Find(const char*) returns the index of a NUL-terminated needle in the text up to its first zero byte;
    // an empty needle gives 0, a null one -1.
    int Find(const char *needle) const;
    // Find(const char*, int) is the same from |start| (an index into the whole string): a null needle, a
    // negative start or a start beyond the length gives -1; an empty needle gives the start.
    int Find(const char *needle, int start) const;
    // ReverseFind returns the index of the last occurrence of |byte| before the first zero byte, or -1.
    int ReverseFind(char byte) const;

    // New strings (this one unchanged).

    // Left returns the first min(n, length) bytes; 0 bytes give the null string.
    VStringA Left(int n) const;
    // Mid(int) returns the bytes from |start| (clamped to 0..length) to the end; 0 bytes give null.
    VStringA Mid(int start) const;
    // Mid(int, int) returns |count| bytes from |start| (start clamped, negative count as 0, cut at the end).
    VStringA Mid(int start, int count) const;
    // FromUInt and FromUInt64 return the decimal digits of an unsigned value.
    static VStringA FromUInt(uint32_t value);
    static VStringA FromUInt64(uint64_t value);
    // ToWide returns the text converted to UTF-16; defined with the UTF-8 converters.
    VString ToWide() const;

    // Changing the text in place (each unshares first; out of memory leaves the string unchanged).

    // MakeLower turns A-Z into a-z up to the first zero byte.
    void MakeLower();
    // TrimLeft, TrimRight and Trim remove the bytes 9 to 13 and 32 at the start, the end or both; a string
    // left empty keeps its block.
    void TrimLeft();
    void TrimRight();
    void Trim();
    // Format replaces the text with printf-style output of |format| (see VPrintf.h; arguments may point into
    // this string's own text). Returns the new length, or -1 with the string unchanged on a null or bad
    // format or out of memory.
    int Format(const char *format, ...) __attribute__((format(printf, 2, 3)));
    // FormatV is Format with a va_list.
    int FormatV(const char *format, va_list arguments) __attribute__((format(printf, 2, 0)));
    // AppendFormat appends printf-style output; returns the number of bytes appended, or -1 with the string
    // unchanged.
    int AppendFormat(const char *format, ...) __attribute__((format(printf, 2, 3)));

    // SafeStrLen returns the length of a NUL-terminated text, 0 for null.
    static int SafeStrLen(const char *text);

private:
    char *m_text;
};
