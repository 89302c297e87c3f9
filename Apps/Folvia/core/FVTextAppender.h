// FVTextAppender: the output collector of the text services. It appends pieces to a text and remembers when
// an append was dropped (the string limit reached or memory gone), so a tool can finish its scan and then
// hand back its input unchanged instead of a cut result. FVTextCounter takes the same pieces and only counts
// them: a tool whose output can grow far past its input (indentation that deepens with nesting) runs its
// layout through a counter first, and refuses before building anything when the result could not be held.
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

struct FVTextCounter {
    int64_t length = 0;
    bool ok = true;
    int64_t limit = kVStringAMaxLength; // the largest count that is still ok

    // FVTextCounter::Add counts |length| bytes (nothing for 0 or less); |ok| turns false for good once the
    // count passes |limit|.
    void Add(const char *, int64_t count) { AddRepeated(' ', count); }
    void Add(const VStringA &piece) { AddRepeated(' ', piece.GetLength()); }
    void Add(char) { AddRepeated(' ', 1); }
    void AddRepeated(char, int64_t count) {
        if (!ok || count <= 0)
            return;
        if (count > limit - length) {
            ok = false;
            return;
        }
        length += count;
    }
};
