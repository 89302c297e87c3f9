// Case conversions. The letter-wise ones rewrite a copy of the text in place; the word forms build a new text
// byte by byte, since separators vanish or appear.
#include "Apps/Folvia/core/FVCaseOp.h"

#include <cstring>

#include "velora/VClasses/Base/VAscii.h"

namespace {

// kMaxOpName is the longest op name worth lowering; longer names match nothing and mean upper case.
constexpr size_t kMaxOpName = 32;

bool IsUpper(unsigned char c) {
    return c >= 'A' && c <= 'Z';
}
bool IsLower(unsigned char c) {
    return c >= 'a' && c <= 'z';
}
bool IsLetter(unsigned char c) {
    return IsUpper(c) || IsLower(c);
}
bool IsWordSeparator(unsigned char c) {
    return c == ' ' || c == '-' || c == '_';
}
unsigned char ToUpper(unsigned char c) {
    return IsLower(c) ? (unsigned char)(c - 32) : c;
}

enum CaseKind { kUpper, kLower, kTitle, kSentence, kInvert, kSnake, kCamel, kKebab };

CaseKind KindFromName(const char *op) {
    if (!op || !*op || strlen(op) > kMaxOpName)
        return kUpper;
    char name[kMaxOpName + 1];
    size_t i = 0;
    for (; op[i]; ++i)
        name[i] = (char)VAsciiLower((unsigned char)op[i]);
    name[i] = 0;
    struct Entry {
        const char *name;
        CaseKind kind;
    };
    static const Entry kNames[] = {
        {"lower", kLower},       {"lowercase", kLower},        {"lower_case", kLower},
        {"title", kTitle},       {"title case", kTitle},       {"title_case", kTitle},
        {"sentence", kSentence}, {"sentence case", kSentence}, {"sentence_case", kSentence},
        {"invert", kInvert},     {"invert case", kInvert},     {"invert_case", kInvert},
        {"snake", kSnake},       {"snake_case", kSnake},       {"camel", kCamel},
        {"camelcase", kCamel},   {"camel_case", kCamel},       {"kebab", kKebab},
        {"kebab-case", kKebab},  {"kebab_case", kKebab},
    };
    for (const Entry &entry : kNames) {
        if (strcmp(name, entry.name) == 0)
            return entry.kind;
    }
    return kUpper;
}

// ConvertLetters rewrites the letters of |p| in place for the kinds that keep every byte.
void ConvertLetters(unsigned char *p, int length, CaseKind kind) {
    bool atWordStart = true;
    bool atSentenceStart = true;
    for (int i = 0; i < length; ++i) {
        unsigned char c = p[i];
        switch (kind) {
        case kLower:
            p[i] = VAsciiLower(c);
            break;
        case kInvert:
            p[i] = IsUpper(c) ? VAsciiLower(c) : ToUpper(c);
            break;
        case kTitle:
            if (IsLetter(c))
                p[i] = atWordStart ? ToUpper(c) : VAsciiLower(c);
            atWordStart = !IsLetter(c) && !VAsciiIsDigit(c);
            break;
        case kSentence:
            if (IsLetter(c)) {
                p[i] = atSentenceStart ? ToUpper(c) : VAsciiLower(c);
                atSentenceStart = false;
            } else if (c == '.' || c == '!' || c == '?' || c == '\n') {
                atSentenceStart = true;
            }
            break;
        default:
            p[i] = ToUpper(c);
            break;
        }
    }
}

// WordForm writes snake or kebab form with |separator|: a separator is written only after a letter or digit,
// an upper-case letter after a lower-case one starts a new word, any other byte breaks the word.
bool WordForm(const unsigned char *p, int length, char separator, VStringA *out) {
    bool wroteWord = false;
    for (int i = 0; i < length; ++i) {
        unsigned char c = p[i];
        bool ok = true;
        if (IsWordSeparator(c)) {
            if (wroteWord)
                ok = out->Append(&separator, 1);
            wroteWord = false;
        } else if (IsUpper(c)) {
            if (i > 0 && IsLower(p[i - 1]))
                ok = out->Append(&separator, 1);
            char lower = (char)VAsciiLower(c);
            ok = ok && out->Append(&lower, 1);
            wroteWord = true;
        } else {
            ok = out->Append((const char *)&p[i], 1);
            wroteWord = IsLower(c) || VAsciiIsDigit(c);
        }
        if (!ok)
            return false;
    }
    return true;
}

// CamelForm drops separators; a separator after a letter or digit capitalises the next letter or digit,
// other upper-case letters stay only behind a lower-case letter, any other byte cancels a pending capital.
bool CamelForm(const unsigned char *p, int length, VStringA *out) {
    bool afterWord = false;
    bool capitalise = false;
    for (int i = 0; i < length; ++i) {
        unsigned char c = p[i];
        if (IsWordSeparator(c)) {
            if (afterWord)
                capitalise = true;
            continue;
        }
        unsigned char w = c;
        if (IsLetter(c) || VAsciiIsDigit(c)) {
            if (capitalise)
                w = ToUpper(c);
            else if (IsUpper(c) && !(i > 0 && IsLower(p[i - 1])))
                w = VAsciiLower(c);
            capitalise = false;
            afterWord = true;
        } else {
            capitalise = false;
            afterWord = false;
        }
        if (!out->Append((const char *)&w, 1))
            return false;
    }
    return true;
}

} // namespace

VStringA FVCaseOp(const VStringA &text, const char *op) {
    if (text.IsEmpty())
        return text;
    CaseKind kind = KindFromName(op);
    const unsigned char *p = (const unsigned char *)text.CStr();
    int length = text.GetLength();
    VStringA out;
    if (kind == kSnake || kind == kKebab || kind == kCamel) {
        if (!out.Reserve(length))
            return text;
        bool ok = kind == kCamel ? CamelForm(p, length, &out)
                                 : WordForm(p, length, kind == kSnake ? '_' : '-', &out);
        return ok ? out : text;
    }
    out = VStringA(text.CStr(), length);
    if (out.GetLength() != length)
        return text;
    char *buffer = out.GetBuffer(length);
    if (!buffer)
        return text;
    ConvertLetters((unsigned char *)buffer, length, kind);
    out.ReleaseBuffer(length);
    return out;
}
