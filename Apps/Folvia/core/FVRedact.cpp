// Redaction: one left-to-right walk tries the enabled detectors at each byte in a fixed order (JSON web
// token, prefixed secret, keyed secret, e-mail, IPv4, resident ID, bank card, phone) and takes the first
// that matches. Restoration applies the mapping's tokens one after the other as literal replacements.
#include "Apps/Folvia/core/FVRedact.h"

#include <cstring>
#include <new>

#include "velora/VClasses/Base/VAscii.h"
#include "Apps/Folvia/core/FVSearch.h"
#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VClasses/Base/VJson.h"
#include "velora/VClasses/Base/VJsonWriter.h"

namespace {

// Detector bounds.
constexpr int32_t kJwtMinLeft = 24;
constexpr int32_t kJwtMinFirstRun = 10;
constexpr int32_t kJwtMinSecondRun = 10;
constexpr int32_t kJwtMinThirdRun = 8;
constexpr int32_t kSecretMinRun = 12;
constexpr int32_t kSecretMinValue = 6;
constexpr int32_t kIdCardLength = 18;
constexpr int32_t kCardMinDigits = 16;
constexpr int32_t kCardMaxDigits = 19;
constexpr int32_t kPhoneLength = 11;
constexpr int32_t kIpMaxPartDigits = 3;
constexpr int32_t kIpMaxPart = 255;

const char *const kPrefixes[] = {"sk-proj-", "sk-ant-",     "sk-",   "AKIA",  "ASIA",  "LTAI", "ghp_", "gho_",
                                 "ghu_",     "github_pat_", "xoxb-", "xoxp-", "xapp-", "AIza", "ya29."};
const char *const kKeyNames[] = {"password",      "passwd",     "pwd",        "secret",
                                 "client_secret", "api_key",    "apikey",     "access_key",
                                 "access_token",  "auth_token", "private_key"};

bool IsWord(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool AtWordStart(const char *b, int32_t position) {
    return position == 0 || !IsWord((unsigned char)b[position - 1]);
}

bool WordAfter(const char *b, int32_t end, int32_t position) {
    return position < end && IsWord((unsigned char)b[position]);
}

bool IsJwtByte(unsigned char c) {
    return IsWord(c) || c == '-' || c == '=';
}

bool IsTokenByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || VAsciiIsDigit(c) || c == '+' || c == '-' ||
           c == '.' || c == '/' || c == '=' || c == '_';
}

int32_t RunOf(const char *b, int32_t end, int32_t position, bool (*accept)(unsigned char)) {
    int32_t p = position;
    while (p < end && accept((unsigned char)b[p]))
        ++p;
    return p - position;
}

bool IsBlank(unsigned char c) {
    return c == ' ' || c == '\t';
}

int32_t SkipBlanks(const char *b, int32_t end, int32_t p) {
    while (p < end && IsBlank((unsigned char)b[p]))
        ++p;
    return p;
}

bool IsEmailLocal(unsigned char c) {
    return IsWord(c) || c == '%' || c == '+' || c == '-' || c == '.';
}

bool IsEmailDomain(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || VAsciiIsDigit(c) || c == '.' || c == '-';
}

bool StopsUnquoted(unsigned char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '&' || c == ',' || c == ';' || c == '}' ||
           c == ']';
}

int32_t TwoDigits(const char *b) {
    return (b[0] - '0') * 10 + (b[1] - '0');
}

enum Kind { kJwt, kSecret, kEmail, kIp, kIdCard, kCard, kPhone, kKindCount };
const char *const kTokenWords[kKindCount] = {"JWT", "SECRET", "EMAIL", "IP", "IDCARD", "CARD", "PHONE"};
const char *const kCategories[kKindCount] = {"jwt", "secret", "email", "ip", "idCard", "card", "phone"};

// Seen remembers every distinct value of every kind with its token number, so repeats get their earlier
// token even after the mapping list is full.
struct Seen {
    struct Entry {
        int32_t kind;
        uint64_t hash;
        int32_t number;
        VStringA value;
    };
    Entry *entries = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;

    ~Seen() {
        for (int32_t i = 0; i < count; ++i)
            entries[i].~Entry();
        VFree(entries);
    }

    static uint64_t Hash(const char *b, int32_t n) {
        uint64_t h = 1469598103934665603ull;
        for (int32_t i = 0; i < n; ++i)
            h = (h ^ (unsigned char)b[i]) * 1099511628211ull;
        return h;
    }

    // Find returns the number of an earlier equal value of |kind|, or 0.
    int32_t Find(int32_t kind, uint64_t hash, const char *b, int32_t n) const {
        for (int32_t i = 0; i < count; ++i) {
            const Entry &e = entries[i];
            if (e.kind == kind && e.hash == hash && e.value.GetLength() == n &&
                memcmp(e.value.CStr(), b, n) == 0)
                return e.number;
        }
        return 0;
    }

    bool Add(int32_t kind, uint64_t hash, const char *b, int32_t n, int32_t number) {
        if (count == capacity) {
            int32_t grown = capacity ? capacity * 2 : 16;
            Entry *bigger = (Entry *)VMalloc((uint64_t)grown * sizeof(Entry));
            if (!bigger)
                return false;
            for (int32_t i = 0; i < count; ++i) {
                new (&bigger[i]) Entry{entries[i].kind, entries[i].hash, entries[i].number, entries[i].value};
                entries[i].~Entry();
            }
            VFree(entries);
            entries = bigger;
            capacity = grown;
        }
        new (&entries[count]) Entry{kind, hash, number, VStringA()};
        entries[count].value.SetString(b, n);
        ++count;
        return true;
    }
};

} // namespace

int32_t FVMatchJwtAt(const char *b, int32_t end, int32_t position) {
    if (end - position < kJwtMinLeft || !AtWordStart(b, position) || memcmp(b + position, "eyJ", 3) != 0)
        return 0;
    const int32_t minimum[3] = {kJwtMinFirstRun, kJwtMinSecondRun, kJwtMinThirdRun};
    int32_t p = position;
    for (int run = 0; run < 3; ++run) {
        if (run > 0) {
            if (p >= end || b[p] != '.')
                return 0;
            ++p;
        }
        int32_t n = RunOf(b, end, p, IsJwtByte);
        if (n < minimum[run])
            return 0;
        p += n;
    }
    return p - position;
}

int32_t FVMatchPrefixedSecretAt(const char *b, int32_t end, int32_t position) {
    if (!AtWordStart(b, position))
        return 0;
    for (const char *prefix : kPrefixes) {
        const int32_t n = (int32_t)strlen(prefix);
        if (end - position < n + kSecretMinRun || memcmp(b + position, prefix, n) != 0)
            continue;
        int32_t run = RunOf(b, end, position + n, IsTokenByte);
        if (run >= kSecretMinRun)
            return n + run;
    }
    return 0;
}

int32_t FVMatchSecretAt(const char *b, int32_t end, int32_t position, int32_t *valueOffset) {
    if (valueOffset)
        *valueOffset = 0;
    if (!AtWordStart(b, position))
        return 0;
    if (end - position >= 7 && VAsciiEqualNoCase(b + position, "bearer ", 7)) {
        int32_t p = SkipBlanks(b, end, position + 7);
        int32_t run = RunOf(b, end, p, IsTokenByte);
        if (run >= kSecretMinRun) {
            if (valueOffset)
                *valueOffset = p - position;
            return p + run - position;
        }
    }
    for (const char *name : kKeyNames) {
        const int32_t n = (int32_t)strlen(name);
        if (end - position < n || !VAsciiEqualNoCase(b + position, name, n))
            continue;
        int32_t p = position + n;
        if (p < end && (b[p] == '"' || b[p] == '\''))
            ++p;
        p = SkipBlanks(b, end, p);
        if (p >= end || (b[p] != ':' && b[p] != '='))
            continue;
        p = SkipBlanks(b, end, p + 1);
        char quote = 0;
        if (p < end && (b[p] == '"' || b[p] == '\''))
            quote = b[p++];
        int32_t valueStart = p;
        if (quote) {
            while (p < end && b[p] != quote && b[p] != '\r' && b[p] != '\n')
                ++p;
        } else {
            while (p < end && !StopsUnquoted((unsigned char)b[p]))
                ++p;
        }
        int32_t length = p - valueStart;
        if (length < kSecretMinValue)
            continue;
        // An existing token is not replaced again; an unquoted value stops at its closing "]".
        if (b[valueStart] == '[' && (b[p - 1] == ']' || (!quote && p < end && b[p] == ']')))
            continue;
        if (valueOffset)
            *valueOffset = valueStart - position;
        return p - position;
    }
    return 0;
}

int32_t FVMatchEmailAt(const char *b, int32_t end, int32_t position) {
    if (!AtWordStart(b, position))
        return 0;
    int32_t local = RunOf(b, end, position, IsEmailLocal);
    int32_t at = position + local;
    if (local < 1 || at >= end || b[at] != '@')
        return 0;
    int32_t domainStart = at + 1;
    int32_t domainEnd = domainStart + RunOf(b, end, domainStart, IsEmailDomain);
    if (domainEnd > domainStart && b[domainEnd - 1] == '.')
        --domainEnd;
    int32_t lastDot = -1;
    for (int32_t p = domainStart + 1; p < domainEnd; ++p)
        if (b[p] == '.')
            lastDot = p;
    if (lastDot < 0 || domainEnd - lastDot - 1 < 2)
        return 0;
    if (WordAfter(b, end, domainEnd))
        return 0;
    return domainEnd - position;
}

int32_t FVMatchIpv4At(const char *b, int32_t end, int32_t position) {
    if (position > 0 && (IsWord((unsigned char)b[position - 1]) || b[position - 1] == '.'))
        return 0;
    int32_t p = position;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (p >= end || b[p] != '.')
                return 0;
            ++p;
        }
        int32_t digits = RunOf(b, end, p, [](unsigned char c) { return VAsciiIsDigit(c); });
        if (digits < 1 || digits > kIpMaxPartDigits || (digits > 1 && b[p] == '0'))
            return 0;
        int32_t value = 0;
        for (int32_t k = 0; k < digits; ++k)
            value = value * 10 + (b[p + k] - '0');
        if (value > kIpMaxPart)
            return 0;
        p += digits;
    }
    if (p < end && (IsWord((unsigned char)b[p]) || b[p] == '.'))
        return 0;
    return p - position;
}

int32_t FVMatchIdCardAt(const char *b, int32_t end, int32_t position) {
    if (end - position < kIdCardLength || !AtWordStart(b, position))
        return 0;
    const char *d = b + position;
    if (d[0] < '1' || d[0] > '8')
        return 0;
    for (int i = 1; i < 17; ++i)
        if (!VAsciiIsDigit((unsigned char)d[i]))
            return 0;
    if (!VAsciiIsDigit((unsigned char)d[17]) && d[17] != 'X' && d[17] != 'x')
        return 0;
    int32_t year = TwoDigits(d + 6) * 100 + TwoDigits(d + 8);
    int32_t month = TwoDigits(d + 10), day = TwoDigits(d + 12);
    if (year < 1900 || year > 2099 || month < 1 || month > 12 || day < 1 || day > 31)
        return 0;
    if (WordAfter(b, end, position + kIdCardLength))
        return 0;
    return kIdCardLength;
}

int32_t FVMatchBankCardAt(const char *b, int32_t end, int32_t position) {
    if (position >= end || !AtWordStart(b, position) || b[position] < '3' || b[position] > '6')
        return 0;
    int32_t n = RunOf(b, end, position, [](unsigned char c) { return VAsciiIsDigit(c); });
    if (n < kCardMinDigits || n > kCardMaxDigits || WordAfter(b, end, position + n))
        return 0;
    int32_t sum = 0;
    for (int32_t i = 0; i < n; ++i) {
        int32_t digit = b[position + n - 1 - i] - '0';
        if (i % 2 == 1) {
            digit *= 2;
            if (digit > 9)
                digit -= 9;
        }
        sum += digit;
    }
    return sum % 10 == 0 ? n : 0;
}

int32_t FVMatchPhoneAt(const char *b, int32_t end, int32_t position) {
    if (end - position < kPhoneLength || !AtWordStart(b, position))
        return 0;
    const char *d = b + position;
    if (d[0] != '1' || d[1] < '3' || d[1] > '9')
        return 0;
    for (int i = 2; i < kPhoneLength; ++i)
        if (!VAsciiIsDigit((unsigned char)d[i]))
            return 0;
    return WordAfter(b, end, position + kPhoneLength) ? 0 : kPhoneLength;
}

VStringA FVRedactText(const VStringA &text, const FVRedactOptions *given) {
    const FVRedactOptions options = given ? *given : FVRedactOptions();
    const char *b = text.CStr();
    const int32_t end = text.GetLength();
    VStringA redacted;
    redacted.Reserve(end);
    VJsonWriter mappings;
    VJsonWriter::BeginArray(&mappings);
    int32_t counts[kKindCount] = {};
    int32_t numbers[kKindCount] = {};
    int32_t mapped = 0;
    Seen seen;
    int32_t p = 0;
    while (p < end) {
        int32_t length = 0, valueOffset = 0, kind = -1;
        if (options.jwt && (length = FVMatchJwtAt(b, end, p)) > 0)
            kind = kJwt;
        else if (options.secret && (length = FVMatchPrefixedSecretAt(b, end, p)) > 0)
            kind = kSecret;
        else if (options.secret && (length = FVMatchSecretAt(b, end, p, &valueOffset)) > 0)
            kind = kSecret;
        else if (options.email && (length = FVMatchEmailAt(b, end, p)) > 0)
            kind = kEmail;
        else if (options.ip && (length = FVMatchIpv4At(b, end, p)) > 0)
            kind = kIp;
        else if (options.idCard && (length = FVMatchIdCardAt(b, end, p)) > 0)
            kind = kIdCard;
        else if (options.bankCard && (length = FVMatchBankCardAt(b, end, p)) > 0)
            kind = kCard;
        else if (options.phone && (length = FVMatchPhoneAt(b, end, p)) > 0)
            kind = kPhone;
        if (kind < 0) {
            redacted += b[p++];
            continue;
        }
        redacted.Append(b + p, valueOffset);
        const char *value = b + p + valueOffset;
        const int32_t valueLength = length - valueOffset;
        const uint64_t hash = Seen::Hash(value, valueLength);
        int32_t number = seen.Find(kind, hash, value, valueLength);
        VStringA token;
        if (number == 0) {
            number = ++numbers[kind];
            seen.Add(kind, hash, value, valueLength, number);
            token.Format("[%s_%d]", kTokenWords[kind], number);
            if (mapped < kFVRedactMaxMappings) {
                VStringA mappedValue;
                mappedValue.SetString(value, valueLength);
                VJsonWriter::BeginObject(&mappings);
                VJsonWriter::FieldString(&mappings, "token", token.CStr());
                VJsonWriter::FieldString(&mappings, "value", mappedValue.CStr());
                VJsonWriter::FieldString(&mappings, "category", kCategories[kind]);
                VJsonWriter::EndObject(&mappings);
                ++mapped;
            }
        } else {
            token.Format("[%s_%d]", kTokenWords[kind], number);
        }
        redacted += token;
        ++counts[kind];
        p += length;
    }
    int32_t total = 0;
    for (int32_t c : counts)
        total += c;
    VJsonWriter::EndArray(&mappings);
    VJsonWriter out;
    VJsonWriter::BeginObject(&out);
    VJsonWriter::FieldBool(&out, "ok", true);
    VJsonWriter::FieldString(&out, "redacted", redacted.CStr());
    VJsonWriter::FieldInt(&out, "total", total);
    VJsonWriter::Key(&out, "counts");
    VJsonWriter::BeginObject(&out);
    VJsonWriter::FieldInt(&out, "phone", counts[kPhone]);
    VJsonWriter::FieldInt(&out, "idCard", counts[kIdCard]);
    VJsonWriter::FieldInt(&out, "email", counts[kEmail]);
    VJsonWriter::FieldInt(&out, "ip", counts[kIp]);
    VJsonWriter::FieldInt(&out, "jwt", counts[kJwt]);
    VJsonWriter::FieldInt(&out, "secret", counts[kSecret]);
    VJsonWriter::FieldInt(&out, "card", counts[kCard]);
    VJsonWriter::EndObject(&out);
    VJsonWriter::FieldRaw(&out, "mappings", mappings.text.CStr());
    // Values beyond the mapping cap still got tokens but cannot be restored; the count lets the page warn
    // before the redacted text replaces a document.
    int32_t distinct = 0;
    for (int32_t n : numbers)
        distinct += n;
    if (distinct > mapped)
        VJsonWriter::FieldInt(&out, "unmapped", distinct - mapped);
    VJsonWriter::EndObject(&out);
    return out.failed ? VStringA() : out.text;
}

VStringA FVRestoreRedacted(const VStringA &text, const char *mappingsJson) {
    if (!mappingsJson || !*mappingsJson)
        return text;
    VJsonValue root;
    if (VJsonParse(&root, mappingsJson) != 0)
        return text;
    VStringA result = text;
    if (VJsonGetType(&root) == kJsonArray) {
        FVSearchOptions literal;
        literal.caseSensitive = 1;
        const uint64_t n = VJsonArraySize(&root);
        for (uint64_t i = 0; i < n; ++i) {
            const VJsonValue *element = VJsonArrayAt(&root, i);
            if (VJsonGetType(element) != kJsonObject)
                continue;
            const VJsonValue *token = VJsonObjectGet(element, "token");
            if (VJsonGetType(token) != kJsonString || VJsonStringLength(token) == 0)
                continue;
            const VJsonValue *value = VJsonObjectGet(element, "value");
            VStringA tokenText, valueText;
            tokenText.SetString(VJsonGetString(token), (int)VJsonStringLength(token));
            if (VJsonGetType(value) == kJsonString)
                valueText.SetString(VJsonGetString(value), (int)VJsonStringLength(value));
            result = FVReplaceAll(result, tokenText, valueText, &literal, nullptr, nullptr);
        }
    }
    VJsonFree(&root);
    return result;
}
