// The framework's printf engine, behind VStringA::Format and the logger. It implements the C conversions
// itself and never calls the C library's printf family, so its output does not depend on the process locale
// (the GUI toolkit sets it): the decimal point is always '.', there is no digit grouping.
//
// Supported: the flags - + space # 0, a width and a precision (digits or *), the length modifiers hh h l ll j
// z t q L (l and ll are both 64-bit; an L double is read as long double and formatted as double), and the
// conversions d i u x X o c s p % and f F e E g G a A. Floating-point digits come from double-conversion with
// ties rounded to even, as the C library does. A null %s argument prints "(null)" (nothing when the precision
// is below 6), a null %p "(nil)". Refused as a bad format (result -1): %n (it writes through an argument),
// positional arguments (%1$d), wide %lc/%ls, and any unknown conversion.
#pragma once

#include <cstdarg>

// kVPrintfMaxOutput is the longest output the engine produces; longer output is a failure.
constexpr int kVPrintfMaxOutput = 0x7FFFFFFE;

// VVsnprintf formats |format| with |arguments| into |out|, writing at most |capacity| - 1 bytes and a
// terminating zero when |capacity| is above 0 (|out| may be null when |capacity| is 0). It returns the length
// of the complete output (which may exceed what was written), or -1 for a null or bad format or an output
// longer than kVPrintfMaxOutput; on -1 the contents of |out| are unspecified but terminated. Safe from any
// thread.
int VVsnprintf(char *out, int capacity, const char *format, va_list arguments)
    __attribute__((format(printf, 3, 0)));

// VSnprintf is VVsnprintf with a variable argument list.
int VSnprintf(char *out, int capacity, const char *format, ...) __attribute__((format(printf, 3, 4)));
