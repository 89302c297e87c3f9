// The AV1 decoder state: its creation and release and the life cycle of the per-frame buffers.
#include "velora/VClasses/Image/Av1/VAv1Decoder.h"

#include <cstring>
#include <new>

#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VClasses/Image/VImageLimits.h"

// Manages the memory of one decode. A state is created zeroed, which lets its buffers be released
// at any moment, and the frame arrays are then sized from header values already stored in it, so
// the header's dimensions, tool flags and sequence header must be set before AllocFrameBuffers
// runs. Each allocation starts by releasing the previous frame's arrays, and a failed one leaves
// its partial result to the same release path.
int64_t VAv1MaxPixels = int64_t{1} << 28;

int64_t VAv1PixelLimit() {
    const int64_t limit = VAv1MaxPixels > 0 ? VAv1MaxPixels : int64_t{1} << 28;
    return VImagePixelLimit(limit);
}

VAv1Decoder *VAv1NewDecoder() {
    void *memory = VMalloc(sizeof(VAv1Decoder));
    if (memory == nullptr)
        return nullptr;
    // Value-initialisation zeroes every field, then the sequence header takes its defaults.
    return new (memory) VAv1Decoder();
}

// The state was built by placement new in VMalloc memory, so it is destroyed by hand and returned
// with VFree. The buffers go first because their pointers live inside the state.
void VAv1DeleteDecoder(VAv1Decoder *decoder) {
    if (decoder == nullptr)
        return;
    decoder->FreeFrameBuffers();
    decoder->~VAv1Decoder();
    VFree(decoder);
}

namespace {

// Taking the pointer by reference lets the member itself be nulled, so a repeated release cannot
// free the same block twice.
template <typename T> void Release(T *&pointer) {
    VFree(pointer);
    pointer = nullptr;
}

// Zeroed allocation of |count| elements of T; null when count is not positive or the allocation fails.
template <typename T> T *Zeroed(int64_t count) {
    // The division keeps count * sizeof(T) at or below 2^40 bytes, so the multiplication below
    // cannot overflow.
    if (count <= 0 || count > (int64_t{1} << 40) / static_cast<int64_t>(sizeof(T)))
        return nullptr;
    return static_cast<T *>(VCalloc(1, static_cast<uint64_t>(count) * sizeof(T)));
}

// Rounds up to a multiple of 32 units (128 samples), then adds 8 spare units, since bit 3 of such
// a multiple is clear: 32 gives 40, 33 gives 72.
int32_t BlockArraySide(int32_t mi) {
    return ((mi + 31) & ~31) | 8;
}

// Rounds to the nearest unit count, with a minimum of one, so a short remainder joins the last
// unit: with size 64, 95 samples make 1 unit and 96 make 2. unitSize must not be zero.
int32_t CountUnitsInFrame(int32_t unitSize, int32_t frameSize) {
    const int32_t units = (frameSize + (unitSize >> 1)) / unitSize;
    return units > 1 ? units : 1;
}

} // namespace

void VAv1Decoder::FreeFrameBuffers() {
    Release(frameContext);
    Release(tileContext);
    Release(savedContext);
    savedContextFilled = 0;
    Release(MiSizes);
    Release(Skips);
    Release(SegmentIds);
    Release(IsInters);
    Release(YModes);
    Release(UVModes);
    Release(InterTxSizes);
    Release(TxTypes);
    Release(cdef_idx);
    Release(DeltaLFs);
    Release(Mvs);
    for (int i = 0; i < 2; ++i) {
        Release(PaletteSizes[i]);
        Release(PaletteColors[i]);
    }
    for (int plane = 0; plane < 3; ++plane) {
        Release(LoopfilterTxSizes[plane]);
        Release(AboveLevelContext[plane]);
        Release(AboveDcContext[plane]);
        Release(LeftLevelContext[plane]);
        Release(LeftDcContext[plane]);
        Release(CurrFrame[plane]);
        Release(CdefFrame[plane]);
        Release(LrType[plane]);
        Release(LrWiener[plane]);
        Release(LrSgrSet[plane]);
        Release(LrSgrXqd[plane]);
        // Zeroed sizes matter to AllocFrameBuffers, which leaves the unit counts untouched for a
        // plane without restoration.
        planeStride[plane] = 0;
        planeRows[plane] = 0;
        unitRows[plane] = 0;
        unitCols[plane] = 0;
    }
}

bool VAv1Decoder::AllocFrameBuffers() {
    FreeFrameBuffers();
    blockArrayWidth = BlockArraySide(MiCols);
    blockArrayHeight = BlockArraySide(MiRows);
    const int64_t area = int64_t{blockArrayWidth} * blockArrayHeight;
    // The sides need their own test: a MiCols of 0 still yields an array width of 8 and so a
    // positive area.
    if (MiCols < 1 || MiRows < 1 || area < 1 || area > kVAv1MaxBlockArea)
        return false;

    // The three contexts are not zeroed, so each must be filled before it is read.
    frameContext = static_cast<VAv1CdfContext *>(VMalloc(sizeof(VAv1CdfContext)));
    tileContext = static_cast<VAv1CdfContext *>(VMalloc(sizeof(VAv1CdfContext)));
    savedContext = static_cast<VAv1CdfContext *>(VMalloc(sizeof(VAv1CdfContext)));
    MiSizes = Zeroed<uint8_t>(area);
    Skips = Zeroed<uint8_t>(area);
    SegmentIds = Zeroed<uint8_t>(area);
    IsInters = Zeroed<uint8_t>(area);
    YModes = Zeroed<uint8_t>(area);
    UVModes = Zeroed<uint8_t>(area);
    InterTxSizes = Zeroed<uint8_t>(area);
    TxTypes = Zeroed<uint8_t>(area);
    cdef_idx = static_cast<uint8_t *>(VMalloc(static_cast<uint64_t>(area)));
    DeltaLFs = Zeroed<int8_t>(area * 4);
    Mvs = Zeroed<uint32_t>(area);
    if (!frameContext || !tileContext || !savedContext || !MiSizes || !Skips || !SegmentIds || !IsInters ||
        !YModes || !UVModes || !InterTxSizes || !TxTypes || !cdef_idx || !DeltaLFs || !Mvs)
        return false;
    std::memset(cdef_idx, 255, static_cast<size_t>(area));

    // Without screen content tools the palette arrays stay null.
    if (allow_screen_content_tools) {
        for (int i = 0; i < 2; ++i) {
            PaletteSizes[i] = Zeroed<uint8_t>(area);
            PaletteColors[i] = Zeroed<uint16_t>(area * 8);
            if (!PaletteSizes[i] || !PaletteColors[i])
                return false;
        }
    }

    const bool needCdefFrame = seq.enable_cdef || UsesLr || use_superres;
    for (int plane = 0; plane < seq.NumPlanes; ++plane) {
        const int ssx = plane > 0 ? seq.subsampling_x : 0;
        const int ssy = plane > 0 ? seq.subsampling_y : 0;
        LoopfilterTxSizes[plane] = Zeroed<uint8_t>(area);
        AboveLevelContext[plane] = Zeroed<uint8_t>(blockArrayWidth);
        AboveDcContext[plane] = Zeroed<uint8_t>(blockArrayWidth);
        LeftLevelContext[plane] = Zeroed<uint8_t>(blockArrayHeight);
        LeftDcContext[plane] = Zeroed<uint8_t>(blockArrayHeight);
        if (!LoopfilterTxSizes[plane] || !AboveLevelContext[plane] || !AboveDcContext[plane] ||
            !LeftLevelContext[plane] || !LeftDcContext[plane])
            return false;
        // Upscaling works in place, so a row must hold the wider of the coded blocks and the
        // upscaled picture. With MiCols 240 and UpscaledWidth 1920, the blocks need 264 * 4 = 1056
        // samples, so 1920 wins and the luma stride is 1984.
        const int64_t width = int64_t{4} * blockArrayWidth > UpscaledWidth ? int64_t{4} * blockArrayWidth
                                                                           : int64_t{UpscaledWidth};
        const int64_t stride = (width >> ssx) + 64;
        const int64_t rows = ((int64_t{4} * blockArrayHeight) >> ssy) + 64;
        // This bound also guarantees that stride and rows each fit the int32_t casts below.
        if (stride * rows > kVAv1MaxPlaneSamples)
            return false;
        planeStride[plane] = static_cast<int32_t>(stride);
        planeRows[plane] = static_cast<int32_t>(rows);
        CurrFrame[plane] = Zeroed<uint16_t>(stride * rows);
        if (!CurrFrame[plane])
            return false;
        if (needCdefFrame) {
            CdefFrame[plane] = Zeroed<uint16_t>(stride * rows);
            if (!CdefFrame[plane])
                return false;
        }
        if (FrameRestorationType[plane] == RESTORE_NONE || LoopRestorationSize[plane] <= 0)
            continue;
        const int32_t size = LoopRestorationSize[plane];
        unitRows[plane] = CountUnitsInFrame(size, (FrameHeight + ssy) >> ssy);
        // Columns are counted on the upscaled width because restoration runs after
        // super-resolution. Chroma sides round up, so 101 luma samples become 51.
        unitCols[plane] = CountUnitsInFrame(size, (UpscaledWidth + ssx) >> ssx);
        const int64_t units = int64_t{unitRows[plane]} * unitCols[plane];
        LrType[plane] = Zeroed<uint8_t>(units);
        LrWiener[plane] = Zeroed<int8_t>(units * 6);
        LrSgrSet[plane] = Zeroed<uint8_t>(units);
        LrSgrXqd[plane] = Zeroed<int8_t>(units * 2);
        if (!LrType[plane] || !LrWiener[plane] || !LrSgrSet[plane] || !LrSgrXqd[plane])
            return false;
    }
    return true;
}
