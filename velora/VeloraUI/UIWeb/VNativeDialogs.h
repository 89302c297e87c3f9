// Native dialogs: modal open-file, save-file and folder pickers and an OK/Cancel confirmation, each run on
// the UI thread while the page waits. Every text in and out is UTF-8; a cancelled dialog gives the empty
// text.
//
// The portable half (this header and VNativeDialogs.cpp) turns the caller's texts into one VDialogRequest:
// it cuts the title and the default name to the sizes the dialogs allow, splits the filter into
// description/pattern pairs and translates each pattern into a glob the file chooser understands. It also
// guards against re-entry: a modal dialog turns a nested main loop, and nothing in that loop may open a
// second dialog or run the dialog step again. The platform half (VNativeDialogs_gtk.cpp) shows the request.
// A test installs its own runner in place of the platform one.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VStringA.h"

class VUIWindow;

// Sizes of the dialog texts in UTF-16 units, each including a terminating NUL: the filter list, the title
// and the file-name field. Longer texts are cut at a character boundary.
constexpr int kVDialogFilterUnits = 512;
constexpr int kVDialogTitleUnits = 256;
constexpr int kVDialogFileNameUnits = 1024;

// kVDialogFilterMaxPairs bounds the description/pattern pairs of one filter: each pair takes at least four
// units of the filter list ("a", NUL, "b", NUL).
constexpr int kVDialogFilterMaxPairs = kVDialogFilterUnits / 4;

// kVDialogAllFilesName and kVDialogAllFilesPattern make the single pair an empty filter stands for.
constexpr const char *kVDialogAllFilesName = "All Files";
constexpr const char *kVDialogAllFilesPattern = "*.*";

// VDialogKind tells which dialog a request asks for.
enum VDialogKind : int32_t {
    kVDialogOpenFile = 1, // an existing file
    kVDialogSaveFile = 2, // a file to write (asking before replacing an existing one unless the caller asks)
    kVDialogFolder = 3,   // a file-system folder
    kVDialogConfirm = 4,  // a warning with OK and Cancel
};

// VDialogFilter is one choice of the file type list: its description and its glob patterns, each pattern
// followed by a NUL byte inside |patterns|.
struct VDialogFilter {
    VStringA name;
    VStringA patterns;
    int32_t patternCount;
};

// VDialogFilterList is the file type list of a dialog; |count| 0 shows every file without a choice.
struct VDialogFilterList {
    int32_t count;
    VDialogFilter items[kVDialogFilterMaxPairs];
};

// VDialogRequest is everything a dialog shows. Texts are valid UTF-8 and already cut to their sizes.
struct VDialogRequest {
    int32_t kind;         // VDialogKind
    VUIWindow *owner;     // the window the dialog belongs to, or null
    VStringA title;       // empty: the dialog's own title
    VStringA message;     // the confirmation's text (kVDialogConfirm only)
    VStringA defaultName; // the file name the save dialog starts with
    VStringA folder;      // the folder the file dialogs start in (missing: the nearest one above); empty:
                          // the chooser's own
    VDialogFilterList filters;
    bool askBeforeReplacing; // kVDialogSaveFile: the dialog asks before an existing file is chosen
};

// VSaveDialogReplace says who asks before a save dialog's choice replaces an existing file: the dialog
// itself, or the caller, which then asks about the file it takes the chosen name to be (the dialog's own look
// and the caller's are two looks, and the name may stand for another file by the second).
enum VSaveDialogReplace : int32_t {
    kVSaveDialogAsksBeforeReplacing = 0,
    kVSaveDialogCallerAsks = 1,
};

// VDialogResult is what a dialog answers: |accepted| false when it was cancelled or could not be shown;
// |path| the chosen path (file dialogs).
struct VDialogResult {
    bool accepted;
    VStringA path;
};

// VDialogRunner shows |request| modally and returns when the user closed it.
typedef VDialogResult (*VDialogRunner)(const VDialogRequest &request);

// The dialogs.

// VShowOpenFileDialog shows the open-file dialog (the file must exist; the process's current folder is not
// changed) owned by |owner| (null: none) with |title| (empty: the dialog's own) and |filter|, and returns the
// chosen path, or the empty text when it was cancelled, could not be shown, or a dialog is already open. The
// dialog starts in |folder| when that is an existing folder, else in the nearest existing folder above it.
VStringA VShowOpenFileDialog(VUIWindow *owner, VStringA title, VStringA filter, VStringA folder = VStringA());

// VShowSaveFileDialog shows the save-file dialog, which asks before replacing an existing file unless
// |replace| is kVSaveDialogCallerAsks; the file field starts with |defaultName|. No extension is added.
// Returns the chosen path or the empty text as VShowOpenFileDialog does, starting in |folder| as that does.
VStringA VShowSaveFileDialog(VUIWindow *owner, VStringA title, VStringA filter, VStringA defaultName,
                             VStringA folder = VStringA(),
                             VSaveDialogReplace replace = kVSaveDialogAsksBeforeReplacing);

// VShowFolderDialog shows the folder picker (file-system folders only, with a location field) and returns
// the chosen folder, or the empty text as VShowOpenFileDialog does. It starts in |folder| as that does, and
// accepting without choosing another one answers that folder.
VStringA VShowFolderDialog(VUIWindow *owner, VStringA title, VStringA folder = VStringA());

// VShowConfirmDialog shows a warning titled |caption| saying |message| with OK and Cancel, and returns true
// only when OK was chosen (false when cancelled, closed, not shown or while another dialog is open).
bool VShowConfirmDialog(VUIWindow *owner, VStringA caption, VStringA message);

// VCancelOpenDialog closes the dialog being shown, if one is, as its Cancel button would: the call that
// showed it returns as cancelled, also when a choice was made in the same turn. A close of the program (a
// log-out's signal, dispatched by the dialog's nested loop) takes this road, so that it is not held up
// until the user answers a dialog. Nothing when no dialog is open. UI thread only.
void VCancelOpenDialog();

// Re-entry guard.

// VDialogIsOpen tells whether a dialog of this file is being shown (its nested main loop is turning).
bool VDialogIsOpen();

// VDialogStepGuard marks the dialog step of the main loop as running for its lifetime. |entered| is false,
// and the guard does nothing, when the step is already running or a dialog is open: the caller must then
// leave at once, so that a nested loop of an open dialog never runs the step a second time. UI thread only.
struct VDialogStepGuard {
    bool entered;
    VDialogStepGuard();
    ~VDialogStepGuard();
    VDialogStepGuard(const VDialogStepGuard &) = delete;
    VDialogStepGuard &operator=(const VDialogStepGuard &) = delete;
};

// The request builders and the runner.

// VDialogFilterSplit fills |out| from |filter|, NUL-separated pieces alternating a description and a
// pattern list ("Text", "*.txt;*.md", "All", "*.*"), as they fit into kVDialogFilterUnits units of list
// (each piece and its NUL while room for two more units remains, a piece cut to fit). An empty filter gives
// the single pair "All Files" / "*". An empty piece ends the list, and a description without its pattern
// list is dropped. Each pattern list is split at ';', spaces around a pattern are dropped, empty patterns
// skipped, and each pattern translated with VDialogTranslatePattern. Nothing for a null |out|.
void VDialogFilterSplit(const VStringA &filter, VDialogFilterList *out);

// VDialogTranslatePattern returns the glob the file chooser matches like the system the filters were
// written for: "*.*" (any name, with or without a dot) becomes "*", every ASCII letter becomes a bracket of
// both cases ("*.txt" -> "*.[tT][xX][tT]") because those patterns ignore case, and "[" becomes "[[]"
// because it is no special character there. An empty pattern gives the empty text.
VStringA VDialogTranslatePattern(const char *pattern, int length);

// VDialogCutText returns |length| bytes of |text| (ending early at a NUL) as valid UTF-8 of at most
// |maxUnits| - 1 UTF-16 units: ill-formed sequences become U+FFFD and the cut never splits a character.
// The empty text for a null text or a |maxUnits| below 2.
VStringA VDialogCutText(const char *text, int length, int maxUnits);

// VSetDialogRunner makes |runner| show every dialog from now on (null: the platform's) and returns the one
// it replaces. For tests; UI thread only.
VDialogRunner VSetDialogRunner(VDialogRunner runner);

// VRunPlatformDialog shows |request| with the platform's dialogs (VNativeDialogs_gtk.cpp). A dialog that
// cannot be shown (no display) answers not accepted.
VDialogResult VRunPlatformDialog(const VDialogRequest &request);

// VCancelPlatformDialog makes the platform's dialog now shown (and any question it is asking in turn, such
// as a file chooser's "Replace?") return as cancelled; nothing when none is shown.
void VCancelPlatformDialog();
