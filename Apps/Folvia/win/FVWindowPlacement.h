// The main window's placement: where the window was and whether it was maximised, kept between runs in the
// small JSON file "window_placement.json" in the application's data folder ({"WinX","WinY","WinW","WinH",
// "WinMax"}). Start-up reads it and uses the saved rectangle only when it is large enough and lies on a
// monitor; closing writes it back atomically, merged with what the file held, so that a window closed while
// smaller than 640 x 420 only updates "WinMax".
//
// Everything here is portable; the monitor list and the window's rectangle come from the host window.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VStringA.h"
#include "velora/VeloraUI/UIWeb/VUIWindow.h"

// kFVPlacementFileName is the file's name inside the data folder.
constexpr const char *kFVPlacementFileName = "window_placement.json";
// kFVPlacementMaxBytes bounds the file read at start-up; a larger file is not read.
constexpr uint32_t kFVPlacementMaxBytes = 4096;
// kFVPlacementMinWidth and kFVPlacementMinHeight are the smallest saved rectangle that is written and used.
constexpr int32_t kFVPlacementMinWidth = 640;
constexpr int32_t kFVPlacementMinHeight = 420;
// kFVDefaultWindowWidth and kFVDefaultWindowHeight are the window's size at scale 1 without a saved
// placement; kFVMinWindowWidth and kFVMinWindowHeight the smallest size the user may give it.
constexpr int32_t kFVDefaultWindowWidth = 1320;
constexpr int32_t kFVDefaultWindowHeight = 820;
constexpr int32_t kFVMinWindowWidth = 860;
constexpr int32_t kFVMinWindowHeight = 540;

// FVPlacementValues is what the file holds: each value with a flag telling whether it was read.
struct FVPlacementValues {
    bool hasX = false, hasY = false, hasWidth = false, hasHeight = false, hasMaximized = false;
    int32_t x = 0, y = 0, width = 0, height = 0, maximized = 0;
};

// FVStartPlacement is how start-up places the window.
struct FVStartPlacement {
    int32_t width;
    int32_t height;
    bool hasPosition; // a valid saved rectangle is moved to (x, y) after creation
    int32_t x;
    int32_t y;
    bool savedMaximized; // the valid saved placement said maximised
};

// Reading and choosing.

// FVParsePlacement reads the five values of the JSON object |text| into |*values| (reset first). A value is
// read only when it is a JSON number holding an integer within the signed 32-bit range; anything else (a
// fraction, a huge number, a string, a missing member) leaves it unread. False, with nothing read, when
// |text| is no JSON object.
bool FVParsePlacement(const char *text, FVPlacementValues *values);

// FVRectOnMonitor tells whether the rectangle from (|x|, |y|) of |width| x |height| overlaps one of the
// |count| |monitors| by at least one pixel (computed without overflow).
bool FVRectOnMonitor(int32_t x, int32_t y, int32_t width, int32_t height, const VUIRect *monitors,
                     int32_t count);

// FVChoosePlacement decides the start placement: the default size times |scale| (at least 1.0), no
// position, not maximised, unless the saved |values| hold all of x, y, width and height, width and height
// are at least the saved minimum, and the rectangle lies on a monitor; then savedMaximized follows "WinMax",
// and, unless |forShot| (a screenshot run keeps the default size), the saved size and position are used.
FVStartPlacement FVChoosePlacement(const FVPlacementValues &values, float scale, bool forShot,
                                   const VUIRect *monitors, int32_t count);

// Writing.

// FVMergePlacement returns |existing| updated with a closed window's restored rectangle and state: the
// rectangle only when it is at least the saved minimum, "WinMax" always.
FVPlacementValues FVMergePlacement(const FVPlacementValues &existing, int32_t x, int32_t y, int32_t width,
                                   int32_t height, bool maximized);

// FVFormatPlacement returns the JSON text of |values| (only the values that are present).
VStringA FVFormatPlacement(const FVPlacementValues &values);

// The file.

// FVPlacementFolder returns the folder the file lives in: the application's data folder, made when missing
// together with every missing folder above it (each new one 0700) and narrowed to its owner; the null string
// when no data folder is known or it cannot be made.
VStringA FVPlacementFolder();

// FVReadPlacementFile reads |path| into |*values|; false (nothing read) when the file is missing, empty,
// larger than kFVPlacementMaxBytes or no JSON object.
bool FVReadPlacementFile(const char *path, FVPlacementValues *values);

// FVWritePlacementFile merges the window state into the file at |path| (see FVMergePlacement; a missing
// or damaged file merges with nothing) and writes it atomically; false when it could not be written.
bool FVWritePlacementFile(const char *path, int32_t x, int32_t y, int32_t width, int32_t height,
                          bool maximized);

// FVSaveWindowPlacement writes |window|'s restored rectangle and maximised state into the file in
// FVPlacementFolder. Nothing for a null or closed window or when the window cannot tell its placement.
void FVSaveWindowPlacement(VUIWindow *window);
