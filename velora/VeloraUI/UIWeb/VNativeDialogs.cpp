// The portable half of the native dialogs: the request builders (text cuts, filter splitting, pattern
// translation), the runner seam and the re-entry guard. The platform half shows the request.
//
// A modal dialog runs a nested main loop on the UI thread. Page requests are answered from that loop, and
// so may be any other work the loop dispatches; if that work reached the dialog step (or a dialog function)
// again, a second dialog would open over the first and the step's state would be taken twice. Two flags
// stop that: one set while a dialog is shown, one set while the dialog step runs.
#include "velora/VeloraUI/UIWeb/VNativeDialogs.h"

#include <climits>
#include <cstring>

#include "velora/VClasses/Base/VString.h"
#include "velora/VClasses/Base/VUtf8.h"

namespace {

// The re-entry flags and the runner; touched on the UI thread only.
bool g_dialogOpen = false;
// A cancel was asked for the dialog now open (VCancelOpenDialog): its result is cancelled whatever it was.
bool g_cancelAsked = false;
bool g_stepRunning = false;
VDialogRunner g_runner = nullptr;

constexpr char16_t kHighSurrogateFirst = 0xD800;
constexpr char16_t kHighSurrogateLast = 0xDBFF;

// kUncut lets a text through at any length (still repaired).
constexpr int kUncut = INT_MAX;

bool IsHighSurrogate(char16_t unit) {
    return unit >= kHighSurrogateFirst && unit <= kHighSurrogateLast;
}

// CutText is VDialogCutText that also reports the UTF-16 units of the result.
VStringA CutText(const char *text, int length, int maxUnits, int *units) {
    *units = 0;
    if (!text || length <= 0 || maxUnits < 2)
        return VStringA();
    // The way through UTF-16 is the way the dialogs' texts always went: it ends at a NUL and turns every
    // ill-formed sequence into U+FFFD, so the result is valid UTF-8 whatever came in.
    VString wide;
    VUtf8ToWide(wide, text, length);
    int count = wide.GetLength();
    if (count > maxUnits - 1)
        count = maxUnits - 1;
    if (count > 0 && count < wide.GetLength() && IsHighSurrogate(wide.CStr()[count - 1]))
        --count;
    VStringA out;
    if (count > 0)
        VUtf16ToUtf8String(out, wide.CStr(), static_cast<uint32_t>(count) * 2);
    *units = count;
    return out;
}

bool IsAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsPatternSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// AddPatterns splits the pattern list |list| at ';' and appends each translated pattern to |filter|.
void AddPatterns(VDialogFilter *filter, const char *list, int length) {
    int at = 0;
    while (at <= length) {
        int end = at;
        while (end < length && list[end] != ';')
            ++end;
        int first = at;
        int last = end;
        while (first < last && IsPatternSpace(list[first]))
            ++first;
        while (last > first && IsPatternSpace(list[last - 1]))
            --last;
        VStringA pattern = VDialogTranslatePattern(list + first, last - first);
        if (!pattern.IsEmpty()) {
            filter->patterns.AppendString(pattern);
            filter->patterns.Append("", 1);
            ++filter->patternCount;
        }
        at = end + 1;
    }
}

void ClearFilters(VDialogFilterList *list) {
    for (int i = 0; i < list->count; ++i) {
        list->items[i].name.Release();
        list->items[i].patterns.Release();
        list->items[i].patternCount = 0;
    }
    list->count = 0;
}

void AddPair(VDialogFilterList *list, const VStringA &name, const VStringA &patterns) {
    if (list->count >= kVDialogFilterMaxPairs)
        return;
    VDialogFilter &filter = list->items[list->count++];
    filter.name = name;
    filter.patterns.Release();
    filter.patternCount = 0;
    AddPatterns(&filter, patterns.CStr(), patterns.GetLength());
}

// RunDialog shows |request| with the installed runner unless a dialog is open already.
VDialogResult RunDialog(const VDialogRequest &request) {
    if (g_dialogOpen)
        return VDialogResult{false, VStringA()};
    g_dialogOpen = true;
    g_cancelAsked = false;
    VDialogRunner runner = g_runner ? g_runner : VRunPlatformDialog;
    VDialogResult result = runner(request);
    if (g_cancelAsked)
        result = VDialogResult{false, VStringA()};
    g_dialogOpen = false;
    g_cancelAsked = false;
    return result;
}

VStringA ChosenPath(const VDialogResult &result) {
    return result.accepted ? result.path : VStringA();
}

void BeginRequest(VDialogRequest *request, int32_t kind, VUIWindow *owner, const VStringA &title) {
    int units = 0;
    request->kind = kind;
    request->owner = owner;
    request->title = CutText(title.CStr(), title.GetLength(), kVDialogTitleUnits, &units);
}

} // namespace

VStringA VDialogCutText(const char *text, int length, int maxUnits) {
    int units = 0;
    return CutText(text, length, maxUnits, &units);
}

VStringA VDialogTranslatePattern(const char *pattern, int length) {
    VStringA out;
    if (!pattern || length <= 0)
        return out;
    if (length == 3 && std::memcmp(pattern, "*.*", 3) == 0)
        return VStringA("*");
    for (int i = 0; i < length; ++i) {
        char c = pattern[i];
        if (IsAsciiLetter(c)) {
            char both[4] = {'[', static_cast<char>(c | 0x20), static_cast<char>(c & ~0x20), ']'};
            out.Append(both, 4);
        } else if (c == '[') {
            out += "[[]";
        } else {
            out += c;
        }
    }
    return out;
}

void VDialogFilterSplit(const VStringA &filter, VDialogFilterList *out) {
    if (!out)
        return;
    ClearFilters(out);
    if (filter.IsEmpty()) {
        AddPair(out, VStringA(kVDialogAllFilesName), VStringA(kVDialogAllFilesPattern));
        return;
    }
    const char *text = filter.CStr();
    const int length = filter.GetLength();
    int used = 0; // units of the list so far, NULs included
    int index = 0;
    VStringA name;
    for (int at = 0; at <= length; ++index) {
        int end = at;
        while (end < length && text[end] != '\0')
            ++end;
        // The piece, its NUL and the NUL that closes the list must fit.
        int room = kVDialogFilterUnits - used - 2;
        if (room <= 0)
            break;
        int units = 0;
        VStringA piece = CutText(text + at, end - at, room + 1, &units);
        if (piece.IsEmpty())
            break; // an empty piece closes the list
        used += units + 1;
        if (index % 2 == 0)
            name = piece;
        else
            AddPair(out, name, piece);
        at = end + 1;
    }
}

VStringA VShowOpenFileDialog(VUIWindow *owner, VStringA title, VStringA filter, VStringA folder) {
    VDialogRequest request{};
    BeginRequest(&request, kVDialogOpenFile, owner, title);
    VDialogFilterSplit(filter, &request.filters);
    request.folder = folder;
    return ChosenPath(RunDialog(request));
}

VStringA VShowSaveFileDialog(VUIWindow *owner, VStringA title, VStringA filter, VStringA defaultName,
                             VStringA folder, VSaveDialogReplace replace) {
    VDialogRequest request{};
    BeginRequest(&request, kVDialogSaveFile, owner, title);
    request.folder = folder;
    request.askBeforeReplacing = replace == kVSaveDialogAsksBeforeReplacing;
    VDialogFilterSplit(filter, &request.filters);
    request.defaultName = VDialogCutText(defaultName.CStr(), defaultName.GetLength(), kVDialogFileNameUnits);
    return ChosenPath(RunDialog(request));
}

VStringA VShowFolderDialog(VUIWindow *owner, VStringA title, VStringA folder) {
    VDialogRequest request{};
    BeginRequest(&request, kVDialogFolder, owner, title);
    request.folder = folder;
    return ChosenPath(RunDialog(request));
}

bool VShowConfirmDialog(VUIWindow *owner, VStringA caption, VStringA message) {
    VDialogRequest request{};
    BeginRequest(&request, kVDialogConfirm, owner, caption);
    request.message = VDialogCutText(message.CStr(), message.GetLength(), kUncut);
    return RunDialog(request).accepted;
}

void VCancelOpenDialog() {
    if (!g_dialogOpen)
        return;
    g_cancelAsked = true;
    // A runner a test installed returns by itself; the platform's dialog is told to close.
    if (!g_runner)
        VCancelPlatformDialog();
}

bool VDialogIsOpen() {
    return g_dialogOpen;
}

VDialogStepGuard::VDialogStepGuard() : entered(false) {
    if (g_stepRunning || g_dialogOpen)
        return;
    g_stepRunning = true;
    entered = true;
}

VDialogStepGuard::~VDialogStepGuard() {
    if (entered)
        g_stepRunning = false;
}

VDialogRunner VSetDialogRunner(VDialogRunner runner) {
    VDialogRunner previous = g_runner;
    g_runner = runner;
    return previous;
}
