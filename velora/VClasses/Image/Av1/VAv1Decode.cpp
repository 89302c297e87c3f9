// The AV1 decode entry: reads the configuration's sequence header, walks the item's OBUs (sequence headers,
// temporal delimiters, frame headers, tile groups, whole frames), lays out each tile group's tiles, runs the
// symbol decoder over each tile and copies the finished frame out.
#include "velora/VClasses/Image/Av1/VAv1Decode.h"

#include <atomic>
#include <cstring>

#include "velora/VClasses/Image/Av1/VAv1Constants.h"
#include "velora/VClasses/Image/Av1/VAv1DecodeInternal.h"
#include "velora/VClasses/Image/Av1/VAv1Decoder.h"

namespace {

// The pixels of every frame whose header VAv1Decode accepted (VAv1DecodedFramePixels).
std::atomic<int64_t> g_decodedFramePixels{0};

std::atomic<VAv1TileHook> g_tileHook{nullptr};
std::atomic<void *> g_tileHookUser{nullptr};

// The symbol decoder may read up to 14 bits past a tile's end (the padding of its last symbol); more means
// the tile was cut short.
constexpr int64_t kMinSymbolMaxBits = -14;

// Decoding of the tile in |decoder| whose bytes the symbol decoder was started on: the tile syntax with
// prediction and reconstruction, or the test hook in its place.
bool DecodeTile(VAv1Decoder *decoder, int tileNum, const uint8_t *data, int32_t size) {
    const VAv1TileHook hook = g_tileHook.load();
    if (hook != nullptr)
        return hook(decoder, tileNum, data, size, g_tileHookUser.load());
    return decoder->DecodeTile(&decoder->symbols);
}

// Test seam: decode as though every frame header had switched deblocking and CDEF off.
std::atomic<bool> g_deblockAndCdefOff{false};

// Sets the frame's loop-filter levels to 0 and leaves CDEF out, as a header without them would; what the
// tiles read (cdef_idx, delta lf) stays as coded.
void SwitchDeblockAndCdefOff(VAv1Decoder *d) {
    for (int32_t &level : d->loop_filter_level)
        level = 0;
    d->seq.enable_cdef = 0;
}

// The post-filter pass over a frame whose tiles are complete. A tile hook stands in for the tile decoding, so
// no filter runs then unless a test asked for a step of the pass or for the pass without deblocking and CDEF.
bool PostFilterFrame(VAv1Decoder *d) {
    if (g_deblockAndCdefOff.load()) {
        SwitchDeblockAndCdefOff(d);
        return d->PostFilter();
    }
    if (VAv1PostFilterStopInForce() == kVAv1PostFilterComplete && g_tileHook.load() != nullptr) {
        d->ReleaseCdefFrame();
        return true;
    }
    return d->PostFilter();
}

struct WalkState {
    VAv1SequenceHeader sequenceHeader;
    bool haveSequenceHeader = false;
    bool frameDecoded = false; // the state holds a complete frame
    bool frameShown = false;
    int nextTile = 0; // the first tile the next tile group of the frame must start with
};

// Size of the payload of the OBU |header| at |offset| of |length| bytes: obu_size, or the rest of the data.
int64_t PayloadSize(const VAv1ObuHeader &header, int64_t offset, int64_t length) {
    if (header.obu_has_size_field)
        return static_cast<int64_t>(header.obu_size);
    return length - offset - header.headerLength;
}

void ReadConfiguration(const uint8_t *config, int32_t length, WalkState *walk) {
    int64_t offset = 0;
    while (offset < length) {
        VAv1ObuHeader header;
        if (!VAv1ReadObuHeader(config + offset, length - offset, &header))
            return;
        const int64_t payloadSize = PayloadSize(header, offset, length);
        const int64_t payload = offset + header.headerLength;
        if (payload + payloadSize > length)
            return;
        if (header.obu_type == OBU_SEQUENCE_HEADER && payloadSize >= 1) {
            // A failed parse leaves the last good sequence header in force.
            VAv1SequenceHeader parsed;
            if (VAv1ReadSequenceHeader(config + payload, payloadSize, &parsed)) {
                walk->sequenceHeader = parsed;
                walk->haveSequenceHeader = true;
            }
        }
        offset = payload + payloadSize;
    }
}

bool ReadHeader(VAv1Decoder *d, WalkState *walk, const VAv1ObuHeader &obu, VAv1BitReader *reader) {
    d->seq = walk->sequenceHeader;
    d->temporal_id = obu.temporal_id;
    d->spatial_id = obu.spatial_id;
    if (!d->ReadFrameHeader(reader))
        return false;
    g_decodedFramePixels.fetch_add(int64_t{d->UpscaledWidth} * d->FrameHeight, std::memory_order_relaxed);
    // The new header's buffers replace any frame decoded before.
    walk->frameDecoded = false;
    walk->nextTile = 0;
    return true;
}

// Decodes the tile group of |size| bytes at |data| (tile_group_obu); sets |frameDone| when it ends the frame.
bool DecodeTileGroup(VAv1Decoder *d, WalkState *walk, const uint8_t *data, int64_t size) {
    const int numTiles = d->TileCols * d->TileRows;
    VAv1BitReader reader;
    reader.Init(data, size);
    int64_t tgStart = 0;
    int64_t tgEnd = numTiles - 1;
    if (numTiles > 1 && reader.ReadBit()) {
        const int tileBits = d->TileColsLog2 + d->TileRowsLog2;
        tgStart = reader.ReadBits(tileBits);
        tgEnd = reader.ReadBits(tileBits);
    }
    if (!reader.ByteAlign() || reader.overrun)
        return false;
    // Tile groups follow each other without gaps, so every tile of a finished frame was decoded.
    if (tgStart != walk->nextTile || tgEnd < tgStart || tgEnd >= numTiles)
        return false;
    int64_t offset = reader.position / 8;
    for (int64_t tileNum = tgStart; tileNum <= tgEnd; ++tileNum) {
        int64_t tileSize = size - offset;
        if (tileNum != tgEnd) {
            if (size - offset < d->TileSizeBytes)
                return false;
            uint64_t sizeMinus1 = 0;
            for (int i = 0; i < d->TileSizeBytes; ++i)
                sizeMinus1 |= uint64_t{data[offset + i]} << (8 * i);
            offset += d->TileSizeBytes;
            if (sizeMinus1 >= static_cast<uint64_t>(size - offset))
                return false;
            tileSize = static_cast<int64_t>(sizeMinus1) + 1;
        }
        if (tileSize < 1)
            return false;
        const int tileRow = static_cast<int>(tileNum / d->TileCols);
        const int tileCol = static_cast<int>(tileNum % d->TileCols);
        d->MiRowStart = d->MiRowStarts[tileRow];
        d->MiRowEnd = d->MiRowStarts[tileRow + 1];
        d->MiColStart = d->MiColStarts[tileCol];
        d->MiColEnd = d->MiColStarts[tileCol + 1];
        d->CurrentQIndex = d->base_q_idx;
        std::memcpy(d->tileContext, d->frameContext, sizeof(VAv1CdfContext));
        d->symbols.Init(data + offset, static_cast<int32_t>(tileSize), d->disable_cdf_update);
        if (!DecodeTile(d, static_cast<int>(tileNum), data + offset, static_cast<int32_t>(tileSize)))
            return false;
        if (d->symbols.SymbolMaxBits < kMinSymbolMaxBits)
            return false;
        if (!d->disable_frame_end_update_cdf && tileNum == d->context_update_tile_id) {
            std::memcpy(d->savedContext, d->tileContext, sizeof(VAv1CdfContext));
            d->savedContextFilled = 1;
        }
        offset += tileSize;
    }
    walk->nextTile = static_cast<int>(tgEnd) + 1;
    if (tgEnd != numTiles - 1)
        return true;
    // frame_end_update_cdf, only from a context that a tile actually filled.
    if (!d->disable_frame_end_update_cdf && d->savedContextFilled)
        std::memcpy(d->frameContext, d->savedContext, sizeof(VAv1CdfContext));
    if (!PostFilterFrame(d))
        return false;
    walk->frameDecoded = true;
    walk->frameShown = d->show_frame != 0;
    d->SeenFrameHeader = 0;
    return true;
}

bool HandleObu(VAv1Decoder *d, WalkState *walk, const VAv1ObuHeader &obu, const uint8_t *payload,
               int64_t size) {
    switch (obu.obu_type) {
    case OBU_SEQUENCE_HEADER: {
        VAv1SequenceHeader parsed;
        if (!VAv1ReadSequenceHeader(payload, size, &parsed))
            return false;
        walk->sequenceHeader = parsed;
        walk->haveSequenceHeader = true;
        return true;
    }
    case OBU_TEMPORAL_DELIMITER:
        d->SeenFrameHeader = 0;
        return true;
    case OBU_FRAME_HEADER:
    case OBU_REDUNDANT_FRAME_HEADER: {
        if (!walk->haveSequenceHeader)
            return false;
        if (d->SeenFrameHeader)
            return true; // a copy of the header in force
        VAv1BitReader reader;
        reader.Init(payload, size);
        return ReadHeader(d, walk, obu, &reader);
    }
    case OBU_TILE_GROUP:
        if (!walk->haveSequenceHeader || !d->SeenFrameHeader || size < 1 || d->TileCols * d->TileRows < 1)
            return false;
        return DecodeTileGroup(d, walk, payload, size);
    case OBU_FRAME: {
        if (!walk->haveSequenceHeader)
            return false;
        VAv1BitReader reader;
        reader.Init(payload, size);
        if (!ReadHeader(d, walk, obu, &reader) || !reader.ByteAlign())
            return false;
        const int64_t headerBytes = reader.position / 8;
        if (size - headerBytes < 1 || !d->SeenFrameHeader || d->TileCols * d->TileRows < 1)
            return false;
        return DecodeTileGroup(d, walk, payload + headerBytes, size - headerBytes);
    }
    default:
        return true; // metadata, tile lists, padding and reserved types are passed over
    }
}

void ResetFrame(VAv1Frame *frame) {
    frame->width = frame->height = 0;
    frame->render_width = frame->render_height = 0;
    frame->bit_depth = 8;
    frame->mono_chrome = 0;
    frame->subsampling_x = frame->subsampling_y = 0;
    frame->chroma_sample_position = 0;
    frame->color_primaries = frame->transfer_characteristics = frame->matrix_coefficients = 2;
    frame->color_range = 0;
    for (int plane = 0; plane < 3; ++plane) {
        frame->plane_width[plane] = frame->plane_height[plane] = frame->plane_stride[plane] = 0;
        frame->planes[plane] = VBuffer();
    }
}

bool CopyOut(const VAv1Decoder *d, VAv1Frame *frame) {
    const VAv1SequenceHeader &seq = d->seq;
    frame->width = d->UpscaledWidth;
    frame->height = d->FrameHeight;
    frame->render_width = d->RenderWidth;
    frame->render_height = d->RenderHeight;
    frame->bit_depth = seq.BitDepth;
    frame->mono_chrome = seq.mono_chrome;
    frame->subsampling_x = seq.mono_chrome ? 0 : seq.subsampling_x;
    frame->subsampling_y = seq.mono_chrome ? 0 : seq.subsampling_y;
    frame->chroma_sample_position = seq.chroma_sample_position;
    frame->color_primaries = seq.color_primaries;
    frame->transfer_characteristics = seq.transfer_characteristics;
    frame->matrix_coefficients = seq.matrix_coefficients;
    frame->color_range = seq.color_range;
    for (int plane = 0; plane < seq.NumPlanes; ++plane) {
        const int ssx = plane > 0 ? seq.subsampling_x : 0;
        const int ssy = plane > 0 ? seq.subsampling_y : 0;
        const int32_t width = (d->UpscaledWidth + ssx) >> ssx;
        const int32_t height = (d->FrameHeight + ssy) >> ssy;
        const int64_t bytes = int64_t{width} * height * 2;
        if (bytes > 0x7FFFFFFF)
            return false;
        VBuffer buffer(static_cast<int>(bytes), false);
        if (buffer.GetSize() != bytes)
            return false;
        // The post-filter pass leaves the picture in CdefFrame when that exists.
        const uint16_t *source = d->CdefFrame[plane] != nullptr ? d->CdefFrame[plane] : d->CurrFrame[plane];
        for (int32_t row = 0; row < height; ++row)
            std::memcpy(buffer.Data() + int64_t{row} * width * 2,
                        source + int64_t{row} * d->planeStride[plane], static_cast<size_t>(width) * 2);
        frame->plane_width[plane] = width;
        frame->plane_height[plane] = height;
        frame->plane_stride[plane] = width;
        frame->planes[plane] = static_cast<VBuffer &&>(buffer);
    }
    return true;
}

bool Walk(VAv1Decoder *d, WalkState *walk, const uint8_t *data, int32_t length) {
    int64_t offset = 0;
    while (offset < length) {
        VAv1ObuHeader obu;
        if (!VAv1ReadObuHeader(data + offset, length - offset, &obu))
            return false;
        const int64_t payloadSize = PayloadSize(obu, offset, length);
        const int64_t payload = offset + obu.headerLength;
        if (payload + payloadSize > length)
            return false;
        if (!HandleObu(d, walk, obu, data + payload, payloadSize))
            return false;
        if (walk->frameDecoded && walk->frameShown)
            return true;
        offset = payload + payloadSize;
    }
    return walk->frameDecoded;
}

// FramePixelBound is the most pixels one frame may have: the pixel limit, or less when a picture is given
// (its sides rounded up to whole 8x8 blocks, as FitsPicture in the frame header allows).
int64_t FramePixelBound(int64_t pictureWidth, int64_t pictureHeight) {
    const int64_t limit = VAv1PixelLimit();
    if (pictureWidth <= 0 || pictureHeight <= 0)
        return limit;
    const int64_t width = (pictureWidth + 7) / 8 * 8, height = (pictureHeight + 7) / 8 * 8;
    // A side above the limit makes the product larger still; testing the sides first keeps it in 64 bits.
    if (width > limit || height > limit || width * height > limit)
        return limit;
    return width * height;
}

} // namespace

bool VAv1ParseTileHook(VAv1Decoder *decoder, int, const uint8_t *, int32_t, void *user) {
    decoder->counts = static_cast<VAv1ToolCounts *>(user);
    return decoder->DecodeTile(&decoder->symbols);
}

bool VAv1TileEndsExactly(const VAv1SymbolDecoder &symbols, const uint8_t *data, int32_t size) {
    if (symbols.SymbolMaxBits < kMinSymbolMaxBits || size < 1)
        return false;
    // The position of the one bit, counted from the tile's first bit: the same whether or not the symbol
    // decoder has read past the end.
    const int64_t trailing = int64_t{8} * size - symbols.SymbolMaxBits - 15;
    if (trailing < 0 || trailing >= int64_t{8} * size)
        return false;
    const auto bitAt = [data](int64_t position) { return (data[position >> 3] >> (7 - (position & 7))) & 1; };
    if (!bitAt(trailing))
        return false;
    for (int64_t position = trailing + 1; position < int64_t{8} * size; ++position)
        if (bitAt(position))
            return false;
    return true;
}

void VAv1SkipPostFilterForTesting(bool skip) {
    VAv1StopPostFilterForTesting(skip ? kVAv1StopBeforePostFilter : kVAv1PostFilterComplete);
}

void VAv1DeblockAndCdefOffForTesting(bool off) {
    g_deblockAndCdefOff.store(off);
}

void VAv1SetTileHookForTesting(VAv1TileHook hook, void *user) {
    g_tileHookUser.store(user);
    g_tileHook.store(hook);
}

int64_t VAv1DecodedFramePixels() {
    return g_decodedFramePixels.load(std::memory_order_relaxed);
}

bool VAv1Decode(const uint8_t *data, int32_t length, VAv1Frame *frame, const uint8_t *config,
                int32_t configLength) {
    return VAv1DecodeWithin(data, length, frame, config, configLength, 0, 0);
}

bool VAv1DecodeWithin(const uint8_t *data, int32_t length, VAv1Frame *frame, const uint8_t *config,
                      int32_t configLength, int64_t pictureWidth, int64_t pictureHeight) {
    if (data == nullptr || length <= 0 || frame == nullptr)
        return false;
    ResetFrame(frame);
    WalkState walk;
    if (config != nullptr && configLength > 0)
        ReadConfiguration(config, configLength, &walk);
    VAv1Decoder *decoder = VAv1NewDecoder();
    if (decoder == nullptr)
        return false;
    decoder->pictureWidth = pictureWidth > 0 && pictureHeight > 0 ? pictureWidth : 0;
    decoder->pictureHeight = pictureWidth > 0 && pictureHeight > 0 ? pictureHeight : 0;
    // One item holds one frame: four pictures' worth of headers is already more than any real item needs.
    decoder->pixelBudget = 4 * FramePixelBound(decoder->pictureWidth, decoder->pictureHeight);
    const bool ok = Walk(decoder, &walk, data, length) && CopyOut(decoder, frame);
    VAv1DeleteDecoder(decoder);
    return ok;
}
