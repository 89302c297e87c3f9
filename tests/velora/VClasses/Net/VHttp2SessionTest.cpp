// The HTTP/2 session fed with frames made here (Http2FrameSupport.h; the Peer suite checks those frames against
// python3-hyperframe): its output, its limits, flow control, and frames for streams it is done with.
#include "velora/VClasses/Net/Http2FrameSupport.h"

#include <gtest/gtest.h>

using h2test::Frame;
using h2test::Outputs;
using h2test::BufferText;

namespace {

// Started is a client session whose preface and SETTINGS were taken, after the peer's empty SETTINGS.
struct Started : VHttp2Session {
    // The two Outputs calls throw away what start-up queued, first the preface and SETTINGS, then
    // the ACK of the peer's SETTINGS, so a test sees just the output it causes itself. A fatal
    // ASSERT cannot stand in a constructor, hence EXPECT.
    Started() {
        Start();
        Outputs(this);
        EXPECT_TRUE(h2test::Feed(this, Frame(kH2Settings, 0, 0, "")));
        Outputs(this);
    }
    // Answers the new stream's id, or 0 when the session refuses another stream. The HEADERS frame
    // stays in the output queue, so a test that compares output exactly has to drain it first.
    // Pass false for a stream that will send DATA, since the default ends this side at once.
    uint32_t Open(bool endStream = true) {
        VHpackField fields[2];
        fields[0].name = ":method";
        fields[0].value = "GET";
        fields[1].name = ":path";
        fields[1].value = "/";
        return SubmitRequest(fields, 2, endStream);
    }
};

// Keep |length| at 16384 or less: a longer frame is refused for its size before anything else
// about it is tested.
std::string Data(uint32_t stream, size_t length, uint8_t flags = 0) {
    return Frame(kH2Data, flags, stream, std::string(length, 'd'));
}

// GoAwayCode answers the error code and debug text of the GOAWAY among |frames|, or -1.
int64_t GoAwayCode(const std::vector<std::string> &frames, std::string *debug = nullptr) {
    // After the 9-byte frame header come the last stream id (bytes 9 to 12), the error code (13 to
    // 16) and the debug text. The size test therefore has to come before any indexing. The result
    // is 64 bits wide so that -1 cannot be mistaken for a 32-bit code, and |debug| is left
    // untouched when there is no GOAWAY.
    for (const std::string &f : frames) {
        if (f.size() >= 17 && static_cast<uint8_t>(f[3]) == kH2GoAway) {
            if (debug)
                *debug = f.substr(17);
            return h2test::Get32(f, 13);
        }
    }
    return -1;
}

// Drains the event queue, so a second call shows just what was added since the first.
std::vector<VHttp2Event> Events(VHttp2Session *s) {
    std::vector<VHttp2Event> events;
    for (;;) {
        // PopEvent fills an existing element, so one is added before each call and taken off again
        // when the queue turns out to be empty.
        events.emplace_back();
        if (!s->PopEvent(&events.back())) {
            events.pop_back();
            return events;
        }
    }
}

} // namespace

TEST(VHttp2Session, StartQueuesPrefaceThenSettings) {
    VHttp2Session s;
    s.Start();
    EXPECT_EQ("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", BufferText(s.PopOutput()));
    // The length 12 is spelled out because the payload starts with a NUL, at which a plain C
    // string would end. It holds two settings of 6 bytes: INITIAL_WINDOW_SIZE (4) = 65535 and
    // MAX_CONCURRENT_STREAMS (3) = 16.
    EXPECT_EQ(Frame(kH2Settings, 0, 0, std::string("\x00\x04\x00\x00\xFF\xFF\x00\x03\x00\x00\x00\x10", 12)),
              BufferText(s.PopOutput()));
    // An empty queue yields a buffer of size 0.
    EXPECT_EQ(0, s.PopOutput().GetSize());
    // SETTINGS is answered by one ACK; a PING with ACK is not answered, one without is echoed.
    EXPECT_TRUE(h2test::Feed(&s, Frame(kH2Settings, 0, 0, "") + Frame(kH2Ping, kH2FlagAck, 0, "12345678") +
                                     Frame(kH2Ping, 0, 0, "abcdefgh")));
    EXPECT_EQ((std::vector<std::string>{Frame(kH2Settings, kH2FlagAck, 0, ""), Frame(kH2Ping, kH2FlagAck, 0, "abcdefgh")}),
              Outputs(&s));
}

TEST(VHttp2Session, FramingLimits) {
    {
        // A header announcing 16385 bytes is refused before its payload arrives.
        Started s;
        std::string frame = Frame(kH2Ping, 0, 0, "12345678");
        // The length field is 24 bits, high byte first: 0x004001 = 16385, one more than the 16384
        // allowed.
        frame[0] = 0, frame[1] = 0x40, frame[2] = 0x01;
        EXPECT_FALSE(h2test::Feed(&s, frame.substr(0, 9)));
        EXPECT_EQ(kH2FrameSizeError, GoAwayCode(Outputs(&s)));
    }
    {
        // A frame in two halves is dispatched once.
        Started s;
        // 9 header bytes and 8 of payload make 17, so the cut at 12 leaves the header and 3
        // payload bytes waiting in the session for the rest.
        std::string ping = Frame(kH2Ping, 0, 0, "abcdefgh");
        EXPECT_TRUE(h2test::Feed(&s, ping.substr(0, 12)));
        EXPECT_TRUE(Outputs(&s).empty());
        EXPECT_TRUE(h2test::Feed(&s, ping.substr(12)));
        EXPECT_EQ(1u, Outputs(&s).size());
    }
    {
        // More than 32 MiB of unread input.
        Started s;
        std::string big = Frame(kH2Data, 0, 1, std::string(16384, 'x'));
        big.resize(9 + 100); // a partial frame: stays unread
        EXPECT_TRUE(h2test::Feed(&s, big));
        // 109 bytes are already waiting, so this brings the total to kVHttp2MaxUnread + 9. The
        // limit has to be tested before frames are dispatched: stream 1 was never opened here, and
        // its completed DATA frame would give kH2ProtocolError instead.
        std::string rest(kVHttp2MaxUnread - 100, 'x');
        EXPECT_FALSE(h2test::Feed(&s, rest));
        EXPECT_EQ(kH2FlowControlError, GoAwayCode(Outputs(&s)));
    }
}

TEST(VHttp2Session, RefusedFrames) {
    // A goAway of -1 means that Feed fails without a GOAWAY being queued; the debug text is then
    // expected to stay empty.
    struct Case {
        const char *name;
        std::string frames;
        int64_t goAway; // expected GOAWAY code, -1 for none
        const char *debug;
    };
    // Four zero bytes, which as a WINDOW_UPDATE payload are an increment of 0.
    std::string window31(4, '\0');
    // Payloads with NUL bytes are built with an explicit length. In the less obvious rows, "\x82"
    // lacks END_HEADERS, so the DATA interrupts an open header block; "\x05\x82" announces 5 bytes
    // of padding with 1 byte left; "\x80" is HPACK index 0, which does not exist; and 2^31-1 is
    // added to a connection window that already stands at 65535.
    std::vector<Case> cases = {
        {"SETTINGS ACK with a payload", Frame(kH2Settings, kH2FlagAck, 0, std::string(6, '\0')), -1, ""},
        {"SETTINGS of 7 bytes", Frame(kH2Settings, 0, 0, std::string(7, '\0')), -1, ""},
        {"SETTINGS on a stream", Frame(kH2Settings, 0, 1, ""), -1, ""},
        {"INITIAL_WINDOW_SIZE 2^31", Frame(kH2Settings, 0, 0, std::string("\x00\x04\x80\x00\x00\x00", 6)), -1, ""},
        {"MAX_FRAME_SIZE below 16384", Frame(kH2Settings, 0, 0, std::string("\x00\x05\x00\x00\x3F\xFF", 6)), -1, ""},
        {"PING of 7 bytes", Frame(kH2Ping, 0, 0, "1234567"), -1, ""},
        {"WINDOW_UPDATE of 0", Frame(kH2WindowUpdate, 0, 0, window31), -1, ""},
        {"connection window past 2^31-1", Frame(kH2WindowUpdate, 0, 0, std::string("\x7F\xFF\xFF\xFF", 4)),
         kH2FlowControlError, "window overflow"},
        {"DATA on stream 0", Data(0, 1), -1, ""},
        {"DATA on an idle stream", Data(7, 1), kH2ProtocolError, "DATA on idle stream"},
        {"HEADERS then DATA", Frame(kH2Headers, 0, 1, "\x82") + Data(1, 1), -1, ""},
        {"PRIORITY on itself", Frame(kH2Priority, 0, 3, std::string("\x00\x00\x00\x03\x10", 5)), -1, ""},
        {"GOAWAY of 7 bytes", Frame(kH2GoAway, 0, 0, std::string(7, '\0')), -1, ""},
        {"padding past the payload", Frame(kH2Headers, kH2FlagPadded | kH2FlagEndHeaders, 1, "\x05\x82"), -1, ""},
        {"undecodable header block", Frame(kH2Headers, kH2FlagEndHeaders, 1, "\x80"), -1, ""},
    };
    for (const Case &c : cases) {
        Started s;
        // Opens stream 1, so the cases addressed to it fail for the reason they name and not
        // because the stream is idle. Stream 7 stays idle.
        s.Open();
        EXPECT_FALSE(h2test::Feed(&s, c.frames)) << c.name;
        std::string debug;
        EXPECT_EQ(c.goAway, GoAwayCode(Outputs(&s), &debug)) << c.name;
        EXPECT_EQ(c.debug, debug) << c.name;
    }
}

TEST(VHttp2Session, FloodLimits) {
    {
        // The ids run from 1001 to 1511 and none was opened here, so resets count towards the
        // limit even for streams this side does not know. 256 of them pass and the next one ends
        // the session.
        Started s;
        std::string resets;
        for (int i = 0; i < 256; ++i)
            resets += Frame(kH2RstStream, 0, 1001 + 2 * i, std::string(4, '\0'));
        EXPECT_TRUE(h2test::Feed(&s, resets));
        EXPECT_FALSE(h2test::Feed(&s, Frame(kH2RstStream, 0, 3001, std::string(4, '\0'))));
        std::string debug;
        EXPECT_EQ(kH2EnhanceYourCalm, GoAwayCode(Outputs(&s), &debug));
        EXPECT_EQ("rapid RST_STREAM flood", debug);
        EXPECT_TRUE(s.finished);
    }
    // 16 CONTINUATION frames are the most one header block may have, so both sides of the limit
    // are tried.
    for (int continuations : {16, 17}) {
        Started s;
        uint32_t id = s.Open();
        // No END_HEADERS here, so the block stays open for the frames that follow. "\x88" is the
        // static entry ":status: 200".
        std::string frames = Frame(kH2Headers, kH2FlagEndStream, id, "\x88");
        // The first CONTINUATION carries a whole field: 0x5f is a literal whose name is static
        // entry 31, content-type, and 0x00 an empty value. The others are empty, which shows that
        // the limit counts frames and not bytes.
        for (int i = 1; i <= continuations; ++i)
            frames += Frame(kH2Continuation, i == continuations ? kH2FlagEndHeaders : 0, id, i == 1 ? std::string("\x5f\x00", 2) : "");
        bool ok = h2test::Feed(&s, frames);
        std::string debug;
        int64_t code = GoAwayCode(Outputs(&s), &debug);
        if (continuations == 16) {
            EXPECT_TRUE(ok);
            std::vector<VHttp2Event> events = Events(&s);
            // One event for the head and one for the close: Open ended this side and END_STREAM on
            // the HEADERS ended the peer's.
            ASSERT_EQ(2u, events.size());
            EXPECT_EQ(2u, events[0].fieldCount); // :status 200, content-type ""
            EXPECT_EQ(kH2EventClosed, events[1].kind);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(kH2EnhanceYourCalm, code);
            EXPECT_EQ("excessive CONTINUATION frames", debug);
        }
    }
}

TEST(VHttp2Session, ReceiveWindowIsHandedBackAtHalf) {
    Started s;
    uint32_t id = s.Open();
    // Takes the request's HEADERS out of the queue, as the checks below compare the whole output.
    Outputs(&s);
    EXPECT_TRUE(h2test::Feed(&s, Frame(kH2Headers, kH2FlagEndHeaders, id, "\x88")));
    EXPECT_TRUE(h2test::Feed(&s, Data(id, 16384)));
    // 16384 used bytes are under half of 65535, so nothing is sent yet. The next frame brings the
    // count to 32768, past half, and both windows get that amount back in one update each.
    EXPECT_TRUE(Outputs(&s).empty());
    EXPECT_EQ(65535 - 16384, s.connRecvWindow);
    EXPECT_TRUE(h2test::Feed(&s, Data(id, 16384)));
    EXPECT_EQ((std::vector<std::string>{h2test::WindowUpdate(0, 32768), h2test::WindowUpdate(id, 32768)}),
              Outputs(&s));
    EXPECT_EQ(65535, s.connRecvWindow);
    // Once the peer ended the stream only the connection's window is topped up.
    EXPECT_TRUE(h2test::Feed(&s, Data(id, 16384) + Data(id, 16384, kH2FlagEndStream)));
    EXPECT_EQ((std::vector<std::string>{h2test::WindowUpdate(0, 32768)}), Outputs(&s));
}

TEST(VHttp2Session, SendWindowsAndSettings) {
    Started s;
    uint32_t id = s.Open(false);
    // Lowering INITIAL_WINDOW_SIZE to 0 closes every open stream's window.
    EXPECT_TRUE(h2test::Feed(&s, Frame(kH2Settings, 0, 0, std::string("\x00\x04\x00\x00\x00\x00", 6))));
    Outputs(&s);
    // SendData answers how many bytes it took. With a closed window that is 0, and no empty DATA
    // frame is queued either.
    EXPECT_EQ(0u, s.SendData(id, reinterpret_cast<const uint8_t *>("abc"), 3, true));
    EXPECT_TRUE(Outputs(&s).empty());
    EXPECT_TRUE(h2test::Feed(&s, h2test::WindowUpdate(id, 2)));
    EXPECT_EQ(2u, s.SendData(id, reinterpret_cast<const uint8_t *>("abc"), 3, true));
    // The flags are 0 although the call asked to end the stream: "c" did not fit into the window
    // of 2, and END_STREAM has to wait for the last byte.
    EXPECT_EQ((std::vector<std::string>{Frame(kH2Data, 0, id, "ab")}), Outputs(&s));
    // A stream window pushed past 2^31 - 1 resets that stream only.
    EXPECT_TRUE(h2test::Feed(&s, h2test::WindowUpdate(id, 1) + h2test::WindowUpdate(id, 0x7FFFFFFF)));
    // The window was used up, so the updates take it to 1 and then to 2^31, one too many.
    // Comparing the whole output also shows that no GOAWAY went out. Code 3 is FLOW_CONTROL_ERROR.
    EXPECT_EQ((std::vector<std::string>{Frame(kH2RstStream, 0, id, std::string("\x00\x00\x00\x03", 4))}), Outputs(&s));
    std::vector<VHttp2Event> events = Events(&s);
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(kH2EventClosed, events[0].kind);
    EXPECT_EQ(kH2FlowControlError, events[0].code);
}

TEST(VHttp2Session, DataWaitsForRoomInTheOutputQueue) {
    // Windows of 2^31 - 1 allow far more DATA frames than the output queue holds: SendData queues what fits
    // beside the room kept for control frames, and the rest as the queue drains; every byte goes out once.
    Started s;
    uint32_t id = s.Open(false);
    // This setting changes stream windows but not the connection's, which is why the WINDOW_UPDATE
    // below has to raise that one from 65535 to exactly 2^31 - 1.
    std::string window("\x00\x04\x7F\xFF\xFF\xFF", 6);
    EXPECT_TRUE(
        h2test::Feed(&s, Frame(kH2Settings, 0, 0, window) + h2test::WindowUpdate(0, 0x7FFFFFFF - 65535)));
    Outputs(&s);
    std::string body(32 << 20, '\0');
    // The bytes shift from one 64 KiB block to the next, so neighbouring blocks that changed
    // places would show up in the final comparison.
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i * 131 + (i >> 16));
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(body.data());
    // Each DATA frame takes one chunk of the queue and carries up to kVHttp2MaxFrame bytes; the
    // reserved chunks are not open to DATA.
    uint32_t room = (kVHttp2MaxOutputChunks - kVHttp2OutputReserve) * kVHttp2MaxFrame;
    EXPECT_EQ(room, s.DataRoom());
    uint32_t sent = s.SendData(id, bytes, static_cast<uint32_t>(body.size()), true);
    EXPECT_EQ(room, sent);
    EXPECT_EQ(0u, s.DataRoom());
    // The windows are still wide open here, so the full queue alone causes this 0.
    EXPECT_EQ(0u, s.SendData(id, bytes + sent, static_cast<uint32_t>(body.size()) - sent, true));
    // Control frames still find room, and the session goes on.
    EXPECT_TRUE(h2test::Feed(&s, Frame(kH2Ping, 0, 0, "12345678")));
    EXPECT_EQ(0, s.finished);
    std::string written;
    bool ended = false;
    int pings = 0;
    // Each pop frees a chunk, which the SendData at the end of the loop may fill again. The loop
    // ends when the body is used up and the queue is empty.
    while (s.HasOutput()) {
        VBuffer chunk = s.PopOutput();
        std::string frame(reinterpret_cast<const char *>(chunk.Data()), static_cast<size_t>(chunk.GetSize()));
        if (static_cast<uint8_t>(frame[3]) == kH2Ping) {
            ++pings;
        } else {
            ASSERT_EQ(kH2Data, static_cast<uint8_t>(frame[3]));
            // Has to be tested before |ended| is updated, or the last frame would fail its own
            // check.
            EXPECT_FALSE(ended) << "DATA after END_STREAM";
            ended = (static_cast<uint8_t>(frame[4]) & kH2FlagEndStream) != 0;
            written += frame.substr(9);
        }
        // Once the whole body was taken the stream is ended, so no further call may be made, not
        // even one with 0 bytes.
        if (sent < body.size())
            sent += s.SendData(id, bytes + sent, static_cast<uint32_t>(body.size()) - sent, true);
    }
    EXPECT_EQ(1, pings);
    EXPECT_TRUE(ended);
    EXPECT_EQ(body.size(), sent);
    EXPECT_TRUE(written == body) << "the DATA written differs from the body";
    EXPECT_EQ(0, s.finished);
}

TEST(VHttp2Session, StreamIdsAndLimits) {
    Started s;
    EXPECT_EQ(1u, s.Open());
    EXPECT_EQ(3u, s.Open());
    EXPECT_EQ(5u, s.Open());
    // 13 more streams make 16, the most that can be open at once; the next Open answers 0.
    for (int i = 3; i < 16; ++i)
        EXPECT_NE(0u, s.Open());
    EXPECT_EQ(0u, s.Open());
    // A peer may forbid streams altogether with MAX_CONCURRENT_STREAMS 0, and the session obeys a
    // SETTINGS frame that arrives after the first one.
    Started none;
    EXPECT_TRUE(h2test::Feed(&none, Frame(kH2Settings, 0, 0, std::string("\x00\x03\x00\x00\x00\x00", 6))));
    EXPECT_EQ(0u, none.Open());
}

TEST(VHttp2Session, LongHeaderBlocksGoOutWithContinuation) {
    Started s;
    VHpackField fields[3];
    fields[0].name = ":method";
    fields[0].value = "GET";
    fields[1].name = "x-big";
    // Even at the 7 bits that HPACK's Huffman code gives a 'v', the value takes 35000 bytes. That
    // is more than two frames of 16384 hold and less than three, hence the 3 frames expected
    // below.
    fields[1].value = VStringA(std::string(40000, 'v').c_str());
    fields[2].name = "Authorization";
    fields[2].value = "secret";
    uint32_t id = s.SubmitRequest(fields, 3, true);
    std::vector<std::string> frames = Outputs(&s);
    ASSERT_EQ(3u, frames.size());
    EXPECT_EQ(kH2Headers, static_cast<uint8_t>(frames[0][3]));
    // END_STREAM belongs on the HEADERS frame even when the block goes on, while END_HEADERS must
    // wait for the last CONTINUATION.
    EXPECT_EQ(kH2FlagEndStream, static_cast<uint8_t>(frames[0][4]));
    EXPECT_EQ(kH2Continuation, static_cast<uint8_t>(frames[1][3]));
    EXPECT_EQ(0, frames[1][4]);
    EXPECT_EQ(kH2FlagEndHeaders, static_cast<uint8_t>(frames[2][4]));
    std::string block;
    for (const std::string &f : frames) {
        EXPECT_EQ(id, h2test::Get32(f, 5));
        block += f.substr(9);
    }
    // A fresh table can decode the block because this is the session's first request, so nothing
    // in it refers to earlier entries. The pieces must be joined first, as a field may run across
    // a frame boundary.
    VHpackTable peer;
    VHpackField decoded[4];
    uint32_t count = 0;
    ASSERT_TRUE(VHpackDecodeBlockRaw(&peer, reinterpret_cast<const uint8_t *>(block.data()),
                                     static_cast<uint32_t>(block.size()), decoded, 4, &count));
    EXPECT_EQ(3u, count);
    // The credential is never indexed, whatever the case of its name.
    for (uint32_t k = 0; k < s.encoder.count; ++k)
        EXPECT_NE(0, s.encoder.At(k).name.CompareNoCase("authorization"));
}

TEST(VHttp2Session, GoAwayDrainsOnlyWithoutAnError) {
    // The first four bytes are the last stream id with the reserved top bit set, which has to be
    // ignored: 0x80000003 reads as 3. The error code after it is 0.
    std::string goAway = Frame(kH2GoAway, 0, 0, std::string("\x80\x00\x00\x03\x00\x00\x00\x00", 8));
    {
        Started s;
        uint32_t id = s.Open();
        EXPECT_TRUE(h2test::Feed(&s, goAway));
        std::vector<VHttp2Event> events = Events(&s);
        ASSERT_EQ(1u, events.size());
        EXPECT_EQ(kH2EventGoAway, events[0].kind);
        EXPECT_EQ(3u, events[0].streamId);
        // Here |finished| stops new streams, but input is still taken so that the open ones can
        // complete.
        EXPECT_TRUE(s.finished);
        EXPECT_EQ(0u, s.Open());
        // The promised stream still completes.
        EXPECT_TRUE(h2test::Feed(&s, Frame(kH2Headers, kH2FlagEndHeaders | kH2FlagEndStream, id, "\x88")));
        EXPECT_EQ(2u, Events(&s).size());
    }
    {
        Started s;
        s.Open();
        // Byte 16 is the low byte of the error code. The GOAWAY itself is still accepted; it is
        // the input after it that is refused.
        goAway[16] = kH2ProtocolError;
        EXPECT_TRUE(h2test::Feed(&s, goAway));
        EXPECT_FALSE(h2test::Feed(&s, Frame(kH2Ping, 0, 0, "12345678")));
    }
}

TEST(VHttp2Session, FramesForStreamsThisSideIsDoneWith) {
    // A reset stream: its DATA still counts against (and is handed back to) the connection window, and its
    // HEADERS are decoded so that the table stays in step, then dropped.
    Started s;
    uint32_t reset = s.Open();
    uint32_t other = s.Open();
    s.ResetStream(reset, kH2Cancel);
    Outputs(&s);
    // Plays the peer's encoder. Both fields are appended to one block, with |n| as the running
    // length. ":status: 200" is already in the static table, so "x-tag: one" becomes the newest
    // dynamic entry, index 62.
    VHpackTable peer;
    std::string head;
    {
        uint8_t block[64];
        uint32_t n = 0;
        ASSERT_TRUE(VHpackEncodeField(&peer, ":status", "200", true, false, block, sizeof block, &n));
        ASSERT_TRUE(VHpackEncodeField(&peer, "x-tag", "one", true, false, block, sizeof block, &n));
        head.assign(reinterpret_cast<char *>(block), n);
    }
    std::string frames = Frame(kH2Headers, kH2FlagEndHeaders, reset, head);
    // 8 frames of 16384 bytes are 131072, twice the connection window, so they are accepted only
    // if the dropped bytes are handed back on the way.
    for (int i = 0; i < 8; ++i)
        frames += Data(reset, 16384);
    EXPECT_TRUE(h2test::Feed(&s, frames));
    EXPECT_TRUE(Events(&s).empty());
    std::vector<std::string> out = Outputs(&s);
    EXPECT_EQ(4u, out.size()); // a connection WINDOW_UPDATE after every second frame
    EXPECT_GT(s.connRecvWindow, 32767);
    // The other stream's head refers to the entries the dropped head added.
    EXPECT_TRUE(h2test::Feed(&s, Frame(kH2Headers, kH2FlagEndHeaders | kH2FlagEndStream, other, "\x88\xbe")));
    // "\xbe" is 0x80 + 62, the newest dynamic entry. Had the reset stream's head been skipped
    // without decoding, that index would not exist and this block would be refused.
    std::vector<VHttp2Event> events = Events(&s);
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ("x-tag", std::string(events[0].fields[1].name.CStr()));
    EXPECT_EQ("one", std::string(events[0].fields[1].value.CStr()));

    // A stream whose slot went to a later stream counts as closed, not as a connection error.
    Started reuse;
    uint32_t first = reuse.Open();
    EXPECT_TRUE(h2test::Feed(&reuse, Frame(kH2Headers, kH2FlagEndHeaders | kH2FlagEndStream, first, "\x88")));
    // At most 16 streams can be open, so 16 new ones need every slot, including the one |first|
    // had.
    for (int i = 0; i < 16; ++i)
        ASSERT_NE(0u, reuse.Open());
    EXPECT_TRUE(h2test::Feed(&reuse, Data(first, 100) + Frame(kH2Headers, kH2FlagEndHeaders, first, "\x88")));
    // The late DATA is charged to the connection even though its stream is gone; 100 bytes are too
    // few to trigger a WINDOW_UPDATE.
    EXPECT_EQ(65535 - 100, reuse.connRecvWindow);
}
