// One TCP connection used from coroutines on a VEventLoop. Blocking-style operations (connect, read with a
// time-out, write everything) suspend the calling coroutine; Send and Close never wait and may be used from
// callbacks. The socket is non-blocking and watched by the loop; one readiness callback completes connects,
// moves queued output, reads input and notices the end of the connection. Connecting by host name, the
// connection race over several addresses and the SOCKS proxies are in VTcpConnect.cpp.
//
// A stream belongs to its loop's thread. One coroutine may wait in Read and one in Write at a time. Objects are
// made with new and destroyed with delete, also from inside the stream's own callbacks.
#pragma once

#include "velora/VClasses/Base/VStringA.h"
#include "velora/VClasses/Base/VErrorCode.h"
#include "velora/VClasses/Net/VNetResult.h"
#include "velora/VClasses/Net/VSocket.h"

#include <stdint.h>

struct VAwaiter;
struct VEventLoop;
struct VTcpConnectWaiter;
struct VTcpReadRequest;

// kVTcpReadChunk is the size of the stream's receive buffer, filled once per readiness event when no reader
// waits with a buffer of its own.
constexpr int32_t kVTcpReadChunk = 262144;
// kVTcpInputHighWater is how much unread input a stream keeps before it stops reading from the socket until
// Read takes bytes; the peer is then held back by TCP's own flow control.
constexpr int32_t kVTcpInputHighWater = 1 << 20;
// kVTcpFirstBufferSize is the first size of the input buffer and the output queue.
constexpr int32_t kVTcpFirstBufferSize = 4096;
// kVTcpMaxRaceAttempts is the most addresses one connection race tries.
constexpr int32_t kVTcpMaxRaceAttempts = 16;
// kVTcpRaceStaggerMs is the delay before the race starts its next attempt while earlier ones are pending.
constexpr uint32_t kVTcpRaceStaggerMs = 250;

// VTcpDataFn receives input; VTcpCloseFn is called once by Close; VTcpConnectFn when a pending connect ends.
typedef void (*VTcpDataFn)(struct VTcpStream *stream, const uint8_t *bytes, int32_t length, void *user);
typedef void (*VTcpCloseFn)(struct VTcpStream *stream, void *user);
typedef void (*VTcpConnectFn)(struct VTcpStream *stream, bool ok, void *user);

struct VTcpStream {
    VEventLoop *loop;
    int32_t socket; // -1 when there is none
    uint8_t connecting;
    uint8_t closed;
    int32_t lastError; // negative VErrorCode of the last failure, 0 none
    int32_t result;    // VNetResult of the last connect: 0, 6, 7, 28 or 45
    int32_t resolveMs; // milliseconds the name lookup of the last Connect took
    VStringA localAddress; // numeric address to bind before connecting; empty for none
    uint16_t localPort;    // port to bind before connecting; 0 for none
    VTcpDataFn onData;     // null: input is buffered for Read
    void *onDataUser;
    VTcpCloseFn onClose;
    void *onCloseUser;
    VTcpConnectFn onConnect;
    void *onConnectUser;
    uint8_t *outBuffer; // bytes outStart..outEnd are unsent
    uint32_t outCapacity;
    int32_t outStart;
    int32_t outEnd;
    uint8_t *inBuffer; // bytes inStart..inLength are unread
    int32_t inCapacity;
    int32_t inLength;
    int32_t inStart;
    uint8_t *readBuffer; // kVTcpReadChunk bytes, made on first need and kept
    uint8_t *directBuffer; // a waiting reader's buffer, read into directly
    int32_t directLength;
    uint8_t writeWatch; // the socket is watched for writability
    uint8_t readPaused; // unread input reached kVTcpInputHighWater; readability is not watched
    uint8_t eofSeen;
    VAwaiter *pendingWriter;
    VTcpConnectWaiter *pendingConnect;
    VTcpReadRequest *pendingReader; // coroutine waiting in Read
    bool *destroyedFlag; // flag of the innermost callback frame running on this stream
    int32_t family;      // 0 any, 4 IPv4 only, 6 IPv6 only

    // VTcpStream::VTcpStream makes an unconnected stream on |loop| with the calling thread's family
    // restriction.
    explicit VTcpStream(VEventLoop *loop);
    // VTcpStream::~VTcpStream closes the stream and frees its buffers; safe inside the stream's callbacks.
    ~VTcpStream();
    VTcpStream(const VTcpStream &) = delete;
    VTcpStream &operator=(const VTcpStream &) = delete;

    // Connecting (each needs a coroutine on the stream's loop).

    // VTcpStream::ConnectAddr connects to one address within |timeoutMs| (0: no limit). On false, result holds
    // 7 (connect failed; lastError has the system's reason when known), 28 (timed out; the stream is closed)
    // or 45 (binding localAddress/localPort failed), except after a cancellation or a Close meanwhile.
    bool ConnectAddr(const VSockAddr &address, uint32_t timeoutMs);
    // VTcpStream::Connect resolves |host| (within half of |timeoutMs|) and connects to |port| on its addresses,
    // racing them when there are several. On false, result holds 6 (name not resolved), 7, 28 (lastError -2)
    // or 45; resolveMs holds the lookup time.
    bool Connect(const char *host, uint16_t port, uint32_t timeoutMs);
    // VTcpStream::ConnectRace races up to kVTcpMaxRaceAttempts of |count| addresses (ports set) that the
    // family restriction allows, starting the next one every kVTcpRaceStaggerMs or as soon as one fails; the
    // first to connect wins and the others are closed. Result codes as for Connect.
    bool ConnectRace(const VSockAddr *addresses, int32_t count, uint32_t timeoutMs);
    // VTcpStream::ConnectSocks4 connects to the proxy and asks it for |targetHost|:|targetPort| (SOCKS4).
    // Dotted IPv4 text is sent as its address; another name is sent for the proxy to resolve (the SOCKS4a
    // form) when |proxyResolves| is set, else resolved here to IPv4. |userId| may be null. False without
    // change for a null or empty host, or a target or user id over 255 bytes; after the proxy connection a
    // failure closes the stream (result 0, or 28 when the time budget ran out).
    bool ConnectSocks4(const char *targetHost, uint16_t targetPort, const char *proxyHost, uint16_t proxyPort,
                       const char *userId, bool proxyResolves, uint32_t timeoutMs);
    // VTcpStream::ConnectSocks5 is the SOCKS5 handshake (RFC 1928), with the user name and password method
    // (RFC 1929) when |user| or |password| is non-empty. One null and one non-null is refused (false).
    // Failure rules as for ConnectSocks4; the credentials are wiped from the stack after they were sent.
    bool ConnectSocks5(const char *targetHost, uint16_t targetPort, const char *proxyHost, uint16_t proxyPort,
                       const char *user, const char *password, uint32_t timeoutMs);

    // Transfers.

    // VTcpStream::Read waits (|timeoutMs| 0: without limit) for input and copies at most |length| bytes to
    // |buffer|. Returns the count, 0 at the end of the stream, -1 for a stream closed or without socket and no
    // recorded error, -2 time-out (the stream stays usable), -3 cancelled, -22 no coroutine or bad arguments,
    // -31 no memory for the wait, or the stream's negative lastError.
    int32_t Read(uint8_t *buffer, int32_t length, uint32_t timeoutMs);
    // VTcpStream::Write hands all |length| bytes to the system, suspending while the socket cannot take more.
    // Returns |length|, or -22, -3, -31, -10 (closed or no socket, no recorded error) or another negative
    // VErrorCode. No time-out.
    int32_t Write(const uint8_t *data, int32_t length);
    // VTcpStream::Send sends what the socket takes now and queues the rest, never waiting (all of it while a
    // connect is under way). Returns |length|, 0 for length 0, -1 for a closed stream, no socket, bad
    // arguments or a send failure (the stream is then closed), -31 when the queue cannot grow and nothing was
    // sent (else the count sent before that).
    int32_t Send(const uint8_t *data, int32_t length);
    // VTcpStream::Close stops watching and closes the socket, drops queued output, wakes a waiting connect and
    // writer, and calls onClose once. Idempotent.
    void Close();
    // VTcpStream::SetNoDelay switches TCP_NODELAY; false without a socket.
    bool SetNoDelay(bool on);
    // VTcpStream::SetThreadFamily sets the calling thread's family restriction (0, 4 or 6) for streams made
    // later and returns the previous one.
    static int32_t SetThreadFamily(int32_t family);

    // Internals, shared with the connection code.

    // VTcpStream::BufferInput appends |length| bytes to the input buffer; false (lastError -31) when it
    // cannot grow.
    bool BufferInput(const uint8_t *bytes, int32_t length);
    // VTcpStream::QueueOutput appends |length| bytes to the output queue and watches writability; false when
    // the queue cannot grow.
    bool QueueOutput(const uint8_t *bytes, int32_t length);
    // VTcpStream::FlushOutput sends queued output until the socket would block; wakes the writer once empty.
    void FlushOutput();
    // VTcpStream::BindLocal binds |socket| to localAddress/localPort when either is set; false when the
    // address is not a literal of the socket's family or the bind fails.
    bool BindLocal(int socket, bool ipv6);
    // VTcpStream::WatchSocket watches the socket for |events|; on failure the socket is closed and result is 7.
    bool WatchSocket(int events);
    // VTcpStream::ApplyWatch sets the socket's watch from the stream's state (connecting, readPaused,
    // writeWatch); false when the loop refuses.
    bool ApplyWatch();
    // VTcpStream::OnSocketEvent is the readiness callback (user: the stream).
    static void OnSocketEvent(int socket, int events, void *stream);
    // VTcpStream::ReadReady takes what the socket holds: into a waiting reader's buffer first, then into the
    // receive buffer, delivered to the reader, onData or the input buffer; stops reading at the high-water
    // mark and closes the stream at the end of the input or on an error.
    void ReadReady();
    // VTcpStream::CompleteRead hands |count| (or an error) to the waiting reader and resumes it.
    void CompleteRead(int32_t count);
    // VTcpStream::WakeClosed resumes a waiter of a closing stream with its closed flag and error set.
    void WakeClosed(VAwaiter *awaiter);
    // VTcpStream::OnConnectDone completes the connect waiter |user| with |ok| (the onConnect callback of
    // ConnectAddr).
    static void OnConnectDone(VTcpStream *stream, bool ok, void *user);
};

// VTcpInterleaveFamilies writes |count| addresses of |addresses| to |out| in the order the connection race
// tries them: when both families are present, alternately the next of the preferred family (IPv6 when
// |preferIPv6|) and the next of the other, each family in its given order, the rest of the longer family at
// the end; a single-family list keeps its order. |out| must not overlap |addresses| (asserted).
void VTcpInterleaveFamilies(const VSockAddr *addresses, int32_t count, bool preferIPv6, VSockAddr *out);

// VTcpParseDottedIPv4 recognises dotted IPv4 text as the SOCKS clients accept it (digits and dots only,
// exactly four non-empty parts, each at most 255, leading zeros allowed) and writes its 4 bytes to |out|.
bool VTcpParseDottedIPv4(const char *text, uint8_t out[4]);
