// The system half of the socket layer on BSD sockets: creation without inheritance, non-blocking mode,
// transfers that never raise SIGPIPE, system address records, literal parsing and name lookup.
#include "velora/VClasses/Net/VSocket.h"

#include "velora/VClasses/Base/VAllocator.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>

namespace {

// kDefaultIPv6ProbeTarget is a public IPv6 resolver address that is routed wherever IPv6 reaches the
// Internet.
constexpr const char *kDefaultIPv6ProbeTarget = "2001:4860:4860::8888";
// Room for 63 literal characters, two brackets and the closing NUL: 66 bytes.
constexpr int kProbeTargetSize = kVSockLiteralMax + 3;

// A zero first byte, which is also the start-up state, makes VNetHasIPv6Route use the default
// target.
char gIPv6ProbeTarget[kProbeTargetSize];

// One system address built from a VSockAddr.
struct SystemAddress {
    // The forms share storage, so bind and connect can take &base whichever member was filled in.
    union {
        sockaddr base;
        sockaddr_in v4;
        sockaddr_in6 v6;
        sockaddr_un local;
    };
    // Size of the form that was filled in, as bind and connect expect it; it stays 0 when
    // ToSystemAddress fails.
    socklen_t length;
};

// ToSystemAddress builds |out| from |address|; false for families and paths that cannot be used.
bool ToSystemAddress(const VSockAddr *address, SystemAddress *out) {
    // Zeroing first also clears the fields not set below, such as the IPv6 flow label and scope
    // id.
    memset(out, 0, sizeof(*out));
    if (!address)
        return false;
    switch (address->family) {
    case kVFamilyIPv4:
        out->v4.sin_family = AF_INET;
        out->v4.sin_port = htons(address->port);
        memcpy(&out->v4.sin_addr, address->address, 4);
        out->length = sizeof(sockaddr_in);
        return true;
    case kVFamilyIPv6:
        out->v6.sin6_family = AF_INET6;
        out->v6.sin6_port = htons(address->port);
        memcpy(&out->v6.sin6_addr, address->address, 16);
        out->length = sizeof(sockaddr_in6);
        return true;
    case kVFamilyLocal: {
        // The bounded scan cannot run past the field: a path without a NUL gives 108 and is
        // refused by the length check, so at most 107 bytes are copied and the NUL still fits.
        size_t length = strnlen(address->path, kVSockPathSize);
        // Abstract names (leading @) are refused: the local path must name a file-system object.
        if (length == 0 || length >= kVSockPathSize || address->path[0] == '@')
            return false;
        out->local.sun_family = AF_UNIX;
        memcpy(out->local.sun_path, address->path, length);
        out->local.sun_path[length] = 0;
        out->length = sizeof(sockaddr_un);
        return true;
    }
    default:
        return false;
    }
}

// FromSystemAddress fills |out| from an IPv4 or IPv6 system address with |port|; false for other families.
bool FromSystemAddress(const sockaddr *address, uint16_t port, VSockAddr *out) {
    // Clearing first means a family that is not supported leaves an empty record, not a
    // half-filled one.
    VSockAddr::Clear(out);
    if (address->sa_family == AF_INET) {
        out->family = kVFamilyIPv4;
        memcpy(out->address, &reinterpret_cast<const sockaddr_in *>(address)->sin_addr, 4);
    } else if (address->sa_family == AF_INET6) {
        out->family = kVFamilyIPv6;
        memcpy(out->address, &reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr, 16);
    } else {
        return false;
    }
    out->port = port;
    return true;
}

// InvalidArgument sets errno for a call refused before reaching the system and returns -1.
int InvalidArgument() {
    errno = EINVAL;
    return -1;
}

} // namespace

bool VNetStartup() {
    // BSD sockets need no start-up; SIGPIPE is avoided per call with MSG_NOSIGNAL.
    return true;
}

int VSocketCreate(int family, int type, int protocol) {
    // Setting close-on-exec in the socket call leaves no moment in which another thread's fork and
    // exec could inherit the descriptor.
    int s = socket(family, type | SOCK_CLOEXEC, protocol);
    if (s >= 0)
        return s;
    // If the first call fails for whatever reason, the plain form is tried and the flag is set
    // afterwards. The errno a caller sees after a failure is the one from this second call.
    s = socket(family, type, protocol);
    if (s < 0)
        return kVInvalidSocket;
    fcntl(s, F_SETFD, FD_CLOEXEC);
    return s;
}

int VSocketOpen(bool ipv6, int type) {
    if (!VNetStartup())
        return kVInvalidSocket;
    int family = ipv6 ? AF_INET6 : AF_INET;
    if (type == kVSockDgram)
        return VSocketCreate(family, SOCK_DGRAM, IPPROTO_UDP);
    if (type == kVSockRaw)
        return VSocketCreate(family, SOCK_RAW, IPPROTO_ICMP);
    return VSocketCreate(family, SOCK_STREAM, IPPROTO_TCP);
}

int VSocketClose(int s) {
    if (s < 0)
        return InvalidArgument();
    return close(s);
}

bool VSocketSetNonBlocking(int s, bool on) {
    // The current flags are read first so that switching O_NONBLOCK keeps the others as they were.
    int flags = fcntl(s, F_GETFL);
    if (flags < 0)
        return false;
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(s, F_SETFL, flags) == 0;
}

bool VSocketSetNoDelay(int s, bool on) {
    int value = on ? 1 : 0;
    return setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &value, sizeof(value)) == 0;
}

int VSocketPendingError(int s) {
    int value = 0;
    socklen_t length = sizeof(value);
    // Reading SO_ERROR also clears it in the system, so the value must be kept: a second call
    // would report 0 for the same failure.
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, &value, &length) != 0)
        return -1;
    return value;
}

int VSocketLastError() {
    return errno;
}

int VSocketRecv(int s, void *buffer, int length) {
    if (length < 0 || (!buffer && length > 0))
        return InvalidArgument();
    // The result fits an int because no more than |length| bytes are asked for. A zero length
    // passes the check above even with a null buffer.
    ssize_t result = recv(s, buffer, static_cast<size_t>(length), 0);
    return static_cast<int>(result);
}

int VSocketSend(int s, const void *data, int length) {
    if (length < 0 || (!data && length > 0))
        return InvalidArgument();
    // MSG_NOSIGNAL turns the SIGPIPE of a closed peer into a plain EPIPE. The result can be
    // smaller than |length|, and the caller must then send the rest.
    ssize_t result = send(s, data, static_cast<size_t>(length), MSG_NOSIGNAL);
    return static_cast<int>(result);
}

bool VSocketBind(int s, const VSockAddr *address) {
    SystemAddress system;
    if (!ToSystemAddress(address, &system)) {
        // Sets errno here because no system call was made, so VSocketLastError would otherwise
        // show an older error.
        errno = EINVAL;
        return false;
    }
    return bind(s, &system.base, system.length) == 0;
}

bool VSocketConnect(int s, const VSockAddr *address) {
    SystemAddress system;
    if (!ToSystemAddress(address, &system)) {
        // The caller tells a connect under way from a failed one by errno, so a refused address
        // must not leave a stale EINPROGRESS there.
        errno = EINVAL;
        return false;
    }
    return connect(s, &system.base, system.length) == 0;
}

bool VSocketLocalAddress(int s, VSockAddr *out) {
    VSockAddr::Clear(out);
    // sockaddr_storage is large and aligned enough for the address of whichever family the socket
    // has.
    sockaddr_storage storage;
    socklen_t length = sizeof(storage);
    if (getsockname(s, reinterpret_cast<sockaddr *>(&storage), &length) != 0)
        return false;
    const sockaddr *base = reinterpret_cast<const sockaddr *>(&storage);
    // The port is converted to host order here because FromSystemAddress stores what it is given.
    // A local socket is refused there, and |out| stays empty.
    uint16_t port = 0;
    if (base->sa_family == AF_INET)
        port = ntohs(reinterpret_cast<const sockaddr_in *>(base)->sin_port);
    else if (base->sa_family == AF_INET6)
        port = ntohs(reinterpret_cast<const sockaddr_in6 *>(base)->sin6_port);
    return FromSystemAddress(base, port, out);
}

// Copies the characters up to a closing bracket, a zone or the size limit, then checks that
// nothing is left over and tries IPv4 before IPv6. For "[fe80::1%eth0]" the copy is "fe80::1", the
// zone is skipped up to "]", and the IPv6 parse succeeds.
void VSockAddr::FromLiteral(VSockAddr *addr, const char *text, uint16_t port) {
    if (!addr)
        return;
    Clear(addr);
    if (!text)
        return;
    VNetStartup();
    const char *p = text;
    bool bracket = *p == '[';
    if (bracket)
        ++p;
    char literal[kVSockLiteralMax + 1];
    int length = 0;
    while (*p && *p != ']' && *p != '%' && length < kVSockLiteralMax)
        literal[length++] = *p++;
    literal[length] = 0;
    if (*p == '%') {
        // The zone is skipped, not checked; the scan stops at "]" so that the bracket test below
        // still sees it.
        while (*p && *p != ']')
            ++p;
    }
    if (bracket) {
        // The closing bracket must be there and be the last character, which is what refuses
        // "[fd00::1]:80".
        if (*p != ']' || p[1] != 0)
            return;
        ++p;
    }
    // Anything left over: a closing bracket without an opening one, a port suffix, a 64th character.
    if (*p != 0 || length == 0)
        return;
    if (inet_pton(AF_INET, literal, addr->address) == 1) {
        addr->family = kVFamilyIPv4;
        addr->port = port;
        return;
    }
    if (inet_pton(AF_INET6, literal, addr->address) == 1) {
        addr->family = kVFamilyIPv6;
        addr->port = port;
        return;
    }
    // A failed parse may have written part of the address, so it is zeroed to leave the record as
    // Clear made it.
    memset(addr->address, 0, sizeof(addr->address));
}

VSockAddrList *VSockAddrList::Lookup(const char *host, uint16_t port, int family) {
    int kind = LookupKind(host);
    if (kind == kVLookupRefused || !VNetStartup())
        return nullptr;
    addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = family == 4 ? AF_INET : family == 6 ? AF_INET6 : AF_UNSPEC;
    // Naming one socket type keeps the resolver from listing the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    // With AI_NUMERICHOST the resolver just converts the text and asks no name service.
    if (kind == kVLookupLiteral)
        hints.ai_flags = AI_NUMERICHOST;
    addrinfo *results = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &results) != 0 || !results)
        return nullptr;
    VSockAddrList *head = nullptr;
    // |tail| points at the link to fill next, first |head| and then the last record's |next|,
    // which keeps the resolver's order without a special case for the first record.
    VSockAddrList **tail = &head;
    for (addrinfo *item = results; item; item = item->ai_next) {
        if (!item->ai_addr || (item->ai_family != AF_INET && item->ai_family != AF_INET6))
            continue;
        VSockAddrList *record = static_cast<VSockAddrList *>(VMalloc(sizeof(VSockAddrList)));
        // A partial list is dropped whole; leaving by break still reaches freeaddrinfo below.
        if (!record) {
            Delete(head);
            head = nullptr;
            break;
        }
        // The result can be ignored because the family test above let just IPv4 and IPv6 through.
        FromSystemAddress(item->ai_addr, port, &record->addr);
        record->next = nullptr;
        *tail = record;
        tail = &record->next;
    }
    freeaddrinfo(results);
    return head;
}

void VNetSetIPv6ProbeTarget(const char *literal) {
    if (!literal) {
        gIPv6ProbeTarget[0] = 0;
        return;
    }
    strncpy(gIPv6ProbeTarget, literal, kProbeTargetSize - 1);
    // strncpy writes no NUL when the text fills the space it was given, so the last byte is set by
    // hand.
    gIPv6ProbeTarget[kProbeTargetSize - 1] = 0;
}

bool VNetHasIPv6Route() {
    if (!VNetStartup())
        return false;
    int s = VSocketCreate(AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
    if (s < 0)
        return false;
    VSockAddr target;
    VSockAddr::FromLiteral(&target, gIPv6ProbeTarget[0] ? gIPv6ProbeTarget : kDefaultIPv6ProbeTarget,
                           kVIPv6ProbePort);
    // Connecting a UDP socket makes the system choose a route and fails when there is none. A
    // target that is no literal counts as no route.
    bool routed = target.family != kVFamilyNone && VSocketConnect(s, &target);
    close(s);
    return routed;
}
