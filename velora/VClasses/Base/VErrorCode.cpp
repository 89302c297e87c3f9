// The table from Windows and Winsock error numbers to VErrorCode values. The errno table of this platform
// lives in VErrorCode_posix.cpp.
#include "velora/VClasses/Base/VErrorCode.h"

namespace {

// The table is keyed by Windows and Winsock numbers and is used by VErrorFromOs alone, which walks
// it from the top and returns the code of the first entry that matches. VErrorFromSockErr does not
// consult it: it takes errno values and hands them to VErrorFromErrno. The two numberings overlap,
// so a number must go to the function of its own numbering. On Linux, for example, errno 111 is
// ECONNREFUSED and maps to kVErrConnectionRefused, while 111 in this table maps to
// kVErrNameTooLong.
struct VOsErrorEntry {
    int32_t number;
    // Several numbers may share one code, as 64, 10052 and 10054 share kVErrConnectionReset, so
    // the original number cannot be recovered from it.
    VErrorCode code;
};

// kOsErrors lists every Windows and Winsock number that has a VErrorCode of its own.
constexpr VOsErrorEntry kOsErrors[] = {
    {121, kVErrTimedOut},
    {10060, kVErrTimedOut},
    {995, kVErrCancelled},
    {1235, kVErrCancelled},
    {10103, kVErrCancelled},
    {1225, kVErrConnectionRefused},
    {10061, kVErrConnectionRefused},
    {64, kVErrConnectionReset},
    {10052, kVErrConnectionReset},
    {10054, kVErrConnectionReset},
    {1236, kVErrConnectionAborted},
    {10053, kVErrConnectionAborted},
    {1232, kVErrHostUnreachable},
    {10065, kVErrHostUnreachable},
    {1231, kVErrNetworkUnreachable},
    {10051, kVErrNetworkUnreachable},
    {10050, kVErrNetworkDown},
    {10057, kVErrNotConnected},
    {10056, kVErrAlreadyConnected},
    {10036, kVErrInProgress},
    {10037, kVErrInProgress},
    {10058, kVErrShutDown},
    {109, kVErrBrokenPipe},
    {232, kVErrBrokenPipe},
    {233, kVErrBrokenPipe},
    {10048, kVErrAddressInUse},
    {10049, kVErrAddressNotAvailable},
    {10047, kVErrFamilyNotSupported},
    {10038, kVErrNotASocket},
    {234, kVErrMessageTooLong},
    {10040, kVErrMessageTooLong},
    {10035, kVErrWouldBlock},
    {10004, kVErrInterrupted},
    {87, kVErrInvalidArgument},
    {123, kVErrInvalidArgument},
    {131, kVErrInvalidArgument},
    {161, kVErrInvalidArgument},
    {10022, kVErrInvalidArgument},
    {5, kVErrAccessDenied},
    {10013, kVErrAccessDenied},
    {740, kVErrPrivilegeRequired},
    {1314, kVErrPrivilegeRequired},
    {2, kVErrNotFound},
    {3, kVErrNotFound},
    {15, kVErrNotFound},
    {53, kVErrNotFound},
    {67, kVErrNotFound},
    {80, kVErrAlreadyExists},
    {183, kVErrAlreadyExists},
    {267, kVErrNotADirectory},
    {145, kVErrDirectoryNotEmpty},
    {10066, kVErrDirectoryNotEmpty},
    {4, kVErrTooManyOpenFiles},
    {10024, kVErrTooManyOpenFiles},
    {8, kVErrOutOfMemory},
    {14, kVErrOutOfMemory},
    {10055, kVErrOutOfMemory},
    {39, kVErrDiskFull},
    {112, kVErrDiskFull},
    {19, kVErrWriteProtected},
    {32, kVErrBusy},
    {33, kVErrBusy},
    {231, kVErrBusy},
    {111, kVErrNameTooLong},
    {206, kVErrNameTooLong},
    {10063, kVErrNameTooLong},
    {1921, kVErrTooManyLinks},
    {10062, kVErrTooManyLinks},
    {17, kVErrDifferentDevice},
    {23, kVErrIo},
    {31, kVErrIo},
    {1117, kVErrIo},
    {6, kVErrBadHandle},
    {10009, kVErrBadHandle},
    {122, kVErrBufferTooSmall},
    {11001, kVErrHostNotFound},
    {11002, kVErrHostNotFound},
    {11003, kVErrHostNotFound},
    {11004, kVErrHostNotFound},
    {38, kVErrEndOfFile},
};

} // namespace

VErrorCode VErrorFromOs(int32_t number) {
    // The entries are grouped by meaning and not sorted by number, so the search has to be linear.
    // Each number appears once; with a duplicate, the earlier entry would win.
    for (const VOsErrorEntry &entry : kOsErrors) {
        if (entry.number == number)
            return entry.code;
    }
    return kVErrUnspecified;
}

// A pending error of 0 gives -1 here, not kVErrNone, so a caller that reads SO_ERROR to learn
// whether a connection succeeded must test for 0 before mapping the value.
VErrorCode VErrorFromSockErr(int32_t err) {
    if (err <= 0)
        return kVErrUnspecified;
    return VErrorFromErrno(err);
}
