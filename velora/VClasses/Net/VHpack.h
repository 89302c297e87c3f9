// HPACK header compression for the HTTP/2 session: decoding received header blocks into fields, encoding
// request fields into header blocks, one dynamic table per direction, string literals and their Huffman code.
// Limits settled here: integers up to 0xFFFFFFFF, string literals up to 1 MiB, decoder table sizes up to
// 4096, encoder tables up to 65536 whatever the peer announces, and the HTTP/2 field rules on every decoded
// field. Nothing is shared between connections except the Huffman decoding tables, built once per process.
#pragma once

#include "velora/VClasses/Base/VBuffer.h"
#include "velora/VClasses/Base/VStringA.h"

#include <stdint.h>

// kVHpackMaxString is the longest string literal a decoder accepts.
constexpr uint32_t kVHpackMaxString = 1048576;
// kVHpackDecoderLimit is the largest size a received size update may set.
constexpr uint32_t kVHpackDecoderLimit = 4096;
// kVHpackAnnounceCap caps the table size the peer may announce for this side's encoder.
constexpr uint32_t kVHpackAnnounceCap = 65536;
// kVHpackEntryOverhead is what an entry costs beyond its name and value.
constexpr uint32_t kVHpackEntryOverhead = 32;

// VHpackField is one header field. In a list handed to the encoder neverIndexed marks a sensitive field that
// never enters a table; in a decoded field it tells that the field arrived as a literal never indexed.
struct VHpackField {
    VStringA name;
    VStringA value;
    uint8_t neverIndexed = 0;
};

// VHpackEntry is one dynamic table entry; size is the name and value lengths plus 32.
struct VHpackEntry {
    VStringA name;
    VStringA value;
    uint32_t size;
};

// VHpackTable is one dynamic table: a ring of entries, newest at head - 1.
struct VHpackTable {
    VHpackEntry *entries;
    uint32_t slotCount;
    uint32_t head;
    uint32_t count;
    uint32_t size;
    uint32_t maxSize;
    // limit: for a decoder table the largest size a received size update may set; for an encoder table the
    // smallest maximum announced since the last header block was written.
    uint32_t limit;
    uint8_t updatePending; // encoder table: a size update must open the next block

    VHpackTable();
    ~VHpackTable();
    VHpackTable(const VHpackTable &) = delete;
    VHpackTable &operator=(const VHpackTable &) = delete;

    // VHpackTable::Insert adds an entry as the newest, evicting the oldest until it fits; an entry larger than
    // maxSize empties the table and is not added, and one that finds no slot (growth failed) is dropped.
    void Insert(const VStringA &name, const VStringA &value);
    // VHpackTable::SetMaxSize sets maxSize and evicts down to it.
    void SetMaxSize(uint32_t newMaxSize);
    // VHpackTable::Announce applies the peer's SETTINGS_HEADER_TABLE_SIZE to an encoder table (capped at
    // 65536); the next block opens with the size update(s).
    void Announce(uint32_t value);
    // VHpackTable::At returns the k-th newest entry (0 the newest); k must be below count (asserted).
    const VHpackEntry &At(uint32_t k) const;

  private:
    void EvictOldest();
    bool Grow();
};

// VHpackDecodeBlock decodes one complete header block into |fields| (room for |capacity|). False for any
// malformed representation, a field that breaks the HTTP/2 field rules or more fields than |capacity|; the
// fields are then unusable, and entries inserted before the failure stay in the table.
bool VHpackDecodeBlock(VHpackTable *table, const uint8_t *block, uint32_t length, VHpackField *fields,
                       uint32_t capacity, uint32_t *count);
// VHpackDecodeBlockRaw is VHpackDecodeBlock without the HTTP/2 field rules (size updates still stop at the
// table's limit): plain RFC 7541 decoding, for checking the decoder against general corpora.
bool VHpackDecodeBlockRaw(VHpackTable *table, const uint8_t *block, uint32_t length, VHpackField *fields,
                          uint32_t capacity, uint32_t *count);
// VHpackEncodeField appends one field at |*position|; false, position unchanged, when |capacity| is too small.
bool VHpackEncodeField(VHpackTable *table, const VStringA &name, const VStringA &value, bool mayIndex, bool huffman,
                       uint8_t *out, uint32_t capacity, uint32_t *position);
// VHpackWriteSizeUpdate writes the pending size update(s) of an encoder table; false when out of room.
bool VHpackWriteSizeUpdate(VHpackTable *table, uint8_t *out, uint32_t capacity, uint32_t *position);

// VHpackReadString reads one string literal from |bytes| (|available| of them) into |out| (may be null);
// |*consumed| is the prefix and the string. False for a truncated or over-long literal, bad Huffman data, or a
// text holding NUL, LF or CR.
bool VHpackReadString(const uint8_t *bytes, uint32_t available, VStringA *out, uint32_t *consumed);
// VHpackWriteString writes |text| as a string literal, Huffman-coded when asked and possible.
bool VHpackWriteString(uint8_t *out, uint32_t capacity, uint32_t *position, const VStringA &text, bool huffman);
// VHpackWriteInt writes |value| with an N-bit prefix (|prefixBits| 1 to 8) under the bits of |pattern|;
// answers the bytes written, 0 when |room| is too small or the prefix is out of range.
uint32_t VHpackWriteInt(uint8_t pattern, int prefixBits, uint64_t value, uint8_t *out, uint32_t room);
// VHpackReadInt reads an N-bit-prefix integer; false when truncated, over 63 bits of shift, or above
// 0xFFFFFFFF.
bool VHpackReadInt(const uint8_t *bytes, uint32_t available, int prefixBits, uint32_t *value, uint32_t *consumed);
// VHpackHuffmanEncode answers the Huffman code of |length| bytes, padded with 1 bits; empty when memory runs
// out (and for empty input).
VBuffer VHpackHuffmanEncode(const uint8_t *text, uint32_t length);
// VHpackHuffmanDecode decodes Huffman data into |out| (|room| bytes). False when the output is full, the data
// holds the end-of-string code, or it ends in more than 7 bits or bits that are not all ones.
bool VHpackHuffmanDecode(const uint8_t *coded, uint32_t length, uint8_t *out, uint32_t room, uint32_t *outLength);
// VHpackHuffmanDecodeLinear is the reference decoder: per code length, a linear search of that length's codes.
// It gives the same results and refusals as VHpackHuffmanDecode, which uses the canonical code's layout.
bool VHpackHuffmanDecodeLinear(const uint8_t *coded, uint32_t length, uint8_t *out, uint32_t room,
                               uint32_t *outLength);
// VHttp2CheckField applies the HTTP/2 field rules to one decoded field; |regularSeen| carries, within one block,
// whether a regular field came already.
bool VHttp2CheckField(const VStringA &name, const VStringA &value, uint8_t *regularSeen);
