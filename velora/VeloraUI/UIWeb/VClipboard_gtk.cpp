// The system clipboard on GTK: the CLIPBOARD selection, served from the UI thread's main loop while this
// process owns it, and offered to the desktop's clipboard manager so that it outlives the process.
#include <gtk/gtk.h>

#include "velora/VeloraUI/UIWeb/VClipboard.h"

bool VClipboardPutText(const char *text, int length) {
    GdkDisplay *display = gdk_display_get_default();
    if (!display || !text || length < 0)
        return false;
    GtkClipboard *clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
    if (!clipboard)
        return false;
    gtk_clipboard_set_text(clipboard, text, length);
    gtk_clipboard_set_can_store(clipboard, nullptr, 0);
    return true;
}

void VClipboardStore() {
    GdkDisplay *display = gdk_display_get_default();
    if (!display)
        return;
    GtkClipboard *clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
    if (clipboard)
        gtk_clipboard_store(clipboard);
}
