// The system clipboard, text only: the editor's copy method puts UTF-8 text there. The portable half
// prepares the text as the clipboard takes it; the platform half (VClipboard_gtk.cpp) hands it over.
#pragma once

#include "velora/VClasses/Base/VStringA.h"

// VSetClipboardText puts |text| on the system clipboard as Unicode text and keeps it available to other
// programs while this process runs (and to the desktop's clipboard manager after that). The text ends at
// its first NUL byte and every ill-formed UTF-8 sequence becomes U+FFFD. Returns false when there is no
// clipboard (no display). UI thread only.
bool VSetClipboardText(VStringA text);

// VClipboardPrepareText returns |text| as VSetClipboardText puts it on the clipboard: cut at the first NUL
// byte, ill-formed sequences replaced by U+FFFD.
VStringA VClipboardPrepareText(const VStringA &text);

// VClipboardPutText puts the valid UTF-8 |text| of |length| bytes on the clipboard (VClipboard_gtk.cpp);
// false when there is no display.
bool VClipboardPutText(const char *text, int length);

// VClipboardStore hands the text this process owns on the clipboard to the desktop's clipboard manager, so
// that it stays available after the process ends; nothing without a display, a manager or owned text. Called
// once at shutdown (it may wait briefly for the manager). UI thread only.
void VClipboardStore();
