// VIcoFile, the Windows icon and cursor member of the image-file family: parsing checks the icon directory and
// keeps the whole file; any one entry decodes to RGBA8 on its own. PNG entries go through VPngFile; bitmap
// entries are whole BMP files or headerless bitmaps (colour rows followed by a 1-bit AND mask) that are
// wrapped as BMP files for VBmpFile, then take their transparency from the 32-bit alpha or the mask.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VBuffer.h"
#include "velora/VClasses/Image/VImageFile.h"

// Payload kinds of a directory entry, judged from the entry's first bytes.
enum VIcoPayload : uint8_t {
    kVIcoPayloadUnknown = 0, // neither, or not checked (the data lies outside the file)
    kVIcoPayloadDib = 1,     // a bitmap information header of 40, 108 or 124 bytes
    kVIcoPayloadPng = 2,     // the PNG signature
};

// VIcoEntry is one directory entry: width and height (1 to 256; a stored 0 means 256), colour count, planes
// (the hotspot x of a cursor), bit count (the hotspot y of a cursor), image size and offset in the file, and
// the payload kind.
struct VIcoEntry {
    uint32_t width;
    uint32_t height;
    uint32_t colorCount;
    uint16_t planes;
    uint16_t bitCount;
    uint32_t imageSize;
    uint32_t imageOffset;
    uint8_t payload;
};

// VIcoProbe tells whether |length| bytes at |bytes| start an icon (type 1) or cursor (type 2) file: at least 6
// bytes, reserved field 0 and an image count of at least 1.
bool VIcoProbe(const uint8_t *bytes, int length);

// VIcoReadHeader applies VIcoProbe's tests and gives the type and image count; false (outputs untouched)
// otherwise or for null outputs.
bool VIcoReadHeader(const uint8_t *bytes, int length, uint16_t *type, uint16_t *count);

// VIcoReadDirectory reads min(|n|, |capacity|) directory entries into |records|; 0 for null pointers, n or
// capacity of 0 or less, or a file too short for n entries. Returns the number read.
int VIcoReadDirectory(const uint8_t *bytes, int length, int n, VIcoEntry *records, int capacity);

class VIcoFile : public VImageFile {
public:
    VIcoFile();
    ~VIcoFile() override;

    // Parse checks the header, at most 256 entries, and every non-empty entry's data lies inside the file
    // after the directory; it keeps a copy of the file. False with code 3, 4, 5, 6 or 7 and the object reset.
    bool Parse(const uint8_t *bytes, int length) override;
    // Probe is VIcoProbe.
    bool Probe(const uint8_t *bytes, int length) override;
    // Name is "CUR" for a cursor file, else "ICO"; MimeType likewise.
    const char *Name() override;
    const char *MimeType() override;
    // Serialize returns a copy of the parsed file; empty when not loaded.
    VBuffer Serialize() override;
    // Info: 1 type, 2 image count (u32), 3 the file (buffer).
    VVariantMap *Info() override;

    // EntryInfo copies entry |index| to |entry|; false for an index outside the directory or a null output.
    bool EntryInfo(int index, VIcoEntry *entry) const;
    // EntryBytes returns entry |index|'s image bytes; empty when not loaded, for a bad index, an empty entry
    // or data outside the file.
    VBuffer EntryBytes(int index) const;
    // DecodeEntry returns entry |index| as width x height x 4 bytes of RGBA8, rows top to bottom; empty when
    // the entry holds no usable PNG, BMP or bitmap, the bitmap is above 2^26 pixels, or out of memory. It sets
    // no error.
    VBuffer DecodeEntry(int index) const;

    uint16_t Type() const { return m_type; }
    uint16_t ImageCount() const { return m_count; }

private:
    bool Fail(int32_t code, const char *message);
    VBuffer DecodeDib(const uint8_t *dib, int size) const;

    uint16_t m_type;
    uint16_t m_count;
    VBuffer m_entries; // m_count VIcoEntry records
    VBuffer m_file;
};
