// The socket layer of the framework: the socket address record with literal parsing and name lookup, and
// one-line wrappers for creating, binding, connecting and using sockets, plus the IPv6 route probe that the
// connection race uses to pick the family it tries first. Nothing here waits for readiness: the wrappers are
// used on non-blocking sockets by the readiness backends, the TCP stream and the connection race. A socket is
// an int; only negative values are refused as "no socket".
#pragma once

#include <stdint.h>

// kVInvalidSocket is the "no socket" value returned by failed creations.
constexpr int kVInvalidSocket = -1;

// Socket types for VSocketOpen (the same numbers the system uses).
constexpr int kVSockStream = 1;
constexpr int kVSockDgram = 2;
constexpr int kVSockRaw = 3;

// VSockAddr families.
enum : uint8_t {
    kVFamilyNone = 0,
    kVFamilyLocal = 1,
    kVFamilyIPv4 = 4,
    kVFamilyIPv6 = 6,
};

// kVSockPathSize is the size of the local path field; a usable path has at most kVSockPathSize - 1 bytes.
constexpr int kVSockPathSize = 108;

// kVSockLiteralMax is the most characters of an address literal (without brackets and zone) that are read.
constexpr int kVSockLiteralMax = 63;

// How a host may be handed to the system resolver (VSockAddrList::LookupKind).
enum : int {
    kVLookupRefused = 0, // never looked up: no address and no name
    kVLookupLiteral = 1, // a numeric address in the one spelling every reader takes alike
    kVLookupName = 2,    // a name that no reader can take for a number
};

// kVIPv6ProbePort is the port of the IPv6 route probe.
constexpr uint16_t kVIPv6ProbePort = 53;

// VSockAddr is one socket address, copied by value.
struct VSockAddr {
    uint8_t family;            // kVFamilyNone, kVFamilyLocal, kVFamilyIPv4 or kVFamilyIPv6
    uint16_t port;             // host byte order
    uint8_t address[16];       // network byte order; IPv4 uses the first 4 bytes
    char path[kVSockPathSize]; // NUL-terminated local socket path (family kVFamilyLocal only)

    // VSockAddr::Clear empties |addr|: family 0, port 0, address zero, path empty.
    static void Clear(VSockAddr *addr);
    // VSockAddr::SetAny makes |addr| the wildcard address of its family (0.0.0.0 or ::) with |port|.
    static void SetAny(VSockAddr *addr, bool ipv6, uint16_t port);
    // VSockAddr::FromLiteral parses a numeric IPv4 or IPv6 address (optionally in brackets, with a zone
    // suffix after % that is ignored) into |addr| with |port|. |addr| stays empty (family 0) when |text| is
    // null or not exactly one literal: "[fd00::1]:80", a lone "]", a host name or more than kVSockLiteralMax
    // characters are refused.
    static void FromLiteral(VSockAddr *addr, const char *text, uint16_t port);
    // VSockAddr::Equals is true when both families are equal and non-zero and the addresses (4 or 16 bytes)
    // or local paths are equal; ports are not compared.
    static bool Equals(const VSockAddr *a, const VSockAddr *b);
    // VSockAddr::IPv6Bytes returns the 16 address bytes of an IPv6 record, null for any other family.
    static const uint8_t *IPv6Bytes(const VSockAddr *addr);
};

// VSockAddrList is one record of a singly linked list of addresses owned by the caller.
struct VSockAddrList {
    VSockAddr addr;
    VSockAddrList *next;

    // VSockAddrList::Lookup resolves |host| with the system resolver for stream sockets, restricted to IPv4
    // (|family| 4), IPv6 (6) or both (any other value), and returns the addresses in the resolver's order
    // with |port| set, or null when |host| is null, nothing was found or memory ran out (nothing is leaked
    // then). Blocks the calling thread; the caller frees the list with VSockAddrList::Delete.
    // A literal host is looked up as a number only (no name service), a refused host not at all.
    static VSockAddrList *Lookup(const char *host, uint16_t port, int family);
    // VSockAddrList::LookupKind tells how |host| may meet the system resolver, which reads numbers in more
    // ways than the certificate checks do (octal, hex, short forms, text after white space):
    // kVLookupLiteral for an IPv4 address in dotted decimal exactly as VHostFormatIPv4 writes it, or an IPv6
    // literal VSockAddr::FromLiteral reads; kVLookupName for any other text that does not end in a number and
    // holds none of ":[]%"; kVLookupRefused for null or empty text, a byte at or below 0x20 or 0x7F, an IPv4
    // literal in another spelling, a host that ends in a number (127.1, 0x7f.1, 2130706433, 127.0.0.010,
    // 1.2.3.4.5, example.123) and address syntax around something that is no IPv6 literal.
    static int LookupKind(const char *host);
    // VSockAddrList::FreeTail frees every record after |item| and ends the list there; null is ignored.
    static void FreeTail(VSockAddrList *item);
    // VSockAddrList::Delete frees the whole list; null is ignored.
    static void Delete(VSockAddrList *list);
};

// Start-up.

// VNetStartup prepares the socket layer once per process; true when it is ready. Safe from any thread.
bool VNetStartup();

// Sockets.

// VSocketCreate makes a socket of |family|, |type| and |protocol| (system numbers) that is not inherited by
// child processes; kVInvalidSocket on failure (errno tells why).
int VSocketCreate(int family, int type, int protocol);
// VSocketOpen makes an IPv6 or IPv4 socket: kVSockDgram gives UDP, kVSockRaw ICMP, anything else TCP.
// kVInvalidSocket on failure.
int VSocketOpen(bool ipv6, int type);
// VSocketClose closes |s| and returns 0, or -1 on failure (also for a negative socket).
int VSocketClose(int s);
// VSocketSetNonBlocking switches non-blocking mode on or off; false on failure.
bool VSocketSetNonBlocking(int s, bool on);
// VSocketSetNoDelay switches TCP_NODELAY on or off; false on failure.
bool VSocketSetNoDelay(int s, bool on);
// VSocketPendingError returns the socket's pending error (SO_ERROR, 0 for none), -1 when it cannot be read.
int VSocketPendingError(int s);
// VSocketLastError returns the system error number of the calling thread's last socket call (errno).
int VSocketLastError();
// VSocketRecv receives up to |length| bytes into |buffer| and returns recv's result (bytes, 0 at the end of
// the stream, -1 on failure). A negative |length| or a null |buffer| with a positive length fails with -1
// and the invalid-argument error (EINVAL) without touching the buffer.
int VSocketRecv(int s, void *buffer, int length);
// VSocketSend sends up to |length| bytes of |data| and returns send's result (bytes sent, -1 on failure); a
// closed peer gives EPIPE instead of a signal. A negative |length| or a null |data| with a positive length
// fails with -1 and the invalid-argument error (EINVAL).
int VSocketSend(int s, const void *data, int length);
// VSocketBind binds |s| to |address|; true on success. False for an empty or unknown family and for a local
// path that is empty, longer than kVSockPathSize - 1 bytes or begins with @.
bool VSocketBind(int s, const VSockAddr *address);
// VSocketConnect connects |s| to |address| under the same rules as VSocketBind; true when connected. A
// non-blocking connect that is under way returns false with EINPROGRESS for the caller to check.
bool VSocketConnect(int s, const VSockAddr *address);
// VSocketLocalAddress fills |out| with the address |s| is bound to; false on failure (|out| left empty).
bool VSocketLocalAddress(int s, VSockAddr *out);

// IPv6 route probe.

// VNetSetIPv6ProbeTarget replaces the literal the probe connects to (a public IPv6 address); null restores
// the default. The text is copied (at most kVSockLiteralMax + 2 characters). Not for concurrent use with
// VNetHasIPv6Route.
void VNetSetIPv6ProbeTarget(const char *literal);
// VNetHasIPv6Route reports whether the system has a route to the probe target: a UDP socket is connected to
// it on port kVIPv6ProbePort, which sends nothing, and closed again.
bool VNetHasIPv6Route();
