// The AVIF reader: the summary read at parse time, the decode of the primary item (one AV1 item or a grid of
// them) through the AV1 decoder and its RGBA conversion, the alpha item, premultiplied colour, the ICC
// profile, and the transformative properties; and the VAvifFile class that keeps the parsed bytes.
#include "velora/VClasses/Image/VAvifFile.h"

#include <cstring>

#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VClasses/Base/VBytes.h"
#include "velora/VClasses/Base/VGrowArray.h"
#include "velora/VClasses/Base/VIntHashMap.h"
#include "velora/VClasses/Base/VVariantMap.h"
#include "velora/VClasses/Image/Av1/VAv1Decode.h"
#include "velora/VClasses/Image/Av1/VAv1FrameToRgba.h"
#include "velora/VClasses/Image/VIccProfile.h"
#include "velora/VClasses/Image/VImageLimits.h"

int64_t VAvifMaxPixels = kVImageMaxPixels;

namespace {

constexpr int64_t kMinFileBytes = 16;
// A grid canvas must stay below this many bytes (the largest buffer size).
constexpr int64_t kMaxCanvasBytes = 0x7FFFFFFF;
constexpr int kGridHeaderBytes = 8;
constexpr int kGridWideHeaderBytes = 12;
constexpr int kNclxUnspecifiedMatrix = 2;

int64_t AvifPixelLimit() {
    return VImagePixelLimit(VAvifMaxPixels > 0 ? VAvifMaxPixels : kVImageMaxPixels);
}

// SizeWithinLimit tells whether a non-empty |width| x |height| picture (32-bit sides, so the product is taken
// unsigned: two sides near 2^32 overflow a signed 64-bit product) stays within AvifPixelLimit.
bool SizeWithinLimit(uint64_t width, uint64_t height) {
    return width > 0 && height > 0 && width * height <= static_cast<uint64_t>(AvifPixelLimit());
}

// MetaRecord holds a VAvifMeta from VMalloc for the length of one call: at about 96 KiB it does not belong on
// the stack.
class MetaRecord {
public:
    MetaRecord() : m_meta(static_cast<VAvifMeta *>(VMalloc(sizeof(VAvifMeta)))) {}
    ~MetaRecord() { VFree(m_meta); }
    MetaRecord(const MetaRecord &) = delete;
    MetaRecord &operator=(const MetaRecord &) = delete;

    // Parse reads the metadata of the input; false when the record could not be made or the input is refused.
    bool Parse(const uint8_t *bytes, int64_t length) {
        return m_meta != nullptr && VAvifParseMeta(bytes, length, m_meta);
    }
    const VAvifMeta &Get() const { return *m_meta; }

private:
    VAvifMeta *m_meta;
};

const VAvifItem *PrimaryItem(const VAvifMeta &meta) {
    return meta.hasPrimary ? VAvifFindItem(meta, meta.primaryId) : nullptr;
}

// ---- Summary
// ---------------------------------------------------------------------------------------------------

// ClapSize gives the clean aperture's size when |clap| is usable within a |width| x |height| image.
bool ClapSize(const VAvifProperty *clap, int64_t width, int64_t height, int64_t *cw, int64_t *ch) {
    if (clap == nullptr || clap->widthD == 0 || clap->heightD == 0 || clap->horizOffD == 0 ||
        clap->vertOffD == 0)
        return false;
    *cw = clap->widthN / clap->widthD;
    *ch = clap->heightN / clap->heightD;
    return *cw >= 1 && *ch >= 1 && *cw <= width && *ch <= height;
}

void SummaryDepth(const VAvifMeta &meta, const VAvifItem *primary, VAvifSummary *summary) {
    const VAvifProperty *config = VAvifItemProperty(meta, primary, kVAvifPropertyAv1C);
    if (config == nullptr && meta.primaryGrid.count > 0)
        config = VAvifItemProperty(meta, VAvifFindItem(meta, meta.primaryGrid.inputs[0]), kVAvifPropertyAv1C);
    if (config == nullptr)
        config = VAvifFirstProperty(meta, kVAvifPropertyAv1C);
    if (config == nullptr) {
        const VAvifProperty *pixi = VAvifItemProperty(meta, primary, kVAvifPropertyPixi);
        if (pixi != nullptr && pixi->bitDepth != 0)
            config = pixi;
    }
    summary->bitDepth = config != nullptr ? config->bitDepth : 8;
    summary->monochrome = config != nullptr ? config->monochrome : 0;
}

bool AnyAlphaAuxC(const VAvifMeta &meta) {
    for (int i = 1; i <= meta.propertyCount; ++i) {
        if (meta.properties[i].kind == kVAvifPropertyAuxC && meta.properties[i].alpha)
            return true;
    }
    return false;
}

// ---- Pixels
// ----------------------------------------------------------------------------------------------------

// CopyBlock copies |rows| rows of |columns| RGBA pixels from (sx, sy) of an image |sourceWidth| wide to (dx,
// dy) of one |targetWidth| wide.
// Pixel sizes of the two picture forms: RGBA8, and colour before rounding (three int32, VAv1FrameToFixedRgb).
constexpr int64_t kRgbaBytes = 4;
constexpr int64_t kFixedRgbBytes = 12;

void CopyBlock(const uint8_t *source, int64_t sourceWidth, int64_t sx, int64_t sy, uint8_t *target,
               int64_t targetWidth, int64_t dx, int64_t dy, int64_t columns, int64_t rows,
               int64_t pixelBytes = kRgbaBytes) {
    for (int64_t r = 0; r < rows; ++r)
        std::memcpy(target + ((dy + r) * targetWidth + dx) * pixelBytes,
                    source + ((sy + r) * sourceWidth + sx) * pixelBytes,
                    static_cast<size_t>(columns * pixelBytes));
}

// CropBuffer replaces a picture |width| pixels wide with its |cw| x |ch| block at (x0, y0); false when the
// new buffer cannot be made.
bool CropBuffer(VBuffer *pixels, int width, int64_t x0, int64_t y0, int64_t cw, int64_t ch,
                int64_t pixelBytes) {
    VBuffer block(static_cast<int>(cw * ch * pixelBytes), false);
    if (block.GetSize() != cw * ch * pixelBytes)
        return false;
    CopyBlock(pixels->Data(), width, x0, y0, block.Data(), cw, 0, 0, cw, ch, pixelBytes);
    *pixels = static_cast<VBuffer &&>(block);
    return true;
}

// Crop replaces the |width| x |height| image with its |cw| x |ch| block at (x0, y0); false when the new
// buffer cannot be made.
bool Crop(VBuffer *pixels, int *width, int *height, int64_t x0, int64_t y0, int64_t cw, int64_t ch) {
    if (!CropBuffer(pixels, *width, x0, y0, cw, ch, kRgbaBytes))
        return false;
    *width = static_cast<int>(cw);
    *height = static_cast<int>(ch);
    return true;
}

// ApertureOrigin places a crop of |crop| within |size| centred and moved by num / den, rounding half away
// from zero; every product is 64-bit so that no u32 denominator or i32 numerator overflows.
int64_t ApertureOrigin(int64_t size, int64_t crop, int64_t num, int64_t den) {
    const int64_t numerator = (size - crop) * den + 2 * num;
    const int64_t denominator = 2 * den;
    const int64_t origin = numerator >= 0 ? (numerator + den) / denominator : (numerator - den) / denominator;
    if (origin < 0)
        return 0;
    return origin > size - crop ? size - crop : origin;
}

bool ApplyCleanAperture(const VAvifProperty *clap, VBuffer *pixels, int *width, int *height) {
    int64_t cw = 0, ch = 0;
    if (!ClapSize(clap, *width, *height, &cw, &ch))
        return true;
    const int64_t x0 = ApertureOrigin(*width, cw, clap->horizOffN, clap->horizOffD);
    const int64_t y0 = ApertureOrigin(*height, ch, clap->vertOffN, clap->vertOffD);
    if (x0 == 0 && y0 == 0 && cw == *width && ch == *height)
        return true;
    return Crop(pixels, width, height, x0, y0, cw, ch);
}

void Mirror(uint8_t *pixels, int64_t width, int64_t height, int axis) {
    uint32_t *p = reinterpret_cast<uint32_t *>(pixels);
    if (axis == 1) {
        for (int64_t y = 0; y < height; ++y) {
            uint32_t *row = p + y * width;
            for (int64_t l = 0, r = width - 1; l < r; ++l, --r) {
                const uint32_t t = row[l];
                row[l] = row[r];
                row[r] = t;
            }
        }
        return;
    }
    for (int64_t top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
        uint32_t *a = p + top * width;
        uint32_t *b = p + bottom * width;
        for (int64_t x = 0; x < width; ++x) {
            const uint32_t t = a[x];
            a[x] = b[x];
            b[x] = t;
        }
    }
}

// MergeAlpha writes the alpha image's R bytes into the A bytes of the area both images cover.
void MergeAlpha(uint8_t *image, int64_t width, int64_t height, const uint8_t *alpha, int64_t alphaWidth,
                int64_t alphaHeight) {
    const int64_t rows = height < alphaHeight ? height : alphaHeight;
    const int64_t columns = width < alphaWidth ? width : alphaWidth;
    for (int64_t y = 0; y < rows; ++y) {
        uint8_t *row = image + y * width * 4;
        const uint8_t *source = alpha + y * alphaWidth * 4;
        for (int64_t x = 0; x < columns; ++x)
            row[x * 4 + 3] = source[x * 4];
    }
}

// Unpremultiply restores straight colour from 8-bit values: c * 255 / a, rounded, for alphas 1 to 254; a
// fully transparent pixel gets colour 0 (what was stored there is noise times zero), an opaque one stays as
// it is. The division is a multiplication by ceil(2^32 / a), which gives the exact quotient for every
// numerator below 2^16 (the largest here is 255 * 255 + 127); it keeps the per-pixel cost of the step small.
void Unpremultiply(uint8_t *image, int64_t count) {
    uint64_t reciprocal[256];
    for (uint64_t a = 1; a < 256; ++a)
        reciprocal[a] = ((uint64_t{1} << 32) + a - 1) / a;
    for (int64_t i = 0; i < count; ++i) {
        uint8_t *p = image + i * 4;
        const uint32_t a = p[3];
        if (a == 255)
            continue;
        for (int c = 0; c < 3; ++c) {
            const uint64_t v = a == 0 ? 0 : ((p[c] * 255u + a / 2) * reciprocal[a]) >> 32;
            p[c] = static_cast<uint8_t>(v > 255 ? 255 : v);
        }
    }
}

// UnpremultiplyFixed restores straight colour from the colour and alpha before rounding (2^14 fixed point of
// 8-bit levels, three int32 a pixel; the alpha item's first channel is its alpha), dividing before anything
// is rounded so that small alphas do not magnify rounding errors: c = colour x 255 / alpha, rounded, for the
// pixels the alpha item covers whose 8-bit alpha is 1 to 254; 8-bit alpha 0 gives colour 0 and 255 keeps the
// colour as it is, as in Unpremultiply.
void UnpremultiplyFixed(uint8_t *image, const int32_t *colour, int64_t width, int64_t height,
                        const int32_t *alpha, int64_t alphaWidth, int64_t alphaHeight) {
    const int64_t rows = height < alphaHeight ? height : alphaHeight;
    const int64_t columns = width < alphaWidth ? width : alphaWidth;
    for (int64_t y = 0; y < rows; ++y) {
        for (int64_t x = 0; x < columns; ++x) {
            uint8_t *p = image + (y * width + x) * 4;
            if (p[3] == 255)
                continue;
            const int64_t a = alpha[(y * alphaWidth + x) * 3];
            const int32_t *c = colour + (y * width + x) * 3;
            for (int k = 0; k < 3; ++k) {
                const int64_t v = p[3] == 0 || a <= 0 ? 0 : (2 * int64_t{c[k]} * 255 + a) / (2 * a);
                p[k] = static_cast<uint8_t>(v > 255 ? 255 : v);
            }
        }
    }
}

// ---- Items
// -----------------------------------------------------------------------------------------------------

struct GridHeader {
    int64_t rows, columns, width, height;
};

bool ReadGridHeader(const uint8_t *data, int32_t length, GridHeader *grid) {
    if (length < kGridHeaderBytes || data[0] != 0)
        return false;
    const bool wide = (data[1] & 1) != 0;
    if (wide && length < kGridWideHeaderBytes)
        return false;
    grid->rows = data[2] + 1;
    grid->columns = data[3] + 1;
    if (wide) {
        grid->width = VLoadBe32(data + 4);
        grid->height = VLoadBe32(data + 8);
    } else {
        grid->width = VLoadBe16(data + 4);
        grid->height = VLoadBe16(data + 6);
    }
    return SizeWithinLimit(static_cast<uint64_t>(grid->width), static_cast<uint64_t>(grid->height)) &&
           4 * grid->width * grid->height < kMaxCanvasBytes;
}

// CellInside tells whether cell |index| of |grid| starts inside the canvas; cells that do not are never
// decoded.
bool CellInside(const GridHeader &grid, int64_t index, int64_t cellWidth, int64_t cellHeight) {
    return index % grid.columns * cellWidth < grid.width && index / grid.columns * cellHeight < grid.height;
}

// kMaxGridCells is the most cells a grid has: at most 256 rows of at most 256 columns.
constexpr int32_t kMaxGridCells = 256 * 256;

// GridCellOrder says, for each cell inside the canvas, whether it is the first such cell to name its item (the
// cell at which the item is decoded) and which later cell inside the canvas names the same item next (-1 for
// none), so that an item is placed at all its cells without a walk over the whole grid per item.
struct GridCellOrder {
    VGrowArray<uint8_t> first{kMaxGridCells, kMaxGridCells};
    VGrowArray<int32_t> next{kMaxGridCells, kMaxGridCells};
};

// OrderGridCells fills |order| in one pass over the cells with a map of the items met, so that a grid of
// 65,536 cells costs no more than its cells. False when memory cannot be had.
bool OrderGridCells(const VAvifGridList &list, const GridHeader &grid, int64_t cellWidth, int64_t cellHeight,
                    GridCellOrder *order) {
    const int64_t cells = grid.rows * grid.columns;
    VIntHashMap lastCellOfItem;
    if (cells > kMaxGridCells || !lastCellOfItem.Create(static_cast<uint32_t>(cells)))
        return false;
    for (int32_t index = 0; index < cells; ++index) {
        const bool inside = CellInside(grid, index, cellWidth, cellHeight);
        const uint32_t item = list.inputs[index];
        const VVariant seen = inside ? lastCellOfItem.Find(item) : VVariant();
        const bool first = inside && seen.tag == kVVariantEmpty;
        if (!order->first.Append(first ? 1 : 0) || !order->next.Append(-1))
            return false;
        if (!inside)
            continue;
        const VVariant at = VVariant::FromInt32(index);
        if (first) {
            if (!lastCellOfItem.Insert(item, at))
                return false;
            continue;
        }
        order->next[static_cast<int32_t>(seen.number)] = index;
        lastCellOfItem.Replace(item, at); // the key is there: nothing to allocate
    }
    return true;
}

// GridCells checks every cell of |grid| before any is decoded: each names an item with an "ispe" of the same
// size within the pixel limit, together the cells cover the canvas, and the cells to be decoded hold no more
// pixels than the cover bound of VImageDataCanCover allows for the canvas they fill. It gives the cell size;
// false when a rule fails. Checking first keeps a small file from having large cells decoded for a canvas they
// can never fill. The cell's own bound comes first so that every product below stays far inside 64 bits: at
// most 256 cells a side of 2^32 - 1 pixels, and 65,536 cells of at most the pixel limit each.
bool GridCells(const VAvifMeta &meta, const VAvifGridList &list, const GridHeader &grid, int64_t *cellWidth,
               int64_t *cellHeight, GridCellOrder *order) {
    const int64_t cells = grid.rows * grid.columns;
    for (int64_t index = 0; index < cells; ++index) {
        const VAvifItem *cell = VAvifFindItem(meta, list.inputs[index]);
        const VAvifProperty *ispe =
            cell == nullptr ? nullptr : VAvifItemProperty(meta, cell, kVAvifPropertyIspe);
        if (ispe == nullptr || !SizeWithinLimit(ispe->width, ispe->height))
            return false;
        if (index == 0) {
            *cellWidth = ispe->width;
            *cellHeight = ispe->height;
        } else if (ispe->width != *cellWidth || ispe->height != *cellHeight) {
            return false;
        }
    }
    if (grid.columns * *cellWidth < grid.width || grid.rows * *cellHeight < grid.height)
        return false;
    if (!OrderGridCells(list, grid, *cellWidth, *cellHeight, order))
        return false;
    int64_t decoded = 0;
    for (int64_t index = 0; index < cells; ++index)
        decoded += order->first[static_cast<int32_t>(index)];
    return VImageDataCanCover(decoded * *cellWidth * *cellHeight, grid.width * grid.height);
}

bool DecodeGrid(const uint8_t *bytes, int64_t length, const VAvifMeta &meta, const VAvifItem &item,
                const VAvifGridList &list, VBuffer *pixels, int *width, int *height) {
    const VAvifProperty *fallback = VAvifItemProperty(meta, &item, kVAvifPropertyNclx);
    VBuffer scratch;
    const uint8_t *data = nullptr;
    int32_t dataLength = 0;
    GridHeader grid;
    int64_t cellWidth = 0, cellHeight = 0;
    GridCellOrder order;
    if (!VAvifItemData(bytes, length, meta, &item, &scratch, &data, &dataLength) ||
        !ReadGridHeader(data, dataLength, &grid) || list.count < grid.rows * grid.columns ||
        !GridCells(meta, list, grid, &cellWidth, &cellHeight, &order))
        return false;
    VBuffer canvas(static_cast<int>(grid.width * grid.height * 4));
    if (canvas.GetSize() != grid.width * grid.height * 4)
        return false;
    // Cells that start outside the canvas are never decoded, and each item is decoded once however many
    // cells name it: at its first cell it is placed at every cell that names it.
    const int64_t cells = grid.rows * grid.columns;
    const uint8_t *first = order.first.Data();
    const int32_t *next = order.next.Data();
    for (int64_t index = 0; index < cells; ++index) {
        if (!first[index])
            continue;
        const uint32_t id = list.inputs[index];
        VBuffer tilePixels;
        int tw = 0, th = 0;
        if (!VAvifDecodeAv1Item(bytes, length, meta, VAvifFindItem(meta, id), fallback, &tilePixels, &tw, &th))
            return false;
        for (int64_t at = index; at >= 0; at = next[at]) {
            const int64_t x = at % grid.columns * cellWidth;
            const int64_t y = at / grid.columns * cellHeight;
            const int64_t columns = tw < grid.width - x ? tw : grid.width - x;
            const int64_t rows = th < grid.height - y ? th : grid.height - y;
            CopyBlock(tilePixels.Data(), tw, 0, 0, canvas.Data(), grid.width, x, y, columns, rows);
        }
    }
    *pixels = static_cast<VBuffer &&>(canvas);
    *width = static_cast<int>(grid.width);
    *height = static_cast<int>(grid.height);
    return true;
}

// ConversionOf picks the matrix and range of the RGB conversion: the stream's own (-1) unless an "nclx"
// applies and the stream does not code the identity matrix (whose planes are G, B, R and must stay so).
void ConversionOf(const VAv1Frame &frame, const VAvifProperty *nclx, int *matrix, int *range) {
    *matrix = -1;
    *range = -1;
    if (frame.matrix_coefficients == 0 || nclx == nullptr)
        return;
    *range = nclx->fullRange ? 1 : 0;
    if (nclx->matrixCoefficients != kNclxUnspecifiedMatrix)
        *matrix = nclx->matrixCoefficients;
}

} // namespace

namespace {

// DecodeAv1ItemTo is VAvifDecodeAv1Item that also gives, when |fixed| is not null, the colour before it was
// rounded to 8 bits (VAv1FrameToFixedRgb), cropped alike.
bool DecodeAv1ItemTo(const uint8_t *bytes, int64_t length, const VAvifMeta &meta, const VAvifItem *item,
                     const VAvifProperty *fallbackNclx, VBuffer *pixels, VBuffer *fixed, int *width,
                     int *height) {
    VBuffer scratch;
    const uint8_t *data = nullptr;
    int32_t dataLength = 0;
    if (!VAvifItemData(bytes, length, meta, item, &scratch, &data, &dataLength))
        return false;
    const VAvifProperty *config = VAvifItemProperty(meta, item, kVAvifPropertyAv1C);
    if (config == nullptr)
        config = VAvifFirstProperty(meta, kVAvifPropertyAv1C);
    // The item's "ispe" is the picture it yields: a frame larger than that beyond the codec's padding to
    // whole blocks is refused from its header, before its tiles are decoded, so that an item (a grid's cell
    // above all) costs what its picture is worth and not what its frame claims.
    const VAvifProperty *ispe = VAvifItemProperty(meta, item, kVAvifPropertyIspe);
    VAv1Frame frame;
    if (!VAv1DecodeWithin(data, dataLength, &frame, config != nullptr ? config->data : nullptr,
                          config != nullptr ? config->dataLength : 0, ispe != nullptr ? ispe->width : 0,
                          ispe != nullptr ? ispe->height : 0))
        return false;
    const VAvifProperty *nclx = VAvifItemProperty(meta, item, kVAvifPropertyNclx);
    int matrix = -1, range = -1;
    ConversionOf(frame, nclx != nullptr ? nclx : fallbackNclx, &matrix, &range);
    if (!VAv1FrameToRgba(frame, pixels, matrix, range) ||
        (fixed != nullptr && !VAv1FrameToFixedRgb(frame, fixed, matrix, range)))
        return false;
    *width = frame.width;
    *height = frame.height;
    // An "ispe" smaller than the coded frame (which is padded to the codec's block size) crops it.
    if (ispe == nullptr || ispe->width == 0 || ispe->height == 0 || ispe->width > uint32_t(frame.width) ||
        ispe->height > uint32_t(frame.height) ||
        (ispe->width == uint32_t(frame.width) && ispe->height == uint32_t(frame.height)))
        return true;
    if (fixed != nullptr && !CropBuffer(fixed, frame.width, 0, 0, ispe->width, ispe->height, kFixedRgbBytes))
        return false;
    return Crop(pixels, width, height, 0, 0, ispe->width, ispe->height);
}

} // namespace

bool VAvifDecodeAv1Item(const uint8_t *bytes, int64_t length, const VAvifMeta &meta, const VAvifItem *item,
                        const VAvifProperty *fallbackNclx, VBuffer *pixels, int *width, int *height) {
    return DecodeAv1ItemTo(bytes, length, meta, item, fallbackNclx, pixels, nullptr, width, height);
}

namespace {

// DecodeItemTo is VAvifDecodeItem that also gives the colour before rounding (as DecodeAv1ItemTo) for an AV1
// item; a grid leaves |fixed| empty.
bool DecodeItemTo(const uint8_t *bytes, int64_t length, const VAvifMeta &meta, const VAvifItem *item,
                  bool primaryList, VBuffer *pixels, VBuffer *fixed, int *width, int *height) {
    if (item == nullptr || std::memcmp(item->type, "grid", 4) != 0)
        return DecodeAv1ItemTo(bytes, length, meta, item, VAvifItemProperty(meta, item, kVAvifPropertyNclx),
                               pixels, fixed, width, height);
    return DecodeGrid(bytes, length, meta, *item, primaryList ? meta.primaryGrid : meta.otherGrid, pixels,
                      width, height);
}

} // namespace

bool VAvifDecodeItem(const uint8_t *bytes, int64_t length, const VAvifMeta &meta, const VAvifItem *item,
                     bool primaryList, VBuffer *pixels, int *width, int *height) {
    if (item == nullptr || std::memcmp(item->type, "grid", 4) != 0)
        return VAvifDecodeAv1Item(bytes, length, meta, item,
                                  VAvifItemProperty(meta, item, kVAvifPropertyNclx), pixels, width, height);
    return DecodeGrid(bytes, length, meta, *item, primaryList ? meta.primaryGrid : meta.otherGrid, pixels,
                      width, height);
}

bool VAvifRotate(VBuffer *pixels, int *width, int *height, int angle) {
    if (angle == 0)
        return true;
    const int64_t w = *width, h = *height;
    VBuffer turned(static_cast<int>(w * h * 4), false);
    if (turned.GetSize() != w * h * 4)
        return false;
    const uint32_t *src = reinterpret_cast<const uint32_t *>(pixels->Data());
    uint32_t *dst = reinterpret_cast<uint32_t *>(turned.Data());
    const int64_t newWidth = angle == 2 ? w : h;
    const int64_t newHeight = angle == 2 ? h : w;
    for (int64_t y = 0; y < newHeight; ++y) {
        uint32_t *row = dst + y * newWidth;
        for (int64_t x = 0; x < newWidth; ++x) {
            if (angle == 1)
                row[x] = src[x * w + (w - 1 - y)];
            else if (angle == 2)
                row[x] = src[(h - 1 - y) * w + (w - 1 - x)];
            else
                row[x] = src[(h - 1 - x) * w + y];
        }
    }
    *pixels = static_cast<VBuffer &&>(turned);
    *width = static_cast<int>(newWidth);
    *height = static_cast<int>(newHeight);
    return true;
}

bool VAvifReadSummary(const uint8_t *bytes, int64_t length, VAvifSummary *summary) {
    std::memset(summary, 0, sizeof(*summary));
    if (length < kMinFileBytes || length > kVImageMaxInputBytes)
        return false;
    MetaRecord record;
    if (!record.Parse(bytes, length))
        return false;
    const VAvifMeta &meta = record.Get();
    const VAvifItem *primary = PrimaryItem(meta);
    const VAvifProperty *ispe = VAvifItemProperty(meta, primary, kVAvifPropertyIspe);
    if (ispe == nullptr)
        ispe = VAvifFirstProperty(meta, kVAvifPropertyIspe);
    if (ispe == nullptr || !SizeWithinLimit(ispe->width, ispe->height))
        return false;
    int64_t width = ispe->width, height = ispe->height;
    int64_t cw = 0, ch = 0;
    if (ClapSize(VAvifItemProperty(meta, primary, kVAvifPropertyClap), width, height, &cw, &ch)) {
        width = cw;
        height = ch;
    }
    const VAvifProperty *irot = VAvifItemProperty(meta, primary, kVAvifPropertyIrot);
    if (irot != nullptr && (irot->angle & 1) != 0) {
        const int64_t t = width;
        width = height;
        height = t;
    }
    summary->width = static_cast<uint32_t>(width);
    summary->height = static_cast<uint32_t>(height);
    SummaryDepth(meta, primary, summary);
    summary->hasAlpha = meta.hasAlpha || AnyAlphaAuxC(meta) ? 1 : 0;
    summary->imageSequence = VAvifHasBrand(bytes, length, "avis") ? 1 : 0;
    return true;
}

namespace {

// ApplyAlpha decodes the alpha item into the image's A bytes and restores premultiplied colour: from the
// colour and alpha before rounding (|fixed|, and the alpha item's own) when both items are AV1 items, else
// from the 8-bit values.
bool ApplyAlpha(const uint8_t *bytes, int64_t length, const VAvifMeta &meta, VBuffer *image,
                const VBuffer &fixed, int width, int height) {
    const VAvifItem *alphaItem = meta.hasAlpha ? VAvifFindItem(meta, meta.alphaItemId) : nullptr;
    if (alphaItem == nullptr)
        return true;
    VBuffer alpha, alphaFixed;
    int aw = 0, ah = 0;
    if (!DecodeItemTo(bytes, length, meta, alphaItem, false, &alpha,
                      meta.premultiplied ? &alphaFixed : nullptr, &aw, &ah))
        return false;
    MergeAlpha(image->Data(), width, height, alpha.Data(), aw, ah);
    if (!meta.premultiplied)
        return true;
    if (!fixed.IsNull() && !alphaFixed.IsNull())
        UnpremultiplyFixed(image->Data(), reinterpret_cast<const int32_t *>(fixed.Data()), width, height,
                           reinterpret_cast<const int32_t *>(alphaFixed.Data()), aw, ah);
    else
        Unpremultiply(image->Data(), int64_t{width} * height);
    return true;
}

// ApplyPrimaryProperties runs the colour profile and the transformative properties of the primary item in
// their fixed order: ICC, clean aperture, rotation, mirror.
bool ApplyPrimaryProperties(const VAvifMeta &meta, const VAvifItem *primary, VBuffer *image, int *width,
                            int *height) {
    const VAvifProperty *icc = VAvifItemProperty(meta, primary, kVAvifPropertyIcc);
    if (icc != nullptr && icc->data != nullptr && icc->dataLength > 0)
        VIccApplyProfile(icc->data, icc->dataLength, image->Data(), *width * *height);
    if (!ApplyCleanAperture(VAvifItemProperty(meta, primary, kVAvifPropertyClap), image, width, height))
        return false;
    const VAvifProperty *irot = VAvifItemProperty(meta, primary, kVAvifPropertyIrot);
    if (irot != nullptr && !VAvifRotate(image, width, height, irot->angle))
        return false;
    const VAvifProperty *imir = VAvifItemProperty(meta, primary, kVAvifPropertyImir);
    if (imir != nullptr)
        Mirror(image->Data(), *width, *height, imir->axis);
    return true;
}

} // namespace

bool VAvifDecode(const uint8_t *bytes, int64_t length, VBuffer *pixels, int *width, int *height) {
    *width = 0;
    *height = 0;
    if (bytes == nullptr || length < kMinFileBytes)
        return false;
    MetaRecord record;
    if (!record.Parse(bytes, length))
        return false;
    const VAvifMeta &meta = record.Get();
    const VAvifItem *primary = meta.hasPrimary ? VAvifFindItem(meta, meta.primaryId)
                                               : (meta.itemCount > 0 ? &meta.items[0] : nullptr);
    VBuffer image, fixed;
    int w = 0, h = 0;
    const bool premultiplied = meta.premultiplied && meta.hasAlpha;
    if (!DecodeItemTo(bytes, length, meta, primary, true, &image, premultiplied ? &fixed : nullptr, &w, &h) ||
        !ApplyAlpha(bytes, length, meta, &image, fixed, w, h))
        return false;
    if (primary != nullptr && !ApplyPrimaryProperties(meta, primary, &image, &w, &h))
        return false;
    *pixels = static_cast<VBuffer &&>(image);
    *width = w;
    *height = h;
    return true;
}

bool VAvifDecode(const VBuffer &bytes, VBuffer *pixels, int *width, int *height) {
    *width = 0;
    *height = 0;
    if (bytes.IsNull())
        return false;
    return VAvifDecode(bytes.Data(), bytes.GetSize(), pixels, width, height);
}

VAvifFile::VAvifFile() {
    std::memset(&m_summary, 0, sizeof(m_summary));
}

VAvifFile::~VAvifFile() = default;

void VAvifFile::Reset() {
    std::memset(&m_summary, 0, sizeof(m_summary));
    m_file.Release();
    m_loaded = false;
    ClearError();
}

bool VAvifFile::Fail(int32_t code, const char *message) {
    Reset();
    SetError(code, message);
    return false;
}

bool VAvifFile::Parse(const uint8_t *bytes, int length) {
    // |bytes| may be the file this object holds (as Serialize hands it out); keep it alive until the call
    // ends.
    const VBuffer previous = m_file;
    Reset();
    if (bytes == nullptr || length < kMinFileBytes || int64_t{length} > kVImageMaxInputBytes)
        return Fail(kVImageErrorNotThisFormat, "not AVIF (invalid buffer size or NULL)");
    if (!VIsAvif(bytes, length))
        return Fail(kVImageErrorNotThisFormat, "not AVIF (ftyp brand mismatch)");
    VAvifSummary summary;
    if (!VAvifReadSummary(bytes, length, &summary))
        return Fail(kVImageErrorCorrupt, "AVIF box tree parse failed (meta/iprp/ipco/ispe)");
    m_file = VBuffer(bytes, length);
    if (m_file.GetSize() != length)
        return Fail(kVImageErrorOutOfMemory, "AVIF raw buffer OOM");
    m_summary = summary;
    m_loaded = true;
    return true;
}

bool VAvifFile::DecodeRgba(VBuffer *pixels, int *width, int *height) {
    *width = 0;
    *height = 0;
    if (!m_loaded || m_summary.width == 0 || m_summary.height == 0)
        return false;
    return VAvifDecode(m_file, pixels, width, height);
}

VBuffer VAvifFile::Serialize() {
    return RetainedBytes(m_file);
}

VVariantMap *VAvifFile::Info() {
    auto *map = new VVariantMap(7);
    if (map == nullptr)
        return nullptr;
    map->SetUInt32(1, m_summary.width);
    map->SetUInt32(2, m_summary.height);
    map->SetUInt8(3, m_summary.bitDepth);
    map->SetUInt8(4, m_summary.monochrome);
    map->SetUInt8(5, m_summary.hasAlpha);
    map->SetUInt8(6, m_summary.imageSequence);
    map->SetBuffer(7, m_file);
    return map;
}
