// The TCP stream: connecting to one address, the readiness callback, reading with a waiting reader or into
// the input buffer, writing with the output queue, and closing. Every callback into user code (callbacks and
// resumed coroutines) runs under a destruction guard, because user code may delete the stream before control
// comes back.
#include "velora/VClasses/Net/VTcpStream.h"

#include "velora/VClasses/Async/VAwaiter.h"
#include "velora/VClasses/Async/VCoroutine.h"
#include "velora/VClasses/Async/VEventLoop.h"
#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VClasses/Net/VTcpStreamInternal.h"

#include <errno.h>
#include <string.h>

namespace {

// Each stream copies this value when it is constructed, so a later change affects only streams
// made afterwards on the same thread.
thread_local int32_t tThreadFamily = 0;

// kMaxBufferBytes is the largest input buffer or output queue (the sizes are signed 32-bit).
constexpr int64_t kMaxBufferBytes = 0x7FFFFFFF;

// ResumeIfAlive resumes the coroutine of a claimed awaiter unless it has finished.
void ResumeIfAlive(VAwaiter *awaiter) {
    if (awaiter->coroutine && !awaiter->coroutine->finished)
        VCoroutine::Resume(awaiter->coroutine);
}

// GrowTo returns the capacity a buffer of |capacity| grows to so that it holds |needed| bytes: 4096 at first,
// doubling, and exactly |needed| once doubling would pass the signed 32-bit range.
int64_t GrowTo(int64_t capacity, int64_t needed) {
    int64_t size = capacity > 0 ? capacity : kVTcpFirstBufferSize;
    while (size < needed) {
        // 0x3FFFFFFF is the largest size whose double still fits in a signed 32-bit integer. Below
        // that limit, a capacity of 4096 that must hold 10000 bytes becomes 8192 and then 16384.
        if (size > 0x3FFFFFFF)
            return needed;
        size *= 2;
    }
    return size;
}

// WaitMs turns a u32 time-out (0: none) into the awaiter's form (negative: none).
int32_t WaitMs(uint32_t timeoutMs) {
    if (timeoutMs == 0)
        return -1;
    // Longer time-outs are clamped, because a plain cast of 3000000000 would come out negative and
    // the wait would then have no time-out.
    return timeoutMs > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(timeoutMs);
}

bool WouldBlock(int err) {
    // POSIX lets these two codes differ, so both are tested.
    return err == EAGAIN || err == EWOULDBLOCK;
}

} // namespace

// Callback frames.

// The stream keeps the frame's address only while the frame lives: the destructor below puts the outer one
// back, so the pointer never outlives the frame.
// (GCC's dangling-pointer warning cannot see that; clang has no such warning.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
// Frames form a stack through destroyedFlag: the newest one is registered with the stream and
// remembers the one it replaced in outer. Code that calls out must test destroyed before it
// touches the stream again.
VTcpCallbackFrame::VTcpCallbackFrame(VTcpStream *s) : stream(s), destroyed(false), outer(s->destroyedFlag) {
    s->destroyedFlag = &destroyed;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// After a deletion the stream must not be written to, so the news goes to the outer frame instead.
// When Close runs inside ReadReady inside OnSocketEvent, the destructor marks only Close's frame;
// as each frame unwinds it marks the next, and every level learns of the deletion in time for its
// own check.
VTcpCallbackFrame::~VTcpCallbackFrame() {
    if (destroyed) {
        if (outer)
            *outer = true;
        return;
    }
    stream->destroyedFlag = outer;
}

// Construction.

VTcpStream::VTcpStream(VEventLoop *l)
    : loop(l), socket(-1), connecting(0), closed(0), lastError(0), result(0), resolveMs(0), localPort(0),
      onData(nullptr), onDataUser(nullptr), onClose(nullptr), onCloseUser(nullptr), onConnect(nullptr),
      onConnectUser(nullptr), outBuffer(nullptr), outCapacity(0), outStart(0), outEnd(0), inBuffer(nullptr),
      inCapacity(0), inLength(0), inStart(0), readBuffer(nullptr), directBuffer(nullptr), directLength(0),
      writeWatch(0), readPaused(0), eofSeen(0), pendingWriter(nullptr), pendingConnect(nullptr),
      pendingReader(nullptr), destroyedFlag(nullptr), family(tThreadFamily) {}

VTcpStream::~VTcpStream() {
    // The innermost frame is told before anything else runs. The pointer is then cleared so that
    // the frame Close creates below does not link to a frame that has already been told.
    if (destroyedFlag)
        *destroyedFlag = true;
    destroyedFlag = nullptr;
    // Close wakes the waiting coroutines and calls the close callback, so it has to run while the
    // input buffer and the other members still exist.
    Close();
    VFree(inBuffer);
    inBuffer = nullptr;
    VFree(readBuffer);
    readBuffer = nullptr;
    localAddress.Release();
}

// Returning the previous value lets a caller set a family for a while and then put the old one
// back.
int32_t VTcpStream::SetThreadFamily(int32_t value) {
    int32_t previous = tThreadFamily;
    tThreadFamily = value;
    return previous;
}

bool VTcpStream::SetNoDelay(bool on) {
    return socket >= 0 && VSocketSetNoDelay(socket, on);
}

// Watching.

bool VTcpStream::WatchSocket(int events) {
    // On failure the socket is closed and set to -1, which is how ConnectAddr notices. The stream
    // is not marked closed and onConnect is dropped without being called, so another address can
    // still be tried.
    if (loop && socket >= 0 && loop->WatchFd(socket, events, OnSocketEvent, this))
        return true;
    if (socket >= 0)
        VSocketClose(socket);
    socket = -1;
    onConnect = nullptr;
    connecting = 0;
    result = kVNetConnectFailed;
    return false;
}

bool VTcpStream::ApplyWatch() {
    if (!loop || socket < 0)
        return false;
    // The mask is rebuilt from the flags each time, so code changes connecting, readPaused,
    // eofSeen or writeWatch first and calls this afterwards. It can be 0 when reading is paused
    // and no output is queued.
    int events = 0;
    if (connecting) {
        events = VIoRead | VIoWrite;
    } else {
        if (!readPaused && !eofSeen)
            events |= VIoRead;
        if (writeWatch)
            events |= VIoWrite;
    }
    return loop->ModifyFd(socket, events) || loop->WatchFd(socket, events, OnSocketEvent, this);
}

// Connecting to one address.

bool VTcpStream::BindLocal(int s, bool ipv6) {
    // With neither a local address nor a port requested, the socket stays unbound and the system
    // picks both while connecting.
    if (localAddress.IsEmpty() && localPort == 0)
        return true;
    VSockAddr address;
    if (localAddress.IsEmpty()) {
        VSockAddr::SetAny(&address, ipv6, localPort);
    } else {
        VSockAddr::FromLiteral(&address, localAddress.CStr(), localPort);
        // A local IPv4 literal cannot serve an IPv6 socket, or the reverse. ConnectAddr reports
        // this as kVNetBindFailed.
        if (address.family != (ipv6 ? kVFamilyIPv6 : kVFamilyIPv4))
            return false;
    }
    return VSocketBind(s, &address);
}

void VTcpStream::OnConnectDone(VTcpStream *, bool ok, void *user) {
    VTcpConnectWaiter *waiter = static_cast<VTcpConnectWaiter *>(user);
    // The waiter lives in ConnectAddr's own frame, so onConnect has to be cleared before that
    // method returns; done keeps a second report from changing the outcome.
    if (waiter->done || !VAwaiter::Claim(&waiter->awaiter))
        return;
    waiter->ok = ok;
    waiter->done = 1;
    // While inProgress is set, ConnectAddr is itself the running code, so it must not be resumed.
    // It finds done set and skips the wait.
    if (!waiter->inProgress)
        ResumeIfAlive(&waiter->awaiter);
}

bool VTcpStream::ConnectAddr(const VSockAddr &address, uint32_t timeoutMs) {
    if (!VCoroutine::Current() || VCoroutine::IsCancelled())
        return false;
    result = kVNetOk;
    VTcpConnectWaiter waiter;
    waiter.ok = waiter.done = waiter.inProgress = 0;
    // Init prepares a task along with the awaiter. Each later return that does not go through Wait
    // has to hand that task to FreeTask.
    if (!VAwaiter::Init(&waiter.awaiter, loop)) {
        result = kVNetConnectFailed;
        return false;
    }
    // A stream holds one socket at a time, and once Close has run it cannot connect again.
    if (!loop || socket >= 0 || closed) {
        VEventLoop::FreeTask(waiter.awaiter.preparedTask);
        result = kVNetConnectFailed;
        return false;
    }
    bool ipv6 = address.family == kVFamilyIPv6;
    bool usable = address.family == kVFamilyIPv4 || ipv6;
    // A family of 4 or 6 must equal the address's family. Other values, such as the initial 0,
    // allow both kinds.
    if (!usable || ((family == 4 || family == 6) && family != address.family)) {
        VEventLoop::FreeTask(waiter.awaiter.preparedTask);
        result = kVNetConnectFailed;
        return false;
    }
    socket = VSocketOpen(ipv6, kVSockStream);
    if (socket < 0 || !VSocketSetNonBlocking(socket, true) || !BindLocal(socket, ipv6)) {
        bool bindFailed = socket >= 0;
        if (socket >= 0)
            VSocketClose(socket);
        socket = -1;
        VEventLoop::FreeTask(waiter.awaiter.preparedTask);
        result = bindFailed ? kVNetBindFailed : kVNetConnectFailed;
        return false;
    }
    // The callback and its waiter are in place before the connect starts, so an immediate success
    // and a later readiness event report through the same function.
    onConnect = OnConnectDone;
    onConnectUser = &waiter;
    waiter.inProgress = 1;
    if (VSocketConnect(socket, &address)) {
        connecting = 0;
        if (WatchSocket(VIoRead))
            OnConnectDone(this, true, &waiter);
    } else if (errno == EINPROGRESS || errno == EINTR) {
        // A connect interrupted by a signal goes on in the background, just as with EINPROGRESS,
        // so both cases wait for the socket to become ready.
        connecting = 1;
        WatchSocket(VIoRead | VIoWrite);
    } else {
        lastError = VLastError();
        VSocketClose(socket);
        socket = -1;
        result = kVNetConnectFailed;
    }
    waiter.inProgress = 0;
    // This catches a refused connect as well as a failed watch; result has already been set by
    // whichever one failed.
    if (socket < 0) {
        onConnect = nullptr;
        VEventLoop::FreeTask(waiter.awaiter.preparedTask);
        return false;
    }
    if (!waiter.done) {
        pendingConnect = &waiter;
        int32_t outcome = VAwaiter::Wait(&waiter.awaiter, WaitMs(timeoutMs));
        if (waiter.awaiter.closed)
            return false; // closed (perhaps destroyed) meanwhile: nothing here may be touched
        if (pendingConnect == &waiter)
            pendingConnect = nullptr;
        // No completion arrived, so the attempt is abandoned. Close also marks the stream closed,
        // which means that a timed-out stream cannot be used for a further address.
        if (outcome == kVAwaitTimedOut || outcome == kVAwaitCancelled || outcome == kVAwaitNoMemory) {
            onConnect = nullptr;
            result = outcome == kVAwaitTimedOut ? kVNetTimedOut : kVNetConnectFailed;
            if (outcome == kVAwaitTimedOut)
                lastError = kVErrTimedOut;
            Close();
            return false;
        }
    } else {
        VEventLoop::FreeTask(waiter.awaiter.preparedTask);
    }
    onConnect = nullptr;
    onConnectUser = nullptr;
    result = waiter.ok ? kVNetOk : kVNetConnectFailed;
    return waiter.ok;
}

// The readiness callback.

void VTcpStream::OnSocketEvent(int s, int events, void *user) {
    VTcpStream *stream = static_cast<VTcpStream *>(user);
    // An event can still arrive for a descriptor the stream has since given up; it is ignored.
    if (stream->socket != s)
        return;
    VTcpCallbackFrame frame(stream);
    if (stream->connecting) {
        int err = VSocketPendingError(s);
        // Only writability, an error or a hang-up settles a connect, so a lone read event leaves
        // the stream connecting.
        if (err == 0 && !(events & (VIoWrite | VIoError | VIoHangUp)))
            return; // not finished yet
        if (err != 0)
            stream->lastError = VErrorFromSockErr(err);
        stream->connecting = 0;
        // Send queues its bytes while connecting, and this keeps write events on so that they go
        // out once the connection stands.
        stream->writeWatch = stream->outEnd > stream->outStart;
        stream->ApplyWatch();
        if (stream->onConnect) {
            stream->onConnect(stream, err == 0, stream->onConnectUser);
            if (frame.destroyed)
                return;
        }
        // The connect callback may have closed the stream without deleting it.
        if (stream->closed || stream->socket < 0)
            return;
        if (err != 0) {
            stream->Close();
            return;
        }
    }
    // When read is reported too, this branch is skipped and ReadReady finds the end or error
    // itself, after taking the data that is still waiting.
    if ((events & (VIoError | VIoHangUp)) && !(events & VIoRead)) {
        // With output queued, the send in FlushOutput meets the error and closes the stream.
        if ((events & VIoWrite) && stream->writeWatch) {
            stream->FlushOutput();
            return;
        }
        if (stream->readPaused && !(events & VIoError)) {
            // The peer finished sending while reading was paused: what it sent is bounded by the socket's
            // receive buffer, so reading resumes and takes it all.
            stream->readPaused = 0;
            stream->ApplyWatch();
            events |= VIoRead;
        } else {
            // A hang-up with no pending error counts as an orderly end, so readers get 0 rather
            // than an error code.
            int err = VSocketPendingError(s);
            if (err != 0)
                stream->lastError = VErrorFromSockErr(err);
            else
                stream->eofSeen = 1;
            stream->Close();
            return;
        }
    }
    if ((events & VIoWrite) && stream->writeWatch) {
        stream->FlushOutput();
        if (frame.destroyed || stream->closed || stream->socket < 0)
            return;
    }
    if ((events & VIoRead) && !stream->readPaused)
        stream->ReadReady();
}

void VTcpStream::ReadReady() {
    VTcpCallbackFrame frame(this);
    bool failed = false;
    bool ended = false;
    int32_t direct = 0;
    // A waiting reader is served straight from the socket into its own buffer, which saves a copy.
    uint8_t *target = pendingReader ? pendingReader->buffer : nullptr;
    if (target) {
        int r = VSocketRecv(socket, target, pendingReader->length);
        if (r > 0)
            direct = r;
        else if (r == 0)
            ended = true;
        else if (!WouldBlock(errno) && errno != EINTR) {
            lastError = VLastError();
            failed = true;
        }
    }
    int32_t got = 0;
    if (!ended && !failed) {
        if (!readBuffer)
            readBuffer = static_cast<uint8_t *>(VMalloc(kVTcpReadChunk));
        // One call takes at most kVTcpReadChunk bytes here, so a fast sender cannot hold the event
        // loop. If the chunk could not be allocated, the loop is skipped.
        while (readBuffer && got < kVTcpReadChunk) {
            int asked = kVTcpReadChunk - got;
            int r = VSocketRecv(socket, readBuffer + got, asked);
            if (r > 0) {
                got += r;
                // A short read means the socket was emptied for now, so another receive would most
                // likely just block.
                if (r < asked)
                    break;
                continue;
            }
            if (r == 0) {
                ended = true;
                break;
            }
            if (errno == EINTR)
                continue;
            if (!WouldBlock(errno)) {
                lastError = VLastError();
                failed = true;
            }
            break;
        }
    }
    if (direct > 0) {
        // The surplus is stored before the reader is resumed, because the reader may call Read
        // again at once and must find the next bytes in order. With a 100-byte request and 250
        // bytes waiting, 100 go direct and 150 are buffered.
        if (got > 0 && !BufferInput(readBuffer, got))
            failed = true;
        CompleteRead(direct);
        if (frame.destroyed)
            return;
    } else if (got > 0) {
        // The direct receive got nothing but the second one did, so the reader's share is copied
        // from the chunk and the rest is buffered.
        if (pendingReader) {
            int32_t n = got < pendingReader->length ? got : pendingReader->length;
            memcpy(pendingReader->buffer, readBuffer, static_cast<size_t>(n));
            if (got > n && !BufferInput(readBuffer + n, got - n))
                failed = true;
            CompleteRead(failed ? kVErrOutOfMemory : n);
            if (frame.destroyed)
                return;
        } else if (onData) {
            // A waiting reader takes precedence over this callback. The bytes sit in readBuffer,
            // which the next read event overwrites, so the callback must copy what it wants to
            // keep.
            onData(this, readBuffer, got, onDataUser);
            if (frame.destroyed)
                return;
            // The callback returns nothing, so an out-of-memory code in lastError, such as Send
            // leaves when it cannot queue, is what makes the stream close.
            if (lastError == kVErrOutOfMemory)
                failed = true;
        } else if (!BufferInput(readBuffer, got)) {
            failed = true;
        }
    }
    if (closed)
        return;
    if (failed || ended) {
        // Data received before the end has already been delivered or buffered. eofSeen is set
        // before Close so that a later Read drains the buffer and then returns 0.
        if (ended)
            eofSeen = 1;
        Close();
        return;
    }
    // Reading stops while too much input is unread, which lets TCP flow control slow the peer
    // down. Read turns it on again once the amount falls below the mark.
    if (!readPaused && inLength - inStart >= kVTcpInputHighWater) {
        readPaused = 1;
        ApplyWatch();
    }
}

void VTcpStream::CompleteRead(int32_t count) {
    VTcpReadRequest *request = pendingReader;
    // The pointer is cleared before resuming, because the coroutine may start a new Read that
    // registers its own request.
    pendingReader = nullptr;
    if (!request || !VAwaiter::Claim(&request->awaiter))
        return;
    request->result = count;
    ResumeIfAlive(&request->awaiter);
}

// Closing.

void VTcpStream::WakeClosed(VAwaiter *awaiter) {
    // The outcome is stored in the awaiter, which belongs to the waiting method's frame, so that
    // method can return without touching a stream that may be gone. It is set even when the claim
    // fails.
    awaiter->closed = 1;
    awaiter->error = lastError < 0 ? lastError : kVErrNotConnected;
    if (VAwaiter::Claim(awaiter))
        ResumeIfAlive(awaiter);
}

void VTcpStream::Close() {
    if (closed)
        return;
    // Setting this first turns a nested Close, from a callback or the destructor, into a no-op.
    closed = 1;
    connecting = 0;
    onConnect = nullptr;
    onData = nullptr;
    directBuffer = nullptr;
    directLength = 0;
    if (socket >= 0) {
        // Unwatching comes before closing, since the system may hand the same descriptor number to
        // a new socket right away.
        if (loop)
            loop->UnwatchFd(socket);
        VSocketClose(socket);
        socket = -1;
    }
    // Unsent output is discarded, while the input buffer is kept so that Read can still hand out
    // what had arrived.
    VFree(outBuffer);
    outBuffer = nullptr;
    outCapacity = 0;
    outStart = outEnd = 0;
    writeWatch = 0;
    VTcpCloseFn closeFn = onClose;
    void *closeUser = onCloseUser;
    onClose = nullptr;
    onCloseUser = nullptr;
    VTcpCallbackFrame frame(this);
    if (VTcpConnectWaiter *waiter = pendingConnect) {
        pendingConnect = nullptr;
        WakeClosed(&waiter->awaiter);
        if (frame.destroyed)
            return;
    }
    if (VAwaiter *writer = pendingWriter) {
        pendingWriter = nullptr;
        WakeClosed(writer);
        if (frame.destroyed)
            return;
    }
    if (VTcpReadRequest *reader = pendingReader) {
        pendingReader = nullptr;
        reader->awaiter.closed = 1;
        // A reader sees 0, the end of the stream, unless an error was recorded.
        reader->result = lastError < 0 ? lastError : 0;
        if (VAwaiter::Claim(&reader->awaiter))
            ResumeIfAlive(&reader->awaiter);
        if (frame.destroyed)
            return;
    }
    // This comes last because the callback may delete the stream.
    if (closeFn)
        closeFn(this, closeUser);
}

// Reading.

bool VTcpStream::BufferInput(const uint8_t *bytes, int32_t length) {
    if (!bytes || length <= 0)
        return true;
    // Unread bytes are moved to the front so that new ones can follow them. With inStart 100 and
    // inLength 250, 150 bytes move and inLength becomes 150.
    if (inStart > 0) {
        memmove(inBuffer, inBuffer + inStart, static_cast<size_t>(inLength - inStart));
        inLength -= inStart;
        inStart = 0;
    }
    // The sum is made in 64 bits, as two 32-bit lengths could overflow.
    int64_t needed = static_cast<int64_t>(inLength) + length;
    if (needed > kMaxBufferBytes) {
        lastError = kVErrOutOfMemory;
        return false;
    }
    if (needed > inCapacity) {
        int64_t capacity = GrowTo(inCapacity, needed);
        uint8_t *grown = static_cast<uint8_t *>(VRealloc(inBuffer, static_cast<uint64_t>(capacity)));
        if (!grown) {
            lastError = kVErrOutOfMemory;
            return false;
        }
        inBuffer = grown;
        inCapacity = static_cast<int32_t>(capacity);
    }
    memcpy(inBuffer + inLength, bytes, static_cast<size_t>(length));
    inLength += length;
    return true;
}

int32_t VTcpStream::Read(uint8_t *buffer, int32_t length, uint32_t timeoutMs) {
    if (!VCoroutine::Current() || !buffer || length < 1)
        return kVErrInvalidArgument;
    if (VCoroutine::IsCancelled())
        return kVErrCancelled;
    // Buffered input is served before the end and closed checks, so data that arrived before a
    // close is not lost. A Read of 100 with 250 buffered leaves 150 for the next call.
    if (inLength > inStart) {
        int32_t available = inLength - inStart;
        int32_t n = length < available ? length : available;
        memcpy(buffer, inBuffer + inStart, static_cast<size_t>(n));
        inStart += n;
        if (inStart == inLength)
            inStart = inLength = 0;
        if (readPaused && inLength - inStart < kVTcpInputHighWater && socket >= 0 && !closed) {
            readPaused = 0;
            ApplyWatch();
        }
        return n;
    }
    if (eofSeen)
        return lastError < 0 ? lastError : 0;
    if (socket < 0 || closed)
        return lastError < 0 ? lastError : kVErrUnspecified;
    if (readPaused) { // nothing buffered any more: take input from the socket again
        readPaused = 0;
        ApplyWatch();
    }
    VTcpReadRequest request;
    request.buffer = buffer;
    request.length = length;
    request.result = -1;
    if (!VAwaiter::Init(&request.awaiter, loop)) {
        lastError = kVErrOutOfMemory;
        return kVErrOutOfMemory;
    }
    // The stream now points at a request in this method's frame and, through it, at the caller's
    // buffer.
    pendingReader = &request;
    directBuffer = buffer;
    directLength = length;
    int32_t outcome = VAwaiter::Wait(&request.awaiter, WaitMs(timeoutMs));
    // The stream may have been deleted, so only local values are used here.
    if (request.awaiter.closed)
        return outcome == kVAwaitCancelled ? kVErrCancelled : request.result;
    // After a time-out or a cancel the request would otherwise stay registered, and ReadReady
    // would write into memory that is no longer waiting.
    if (pendingReader == &request)
        pendingReader = nullptr;
    directBuffer = nullptr;
    directLength = 0;
    if (outcome == kVAwaitCancelled)
        return kVErrCancelled;
    if (outcome == kVAwaitTimedOut)
        return kVErrTimedOut;
    if (outcome == kVAwaitNoMemory) {
        lastError = kVErrOutOfMemory;
        return kVErrOutOfMemory;
    }
    return request.result;
}

// Writing.

bool VTcpStream::QueueOutput(const uint8_t *bytes, int32_t length) {
    if (length <= 0)
        return true;
    if (!bytes)
        return false;
    int64_t unsent = outEnd - outStart;
    int64_t needed = unsent + length;
    if (needed > kMaxBufferBytes)
        return false;
    // Only the unsent bytes are copied into the larger block, which also drops the part already
    // sent.
    if (outCapacity < needed) {
        int64_t capacity = GrowTo(outCapacity, needed);
        uint8_t *grown = static_cast<uint8_t *>(VMalloc(static_cast<uint64_t>(capacity)));
        if (!grown)
            return false;
        if (unsent > 0)
            memcpy(grown, outBuffer + outStart, static_cast<size_t>(unsent));
        VFree(outBuffer);
        outBuffer = grown;
        outCapacity = static_cast<uint32_t>(capacity);
        outStart = 0;
        outEnd = static_cast<int32_t>(unsent);
    } else if (outCapacity - static_cast<uint32_t>(outEnd) < static_cast<uint32_t>(length)) {
        memmove(outBuffer, outBuffer + outStart, static_cast<size_t>(unsent));
        outStart = 0;
        outEnd = static_cast<int32_t>(unsent);
    }
    memcpy(outBuffer + outEnd, bytes, static_cast<size_t>(length));
    outEnd += length;
    // Queued bytes are sent by FlushOutput on write events, so the first one queued has to switch
    // those events on.
    if (!writeWatch && loop && socket >= 0) {
        writeWatch = 1;
        ApplyWatch();
    }
    return true;
}

void VTcpStream::FlushOutput() {
    if (socket < 0 || !outBuffer)
        return;
    while (outEnd > outStart) {
        int r = VSocketSend(socket, outBuffer + outStart, outEnd - outStart);
        if (r > 0) {
            outStart += r;
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        // Write watching stays on, and the next write event continues from outStart.
        if (r < 0 && WouldBlock(errno))
            return;
        // An error recorded earlier is kept, as it is closer to the cause.
        if (lastError == 0)
            lastError = r == 0 ? kVErrUnspecified : VLastError();
        Close();
        return;
    }
    outStart = outEnd = 0;
    // An empty queue has nothing to send, so write events are switched off until QueueOutput needs
    // them.
    if (writeWatch) {
        writeWatch = 0;
        ApplyWatch();
    }
    // The writer is woken only after the whole queue has gone out. It may delete the stream when
    // resumed, so nothing is touched afterwards, and callers that continue need a frame.
    if (VAwaiter *writer = pendingWriter) {
        pendingWriter = nullptr;
        if (VAwaiter::Claim(writer))
            ResumeIfAlive(writer);
    }
}

// This never waits: a return equal to length means that the bytes were sent or queued, not that
// they have all left.
int32_t VTcpStream::Send(const uint8_t *data, int32_t length) {
    if (socket < 0 || closed || length < 0)
        return -1;
    if (length == 0)
        return 0;
    if (!data)
        return -1;
    // Older queued bytes must go first to keep the order. Flushing can resume a waiting writer or
    // close the stream, hence the frame.
    if (!connecting && outEnd > outStart) {
        VTcpCallbackFrame frame(this);
        FlushOutput();
        if (frame.destroyed)
            return -1;
        if (closed || socket < 0)
            return -1;
    }
    if (connecting || outEnd > outStart) {
        if (QueueOutput(data, length))
            return length;
        lastError = kVErrOutOfMemory;
        return kVErrOutOfMemory;
    }
    int32_t sent = 0;
    while (sent < length) {
        int r = VSocketSend(socket, data + sent, length - sent);
        if (r > 0) {
            sent += r;
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && WouldBlock(errno)) {
            // The socket is full, so the rest is queued and the whole length is reported. If 6000
            // of 10000 bytes were accepted, 4000 are queued and 10000 is returned.
            if (QueueOutput(data + sent, length - sent))
                return length;
            lastError = kVErrOutOfMemory;
            // When queuing fails after a partial send, the caller learns how many bytes did go
            // out.
            return sent > 0 ? sent : kVErrOutOfMemory;
        }
        break;
    }
    if (sent == length)
        return length;
    if (lastError == 0)
        lastError = VLastError();
    Close();
    return -1;
}

int32_t VTcpStream::Write(const uint8_t *data, int32_t length) {
    if (!VCoroutine::Current() || !data || length < 1)
        return kVErrInvalidArgument;
    if (VCoroutine::IsCancelled())
        return kVErrCancelled;
    if (socket < 0 || closed)
        return lastError < 0 ? lastError : kVErrNotConnected;
    int32_t r = Send(data, length);
    if (r < 0) {
        int32_t systemError = VLastError();
        return lastError < 0 ? lastError : systemError;
    }
    // The queue is checked again after each wake-up, since other code may have queued more before
    // this coroutine ran.
    while (outEnd > outStart && !closed) {
        VAwaiter awaiter;
        if (!VAwaiter::Init(&awaiter, loop))
            return kVErrOutOfMemory;
        pendingWriter = &awaiter;
        int32_t outcome = VAwaiter::Wait(&awaiter, -1);
        if (awaiter.closed)
            return awaiter.error; // closed (perhaps destroyed) meanwhile
        if (pendingWriter == &awaiter)
            pendingWriter = nullptr;
        // Cancelling ends only the wait; the bytes stay queued and are still sent as the socket
        // allows.
        if (outcome == kVAwaitCancelled)
            return kVErrCancelled;
        if (outcome == kVAwaitNoMemory)
            return kVErrOutOfMemory;
    }
    if (closed)
        return lastError < 0 ? lastError : kVErrNotConnected;
    return r;
}
