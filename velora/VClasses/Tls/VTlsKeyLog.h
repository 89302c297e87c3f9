// The TLS key log: connection secrets as lines of the common key-log format ("LABEL <client random hex>
// <secret hex>"), which packet analysers read to decrypt captured traffic. Logging secrets in the clear is a
// debugging aid only: the road from the SSLKEYLOGFILE environment variable to a file exists only in builds
// configured with the CMake option VELORA_TLS_KEYLOG (off by default and in every preset); there the file is
// created with mode 0600 and appended to, one whole line per write under a process-wide lock. Without the
// option no secret ever leaves memory. Any thread may call.
#pragma once

#include <cstdint>

// kTlsKeyLogMaxLine is the longest line written.
inline constexpr int kTlsKeyLogMaxLine = 256;
// kTlsKeyLogRandom is the length of the client random naming the connection.
inline constexpr int kTlsKeyLogRandom = 32;

// VTlsKeyLogFormat writes "label random secret\n" (hex in lowercase) to |out| and answers the line length, or
// -1 for a missing argument, a secret of 0 or more than 64 bytes, or a capacity below label length + 2 x secret
// length + 67. Pure; writes no file.
int VTlsKeyLogFormat(const char *label, const uint8_t *clientRandom, const uint8_t *secret, int secretLength,
                     char *out, int capacity);

// VTlsKeyLogEnabled answers whether lines are being logged: the environment road is on (option built in and
// SSLKEYLOGFILE set to a non-empty path, read once per process) or a test sink is set.
bool VTlsKeyLogEnabled();

// VTlsKeyLogWrite formats one line and appends it where logging goes; false when the line does not fit, when
// nothing is logging, or when the append fails (a failure never stops a handshake). The line is wiped from
// memory on every path.
bool VTlsKeyLogWrite(const char *label, const uint8_t *clientRandom, const uint8_t *secret, int secretLength);
