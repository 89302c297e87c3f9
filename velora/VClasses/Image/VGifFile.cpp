// The GIF reader and writer: block list, frame indices through the LZW decoder, colour tables, interlaced rows
// and transparency from the graphic control extension.
#include "velora/VClasses/Image/VGifFile.h"

#include <cstring>

#include "velora/VClasses/Base/VBytes.h"
#include "velora/VClasses/Base/VVariantMap.h"
#include "velora/VClasses/Image/VImageLimits.h"
#include "velora/VClasses/Image/VLzw.h"

namespace {

// Six signature bytes, then screen width and height (two bytes each), packed flags, background
// index and aspect. The global colour table, when bit 7 of the flags is set, starts right behind
// them.
constexpr int kGifHeaderSize = 13;
constexpr int kDescriptorSize = 9;
constexpr uint8_t kImage = 0x2C;
constexpr uint8_t kExtension = 0x21;
constexpr uint8_t kTrailer = 0x3B;
constexpr uint8_t kGraphicControlLabel = 0xF9;
constexpr int kSubBlockMax = 255;
constexpr int kSubBlockFirstCapacity = 256;
// A frame's own bound: 2^26 pixels.
constexpr int64_t kGifMaxFramePixels = int64_t{1} << 26;
// Room the LZW decoder may use beyond the frame's pixel count before the excess is cut.
constexpr int64_t kLzwSlack = 4096;

// TableBytes is the size of a colour table announced by the low 3 bits of packed flags.
int TableBytes(uint8_t packed) {
    // Low bits 0 give 3 << 1 = 6 bytes (2 colours) and low bits 7 give 3 << 8 = 768 bytes (256
    // colours). Bit 7, which says whether a table exists at all, must be tested by the caller.
    return 3 << ((packed & 7) + 1);
}

// LocalTableBytes is the local colour table size of an image block (0 without one).
int LocalTableBytes(const VGifBlock &block) {
    // Byte 8 is the last descriptor byte, so the block must hold at least 9 bytes before this is
    // called.
    const uint8_t packed = block.data.Data()[8];
    return (packed & 0x80) != 0 ? TableBytes(packed) : 0;
}

} // namespace

VGifFile::VGifFile() : m_blocks(kVImageMaxRecords, kVImageFirstRecords) {
    // The scalar members have no initialisers, so Reset gives them their first values too.
    Reset();
}

VGifFile::~VGifFile() {
    Reset();
}

void VGifFile::Reset() {
    m_screenWidth = m_screenHeight = 0;
    m_packed = m_background = m_aspect = m_version = 0;
    m_globalTable.Release();
    m_blocks.Clear();
    m_loaded = false;
    ClearError();
}

bool VGifFile::Fail(int32_t code, const char *message) {
    // Reset clears the error as well, so SetError has to come after it. A failed parse therefore
    // leaves an empty object that carries just the error.
    Reset();
    SetError(code, message);
    return false;
}

bool VGifFile::AddBlock(uint8_t introducer, uint8_t label, VBuffer data) {
    return m_blocks.Append(VGifBlock{introducer, label, static_cast<VBuffer &&>(data)});
}

// Joins the length-prefixed pieces into a local buffer and hands it to the caller's buffer at the
// end, so that buffer keeps its old content on each negative return. Both extensions and image
// data go through here.
int VGifFile::ReadSubBlocks(const uint8_t *bytes, int position, int length, VBuffer &out) {
    VBuffer joined(kSubBlockFirstCapacity, false);
    if (joined.GetSize() != kSubBlockFirstCapacity)
        return -3;
    int64_t size = 0, capacity = kSubBlockFirstCapacity;
    int64_t at = position;
    for (;;) {
        if (at >= length)
            return -2;
        const int count = bytes[at++];
        if (count == 0)
            break;
        // The count byte is already consumed, so this checks that the whole piece lies inside the
        // input before it is copied.
        if (at + count > length)
            return -1;
        // One doubling is enough: a piece is at most 255 bytes and the capacity starts at 256, so
        // size + count stays below twice the capacity. Hitting the size ceiling is reported like a
        // failed allocation.
        if (size + count > capacity) {
            int64_t grown = capacity * 2;
            if (grown > kVImageMaxInputBytes || !joined.Resize(static_cast<int>(grown)))
                return -3;
            capacity = grown;
        }
        std::memcpy(joined.Data() + size, bytes + at, static_cast<size_t>(count));
        size += count;
        at += count;
    }
    joined.Truncate(static_cast<unsigned>(size));
    out = static_cast<VBuffer &&>(joined);
    return static_cast<int>(at);
}

bool VGifFile::Parse(const uint8_t *bytes, int length) {
    Reset();
    // The signature is judged before the length, so a file cut off inside the screen descriptor is
    // reported as too small and not as another format.
    if (bytes == nullptr || length < 6 || std::memcmp(bytes, "GIF8", 4) != 0 ||
        (bytes[4] != '7' && bytes[4] != '9') || bytes[5] != 'a')
        return Fail(kVImageErrorNotThisFormat, "not a GIF (signature mismatch)");
    if (length <= 12)
        return Fail(kVImageErrorTooSmall, "GIF too small for header");
    if (int64_t{length} > kVImageMaxInputBytes)
        return Fail(kVImageErrorLimit, "GIF file exceeds 1GB limit");
    m_version = bytes[4] == '7' ? 87 : 89;
    m_screenWidth = VLoadLe16(bytes + 6);
    m_screenHeight = VLoadLe16(bytes + 8);
    m_packed = bytes[10];
    m_background = bytes[11];
    m_aspect = bytes[12];
    if (m_screenWidth == 0 || m_screenHeight == 0)
        return Fail(kVImageErrorCorrupt, "LSD width/height cannot be 0");
    int position = kGifHeaderSize;
    if ((m_packed & 0x80) != 0) {
        const int size = TableBytes(m_packed);
        // The size is compared with the bytes that remain, here and in the checks below, which
        // keeps the arithmetic free of sums that could exceed the int range.
        if (length - position < size)
            return Fail(kVImageErrorTooSmall, "GCT truncated");
        m_globalTable = VBuffer(bytes + position, size);
        if (m_globalTable.GetSize() != size)
            return Fail(kVImageErrorOutOfMemory, "alloc failed for GCT");
        position += size;
    }
    for (;;) {
        if (position >= length)
            return Fail(kVImageErrorCorrupt, "GIF missing trailer (0x3B)");
        // Checked before the introducer is read, so the trailer needs one of the kVImageMaxRecords
        // places as well.
        if (m_blocks.Count() == kVImageMaxRecords)
            return Fail(kVImageErrorLimit, "too many blocks (> 65536)");
        const uint8_t introducer = bytes[position++];
        // The trailer is the one successful way out of the loop. It is stored as an empty block so
        // that Serialize writes it back, and bytes behind it are ignored. A file that ends without
        // it fails even if its images were complete.
        if (introducer == kTrailer) {
            if (!AddBlock(kTrailer, 0, VBuffer()))
                return Fail(kVImageErrorOutOfMemory, "alloc failed");
            m_loaded = true;
            return true;
        }
        if (introducer == kExtension) {
            if (m_version == 87)
                return Fail(kVImageErrorLimit, "Extension block not allowed in GIF87a");
            if (position >= length)
                return Fail(kVImageErrorCorrupt, "ext label missing");
            const uint8_t label = bytes[position++];
            VBuffer data;
            const int next = ReadSubBlocks(bytes, position, length, data);
            if (next == -3)
                return Fail(kVImageErrorOutOfMemory, "OOM in ext sub-block");
            if (next == -2)
                return Fail(kVImageErrorCorrupt, "ext sub-block missing terminator");
            // The codes -3 and -2 were handled above, so a negative value here is -1, a piece
            // running past the end.
            if (next < 0)
                return Fail(kVImageErrorCorrupt, "ext sub-block truncated");
            if (!AddBlock(kExtension, label, static_cast<VBuffer &&>(data)))
                return Fail(kVImageErrorOutOfMemory, "alloc failed");
            position = next;
            continue;
        }
        if (introducer != kImage)
            return Fail(kVImageErrorCorrupt, "unknown block introducer");
        if (length - position < kDescriptorSize)
            return Fail(kVImageErrorCorrupt, "image desc truncated");
        const uint8_t packed = bytes[position + 8];
        const int localTable = (packed & 0x80) != 0 ? TableBytes(packed) : 0;
        if (length - position - kDescriptorSize < localTable)
            return Fail(kVImageErrorCorrupt, "LCT truncated");
        // Offset of the minimum code size byte within the block. With packed flags 0x81 the local
        // table takes 12 bytes, so head is 21, the code size byte is at 21 and the LZW data start
        // at 22.
        const int head = kDescriptorSize + localTable;
        if (length - position - head < 1)
            return Fail(kVImageErrorCorrupt, "minCodeSize missing");
        VBuffer payload;
        const int next = ReadSubBlocks(bytes, position + head + 1, length, payload);
        if (next == -3)
            return Fail(kVImageErrorOutOfMemory, "OOM in image sub-block");
        if (next == -2)
            return Fail(kVImageErrorCorrupt, "image sub-block missing terminator");
        if (next < 0)
            return Fail(kVImageErrorCorrupt, "image sub-block truncated");
        // Descriptor, local table and code size byte are kept verbatim and the joined sub-blocks
        // follow without their count bytes. FrameIndices, DecodeFrame and Serialize all depend on
        // this layout.
        const int64_t total = int64_t{head} + 1 + payload.GetSize();
        VBuffer data(static_cast<int>(total), false);
        if (data.GetSize() != total)
            return Fail(kVImageErrorOutOfMemory, "alloc failed for image block data");
        std::memcpy(data.Data(), bytes + position, static_cast<size_t>(head + 1));
        // An image may have no data bytes at all. It still becomes a block and keeps its frame
        // number, but FrameIndices returns empty for it.
        if (payload.GetSize() > 0)
            std::memcpy(data.Data() + head + 1, payload.Data(), static_cast<size_t>(payload.GetSize()));
        if (!AddBlock(kImage, 0, static_cast<VBuffer &&>(data)))
            return Fail(kVImageErrorOutOfMemory, "alloc failed");
        position = next;
    }
}

bool VGifFile::Probe(const uint8_t *bytes, int length) {
    // Works on the bytes alone and leaves the parsed state untouched, so it can be called on an
    // object that already holds a file.
    return bytes != nullptr && length >= kGifHeaderSize && std::memcmp(bytes, "GIF8", 4) == 0 &&
           (bytes[4] == '7' || bytes[4] == '9') && bytes[5] == 'a';
}

const VGifBlock *VGifFile::ImageBlock(int frame, int *index) const {
    if (frame < 0)
        return nullptr;
    // Frames are numbered by counting image blocks from 0, so extensions do not shift them. With
    // the blocks extension, image, extension, image, frame 1 is block 3. The scan restarts at the
    // first block on each call.
    int seen = 0;
    for (int i = 0; i < m_blocks.Count(); ++i) {
        if (m_blocks[i].introducer != kImage)
            continue;
        if (seen++ == frame) {
            if (index != nullptr)
                *index = i;
            return &m_blocks[i];
        }
    }
    return nullptr;
}

bool VGifFile::FrameRect(int frame, int *left, int *top, int *width, int *height) const {
    const VGifBlock *block = ImageBlock(frame, nullptr);
    if (block == nullptr || block->data.GetSize() < kDescriptorSize)
        return false;
    const uint8_t *d = block->data.Data();
    *left = VLoadLe16(d), *top = VLoadLe16(d + 2), *width = VLoadLe16(d + 4), *height = VLoadLe16(d + 6);
    return true;
}

VBuffer VGifFile::FrameIndices(int frame) const {
    const VGifBlock *block = ImageBlock(frame, nullptr);
    // This length test must precede LocalTableBytes, which reads descriptor byte 8.
    if (block == nullptr || block->data.GetSize() < kDescriptorSize + 1)
        return VBuffer();
    const int head = kDescriptorSize + LocalTableBytes(*block);
    const int size = block->data.GetSize();
    if (size < head + 2) // the minimum code size and at least one data byte
        return VBuffer();
    const uint8_t *d = block->data.Data();
    const int minCodeSize = d[head];
    const int64_t pixels = int64_t{VLoadLe16(d + 4)} * VLoadLe16(d + 6);
    // Indices are single bytes, hence the upper bound of 8 on the code size. An empty or oversized
    // rectangle is turned away before the decoder is given a limit derived from it.
    if (minCodeSize < 2 || minCodeSize > 8 || pixels < 1 || pixels > VImagePixelLimit(kGifMaxFramePixels))
        return VBuffer();
    VBuffer indices = VLzwDecodeGif(d + head + 1, size - head - 1, minCodeSize, pixels + kLzwSlack);
    // A stream that yields too few indices gives no frame, not a partly filled one. Surplus
    // indices are cut off below, so callers can rely on exactly width x height bytes.
    if (indices.GetSize() < pixels)
        return VBuffer();
    indices.Truncate(static_cast<unsigned>(pixels));
    return indices;
}

bool VGifFile::GraphicControl(int frame, VGifGraphicControl *control) const {
    int index = 0;
    if (ImageBlock(frame, &index) == nullptr)
        return false;
    // Walks back from the image to the nearest graphic control extension, passing over other
    // extensions. Reaching an earlier image ends the search, because a control found beyond it
    // belongs to that image. |control| is written only when the result is true.
    for (int i = index - 1; i >= 0; --i) {
        const VGifBlock &block = m_blocks[i];
        if (block.introducer == kImage)
            return false;
        if (block.introducer != kExtension || block.label != kGraphicControlLabel)
            continue;
        if (block.data.GetSize() < 4)
            return false;
        const uint8_t *d = block.data.Data();
        // The file counts in hundredths of a second. A stored 6553 becomes 65530 ms, while 6554
        // would be 65540 and is held at 65535 to fit the 16-bit field.
        const uint32_t delay = uint32_t{VLoadLe16(d + 1)} * 10;
        // Disposal sits in bits 2 to 4 and the transparency flag in bit 0: a flags byte of 0x09
        // gives disposal 2 with transparency on.
        control->disposal = static_cast<uint8_t>((d[0] >> 2) & 7);
        control->transparent = d[0] & 1;
        control->delayMs = static_cast<uint16_t>(delay > 65535 ? 65535 : delay);
        control->transparentIndex = d[3];
        return true;
    }
    return false;
}

VBuffer VGifFile::DecodeFrame(int frame) const {
    const VGifBlock *block = ImageBlock(frame, nullptr);
    if (!m_loaded || block == nullptr || block->data.GetSize() < kDescriptorSize)
        return VBuffer();
    const uint8_t *d = block->data.Data();
    const int width = VLoadLe16(d + 4), height = VLoadLe16(d + 6);
    const int64_t pixels = int64_t{width} * height;
    // The size limits are applied before FrameIndices, so no decompression is spent on a frame
    // whose RGBA output would be refused.
    if (width == 0 || height == 0 || pixels > VImagePixelLimit(kGifMaxFramePixels) ||
        pixels * 4 > kVImageMaxOutputBytes)
        return VBuffer();
    VBuffer indices = FrameIndices(frame);
    if (indices.GetSize() < pixels)
        return VBuffer();

    const uint8_t packed = d[8];
    const uint8_t *palette = nullptr;
    int entries = 0;
    const int localTable = (packed & 0x80) != 0 ? TableBytes(packed) : 0;
    // A local table takes precedence over the global one. With neither, the frame cannot be
    // coloured and the result is empty.
    if (localTable > 0 && block->data.GetSize() >= kDescriptorSize + localTable) {
        palette = d + kDescriptorSize;
        entries = localTable / 3;
    } else if ((m_packed & 0x80) != 0 && !m_globalTable.IsNull()) {
        palette = m_globalTable.Data();
        entries = m_globalTable.GetSize() / 3;
    }
    if (palette == nullptr || entries == 0)
        return VBuffer();
    VGifGraphicControl control{};
    // The control starts zeroed, and a frame without a graphic control extension is fully opaque.
    const bool transparent = GraphicControl(frame, &control) && control.transparent != 0;

    VBuffer rgba(static_cast<int>(pixels * 4), false);
    if (rgba.GetSize() != pixels * 4)
        return VBuffer();
    // Interlaced rows arrive in four passes: every 8th row from 0, every 8th from 4, every 4th from 2, every
    // 2nd from 1.
    static const int kPassStart[4] = {0, 4, 2, 1};
    static const int kPassStep[4] = {8, 8, 4, 2};
    const bool interlaced = (packed & 0x40) != 0;
    int pass = 0, row = 0;
    const uint8_t *source = indices.Data();
    for (int line = 0; line < height; ++line) {
        int target = line;
        if (interlaced) {
            // Moves on when the current pass has no row left. It has to be a loop, since a low
            // image can skip a whole pass: at height 3 the second pass would start at row 4. At
            // height 10 the targets are 0, 8, 4, 2, 6, 1, 3, 5, 7, 9, each row once, so the pass
            // number stays below 4.
            while (pass < 4 && kPassStart[pass] + row * kPassStep[pass] >= height)
                ++pass, row = 0;
            target = kPassStart[pass] + row * kPassStep[pass];
            ++row;
        }
        uint8_t *out = rgba.Data() + int64_t{target} * width * 4;
        // The source is read in stream order; interlacing changes just the row written to.
        const uint8_t *in = source + int64_t{line} * width;
        for (int x = 0; x < width; ++x, out += 4) {
            const uint8_t index = in[x];
            if (index < entries) {
                out[0] = palette[index * 3], out[1] = palette[index * 3 + 1], out[2] = palette[index * 3 + 2];
            } else {
                // An index beyond a short colour table is drawn black, which avoids reading past
                // the palette.
                out[0] = out[1] = out[2] = 0;
            }
            // The comparison uses the index and not the colour, so another entry with the same
            // colour stays opaque. A transparent pixel keeps its palette colour under alpha 0.
            out[3] = transparent && index == control.transparentIndex ? 0 : 255;
        }
    }
    return rgba;
}

VBuffer VGifFile::Serialize() {
    if (!m_loaded || m_screenWidth == 0 || m_screenHeight == 0)
        return VBuffer();
    // Payload, one count byte per started group of 255, and the terminator. For 600 bytes that is
    // 600 + 3 + 1 = 604, and for an empty payload just 1.
    auto chunked = [](int64_t n) { return n + (n + kSubBlockMax - 1) / kSubBlockMax + 1; };
    int64_t size = kGifHeaderSize + m_globalTable.GetSize();
    // Measures the output with the same branches as the writing loop below. The two must change
    // together, because the writer has no bounds checks and trusts this size.
    for (int i = 0; i < m_blocks.Count(); ++i) {
        const VGifBlock &block = m_blocks[i];
        const int64_t n = block.data.GetSize();
        if (block.introducer == kTrailer) {
            size += 1;
        } else if (block.introducer == kExtension) {
            size += 2 + chunked(n);
        } else if (n >= kDescriptorSize + 1 + LocalTableBytes(block)) {
            // The stored head goes out unchanged in front of the sub-blocks; an image block too
            // short to hold one is left out of both passes.
            const int64_t head = kDescriptorSize + LocalTableBytes(block) + 1;
            size += 1 + head + chunked(n - head);
        }
    }
    if (size > kVImageMaxInputBytes)
        return VBuffer();
    VBuffer out(static_cast<int>(size), false);
    if (out.GetSize() != size)
        return VBuffer();
    uint8_t *p = out.Data();
    std::memcpy(p, m_version == 87 ? "GIF87a" : "GIF89a", 6);
    p[6] = static_cast<uint8_t>(m_screenWidth), p[7] = static_cast<uint8_t>(m_screenWidth >> 8);
    p[8] = static_cast<uint8_t>(m_screenHeight), p[9] = static_cast<uint8_t>(m_screenHeight >> 8);
    p[10] = m_packed, p[11] = m_background, p[12] = m_aspect;
    p += kGifHeaderSize;
    if (m_globalTable.GetSize() > 0) {
        std::memcpy(p, m_globalTable.Data(), static_cast<size_t>(m_globalTable.GetSize()));
        p += m_globalTable.GetSize();
    }
    auto writeChunks = [&p](const uint8_t *data, int64_t n) {
        // Pieces are cut afresh at 255 bytes, so the sub-block boundaries of the file that was
        // read are not reproduced, though the joined data are the same. The closing zero is
        // written even for an empty payload.
        for (int64_t at = 0; at < n; at += kSubBlockMax) {
            const int64_t count = n - at < kSubBlockMax ? n - at : kSubBlockMax;
            *p++ = static_cast<uint8_t>(count);
            std::memcpy(p, data + at, static_cast<size_t>(count));
            p += count;
        }
        *p++ = 0;
    };
    for (int i = 0; i < m_blocks.Count(); ++i) {
        const VGifBlock &block = m_blocks[i];
        const int64_t n = block.data.GetSize();
        if (block.introducer == kTrailer) {
            *p++ = kTrailer;
        } else if (block.introducer == kExtension) {
            *p++ = kExtension;
            *p++ = block.label;
            writeChunks(block.data.Data(), n);
        } else if (n >= kDescriptorSize + 1 + LocalTableBytes(block)) {
            const int64_t head = kDescriptorSize + LocalTableBytes(block) + 1;
            *p++ = kImage;
            std::memcpy(p, block.data.Data(), static_cast<size_t>(head));
            p += head;
            writeChunks(block.data.Data() + head, n - head);
        }
    }
    out.Truncate(static_cast<unsigned>(p - out.Data()));
    return out;
}

VVariantMap *VGifFile::Info() {
    // Room for two entries per block plus the fixed keys. The new map is handed over to the
    // caller.
    auto *map = new VVariantMap(2 * m_blocks.Count() + 16);
    if (map == nullptr)
        return nullptr;
    map->SetUInt16(1, m_screenWidth);
    map->SetUInt16(2, m_screenHeight);
    map->SetUInt8(3, m_packed);
    map->SetUInt8(4, m_background);
    map->SetUInt8(5, m_aspect);
    map->SetUInt8(6, m_version);
    map->SetBuffer(7, m_globalTable);
    map->SetUInt32(8, static_cast<uint32_t>(m_blocks.Count()));
    for (int i = 0; i < m_blocks.Count(); ++i) {
        // The two key ranges stay apart because of the block limit: the last of 65536 blocks has
        // data key 65635, still below 100000.
        map->SetBuffer(100 + static_cast<uint32_t>(i), m_blocks[i].data);
        map->SetUInt8(100000 + static_cast<uint32_t>(i), m_blocks[i].introducer);
    }
    return map;
}
