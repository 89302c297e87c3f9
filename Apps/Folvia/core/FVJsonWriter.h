// FVJsonWriter: the small JSON list builder of the document store and the bridge.
//
// The writer is JSON text plus a needs-comma flag. The value appenders write "," first when the flag is set
// and set it afterwards; keys, ":" and brackets are written by the caller straight into |text|, after which
// the caller clears or sets the flag as its layout needs (clear after an opening bracket or a key's colon).
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VStringA.h"

struct FVJsonWriter {
    VStringA text;
    uint8_t needsComma = 0;

    // FVJsonWriter::AppendInt appends |value| in decimal to |writer| (a comma first when needed). A null
    // writer is ignored.
    static void AppendInt(FVJsonWriter *writer, int64_t value);

    // FVJsonWriter::AppendString appends |value| JSON-escaped between double quotes (a null text as ""), a
    // comma first when needed. A null writer is ignored.
    static void AppendString(FVJsonWriter *writer, const char *value);

    // FVJsonWriter::AppendBool appends true or false, a comma first when needed. A null writer is ignored.
    static void AppendBool(FVJsonWriter *writer, bool value);
};
