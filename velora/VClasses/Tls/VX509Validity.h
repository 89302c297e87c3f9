// Certificate validity periods and the clock they are compared with. Times travel as 14 ASCII digits
// (YYYYMMDDHHMMSS, UTC, not terminated), so comparing two times is comparing their bytes. Stateless; any thread.
#pragma once

#include <cstdint>

// kX509TimeLength is the length of a normalised time.
inline constexpr int kX509TimeLength = 14;

// VTlsCurrentTime writes the current UTC time as 14 digits to |out|. A clock before 1970 gives
// 19700101000000; a clock past the year 9999 gives 99991231235959.
void VTlsCurrentTime(char *out);

// VX509GetValidity copies the notBefore and notAfter texts of the certificate into the two buffers (each at
// most its capacity), with their lengths and whether each is a GeneralizedTime. Returns false, writing
// nothing, when validity is not a SEQUENCE of exactly two times (UTCTime or GeneralizedTime) that fit.
bool VX509GetValidity(const uint8_t *cert, int length, char *notBefore, int notBeforeCapacity,
                      int *outNotBeforeLength, bool *outNotBeforeGeneralized, char *notAfter,
                      int notAfterCapacity, int *outNotAfterLength, bool *outNotAfterGeneralized);

// VX509NormalizeTime turns a UTCTime (YYMMDDHHMMSS, years 50-99 in the 1900s) or a GeneralizedTime
// (YYYYMMDDHHMMSS) into 14 digits at |out|; one trailing 'Z' is allowed. Fractional seconds, time-zone offsets
// and times without seconds are refused (false, nothing written). Field ranges are not checked.
bool VX509NormalizeTime(const char *text, int length, bool isGeneralized, char *out);

// VX509GetValidityPeriod writes notBefore and notAfter as 14 digits each; false (nothing written) when either
// cannot be read or normalised.
bool VX509GetValidityPeriod(const uint8_t *cert, int length, char *outNotBefore, char *outNotAfter);

// VX509TimeWithin returns true when notBefore <= |now| <= notAfter (14 digits each).
bool VX509TimeWithin(const char *now, const char *notBefore, const char *notAfter);

// VX509CheckValidity returns true when notBefore <= |now| <= notAfter (14 digits each; both ends inclusive).
bool VX509CheckValidity(const uint8_t *cert, int length, const char *now);
