// The DER element reader under every certificate, chain and profile check: one element header at a time, with
// the strict rules of a distinguished encoding (definite, minimal lengths; low tag numbers only). Nothing is
// allocated or kept; every function reads only inside the length it is given and may run on any thread.
#pragma once

#include <cstdint>

// DER tags the certificate code reads.
inline constexpr uint8_t kDerTagBoolean = 0x01;
inline constexpr uint8_t kDerTagInteger = 0x02;
inline constexpr uint8_t kDerTagBitString = 0x03;
inline constexpr uint8_t kDerTagOctetString = 0x04;
inline constexpr uint8_t kDerTagNull = 0x05;
inline constexpr uint8_t kDerTagOid = 0x06;
inline constexpr uint8_t kDerTagEnumerated = 0x0A;
inline constexpr uint8_t kDerTagUtcTime = 0x17;
inline constexpr uint8_t kDerTagGeneralizedTime = 0x18;
inline constexpr uint8_t kDerTagSequence = 0x30;

// VDerReadHeader reads the element header at |bytes| (|available| bytes readable). It returns the header size
// (2 to 6) and writes the tag and content length, or returns -1 without writing when: a pointer is null, fewer
// than 2 bytes are available, the tag number is a high-tag-number form (low five bits all set), the length is
// indefinite (0x80), a long form has more than 4 length bytes or a leading zero length byte or encodes a
// value below 128, the value reaches 2^31, or the content does not fit in what remains after the header.
int VDerReadHeader(const uint8_t *bytes, int available, uint8_t *outTag, int *outLength);

// VDerNext reads the element at |*cursor|, writes its tag, content pointer and content length, and moves
// |*cursor| past the element. Returns false, leaving everything untouched, when the element cannot be read or
// does not end at or before |end|, when |*cursor| is at or past |end|, or when a pointer is null.
bool VDerNext(const uint8_t **cursor, const uint8_t *end, uint8_t *outTag, const uint8_t **outContent,
              int *outLength);

// VDerMatchOid returns true when the element at |bytes| (|length| readable) is an OBJECT IDENTIFIER whose
// contents equal |oid| (|oidLength| bytes) exactly; |outSize| (may be null) receives the element's whole size.
bool VDerMatchOid(const uint8_t *bytes, int length, const uint8_t *oid, int oidLength, int *outSize);

// VDerReadInteger reads the INTEGER at |bytes| (|length| readable): at least one content byte; when there are
// two or more and the first is zero, that one byte is dropped. The rest is copied to |destination| when it
// fits |capacity|, its length going to |outLength|. Returns the element's whole size, or -1 (nothing written).
// Sign and minimal encoding are not checked: callers read positive key values.
int VDerReadInteger(const uint8_t *bytes, int length, uint8_t *destination, int capacity, int *outLength);
