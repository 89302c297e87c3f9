// Support of the peer tests that decode the AV1 corpus: the per-4x4 block values recorded after each tile,
// the packed planes and their MD5 as the reference decoder prints it, and a report of the first sample that
// differs from the reference decoder's output, with the block that coded it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Av1Corpus.h"
#include "velora/VClasses/Crypto/Symmetric/VMd5.h"
#include "velora/VClasses/Image/Av1/VAv1Decode.h"
#include "velora/VClasses/Image/Av1/VAv1DecodeInternal.h"
#include "velora/VClasses/Image/Av1/VAv1Decoder.h"

namespace av1peer {

using av1corpus::Bytes;
using av1corpus::Entry;
using av1corpus::ReadBytes;
using av1corpus::SecondTemporalUnit;

// The per-4x4 block values of the last decoded frame, copied after each tile for the mismatch report.
struct BlockMap {
    int miCols = 0, miRows = 0, stride = 0, sb128 = 0, tileCols = 0, tileRows = 0, ssx = 0, ssy = 0;
    std::vector<int> colStarts, rowStarts;
    std::vector<uint8_t> miSizes, yModes, uvModes, txTypes, skips, isInters, segments, paletteY, paletteUV;
    std::vector<uint8_t> txSizes[3];
};

inline std::vector<uint8_t> Copy(const uint8_t *from, int64_t count) {
    return from == nullptr ? std::vector<uint8_t>() : std::vector<uint8_t>(from, from + count);
}

inline bool DecodeAndRecord(VAv1Decoder *d, int tileNum, const uint8_t *data, int32_t size, void *user) {
    const bool ok = VAv1ParseTileHook(d, tileNum, data, size, nullptr);
    BlockMap *map = static_cast<BlockMap *>(user);
    const int64_t count = int64_t{d->blockArrayWidth} * d->blockArrayHeight;
    map->miCols = d->MiCols;
    map->miRows = d->MiRows;
    map->stride = d->blockArrayWidth;
    map->sb128 = d->seq.use_128x128_superblock;
    map->tileCols = d->TileCols;
    map->tileRows = d->TileRows;
    map->ssx = d->seq.subsampling_x;
    map->ssy = d->seq.subsampling_y;
    map->colStarts.assign(d->MiColStarts, d->MiColStarts + d->TileCols + 1);
    map->rowStarts.assign(d->MiRowStarts, d->MiRowStarts + d->TileRows + 1);
    map->miSizes = Copy(d->MiSizes, count);
    map->yModes = Copy(d->YModes, count);
    map->uvModes = Copy(d->UVModes, count);
    map->txTypes = Copy(d->TxTypes, count);
    map->skips = Copy(d->Skips, count);
    map->isInters = Copy(d->IsInters, count);
    map->segments = Copy(d->SegmentIds, count);
    map->paletteY = Copy(d->PaletteSizes[0], count);
    map->paletteUV = Copy(d->PaletteSizes[1], count);
    for (int plane = 0; plane < 3; ++plane)
        map->txSizes[plane] = Copy(d->LoopfilterTxSizes[plane], count);
    return ok;
}

// The planes packed as the reference decoder's MD5 output reads them: rows of plane-width samples, one
// byte each at 8 bits, two (little endian) above.
inline void AppendPacked(const VAv1Frame &frame, Bytes *out) {
    const int planes = frame.mono_chrome ? 1 : 3;
    for (int plane = 0; plane < planes; ++plane) {
        const uint16_t *samples = reinterpret_cast<const uint16_t *>(frame.planes[plane].Data());
        const int64_t count = int64_t{frame.plane_width[plane]} * frame.plane_height[plane];
        for (int64_t i = 0; i < count; ++i) {
            out->push_back(static_cast<uint8_t>(samples[i]));
            if (frame.bit_depth > 8)
                out->push_back(static_cast<uint8_t>(samples[i] >> 8));
        }
    }
}

inline std::string Md5Hex(const Bytes &bytes) {
    uint8_t digest[16];
    VMd5(bytes.data(), bytes.size(), digest);
    std::string hex;
    char two[3];
    for (uint8_t b : digest) {
        std::snprintf(two, sizeof(two), "%02x", b);
        hex += two;
    }
    return hex;
}

inline bool Decode(const Bytes &data, const Bytes &config, VAv1Frame *frame) {
    return VAv1Decode(data.data(), static_cast<int32_t>(data.size()), frame,
                      config.empty() ? nullptr : config.data(), static_cast<int32_t>(config.size()));
}

// Decodes every frame of |e| (the second of a two-frame stream with the first temporal unit as its
// configuration), appending the packed planes; the first frame lands in |first|.
inline bool DecodeAll(const std::string &dir, const Entry &e, VAv1Frame *first, Bytes *packed) {
    const Bytes data = ReadBytes(dir + "/" + e.file);
    const Bytes config = e.config.empty() ? Bytes() : ReadBytes(dir + "/" + e.config);
    if (!Decode(data, config, first))
        return false;
    AppendPacked(*first, packed);
    if (!e.expect.count("frames"))
        return true;
    const size_t second = SecondTemporalUnit(data);
    VAv1Frame frame;
    if (second == 0 || !Decode(Bytes(data.begin() + static_cast<long>(second), data.end()),
                               Bytes(data.begin(), data.begin() + static_cast<long>(second)), &frame))
        return false;
    AppendPacked(frame, packed);
    return true;
}

// The first frame of the reference decoder's Y4M output with the in-loop filters |filters| (its
// --inloopfilters value), as 16-bit planes.
inline bool PeerPlanes(const std::string &dir, const Entry &e, const char *filters, const VAv1Frame &like,
                       std::vector<uint16_t> planes[3]) {
    std::string input = dir + "/" + e.file;
    if (!e.config.empty()) {
        Bytes joined = ReadBytes(dir + "/" + e.config);
        const Bytes item = ReadBytes(input);
        joined.insert(joined.end(), item.begin(), item.end());
        input = dir + "/report-input.obu";
        FILE *f = std::fopen(input.c_str(), "wb");
        if (f == nullptr)
            return false;
        std::fwrite(joined.data(), 1, joined.size(), f);
        std::fclose(f);
    }
    const std::string y4m = dir + "/report.y4m";
    const std::string command = "dav1d -q -i '" + input +
                                "' --demuxer section5 --filmgrain 0 --inloopfilters " + filters + " -o '" +
                                y4m + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0)
        return false;
    const Bytes bytes = ReadBytes(y4m);
    const std::string text(bytes.begin(), bytes.end());
    const size_t frameTag = text.find("FRAME\n");
    if (frameTag == std::string::npos)
        return false;
    size_t at = frameTag + 6;
    const int sampleBytes = like.bit_depth > 8 ? 2 : 1;
    for (int plane = 0; plane < (like.mono_chrome ? 1 : 3); ++plane) {
        const size_t count = static_cast<size_t>(like.plane_width[plane]) * like.plane_height[plane];
        if (at + count * sampleBytes > bytes.size())
            return false;
        planes[plane].resize(count);
        for (size_t i = 0; i < count; ++i)
            planes[plane][i] =
                sampleBytes == 1 ? bytes[at + i] : bytes[at + 2 * i] | (bytes[at + 2 * i + 1] << 8);
        at += count * sampleBytes;
    }
    return true;
}

inline std::string BlockAt(const BlockMap &map, int plane, int x, int y) {
    const int ssx = plane > 0 ? map.ssx : 0;
    const int ssy = plane > 0 ? map.ssy : 0;
    const int miCol = (x << ssx) >> 2;
    const int miRow = (y << ssy) >> 2;
    if (map.miSizes.empty() || miCol >= map.stride)
        return "no block values";
    const int sbShift = map.sb128 ? 5 : 4;
    int tileCol = 0;
    int tileRow = 0;
    while (tileCol + 1 < map.tileCols && miCol >= map.colStarts[tileCol + 1])
        ++tileCol;
    while (tileRow + 1 < map.tileRows && miRow >= map.rowStarts[tileRow + 1])
        ++tileRow;
    const size_t at = static_cast<size_t>(miRow) * map.stride + miCol;
    const size_t planeAt = static_cast<size_t>(y >> 2) * map.stride + (x >> 2);
    const auto value = [](const std::vector<uint8_t> &v, size_t i) { return i < v.size() ? int{v[i]} : -1; };
    char text[400];
    std::snprintf(text, sizeof(text),
                  "4x4 (col %d, row %d), superblock (col %d, row %d), tile %d; block size %d, y mode %d, uv "
                  "mode %d, skip %d, intrabc %d, segment %d, palette %d/%d, luma tx type %d, tx size here %d",
                  miCol, miRow, miCol >> sbShift, miRow >> sbShift, tileRow * map.tileCols + tileCol,
                  value(map.miSizes, at), value(map.yModes, at), value(map.uvModes, at), value(map.skips, at),
                  value(map.isInters, at), value(map.segments, at), value(map.paletteY, at),
                  value(map.paletteUV, at), value(map.txTypes, at), value(map.txSizes[plane], planeAt));
    return text;
}

// The first differing sample of the first differing plane against the reference decoder's output with
// |filters|, where it lies and what coded it.
inline std::string MismatchReport(const std::string &dir, const Entry &e, const char *filters,
                                  const VAv1Frame &frame, const BlockMap &map) {
    std::vector<uint16_t> peer[3];
    if (!PeerPlanes(dir, e, filters, frame, peer))
        return "no reference planes for the report";
    for (int plane = 0; plane < (frame.mono_chrome ? 1 : 3); ++plane) {
        const uint16_t *ours = reinterpret_cast<const uint16_t *>(frame.planes[plane].Data());
        const int width = frame.plane_width[plane];
        int64_t differing = 0;
        int64_t first = -1;
        for (size_t i = 0; i < peer[plane].size(); ++i) {
            if (ours[i] == peer[plane][i])
                continue;
            ++differing;
            if (first < 0)
                first = static_cast<int64_t>(i);
        }
        if (first < 0)
            continue;
        const int x = static_cast<int>(first % width);
        const int y = static_cast<int>(first / width);
        return "plane " + std::to_string(plane) + " sample (" + std::to_string(x) + ", " + std::to_string(y) +
               "): ours " + std::to_string(ours[first]) + ", reference " +
               std::to_string(peer[plane][first]) + "; " + std::to_string(differing) +
               " samples of the plane differ; " + BlockAt(map, plane, x, y);
    }
    return "the first frames are equal (a later frame differs)";
}

// The MD5 a reference decoder's |command| prints first (its first 32 characters of output).
inline std::string PrintedMd5(const std::string &command) {
    FILE *pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr)
        return "the reference decoder did not start";
    char line[64] = {};
    const bool read = std::fgets(line, sizeof(line), pipe) != nullptr;
    pclose(pipe);
    return read ? std::string(line).substr(0, 32) : "no output";
}

// The MD5 that `aomdec --rawvideo --skip-film-grain --md5` prints for the stream at |path|.
inline std::string AomdecMd5(const std::string &path) {
    return PrintedMd5("aomdec --rawvideo --skip-film-grain --md5 '" + path + "'");
}

// The MD5 that dav1d prints for the stream at |path| with the in-loop filters |filters| (film grain off).
inline std::string Dav1dMd5(const std::string &path, const char *filters) {
    return PrintedMd5("dav1d -q -i '" + path +
                      "' --demuxer section5 --muxer md5 --filmgrain 0 --threads 1 --inloopfilters " + filters + " -o -");
}

// Decodes every corpus stream without super-resolution (with it, when |superres|) with the post-filter pass
// stopped after |stop| and compares it with the reference decoder's MD5 |md5| of the same filters (its
// --inloopfilters |filters|, named in the mismatch report); returns how many streams were compared.
inline int CompareStage(const av1corpus::Corpus &corpus, VAv1PostFilterStop stop, const char *filters,
                        std::string Entry::*md5, bool superres = false) {
    VAv1StopPostFilterForTesting(stop);
    int compared = 0;
    for (const Entry &e : corpus.entries) {
        if ((e.expect.count("superres") != 0) != superres || e.*md5 == "-")
            continue;
        SCOPED_TRACE(e.file + ": " + e.command);
        BlockMap map;
        VAv1SetTileHookForTesting(DecodeAndRecord, &map);
        VAv1Frame frame;
        Bytes packed;
        if (!DecodeAll(corpus.dir, e, &frame, &packed)) {
            ADD_FAILURE() << "not decoded";
            continue;
        }
        ++compared;
        if (Md5Hex(packed) != e.*md5)
            ADD_FAILURE() << MismatchReport(corpus.dir, e, filters, frame, map);
    }
    VAv1SetTileHookForTesting(nullptr, nullptr);
    VAv1StopPostFilterForTesting(kVAv1PostFilterComplete);
    return compared;
}

} // namespace av1peer
