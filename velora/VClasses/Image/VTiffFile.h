// VTiffFile, the TIFF member of the image-file family, and the low-level TIFF readers that the EXIF reader, the
// raw-preview finder and the colour hooks use on their own (header, one IFD, one entry's value).
//
// The class parses a classic TIFF file (32-bit offsets), keeps the first IFD with its entries' external data
// and a copy of every strip or tile, walks the chain of further IFDs (at most 64, loops refused), and decodes
// the first image to RGBA8: bilevel, grey (with alpha) or RGB, 1, 8 or 16 bits per sample, chunky samples,
// strips or tiles, no compression, LZW, Deflate or PackBits, with or without the horizontal predictor.
// Anything else decodes to nothing, so that callers can fall back to an embedded preview.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VBuffer.h"
#include "velora/VClasses/Image/VImageFile.h"

// VTiffEntry is one IFD entry; |value| is the entry's 4 value bytes read as one u32 in the file's byte order.
struct VTiffEntry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t value;
};

// VTiffHeader holds the byte order and the offset of the first IFD.
struct VTiffHeader {
    bool bigEndian;
    uint32_t firstIfd;
};

// VTiffTag names the tags read by the TIFF-structured readers: this file's, the EXIF reader and raw-preview
// finder, the camera raw decoder and the TIFF colour hook.
enum VTiffTag : uint16_t {
    kVTiffImageWidth = 256,
    kVTiffImageLength = 257,
    kVTiffBitsPerSample = 258,
    kVTiffCompression = 259,
    kVTiffPhotometric = 262,
    kVTiffStripOffsets = 273,
    kVTiffSamplesPerPixel = 277,
    kVTiffRowsPerStrip = 278,
    kVTiffStripByteCounts = 279,
    kVTiffPlanarConfig = 284,
    kVTiffPredictor = 317,
    kVTiffTileWidth = 322,
    kVTiffTileLength = 323,
    kVTiffTileOffsets = 324,
    kVTiffTileByteCounts = 325,
    kVTiffSubIfds = 330,
    kVTiffJpegInterchangeFormat = 513,
    kVTiffJpegInterchangeFormatLength = 514,
    kVTiffCfaPattern = 33422,
    kVTiffExifIfd = 34665,
    kVTiffIccProfile = 34675,
    kVTiffGpsIfd = 34853,
    kVTiffColorSpace = 40961,
    kVTiffWhiteLevel = 50717,
};

// kVTiffMaxEntries is the most entries an IFD may hold; larger IFDs are refused before anything is allocated.
constexpr int kVTiffMaxEntries = 200;

// VTiffProbe tells whether |length| bytes (at least 8) begin with "II*\0" or "MM\0*".
bool VTiffProbe(const uint8_t *bytes, int length);

// VTiffReadHeader reads the 8-byte header; false for null input, fewer than 8 or more than 2^30 bytes, a bad
// byte-order mark or magic number, or a first IFD offset below 8 or without room for a count and an entry.
bool VTiffReadHeader(const uint8_t *bytes, int length, VTiffHeader *header);

// VTiffReadIfd reads the IFD at |offset|: its entry count, -1 when the count exceeds |maximum| (nothing read),
// 0 when there is no usable IFD there (null input, a bad offset or maximum, an empty IFD, or one running past
// the end). |entries| (may be null) receives the entries, |next| (may be null) the next IFD's offset.
int VTiffReadIfd(const uint8_t *bytes, int length, int offset, bool bigEndian, VTiffEntry *entries, int maximum,
                 uint32_t *next);

// VTiffReadU32 reads 4 bytes as a u32 in the given byte order.
uint32_t VTiffReadU32(const uint8_t *bytes, bool bigEndian);

// VTiffFindEntry copies the first of |count| entries with |tag| to |entry| (may be null); false when there is
// none or |entries| is null.
bool VTiffFindEntry(const VTiffEntry *entries, int count, uint16_t tag, VTiffEntry *entry);

// VTiffEntryValue gives the single value of an entry of count 1 and an integer type (BYTE, SBYTE, UNDEFINED,
// SHORT, SSHORT, LONG, SLONG), zero-extended; false for any other entry.
bool VTiffEntryValue(const VTiffEntry &entry, bool bigEndian, uint32_t *value);

// VTiffTypeSize gives the size in bytes of one value of field type |type| (1 to 12); 0 for unknown types.
int VTiffTypeSize(int type);

// VTiffDecompress expands one strip or tile with |compression| (none, LZW, Deflate or PackBits) into at most
// |cap| bytes; empty for an empty strip, a cap of 0 or less, an unknown compression, a stream that does not
// decode, or output that would exceed the cap.
VBuffer VTiffDecompress(const VBuffer &strip, int compression, int64_t cap);

// VTiffUndoPredictor reverses horizontal differencing in place over |rows| rows of |width| pixels of |samples|
// samples at |bits| (8 or 16; other depths are left alone) with |stride| bytes per row; 16-bit samples are in
// the file's byte order.
void VTiffUndoPredictor(uint8_t *bytes, int width, int rows, int64_t stride, int samples, int bits, bool bigEndian);

struct VTiffRowOutput;

class VTiffFile : public VImageFile {
public:
    VTiffFile();
    ~VTiffFile() override;

    // Parse reads the header, IFD0 with its entry data, the strips or tiles and the chain of further IFDs;
    // false with code 4, 5, 6 or 7 and the object reset.
    bool Parse(const uint8_t *bytes, int length) override;
    // DecodeRgba returns IFD0's image as width x height x 4 bytes of RGBA8, or empty for an unsupported or
    // damaged image or out of memory. It sets no error.
    VBuffer DecodeRgba();
    // Probe is VTiffProbe.
    bool Probe(const uint8_t *bytes, int length) override;
    const char *Name() override { return "TIFF"; }
    const char *MimeType() override { return "image/tiff"; }
    // Serialize returns a copy of the parsed file, or Rebuild's output when the object was marked modified.
    VBuffer Serialize() override;
    // Info: 1 width, 2 height, 3 compression, 4 bits per sample (u32), 5 big-endian (u8), 6 first IFD offset,
    // 7 IFD0 entry count (u32), 8 the file (buffer).
    VVariantMap *Info() override;

    // Rebuild writes a classic TIFF holding IFD0 only, its entry data and its strips packed after it; empty
    // when an entry's data is missing or a size bound is passed.
    VBuffer Rebuild();
    // Reset empties the object.
    void Reset();
    // LoadStrips copies the strips (or tiles) named by IFD0 out of the retained file; false for offsets and
    // byte counts of different lengths, more than 65,536 of them, a strip outside the file or above 1 GiB in
    // total. A file without either tag loads nothing and succeeds.
    bool LoadStrips();
    // ReadValues reads the |n| SHORT, LONG or FLOAT values of IFD0 entry |index| into |out|; false when the
    // entry has another type or count or its data is missing.
    bool ReadValues(int index, uint32_t *out, int n) const;

    // Getters: the single value of IFD0's first entry with the tag, 0 when absent or unreadable.
    uint32_t Width() const { return TagValue(256); }
    uint32_t Height() const { return TagValue(257); }
    uint32_t Compression() const { return TagValue(259); }
    uint32_t Photometric() const { return TagValue(262); }
    uint32_t SamplesPerPixel() const { return TagValue(277); }
    uint32_t PlanarConfig() const { return TagValue(284); }
    // BitsPerSample also reads the first value of a list.
    uint32_t BitsPerSample() const;

    bool BigEndian() const { return m_bigEndian; }
    int EntryCount() const { return m_entryCount; }
    const VTiffEntry &EntryAt(int index) const { return m_entries[index]; }
    int FurtherIfdCount() const { return m_chainCount; }
    int FurtherIfdEntryCount(int index) const { return m_chainCounts[index]; }
    const VTiffEntry *FurtherIfdEntries(int index) const { return m_chainEntries[index]; }
    int StripCount() const { return m_stripCount; }
    bool Tiled() const { return m_tiled; }

    // SetModifiedForTesting sets the flag that makes Serialize rebuild the file. Not for production use.
    void SetModifiedForTesting(bool modified) { m_modified = modified; }

private:
    bool Fail(int32_t code, const char *message);
    uint32_t TagValue(uint16_t tag) const;
    int EntryIndex(uint16_t tag) const;
    bool LoadEntryData();
    bool ReadChain(uint32_t next);
    int64_t DecodeStrip(int index, int compression, int64_t cap, uint8_t *into) const;
    bool DecodeStrips(int compression, int64_t stripCap, VTiffRowOutput *output) const;
    bool DecodeTiles(uint8_t *raw, int64_t width, int64_t height, int64_t stride, int samples, int bits,
                     int compression, bool predictor) const;

    bool m_bigEndian;
    uint32_t m_firstIfd;
    VTiffEntry *m_entries;
    int32_t m_entryCount;
    VBuffer *m_entryData;
    VBuffer m_file;
    bool m_modified;
    VTiffEntry **m_chainEntries;
    int32_t *m_chainCounts;
    int32_t m_chainCount;
    VBuffer *m_strips;
    int32_t m_stripCount;
    bool m_stripsLoaded;
    bool m_tiled;
};
