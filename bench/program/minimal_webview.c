/* The peer of the start-up benchmark: the smallest GTK 3 + WebKitGTK program that shows a page, so that the
 * editor's start-up (exec to the page's win.ready) can be set against the toolkit's own floor.
 * Usage: minimal_webview URL [idle]   ("idle": a plain window in g_main_loop_run, no web view, for the idle
 * benchmark). */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <string.h>

int main(int argc, char **argv) {
    gtk_init(&argc, &argv);
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    if (argc > 2 && strcmp(argv[2], "idle") == 0) {
        gtk_widget_show_all(window);
        GMainLoop *loop = g_main_loop_new(NULL, FALSE);
        g_main_loop_run(loop);
        return 0;
    }
    GtkWidget *view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argc > 1 ? argv[1] : "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
