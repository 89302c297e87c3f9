// Validity periods and the current time; see VX509Validity.h.
#include "velora/VClasses/Tls/VX509Validity.h"

#include <cstring>

#include "velora/VClasses/Base/VTime.h"
#include "velora/VClasses/Tls/VDer.h"
#include "velora/VClasses/Tls/VX509Cert.h"

namespace {

// kFileTimeUnixOffset: 100 ns units from 1601-01-01 to 1970-01-01.
constexpr uint64_t kFileTimeUnixOffset = 116444736000000000ull;
// One second is 10,000,000 units of 100 ns.
constexpr uint64_t kFileTimeUnitsPerSecond = 10000000ull;
// kTimeBufferBytes: the longest time text the validity check copies (longer texts are malformed anyway).
constexpr int kTimeBufferBytes = 24;
// kMaxYear: four digits.
constexpr int kMaxYear = 9999;

// Fills from the right with zero padding and no terminator: 7 in two places gives "07". Digits
// beyond |count| are dropped, so 10000 in four places would give "0000".
void PutDigits(char *out, int value, int count) {
    for (int i = count - 1; i >= 0; --i) {
        out[i] = (char)('0' + value % 10);
        value /= 10;
    }
}

// True for an empty text, so callers test the exact length first.
bool AllDigits(const char *text, int length) {
    for (int i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
    }
    return true;
}

// ReadTime reads one time element into |buffer|.
bool ReadTime(const uint8_t **cursor, const uint8_t *end, char *buffer, int capacity, int *outLength,
              bool *outGeneralized) {
    uint8_t tag;
    const uint8_t *content;
    int length;
    if (!VDerNext(cursor, end, &tag, &content, &length))
        return false;
    // The length is held against |capacity| before the copy, so a text that is too long is
    // refused, not shortened.
    if ((tag != kDerTagUtcTime && tag != kDerTagGeneralizedTime) || length > capacity)
        return false;
    std::memcpy(buffer, content, (size_t)length);
    *outLength = length;
    *outGeneralized = tag == kDerTagGeneralizedTime;
    return true;
}

} // namespace

// Writes 14 digits, YYYYMMDDHHMMSS in UTC, without a terminator. This is the same form
// VX509NormalizeTime produces, which lets VX509TimeWithin compare the two directly.
void VTlsCurrentTime(char *out) {
    if (!out)
        return;
    uint64_t fileTime = VTimeNowFileTime();
    // The subtraction is unsigned, so a clock before 1970 would wrap to a far future time; it is
    // held at 0 instead. A clock 864,000,000,000 units past the offset gives 86400 seconds, which
    // is 1970-01-02.
    uint64_t seconds = fileTime > kFileTimeUnixOffset ? (fileTime - kFileTimeUnixOffset) / kFileTimeUnitsPerSecond : 0;
    VCivilTime civil;
    VTimeUnixToCivil(seconds, &civil);
    // A five-digit year would lose its first digit in PutDigits and sort before every real date,
    // so the latest four-digit time stands in.
    if (civil.year > kMaxYear) {
        std::memcpy(out, "99991231235959", kX509TimeLength);
        return;
    }
    PutDigits(out, civil.year, 4);
    PutDigits(out + 4, civil.month, 2);
    PutDigits(out + 6, civil.day, 2);
    PutDigits(out + 8, civil.hour, 2);
    PutDigits(out + 10, civil.minute, 2);
    PutDigits(out + 12, civil.second, 2);
}

// Answers both times as the raw text of the certificate, unterminated, with a flag telling which
// of the two time types each one had. The outputs are written only after everything has been read,
// so a failure leaves them untouched.
bool VX509GetValidity(const uint8_t *cert, int length, char *notBefore, int notBeforeCapacity,
                      int *outNotBeforeLength, bool *outNotBeforeGeneralized, char *notAfter,
                      int notAfterCapacity, int *outNotAfterLength, bool *outNotAfterGeneralized) {
    if (!notBefore || !outNotBeforeLength || !outNotBeforeGeneralized || !notAfter || !outNotAfterLength ||
        !outNotAfterGeneralized)
        return false;
    const uint8_t *span;
    int spanLength;
    uint8_t tag;
    if (!VX509GetTbsElement(cert, length, 3, &span, &spanLength, &tag) || tag != kDerTagSequence)
        return false;
    int contentLength;
    // The span still begins with the SEQUENCE header, which is stepped over to reach the two
    // times.
    int header = VDerReadHeader(span, spanLength, &tag, &contentLength);
    if (header < 0)
        return false;
    const uint8_t *cursor = span + header;
    const uint8_t *end = cursor + contentLength;
    char before[kTimeBufferBytes * 4], after[kTimeBufferBytes * 4];
    int beforeLength, afterLength;
    bool beforeGeneralized, afterGeneralized;
    // The limit is the smaller of the caller's room and the local buffer, so neither the read nor
    // the later copy can overrun.
    int beforeCap = notBeforeCapacity < (int)sizeof(before) ? notBeforeCapacity : (int)sizeof(before);
    int afterCap = notAfterCapacity < (int)sizeof(after) ? notAfterCapacity : (int)sizeof(after);
    // The two times must fill the SEQUENCE exactly; anything after the second one fails the read.
    if (!ReadTime(&cursor, end, before, beforeCap, &beforeLength, &beforeGeneralized) ||
        !ReadTime(&cursor, end, after, afterCap, &afterLength, &afterGeneralized) || cursor != end)
        return false;
    std::memcpy(notBefore, before, (size_t)beforeLength);
    std::memcpy(notAfter, after, (size_t)afterLength);
    *outNotBeforeLength = beforeLength;
    *outNotBeforeGeneralized = beforeGeneralized;
    *outNotAfterLength = afterLength;
    *outNotAfterGeneralized = afterGeneralized;
    return true;
}

bool VX509NormalizeTime(const char *text, int length, bool isGeneralized, char *out) {
    if (!text || length <= 0 || !out)
        return false;
    // Dropping the 'Z' leaves 14 digits for a GeneralizedTime and 12 for a UTCTime. Fractions of a
    // second or a zone offset then fail the length or digit test.
    if (text[length - 1] == 'Z')
        --length;
    if (isGeneralized) {
        if (length != kX509TimeLength || !AllDigits(text, length))
            return false;
        std::memcpy(out, text, kX509TimeLength);
        return true;
    }
    if (length != 12 || !AllDigits(text, length))
        return false;
    // Two-digit years 50 to 99 belong to the 1900s and 00 to 49 to the 2000s: "491231235959Z"
    // becomes 20491231235959, while "500101000000Z" becomes 19500101000000.
    bool before2000 = (text[0] - '0') * 10 + (text[1] - '0') >= 50;
    out[0] = before2000 ? '1' : '2';
    out[1] = before2000 ? '9' : '0';
    std::memcpy(out + 2, text, 12);
    return true;
}

bool VX509GetValidityPeriod(const uint8_t *cert, int length, char *outNotBefore, char *outNotAfter) {
    if (!outNotBefore || !outNotAfter)
        return false;
    char before[kTimeBufferBytes], after[kTimeBufferBytes];
    int beforeLength, afterLength;
    bool beforeGeneralized, afterGeneralized;
    if (!VX509GetValidity(cert, length, before, kTimeBufferBytes, &beforeLength, &beforeGeneralized, after,
                          kTimeBufferBytes, &afterLength, &afterGeneralized))
        return false;
    // Both times are normalized into locals first, so a bad notAfter does not leave the caller
    // with only notBefore set.
    char notBefore[kX509TimeLength], notAfter[kX509TimeLength];
    if (!VX509NormalizeTime(before, beforeLength, beforeGeneralized, notBefore) ||
        !VX509NormalizeTime(after, afterLength, afterGeneralized, notAfter))
        return false;
    std::memcpy(outNotBefore, notBefore, kX509TimeLength);
    std::memcpy(outNotAfter, notAfter, kX509TimeLength);
    return true;
}

// With fixed-width digits, largest unit first, byte order is time order, so memcmp is enough. Both
// ends count as inside: a |now| equal to |notAfter| still passes. Only |now| may be null.
bool VX509TimeWithin(const char *now, const char *notBefore, const char *notAfter) {
    return now && std::memcmp(now, notBefore, kX509TimeLength) >= 0 &&
           std::memcmp(now, notAfter, kX509TimeLength) <= 0;
}

bool VX509CheckValidity(const uint8_t *cert, int length, const char *now) {
    char notBefore[kX509TimeLength], notAfter[kX509TimeLength];
    return now && VX509GetValidityPeriod(cert, length, notBefore, notAfter) &&
           VX509TimeWithin(now, notBefore, notAfter);
}
