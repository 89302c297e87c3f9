// The GTK half of the native dialogs: the file dialogs are GtkFileChooserNative (the desktop's own chooser
// through its portal where there is one, GTK's chooser otherwise), the confirmation a GTK message dialog.
// Both run modally in a nested main loop on the UI thread; the portable half keeps that loop from opening a
// second dialog.
#include <gtk/gtk.h>

#include <cstring>

#include "velora/VeloraUI/UIWeb/VNativeDialogs.h"
#include "velora/VeloraUI/UIWeb/VUIWindow.h"

namespace {

// The file chooser being shown, for VCancelPlatformDialog; null while none is.
GtkNativeDialog *g_shownChooser = nullptr;

GtkWindow *OwnerWindow(VUIWindow *owner) {
    if (!owner)
        return nullptr;
    void *native = owner->Hwnd();
    return native ? GTK_WINDOW(native) : nullptr;
}

const char *TitleOrNull(const VStringA &title) {
    return title.IsEmpty() ? nullptr : title.CStr();
}

GtkFileChooserAction ChooserAction(int32_t kind) {
    if (kind == kVDialogSaveFile)
        return GTK_FILE_CHOOSER_ACTION_SAVE;
    if (kind == kVDialogFolder)
        return GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    return GTK_FILE_CHOOSER_ACTION_OPEN;
}

void AddFilters(GtkFileChooser *chooser, const VDialogFilterList &filters) {
    for (int i = 0; i < filters.count; ++i) {
        const VDialogFilter &item = filters.items[i];
        GtkFileFilter *filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, item.name.CStr());
        const char *pattern = item.patterns.CStr();
        for (int p = 0; p < item.patternCount; ++p) {
            gtk_file_filter_add_pattern(filter, pattern);
            pattern += strlen(pattern) + 1;
        }
        gtk_file_chooser_add_filter(chooser, filter); // takes the filter's floating reference
    }
}

// StartFolder returns |folder| when it is an existing folder, else the nearest folder above it that exists (a
// document's folder moved or removed since: the chooser starts next to where the file was, never in the
// process's current folder); empty when |folder| is empty or relative.
VStringA StartFolder(const VStringA &folder) {
    if (folder.IsEmpty() || !g_path_is_absolute(folder.CStr()))
        return VStringA();
    VStringA at = folder;
    while (!g_file_test(at.CStr(), G_FILE_TEST_IS_DIR)) {
        char *parent = g_path_get_dirname(at.CStr());
        const bool top = strcmp(parent, at.CStr()) == 0;
        at = parent;
        g_free(parent);
        if (top)
            return VStringA();
    }
    return at;
}

VDialogResult RunChooser(const VDialogRequest &request) {
    VDialogResult result{false, VStringA()};
    GtkFileChooserNative *native =
        gtk_file_chooser_native_new(TitleOrNull(request.title), OwnerWindow(request.owner),
                                    ChooserAction(request.kind), nullptr, nullptr);
    if (!native)
        return result;
    GtkFileChooser *chooser = GTK_FILE_CHOOSER(native);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_select_multiple(chooser, FALSE);
    const VStringA start = StartFolder(request.folder);
    if (!start.IsEmpty())
        gtk_file_chooser_set_current_folder(chooser, start.CStr());
    if (request.kind == kVDialogSaveFile) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, request.askBeforeReplacing ? TRUE : FALSE);
        if (!request.defaultName.IsEmpty())
            gtk_file_chooser_set_current_name(chooser, request.defaultName.CStr());
    }
    if (request.kind != kVDialogFolder)
        AddFilters(chooser, request.filters);
    g_shownChooser = GTK_NATIVE_DIALOG(native);
    const int response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(native));
    g_shownChooser = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        // A chosen item without a local path (a remote location) counts as cancelled.
        char *path = gtk_file_chooser_get_filename(chooser);
        if (path) {
            result.path = path;
            result.accepted = !result.path.IsEmpty();
            g_free(path);
        }
    }
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(native));
    g_object_unref(native);
    return result;
}

VDialogResult RunConfirm(const VDialogRequest &request) {
    VDialogResult result{false, VStringA()};
    GtkWidget *dialog =
        gtk_message_dialog_new(OwnerWindow(request.owner),
                               static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               GTK_MESSAGE_WARNING, GTK_BUTTONS_OK_CANCEL, "%s", request.message.CStr());
    if (!dialog)
        return result;
    if (!request.title.IsEmpty())
        gtk_window_set_title(GTK_WINDOW(dialog), request.title.CStr());
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    result.accepted = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK;
    gtk_widget_destroy(dialog);
    return result;
}

} // namespace

void VCancelPlatformDialog() {
    // Every GTK dialog shown gets Cancel: ours (the confirmation, or the chooser where GTK draws it), and a
    // question the chooser asks in a nested loop of its own ("Replace?"), which would otherwise keep that
    // loop, and so ours, turning until it is answered. The program shows no other GTK dialog.
    GList *windows = gtk_window_list_toplevels();
    for (GList *item = windows; item; item = item->next) {
        GtkWidget *window = GTK_WIDGET(item->data);
        if (GTK_IS_DIALOG(window) && gtk_widget_get_visible(window))
            gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_CANCEL);
    }
    g_list_free(windows);
    // A chooser the desktop shows through its portal is no window of ours: it is told to close.
    if (g_shownChooser)
        gtk_native_dialog_hide(g_shownChooser);
}

VDialogResult VRunPlatformDialog(const VDialogRequest &request) {
    // Without an open display (GTK not initialised, or no X server) there is nothing to show on.
    if (!gdk_display_get_default())
        return VDialogResult{false, VStringA()};
    VDialogResult result = request.kind == kVDialogConfirm ? RunConfirm(request) : RunChooser(request);
    // The dialog is gone from the screen before its answer goes on. Closing it only queued the request to
    // take its window away; GDK sends that when the loop next turns, but the page runs in another process and
    // can already show what the answer leads to (the next question) while this process waits for the
    // processor. A click on that question would then land on the closing dialog and be lost.
    gdk_display_sync(gdk_display_get_default());
    return result;
}
