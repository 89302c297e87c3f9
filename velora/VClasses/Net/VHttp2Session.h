// VHttp2Session: the framing, stream and flow-control state of one HTTP/2 connection, without I/O of its own.
// The owner writes the chunks the session queues (PopOutput: whole frames, or the preface) to its connection,
// hands every received byte to Feed, and takes the completed pieces of responses from PopEvent. The session
// keeps at most 16 streams, answers SETTINGS and PING, does connection and stream flow control, compresses
// request headers and decompresses response headers with HPACK, and guards itself with fixed limits against
// floods and oversized input (32 MiB of unread input, 16384-byte frames, 1 MiB header blocks, 16
// CONTINUATION frames per block, 256 RST_STREAM frames per session, 1024 queued output chunks).
//
// A GOAWAY without an error stops new streams but lets the streams at or below its last-stream-id finish.
// Frames for a stream this side closed (a reset, or both ends done) are ignored, DATA on them still charged to
// and replenished in the connection window, and HEADERS on them still decoded so that the HPACK table stays in
// step with the peer's.
#pragma once

#include "velora/VClasses/Base/VBuffer.h"
#include "velora/VClasses/Net/VHpack.h"

#include <stdint.h>

// kVHttp2MaxStreams is the number of stream slots.
constexpr int kVHttp2MaxStreams = 16;
// kVHttp2MaxFields is the most fields one header block may decode to.
constexpr uint32_t kVHttp2MaxFields = 64;
// kVHttp2MaxFrame is the largest frame payload this side accepts.
constexpr uint32_t kVHttp2MaxFrame = 16384;
// kVHttp2MaxUnread is the most unread input the session holds.
constexpr uint32_t kVHttp2MaxUnread = 33554432;
// kVHttp2MaxBlock is the largest header block assembled from CONTINUATION frames.
constexpr uint32_t kVHttp2MaxBlock = 1048576;
// kVHttp2MaxContinuations is the most CONTINUATION frames one block may use.
constexpr uint32_t kVHttp2MaxContinuations = 16;
// kVHttp2MaxResets is the most RST_STREAM frames a session accepts.
constexpr uint32_t kVHttp2MaxResets = 256;
// kVHttp2MaxOutputChunks is the most output chunks queued at once.
constexpr uint32_t kVHttp2MaxOutputChunks = 1024;
// kVHttp2OutputReserve is how many of those chunks DATA frames leave free, for the window updates,
// acknowledgements, resets and GOAWAY that the session queues while DATA waits to be written.
constexpr uint32_t kVHttp2OutputReserve = 64;
// kVHttp2Window is the window this side grants, and to which it tops received windows up.
constexpr int64_t kVHttp2Window = 65535;

// Frame types, flags, error codes and setting identifiers by their protocol names.
enum : uint8_t {
    kH2Data = 0,
    kH2Headers = 1,
    kH2Priority = 2,
    kH2RstStream = 3,
    kH2Settings = 4,
    kH2PushPromise = 5,
    kH2Ping = 6,
    kH2GoAway = 7,
    kH2WindowUpdate = 8,
    kH2Continuation = 9,
};
enum : uint8_t {
    kH2FlagEndStream = 0x1,
    kH2FlagAck = 0x1,
    kH2FlagEndHeaders = 0x4,
    kH2FlagPadded = 0x8,
    kH2FlagPriority = 0x20,
};
enum : uint32_t {
    kH2NoError = 0,
    kH2ProtocolError = 1,
    kH2InternalError = 2,
    kH2FlowControlError = 3,
    kH2StreamClosed = 5,
    kH2FrameSizeError = 6,
    kH2Cancel = 8,
    kH2EnhanceYourCalm = 11,
};

// Stream states.
enum : uint32_t {
    kH2Idle = 0,
    kH2Open = 1,
    kH2HalfClosedLocal = 2,
    kH2HalfClosedRemote = 3,
    kH2Closed = 4,
};

// Event kinds.
enum : uint32_t {
    kH2EventHeaders = 1,
    kH2EventData = 2,
    kH2EventClosed = 3,
    kH2EventGoAway = 4,
    kH2EventPushPromise = 5,
};

// VHttp2Stream is one stream slot. resetLocally tells that this side closed the stream with RST_STREAM, so
// frames the peer sent before seeing the reset are expected and ignored.
struct VHttp2Stream {
    uint32_t id;
    uint32_t state;
    int64_t sendWindow;
    int64_t recvWindow;
    uint8_t inUse;
    uint8_t resetLocally;
};

// VHttp2Event is one completed piece of a response. streamId is the peer's last-stream-id for a goaway; code
// is the reset code (closed), the GOAWAY error code (goaway) or the promised stream (push promise).
struct VHttp2Event {
    uint32_t kind;
    uint32_t streamId;
    VBuffer data;
    uint32_t fieldCount;
    VHpackField fields[kVHttp2MaxFields];
    uint8_t endStream;
    uint32_t code;
    VHttp2Event *next;

    VHttp2Event() : kind(0), streamId(0), fieldCount(0), endStream(0), code(0), next(nullptr) {}
};

// VHttp2Chunk is one queued output chunk.
struct VHttp2Chunk {
    VBuffer bytes;
    VHttp2Chunk *next;
};

struct VHttp2Session {
    uint8_t isClient;
    uint8_t finished; // a GOAWAY was sent or received, a flood limit tripped, or the output queue overflowed
    uint8_t prefaceDone;
    int32_t nextStreamId;
    int64_t connRecvWindow;
    int64_t connSendWindow;
    uint32_t peerInitialWindow;
    uint32_t peerMaxFrameSize;
    uint32_t peerMaxStreams;
    uint8_t peerSettingsSeen;
    uint8_t *input;
    uint32_t inputCapacity;
    uint32_t inputLength; // unread bytes
    uint32_t inputPosition;
    VHttp2Chunk *outputHead;
    VHttp2Chunk *outputTail;
    uint32_t outputCount;
    VHttp2Stream streams[kVHttp2MaxStreams];
    VHttp2Event *eventHead;
    VHttp2Event *eventTail;
    uint32_t eventCount;
    VHpackTable encoder;
    VHpackTable decoder;
    uint32_t pendingStream;
    uint8_t pendingKind;
    uint32_t pendingPromised;
    uint8_t *block;
    uint32_t blockLength;
    uint32_t blockCapacity;
    uint32_t continuationCount;
    uint32_t rstCount;
    uint8_t pendingEndStream;
    uint8_t blockOverflow;
    // draining: the peer sent GOAWAY with NO_ERROR, so no stream may be opened (finished is set) but the
    // streams it promised to finish still receive their frames; Feed keeps accepting input until this side
    // gives up or the peer sends an error.
    uint8_t draining;

    VHttp2Session();
    ~VHttp2Session();
    VHttp2Session(const VHttp2Session &) = delete;
    VHttp2Session &operator=(const VHttp2Session &) = delete;

    // VHttp2Session::Start makes this the client side: queues the preface and this side's SETTINGS.
    void Start();
    // VHttp2Session::Feed consumes received bytes; false is a connection error (the failing frame stays
    // unread; the owner sends its own GOAWAY and gives the connection up).
    bool Feed(const uint8_t *bytes, uint32_t length);
    // VHttp2Session::SubmitRequest opens a stream with |fields| as its header block; 0 when refused (not
    // started, finished, at the peer's stream limit, out of stream ids or slots).
    uint32_t SubmitRequest(const VHpackField *fields, int32_t count, bool endStream);
    // VHttp2Session::SendData queues as much of |bytes| as both send windows and the output queue's room for
    // DATA (DataRoom) allow; answers the bytes queued. END_STREAM goes on the last frame only when everything
    // was taken and |endStream| asked for it.
    uint32_t SendData(uint32_t streamId, const uint8_t *bytes, uint32_t length, bool endStream);
    // VHttp2Session::DataRoom answers how many DATA bytes the output queue can take now: whole frames into
    // the chunks left free beyond kVHttp2OutputReserve.
    uint32_t DataRoom() const;
    // VHttp2Session::PopEvent moves the oldest event into |out| (dropped when null); false when none.
    bool PopEvent(VHttp2Event *out);
    // VHttp2Session::PopOutput takes the oldest output chunk; empty when none.
    VBuffer PopOutput();
    // VHttp2Session::HasOutput tells whether a chunk is queued.
    bool HasOutput() const { return outputHead != nullptr; }
    // VHttp2Session::GoAway queues GOAWAY (last-stream-id: the largest id in use) and finishes the session.
    void GoAway(uint32_t errorCode, const char *debug);
    // VHttp2Session::ResetStream closes the stream and queues RST_STREAM with |errorCode|.
    void ResetStream(uint32_t streamId, uint32_t errorCode);
    // VHttp2Session::ActiveStreamCount counts the slots in use that are not closed.
    uint32_t ActiveStreamCount() const;

  private:
    bool OnFrame(uint8_t type, uint8_t flags, uint32_t streamId, const uint8_t *payload, uint32_t length);
    bool OnData(uint8_t flags, uint32_t streamId, const uint8_t *payload, uint32_t length);
    bool OnHeaders(uint8_t flags, uint32_t streamId, const uint8_t *payload, uint32_t length);
    bool OnRstStream(uint32_t streamId, const uint8_t *payload, uint32_t length);
    bool OnSettings(uint8_t flags, uint32_t streamId, const uint8_t *payload, uint32_t length);
    bool OnPushPromise(uint8_t flags, uint32_t streamId, const uint8_t *payload, uint32_t length);
    bool OnWindowUpdate(uint32_t streamId, const uint8_t *payload, uint32_t length);
    bool OnContinuation(uint8_t flags, uint32_t streamId, const uint8_t *payload, uint32_t length);
    bool BeginBlock(uint32_t streamId, uint8_t kind, uint32_t promised, bool endStream, const uint8_t *fragment,
                    uint32_t length);
    bool EndBlock();
    bool ClosedEarlier(const VHttp2Stream *stream, uint32_t streamId) const;
    bool DecodeToEvent(const uint8_t *block, uint32_t length, uint32_t kind, uint32_t streamId, uint32_t code,
                       bool endStream, bool deliver);
    bool MakeRoom(uint32_t extra);
    uint32_t DataFrameSize() const {
        return peerMaxFrameSize > kVHttp2MaxFrame ? peerMaxFrameSize : kVHttp2MaxFrame;
    }
    void SendHeaders(uint32_t streamId, const VHpackField *fields, int32_t count, bool endStream);
    void SendSettings();
    bool QueueFrame(uint8_t type, uint8_t flags, uint32_t streamId, const uint8_t *payload, uint32_t length);
    bool QueueChunk(VBuffer chunk);
    bool QueueEvent(VHttp2Event *event);
    bool QueueClosed(uint32_t streamId, uint32_t code);
    void GoAwayWith(uint32_t errorCode, const char *debug);
    void Replenish(int64_t *window, uint32_t streamId);
    VHttp2Stream *Find(uint32_t streamId);
    VHttp2Stream *TakeSlot(uint32_t streamId);
};
