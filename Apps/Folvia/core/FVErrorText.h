// The error texts of the editor core's services: a failing call writes its reason into the caller's optional
// VStringA (null when the caller does not want it).
#pragma once

#include <cstring>

#include "velora/VClasses/Base/VStringA.h"

// The words of an open that finds no file to read, shared by every road that opens a person's file (a path,
// a tab's recorded folder, an entry of the workspace tree).
constexpr const char *kFVErrEmptyPath = "Empty file path";
constexpr const char *kFVErrNoFile = "File does not exist";
constexpr const char *kFVErrOpenForRead = "Failed to open file for reading";

// FVSetError writes |text| into |*error| when |error| is given.
inline void FVSetError(VStringA *error, const char *text) {
    if (error)
        *error = text;
}

// FVFail writes |text| into |*error| when given and returns false: a failing call's last line.
inline bool FVFail(VStringA *error, const char *text) {
    FVSetError(error, text);
    return false;
}

// FVClearError empties |*error| when |error| is given.
inline void FVClearError(VStringA *error) {
    if (error)
        error->Empty();
}

// FVWithReason returns |text| followed by the system's text for the errno value |reason| in brackets, or
// |text| alone for no reason (0).
inline VStringA FVWithReason(const char *text, int reason) {
    VStringA out(text);
    if (reason != 0) {
        out += " (";
        out += strerror(reason);
        out += ")";
    }
    return out;
}
