// The HTTP/2 session: input framing in one growing buffer, frame handling by type, stream slots, flow control,
// header blocks in and out, and the output and event queues.
#include "velora/VClasses/Net/VHttp2Session.h"

#include "velora/VClasses/Base/VAscii.h"
#include "velora/VClasses/Base/VBytes.h"

#include <new>
#include <string.h>

namespace {

const char kPreface[] = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
constexpr uint32_t kPrefaceLength = 24;
constexpr uint32_t kFrameHeader = 9;
constexpr uint32_t kHeaderBlockStart = 1024;
constexpr uint32_t kHeaderBlockMax = 16u << 20;
constexpr int64_t kWindowMax = 0x7FFFFFFF;
constexpr int64_t kReplenishBelow = 32767;

// Read31 reads a stream identifier: a big-endian word whose reserved top bit is ignored.
uint32_t Read31(const uint8_t *p) {
    return VLoadBe32(p) & 0x7FFFFFFFu;
}

// StripPadding checks the PADDED layout and narrows [*payload, *length) to what lies between the pad-length
// byte and the padding; false for an empty payload or padding that does not fit.
bool StripPadding(uint8_t flags, const uint8_t **payload, uint32_t *length) {
    if (!(flags & kH2FlagPadded))
        return true;
    if (*length == 0)
        return false;
    uint32_t pad = (*payload)[0];
    if (pad > *length - 1)
        return false;
    *payload += 1;
    *length -= 1 + pad;
    return true;
}

// IsSensitiveName tells whether a field of this name must never enter the encoder table.
bool IsSensitiveName(const VStringA &name) {
    static const char *const kSensitive[] = {"authorization", "proxy-authorization", "cookie", "set-cookie"};
    for (const char *sensitive : kSensitive) {
        if (VAsciiEqualsNoCase(name.CStr(), sensitive))
            return true;
    }
    return false;
}

} // namespace

VHttp2Session::VHttp2Session()
    : isClient(0), finished(0), prefaceDone(0), nextStreamId(0), connRecvWindow(kVHttp2Window),
      connSendWindow(kVHttp2Window), peerInitialWindow(65535), peerMaxFrameSize(16384), peerMaxStreams(16),
      peerSettingsSeen(0), input(nullptr), inputCapacity(0), inputLength(0), inputPosition(0), outputHead(nullptr),
      outputTail(nullptr), outputCount(0), eventHead(nullptr), eventTail(nullptr), eventCount(0), pendingStream(0),
      pendingKind(0), pendingPromised(0), block(nullptr), blockLength(0), blockCapacity(0), continuationCount(0),
      rstCount(0), pendingEndStream(0), blockOverflow(0), draining(0) {
    for (VHttp2Stream &s : streams)
        s = VHttp2Stream{0, kH2Idle, kVHttp2Window, kVHttp2Window, 0, 0};
}

VHttp2Session::~VHttp2Session() {
    delete[] input;
    if (block)
        memset(block, 0, blockCapacity);
    delete[] block;
    while (outputHead) {
        VHttp2Chunk *next = outputHead->next;
        outputHead->bytes.SecureRelease();
        delete outputHead;
        outputHead = next;
    }
    while (eventHead) {
        VHttp2Event *next = eventHead->next;
        delete eventHead;
        eventHead = next;
    }
}

void VHttp2Session::Start() {
    isClient = 1;
    nextStreamId = 1;
    QueueChunk(VBuffer(kPreface, static_cast<int>(kPrefaceLength)));
    SendSettings();
    prefaceDone = 1;
}

// Output.

bool VHttp2Session::QueueChunk(VBuffer chunk) {
    if (outputCount >= kVHttp2MaxOutputChunks) {
        finished = 1;
        draining = 0;
        return false;
    }
    VHttp2Chunk *node = new (std::nothrow) VHttp2Chunk{static_cast<VBuffer &&>(chunk), nullptr};
    if (!node)
        return false;
    if (outputTail)
        outputTail->next = node;
    else
        outputHead = node;
    outputTail = node;
    ++outputCount;
    return true;
}

// QueueFrame answers whether the whole frame was queued (an empty chunk stands for one that could not be
// built).
bool VHttp2Session::QueueFrame(uint8_t type, uint8_t flags, uint32_t streamId, const uint8_t *payload,
                               uint32_t length) {
    VBuffer frame(static_cast<int>(kFrameHeader + length));
    if (frame.GetSize() != static_cast<int>(kFrameHeader + length)) {
        QueueChunk(VBuffer());
        return false;
    }
    uint8_t *p = frame.Data();
    VStoreBe24(p, length);
    p[3] = type;
    p[4] = flags;
    VStoreBe32(p + 5, streamId & 0x7FFFFFFFu);
    if (length)
        memcpy(p + kFrameHeader, payload, length);
    return QueueChunk(static_cast<VBuffer &&>(frame));
}

VBuffer VHttp2Session::PopOutput() {
    if (!outputHead)
        return VBuffer();
    VHttp2Chunk *node = outputHead;
    outputHead = node->next;
    if (!outputHead)
        outputTail = nullptr;
    --outputCount;
    VBuffer bytes = static_cast<VBuffer &&>(node->bytes);
    delete node;
    return bytes;
}

void VHttp2Session::SendSettings() {
    static const uint8_t kSettings[12] = {0, 4, 0, 0, 0xFF, 0xFF, 0, 3, 0, 0, 0, 16};
    QueueFrame(kH2Settings, 0, 0, kSettings, sizeof kSettings);
}

void VHttp2Session::GoAwayWith(uint32_t errorCode, const char *debug) {
    uint32_t last = 0;
    for (const VHttp2Stream &s : streams) {
        if (s.inUse && s.id > last)
            last = s.id;
    }
    uint32_t debugLength = debug ? static_cast<uint32_t>(strlen(debug)) : 0;
    uint8_t payload[8 + 64];
    if (debugLength > 64)
        debugLength = 64;
    VStoreBe32(payload, last);
    VStoreBe32(payload + 4, errorCode);
    if (debugLength)
        memcpy(payload + 8, debug, debugLength);
    QueueFrame(kH2GoAway, 0, 0, payload, 8 + debugLength);
    finished = 1;
    draining = 0;
}

void VHttp2Session::GoAway(uint32_t errorCode, const char *debug) {
    GoAwayWith(errorCode, debug);
}

void VHttp2Session::ResetStream(uint32_t streamId, uint32_t errorCode) {
    if (streamId == 0)
        return;
    VHttp2Stream *s = Find(streamId);
    if (s) {
        s->state = kH2Closed;
        s->resetLocally = 1;
    }
    uint8_t payload[4];
    VStoreBe32(payload, errorCode);
    QueueFrame(kH2RstStream, 0, streamId, payload, 4);
}

// Events.

bool VHttp2Session::QueueEvent(VHttp2Event *event) {
    if (!event)
        return false;
    event->next = nullptr;
    if (eventTail)
        eventTail->next = event;
    else
        eventHead = event;
    eventTail = event;
    ++eventCount;
    return true;
}

bool VHttp2Session::QueueClosed(uint32_t streamId, uint32_t code) {
    VHttp2Event *event = new (std::nothrow) VHttp2Event();
    if (!event)
        return false;
    event->kind = kH2EventClosed;
    event->streamId = streamId;
    event->code = code;
    return QueueEvent(event);
}

bool VHttp2Session::PopEvent(VHttp2Event *out) {
    if (!eventHead)
        return false;
    VHttp2Event *event = eventHead;
    eventHead = event->next;
    if (!eventHead)
        eventTail = nullptr;
    --eventCount;
    if (out) {
        out->kind = event->kind;
        out->streamId = event->streamId;
        out->data = event->data;
        out->fieldCount = event->fieldCount;
        for (uint32_t i = 0; i < kVHttp2MaxFields; ++i)
            out->fields[i] = event->fields[i];
        out->endStream = event->endStream;
        out->code = event->code;
        out->next = nullptr;
    }
    delete event;
    return true;
}

// Streams.

VHttp2Stream *VHttp2Session::Find(uint32_t streamId) {
    for (VHttp2Stream &s : streams) {
        if (s.inUse && s.id == streamId)
            return &s;
    }
    return nullptr;
}

VHttp2Stream *VHttp2Session::TakeSlot(uint32_t streamId) {
    VHttp2Stream *found = Find(streamId);
    if (found)
        return found;
    for (VHttp2Stream &s : streams) {
        if (!s.inUse) {
            found = &s;
            break;
        }
    }
    if (!found) {
        for (VHttp2Stream &s : streams) {
            if (s.state == kH2Closed) {
                found = &s;
                break;
            }
        }
    }
    if (found)
        *found = VHttp2Stream{streamId, kH2Idle, peerInitialWindow, kVHttp2Window, 1, 0};
    return found;
}

uint32_t VHttp2Session::ActiveStreamCount() const {
    uint32_t n = 0;
    for (const VHttp2Stream &s : streams) {
        if (s.inUse && s.state != kH2Closed)
            ++n;
    }
    return n;
}

// ClosedEarlier tells whether a frame for |streamId| concerns a stream this side is done with: one it reset,
// or one it opened whose slot has since gone to another stream.
bool VHttp2Session::ClosedEarlier(const VHttp2Stream *stream, uint32_t streamId) const {
    if (stream)
        return stream->state == kH2Closed && stream->resetLocally;
    return isClient && (streamId & 1) && nextStreamId > 0 && streamId < static_cast<uint32_t>(nextStreamId);
}

// Input.

bool VHttp2Session::MakeRoom(uint32_t extra) {
    uint64_t need = static_cast<uint64_t>(inputLength) + extra;
    if (inputPosition + need <= inputCapacity)
        return true;
    if (need <= inputCapacity) {
        memmove(input, input + inputPosition, inputLength);
        inputPosition = 0;
        return true;
    }
    uint64_t grown = inputCapacity ? inputCapacity : 1024;
    while (grown < need) {
        grown *= 2;
        if (grown > 0x7FFFFFFF) {
            grown = need;
            break;
        }
    }
    uint8_t *fresh = new (std::nothrow) uint8_t[grown];
    if (!fresh)
        return false;
    if (inputLength)
        memcpy(fresh, input + inputPosition, inputLength);
    delete[] input;
    input = fresh;
    inputCapacity = static_cast<uint32_t>(grown);
    inputPosition = 0;
    return true;
}

bool VHttp2Session::Feed(const uint8_t *bytes, uint32_t length) {
    if (finished && !draining)
        return false;
    if (length == 0)
        return true;
    if (!bytes)
        return false;
    if (length > kVHttp2MaxUnread || static_cast<uint64_t>(inputLength) + length > kVHttp2MaxUnread) {
        GoAwayWith(kH2FlowControlError, nullptr);
        return false;
    }
    if (!MakeRoom(length))
        return false;
    memcpy(input + inputPosition + inputLength, bytes, length);
    inputLength += length;
    if (!prefaceDone) {
        if (inputLength < kPrefaceLength)
            return true;
        if (memcmp(input + inputPosition, kPreface, kPrefaceLength) != 0)
            return false;
        SendSettings();
        prefaceDone = 1;
        inputPosition += kPrefaceLength;
        inputLength -= kPrefaceLength;
    }
    while (inputLength >= kFrameHeader) {
        const uint8_t *h = input + inputPosition;
        uint32_t frameLength = VLoadBe24(h);
        if (frameLength > kVHttp2MaxFrame) {
            GoAwayWith(kH2FrameSizeError, nullptr);
            return false;
        }
        if (inputLength < kFrameHeader + frameLength)
            return true;
        if (!OnFrame(h[3], h[4], Read31(h + 5), h + kFrameHeader, frameLength))
            return false;
        inputPosition += kFrameHeader + frameLength;
        inputLength -= kFrameHeader + frameLength;
    }
    if (inputLength == 0)
        inputPosition = 0;
    return true;
}

bool VHttp2Session::OnFrame(uint8_t type, uint8_t flags, uint32_t streamId, const uint8_t *payload,
                            uint32_t length) {
    if (pendingStream != 0 && (type != kH2Continuation || streamId != pendingStream))
        return false;
    switch (type) {
    case kH2Data:
        return OnData(flags, streamId, payload, length);
    case kH2Headers:
        return OnHeaders(flags, streamId, payload, length);
    case kH2Priority:
        return streamId != 0 && length == 5 && Read31(payload) != streamId;
    case kH2RstStream:
        return OnRstStream(streamId, payload, length);
    case kH2Settings:
        return OnSettings(flags, streamId, payload, length);
    case kH2PushPromise:
        return OnPushPromise(flags, streamId, payload, length);
    case kH2Ping:
        if (streamId != 0 || length != 8)
            return false;
        if (!(flags & kH2FlagAck))
            QueueFrame(kH2Ping, kH2FlagAck, 0, payload, 8);
        return true;
    case kH2GoAway: {
        if (streamId != 0 || length < 8)
            return false;
        VHttp2Event *event = new (std::nothrow) VHttp2Event();
        if (!event)
            return false;
        event->kind = kH2EventGoAway;
        event->streamId = Read31(payload);
        event->code = VLoadBe32(payload + 4);
        QueueEvent(event);
        // Without an error the streams the peer still serves keep receiving; with one the session is over.
        draining = event->code == kH2NoError && (!finished || draining);
        finished = 1;
        return true;
    }
    case kH2WindowUpdate:
        return OnWindowUpdate(streamId, payload, length);
    case kH2Continuation:
        return OnContinuation(flags, streamId, payload, length);
    default:
        return true;
    }
}

void VHttp2Session::Replenish(int64_t *window, uint32_t streamId) {
    if (*window > kReplenishBelow)
        return;
    uint8_t payload[4];
    VStoreBe32(payload, static_cast<uint32_t>(kVHttp2Window - *window));
    QueueFrame(kH2WindowUpdate, 0, streamId, payload, 4);
    *window = kVHttp2Window;
}

bool VHttp2Session::OnData(uint8_t flags, uint32_t streamId, const uint8_t *payload, uint32_t length) {
    if (streamId == 0)
        return false;
    VHttp2Stream *s = Find(streamId);
    bool closed = ClosedEarlier(s, streamId) || (s && s->state == kH2Closed);
    if (!s && !closed) {
        GoAwayWith(kH2ProtocolError, "DATA on idle stream");
        return false;
    }
    if (s && s->state == kH2Idle) {
        GoAwayWith(kH2ProtocolError, "DATA on idle stream");
        return false;
    }
    if (s && s->state == kH2HalfClosedRemote) {
        ResetStream(streamId, kH2StreamClosed);
        return false;
    }
    const uint8_t *data = payload;
    uint32_t dataLength = length;
    if (!StripPadding(flags, &data, &dataLength))
        return false;
    // Every DATA frame counts against the connection window, also on a stream this side is done with: the
    // peer counted it, so the window must be handed back or a shared connection stalls.
    if (length > connRecvWindow)
        return false;
    connRecvWindow -= length;
    if (closed) {
        Replenish(&connRecvWindow, 0);
        return true;
    }
    if (length > s->recvWindow)
        return false;
    s->recvWindow -= length;
    VHttp2Event *event = new (std::nothrow) VHttp2Event();
    if (!event)
        return false;
    event->kind = kH2EventData;
    event->streamId = streamId;
    event->endStream = (flags & kH2FlagEndStream) ? 1 : 0;
    if (dataLength) {
        event->data = VBuffer(data, static_cast<int>(dataLength));
        if (event->data.GetSize() != static_cast<int>(dataLength)) {
            delete event;
            return false;
        }
    }
    QueueEvent(event);
    if (flags & kH2FlagEndStream) {
        if (s->state == kH2HalfClosedLocal) {
            s->state = kH2Closed;
            if (!QueueClosed(streamId, 0))
                return false;
        } else {
            s->state = kH2HalfClosedRemote;
        }
    }
    Replenish(&connRecvWindow, 0);
    if (s->state != kH2HalfClosedRemote && s->state != kH2Closed)
        Replenish(&s->recvWindow, streamId);
    return true;
}

bool VHttp2Session::DecodeToEvent(const uint8_t *fragment, uint32_t length, uint32_t kind, uint32_t streamId,
                                  uint32_t code, bool endStream, bool deliver) {
    VHttp2Event *event = new (std::nothrow) VHttp2Event();
    if (!event)
        return false;
    if (!VHpackDecodeBlock(&decoder, fragment, length, event->fields, kVHttp2MaxFields, &event->fieldCount)) {
        delete event;
        return false;
    }
    if (!deliver) {
        delete event;
        return true;
    }
    event->kind = kind;
    event->streamId = streamId;
    event->code = code;
    event->endStream = endStream ? 1 : 0;
    return QueueEvent(event);
}

bool VHttp2Session::BeginBlock(uint32_t streamId, uint8_t kind, uint32_t promised, bool endStream,
                               const uint8_t *fragment, uint32_t length) {
    if (length > kVHttp2MaxBlock)
        return false;
    pendingStream = streamId;
    pendingKind = kind;
    pendingPromised = promised;
    pendingEndStream = endStream ? 1 : 0;
    blockLength = 0;
    if (blockCapacity < length || !block) {
        uint32_t capacity = 256;
        while (capacity < length)
            capacity *= 2;
        uint8_t *fresh = new (std::nothrow) uint8_t[capacity];
        if (!fresh) {
            blockOverflow = 1;
            return true;
        }
        if (block)
            memset(block, 0, blockCapacity);
        delete[] block;
        block = fresh;
        blockCapacity = capacity;
    }
    if (length)
        memcpy(block, fragment, length);
    blockLength = length;
    return true;
}

bool VHttp2Session::OnHeaders(uint8_t flags, uint32_t streamId, const uint8_t *payload, uint32_t length) {
    if (streamId == 0 || !StripPadding(flags, &payload, &length))
        return false;
    if (flags & kH2FlagPriority) {
        if (length < 5 || Read31(payload) == streamId)
            return false;
        payload += 5;
        length -= 5;
    }
    VHttp2Stream *s = Find(streamId);
    bool endStream = (flags & kH2FlagEndStream) != 0;
    if (ClosedEarlier(s, streamId)) {
        // A head for a stream this side is done with: decoded for the table's sake, then dropped.
        if (flags & kH2FlagEndHeaders)
            return DecodeToEvent(payload, length, kH2EventHeaders, streamId, 0, endStream, false);
        return BeginBlock(streamId, kH2EventHeaders, 0, false, payload, length);
    }
    s = TakeSlot(streamId);
    if (!s)
        return false;
    if (s->state == kH2HalfClosedRemote || s->state == kH2Closed) {
        GoAwayWith(kH2StreamClosed, "HEADERS on closed stream");
        return false;
    }
    if (s->state == kH2Idle)
        s->state = kH2Open;
    bool closes = false;
    if (endStream) {
        closes = s->state == kH2HalfClosedLocal;
        s->state = closes ? kH2Closed : kH2HalfClosedRemote;
    }
    if (!(flags & kH2FlagEndHeaders))
        return BeginBlock(streamId, kH2EventHeaders, 0, endStream, payload, length);
    if (!DecodeToEvent(payload, length, kH2EventHeaders, streamId, 0, endStream, true))
        return false;
    return !closes || QueueClosed(streamId, 0);
}

bool VHttp2Session::OnRstStream(uint32_t streamId, const uint8_t *payload, uint32_t length) {
    if (streamId == 0 || length != 4)
        return false;
    if (++rstCount > kVHttp2MaxResets) {
        GoAwayWith(kH2EnhanceYourCalm, "rapid RST_STREAM flood");
        return false;
    }
    VHttp2Stream *s = Find(streamId);
    if (!s || s->state == kH2Closed)
        return true;
    s->state = kH2Closed;
    return QueueClosed(streamId, VLoadBe32(payload));
}

bool VHttp2Session::OnSettings(uint8_t flags, uint32_t streamId, const uint8_t *payload, uint32_t length) {
    if (streamId != 0)
        return false;
    if (flags & kH2FlagAck)
        return length == 0;
    if (length % 6 != 0)
        return false;
    for (uint32_t at = 0; at < length; at += 6) {
        uint32_t id = VLoadBe16(payload + at);
        uint32_t value = VLoadBe32(payload + at + 2);
        if (id == 1) {
            encoder.Announce(value);
        } else if (id == 3) {
            peerMaxStreams = value;
        } else if (id == 4) {
            if (value > kWindowMax)
                return false;
            int64_t delta = static_cast<int64_t>(value) - peerInitialWindow;
            for (VHttp2Stream &s : streams) {
                if (!s.inUse || s.state == kH2Closed)
                    continue;
                if (s.sendWindow + delta > kWindowMax || s.sendWindow + delta < -kWindowMax - 1) {
                    GoAwayWith(kH2FlowControlError, "window overflow");
                    return false;
                }
                s.sendWindow += delta;
            }
            peerInitialWindow = value;
        } else if (id == 5) {
            if (value < 16384 || value > 16777215)
                return false;
            peerMaxFrameSize = value;
        }
    }
    peerSettingsSeen = 1;
    QueueFrame(kH2Settings, kH2FlagAck, 0, nullptr, 0);
    return true;
}

bool VHttp2Session::OnPushPromise(uint8_t flags, uint32_t streamId, const uint8_t *payload, uint32_t length) {
    if (streamId == 0 || !StripPadding(flags, &payload, &length) || length < 4)
        return false;
    uint32_t promised = Read31(payload);
    if (promised == 0 || (promised & 1))
        return false;
    VHttp2Stream *s = TakeSlot(promised);
    if (s)
        s->state = kH2HalfClosedLocal;
    if (flags & kH2FlagEndHeaders)
        return DecodeToEvent(payload + 4, length - 4, kH2EventPushPromise, streamId, promised, false, true);
    return BeginBlock(streamId, kH2EventPushPromise, promised, false, payload + 4, length - 4);
}

bool VHttp2Session::OnWindowUpdate(uint32_t streamId, const uint8_t *payload, uint32_t length) {
    if (length != 4)
        return false;
    uint32_t increment = Read31(payload);
    if (increment == 0)
        return false;
    if (streamId == 0) {
        if (connSendWindow + increment > kWindowMax) {
            GoAwayWith(kH2FlowControlError, "window overflow");
            return false;
        }
        connSendWindow += increment;
        return true;
    }
    VHttp2Stream *s = Find(streamId);
    if (!s || s->state == kH2Closed)
        return true;
    if (s->sendWindow + increment > kWindowMax) {
        ResetStream(streamId, kH2FlowControlError);
        return QueueClosed(streamId, kH2FlowControlError);
    }
    s->sendWindow += increment;
    return true;
}

bool VHttp2Session::OnContinuation(uint8_t flags, uint32_t streamId, const uint8_t *payload, uint32_t length) {
    if (streamId == 0 || streamId != pendingStream)
        return false;
    if (++continuationCount > kVHttp2MaxContinuations) {
        GoAwayWith(kH2EnhanceYourCalm, "excessive CONTINUATION frames");
        return false;
    }
    if (static_cast<uint64_t>(blockLength) + length > kVHttp2MaxBlock)
        return false;
    if (!blockOverflow && length) {
        if (blockLength + length > blockCapacity) {
            uint32_t capacity = blockCapacity ? blockCapacity : 256;
            while (capacity < blockLength + length)
                capacity *= 2;
            uint8_t *fresh = new (std::nothrow) uint8_t[capacity];
            if (!fresh) {
                blockOverflow = 1;
            } else {
                memcpy(fresh, block, blockLength);
                memset(block, 0, blockCapacity);
                delete[] block;
                block = fresh;
                blockCapacity = capacity;
            }
        }
        if (!blockOverflow) {
            memcpy(block + blockLength, payload, length);
            blockLength += length;
        }
    }
    return !(flags & kH2FlagEndHeaders) || EndBlock();
}

bool VHttp2Session::EndBlock() {
    uint32_t streamId = pendingStream;
    uint8_t kind = pendingKind;
    uint32_t promised = pendingPromised;
    bool endStream = pendingEndStream != 0;
    bool overflow = blockOverflow != 0;
    uint32_t length = blockLength;
    pendingStream = 0;
    pendingKind = 0;
    pendingPromised = 0;
    pendingEndStream = 0;
    blockOverflow = 0;
    continuationCount = 0;
    blockLength = 0;
    if (overflow)
        return false;
    VHttp2Stream *s = Find(streamId);
    bool deliver = kind == kH2EventPushPromise || !ClosedEarlier(s, streamId);
    bool ok = DecodeToEvent(block, length, kind, streamId, promised, endStream, deliver);
    memset(block, 0, length);
    if (!ok)
        return false;
    if (deliver && endStream && s && s->state == kH2Closed)
        return QueueClosed(streamId, 0);
    return true;
}

// Requests.

uint32_t VHttp2Session::SubmitRequest(const VHpackField *fields, int32_t count, bool endStream) {
    if (!isClient || !prefaceDone || finished || (count > 0 && !fields))
        return 0;
    if (ActiveStreamCount() >= peerMaxStreams || nextStreamId <= 0)
        return 0;
    uint32_t id = static_cast<uint32_t>(nextStreamId);
    VHttp2Stream *s = TakeSlot(id);
    if (!s)
        return 0;
    s->state = endStream ? kH2HalfClosedLocal : kH2Open;
    nextStreamId = static_cast<int32_t>(id + 2 > 0x7FFFFFFFu ? 0 : id + 2);
    SendHeaders(id, fields, count, endStream);
    return id;
}

void VHttp2Session::SendHeaders(uint32_t streamId, const VHpackField *fields, int32_t count, bool endStream) {
    uint32_t capacity = kHeaderBlockStart;
    uint8_t *buffer = new (std::nothrow) uint8_t[capacity];
    if (!buffer)
        return;
    uint32_t length = 0;
    bool ok = VHpackWriteSizeUpdate(&encoder, buffer, capacity, &length);
    for (int32_t i = 0; i < count && ok;) {
        const VHpackField &f = fields[i];
        if (f.name.IsEmpty()) {
            ++i;
            continue;
        }
        bool mayIndex = !f.neverIndexed && !IsSensitiveName(f.name);
        if (VHpackEncodeField(&encoder, f.name, f.value, mayIndex, false, buffer, capacity, &length)) {
            ++i;
            continue;
        }
        // The field does not fit: double the buffer (the old one may hold credentials, so it is wiped).
        uint8_t *grown = capacity >= kHeaderBlockMax ? nullptr : new (std::nothrow) uint8_t[capacity * 2];
        if (grown)
            memcpy(grown, buffer, length);
        memset(buffer, 0, capacity);
        delete[] buffer;
        buffer = grown;
        capacity *= 2;
        ok = grown != nullptr;
    }
    if (!buffer)
        return;
    if (ok) {
        uint32_t frame = peerMaxFrameSize > kVHttp2MaxFrame ? peerMaxFrameSize : kVHttp2MaxFrame;
        uint8_t endFlag = endStream ? kH2FlagEndStream : 0;
        if (length <= frame) {
            QueueFrame(kH2Headers, static_cast<uint8_t>(kH2FlagEndHeaders | endFlag), streamId, buffer, length);
        } else {
            QueueFrame(kH2Headers, endFlag, streamId, buffer, frame);
            for (uint32_t at = frame; at < length; at += frame) {
                uint32_t piece = length - at < frame ? length - at : frame;
                uint8_t flags = at + piece == length ? kH2FlagEndHeaders : 0;
                QueueFrame(kH2Continuation, flags, streamId, buffer + at, piece);
            }
        }
    }
    memset(buffer, 0, capacity);
    delete[] buffer;
}

uint32_t VHttp2Session::DataRoom() const {
    uint32_t used = outputCount + kVHttp2OutputReserve;
    if (used >= kVHttp2MaxOutputChunks)
        return 0;
    uint64_t room = static_cast<uint64_t>(kVHttp2MaxOutputChunks - used) * DataFrameSize();
    return room > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(room);
}

uint32_t VHttp2Session::SendData(uint32_t streamId, const uint8_t *bytes, uint32_t length, bool endStream) {
    VHttp2Stream *s = Find(streamId);
    if (!s)
        return 0;
    if (length == 0) {
        if (endStream && QueueFrame(kH2Data, kH2FlagEndStream, streamId, nullptr, 0))
            s->state = s->state == kH2HalfClosedRemote ? kH2Closed : kH2HalfClosedLocal;
        return 0;
    }
    int64_t n = connSendWindow < s->sendWindow ? connSendWindow : s->sendWindow;
    if (n > length)
        n = length;
    // A window far larger than the output queue is filled over several calls as the queue drains: handing
    // it over at once would overflow the queue and lose the frames beyond it.
    uint32_t room = DataRoom();
    if (n > room)
        n = room;
    if (n <= 0)
        return 0;
    uint32_t frame = DataFrameSize();
    bool ends = endStream && n == length;
    uint32_t queued = 0;
    while (queued < n) {
        uint32_t piece =
            static_cast<uint32_t>(n) - queued < frame ? static_cast<uint32_t>(n) - queued : frame;
        bool last = queued + piece == n;
        if (!QueueFrame(kH2Data, last && ends ? kH2FlagEndStream : 0, streamId, bytes + queued, piece))
            break; // what is not queued is not sent: the caller offers it again
        queued += piece;
    }
    connSendWindow -= queued;
    s->sendWindow -= queued;
    if (ends && queued == n)
        s->state = s->state == kH2HalfClosedRemote ? kH2Closed : kH2HalfClosedLocal;
    return queued;
}
