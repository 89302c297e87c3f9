// The errno half of the error mapping: each POSIX error number goes to the VErrorCode of the same meaning,
// as its Windows counterpart does in VErrorCode.cpp.
#include "velora/VClasses/Base/VErrorCode.h"

#include <errno.h>

// Turns an errno value into a VErrorCode with one switch, which keeps no state and leaves errno
// itself untouched. VLastError feeds it the calling thread's errno, and VErrorFromSockErr feeds it
// positive socket errors. Values that fall outside the cases, 0 among them, end in the default and
// give -1, so the result never means success.
VErrorCode VErrorFromErrno(int32_t number) {
    switch (number) {
    case ETIMEDOUT:
        return kVErrTimedOut;
    case ECANCELED:
        return kVErrCancelled;
    case ECONNREFUSED:
        return kVErrConnectionRefused;
    case ECONNRESET:
    case ENETRESET:
        return kVErrConnectionReset;
    case ECONNABORTED:
        return kVErrConnectionAborted;
    case EHOSTUNREACH:
    case EHOSTDOWN:
        return kVErrHostUnreachable;
    case ENETUNREACH:
        return kVErrNetworkUnreachable;
    case ENETDOWN:
        return kVErrNetworkDown;
    case ENOTCONN:
        return kVErrNotConnected;
    case EISCONN:
        return kVErrAlreadyConnected;
    case EINPROGRESS:
    case EALREADY:
        return kVErrInProgress;
    case ESHUTDOWN:
        return kVErrShutDown;
    case EPIPE:
        return kVErrBrokenPipe;
    case EADDRINUSE:
        return kVErrAddressInUse;
    case EADDRNOTAVAIL:
        return kVErrAddressNotAvailable;
    case EAFNOSUPPORT:
        return kVErrFamilyNotSupported;
    case ENOTSOCK:
        return kVErrNotASocket;
    case EMSGSIZE:
        return kVErrMessageTooLong;
    // EWOULDBLOCK has the same value as EAGAIN on Linux, so a separate case for it would be a
    // duplicate label and fail to compile.
    case EAGAIN:
        return kVErrWouldBlock;
    case EINTR:
        return kVErrInterrupted;
    case EINVAL:
        return kVErrInvalidArgument;
    case EACCES:
        return kVErrAccessDenied;
    case EPERM:
        return kVErrPrivilegeRequired;
    case ENOENT:
        return kVErrNotFound;
    case EEXIST:
        return kVErrAlreadyExists;
    case ENOTDIR:
        return kVErrNotADirectory;
    case ENOTEMPTY:
        return kVErrDirectoryNotEmpty;
    // EMFILE is the limit of the process and ENFILE that of the whole system; callers see one code
    // for both.
    case EMFILE:
    case ENFILE:
        return kVErrTooManyOpenFiles;
    case ENOMEM:
    case ENOBUFS:
        return kVErrOutOfMemory;
    case ENOSPC:
        return kVErrDiskFull;
    case EROFS:
        return kVErrWriteProtected;
    case EBUSY:
        return kVErrBusy;
    case ENAMETOOLONG:
        return kVErrNameTooLong;
    case ELOOP:
        return kVErrTooManyLinks;
    case EXDEV:
        return kVErrDifferentDevice;
    case EIO:
        return kVErrIo;
    case EBADF:
        return kVErrBadHandle;
    default:
        return kVErrUnspecified;
    }
}

// Call this straight after the failing call, since a later library or system call may overwrite
// errno. A successful call does not normally reset errno, so the result means something only once
// a failure is known.
VErrorCode VLastError() {
    return VErrorFromErrno(errno);
}
