// Shared JSON text and small-file functions: escaping, integer text, field reading with defaults, capped file
// reads, atomic whole-file writes, and the URL/token checks of the update check.
#include "velora/VeloraUI/UIWeb/VJsonText.h"

#include <cstdio>
#include <cstring>

#include "velora/VClasses/Base/VAtomicWrite.h"
#include "velora/VClasses/Base/VFile.h"
#include "velora/VClasses/Base/VJson.h"

namespace {

// Longest escaped text VJsonEscape produces; anything longer is refused rather than built.
constexpr int64_t kJsonEscapeMaxLength = 0x3FFFFFFF;

// Longest token VIsSafeToken accepts.
constexpr int kSafeTokenMaxLength = 64;

// Longest and largest port VIsHttpsOrLoopbackUrl accepts.
constexpr int kPortMaxDigits = 5;
constexpr int kPortMaxValue = 65535;

// The only host a plain-HTTP URL may name.
constexpr char kLoopbackHost[] = "127.0.0.1";

const char kLowerHex[] = "0123456789abcdef";
const char kUpperHex[] = "0123456789ABCDEF";

// EscapedLength returns how many bytes byte |c| takes inside a JSON string literal.
inline int EscapedLength(unsigned char c) {
    if (c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\\')
        return 2;
    return c < 0x20 ? 6 : 1;
}

bool IsJsonNumberKind(int kind) {
    return kind == kJsonNumber || kind == kJsonNumberAlt;
}

bool IsUrlEndOfHost(unsigned char c) {
    return c == '#' || c == '/' || c == '?';
}

bool IsUrlForbiddenByte(unsigned char c) {
    return c <= 0x20 || c == 0x7F;
}

bool IsUnreservedByte(unsigned char c) {
    // This is the unreserved set of RFC 3986, spelled out as ranges so that the result does not
    // depend on the locale.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

} // namespace

// The text is measured first and written second, so the buffer is allocated once at its exact
// size. The result has no surrounding quotes. Null, empty or overlong text and a failed allocation
// all give an empty string.
VStringA VJsonEscape(const char *text) {
    if (!text || !*text)
        return VStringA();
    const unsigned char *p = (const unsigned char *)text;
    int64_t total = 0;
    int64_t plain = 0;
    for (; p[plain]; ++plain) {
        total += EscapedLength(p[plain]);
        if (total > kJsonEscapeMaxLength)
            return VStringA();
    }
    // Every escape is longer than the byte it replaces, so equal totals mean nothing needs
    // escaping and the text is copied as it is. For a"b the totals are 4 and 3.
    if (total == plain)
        return VStringA(text, (int)plain);

    VStringA result;
    char *out = result.GetBufferSetLength((int)total);
    if (!out)
        return VStringA();
    for (int64_t i = 0; i < plain; ++i) {
        unsigned char c = p[i];
        switch (c) {
        case '\t':
            *out++ = '\\';
            *out++ = 't';
            continue;
        case '\n':
            *out++ = '\\';
            *out++ = 'n';
            continue;
        case '\r':
            *out++ = '\\';
            *out++ = 'r';
            continue;
        case '"':
            *out++ = '\\';
            *out++ = '"';
            continue;
        case '\\':
            *out++ = '\\';
            *out++ = '\\';
            continue;
        default:
            break;
        }
        if (c >= 0x20) {
            *out++ = (char)c;
            continue;
        }
        *out++ = '\\';
        *out++ = 'u';
        *out++ = '0';
        *out++ = '0';
        *out++ = kLowerHex[c >> 4];
        *out++ = kLowerHex[c & 15];
    }
    return result;
}

VStringA VFormatInt64(int64_t value) {
    // The longest result, the smallest 64-bit value, has 20 characters with its sign, so 24 bytes
    // hold it and the terminator.
    char digits[24];
    int length = snprintf(digits, sizeof digits, "%lld", (long long)value);
    return VStringA(digits, length);
}

bool VJsonFieldBool(const VJsonValue *object, const char *name, bool fallback) {
    const VJsonValue *member = VJsonObjectGet(object, name);
    if (!member)
        return fallback;
    int kind = VJsonGetType(member);
    if (kind == kJsonTrue)
        return true;
    if (kind == kJsonFalse)
        return false;
    // Numbers count as booleans: 0 is false and anything else, such as 0.5, is true. Strings,
    // null, arrays and objects give the fallback.
    if (IsJsonNumberKind(kind))
        return !(VJsonGetNumber(member) == 0.0);
    return fallback;
}

double VJsonFieldNumber(const VJsonValue *object, const char *name, double fallback) {
    const VJsonValue *member = VJsonObjectGet(object, name);
    // There is no conversion from text, so a member holding "5" as a string yields the fallback.
    if (!member || !IsJsonNumberKind(VJsonGetType(member)))
        return fallback;
    return VJsonGetNumber(member);
}

VStringA VJsonFieldString(const VJsonValue *object, const char *name, const char *fallback) {
    const VJsonValue *member = VJsonObjectGet(object, name);
    if (!member || VJsonGetType(member) != kJsonString)
        return fallback ? VStringA(fallback) : VStringA();
    // The stored length is passed along, so the copy does not depend on finding a terminator. An
    // empty string member is returned as empty and does not trigger the fallback.
    return VStringA(VJsonGetString(member), (int)VJsonStringLength(member));
}

VStringA VReadFileText(const VStringA &path, uint32_t maxBytes) {
    VFile file;
    if (!file.OpenRead(path.CStr()))
        return VStringA();
    int64_t size = file.GetSize();
    // The size is checked before anything is read, so an oversized file costs no memory. A
    // missing, empty, oversized or partly read file gives the same empty result.
    if (size <= 0 || (uint64_t)size > maxBytes)
        return VStringA();
    int got = 0;
    VBuffer bytes = file.Read((int)size, &got);
    if (got != size || bytes.GetSize() != size)
        return VStringA();
    const char *data = (const char *)bytes.Data();
    // The text ends at the first zero byte: a five-byte file with a zero in third place yields two
    // characters.
    return VStringA(data, (int)strnlen(data, (size_t)size));
}

bool VWriteBytesAtomic(const VStringA &path, const void *data, int32_t length) {
    // A null pointer is accepted only together with length 0. The buffer and string versions below
    // both pass through this check.
    if (length < 0 || (length > 0 && !data))
        return false;
    return VWriteFileAtomic(path.CStr(), data, (uint32_t)length, 0);
}

bool VWriteBufferAtomic(const VStringA &path, const VBuffer &bytes) {
    return VWriteBytesAtomic(path, bytes.Data(), bytes.GetSize());
}

bool VWriteStringAtomic(const VStringA &path, const VStringA &text) {
    return VWriteBytesAtomic(path, text.CStr(), text.GetLength());
}

bool VIsSafeHttpsUrl(const VStringA &url) {
    static const char kPrefix[] = "https://";
    const int prefixLength = (int)sizeof kPrefix - 1;
    const int length = url.GetLength();
    const unsigned char *p = (const unsigned char *)url.CStr();
    // The comparison is case-sensitive, so a scheme in capitals is refused. Requiring more than
    // the prefix guarantees that a first host byte exists.
    if (length <= prefixLength || memcmp(p, kPrefix, prefixLength) != 0)
        return false;
    unsigned char first = p[prefixLength];
    if (first == '#' || first == '/' || first == '?' || first == '@')
        return false;
    bool inHost = true;
    for (int i = prefixLength; i < length; ++i) {
        unsigned char c = p[i];
        // Control characters, spaces and DEL are refused along the whole address, while '@' and
        // backslash matter only in the host, where they can change which host is meant. So
        // host/@name passes and user@host does not.
        if (IsUrlForbiddenByte(c))
            return false;
        if (!inHost)
            continue;
        if (IsUrlEndOfHost(c))
            inHost = false;
        else if (c == '@' || c == '\\')
            return false;
    }
    return true;
}

bool VIsHttpsOrLoopbackUrl(const VStringA &url) {
    if (VIsSafeHttpsUrl(url))
        return true;
    static const char kPrefix[] = "http://";
    const int prefixLength = (int)sizeof kPrefix - 1;
    const int length = url.GetLength();
    const unsigned char *p = (const unsigned char *)url.CStr();
    if (length < prefixLength || memcmp(p, kPrefix, prefixLength) != 0)
        return false;
    int end = prefixLength;
    int colon = -1;
    for (; end < length && !IsUrlEndOfHost(p[end]); ++end) {
        unsigned char c = p[end];
        if (c == '@' || c == '\\' || IsUrlForbiddenByte(c))
            return false;
        // Only the first colon splits host from port. A second one lands among the port's
        // characters and fails the digit test below.
        if (c == ':' && colon < 0)
            colon = end;
    }
    int hostEnd = colon >= 0 ? colon : end;
    if (colon >= 0) {
        // A missing port is fine, but a colon with nothing after it is not. The digit limit also
        // bounds the sum below at 99999, so it cannot overflow.
        int digits = end - colon - 1;
        if (digits < 1 || digits > kPortMaxDigits)
            return false;
        int port = 0;
        for (int i = colon + 1; i < end; ++i) {
            if (p[i] < '0' || p[i] > '9')
                return false;
            port = port * 10 + (p[i] - '0');
        }
        if (port < 1 || port > kPortMaxValue)
            return false;
    }
    const int hostLength = (int)sizeof kLoopbackHost - 1;
    // Comparing the length as well as the bytes refuses longer names that merely begin with the
    // loopback address.
    return hostEnd - prefixLength == hostLength && memcmp(p + prefixLength, kLoopbackHost, hostLength) == 0;
}

bool VIsSafeToken(const char *text) {
    if (!text || !*text)
        return false;
    for (int i = 0; text[i]; ++i) {
        // The limit is tested on reaching a further character, so 64 characters pass and a 65th
        // fails without scanning the rest.
        if (i >= kSafeTokenMaxLength)
            return false;
        unsigned char c = (unsigned char)text[i];
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_';
        if (!ok)
            return false;
    }
    return true;
}

VStringA VPercentEncode(const VStringA &text) {
    const int length = text.GetLength();
    const unsigned char *p = (const unsigned char *)text.CStr();
    // The total can reach three times the length, hence 64 bits and the limit checked before the
    // cast to int. "a b" measures 5 and becomes a%20b.
    int64_t total = 0;
    for (int i = 0; i < length; ++i)
        total += IsUnreservedByte(p[i]) ? 1 : 3;
    if (total == length)
        return text;
    if (total > 0x7FFFFFFE)
        return VStringA();
    VStringA result;
    char *out = result.GetBufferSetLength((int)total);
    if (!out)
        return VStringA();
    for (int i = 0; i < length; ++i) {
        unsigned char c = p[i];
        // Separators such as '/' and '&' are encoded too, so this suits a single URL component,
        // not a whole address. Multi-byte UTF-8 characters are encoded byte by byte.
        if (IsUnreservedByte(c)) {
            *out++ = (char)c;
            continue;
        }
        *out++ = '%';
        *out++ = kUpperHex[c >> 4];
        *out++ = kUpperHex[c & 15];
    }
    return result;
}
