// FVTextAppender: the output collector of the text services. It appends pieces to a text and remembers when
// an append was dropped (the string limit reached or memory gone), so a tool can finish its scan and then
// hand back its input unchanged instead of a cut result.
#pragma once

#include <cstdint>
#include <cstring>

#include "velora/VClasses/Base/VStringA.h"

struct FVTextAppender {
    VStringA text;
    bool ok = true;

    // FVTextAppender::Add appends |length| bytes (nothing for 0 or less); once an append fails every later
    // one is skipped and |ok| stays false.
    void Add(const char *bytes, int64_t length) {
        if (!ok || length <= 0)
            return;
        if (length > kVStringAMaxLength || !text.Append(bytes, (int)length))
            ok = false;
    }
    void Add(const VStringA &piece) { Add(piece.CStr(), piece.GetLength()); }
    void Add(char byte) { Add(&byte, 1); }

    // FVTextAppender::AddRepeated appends |count| copies of |byte|, failing as Add does.
    void AddRepeated(char byte, int64_t count) {
        if (!ok || count <= 0)
            return;
        if (count > kVStringAMaxLength - text.GetLength()) {
            ok = false;
            return;
        }
        int start = text.GetLength();
        int64_t need = start + count;
        // Grow by half again, as appends do, so many short runs stay linear.
        if (text.IsNull() || text.GetData()->capacity < need) {
            int64_t grown = start + start / 2;
            if (grown > kVStringAMaxLength)
                grown = kVStringAMaxLength;
            if (!text.Reserve((int)(need > grown ? need : grown))) {
                ok = false;
                return;
            }
        }
        char *buffer = text.GetBufferSetLength(start + (int)count);
        if (!buffer) {
            ok = false;
            return;
        }
        memset(buffer + start, byte, (size_t)count);
    }
};
