// Test seam of the key log, for the library and its tests only.
#pragma once

// VTlsKeyLogSink receives each formatted line (with its line feed) and the user value.
using VTlsKeyLogSink = void (*)(const char *line, int length, void *user);

// VTlsKeyLogSetSinkForTesting makes every VTlsKeyLogWrite hand its line to |sink| as well (null removes it).
// The program never sets it; tests compare the lines with a peer's key log through it.
void VTlsKeyLogSetSinkForTesting(VTlsKeyLogSink sink, void *user);
