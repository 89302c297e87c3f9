// Connecting a TCP stream by host name: the lookup through the process-wide resolver, the family
// interleaving, the connection race over several addresses, and the SOCKS4/4a and SOCKS5 client handshakes.
// Every step of one operation shares one time budget.
#include "velora/VClasses/Net/VTcpStream.h"

#include "velora/VClasses/Async/VAwaiter.h"
#include "velora/VClasses/Async/VCoroutine.h"
#include "velora/VClasses/Async/VEventLoop.h"
#include "velora/VClasses/Base/VAssert.h"
#include "velora/VClasses/Base/VOsLayer.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"
#include "velora/VClasses/Net/VDnsResolver.h"
#include "velora/VClasses/Net/VSocket.h"

#include <errno.h>
#include <string.h>

namespace {

// Budget is one operation's time budget: a deadline fixed at its start, or none.
struct Budget {
    // Time on the monotonic clock in milliseconds, so changes of the wall clock do not move it.
    uint64_t deadline; // 0: no limit

    explicit Budget(uint32_t timeoutMs) : deadline(timeoutMs ? VOsMonotonicMs() + timeoutMs : 0) {}

    // Left stores the milliseconds a step may take (0: no limit; at least 1 otherwise) and is false when the
    // deadline has passed.
    bool Left(uint32_t *out) const {
        *out = 0;
        if (!deadline)
            return true;
        uint64_t now = VOsMonotonicMs();
        // Equality counts as spent, so the remainder is at least 1 and cannot be mistaken for the
        // 0 that means no limit. With a deadline of 5000, a clock of 4990 gives 10 and a clock of
        // 5000 gives false.
        if (now >= deadline)
            return false;
        uint64_t left = deadline - now;
        *out = left > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(left);
        return true;
    }
};

// TimedOut records a spent budget on |stream| and returns false.
bool TimedOut(VTcpStream *stream) {
    // Both fields are set: lastError takes the operation error and result the transfer code for
    // the same event.
    stream->lastError = kVErrTimedOut;
    stream->result = kVNetTimedOut;
    return false;
}

// A family other than 4 or 6 admits both IP families, but still refuses empty and local records.
bool FamilyAllows(int32_t family, const VSockAddr &address) {
    if (family == 4)
        return address.family == kVFamilyIPv4;
    if (family == 6)
        return address.family == kVFamilyIPv6;
    return address.family == kVFamilyIPv4 || address.family == kVFamilyIPv6;
}

} // namespace

// Ordering.

void VTcpInterleaveFamilies(const VSockAddr *addresses, int32_t count, bool preferIPv6, VSockAddr *out) {
    // The two arrays must not overlap, because the cursors still read |addresses| after records
    // have been written to |out|.
    VAssert(count <= 0 || out + count <= addresses || addresses + count <= out);
    // The preferred family leads; a record of another family counts as "other", so none is
    // dropped.
    uint8_t first = preferIPv6 ? kVFamilyIPv6 : kVFamilyIPv4;
    int32_t nextFirst = 0;
    int32_t nextOther = 0;
    int32_t written = 0;
    bool takeFirst = true;
    // Each cursor walks the list for its family; when one runs out the other's remaining records follow.
    while (written < count) {
        int32_t *cursor = takeFirst ? &nextFirst : &nextOther;
        bool wantFirst = takeFirst;
        // Skips records of the wrong side. Each cursor moves forward only, so the order within a
        // family is kept.
        while (*cursor < count && (addresses[*cursor].family == first) != wantFirst)
            ++*cursor;
        if (*cursor < count) {
            out[written++] = addresses[(*cursor)++];
        } else {
            // One side is used up, so the other side's records follow from where its cursor
            // stands. With IPv6 preferred, the list A4 B4 C4 D6 gives D6, A4, then B4 and C4 from
            // this branch.
            int32_t *rest = takeFirst ? &nextOther : &nextFirst;
            bool restFirst = !takeFirst;
            for (; *rest < count && written < count; ++*rest) {
                if ((addresses[*rest].family == first) == restFirst)
                    out[written++] = addresses[*rest];
            }
            return;
        }
        takeFirst = !takeFirst;
    }
}

// Reads the text in one pass, closing a part at each dot and at the final NUL. Leading zeros count
// as decimal, so 010 is 10; the SOCKS code calls LookupKind first, which refuses such spellings.
// |out| is written on success only.
bool VTcpParseDottedIPv4(const char *text, uint8_t out[4]) {
    if (!text)
        return false;
    int part = 0;
    int digits = 0;
    uint32_t value = 0;
    uint8_t bytes[4];
    for (const char *p = text;; ++p) {
        if (*p >= '0' && *p <= '9') {
            value = value * 10 + static_cast<uint32_t>(*p - '0');
            // Testing after each digit keeps the value at 2559 or less, so a long run of digits
            // cannot overflow it.
            if (value > 255)
                return false;
            ++digits;
            continue;
        }
        if (*p != '.' && *p != 0)
            return false;
        // No digits means an empty part, as in "1..2" or "1.2.3.". The part test must come before
        // the store below: in 1.2.3.4.5 the fifth part arrives with |part| at 4, one past the
        // array.
        if (digits == 0 || part > 3)
            return false;
        bytes[part++] = static_cast<uint8_t>(value);
        value = 0;
        digits = 0;
        if (*p == 0)
            break;
    }
    // Too few parts, such as 1.2.3, get this far and are refused here.
    if (part != 4)
        return false;
    memcpy(out, bytes, 4);
    return true;
}

// Connecting by name.

bool VTcpStream::Connect(const char *host, uint16_t port, uint32_t timeoutMs) {
    // The lookup and the race suspend the caller, so there must be a current coroutine that is not
    // cancelled. This early refusal leaves |result| as it was.
    if (!host || !VCoroutine::Current() || VCoroutine::IsCancelled())
        return false;
    Budget budget(timeoutMs);
    uint32_t lookupMs = 0;
    if (timeoutMs) {
        // The lookup gets at most half of the time, so a slow resolver still leaves some for
        // connecting: 3000 gives 1500. A limit of 1 would round down to 0, the value passed for an
        // unlimited operation, and is raised to 1.
        lookupMs = timeoutMs / 2;
        if (lookupMs == 0)
            lookupMs = 1;
    }
    VSockAddr addresses[kVDnsMaxAddresses];
    uint64_t started = VOsMonotonicMs();
    VDnsQuery query(loop);
    int32_t count = query.Resolve(host, addresses, kVDnsMaxAddresses, family, lookupMs);
    // Stored before the count is checked, so a failed lookup also leaves its duration.
    resolveMs = static_cast<int32_t>(VOsMonotonicMs() - started);
    if (count <= 0) {
        result = kVNetNoName;
        return false;
    }
    uint32_t left = 0;
    // What the lookup did not use goes to the connect step: after 200 of 3000 ms, about 2800 are
    // left.
    if (!budget.Left(&left))
        return TimedOut(this);
    bool has4 = false;
    bool has6 = false;
    for (int32_t i = 0; i < count; ++i) {
        addresses[i].port = port;
        has4 |= addresses[i].family == kVFamilyIPv4;
        has6 |= addresses[i].family == kVFamilyIPv6;
    }
    // A single address needs no race and no route probe.
    if (count == 1)
        return ConnectAddr(addresses[0], left);
    // With one family there is nothing to interleave, so the resolver's order stands and the probe
    // is skipped.
    if (!(has4 && has6))
        return ConnectRace(addresses, count, left);
    VSockAddr ordered[kVDnsMaxAddresses];
    // The route probe decides just which family goes first; the other one still takes part in the
    // race.
    VTcpInterleaveFamilies(addresses, count, VNetHasIPv6Route(), ordered);
    return ConnectRace(ordered, count, left);
}

// The connection race.

struct VConnectRace;

// VConnectAttempt is one address of a race.
struct VConnectAttempt {
    VConnectRace *race;
    VSockAddr address;
    // Owned by the attempt until CloseAttempt closes it or Win moves it to winnerSocket.
    int32_t socket; // -1 none
    // Set while the connect is under way; each set flag is counted once in the race's
    // pendingCount.
    uint8_t pending;
    // Set while the event loop holds a watch on the socket that points back to this attempt.
    uint8_t watched;
    uint8_t failed;
};

// VConnectRace lives on the connecting coroutine's stack for the length of ConnectRace.
struct VConnectRace {
    VEventLoop *loop;
    VTcpStream *stream;
    VConnectAttempt attempts[kVTcpMaxRaceAttempts];
    int32_t attemptCount;
    // Index of the next address to try. It only grows, so an address is tried at most once.
    int32_t nextIndex;
    int32_t pendingCount;
    // The connected socket, owned by the race until ConnectRace hands it to the stream; -1 for
    // none.
    int32_t winnerSocket;
    uint8_t won;
    // Once set, late events and timers do nothing.
    uint8_t finished;
    // Set only while the coroutine is suspended in VAwaiter::Wait; Finish resumes it in that case
    // alone.
    uint8_t waiting;
    uint8_t bindFailed;
    // Timer that starts the next attempt; 0 when none is running.
    uint64_t staggerTimerId;
    VAwaiter awaiter; // its timer is the overall time-out

    static void StartNext(VConnectRace *race);
    static void OnAttemptEvent(int socket, int events, void *attempt);
    static void OnStaggerTimer(void *race);
    static void Win(VConnectAttempt *attempt);
    static void Finish(VConnectRace *race, bool won);
    static void CloseAttempt(VConnectAttempt *attempt);
    static void Fail(VConnectAttempt *attempt);
};

// Can be called again on the same attempt, because the socket is -1 after the first time. Finish
// and ConnectRace both rely on this when they sweep over all the attempts.
void VConnectRace::CloseAttempt(VConnectAttempt *attempt) {
    if (attempt->socket < 0)
        return;
    // The watch goes before the close: the system may give the same descriptor number to a new
    // socket, which the old watch would then hit.
    if (attempt->watched)
        attempt->race->loop->UnwatchFd(attempt->socket);
    attempt->watched = 0;
    VSocketClose(attempt->socket);
    attempt->socket = -1;
    if (attempt->pending) {
        attempt->pending = 0;
        --attempt->race->pendingCount;
    }
}

void VConnectRace::Fail(VConnectAttempt *attempt) {
    CloseAttempt(attempt);
    attempt->failed = 1;
}

// Starts attempts until one is under way with a timer for its successor, one connects at once, or
// the addresses run out. It is called at the start, by the stagger timer and after a failed
// attempt, so a failure brings the next address forward without waiting for the timer.
void VConnectRace::StartNext(VConnectRace *race) {
    if (race->finished)
        return;
    // After a failed attempt the timer may still be running; it is cancelled so that it cannot
    // start a further address too early.
    if (race->staggerTimerId) {
        race->loop->CancelTimer(race->staggerTimerId);
        race->staggerTimerId = 0;
    }
    while (race->nextIndex < race->attemptCount) {
        VConnectAttempt *attempt = &race->attempts[race->nextIndex++];
        bool ipv6 = attempt->address.family == kVFamilyIPv6;
        int s = VSocketOpen(ipv6, kVSockStream);
        if (s < 0) {
            attempt->failed = 1;
            continue;
        }
        if (!VSocketSetNonBlocking(s, true) || !race->stream->BindLocal(s, ipv6)) {
            VSocketClose(s);
            attempt->failed = 1;
            // If no attempt wins, this flag makes ConnectRace report kVNetBindFailed instead of
            // kVNetConnectFailed.
            race->bindFailed = 1;
            continue;
        }
        attempt->socket = s;
        // Marked and counted before connecting, because Win and Fail both take the attempt out of
        // pendingCount again.
        attempt->pending = 1;
        ++race->pendingCount;
        // A connect can succeed at once even on a non-blocking socket; no event is needed then,
        // and the race ends here.
        if (VSocketConnect(s, &attempt->address)) {
            Win(attempt);
            return;
        }
        // After EINTR the connect goes on in the background just as after EINPROGRESS, so both
        // wait for the socket to become writable.
        if ((errno == EINPROGRESS || errno == EINTR) &&
            race->loop->WatchFd(s, VIoRead | VIoWrite, OnAttemptEvent, attempt)) {
            attempt->watched = 1;
            // The last address has no successor to start, so no timer is set and the race waits
            // for events.
            if (race->nextIndex >= race->attemptCount)
                return;
            race->staggerTimerId = race->loop->AddTimer(kVTcpRaceStaggerMs, OnStaggerTimer, race);
            if (race->staggerTimerId)
                return;
            continue; // no timer: start the next attempt at once
        }
        race->stream->lastError = VLastError();
        Fail(attempt);
    }
    // The addresses are used up. Attempts still under way keep the race open; with none left it is
    // lost.
    if (race->pendingCount == 0)
        Finish(race, false);
}

void VConnectRace::OnAttemptEvent(int s, int events, void *user) {
    VConnectAttempt *attempt = static_cast<VConnectAttempt *>(user);
    VConnectRace *race = attempt->race;
    // Drops an event that arrives after the race was decided or after this attempt gave up its
    // socket.
    if (race->finished || !attempt->pending || attempt->socket != s)
        return;
    // The error is read before the events are judged, because a failed connect also makes the
    // socket writable.
    int err = VSocketPendingError(s);
    if (err != 0) {
        race->stream->lastError = VErrorFromSockErr(err);
        Fail(attempt);
        StartNext(race);
        return;
    }
    // Writable with no pending error means the connection is made. A merely readable event falls
    // through and leaves the attempt pending.
    if (events & VIoWrite) {
        Win(attempt);
        return;
    }
    if (events & (VIoError | VIoHangUp)) {
        Fail(attempt);
        StartNext(race);
    }
}

void VConnectRace::OnStaggerTimer(void *user) {
    VConnectRace *race = static_cast<VConnectRace *>(user);
    // The timer has fired, so its id is cleared before StartNext, which would otherwise try to
    // cancel it.
    race->staggerTimerId = 0;
    StartNext(race);
}

void VConnectRace::Win(VConnectAttempt *attempt) {
    VConnectRace *race = attempt->race;
    // The race's watch is removed because it points at an attempt on the coroutine's stack;
    // ConnectRace sets up the stream's own watch later.
    if (attempt->watched)
        race->loop->UnwatchFd(attempt->socket);
    attempt->watched = 0;
    attempt->pending = 0;
    --race->pendingCount;
    // The socket leaves the attempt before Finish runs, otherwise the sweep there would close the
    // winner with the losers.
    race->winnerSocket = attempt->socket;
    attempt->socket = -1;
    Finish(race, true);
}

// Settles the race once: it stops the timer, closes the losing sockets and then wakes the
// coroutine if it waits. The result fields are left to ConnectRace, which reads |won| and
// winnerSocket.
void VConnectRace::Finish(VConnectRace *race, bool won) {
    if (race->finished)
        return;
    race->won = won;
    race->finished = 1;
    if (race->staggerTimerId) {
        race->loop->CancelTimer(race->staggerTimerId);
        race->staggerTimerId = 0;
    }
    for (int32_t i = 0; i < race->attemptCount; ++i)
        CloseAttempt(&race->attempts[i]);
    if (!VAwaiter::Claim(&race->awaiter)) {
        // The overall time-out or a cancellation came first: nobody takes the winner.
        if (race->winnerSocket >= 0)
            VSocketClose(race->winnerSocket);
        race->winnerSocket = -1;
        return;
    }
    // When StartNext settles the race inside ConnectRace, the coroutine is still running and must
    // not be resumed. Resuming comes last, and the callers touch the race no more, since it lives
    // on the stack of the resumed coroutine.
    if (race->waiting && race->awaiter.coroutine && !race->awaiter.coroutine->finished)
        VCoroutine::Resume(race->awaiter.coroutine);
}

// Sets up the race on its own stack, starts the first attempt and suspends until Finish wakes it
// or the time runs out. Before it returns, the timer, the watches and the losing sockets must be
// gone, as the loop's callbacks hold pointers into this stack frame.
bool VTcpStream::ConnectRace(const VSockAddr *addresses, int32_t count, uint32_t timeoutMs) {
    if (!VCoroutine::Current() || !addresses || count <= 0 || !loop || VCoroutine::IsCancelled())
        return false;
    result = kVNetOk;
    VConnectRace race;
    race.loop = loop;
    race.stream = this;
    race.attemptCount = 0;
    // Addresses outside the stream's family are skipped and do not use up a slot; once
    // kVTcpMaxRaceAttempts slots are filled, the remaining addresses are not tried.
    for (int32_t i = 0; i < count && race.attemptCount < kVTcpMaxRaceAttempts; ++i) {
        if (!FamilyAllows(family, addresses[i]))
            continue;
        race.attempts[race.attemptCount++] = {&race, addresses[i], -1, 0, 0, 0};
    }
    if (race.attemptCount == 0) {
        result = kVNetConnectFailed;
        return false;
    }
    // Checked before the awaiter is set up, so there is nothing to undo on this path.
    if (race.attemptCount == 1)
        return ConnectAddr(race.attempts[0].address, timeoutMs);
    race.nextIndex = race.pendingCount = 0;
    race.winnerSocket = -1;
    race.won = race.finished = race.waiting = race.bindFailed = 0;
    race.staggerTimerId = 0;
    if (!VAwaiter::Init(&race.awaiter, loop)) {
        result = kVNetConnectFailed;
        return false;
    }
    VConnectRace::StartNext(&race);
    // Stands for a race that StartNext settled at once, for which no wait takes place.
    int32_t outcome = kVAwaitWoken;
    if (!race.finished) {
        race.waiting = 1;
        // Wait takes a signed limit: 0 becomes -1 for none, and values above 0x7FFFFFFF are cut to
        // it so that they do not turn negative.
        outcome = VAwaiter::Wait(&race.awaiter, timeoutMs ? (timeoutMs > 0x7FFFFFFFu ? 0x7FFFFFFF
                                                                               : static_cast<int32_t>(timeoutMs))
                                                          : -1);
        race.waiting = 0;
    } else {
        // No wait took place, so the task prepared for the wake-up is freed here and its pointer
        // cleared.
        VEventLoop::FreeTask(race.awaiter.preparedTask);
        race.awaiter.preparedTask = nullptr;
    }
    // Being woken is not enough: without |finished| the wake-up did not come from a settled race.
    bool gaveUp = outcome != kVAwaitWoken || !race.finished;
    // Set before the clean-up, so that a callback running late finds the race over.
    race.finished = 1;
    if (race.staggerTimerId) {
        loop->CancelTimer(race.staggerTimerId);
        race.staggerTimerId = 0;
    }
    for (int32_t i = 0; i < race.attemptCount; ++i)
        VConnectRace::CloseAttempt(&race.attempts[i]);
    if (gaveUp) {
        // If Finish lost the claim it has already closed the winner and stored -1, so the socket
        // is not closed twice.
        if (race.winnerSocket >= 0)
            VSocketClose(race.winnerSocket);
        if (outcome == kVAwaitTimedOut)
            return TimedOut(this);
        result = kVNetConnectFailed;
        return false;
    }
    if (!race.won || race.winnerSocket < 0) {
        result = race.bindFailed ? kVNetBindFailed : kVNetConnectFailed;
        return false;
    }
    connecting = 0;
    // While the coroutine was suspended, the stream may have been closed or given another socket.
    // The winner is then closed, since the stream can own only one.
    if (socket >= 0 || closed) {
        if (race.winnerSocket != socket)
            VSocketClose(race.winnerSocket);
        result = kVNetConnectFailed;
        return false;
    }
    // Ownership passes to the stream here, and lastError, which failed attempts may have set, is
    // cleared below.
    socket = race.winnerSocket;
    eofSeen = 0;
    lastError = 0;
    VSocketSetNonBlocking(socket, true);
    if (!WatchSocket(VIoRead))
        return false;
    result = kVNetOk;
    return true;
}

// SOCKS.

namespace {

// ReadExact reads exactly |length| bytes within the budget; false (stream closed) otherwise.
bool ReadExact(VTcpStream *stream, const Budget &budget, uint8_t *buffer, int32_t length) {
    int32_t got = 0;
    // A read may return fewer bytes than asked for: a reply of 8 bytes can come as 3 and then 5.
    // Each round asks for the rest with the time that is left, so a slow proxy cannot restart the
    // limit with each piece.
    while (got < length) {
        uint32_t left = 0;
        if (!budget.Left(&left)) {
            TimedOut(stream);
            stream->Close();
            return false;
        }
        int32_t r = stream->Read(buffer + got, length - got, left);
        // Zero is the end of the stream. It fails like an error, because a partial handshake reply
        // is of no use.
        if (r <= 0) {
            if (r == kVErrTimedOut)
                TimedOut(stream);
            stream->Close();
            return false;
        }
        got += r;
    }
    return true;
}

// WriteAll writes |length| bytes; false (stream closed) when not all went out or the budget is spent.
bool WriteAll(VTcpStream *stream, const Budget &budget, const uint8_t *bytes, int32_t length) {
    uint32_t left = 0;
    if (!budget.Left(&left)) {
        TimedOut(stream);
        stream->Close();
        return false;
    }
    if (stream->Write(bytes, length) == length)
        return true;
    stream->Close();
    return false;
}

// IsSocksTarget refuses a target the proxy could read as a number in another way than the certificate check
// does (127.1, 0x7f.1, 127.0.0.010, ...): the proxy resolves names itself, so such text never leaves here.
bool IsSocksTarget(const char *targetHost) {
    return VSockAddrList::LookupKind(targetHost) != kVLookupRefused;
}

} // namespace

// Settles the target address first, then connects to the proxy and exchanges one request and one
// reply. After success the stream carries the data of the target connection. A failure once the
// proxy is connected closes the stream.
bool VTcpStream::ConnectSocks4(const char *targetHost, uint16_t targetPort, const char *proxyHost,
                               uint16_t proxyPort, const char *userId, bool proxyResolves, uint32_t timeoutMs) {
    if (!targetHost || !*targetHost || !proxyHost || !*proxyHost || !IsSocksTarget(targetHost))
        return false;
    size_t hostLength = strlen(targetHost);
    size_t userLength = userId ? strlen(userId) : 0;
    // These limits keep the request within its 520 bytes: 8 fixed, then at most 255 and a 0 for
    // each of the two texts.
    if (hostLength > 255 || userLength > 255)
        return false;
    Budget budget(timeoutMs);
    uint8_t address[4];
    bool socks4a = false;
    if (!VTcpParseDottedIPv4(targetHost, address)) {
        if (proxyResolves) {
            socks4a = true;
            address[0] = address[1] = address[2] = 0;
            address[3] = 1;
        } else {
            uint32_t left = 0;
            if (!loop || !budget.Left(&left))
                return !loop ? false : TimedOut(this);
            VSockAddr resolved;
            VDnsQuery query(loop);
            // The SOCKS4 request has room for four address bytes only, so the lookup asks for one
            // IPv4 address.
            if (query.Resolve(targetHost, &resolved, 1, 4, left) != 1)
                return false;
            memcpy(address, resolved.address, 4);
        }
    }
    uint32_t left = 0;
    if (!budget.Left(&left))
        return TimedOut(this);
    if (!Connect(proxyHost, proxyPort, left))
        return false;
    // 8 fixed bytes, the user id and its 0, and in the SOCKS4a form the host and its 0.
    uint8_t request[8 + 256 + 256];
    int32_t length = 0;
    // Protocol version 4, then command 1, which asks for an outgoing connection.
    request[length++] = 4;
    request[length++] = 1;
    // The port goes out high byte first: 443 is sent as 1 and 187.
    request[length++] = static_cast<uint8_t>(targetPort >> 8);
    request[length++] = static_cast<uint8_t>(targetPort);
    memcpy(request + length, address, 4);
    length += 4;
    memcpy(request + length, userId ? userId : "", userLength);
    length += static_cast<int32_t>(userLength);
    request[length++] = 0;
    if (socks4a) {
        memcpy(request + length, targetHost, hostLength);
        length += static_cast<int32_t>(hostLength);
        request[length++] = 0;
    }
    if (!WriteAll(this, budget, request, length))
        return false;
    uint8_t reply[8];
    if (!ReadExact(this, budget, reply, 8))
        return false;
    // The reply starts with a 0 byte, and 90 means granted. The six bytes after them are not used,
    // but all 8 are read so that the next read starts with the target's data.
    if (reply[0] != 0 || reply[1] != 90) {
        Close();
        return false;
    }
    return true;
}

// Connects to the proxy, agrees on a login method, logs in if asked to, and then requests the
// target. Each step reads its whole answer before the next one is sent, and a failure after
// connecting closes the stream.
bool VTcpStream::ConnectSocks5(const char *targetHost, uint16_t targetPort, const char *proxyHost,
                               uint16_t proxyPort, const char *user, const char *password, uint32_t timeoutMs) {
    // User and password must both be given or both be null; one without the other is refused
    // before connecting.
    if (!targetHost || !*targetHost || !proxyHost || !*proxyHost || (!user) != (!password) ||
        !IsSocksTarget(targetHost))
        return false;
    size_t hostLength = strlen(targetHost);
    if (hostLength > 255)
        return false;
    // Two empty strings count as no credentials, so the login method is not offered for them.
    bool offerCredentials = user && (*user || *password);
    Budget budget(timeoutMs);
    uint32_t left = 0;
    if (!budget.Left(&left))
        return TimedOut(this);
    if (!Connect(proxyHost, proxyPort, left))
        return false;
    // Version 5, the number of methods, then the methods: 0 is no login, 2 is user name and
    // password.
    const uint8_t greetingPlain[] = {5, 1, 0};
    const uint8_t greetingCredentials[] = {5, 2, 0, 2};
    bool sent = offerCredentials ? WriteAll(this, budget, greetingCredentials, sizeof(greetingCredentials))
                                 : WriteAll(this, budget, greetingPlain, sizeof(greetingPlain));
    if (!sent)
        return false;
    uint8_t selection[2];
    if (!ReadExact(this, budget, selection, 2))
        return false;
    // 255 means the proxy accepts none of the methods. Method 2 is taken only if it was offered,
    // so |user| and |password| are not null in the login below.
    if (selection[0] != 5 || selection[1] == 255 || (selection[1] != 0 && selection[1] != 2) ||
        (selection[1] == 2 && !offerCredentials)) {
        Close();
        return false;
    }
    if (selection[1] == 2) {
        size_t userLength = strlen(user);
        size_t passwordLength = strlen(password);
        // The login message holds each length in one byte, and both texts must have 1 to 255
        // bytes. This is checked only once the proxy asks for the login, so a proxy that needs
        // none accepts such credentials unread.
        if (userLength < 1 || userLength > 255 || passwordLength < 1 || passwordLength > 255) {
            Close();
            return false;
        }
        // Version, two length bytes and two texts of at most 255 bytes: 513.
        uint8_t credentials[513];
        int32_t length = 0;
        credentials[length++] = 1;
        credentials[length++] = static_cast<uint8_t>(userLength);
        memcpy(credentials + length, user, userLength);
        length += static_cast<int32_t>(userLength);
        credentials[length++] = static_cast<uint8_t>(passwordLength);
        memcpy(credentials + length, password, passwordLength);
        length += static_cast<int32_t>(passwordLength);
        bool written = WriteAll(this, budget, credentials, length);
        // The copy of the password is wiped before the result is looked at, so a failed write
        // clears it too.
        VSecureZero(credentials, sizeof(credentials));
        if (!written)
            return false;
        uint8_t answer[2];
        if (!ReadExact(this, budget, answer, 2))
            return false;
        if (answer[0] != 1 || answer[1] != 0) {
            Close();
            return false;
        }
    }
    // Four fixed bytes, a length byte, a name of up to 255 bytes and the port: the longest of the
    // three address forms.
    uint8_t request[4 + 1 + 255 + 2];
    int32_t length = 0;
    request[length++] = 5;
    request[length++] = 1;
    request[length++] = 0;
    uint8_t ipv4[4];
    VSockAddr literal;
    if (VTcpParseDottedIPv4(targetHost, ipv4)) {
        request[length++] = 1;
        memcpy(request + length, ipv4, 4);
        length += 4;
    } else if (VSockAddr::FromLiteral(&literal, targetHost, 0), literal.family == kVFamilyIPv6) {
        request[length++] = 4;
        memcpy(request + length, literal.address, 16);
        length += 16;
    } else {
        request[length++] = 3;
        // The name goes out with its length in one byte and no closing 0, hence the limit of 255
        // above; example.org is sent as 11 and its 11 characters.
        request[length++] = static_cast<uint8_t>(hostLength);
        memcpy(request + length, targetHost, hostLength);
        length += static_cast<int32_t>(hostLength);
    }
    request[length++] = static_cast<uint8_t>(targetPort >> 8);
    request[length++] = static_cast<uint8_t>(targetPort);
    if (!WriteAll(this, budget, request, length))
        return false;
    uint8_t head[4];
    if (!ReadExact(this, budget, head, 4))
        return false;
    // The second byte is the proxy's answer, where 0 means connected. The fourth, used below,
    // gives the type of the address that follows.
    if (head[0] != 5 || head[1] != 0) {
        Close();
        return false;
    }
    // Counts the bytes still to come, the address and its two port bytes: 6 for IPv4, 18 for IPv6,
    // and for a name its length plus 2.
    int32_t tail = 0;
    if (head[3] == 1) {
        tail = 4 + 2;
    } else if (head[3] == 4) {
        tail = 16 + 2;
    } else if (head[3] == 3) {
        uint8_t nameLength = 0;
        if (!ReadExact(this, budget, &nameLength, 1))
            return false;
        tail = nameLength + 2;
    } else {
        Close();
        return false;
    }
    // The address itself is not needed, but must be read or it would appear as the first data from
    // the target. A name of 255 bytes leaves 257 to read, which takes a round of 256 and one of 1.
    uint8_t discard[256];
    while (tail > 0) {
        int32_t piece = tail < 256 ? tail : 256;
        if (!ReadExact(this, budget, discard, piece))
            return false;
        tail -= piece;
    }
    return true;
}
