// The single-instance wire format: records encoded by a later start and decoded, in whatever pieces they
// arrive, by the first instance, with every bound checked before a byte is kept.
#include "Apps/Folvia/win/FVSingleInstance.h"

#include <cstring>

#include "velora/VClasses/Base/VBytes.h"

namespace {

// Turns hand-over records into bytes and back: a four-byte tag, a little-endian 32-bit body
// length, then the body. On the reading side a header is collected and checked, the body is
// filled, and the finished record goes to the handler, which yields one answer byte.
// FVInstanceReader carries the partial record and the record counts from one feed to the next, so
// it must be initialised before the first feed and kept for the whole stream.
constexpr int32_t kTagBytes = 4;

void AppendLength(VStringA *out, uint32_t length) {
    uint8_t bytes[4];
    VStoreLe32(bytes, length);
    out->Append(reinterpret_cast<const char *>(bytes), 4);
}

// IsCount tells whether the |length| bytes of |body| are decimal digits followed by one NUL.
bool IsCount(const char *body, uint32_t length) {
    // The count 12 has length 3: two digits and the NUL. Refusing lengths below 2 also keeps the
    // index from wrapping at 0.
    if (length < 2 || body[length - 1] != '\0')
        return false;
    for (uint32_t i = 0; i + 1 < length; ++i) {
        if (body[i] < '0' || body[i] > '9')
            return false;
    }
    return true;
}

// StartRecord checks a complete header and prepares for the body; false for a header the protocol forbids.
bool StartRecord(FVInstanceReader *reader) {
    // The length comes from the sender, so each kind bounds it here; FVInstanceReaderFeed copies
    // the body without a check of its own.
    uint32_t length = VLoadLe32(reader->header + kTagBytes);
    if (memcmp(reader->header, kFVInstanceTagRaise, kTagBytes) == 0) {
        if (length != 0 || reader->raises >= 1)
            return false;
        reader->kind = kFVInstanceRaise;
    } else if (memcmp(reader->header, kFVInstanceTagPath, kTagBytes) == 0) {
        // At least one byte of path and its NUL.
        if (length < 2 || length > kFVInstanceMaxRecordBytes || reader->paths >= kFVInstanceMaxPathRecords)
            return false;
        reader->kind = kFVInstancePath;
    } else if (memcmp(reader->header, kFVInstanceTagDiff, kTagBytes) == 0) {
        // The counts rise only in FinishRecord, so both paths must have been completed before a
        // diff is accepted.
        if (length != 0 || reader->diffs >= 1 || reader->paths < 2)
            return false;
        reader->kind = kFVInstanceDiff;
    } else if (memcmp(reader->header, kFVInstanceTagNotHanded, kTagBytes) == 0) {
        // At least one digit and its NUL.
        if (length < 2 || length > static_cast<uint32_t>(kFVInstanceCountDigits) + 1 || reader->counts >= 1)
            return false;
        reader->kind = kFVInstanceNotHanded;
    } else {
        return false;
    }
    reader->bodyLength = length;
    reader->bodyHave = 0;
    return true;
}

// FinishRecord checks the complete record, hands it over and queues the answer.
bool FinishRecord(FVInstanceReader *reader, FVInstanceHandlerFn handler, void *user, VStringA *answers) {
    const char *path = "";
    if (reader->kind == kFVInstanceNotHanded) {
        if (!IsCount(reader->body, reader->bodyLength))
            return false;
        path = reader->body;
        ++reader->counts;
    } else if (reader->kind == kFVInstancePath) {
        // Exactly one NUL, at the end.
        if (reader->body[reader->bodyLength - 1] != '\0' ||
            memchr(reader->body, '\0', reader->bodyLength - 1) != nullptr)
            return false;
        // The handler gets a pointer into the reader's own buffer, which the next record
        // overwrites; a handler that keeps the path must copy it.
        path = reader->body;
        ++reader->paths;
    } else if (reader->kind == kFVInstanceDiff) {
        ++reader->diffs;
    } else {
        ++reader->raises;
    }
    // A missing handler, or one that returns false, only changes the answer byte; reading goes on.
    bool handled = handler && handler(reader->kind, path, user);
    char answer = static_cast<char>(handled ? kFVInstanceAnswerHandled : kFVInstanceAnswerIgnored);
    if (answers)
        answers->Append(&answer, 1);
    // Clearing the header count makes the next byte start a new header. The per-kind counts stay,
    // because their limits cover the whole stream.
    reader->headerHave = 0;
    reader->bodyHave = 0;
    reader->bodyLength = 0;
    reader->kind = 0;
    return true;
}

} // namespace

// Records are appended, so several can be built up in one string. Every check comes before the
// first append, so a refused record leaves the string unchanged.
bool FVInstanceEncodeRecord(int32_t kind, const char *path, VStringA *out) {
    if (!out)
        return false;
    if (kind == kFVInstanceRaise || kind == kFVInstanceDiff) {
        out->Append(kind == kFVInstanceRaise ? kFVInstanceTagRaise : kFVInstanceTagDiff, kTagBytes);
        AppendLength(out, 0);
        return true;
    }
    if (kind == kFVInstanceNotHanded) {
        size_t digits = path ? strlen(path) : 0;
        if (digits == 0 || digits > static_cast<size_t>(kFVInstanceCountDigits) ||
            !IsCount(path, static_cast<uint32_t>(digits + 1)))
            return false;
        out->Append(kFVInstanceTagNotHanded, kTagBytes);
        AppendLength(out, static_cast<uint32_t>(digits + 1));
        out->Append(path, static_cast<int>(digits + 1));
        return true;
    }
    if (kind != kFVInstancePath || !path || !*path)
        return false;
    // The NUL is part of the body and counts towards the limit: "/a" is sent with length 3.
    size_t length = strlen(path) + 1;
    if (length > kFVInstanceMaxRecordBytes)
        return false;
    out->Append(kFVInstanceTagPath, kTagBytes);
    AppendLength(out, static_cast<uint32_t>(length));
    out->Append(path, static_cast<int>(length));
    return true;
}

void FVInstanceReaderInit(FVInstanceReader *reader) {
    reader->headerHave = 0;
    reader->kind = 0;
    reader->bodyLength = 0;
    reader->bodyHave = 0;
    reader->raises = 0;
    reader->paths = 0;
    reader->diffs = 0;
    reader->counts = 0;
}

// True means nothing was wrong so far, even if a record is still incomplete. After false the
// reader stays in the middle of the refused record and must not be fed again, while answers to
// earlier records are already appended.
bool FVInstanceReaderFeed(FVInstanceReader *reader, const uint8_t *bytes, int32_t length,
                          FVInstanceHandlerFn handler, void *user, VStringA *answers) {
    int32_t at = 0;
    while (at < length) {
        if (reader->headerHave < kFVInstanceHeaderBytes) {
            int32_t take = kFVInstanceHeaderBytes - reader->headerHave;
            if (take > length - at)
                take = length - at;
            memcpy(reader->header + reader->headerHave, bytes + at, static_cast<size_t>(take));
            reader->headerHave += take;
            at += take;
            if (reader->headerHave < kFVInstanceHeaderBytes)
                return true;
            if (!StartRecord(reader))
                return false;
        } else {
            // A body of 3 bytes that arrives as 2 and then 1 leaves bodyHave at 2 after the first
            // feed and is finished by the second.
            uint32_t take = reader->bodyLength - reader->bodyHave;
            if (take > static_cast<uint32_t>(length - at))
                take = static_cast<uint32_t>(length - at);
            memcpy(reader->body + reader->bodyHave, bytes + at, take);
            reader->bodyHave += take;
            at += static_cast<int32_t>(take);
        }
        // This also runs right after a header, so a record with no body finishes at once instead
        // of waiting for another byte.
        if (reader->bodyHave == reader->bodyLength && !FinishRecord(reader, handler, user, answers))
            return false;
    }
    return true;
}
