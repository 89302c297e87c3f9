// The metadata of an AVIF file: its file-type brands, and the "meta" box read into one flat record (the
// primary item, every item with its type, location and properties, the alpha, premultiplied and grid
// references, and where the "idat" and first "mdat" payloads lie), plus the gathering of an item's bytes.
//
// Only what still images need is read; movie boxes of image sequences are not. Every list in the record is
// bounded and entries beyond a bound are dropped without failing, so a parse costs at most the input's size
// in time and nothing beyond the record in memory. The record points into the input it was parsed from; the
// input must outlive it.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VBuffer.h"

// Bounds of the record. Files written by encoders use a handful of each; the bounds only keep hostile files
// from making the record grow.
constexpr int kVAvifMaxProperties = 128;    // "ipco" children kept, numbered 1..128 as "ipma" indexes them
constexpr int kVAvifMaxItems = 256;         // items kept, in order of first mention
constexpr int kVAvifMaxExtents = 16;        // "iloc" extents kept per item
constexpr int kVAvifMaxItemProperties = 16; // "ipma" associations kept per item
constexpr int kVAvifMaxEntries = 4096;      // "iloc" items and "ipma" entries read
constexpr int kVAvifMaxGridInputs = 256;    // "dimg" inputs kept per list

// VAvifPropertyKind: the properties the reader understands. A known box with too short a payload is kNone.
enum VAvifPropertyKind : uint32_t {
    kVAvifPropertyNone = 0,
    kVAvifPropertyIspe = 1, // image spatial extents
    kVAvifPropertyPixi = 2, // pixel information
    kVAvifPropertyAv1C = 3, // AV1 codec configuration
    kVAvifPropertyAuxC = 4, // auxiliary type
    kVAvifPropertyNclx = 5, // "colr" of type "nclx"
    kVAvifPropertyIcc = 6,  // "colr" of type "prof" or "rICC"
    kVAvifPropertyClap = 7, // clean aperture
    kVAvifPropertyIrot = 8, // rotation
    kVAvifPropertyImir = 9, // mirror
};

// VAvifProperty is one "ipco" child: its kind, the values of that kind, and its raw payload.
struct VAvifProperty {
    uint32_t kind;
    uint32_t width, height;  // ispe
    uint8_t bitDepth;        // pixi (first channel; 0 when the channel list is unusable), av1C (8, 10, 12)
    uint8_t monochrome;      // pixi, av1C
    uint8_t alpha;           // auxC: the auxiliary type names an alpha plane
    uint8_t fullRange;       // nclx
    uint16_t colorPrimaries; // nclx
    uint16_t transferCharacteristics;
    uint16_t matrixCoefficients;
    const uint8_t *data; // av1C: configuration OBUs; ICC: the profile (null when absent)
    int32_t dataLength;
    uint32_t widthN, widthD, heightN, heightD; // clap
    int32_t horizOffN;
    uint32_t horizOffD;
    int32_t vertOffN;
    uint32_t vertOffD;
    uint8_t angle; // irot: anti-clockwise quarter turns
    uint8_t axis;  // imir: 0 top-bottom, 1 left-right
    const uint8_t *payload;
    int32_t payloadLength;
};

struct VAvifExtent {
    uint64_t offset;
    uint64_t length; // 0: up to the end of the source
};

// VAvifItem is one item: its id, type (four characters and a zero; empty when no "infe" names it), location
// ("iloc") and associated property numbers ("ipma").
struct VAvifItem {
    uint32_t id;
    char type[5];
    uint8_t located;
    uint8_t constructionMethod; // 0 file offsets, 1 "idat" offsets
    uint64_t baseOffset;
    int32_t extentCount;
    VAvifExtent extents[kVAvifMaxExtents];
    int32_t propertyCount;
    uint16_t properties[kVAvifMaxItemProperties];
};

// VAvifGridList: the inputs of one "dimg" reference, in order.
struct VAvifGridList {
    int32_t count;
    uint32_t itemId; // the grid item that references them
    uint32_t inputs[kVAvifMaxGridInputs];
};

// VAvifMeta is the whole record, about 96 KiB: callers take it from VMalloc, never from the stack.
struct VAvifMeta {
    uint8_t hasPrimary;
    uint32_t primaryId;
    const uint8_t *idat;
    int32_t idatLength;
    const uint8_t *mdat; // the first "mdat" with a payload of at least one byte
    int32_t mdatLength;
    int32_t propertyCount;
    VAvifProperty properties[kVAvifMaxProperties + 1]; // slot 0 is never used
    int32_t itemCount;
    VAvifItem items[kVAvifMaxItems];
    uint8_t hasAlpha;
    uint32_t alphaItemId;
    uint8_t premultiplied;
    VAvifGridList primaryGrid; // inputs of the primary item
    VAvifGridList otherGrid;   // the first "dimg" whose source is not the primary item
};

// File type.

// VAvifHasBrand tells whether the "ftyp" box at the start of |length| bytes (16 to 2^30) names the
// four-character |brand| as its major brand or among its compatible brands.
bool VAvifHasBrand(const uint8_t *bytes, int64_t length, const char *brand);

// VIsAvif tells whether |length| bytes (16 to 2^30) start with an "ftyp" naming "avif" or "avis". No other
// brand of the same container family is accepted.
bool VIsAvif(const uint8_t *bytes, int64_t length);

// Metadata.

// VAvifParseMeta zeroes |meta| and reads the first "meta" box of |length| bytes at |bytes| into it. False
// when the input is not AVIF (size 16 to 2^30 and VIsAvif), has no "meta" box of at least 4 bytes, or lists
// no property; malformed boxes inside "meta" are skipped. |meta| points into |bytes| afterwards.
bool VAvifParseMeta(const uint8_t *bytes, int64_t length, VAvifMeta *meta);

// VAvifFindItem returns the item with |id|, or null.
const VAvifItem *VAvifFindItem(const VAvifMeta &meta, uint32_t id);

// VAvifFindOrAddItem returns the item with |id|, adding an empty one when there is none; null when the item
// list is full.
VAvifItem *VAvifFindOrAddItem(VAvifMeta *meta, uint32_t id);

// VAvifItemProperty returns the first property of |kind| associated with |item| (an association naming a
// dropped or missing property is passed over), or null. |item| may be null (then: null).
const VAvifProperty *VAvifItemProperty(const VAvifMeta &meta, const VAvifItem *item, uint32_t kind);

// VAvifFirstProperty returns the first property of |kind| in the whole property list, or null.
const VAvifProperty *VAvifFirstProperty(const VAvifMeta &meta, uint32_t kind);

// Item data.

// VAvifItemData finds the bytes of |item| (may be null) in the |length| input bytes the record was parsed
// from. A located item with one extent is answered in place (a pointer into the input or the "idat" payload);
// with several extents they are copied in order into |scratch|. An item without a location or extents reads
// the first non-empty "mdat" payload. False when an extent lies outside its source, the construction method
// is not 0 or 1, method 1 has no "idat", the result would be empty or above 0x7FFFFFFF bytes, or |scratch|
// cannot be made.
bool VAvifItemData(const uint8_t *bytes, int64_t length, const VAvifMeta &meta, const VAvifItem *item,
                   VBuffer *scratch, const uint8_t **out, int32_t *outLength);
