// The framework's negative error numbers for network and file operations, and their mapping from the
// numbers the operating system reports. Every operation result of the socket layer, the TCP stream and the
// TLS layer built on it uses these values: 0 is success, every error is negative, -1 is anything unmapped.
#pragma once

#include <stdint.h>

// VErrorCode is one of the kVErr values below (or 0 for success).
typedef int32_t VErrorCode;

// VErrorCode values.
enum : int32_t {
    kVErrNone = 0,
    kVErrUnspecified = -1,
    kVErrTimedOut = -2,
    kVErrCancelled = -3,
    kVErrConnectionRefused = -4,
    kVErrConnectionReset = -5,
    kVErrConnectionAborted = -6,
    kVErrHostUnreachable = -7,
    kVErrNetworkUnreachable = -8,
    kVErrNetworkDown = -9,
    kVErrNotConnected = -10,
    kVErrAlreadyConnected = -11,
    kVErrInProgress = -12,
    kVErrShutDown = -13,
    kVErrBrokenPipe = -14,
    kVErrAddressInUse = -15,
    kVErrAddressNotAvailable = -16,
    kVErrFamilyNotSupported = -17,
    kVErrNotASocket = -18,
    kVErrMessageTooLong = -19,
    kVErrWouldBlock = -20,
    kVErrInterrupted = -21,
    kVErrInvalidArgument = -22,
    kVErrAccessDenied = -23,
    kVErrPrivilegeRequired = -24,
    kVErrNotFound = -25,
    kVErrAlreadyExists = -26,
    kVErrNotADirectory = -28,
    kVErrDirectoryNotEmpty = -29,
    kVErrTooManyOpenFiles = -30,
    kVErrOutOfMemory = -31,
    kVErrDiskFull = -32,
    kVErrWriteProtected = -33,
    kVErrBusy = -34,
    kVErrNameTooLong = -35,
    kVErrTooManyLinks = -36,
    kVErrDifferentDevice = -37,
    kVErrIo = -39,
    kVErrBadHandle = -40,
    kVErrBufferTooSmall = -41,
    kVErrHostNotFound = -50,
    kVErrEndOfFile = -54,
};

// VErrorFromOs maps a Windows or Winsock error number (the numbering the framework's stored codes and peers
// were built around) to its VErrorCode; 0 and every number without an entry give -1. Safe from any thread.
VErrorCode VErrorFromOs(int32_t number);

// VErrorFromErrno maps a POSIX errno value (also what SO_ERROR and getaddrinfo's EAI_ values stand for here)
// to its VErrorCode by meaning; 0 and every value without an entry give -1. Safe from any thread.
VErrorCode VErrorFromErrno(int32_t number);

// VLastError returns VErrorFromErrno of the calling thread's errno. Safe from any thread.
VErrorCode VLastError();

// VErrorFromSockErr maps a pending socket error (the SO_ERROR value) to its VErrorCode: VErrorFromErrno for a
// positive value, -1 for 0 and negative values.
VErrorCode VErrorFromSockErr(int32_t err);
