// TLS key log; see VTlsKeyLog.h.
#include "velora/VClasses/Tls/VTlsKeyLog.h"

#include <cstring>

#include "velora/VClasses/Base/VOsLayer.h"
#include "velora/VClasses/Base/VRecursiveMutex.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"
#include "velora/VClasses/Tls/VTlsKeyLogInternal.h"

namespace {

constexpr int kMaxSecret = 64;
// kFixedPart: two spaces, the 64 hex digits of the random and the line feed (67 with room for a terminator).
constexpr int kFixedPart = 67;
// kKeyLogMode: the key log holds secrets; nobody but the user may read it.
constexpr uint32_t kKeyLogMode = 0600;

// KeyLog is the process-wide state: the environment reading and the lock that serialises every append.
struct KeyLog {
    VRecursiveMutex lock;
    int state = 0; // 0 not read, 1 enabled, 2 disabled
    char path[4096] = {};
    VTlsKeyLogSink sink = nullptr;
    void *sinkUser = nullptr;
};

KeyLog g_keyLog;

const char kHex[] = "0123456789abcdef";

char *PutHex(char *out, const uint8_t *bytes, int length) {
    for (int i = 0; i < length; ++i) {
        *out++ = kHex[bytes[i] >> 4];
        *out++ = kHex[bytes[i] & 15];
    }
    return out;
}

// LoadPath reads SSLKEYLOGFILE once; the caller holds the lock. Without the build option the variable is never
// looked at.
void LoadPath(KeyLog &log) {
    if (log.state != 0)
        return;
    log.state = 2;
#if defined(VELORA_TLS_KEYLOG)
    const char *value = VGetEnv("SSLKEYLOGFILE");
    if (value && value[0] && std::strlen(value) < sizeof(log.path)) {
        std::strcpy(log.path, value);
        log.state = 1;
    }
#endif
}

bool AppendToFile(const char *path, const char *line, int length) {
    int fd = VOsOpen(path, kVOsOpenWrite | kVOsOpenCreate | kVOsOpenAppend, kKeyLogMode);
    if (fd < 0)
        return false;
    // One write of the whole line: with O_APPEND and the lock held, lines never interleave.
    bool ok = VOsWrite(fd, line, (uint32_t)length) == length;
    VOsClose(fd);
    return ok;
}

} // namespace

int VTlsKeyLogFormat(const char *label, const uint8_t *clientRandom, const uint8_t *secret, int secretLength,
                     char *out, int capacity) {
    if (!label || !clientRandom || !secret || !out || secretLength < 1 || secretLength > kMaxSecret)
        return -1;
    const int labelLength = (int)strnlen(label, kTlsKeyLogMaxLine + 1);
    if (capacity < labelLength + 2 * secretLength + kFixedPart)
        return -1;
    char *p = out;
    std::memcpy(p, label, (size_t)labelLength);
    p += labelLength;
    *p++ = ' ';
    p = PutHex(p, clientRandom, kTlsKeyLogRandom);
    *p++ = ' ';
    p = PutHex(p, secret, secretLength);
    *p++ = '\n';
    return (int)(p - out);
}

bool VTlsKeyLogEnabled() {
    VMutexLocker hold(&g_keyLog.lock);
    LoadPath(g_keyLog);
    return g_keyLog.state == 1 || g_keyLog.sink;
}

bool VTlsKeyLogWrite(const char *label, const uint8_t *clientRandom, const uint8_t *secret, int secretLength) {
    char line[kTlsKeyLogMaxLine];
    int length = VTlsKeyLogFormat(label, clientRandom, secret, secretLength, line, sizeof(line));
    if (length < 0) {
        VSecureZero(line, sizeof(line));
        return false;
    }
    bool written = false;
    {
        VMutexLocker hold(&g_keyLog.lock);
        LoadPath(g_keyLog);
        if (g_keyLog.sink) {
            g_keyLog.sink(line, length, g_keyLog.sinkUser);
            written = true;
        }
        if (g_keyLog.state == 1)
            written = AppendToFile(g_keyLog.path, line, length);
    }
    VSecureZero(line, sizeof(line));
    return written;
}

void VTlsKeyLogSetSinkForTesting(VTlsKeyLogSink sink, void *user) {
    VMutexLocker hold(&g_keyLog.lock);
    g_keyLog.sink = sink;
    g_keyLog.sinkUser = user;
}
