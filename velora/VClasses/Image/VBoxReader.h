// The box reader of ISO base media files (the container of AVIF): one box header at a position, and a cursor
// that walks the boxes lying side by side between two offsets. Sizes and offsets are 64-bit so that a 64-bit
// box size is checked against the data before anything narrows it. Nothing here allocates or keeps state
// beyond the reader itself.
#pragma once

#include <cstdint>

// kVBoxHeaderBytes and kVBoxLargeHeaderBytes are the two header sizes: a 32-bit size and the four-character
// type, followed by a 64-bit size when the 32-bit one is 1.
constexpr int64_t kVBoxHeaderBytes = 8;
constexpr int64_t kVBoxLargeHeaderBytes = 16;

// VBox is one box header: the type (four characters and a terminating zero), the header size (8 or 16), the
// whole box's size, where its payload starts and how long it is, and where the next box starts. Offsets are
// relative to the data the header was read from.
struct VBox {
    char type[5];
    int64_t headerSize;
    int64_t size;
    int64_t payloadOffset;
    int64_t payloadSize;
    int64_t nextOffset;
};

// VBoxReadHeader reads the box header at |position| of |data|, whose box may extend up to offset |limit|,
// into |box| (zeroed first). A size field of 1 takes the 64-bit size that follows the type; 0 makes the box
// run to |limit|. False for null data, a negative position, a limit below 8, no room for the header, or a
// size smaller than the header or running past |limit|. Extended ("uuid") types get no special treatment.
bool VBoxReadHeader(const uint8_t *data, int64_t limit, int64_t position, VBox *box);

// VBoxTypeIs tells whether |box| has the four-character |type|.
bool VBoxTypeIs(const VBox &box, const char *type);

// VBoxReader walks the boxes that lie one after the other from |start| up to |end| of |length| bytes at
// |data|. A null pointer or a negative length counts as no data; a negative start counts as 0; an end outside
// 0..length counts as length.
class VBoxReader {
public:
    VBoxReader(const uint8_t *data, int64_t length, int64_t start, int64_t end);

    // Next reads the box at the cursor (limited by the reader's end) into |box| and moves the cursor past it.
    // False, with |box| zeroed, at the end or on a malformed header; the walk is over then.
    bool Next(VBox *box);

    const uint8_t *Data() const { return m_data; }
    int64_t Length() const { return m_length; }

private:
    const uint8_t *m_data;
    int64_t m_length;
    int64_t m_cursor;
    int64_t m_end;
};
