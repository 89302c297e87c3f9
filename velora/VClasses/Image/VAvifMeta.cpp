// The AVIF metadata reader: file-type brands, the "meta" box and its children ("pitm", "idat", "iinf",
// "iloc", "iref", "iprp" with "ipco" and "ipma"), the property table, and the gathering of an item's bytes.
#include "velora/VClasses/Image/VAvifMeta.h"

#include <cstring>

#include "velora/VClasses/Base/VBytes.h"
#include "velora/VClasses/Image/VBoxReader.h"
#include "velora/VClasses/Image/VImageLimits.h"

namespace {

constexpr int64_t kMinFileBytes = 16;
constexpr int64_t kMaxItemBytes = 0x7FFFFFFF;
constexpr int64_t kFullBoxBytes = 4; // version and flags
constexpr const char *kAlphaUrns[] = {"urn:mpeg:mpegB:cicp:systems:auxiliary:alpha",
                                      "urn:mpeg:hevc:2015:auxid:1"};

// Payload is the bytes of one box: where they start and how many there are.
struct Payload {
    const uint8_t *p;
    int64_t size;
    int64_t offset; // of the payload in the whole input
};

Payload PayloadOf(const uint8_t *bytes, const VBox &box) {
    return Payload{bytes + box.payloadOffset, box.payloadSize, box.payloadOffset};
}

bool InRange(int64_t value) {
    return value > 0 && value <= kMaxItemBytes;
}

// ---- Properties
// ------------------------------------------------------------------------------------------------

bool AuxTypeIsAlpha(const Payload &b) {
    for (const char *urn : kAlphaUrns) {
        const int64_t n = static_cast<int64_t>(std::strlen(urn));
        if (b.size - kFullBoxBytes >= n && std::memcmp(b.p + kFullBoxBytes, urn, static_cast<size_t>(n)) == 0)
            return true;
    }
    return false;
}

void ReadAv1C(const Payload &b, VAvifProperty *prop) {
    const uint8_t flags = b.p[2];
    const bool high = (flags & 0x40) != 0;
    const bool twelve = (flags & 0x20) != 0;
    prop->bitDepth = high ? (twelve ? 12 : 10) : 8;
    prop->monochrome = (flags & 0x10) != 0 ? 1 : 0;
    if (b.size >= 5) {
        prop->data = b.p + 4;
        prop->dataLength = static_cast<int32_t>(b.size - 4);
    }
}

void ReadColr(const Payload &b, VAvifProperty *prop) {
    if (b.size < 4)
        return;
    if (std::memcmp(b.p, "nclx", 4) == 0 && b.size >= 11) {
        prop->kind = kVAvifPropertyNclx;
        prop->colorPrimaries = static_cast<uint16_t>(VLoadBe16(b.p + 4));
        prop->transferCharacteristics = static_cast<uint16_t>(VLoadBe16(b.p + 6));
        prop->matrixCoefficients = static_cast<uint16_t>(VLoadBe16(b.p + 8));
        prop->fullRange = (b.p[10] & 0x80) != 0 ? 1 : 0;
    } else if ((std::memcmp(b.p, "prof", 4) == 0 || std::memcmp(b.p, "rICC", 4) == 0) && b.size >= 5) {
        prop->kind = kVAvifPropertyIcc;
        prop->data = b.p + 4;
        prop->dataLength = static_cast<int32_t>(b.size - 4);
    }
}

void ReadClap(const Payload &b, VAvifProperty *prop) {
    prop->widthN = VLoadBe32(b.p);
    prop->widthD = VLoadBe32(b.p + 4);
    prop->heightN = VLoadBe32(b.p + 8);
    prop->heightD = VLoadBe32(b.p + 12);
    prop->horizOffN = static_cast<int32_t>(VLoadBe32(b.p + 16));
    prop->horizOffD = VLoadBe32(b.p + 20);
    prop->vertOffN = static_cast<int32_t>(VLoadBe32(b.p + 24));
    prop->vertOffD = VLoadBe32(b.p + 28);
}

// ReadProperty fills |prop| (zeroed) from one "ipco" child; too short a payload leaves the kind 0.
void ReadProperty(const uint8_t *bytes, const VBox &box, VAvifProperty *prop) {
    const Payload b = PayloadOf(bytes, box);
    prop->payload = b.p;
    prop->payloadLength = static_cast<int32_t>(b.size);
    if (VBoxTypeIs(box, "ispe") && b.size >= 12) {
        prop->kind = kVAvifPropertyIspe;
        prop->width = VLoadBe32(b.p + 4);
        prop->height = VLoadBe32(b.p + 8);
    } else if (VBoxTypeIs(box, "pixi") && b.size >= 5) {
        prop->kind = kVAvifPropertyPixi;
        const int channels = b.p[4];
        if (channels >= 1 && b.size >= 5 + channels) {
            prop->bitDepth = b.p[5];
            prop->monochrome = channels == 1 ? 1 : 0;
        }
    } else if (VBoxTypeIs(box, "av1C") && b.size >= 3) {
        prop->kind = kVAvifPropertyAv1C;
        ReadAv1C(b, prop);
    } else if (VBoxTypeIs(box, "auxC") && b.size >= 5) {
        prop->kind = kVAvifPropertyAuxC;
        prop->alpha = AuxTypeIsAlpha(b) ? 1 : 0;
    } else if (VBoxTypeIs(box, "colr")) {
        ReadColr(b, prop);
    } else if (VBoxTypeIs(box, "clap") && b.size >= 32) {
        prop->kind = kVAvifPropertyClap;
        ReadClap(b, prop);
    } else if (VBoxTypeIs(box, "irot") && b.size >= 1) {
        prop->kind = kVAvifPropertyIrot;
        prop->angle = b.p[0] & 3;
    } else if (VBoxTypeIs(box, "imir") && b.size >= 1) {
        prop->kind = kVAvifPropertyImir;
        prop->axis = b.p[0] & 1;
    }
}

void ParseIpco(const uint8_t *bytes, int64_t length, const VBox &ipco, VAvifMeta *meta) {
    VBoxReader reader(bytes, length, ipco.payloadOffset, ipco.nextOffset);
    VBox child;
    while (meta->propertyCount < kVAvifMaxProperties && reader.Next(&child)) {
        VAvifProperty *prop = &meta->properties[meta->propertyCount + 1];
        std::memset(prop, 0, sizeof(*prop));
        ReadProperty(bytes, child, prop);
        ++meta->propertyCount;
    }
}

// ---- Items
// -----------------------------------------------------------------------------------------------------

void ParseIpma(const Payload &b, VAvifMeta *meta) {
    if (b.size < 8)
        return;
    const int version = b.p[0];
    const bool wide = (b.p[3] & 1) != 0;
    const uint32_t entries = VLoadBe32(b.p + 4);
    VByteReader r(b.p + 8, static_cast<size_t>(b.size - 8));
    for (uint32_t e = 0; e < entries && e < static_cast<uint32_t>(kVAvifMaxEntries); ++e) {
        const uint64_t id = r.BeN(version == 0 ? 2 : 4);
        const uint32_t count = r.U8();
        if (r.failed)
            return;
        VAvifItem *item = VAvifFindOrAddItem(meta, static_cast<uint32_t>(id));
        for (uint32_t a = 0; a < count; ++a) {
            const uint64_t value = r.BeN(wide ? 2 : 1);
            if (r.failed)
                return;
            const uint16_t index = static_cast<uint16_t>(value & (wide ? 0x7FFF : 0x7F));
            if (index == 0 || item == nullptr || item->propertyCount >= kVAvifMaxItemProperties)
                continue;
            item->properties[item->propertyCount++] = index;
        }
    }
}

bool IlocFieldSizeOk(int size) {
    return size == 0 || size == 4 || size == 8;
}

// ReadIlocExtents reads |count| extents into |item| (may be null); false when the payload ends among them.
bool ReadIlocExtents(VByteReader *r, uint64_t count, int indexSize, int offsetSize, int lengthSize,
                     VAvifItem *item) {
    for (uint64_t x = 0; x < count; ++x) {
        r->BeN(indexSize);
        const uint64_t offset = r->BeN(offsetSize);
        const uint64_t extentLength = r->BeN(lengthSize);
        if (r->failed)
            return false;
        if (item != nullptr && item->extentCount < kVAvifMaxExtents)
            item->extents[item->extentCount++] = VAvifExtent{offset, extentLength};
    }
    return true;
}

void ParseIloc(const Payload &b, VAvifMeta *meta) {
    if (b.size < 8 || b.p[0] > 2)
        return;
    const int version = b.p[0];
    const int offsetSize = b.p[4] >> 4, lengthSize = b.p[4] & 15, baseSize = b.p[5] >> 4;
    const int indexSize = version >= 1 ? b.p[5] & 15 : 0;
    if (!IlocFieldSizeOk(offsetSize) || !IlocFieldSizeOk(lengthSize) || !IlocFieldSizeOk(baseSize) ||
        !IlocFieldSizeOk(indexSize))
        return;
    VByteReader r(b.p + 6, static_cast<size_t>(b.size - 6));
    const uint64_t items = r.BeN(version == 2 ? 4 : 2);
    if (r.failed)
        return;
    for (uint64_t i = 0; i < items && i < static_cast<uint64_t>(kVAvifMaxEntries); ++i) {
        const uint64_t id = r.BeN(version == 2 ? 4 : 2);
        const uint64_t method = version >= 1 ? r.Be16() : 0;
        r.Skip(2); // data_reference_index
        const uint64_t base = r.BeN(baseSize);
        const uint64_t extents = r.Be16();
        if (r.failed)
            return;
        VAvifItem *item = VAvifFindOrAddItem(meta, static_cast<uint32_t>(id));
        if (item != nullptr) {
            item->located = 1;
            item->constructionMethod = static_cast<uint8_t>(method & 15);
            item->baseOffset = base;
            item->extentCount = 0;
        }
        if (!ReadIlocExtents(&r, extents, indexSize, offsetSize, lengthSize, item)) {
            // Cut inside the extent list: the item stays located but has no extents to read.
            if (item != nullptr)
                item->extentCount = 0;
            return;
        }
    }
}

void ParseInfe(const Payload &b, VAvifMeta *meta) {
    if (b.size < 12)
        return;
    uint32_t id = 0;
    const uint8_t *type = nullptr;
    if (b.p[0] == 2) {
        id = VLoadBe16(b.p + 4);
        type = b.p + 8;
    } else if (b.p[0] == 3 && b.size >= 14) {
        id = VLoadBe32(b.p + 4);
        type = b.p + 10;
    } else {
        return;
    }
    VAvifItem *item = VAvifFindOrAddItem(meta, id);
    if (item == nullptr)
        return;
    std::memcpy(item->type, type, 4);
    item->type[4] = 0;
}

void ParseIinf(const uint8_t *bytes, int64_t length, const VBox &iinf, VAvifMeta *meta) {
    if (iinf.payloadSize < kFullBoxBytes)
        return;
    // The entry count is not needed: the children are walked to the end of the box.
    const int64_t countBytes = bytes[iinf.payloadOffset] == 0 ? 2 : 4;
    VBoxReader reader(bytes, length, iinf.payloadOffset + kFullBoxBytes + countBytes, iinf.nextOffset);
    VBox child;
    while (reader.Next(&child)) {
        if (VBoxTypeIs(child, "infe"))
            ParseInfe(PayloadOf(bytes, child), meta);
    }
}

// ---- References
// ------------------------------------------------------------------------------------------------

// Reference is one child of "iref": a source item and its targets (read in place, |width| bytes each).
struct Reference {
    uint32_t from;
    uint32_t count;
    const uint8_t *to;
    int width;

    uint32_t To(uint32_t i) const { return width == 2 ? VLoadBe16(to + 2 * i) : VLoadBe32(to + 4 * i); }
};

bool ItemHasKind(const VAvifMeta &meta, uint32_t id, uint32_t kind) {
    return VAvifItemProperty(meta, VAvifFindItem(meta, id), kind) != nullptr;
}

void ApplyAuxl(const Reference &ref, VAvifMeta *meta) {
    if (!meta->hasPrimary)
        return;
    for (uint32_t i = 0; i < ref.count; ++i) {
        if (ref.To(i) != meta->primaryId)
            continue;
        // The first alpha reference wins unless a later one comes from an item that declares its auxiliary
        // type, which the first may not.
        if (!meta->hasAlpha || ItemHasKind(*meta, ref.from, kVAvifPropertyAuxC)) {
            meta->hasAlpha = 1;
            meta->alphaItemId = ref.from;
        }
    }
}

void ApplyPrem(const Reference &ref, VAvifMeta *meta) {
    bool touchesPrimary = !meta->hasPrimary || ref.from == meta->primaryId;
    for (uint32_t i = 0; i < ref.count && !touchesPrimary; ++i)
        touchesPrimary = ref.To(i) == meta->primaryId;
    if (touchesPrimary)
        meta->premultiplied = 1;
}

void FillGridList(const Reference &ref, VAvifGridList *list) {
    list->itemId = ref.from;
    list->count = 0;
    for (uint32_t i = 0; i < ref.count && list->count < kVAvifMaxGridInputs; ++i)
        list->inputs[list->count++] = ref.To(i);
}

void ApplyDimg(const Reference &ref, VAvifMeta *meta, bool *otherSeen) {
    if (meta->hasPrimary && ref.from == meta->primaryId) {
        FillGridList(ref, &meta->primaryGrid);
        return;
    }
    if (*otherSeen)
        return;
    *otherSeen = true;
    FillGridList(ref, &meta->otherGrid);
}

void ParseIref(const uint8_t *bytes, int64_t length, const VBox &iref, VAvifMeta *meta) {
    if (iref.payloadSize < kFullBoxBytes)
        return;
    const int width = bytes[iref.payloadOffset] == 0 ? 2 : 4;
    VBoxReader reader(bytes, length, iref.payloadOffset + kFullBoxBytes, iref.nextOffset);
    VBox child;
    bool otherSeen = false;
    while (reader.Next(&child)) {
        const Payload b = PayloadOf(bytes, child);
        if (b.size < width + 2)
            continue;
        Reference ref{width == 2 ? VLoadBe16(b.p) : VLoadBe32(b.p), VLoadBe16(b.p + width), b.p + width + 2,
                      width};
        if (b.size - width - 2 < int64_t{ref.count} * width)
            continue;
        if (VBoxTypeIs(child, "auxl"))
            ApplyAuxl(ref, meta);
        else if (VBoxTypeIs(child, "prem"))
            ApplyPrem(ref, meta);
        else if (VBoxTypeIs(child, "dimg"))
            ApplyDimg(ref, meta, &otherSeen);
    }
}

// An alpha item whose first auxiliary type names something else (a depth map, say) is not alpha. One without
// any "auxC" is trusted.
void CheckAlphaItem(VAvifMeta *meta) {
    if (!meta->hasAlpha)
        return;
    const VAvifItem *alpha = VAvifFindItem(*meta, meta->alphaItemId);
    if (alpha == nullptr)
        return;
    const VAvifProperty *aux = VAvifItemProperty(*meta, alpha, kVAvifPropertyAuxC);
    if (aux != nullptr && !aux->alpha)
        meta->hasAlpha = 0;
}

// ---- The meta box
// ----------------------------------------------------------------------------------------------

void ParsePitm(const Payload &b, VAvifMeta *meta) {
    if (b.size < 6)
        return;
    if (b.p[0] == 0) {
        meta->primaryId = VLoadBe16(b.p + 4);
    } else {
        if (b.size < 8)
            return;
        meta->primaryId = VLoadBe32(b.p + 4);
    }
    meta->hasPrimary = 1;
}

void ParseIprp(const uint8_t *bytes, int64_t length, const VBox &iprp, VAvifMeta *meta) {
    VBoxReader reader(bytes, length, iprp.payloadOffset, iprp.nextOffset);
    VBox child;
    while (reader.Next(&child)) {
        if (VBoxTypeIs(child, "ipco"))
            ParseIpco(bytes, length, child, meta);
        else if (VBoxTypeIs(child, "ipma"))
            ParseIpma(PayloadOf(bytes, child), meta);
    }
}

void ParseMetaChildren(const uint8_t *bytes, int64_t length, const VBox &metaBox, VAvifMeta *meta) {
    VBoxReader reader(bytes, length, metaBox.payloadOffset + kFullBoxBytes, metaBox.nextOffset);
    VBox child{}, iref{};
    bool haveIref = false;
    while (reader.Next(&child)) {
        if (VBoxTypeIs(child, "pitm")) {
            ParsePitm(PayloadOf(bytes, child), meta);
        } else if (VBoxTypeIs(child, "idat")) {
            meta->idat = bytes + child.payloadOffset;
            meta->idatLength = static_cast<int32_t>(child.payloadSize);
        } else if (VBoxTypeIs(child, "iinf")) {
            ParseIinf(bytes, length, child, meta);
        } else if (VBoxTypeIs(child, "iloc")) {
            ParseIloc(PayloadOf(bytes, child), meta);
        } else if (VBoxTypeIs(child, "iref")) {
            iref = child;
            haveIref = true;
        } else if (VBoxTypeIs(child, "iprp")) {
            ParseIprp(bytes, length, child, meta);
        }
    }
    // References are read last: which alpha reference wins depends on the items' properties.
    if (haveIref) {
        ParseIref(bytes, length, iref, meta);
        CheckAlphaItem(meta);
    }
}

// ---- Item data
// -------------------------------------------------------------------------------------------------

// ExtentSpan places one extent within a source of |size| bytes: its start and length (a length of 0 runs to
// the end). False when it does not lie inside the source or is empty.
bool ExtentSpan(uint64_t base, const VAvifExtent &extent, int64_t size, int64_t *start, int64_t *spanLength) {
    const uint64_t usize = static_cast<uint64_t>(size);
    if (base > usize || extent.offset > usize - base)
        return false;
    const uint64_t begin = base + extent.offset;
    const uint64_t left = usize - begin;
    const uint64_t n = extent.length == 0 ? left : extent.length;
    if (n == 0 || n > left)
        return false;
    *start = static_cast<int64_t>(begin);
    *spanLength = static_cast<int64_t>(n);
    return true;
}

bool GatherExtents(const uint8_t *source, int64_t size, const VAvifItem &item, VBuffer *scratch,
                   const uint8_t **out, int32_t *outLength) {
    int64_t total = 0, start = 0, n = 0;
    for (int i = 0; i < item.extentCount; ++i) {
        if (!ExtentSpan(item.baseOffset, item.extents[i], size, &start, &n))
            return false;
        total += n;
        if (total > kMaxItemBytes)
            return false;
    }
    if (item.extentCount == 1) {
        *out = source + start;
        *outLength = static_cast<int32_t>(total);
        return true;
    }
    *scratch = VBuffer(static_cast<int>(total), false);
    if (scratch->GetSize() != total)
        return false;
    int64_t at = 0;
    for (int i = 0; i < item.extentCount; ++i) {
        ExtentSpan(item.baseOffset, item.extents[i], size, &start, &n);
        std::memcpy(scratch->Data() + at, source + start, static_cast<size_t>(n));
        at += n;
    }
    *out = scratch->Data();
    *outLength = static_cast<int32_t>(total);
    return true;
}

} // namespace

bool VAvifHasBrand(const uint8_t *bytes, int64_t length, const char *brand) {
    if (bytes == nullptr || length < kMinFileBytes || length > kVImageMaxInputBytes ||
        std::memcmp(bytes + 4, "ftyp", 4) != 0)
        return false;
    const uint32_t size = VLoadBe32(bytes);
    if (size == 1)
        return false;
    const int64_t extent = size >= kMinFileBytes && size <= length ? int64_t{size} : length;
    if (std::memcmp(bytes + 8, brand, 4) == 0)
        return true;
    for (int64_t at = 16; at + 4 <= extent; at += 4) {
        if (std::memcmp(bytes + at, brand, 4) == 0)
            return true;
    }
    return false;
}

bool VIsAvif(const uint8_t *bytes, int64_t length) {
    return VAvifHasBrand(bytes, length, "avif") || VAvifHasBrand(bytes, length, "avis");
}

bool VAvifParseMeta(const uint8_t *bytes, int64_t length, VAvifMeta *meta) {
    std::memset(meta, 0, sizeof(*meta));
    if (!VIsAvif(bytes, length))
        return false;
    VBoxReader top(bytes, length, 0, length);
    VBox box{}, metaBox{};
    bool haveMeta = false;
    while (top.Next(&box)) {
        if (!haveMeta && VBoxTypeIs(box, "meta")) {
            metaBox = box;
            haveMeta = true;
        } else if (meta->mdat == nullptr && VBoxTypeIs(box, "mdat") && box.payloadSize > 0) {
            meta->mdat = bytes + box.payloadOffset;
            meta->mdatLength = static_cast<int32_t>(box.payloadSize);
        }
    }
    if (!haveMeta || metaBox.payloadSize < kFullBoxBytes)
        return false;
    ParseMetaChildren(bytes, length, metaBox, meta);
    return meta->propertyCount >= 1;
}

const VAvifItem *VAvifFindItem(const VAvifMeta &meta, uint32_t id) {
    for (int i = 0; i < meta.itemCount; ++i) {
        if (meta.items[i].id == id)
            return &meta.items[i];
    }
    return nullptr;
}

VAvifItem *VAvifFindOrAddItem(VAvifMeta *meta, uint32_t id) {
    const VAvifItem *found = VAvifFindItem(*meta, id);
    if (found != nullptr)
        return const_cast<VAvifItem *>(found);
    if (meta->itemCount >= kVAvifMaxItems)
        return nullptr;
    VAvifItem *item = &meta->items[meta->itemCount++];
    std::memset(item, 0, sizeof(*item));
    item->id = id;
    return item;
}

const VAvifProperty *VAvifItemProperty(const VAvifMeta &meta, const VAvifItem *item, uint32_t kind) {
    if (item == nullptr)
        return nullptr;
    for (int i = 0; i < item->propertyCount; ++i) {
        const int index = item->properties[i];
        if (index <= meta.propertyCount && meta.properties[index].kind == kind)
            return &meta.properties[index];
    }
    return nullptr;
}

const VAvifProperty *VAvifFirstProperty(const VAvifMeta &meta, uint32_t kind) {
    for (int i = 1; i <= meta.propertyCount; ++i) {
        if (meta.properties[i].kind == kind)
            return &meta.properties[i];
    }
    return nullptr;
}

bool VAvifItemData(const uint8_t *bytes, int64_t length, const VAvifMeta &meta, const VAvifItem *item,
                   VBuffer *scratch, const uint8_t **out, int32_t *outLength) {
    *out = nullptr;
    *outLength = 0;
    if (item == nullptr || !item->located || item->extentCount < 1) {
        if (meta.mdat == nullptr || !InRange(meta.mdatLength))
            return false;
        *out = meta.mdat;
        *outLength = meta.mdatLength;
        return true;
    }
    if (item->constructionMethod == 0)
        return bytes != nullptr && GatherExtents(bytes, length, *item, scratch, out, outLength);
    if (item->constructionMethod == 1)
        return meta.idat != nullptr && meta.idatLength > 0 &&
               GatherExtents(meta.idat, meta.idatLength, *item, scratch, out, outLength);
    return false;
}
