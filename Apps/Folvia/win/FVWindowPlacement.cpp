// The window placement file: reading with every value range-checked before it becomes a 32-bit integer,
// the start-up choice between the saved rectangle and the default size, and the merged atomic write.
#include "Apps/Folvia/win/FVWindowPlacement.h"

#include <climits>
#include <cmath>

#include "Apps/Folvia/core/FVStoreWorkspace.h"
#include "velora/VClasses/Base/VAtomicWrite.h"
#include "velora/VClasses/Base/VFile.h"
#include "velora/VClasses/Base/VJson.h"
#include "velora/VClasses/Base/VJsonWriter.h"
#include "velora/VClasses/Base/VPath.h"
#include "velora/VeloraUI/app/VAppPlatform.h"

namespace {

// ReadInt32 reads member |name| of |object| when it is a number holding an integer in the 32-bit range.
bool ReadInt32(const VJsonValue *object, const char *name, int32_t *out) {
    const VJsonValue *value = VJsonObjectGet(object, name);
    // A missing member ends here too, and on every failure |*out| stays untouched, so the caller's
    // zero default stands beside a false flag.
    if (!value || (VJsonGetType(value) != kJsonNumber && VJsonGetType(value) != kJsonNumberAlt))
        return false;
    double number = VJsonGetNumber(value);
    // The range is tested before the cast because converting an out-of-range double to int32_t is
    // undefined. The floor test rejects fractions: 12.5 differs from 12, while 12.0 passes.
    if (!std::isfinite(number) || number != std::floor(number) || number < INT32_MIN || number > INT32_MAX)
        return false;
    *out = static_cast<int32_t>(number);
    return true;
}

// ScaledSize returns |size| times |scale| as the original did ((int) of the product), kept within the
// 32-bit range.
int32_t ScaledSize(int32_t size, float scale) {
    // The product is taken in double and truncated later: 1320 at scale 1.25 gives 1650.
    double scaled = static_cast<double>(size) * scale;
    // Written as a negated "less than" so that a NaN product also takes this branch and never
    // reaches the cast.
    if (!(scaled < INT32_MAX))
        return INT32_MAX;
    return static_cast<int32_t>(scaled);
}

} // namespace

bool FVParsePlacement(const char *text, FVPlacementValues *values) {
    *values = FVPlacementValues();
    if (!text)
        return false;
    VJsonValue root;
    if (VJsonParse(&root, text) != 0)
        return false;
    bool isObject = VJsonGetType(&root) == kJsonObject;
    // Each member sets its own flag, so one bad value does not discard the others: a "WinX" of
    // 10.5 leaves hasX false while "WinY" is still read.
    if (isObject) {
        values->hasX = ReadInt32(&root, "WinX", &values->x);
        values->hasY = ReadInt32(&root, "WinY", &values->y);
        values->hasWidth = ReadInt32(&root, "WinW", &values->width);
        values->hasHeight = ReadInt32(&root, "WinH", &values->height);
        values->hasMaximized = ReadInt32(&root, "WinMax", &values->maximized);
    }
    VJsonFree(&root);
    return isObject;
}

bool FVRectOnMonitor(int32_t x, int32_t y, int32_t width, int32_t height, const VUIRect *monitors,
                     int32_t count) {
    if (width <= 0 || height <= 0 || !monitors)
        return false;
    // Edges are summed in 64 bits because x + width can pass the 32-bit limit: 2147483000 + 1000
    // is 2147484000, above 2147483647.
    int64_t left = x;
    int64_t top = y;
    int64_t right = left + width;
    int64_t bottom = top + height;
    for (int32_t i = 0; i < count; ++i) {
        const VUIRect &m = monitors[i];
        // An empty monitor must be skipped: with zero width at x 100 it would still pass the
        // strict comparisons below for a rectangle spanning 100.
        if (m.width <= 0 || m.height <= 0)
            continue;
        int64_t mRight = static_cast<int64_t>(m.x) + m.width;
        int64_t mBottom = static_cast<int64_t>(m.y) + m.height;
        // Right and bottom edges are exclusive. On a monitor covering x 0 to 1920, a window at x
        // 1919 overlaps by one column, and one at 1920 does not.
        if (left < mRight && m.x < right && top < mBottom && m.y < bottom)
            return true;
    }
    return false;
}

FVStartPlacement FVChoosePlacement(const FVPlacementValues &values, float scale, bool forShot,
                                   const VUIRect *monitors, int32_t count) {
    // The negated test also turns a NaN scale into 1; a scale of 0.8 is raised to 1 as well.
    if (!(scale > 1.0f))
        scale = 1.0f;
    // This default result is what every early return below hands back; at scale 1.5 it is 1980 x
    // 1230.
    FVStartPlacement start = {ScaledSize(kFVDefaultWindowWidth, scale),
                              ScaledSize(kFVDefaultWindowHeight, scale), false, 0, 0, false};
    bool complete = values.hasX && values.hasY && values.hasWidth && values.hasHeight;
    if (!complete || values.width < kFVPlacementMinWidth || values.height < kFVPlacementMinHeight)
        return start;
    // With a null or empty monitor list nothing overlaps, so the default is kept.
    if (!FVRectOnMonitor(values.x, values.y, values.width, values.height, monitors, count))
        return start;
    // Set before the |forShot| return, so a screenshot run still learns the saved state although
    // it keeps the default size.
    start.savedMaximized = values.hasMaximized && values.maximized != 0;
    if (forShot)
        return start;
    // The saved size is used as stored; |scale| applies only to the default.
    start.width = values.width;
    start.height = values.height;
    start.hasPosition = true;
    start.x = values.x;
    start.y = values.y;
    return start;
}

FVPlacementValues FVMergePlacement(const FVPlacementValues &existing, int32_t x, int32_t y, int32_t width,
                                   int32_t height, bool maximized) {
    FVPlacementValues merged = existing;
    // The four rectangle values change together or not at all: 800 x 400 fails on height, so the
    // earlier position and size both stay.
    if (width >= kFVPlacementMinWidth && height >= kFVPlacementMinHeight) {
        merged.hasX = merged.hasY = merged.hasWidth = merged.hasHeight = true;
        merged.x = x;
        merged.y = y;
        merged.width = width;
        merged.height = height;
    }
    merged.hasMaximized = true;
    merged.maximized = maximized ? 1 : 0;
    return merged;
}

VStringA FVFormatPlacement(const FVPlacementValues &values) {
    VJsonWriter text;
    VJsonWriter::BeginObject(&text);
    // Absent values are left out rather than written as 0, so the next read does not take them for
    // saved ones.
    if (values.hasX)
        VJsonWriter::FieldInt(&text, "WinX", values.x);
    if (values.hasY)
        VJsonWriter::FieldInt(&text, "WinY", values.y);
    if (values.hasWidth)
        VJsonWriter::FieldInt(&text, "WinW", values.width);
    if (values.hasHeight)
        VJsonWriter::FieldInt(&text, "WinH", values.height);
    if (values.hasMaximized)
        VJsonWriter::FieldInt(&text, "WinMax", values.maximized);
    VJsonWriter::EndObject(&text);
    text.text += '\n';
    return text.text;
}

VStringA FVPlacementFolder() {
    VStringA folder = VAppPlatform::DataDir();
    if (folder.IsEmpty())
        return VStringA();
    // On a fresh profile the folders above it (~/.config) may not exist yet: they are made as the store makes
    // its data folder's, each new one private to the user.
    FVMakeDirs(folder.CStr());
    // This check decides the outcome, since the result of FVMakeDirs is not looked at.
    if (!VEnsurePrivateDir(folder.CStr()))
        return VStringA();
    return folder;
}

bool FVReadPlacementFile(const char *path, FVPlacementValues *values) {
    *values = FVPlacementValues();
    VFile file;
    if (!path || !file.OpenRead(path))
        return false;
    int64_t size = file.GetSize();
    // Bounding the size first keeps the narrowing to int below exact and limits how much is read.
    if (size <= 0 || size > kFVPlacementMaxBytes)
        return false;
    int got = 0;
    VBuffer bytes = file.Read(static_cast<int>(size), &got);
    if (got != size)
        return false;
    // FVParsePlacement takes no length, so the bytes are copied into a string that ends in a NUL.
    VStringA text(reinterpret_cast<const char *>(bytes.Data()), got);
    return FVParsePlacement(text.CStr(), values);
}

bool FVWritePlacementFile(const char *path, int32_t x, int32_t y, int32_t width, int32_t height,
                          bool maximized) {
    if (!path || !*path)
        return false;
    FVPlacementValues existing;
    FVReadPlacementFile(path, &existing); // a missing or damaged file merges with nothing
    // With no earlier file, a maximised window restored at 700 x 400 yields only "WinMax" 1, as
    // the rectangle is too small to store.
    VStringA text = FVFormatPlacement(FVMergePlacement(existing, x, y, width, height, maximized));
    return VWriteFileAtomicWithMode(path, text.CStr(), static_cast<uint32_t>(text.GetLength()),
                                    kVPrivateFileMode);
}

void FVSaveWindowPlacement(VUIWindow *window) {
    VUIPlacement placement;
    // The order matters: the null test guards both calls, and |placement| is used only after
    // GetRestoredPlacement has succeeded.
    if (!window || !window->IsOpen() || !window->GetRestoredPlacement(&placement))
        return;
    VStringA folder = FVPlacementFolder();
    if (folder.IsEmpty())
        return;
    VStringA path = VPathJoin(folder.CStr(), kFVPlacementFileName);
    FVWritePlacementFile(path.CStr(), placement.x, placement.y, placement.width, placement.height,
                         placement.maximized);
}
