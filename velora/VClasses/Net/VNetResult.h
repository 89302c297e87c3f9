// Transfer result codes: why a connection or a transfer failed. They are positive, kept apart from the negative
// operation errors of VErrorCode, and shared by the TCP stream, the TLS client and the HTTP client, which store
// the last one in their result fields.
#pragma once

#include <stdint.h>

// VNetResult is one of the kVNet values below.
typedef int32_t VNetResult;

enum : int32_t {
    kVNetOk = 0,               // none
    kVNetRefused = 1,          // refused by policy or a malformed response head
    kVNetNoName = 6,           // name not resolved
    kVNetConnectFailed = 7,    // connect failed
    kVNetBodyShort = 18,       // body shorter than declared
    kVNetOutOfMemory = 27,     // out of memory
    kVNetTimedOut = 28,        // timed out
    kVNetTlsFailed = 35,       // TLS handshake failed
    kVNetBindFailed = 45,      // local bind failed
    kVNetNothingReceived = 52, // nothing received
    kVNetSendFailed = 55,      // send failed
    kVNetReceiveFailed = 56,   // receive failed
    kVNetCertRejected = 60,    // certificate rejected
    kVNetPinMismatch = 90,     // public-key pin mismatch
    kVNetStatusMissing = 91,   // required certificate status missing
};
