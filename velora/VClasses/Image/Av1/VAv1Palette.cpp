// Screen-content syntax of AV1 intra blocks: palette_mode_info with the palette cache, palette_tokens with
// the colour context, and the IntraBC block vector (find_mv_stack restricted to IntraBC, assign_mv, read_mv).
#include "velora/VClasses/Image/Av1/VAv1Constants.h"
#include "velora/VClasses/Image/Av1/VAv1Decoder.h"

namespace {

// Finds the smallest i with 2^i at least x by doubling p: 5 gives 3, 8 gives 3. Anything below 2,
// negative included, gives 0, which the palette reader relies on when no range is left above a
// colour.
int CeilLog2(int x) {
    if (x < 2)
        return 0;
    int i = 1;
    int p = 2;
    while (p < x) {
        ++i;
        p <<= 1;
    }
    return i;
}

int Clip1(int value, int bitDepth) {
    const int top = (1 << bitDepth) - 1;
    return value < 0 ? 0 : (value > top ? top : value);
}

// Insertion sort in place. The strict comparison leaves equal colours in their order, and at most
// eight entries make anything faster pointless.
void SortColors(uint16_t *colors, int n) {
    for (int i = 1; i < n; ++i) {
        const uint16_t value = colors[i];
        int j = i - 1;
        for (; j >= 0 && colors[j] > value; --j)
            colors[j + 1] = colors[j];
        colors[j + 1] = value;
    }
}

} // namespace

// Merges the stored palettes of the above and left neighbours, both ascending, into one ascending
// list without repeats and returns its length. Above {10, 20} and left {10, 15} give {10, 15, 20}.
// Palettes hold up to 8 colours, so |cache| needs room for 16.
int VAv1Decoder::PaletteCache(int planeType, uint16_t *cache) const {
    const int64_t here = int64_t{MiRow} * blockArrayWidth + MiCol;
    const uint8_t *sizes = PaletteSizes[planeType];
    // Above colours count only inside the same 64-row stripe, so only one stripe of them need be kept.
    const int aboveN = (MiRow * MI_SIZE) % 64 ? sizes[here - blockArrayWidth] : 0;
    const int leftN = AvailL ? sizes[here - 1] : 0;
    // Each 4x4 unit owns eight consecutive colour slots, hence the factor 8. The pointers stay
    // null when the size is 0, and the loops below then never dereference them.
    const uint16_t *above = aboveN ? PaletteColors[planeType] + (here - blockArrayWidth) * 8 : nullptr;
    const uint16_t *left = leftN ? PaletteColors[planeType] + (here - 1) * 8 : nullptr;
    int aboveIdx = 0;
    int leftIdx = 0;
    int n = 0;
    while (aboveIdx < aboveN && leftIdx < leftN) {
        const uint16_t aboveC = above[aboveIdx];
        const uint16_t leftC = left[leftIdx];
        if (leftC < aboveC) {
            // Both inputs ascend, so a repeat can only equal the entry written last; comparing
            // with that one is enough.
            if (n == 0 || leftC != cache[n - 1])
                cache[n++] = leftC;
            ++leftIdx;
        } else {
            if (n == 0 || aboveC != cache[n - 1])
                cache[n++] = aboveC;
            ++aboveIdx;
            // Equal colours come through this branch: one copy is written and both sides advance.
            if (leftC == aboveC)
                ++leftIdx;
        }
    }
    for (; aboveIdx < aboveN; ++aboveIdx)
        if (n == 0 || above[aboveIdx] != cache[n - 1])
            cache[n++] = above[aboveIdx];
    for (; leftIdx < leftN; ++leftIdx)
        if (n == 0 || left[leftIdx] != cache[n - 1])
            cache[n++] = left[leftIdx];
    return n;
}

namespace {

// The luma (planeType 0) or U (1) colours of a palette of |n|: cache bits, one literal, then ascending
// deltas.
void ReadAscendingColors(VAv1Decoder *d, VAv1SymbolDecoder *s, int planeType, int n, uint16_t *colors) {
    const int bitDepth = d->seq.BitDepth;
    uint16_t cache[16];
    const int cacheN = d->PaletteCache(planeType, cache);
    int idx = 0;
    // One flag is read per cache entry until the palette is full. Reading a flag after that would
    // take bits belonging to the next syntax element.
    for (int i = 0; i < cacheN && idx < n; ++i) {
        if (s->ReadLiteral(1)) {
            colors[idx++] = cache[i];
            if (d->counts)
                ++d->counts->paletteCacheHits;
        }
    }
    if (idx < n)
        colors[idx++] = static_cast<uint16_t>(s->ReadLiteral(bitDepth));
    int paletteBits = 0;
    // The delta width is sent only when a delta follows. It starts at bitDepth - 3 to bitDepth, so
    // 5 to 8 bits for 8-bit video.
    if (idx < n)
        paletteBits = bitDepth - 3 + static_cast<int>(s->ReadLiteral(2));
    // Luma deltas are coded minus one (colours differ); chroma deltas may be 0.
    const int lumaStep = planeType == 0 ? 1 : 0;
    for (; idx < n; ++idx) {
        const int delta = static_cast<int>(s->ReadLiteral(paletteBits)) + lumaStep;
        colors[idx] = static_cast<uint16_t>(Clip1(colors[idx - 1] + delta, bitDepth));
        // Colours ascend, so the room above the current one bounds the next delta and its width
        // can shrink. In 8-bit luma, colour 200 leaves 256 - 200 - 1 = 55 values, so 6 bits
        // suffice. At colour 255 the range is 0 and the width becomes 0.
        const int range = (1 << bitDepth) - colors[idx] - lumaStep;
        const int bits = CeilLog2(range);
        paletteBits = bits < paletteBits ? bits : paletteBits;
    }
    SortColors(colors, n);
}

// Reads the V colours either as plain literals or as signed deltas that wrap around the sample
// range. They are not sorted: entry idx pairs with U entry idx, because both planes share one
// index map.
void ReadVColors(VAv1Decoder *d, VAv1SymbolDecoder *s) {
    const int bitDepth = d->seq.BitDepth;
    uint16_t *v = d->palette_colors_v;
    if (!s->ReadLiteral(1)) {
        for (int idx = 0; idx < d->PaletteSizeUV; ++idx)
            v[idx] = static_cast<uint16_t>(s->ReadLiteral(bitDepth));
        return;
    }
    const int maxVal = 1 << bitDepth;
    // The width is read before the first colour. It is at most bitDepth - 1 bits, so a delta stays
    // below half the range and a single wrap below is enough.
    const int paletteBits = bitDepth - 4 + static_cast<int>(s->ReadLiteral(2));
    v[0] = static_cast<uint16_t>(s->ReadLiteral(bitDepth));
    for (int idx = 1; idx < d->PaletteSizeUV; ++idx) {
        int delta = static_cast<int>(s->ReadLiteral(paletteBits));
        // The sign bit exists only for a nonzero delta; reading it for 0 would shift every later
        // symbol.
        if (delta && s->ReadLiteral(1))
            delta = -delta;
        int value = v[idx - 1] + delta;
        // Wraps modulo 2^bitDepth: in 8-bit video 250 + 10 = 260 becomes 4, and 3 - 5 = -2 becomes
        // 254.
        if (value < 0)
            value += maxVal;
        if (value >= maxVal)
            value -= maxVal;
        v[idx] = static_cast<uint16_t>(Clip1(value, bitDepth));
    }
}

} // namespace

// Reads the luma palette and then the chroma one. The sizes are written only when a palette is
// signalled, so PaletteSizeY and PaletteSizeUV must be 0 on entry; a stale luma size would also
// pick the wrong CDF for the chroma flag.
void VAv1Decoder::ReadPaletteModeInfo(VAv1SymbolDecoder *s) {
    const int64_t here = int64_t{MiRow} * blockArrayWidth + MiCol;
    // Indexes the CDFs by block area: 8x8 and 4x16 give 0, 64x64 gives 6. A 4x4 block would give
    // -2, so the caller must not come here with one.
    const int bsizeCtx = Mi_Width_Log2[MiSize] + Mi_Height_Log2[MiSize] - 2;
    if (YMode == DC_PRED) {
        // Counts the available neighbours that use a luma palette, 0 to 2. The availability tests
        // come first so that the array is not read outside the tile.
        const int ctx = (AvailU && PaletteSizes[0][here - blockArrayWidth] > 0) +
                        (AvailL && PaletteSizes[0][here - 1] > 0);
        if (s->ReadSymbol(tileContext->PaletteYModeCdf[bsizeCtx][ctx], 2)) {
            PaletteSizeY = s->ReadSymbol(tileContext->PaletteYSizeCdf[bsizeCtx], PALETTE_SIZES) + 2;
            ReadAscendingColors(this, s, 0, PaletteSizeY, palette_colors_y);
        }
    }
    if (!HasChroma || UVMode != DC_PRED)
        return;
    if (!s->ReadSymbol(tileContext->PaletteUVModeCdf[PaletteSizeY > 0], 2))
        return;
    // U and V have one size between them. It must be set before ReadVColors, which takes its
    // colour count from it.
    PaletteSizeUV = s->ReadSymbol(tileContext->PaletteUVSizeCdf[bsizeCtx], PALETTE_SIZES) + 2;
    ReadAscendingColors(this, s, 1, PaletteSizeUV, palette_colors_u);
    ReadVColors(this, s);
}

// Ranks the colour indices by how strongly the left, above and above-left samples suggest them,
// writes the ranking to |colorOrder| and returns the CDF context derived from the top scores. The
// map has a stride of 64, and the three neighbours must already be decoded.
int VAv1PaletteColorContext(const uint8_t *colorMap, int r, int c, int n, uint8_t *colorOrder) {
    int scores[PALETTE_COLORS] = {};
    for (int i = 0; i < PALETTE_COLORS; ++i)
        colorOrder[i] = static_cast<uint8_t>(i);
    if (c > 0)
        scores[colorMap[r * 64 + c - 1]] += 2;
    if (r > 0 && c > 0)
        scores[colorMap[(r - 1) * 64 + c - 1]] += 1;
    if (r > 0)
        scores[colorMap[(r - 1) * 64 + c]] += 2;
    // A partial selection sort: only the leading places are settled, since three neighbours can
    // score at most three colours. With left 3, above 3 and above-left 1, colour 3 scores 4 and
    // colour 1 scores 1, so the order starts 3, 1, 0, 2.
    for (int i = 0; i < PALETTE_NUM_NEIGHBORS; ++i) {
        int maxScore = scores[i];
        int maxIdx = i;
        for (int j = i + 1; j < n; ++j) {
            if (scores[j] > maxScore) {
                maxScore = scores[j];
                maxIdx = j;
            }
        }
        if (maxIdx == i)
            continue;
        const uint8_t maxColorOrder = colorOrder[maxIdx];
        // Shifts the entries in between instead of swapping, so colours with equal scores keep
        // ascending index order. The decoded symbol is a place in this order, so a plain swap
        // would yield wrong colours.
        for (int k = maxIdx; k > i; --k) {
            scores[k] = scores[k - 1];
            colorOrder[k] = colorOrder[k - 1];
        }
        scores[i] = maxScore;
        colorOrder[i] = maxColorOrder;
    }
    int hash = 0;
    for (int i = 0; i < PALETTE_NUM_NEIGHBORS; ++i)
        hash += scores[i] * Palette_Color_Hash_Multipliers[i];
    const int ctx = hash <= PALETTE_MAX_COLOR_CONTEXT_HASH ? Palette_Color_Context[hash] : -1;
    return ctx < 0 ? 0 : ctx;
}

namespace {

// Picks the table trained for exactly |n| colours. ReadColorMap hands the same |n| to ReadSymbol
// as the symbol count, and the two must agree. Sizes outside 2 to 7 take the 8-colour table.
uint16_t *PaletteColorCdf(VAv1CdfContext *t, bool chroma, int n, int ctx) {
    switch (n) {
    case 2:
        return chroma ? t->PaletteSize2UVColorCdf[ctx] : t->PaletteSize2YColorCdf[ctx];
    case 3:
        return chroma ? t->PaletteSize3UVColorCdf[ctx] : t->PaletteSize3YColorCdf[ctx];
    case 4:
        return chroma ? t->PaletteSize4UVColorCdf[ctx] : t->PaletteSize4YColorCdf[ctx];
    case 5:
        return chroma ? t->PaletteSize5UVColorCdf[ctx] : t->PaletteSize5YColorCdf[ctx];
    case 6:
        return chroma ? t->PaletteSize6UVColorCdf[ctx] : t->PaletteSize6YColorCdf[ctx];
    case 7:
        return chroma ? t->PaletteSize7UVColorCdf[ctx] : t->PaletteSize7YColorCdf[ctx];
    default:
        return chroma ? t->PaletteSize8UVColorCdf[ctx] : t->PaletteSize8YColorCdf[ctx];
    }
}

// One colour-index map: the first index as NS(n), the rest in wavefront order, then the off-screen part
// copied from the last on-screen column and row.
void ReadColorMap(VAv1SymbolDecoder *s, VAv1CdfContext *t, bool chroma, uint8_t *map, int n,
                  int onscreenWidth, int onscreenHeight, int blockWidth, int blockHeight) {
    map[0] = static_cast<uint8_t>(s->ReadNs(static_cast<uint32_t>(n)));
    uint8_t order[PALETTE_COLORS];
    // Walks the anti-diagonals, i being row plus column, from top right to bottom left. The left,
    // above and above-left samples lie on earlier diagonals, so the context finds them ready. For
    // a map 4 wide and 3 high, diagonal 4 visits columns 3 and 2, that is (1,3) and (2,2).
    for (int i = 1; i < onscreenHeight + onscreenWidth - 1; ++i) {
        const int jStart = i < onscreenWidth - 1 ? i : onscreenWidth - 1;
        const int jEnd = i - onscreenHeight + 1 > 0 ? i - onscreenHeight + 1 : 0;
        for (int j = jStart; j >= jEnd; --j) {
            const int ctx = VAv1PaletteColorContext(map, i - j, j, n, order);
            const int symbol = s->ReadSymbol(PaletteColorCdf(t, chroma, n, ctx), n);
            // The symbol is a rank, so it goes through |order| to become a colour index.
            map[(i - j) * 64 + j] = order[symbol];
        }
    }
    for (int i = 0; i < onscreenHeight; ++i)
        for (int j = onscreenWidth; j < blockWidth; ++j)
            map[i * 64 + j] = map[i * 64 + onscreenWidth - 1];
    // Runs after the columns are extended, so the copied row is complete to blockWidth and the
    // bottom right corner gets filled too.
    for (int i = onscreenHeight; i < blockHeight; ++i)
        for (int j = 0; j < blockWidth; ++j)
            map[i * 64 + j] = map[(onscreenHeight - 1) * 64 + j];
}

} // namespace

void VAv1Decoder::ReadPaletteTokens(VAv1SymbolDecoder *s) {
    int blockHeight = 4 * Num_4x4_Blocks_High[MiSize];
    int blockWidth = 4 * Num_4x4_Blocks_Wide[MiSize];
    // Only the part inside the frame is coded. With 3 units left of a 32-sample wide block, the
    // on-screen width is 12.
    int onscreenHeight = (MiRows - MiRow) * MI_SIZE < blockHeight ? (MiRows - MiRow) * MI_SIZE : blockHeight;
    int onscreenWidth = (MiCols - MiCol) * MI_SIZE < blockWidth ? (MiCols - MiCol) * MI_SIZE : blockWidth;
    if (PaletteSizeY)
        ReadColorMap(s, tileContext, false, ColorMapY, PaletteSizeY, onscreenWidth, onscreenHeight,
                     blockWidth, blockHeight);
    if (!PaletteSizeUV)
        return;
    blockHeight >>= seq.subsampling_y;
    blockWidth >>= seq.subsampling_x;
    onscreenHeight >>= seq.subsampling_y;
    onscreenWidth >>= seq.subsampling_x;
    // A chroma side of 2 samples is widened to 4, the smallest transform size: a 4x16 block in
    // 4:2:0 is 2x8 here and gets a 4x8 map. The on-screen size grows equally, so the added samples
    // are coded rather than copied.
    if (blockWidth < 4) {
        blockWidth += 2;
        onscreenWidth += 2;
    }
    if (blockHeight < 4) {
        blockHeight += 2;
        onscreenHeight += 2;
    }
    ReadColorMap(s, tileContext, true, ColorMapUV, PaletteSizeUV, onscreenWidth, onscreenHeight, blockWidth,
                 blockHeight);
}

// Paints one transform block by looking up each map index in the plane's palette. |startX| and
// |startY| are samples in the plane, while |x| and |y| are 4-sample units inside the block: x = 2,
// y = 1 starts at map entry 4 * 64 + 8 = 264.
void VAv1Decoder::PredictPalette(int plane, int startX, int startY, int x, int y, int txSz) {
    const int w = Tx_Width[txSz];
    const int h = Tx_Height[txSz];
    const uint16_t *palette =
        plane == 0 ? palette_colors_y : (plane == 1 ? palette_colors_u : palette_colors_v);
    const uint8_t *map = plane == 0 ? ColorMapY : ColorMapUV;
    uint16_t *out = CurrFrame[plane] + int64_t{startY} * planeStride[plane] + startX;
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j)
            out[int64_t{i} * planeStride[plane] + j] = palette[map[(y * 4 + i) * 64 + x * 4 + j]];
}

namespace {

// The IntraBC candidate stack of find_mv_stack: vectors in 1/8 sample units (row, column) and weights.
struct MvStack {
    int32_t mv[MAX_REF_MV_STACK_SIZE][2];
    int32_t weight[MAX_REF_MV_STACK_SIZE];
    int count = 0;
};

// The lower precision process with force_integer_mv: whole samples, rounding magnitudes half down.
int32_t RoundToInteger(int32_t v) {
    // Adding 3 rather than 4 before the shift sends halves towards zero: 12 (1.5 samples) becomes
    // 8, 13 becomes 16, and -12 becomes -8.
    const int32_t a = ((v < 0 ? -v : v) + 3) >> 3;
    return v > 0 ? a << 3 : -(a << 3);
}

// add_ref_mv_candidate for an IntraBC block: only IntraBC neighbours of this frame carry a vector.
void AddRefMvCandidate(const VAv1Decoder *d, MvStack *stack, int mvRow, int mvCol, int weight) {
    const int64_t at = int64_t{mvRow} * d->blockArrayWidth + mvCol;
    if (!d->IsInters[at])
        return;
    const uint32_t packed = d->Mvs[at];
    // The row is in the upper 16 bits and the column in the lower; the int16_t casts restore their
    // signs.
    const int32_t cand[2] = {RoundToInteger(static_cast<int16_t>(packed >> 16)),
                             RoundToInteger(static_cast<int16_t>(packed & 0xFFFF))};
    for (int i = 0; i < stack->count; ++i) {
        if (stack->mv[i][0] == cand[0] && stack->mv[i][1] == cand[1]) {
            stack->weight[i] += weight;
            return;
        }
    }
    // A full stack drops new vectors, but the search above has already run, so known ones still
    // gain weight.
    if (stack->count >= MAX_REF_MV_STACK_SIZE)
        return;
    stack->mv[stack->count][0] = cand[0];
    stack->mv[stack->count][1] = cand[1];
    stack->weight[stack->count] = weight;
    ++stack->count;
}

// scan_row (|row| true, |delta| = deltaRow) or scan_col (deltaCol).
void ScanLine(const VAv1Decoder *d, MvStack *stack, int delta, bool row) {
    const int bw4 = Num_4x4_Blocks_Wide[d->MiSize];
    const int bh4 = Num_4x4_Blocks_High[d->MiSize];
    const int size4 = row ? bw4 : bh4;
    const int remaining = row ? d->MiCols - d->MiCol : d->MiRows - d->MiRow;
    int end4 = size4 < remaining ? size4 : remaining;
    end4 = end4 < 16 ? end4 : 16;
    int deltaRow = row ? delta : 0;
    int deltaCol = row ? 0 : delta;
    const bool useStep16 = size4 >= 16;
    const bool far = delta < -1;
    // Distant lines are sampled on the 8x8 grid, at odd rows and columns. With delta -3, MiRow 4
    // and 5 give rows 1 and 3, and MiCol 4 and 5 both start at column 5.
    if (far) {
        if (row) {
            deltaRow += d->MiRow & 1;
            deltaCol = 1 - (d->MiCol & 1);
        } else {
            deltaRow = 1 - (d->MiRow & 1);
            deltaCol += d->MiCol & 1;
        }
    }
    for (int i = 0; i < end4;) {
        const int mvRow = d->MiRow + deltaRow + (row ? 0 : i);
        const int mvCol = d->MiCol + deltaCol + (row ? i : 0);
        if (!d->IsInside(mvRow, mvCol))
            break;
        const int candSize = d->MiSizes[int64_t{mvRow} * d->blockArrayWidth + mvCol];
        const int cand4 = row ? Num_4x4_Blocks_Wide[candSize] : Num_4x4_Blocks_High[candSize];
        int len = size4 < cand4 ? size4 : cand4;
        // The minimum steps keep distant scans on the 8x8 grid and limit the candidates of blocks
        // 64 samples or longer; the raised length also raises the weight.
        if (far && len < 2)
            len = 2;
        if (useStep16 && len < 4)
            len = 4;
        AddRefMvCandidate(d, stack, mvRow, mvCol, len * 2);
        i += len;
    }
}

// The sorting process: stable bubble passes by descending weight over [start, end).
void SortStack(MvStack *stack, int start, int end) {
    while (end > start) {
        int newEnd = start;
        for (int idx = start + 1; idx < end; ++idx) {
            if (stack->weight[idx - 1] < stack->weight[idx]) {
                const int32_t w = stack->weight[idx - 1];
                stack->weight[idx - 1] = stack->weight[idx];
                stack->weight[idx] = w;
                for (int comp = 0; comp < 2; ++comp) {
                    const int32_t v = stack->mv[idx - 1][comp];
                    stack->mv[idx - 1][comp] = stack->mv[idx][comp];
                    stack->mv[idx][comp] = v;
                }
                newEnd = idx;
            }
        }
        end = newEnd;
    }
}

int32_t Clamp(int32_t low, int32_t high, int32_t v) {
    return v < low ? low : (v > high ? high : v);
}

} // namespace

// Reads one nonzero difference component in 1/8 samples: sign, class, then magnitude. Zero cannot
// come out, as the joint type tells the caller which components to read.
int VAv1Decoder::ReadMvComponent(VAv1SymbolDecoder *s, int ctx, int comp) {
    VAv1CdfContext *t = tileContext;
    const int sign = s->ReadSymbol(t->MvSignCdf[ctx][comp], 2);
    const int mvClass = s->ReadSymbol(t->MvClassCdf[ctx][comp], MV_CLASSES);
    int mag;
    if (mvClass == MV_CLASS_0) {
        const int class0Bit = s->ReadSymbol(t->MvClass0BitCdf[ctx][comp], 2);
        // With whole-sample vectors the fraction is fixed at 3, so the low bits are all ones and
        // the final + 1 carries to a multiple of 8: class 0 gives 8 or 16, one or two samples.
        const int fr =
            force_integer_mv ? 3 : s->ReadSymbol(t->MvClass0FrCdf[ctx][comp][class0Bit], MV_JOINTS);
        // allow_high_precision_mv is 0 in intra frames, so the hp bit is 1 without reading.
        mag = ((class0Bit << 3) | (fr << 1) | 1) + 1;
    } else {
        int d = 0;
        for (int i = 0; i < mvClass; ++i)
            d |= s->ReadSymbol(t->MvBitCdf[ctx][comp][i], 2) << i;
        // Each class starts where the one below ends. Class 1 has base 16 and one extra bit,
        // giving 24 or 32 with whole-sample vectors; class 2 continues at 40.
        mag = CLASS0_SIZE << (mvClass + 2);
        const int fr = force_integer_mv ? 3 : s->ReadSymbol(t->MvFrCdf[ctx][comp], MV_JOINTS);
        mag += ((d << 3) | (fr << 1) | 1) + 1;
    }
    return sign ? -mag : mag;
}

// Builds the candidate stack from near to far, orders it and writes the first nonzero vector of
// the top two to |pred|, or a default when there is none.
void VAv1Decoder::FindIntraBcPredMv(int32_t *pred) const {
    const int bw4 = Num_4x4_Blocks_Wide[MiSize];
    const int bh4 = Num_4x4_Blocks_High[MiSize];
    MvStack stack;
    ScanLine(this, &stack, -1, true);
    ScanLine(this, &stack, -1, false);
    if ((bw4 > bh4 ? bw4 : bh4) <= 16 && IsInside(MiRow - 1, MiCol + bw4))
        AddRefMvCandidate(this, &stack, MiRow - 1, MiCol + bw4, 4);
    const int numNearest = stack.count;
    // Lifts the adjacent neighbours above those found later. It must precede the remaining scans,
    // whose repeats may still add to these weights.
    for (int i = 0; i < numNearest; ++i)
        stack.weight[i] += REF_CAT_LEVEL;
    if (IsInside(MiRow - 1, MiCol - 1))
        AddRefMvCandidate(this, &stack, MiRow - 1, MiCol - 1, 4);
    ScanLine(this, &stack, -3, true);
    ScanLine(this, &stack, -3, false);
    if (bh4 > 1)
        ScanLine(this, &stack, -5, true);
    if (bw4 > 1)
        ScanLine(this, &stack, -5, false);
    // The two groups are sorted apart, so a distant candidate cannot overtake an adjacent one.
    SortStack(&stack, 0, numNearest);
    SortStack(&stack, numNearest, stack.count);
    // Context and clamping: 16 samples of border beyond the frame plus the block's own size.
    for (int i = 0; i < stack.count; ++i) {
        // One 4-sample unit is 32 in 1/8 samples. At MiCol 0 a 16-sample wide block may point at
        // most 128 + 128 = 256 to the left, or 32 samples.
        const int32_t rowBorder = MV_BORDER + bh4 * 32;
        const int32_t colBorder = MV_BORDER + bw4 * 32;
        stack.mv[i][0] =
            Clamp(-(MiRow * 32) - rowBorder, (MiRows - bh4 - MiRow) * 32 + rowBorder, stack.mv[i][0]);
        stack.mv[i][1] =
            Clamp(-(MiCol * 32) - colBorder, (MiCols - bw4 - MiCol) * 32 + colBorder, stack.mv[i][1]);
    }
    pred[0] = pred[1] = 0;
    for (int i = 0; i < 2 && i < stack.count && pred[0] == 0 && pred[1] == 0; ++i) {
        pred[0] = stack.mv[i][0];
        pred[1] = stack.mv[i][1];
    }
    if (pred[0] == 0 && pred[1] == 0) {
        // The default points at an area decoded earlier: one superblock up, or, in the tile's
        // first superblock row, to the left by a superblock plus the delay. With 64-sample
        // superblocks that is -512 in the row or -(64 + 256) * 8 = -2560 in the column.
        const int sbSize4 = seq.use_128x128_superblock ? 32 : 16;
        if (MiRow - sbSize4 < MiRowStart) {
            pred[1] = -(sbSize4 * MI_SIZE + INTRABC_DELAY_PIXELS) * 8;
        } else {
            pred[0] = -(sbSize4 * MI_SIZE * 8);
        }
    }
}

void VAv1Decoder::ReadIntraBcMv(VAv1SymbolDecoder *s) {
    int32_t pred[2];
    FindIntraBcPredMv(pred);
    // read_mv with MV_INTRABC_CONTEXT.
    const int joint = s->ReadSymbol(tileContext->MvJointCdf[MV_INTRABC_CONTEXT], MV_JOINTS);
    int32_t diff[2] = {0, 0};
    // Index 0 is the row and 1 the column. The row difference comes first in the bitstream, so
    // these two tests must keep their order.
    if (joint == MV_JOINT_HZVNZ || joint == MV_JOINT_HNZVNZ)
        diff[0] = ReadMvComponent(s, MV_INTRABC_CONTEXT, 0);
    if (joint == MV_JOINT_HNZVZ || joint == MV_JOINT_HNZVNZ)
        diff[1] = ReadMvComponent(s, MV_INTRABC_CONTEXT, 1);
    Mv[0] = static_cast<int16_t>(pred[0] + diff[0]);
    Mv[1] = static_cast<int16_t>(pred[1] + diff[1]);
}
