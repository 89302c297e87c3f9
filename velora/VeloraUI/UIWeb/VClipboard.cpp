// The system clipboard, the portable half: the text is prepared the way the clipboard has always taken it
// (through UTF-16, which ends at a NUL and repairs ill-formed UTF-8) before the platform half puts it there.
#include "velora/VeloraUI/UIWeb/VClipboard.h"

#include <climits>

#include "velora/VeloraUI/UIWeb/VNativeDialogs.h"

VStringA VClipboardPrepareText(const VStringA &text) {
    // The dialogs' text conversion, without a size limit.
    return VDialogCutText(text.CStr(), text.GetLength(), INT_MAX);
}

bool VSetClipboardText(VStringA text) {
    VStringA prepared = VClipboardPrepareText(text);
    return VClipboardPutText(prepared.CStr(), prepared.GetLength());
}
