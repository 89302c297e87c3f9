// The printf engine: a parser for the %-directives, integer and text conversions, and floating-point
// conversions over double-conversion's digit generator with the C library's round-half-even on exact ties.
#include "velora/VClasses/Base/VPrintf.h"

#include <double-conversion/double-to-string.h>

#include <cstdint>
#include <cstring>

namespace {

using double_conversion::DoubleToStringConverter;

// kMaxFixedDigits and kMaxPrecisionDigits are the most digits double-conversion generates after the point
// (fixed notation) and in all (precision notation); further requested digits are written as zeros.
constexpr int kMaxFixedDigits = DoubleToStringConverter::kMaxFixedDigitsAfterPoint;
constexpr int kMaxPrecisionDigits = DoubleToStringConverter::kMaxPrecisionDigits;
// kDigitBufferSize holds the digits of the largest double in fixed notation with kMaxFixedDigits decimals.
constexpr int kDigitBufferSize = 1100;
// kDefaultFloatPrecision is the precision of %f, %e and %g when none is given.
constexpr int kDefaultFloatPrecision = 6;
// kMaxFivePower is the largest t with 5^t below 2^53 (the mantissa range), used by the tie test.
constexpr int kMaxFivePower = 22;
// kHexMantissaDigits is the number of hexadecimal digits of a double's fraction.
constexpr int kHexMantissaDigits = 13;

// Output collects the formatted bytes into a caller buffer, counting everything that would have been written.
struct Output {
    // Points at the caller's bytes, and may be null when capacity is 0, since Put and Fill touch
    // it only while length is below capacity.
    char *buffer;
    // Counts the text bytes that fit, without the terminator, for which VVsnprintf holds back one
    // byte.
    uint64_t capacity;
    // Keeps growing after the buffer is full, so it can exceed capacity. Code that indexes buffer
    // with it must compare the two first.
    uint64_t length;

    // Copies only what fits but adds the whole count to length. With 2 bytes of room, a 5-byte
    // piece stores 2 bytes and still advances length by 5, which makes later calls store nothing.
    void Put(const char *bytes, uint64_t count) {
        if (length < capacity) {
            uint64_t room = capacity - length;
            memcpy(buffer + length, bytes, count < room ? count : room);
        }
        length += count;
    }
    // Does for a repeated byte what Put does for text. The memset is limited to the room left, so
    // a huge width costs only arithmetic once the buffer is full.
    void Fill(char byte, uint64_t count) {
        if (length < capacity) {
            uint64_t room = capacity - length;
            memset(buffer + length, byte, count < room ? count : room);
        }
        length += count;
    }
};

// Holds one parsed directive; Run makes a fresh one for each %, so no flag carries over to the
// next.
struct Spec {
    bool left = false, plus = false, space = false, alternate = false, zero = false;
    // Is not negative once parsed, which the unsigned arithmetic in Emit relies on. It has 64 bits
    // so that the most negative int taken by a * can be negated without overflow.
    int64_t width = 0;
    // Uses -1 for "not given", which differs from an explicit 0: %d of 0 prints "0", while %.0d of
    // 0 prints nothing.
    int precision = -1;
    // Groups modifiers by how the argument is fetched: l, ll, q and j share kLong, z and t share
    // kSize, and both groups read 64 bits.
    enum Length { kNone, kChar, kShort, kLong, kSize, kLongDouble } length = kNone;
    char conversion = 0;
};

// Emit writes a body made of |prefix| (sign or 0x), |head|, |zeros| zero digits and |tail|, padded to the
// width: spaces in front, spaces behind (left), or zeros between prefix and head (zero flag).
void Emit(Output &out, const Spec &spec, bool zeroPad, const char *prefix, uint64_t prefixLength,
          const char *head, uint64_t headLength, uint64_t zeros, const char *tail, uint64_t tailLength) {
    uint64_t body = prefixLength + headLength + zeros + tailLength;
    // Compares before subtracting, because the operands are unsigned and a body longer than the
    // width would wrap to an enormous pad.
    uint64_t pad = static_cast<uint64_t>(spec.width) > body ? static_cast<uint64_t>(spec.width) - body : 0;
    if (!spec.left && !zeroPad) {
        out.Fill(' ', pad);
    }
    out.Put(prefix, prefixLength);
    // Zero padding goes after the prefix so that the sign or 0x stays in front: %08.2f of -3.14159
    // has the 5-byte body "-3.14", a pad of 3, and becomes "-0003.14". The left flag wins over
    // zero padding.
    if (!spec.left && zeroPad) {
        out.Fill('0', pad);
    }
    out.Put(head, headLength);
    out.Fill('0', zeros);
    out.Put(tail, tailLength);
    if (spec.left) {
        out.Fill(' ', pad);
    }
}

// Builds the digits of |magnitude| and leaves padding to Emit. The sign comes separately in
// |negative| and is looked at only when |isSigned|, so + and space have no effect on unsigned
// conversions.
void FormatInteger(Output &out, const Spec &spec, uint64_t magnitude, bool negative, bool isSigned) {
    // The longest case is a 64-bit value in octal, which takes 22 digits.
    char digits[24];
    int count = 0;
    int base = 10;
    const char *alphabet = "0123456789abcdef";
    switch (spec.conversion) {
    case 'o':
        base = 8;
        break;
    case 'x':
        base = 16;
        break;
    case 'X':
        base = 16;
        alphabet = "0123456789ABCDEF";
        break;
    default:
        break;
    }
    // Fills the array from its end, lowest digit first, so the text needs no reversing. A
    // magnitude of 0 yields no digits at all; the precision below supplies its zero.
    for (uint64_t v = magnitude; v != 0; v /= static_cast<unsigned>(base)) {
        digits[sizeof(digits) - 1 - count++] = alphabet[v % static_cast<unsigned>(base)];
    }
    const char *start = digits + sizeof(digits) - count;
    // Two bytes are enough because a sign occurs only with the signed conversions and 0x only with
    // the hexadecimal ones, which Run passes as unsigned.
    char prefix[2];
    int prefixLength = 0;
    if (isSigned) {
        if (negative) {
            prefix[prefixLength++] = '-';
        } else if (spec.plus) {
            prefix[prefixLength++] = '+';
        } else if (spec.space) {
            prefix[prefixLength++] = ' ';
        }
    }
    // A default precision of 1 is what makes a plain 0 print as "0": count is 0, so one precision
    // zero is written.
    int precision = spec.precision < 0 ? 1 : spec.precision;
    if (spec.alternate && base == 16 && magnitude != 0) {
        prefix[prefixLength++] = '0';
        prefix[prefixLength++] = spec.conversion;
    }
    // A precision above count already puts a zero in front, so nothing is added then. For %#o of 8
    // the digits are "10", precision becomes 3 and the result is "010"; for %#.0o of 0 it becomes
    // 1 and gives "0".
    if (spec.alternate && base == 8 && precision <= count) {
        // The alternate form of %o guarantees a leading zero digit.
        if (count == 0 || start[0] != '0') {
            precision = count + 1;
        }
    }
    uint64_t zeros = precision > count ? static_cast<uint64_t>(precision - count) : 0;
    // An explicit precision switches the 0 flag off, as C requires: %05.3d of 7 gives "  007", not
    // "00007".
    bool zeroPad = spec.zero && !spec.left && spec.precision < 0;
    // Precision zeros go in front of the digits: an empty head, the zeros, then the digits as the tail.
    Emit(out, spec, zeroPad, prefix, static_cast<uint64_t>(prefixLength), "", 0, zeros, start,
         static_cast<uint64_t>(count));
}

// Digits of a positive finite double: value = 0.digits x 10^point, |length| digits (more are zeros).
struct Digits {
    // Is read through length, never as a terminated string; rounding changes length without
    // writing a new terminator.
    char text[kDigitBufferSize];
    int length;
    // May be zero or negative for small values: 0.0001 has the digit "1" and point -3.
    int point;
};

// IsDecimalTie tells whether |v| x 2 x 10^|s| is an odd integer, i.e. whether rounding |v| to a multiple of
// 10^-|s| is an exact halfway case.
bool IsDecimalTie(double v, int s) {
    // Splits the double into mantissa x 2^q. Normal numbers get their implicit top bit back;
    // subnormals have none and share the fixed exponent -1074.
    uint64_t bits;
    memcpy(&bits, &v, sizeof(bits));
    int exponentField = static_cast<int>((bits >> 52) & 0x7FF);
    uint64_t mantissa = bits & ((uint64_t(1) << 52) - 1);
    int q;
    if (exponentField == 0) {
        q = -1074;
    } else {
        mantissa |= uint64_t(1) << 52;
        q = exponentField - 1075;
    }
    // Zero is never a tie, and it has to leave here because __builtin_ctzll is undefined for 0. %f
    // of 0 takes this path.
    if (mantissa == 0) {
        return false;
    }
    // Makes the mantissa odd, so that all factors of two are in q and the parity test becomes a
    // test of q alone. For 0.125 this leaves mantissa 1 and q = -3.
    int trailing = __builtin_ctzll(mantissa);
    mantissa >>= trailing;
    q += trailing;
    // v x 2 x 10^s equals mantissa x 5^s x 2^(q+1+s). The first two factors are odd, so the
    // product is an odd integer exactly when the power of two is 2^0. For 0.125 and s = 2, -3+1+2
    // is 0: a tie between 0.12 and 0.13.
    if (s >= 0) {
        return q + 1 + s == 0;
    }
    // Rounding to tens or higher divides by 5^t, so the mantissa must also be a multiple of it. A
    // nonzero mantissa below 2^53 cannot be a multiple of a larger power than 5^22, which also
    // keeps the loop below within 64 bits. For 25 and t = 1, q is 0 and 25 % 5 is 0: a tie between
    // 20 and 30.
    int t = -s;
    if (t > kMaxFivePower || q + 1 - t != 0) {
        return false;
    }
    uint64_t power = 1;
    for (int i = 0; i < t; ++i) {
        power *= 5;
    }
    return mantissa % power == 0;
}

// RoundHalfEvenAfterTie drops the final '5' of exact digits and rounds the rest to even.
void RoundHalfEvenAfterTie(Digits &d) {
    --d.length;
    // An even last digit stays, as 2.5 gives "2". No digits left means the value was a lone 5,
    // such as 0.5 to no decimals, whose neighbour is the even 0; the empty digits then read as
    // zeros.
    if (d.length == 0 || (d.text[d.length - 1] - '0') % 2 == 0) {
        return;
    }
    // An odd last digit rounds up, and the carry runs left through the nines.
    int i = d.length - 1;
    while (i >= 0 && d.text[i] == '9') {
        d.text[i] = '0';
        --i;
    }
    if (i >= 0) {
        ++d.text[i];
        return;
    }
    // Every digit was a 9, so the number grows by one place: 9.5 leaves "9", which turns to "0"
    // and then "10", with point going from 1 to 2.
    memmove(d.text + 1, d.text, static_cast<size_t>(d.length));
    d.text[0] = '1';
    ++d.length;
    ++d.point;
}

// Callers pass the magnitude, so the returned sign is ignored. |requested| counts digits after the
// point in FIXED mode and significant digits in PRECISION mode.
void Generate(double v, DoubleToStringConverter::DtoaMode mode, int requested, Digits &d) {
    bool sign = false;
    DoubleToStringConverter::DoubleToAscii(v, mode, requested, d.text, kDigitBufferSize, &sign, &d.length,
                                           &d.point);
}

// FixedDigits rounds |v| (positive, finite) to |decimals| places after the point (at most kMaxFixedDigits).
void FixedDigits(double v, int decimals, Digits &d) {
    // One more decimal than wanted is generated so that the exact tie digit is visible, hence the
    // strict limit. In a tie the expansion ends with that 5: 0.125 to 2 places gives "125", then
    // "12".
    if (decimals < kMaxFixedDigits && IsDecimalTie(v, decimals)) {
        Generate(v, DoubleToStringConverter::FIXED, decimals + 1, d);
        if (d.length > 0 && d.text[d.length - 1] == '5') {
            RoundHalfEvenAfterTie(d);
            return;
        }
    }
    Generate(v, DoubleToStringConverter::FIXED, decimals, d);
}

// PrecisionDigits rounds |v| (positive, finite) to |count| significant digits (at most kMaxPrecisionDigits).
void PrecisionDigits(double v, int count, Digits &d) {
    if (count < kMaxPrecisionDigits) {
        // The extra digit serves two purposes: it gives the decimal exponent needed to place the
        // tie test, and it shows whether a 5 follows the wanted digits.
        Generate(v, DoubleToStringConverter::PRECISION, count + 1, d);
        int exponent = d.point - 1;
        // A final '5' alone proves nothing, because these digits may be rounded themselves. 1.45
        // is stored slightly below 1.45; three digits give "145", but the tie test fails and the
        // value is not treated as halfway.
        if (d.length == count + 1 && d.text[count] == '5' && IsDecimalTie(v, count - 1 - exponent)) {
            RoundHalfEvenAfterTie(d);
            return;
        }
    }
    // Starts again from |v| instead of shortening the digits above, which would round twice: 1.45
    // to two digits gives "14" here, where rounding "145" upward would give "15".
    Generate(v, DoubleToStringConverter::PRECISION, count, d);
}

// DigitAt returns digit |i| of |d| (zeros beyond its length).
char DigitAt(const Digits &d, int i) {
    // Negative indexes count as zeros too; WriteFraction uses them for the zeros between the point
    // and the first digit of a small value.
    return i >= 0 && i < d.length ? d.text[i] : '0';
}

// Writes the letter, a sign and the exponent to |to| and returns the byte count, without a
// terminator.
int WriteExponent(char *to, char letter, int exponent) {
    int n = 0;
    to[n++] = letter;
    to[n++] = exponent < 0 ? '-' : '+';
    unsigned magnitude = static_cast<unsigned>(exponent < 0 ? -exponent : exponent);
    char reversed[8];
    int count = 0;
    do {
        reversed[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    // Decimal exponents have at least two digits, as in 1e+05; binary ones have no minimum, as in
    // 0x1p+3.
    if (letter != 'p' && letter != 'P' && count < 2) {
        reversed[count++] = '0';
    }
    while (count > 0) {
        to[n++] = reversed[--count];
    }
    return n;
}

// Body of a floating-point conversion: head, then |zeros| zero digits, then tail.
struct FloatBody {
    // Has room for all the generated digits plus the point; zeros beyond the digit limits are only
    // counted in the zeros field, so a large precision needs no larger buffer.
    char head[kDigitBufferSize + 16];
    int headLength = 0;
    uint64_t zeros = 0;
    char tail[16];
    int tailLength = 0;
};

// WriteFraction appends '.' and |decimals| digits of |d| starting at digit |first| (at most |limit| of them
// generated, the rest counted as zeros), then drops trailing zeros when |trimZeros| and the point when no
// digit follows it and |forcePoint| is not set.
void WriteFraction(const Digits &d, int first, int decimals, int limit, bool forcePoint, bool trimZeros,
                   FloatBody &body) {
    int n = body.headLength;
    int fractionStart = n + 1;
    body.head[n++] = '.';
    int generated = decimals < limit ? decimals : limit;
    for (int i = 0; i < generated; ++i) {
        body.head[n++] = DigitAt(d, first + i);
    }
    body.zeros = static_cast<uint64_t>(decimals - generated);
    // The counted zeros come last in the fraction, so trimming discards them first and then goes
    // on into the written digits.
    if (trimZeros) {
        body.zeros = 0;
        while (n > fractionStart && body.head[n - 1] == '0') {
            --n;
        }
    }
    // Equality means that no digit follows the point, either because none was asked for or because
    // all were trimmed.
    if (n == fractionStart && !forcePoint) {
        --n;
    }
    body.headLength = n;
}

// FixedBody writes the digits |d| (value 0.d x 10^point) with |decimals| places after the point.
void FixedBody(const Digits &d, int decimals, bool forcePoint, bool trimZeros, FloatBody &body) {
    int n = 0;
    if (d.point <= 0) {
        body.head[n++] = '0';
    } else {
        for (int i = 0; i < d.point; ++i) {
            body.head[n++] = DigitAt(d, i);
        }
    }
    body.headLength = n;
    // Starting at d.point also covers small values: 0.0001 has point -3, so indexes -3 to -1 give
    // three zeros before the digit 1.
    WriteFraction(d, d.point, decimals, kMaxFixedDigits, forcePoint, trimZeros, body);
}

// ExponentBody writes |d| as d.ddd with |decimals| places and the decimal exponent |exponent|.
void ExponentBody(const Digits &d, int decimals, int exponent, bool forcePoint, bool trimZeros, char letter,
                  FloatBody &body) {
    body.head[0] = DigitAt(d, 0);
    body.headLength = 1;
    // The limit is one less than the generator's maximum because one digit already stands before
    // the point.
    WriteFraction(d, 1, decimals, kMaxPrecisionDigits - 1, forcePoint, trimZeros, body);
    body.tailLength = WriteExponent(body.tail, letter, exponent);
}

// Takes the hexadecimal digits straight from the bits of |v|, so without a precision the result is
// exact. The caller puts the sign and 0x in the prefix.
void HexBody(double v, const Spec &spec, bool upper, FloatBody &body) {
    uint64_t bits;
    memcpy(&bits, &v, sizeof(bits));
    int exponentField = static_cast<int>((bits >> 52) & 0x7FF);
    uint64_t fraction = bits & ((uint64_t(1) << 52) - 1);
    // Zero and subnormals have no implicit leading 1 and print with 0 in front; subnormals keep
    // the exponent -1022 rather than being normalised.
    uint64_t lead = exponentField == 0 ? 0 : 1;
    int exponent = exponentField == 0 ? (fraction == 0 ? 0 : -1022) : exponentField - 1023;
    const char *alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    int digits = kHexMantissaDigits;
    if (spec.precision >= 0 && spec.precision < kHexMantissaDigits) {
        // Each dropped digit is 4 bits. The lead bit is rounded together with the fraction so that
        // a carry can reach it, and an exact half goes to the even neighbour.
        int shift = 4 * (kHexMantissaDigits - spec.precision);
        uint64_t value = (lead << 52) | fraction;
        uint64_t remainder = value & ((uint64_t(1) << shift) - 1);
        uint64_t half = uint64_t(1) << (shift - 1);
        value >>= shift;
        if (remainder > half || (remainder == half && (value & 1) != 0)) {
            ++value;
        }
        digits = spec.precision;
        // After a carry the lead can be 2 while the exponent stays: %.0a of 1.5 has a remainder of
        // exactly half and an odd value 1, so it becomes 0x2p+0.
        lead = value >> (4 * digits);
        fraction = digits == 0 ? 0 : value & ((uint64_t(1) << (4 * digits)) - 1);
    }
    int n = 0;
    body.head[n++] = alphabet[lead];
    char nibbles[kHexMantissaDigits];
    for (int i = digits - 1; i >= 0; --i) {
        nibbles[i] = alphabet[fraction & 0xF];
        fraction >>= 4;
    }
    int kept = digits;
    // Trailing zeros are dropped only when no precision was given; a given precision fixes the
    // number of digits.
    if (spec.precision < 0) {
        while (kept > 0 && nibbles[kept - 1] == '0') {
            --kept;
        }
    }
    uint64_t extra =
        spec.precision > kHexMantissaDigits ? static_cast<uint64_t>(spec.precision - kHexMantissaDigits) : 0;
    if (kept > 0 || extra > 0 || spec.alternate) {
        body.head[n++] = '.';
    }
    for (int i = 0; i < kept; ++i) {
        body.head[n++] = nibbles[i];
    }
    body.headLength = n;
    body.zeros = extra;
    body.tailLength = WriteExponent(body.tail, upper ? 'P' : 'p', exponent);
}

void FormatDouble(Output &out, const Spec &spec, double v) {
    char conversion = spec.conversion;
    bool upper = conversion == 'F' || conversion == 'E' || conversion == 'G' || conversion == 'A';
    uint64_t bits;
    memcpy(&bits, &v, sizeof(bits));
    // Reads the sign bit instead of comparing with 0, so that -0.0 keeps its minus sign.
    bool negative = (bits >> 63) != 0;
    // Must hold a sign and, for %a, also 0x: three bytes at most.
    char prefix[4];
    int prefixLength = 0;
    if (negative) {
        prefix[prefixLength++] = '-';
    } else if (spec.plus) {
        prefix[prefixLength++] = '+';
    } else if (spec.space) {
        prefix[prefixLength++] = ' ';
    }
    double magnitude = negative ? -v : v;
    // A NaN differs from itself, and only infinity exceeds the largest finite double. Both must
    // leave before digit generation, which expects finite values, and are padded with spaces even
    // under the 0 flag.
    if (magnitude != magnitude || magnitude > 1.7976931348623157e308) {
        const char *word = magnitude != magnitude ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
        Emit(out, spec, false, prefix, static_cast<uint64_t>(prefixLength), word, 3, 0, "", 0);
        return;
    }
    FloatBody body;
    Digits digits;
    int precision = spec.precision < 0 ? kDefaultFloatPrecision : spec.precision;
    switch (conversion) {
    case 'f':
    case 'F': {
        // Only the generator's request is capped; FixedBody gets the full precision and counts the
        // remaining places as zeros.
        FixedDigits(magnitude, precision < kMaxFixedDigits ? precision : kMaxFixedDigits, digits);
        FixedBody(digits, precision, spec.alternate, false, body);
        break;
    }
    case 'e':
    case 'E': {
        int count = precision + 1 < kMaxPrecisionDigits ? precision + 1 : kMaxPrecisionDigits;
        int exponent = 0;
        // Zero has no leading digit to take an exponent from, so it gets empty digits, which read
        // as zeros, and exponent 0.
        if (magnitude == 0) {
            digits.length = 0;
            digits.point = 1;
        } else {
            PrecisionDigits(magnitude, count, digits);
            exponent = digits.point - 1;
        }
        ExponentBody(digits, precision, exponent, spec.alternate, false, upper ? 'E' : 'e', body);
        break;
    }
    case 'g':
    case 'G': {
        // A precision of 0 counts as 1 here, since %g needs at least one significant digit.
        int p = precision == 0 ? 1 : precision;
        int count = p < kMaxPrecisionDigits ? p : kMaxPrecisionDigits;
        int exponent = 0;
        if (magnitude == 0) {
            digits.length = 0;
            digits.point = 1;
        } else {
            PrecisionDigits(magnitude, count, digits);
            exponent = digits.point - 1;
        }
        bool trim = !spec.alternate;
        // The choice uses the exponent after rounding. For 999999.5 under %g the six digits round
        // up to 1000000, the exponent becomes 6, which is no longer below p = 6, and the result is
        // "1e+06".
        if (p > exponent && exponent >= -4) {
            FixedBody(digits, p - 1 - exponent, spec.alternate, trim, body);
        } else {
            ExponentBody(digits, p - 1, exponent, spec.alternate, trim, upper ? 'E' : 'e', body);
        }
        break;
    }
    default: { // 'a', 'A'
        prefix[prefixLength++] = '0';
        prefix[prefixLength++] = upper ? 'X' : 'x';
        HexBody(magnitude, spec, upper, body);
        break;
    }
    }
    Emit(out, spec, spec.zero && !spec.left, prefix, static_cast<uint64_t>(prefixLength), body.head,
         static_cast<uint64_t>(body.headLength), body.zeros, body.tail,
         static_cast<uint64_t>(body.tailLength));
}

// Writes |text| cut to the precision and padded to the width. Both count bytes, not characters, so
// a precision can end inside a multi-byte UTF-8 sequence.
void FormatText(Output &out, const Spec &spec, const char *text) {
    if (text == nullptr) {
        // The replacement word is written whole or not at all: a precision below its 6 bytes gives
        // an empty text instead of a part of it.
        text = spec.precision >= 0 && spec.precision < 6 ? "" : "(null)";
    }
    uint64_t length;
    if (spec.precision >= 0) {
        // The search stops at the precision, so text without a terminator is accepted when at
        // least that many bytes can be read.
        const void *end = memchr(text, 0, static_cast<size_t>(spec.precision));
        length = end != nullptr ? static_cast<uint64_t>(static_cast<const char *>(end) - text)
                                : static_cast<uint64_t>(spec.precision);
    } else {
        length = strlen(text);
    }
    Emit(out, spec, false, "", 0, text, length, 0, "", 0);
}

// ParseNumber reads decimal digits, saturating far above any sensible width.
int64_t ParseNumber(const char *&p) {
    int64_t value = 0;
    while (*p >= '0' && *p <= '9') {
        // Digits past the limit are skipped but still consumed. The value stays below about 1.1 x
        // 10^13, far from overflow, and the parser continues at the right character.
        if (value < (int64_t(1) << 40)) {
            value = value * 10 + (*p - '0');
        }
        ++p;
    }
    return value;
}

// Walks |format| once, alternating literal text and directives, and fetches arguments in order. It
// returns false at the first directive it does not support; output produced before that stays in
// |out|, and later arguments are not read.
bool Run(Output &out, const char *format, va_list arguments) {
    const char *p = format;
    while (*p != 0) {
        const char *literal = p;
        while (*p != 0 && *p != '%') {
            ++p;
        }
        out.Put(literal, static_cast<uint64_t>(p - literal));
        if (*p == 0) {
            break;
        }
        ++p; // '%'
        Spec spec;
        // Takes flags in any order and number. A leading 0 is consumed here as a flag, so a width
        // never starts with 0.
        for (;; ++p) {
            if (*p == '-') {
                spec.left = true;
            } else if (*p == '+') {
                spec.plus = true;
            } else if (*p == ' ') {
                spec.space = true;
            } else if (*p == '#') {
                spec.alternate = true;
            } else if (*p == '0') {
                spec.zero = true;
            } else if (*p == '\'') {
                // Digit grouping: the "C" locale groups nothing.
            } else {
                break;
            }
        }
        if (*p == '*') {
            ++p;
            int width = va_arg(arguments, int);
            // A negative width from an argument means left alignment with its absolute value.
            if (width < 0) {
                spec.left = true;
                spec.width = -static_cast<int64_t>(width);
            } else {
                spec.width = width;
            }
        } else {
            const char *digitsStart = p;
            spec.width = ParseNumber(p);
            // The digits just read were an argument position, as in %1$d.
            if (*p == '$' && p != digitsStart) {
                return false; // positional arguments are not supported
            }
        }
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                ++p;
                int precision = va_arg(arguments, int);
                // A negative precision from an argument counts as not given.
                spec.precision = precision < 0 ? -1 : precision;
            } else {
                // A point without digits reads as 0, so %.f means %.0f.
                int64_t precision = ParseNumber(p);
                spec.precision =
                    precision > kVPrintfMaxOutput ? kVPrintfMaxOutput : static_cast<int>(precision);
            }
        }
        switch (*p) {
        case 'h':
            ++p;
            spec.length = Spec::kShort;
            if (*p == 'h') {
                ++p;
                spec.length = Spec::kChar;
            }
            break;
        case 'l':
            ++p;
            spec.length = Spec::kLong;
            // l and ll are not told apart: both fetch 64 bits, so the argument passed must be that
            // wide.
            if (*p == 'l') {
                ++p;
            }
            break;
        case 'q':
        case 'j':
            ++p;
            spec.length = Spec::kLong;
            break;
        case 'z':
        case 't':
            ++p;
            spec.length = Spec::kSize;
            break;
        case 'L':
            ++p;
            spec.length = Spec::kLongDouble;
            break;
        default:
            break;
        }
        spec.conversion = *p;
        // The format ended inside a directive. Returning here also keeps p from stepping past the
        // terminator.
        if (*p == 0) {
            return false;
        }
        ++p;
        switch (spec.conversion) {
        case 'd':
        case 'i': {
            int64_t value;
            if (spec.length == Spec::kLong || spec.length == Spec::kSize) {
                value = va_arg(arguments, int64_t);
            } else {
                // Types narrower than int arrive promoted to int, so they are fetched as int and
                // then cut back: %hhd of 300 gives 44.
                value = va_arg(arguments, int);
                if (spec.length == Spec::kChar) {
                    value = static_cast<signed char>(value);
                } else if (spec.length == Spec::kShort) {
                    value = static_cast<short>(value);
                }
            }
            // Negates in unsigned arithmetic, because the smallest int64_t has no positive
            // counterpart and negating it directly would overflow.
            uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
            FormatInteger(out, spec, magnitude, value < 0, true);
            break;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            uint64_t value;
            if (spec.length == Spec::kLong || spec.length == Spec::kSize) {
                value = va_arg(arguments, uint64_t);
            } else {
                value = va_arg(arguments, unsigned);
                if (spec.length == Spec::kChar) {
                    value = static_cast<unsigned char>(value);
                } else if (spec.length == Spec::kShort) {
                    value = static_cast<unsigned short>(value);
                }
            }
            FormatInteger(out, spec, value, false, false);
            break;
        }
        case 'c': {
            if (spec.length == Spec::kLong) {
                return false;
            }
            char byte = static_cast<char>(va_arg(arguments, int));
            Emit(out, spec, false, "", 0, &byte, 1, 0, "", 0);
            break;
        }
        case 's': {
            if (spec.length == Spec::kLong) {
                return false;
            }
            FormatText(out, spec, va_arg(arguments, const char *));
            break;
        }
        case 'p': {
            void *pointer = va_arg(arguments, void *);
            if (pointer == nullptr) {
                Spec text = spec;
                text.precision = -1;
                Emit(out, text, false, "", 0, "(nil)", 5, 0, "", 0);
                break;
            }
            Spec hex = spec;
            // A pointer prints like %#x at full pointer width, keeping the width and flags of the
            // directive.
            hex.conversion = 'x';
            hex.alternate = true;
            FormatInteger(out, hex, reinterpret_cast<uintptr_t>(pointer), false, false);
            break;
        }
        case '%':
            out.Put("%", 1);
            break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A': {
            double value;
            if (spec.length == Spec::kLongDouble) {
                // Must be fetched as long double to keep the argument list in step; the value is
                // then formatted with the precision of a double.
                value = static_cast<double>(va_arg(arguments, long double));
            } else {
                value = va_arg(arguments, double);
            }
            FormatDouble(out, spec, value);
            break;
        }
        default:
            return false; // %n and unknown conversions
        }
        // Checking after each directive stops long outputs early and keeps length far from
        // wrapping, since one directive adds a bounded amount.
        if (out.length > static_cast<uint64_t>(kVPrintfMaxOutput)) {
            return false;
        }
    }
    // Covers literal text after the last directive, which the check inside the loop does not see.
    return out.length <= static_cast<uint64_t>(kVPrintfMaxOutput);
}

} // namespace

// Formats into |out| and returns the full length without the terminator, even when the text was
// cut: 12345 under %d with capacity 4 stores "123" and returns 5. A null |out| with capacity 0
// only measures. Returns -1 for bad arguments or a format Run rejects. |arguments| is used up, and
// va_end remains the caller's task.
int VVsnprintf(char *out, int capacity, const char *format, va_list arguments) {
    if (capacity < 0 || (out == nullptr && capacity > 0)) {
        return -1;
    }
    Output output{out, capacity > 0 ? static_cast<uint64_t>(capacity - 1) : 0, 0};
    bool ok = format != nullptr && Run(output, format, arguments);
    if (capacity > 0) {
        // Terminates at the end of the text or at the last byte of the buffer, whichever comes
        // first, and does so on failure too, so the buffer is a valid string whenever it has room
        // for a byte.
        out[output.length < output.capacity ? output.length : output.capacity] = 0;
    }
    return ok ? static_cast<int>(output.length) : -1;
}

int VSnprintf(char *out, int capacity, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int length = VVsnprintf(out, capacity, format, arguments);
    va_end(arguments);
    return length;
}
