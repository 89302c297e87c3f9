// The desktop half of the host operations, on GIO: web addresses open with the default application for
// their scheme, and an item is revealed by asking the file manager over the session bus
// (org.freedesktop.FileManager1 ShowItems); when no file manager answers, the folder holding the item is
// opened instead. The bus call is asynchronous, so the UI thread never waits for a file manager to start;
// its answer arrives through the main loop.
#include <gio/gio.h>

#include "Apps/Folvia/win/FVHostOps.h"

namespace {

constexpr const char *kFileManagerName = "org.freedesktop.FileManager1";

// FileManagerObjectPath is the D-Bus object path of the file-manager service: by the service's convention its
// bus name with "/" in front and every "." turned into "/" (an object path on the bus, not a file).
static const char *FileManagerObjectPath() {
    static char path[64];
    if (!path[0]) {
        path[0] = '/';
        for (size_t i = 0; kFileManagerName[i] && i + 2 < sizeof path; i++)
            path[i + 1] = kFileManagerName[i] == '.' ? '/' : kFileManagerName[i];
    }
    return path;
}
constexpr const char *kFileManagerInterface = "org.freedesktop.FileManager1";
constexpr const char *kShowItemsMethod = "ShowItems";
// kShowItemsTimeoutMs bounds how long the file manager may take to start and answer.
constexpr int kShowItemsTimeoutMs = 5000;

bool DesktopOpenUri(const char *uri) {
    GError *error = nullptr;
    gboolean ok = g_app_info_launch_default_for_uri(uri, nullptr, &error);
    if (error)
        g_error_free(error);
    return ok != FALSE;
}

// OpenFolderOf opens the folder that holds |path| (a file URI is given to the folder's default handler).
void OpenFolderOf(const char *path) {
    char *folder = g_path_get_dirname(path);
    char *uri = folder ? g_filename_to_uri(folder, nullptr, nullptr) : nullptr;
    if (uri)
        DesktopOpenUri(uri);
    g_free(uri);
    g_free(folder);
}

// ShowItemsDone ends the bus call; |user| is the revealed path (g_strdup'ed), freed here.
void ShowItemsDone(GObject *source, GAsyncResult *result, gpointer user) {
    char *path = static_cast<char *>(user);
    GError *error = nullptr;
    GVariant *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) {
        g_variant_unref(reply);
    } else {
        if (error)
            g_error_free(error);
        OpenFolderOf(path);
    }
    g_free(path);
}

// BusReady sends ShowItems once the session bus is connected, or falls back to opening the folder.
void BusReady(GObject *, GAsyncResult *result, gpointer user) {
    char *path = static_cast<char *>(user);
    GError *error = nullptr;
    GDBusConnection *bus = g_bus_get_finish(result, &error);
    char *uri = bus ? g_filename_to_uri(path, nullptr, nullptr) : nullptr;
    if (!bus || !uri) {
        if (error)
            g_error_free(error);
        g_free(uri);
        if (bus)
            g_object_unref(bus);
        OpenFolderOf(path);
        g_free(path);
        return;
    }
    const char *uris[] = {uri, nullptr};
    g_dbus_connection_call(bus, kFileManagerName, FileManagerObjectPath(), kFileManagerInterface, kShowItemsMethod,
                           g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                           kShowItemsTimeoutMs, nullptr, ShowItemsDone, path);
    g_free(uri);
    g_object_unref(bus);
}

void DesktopRevealPath(const char *absolutePath) {
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, BusReady, g_strdup(absolutePath));
}

VStringA DesktopAbsolutePath(const char *path) {
    char *full = g_canonicalize_filename(path, nullptr);
    VStringA out(full);
    g_free(full);
    return out;
}

} // namespace

FVHostPlatform FVHostOps::DesktopPlatform() {
    return FVHostPlatform{DesktopOpenUri, DesktopRevealPath, DesktopAbsolutePath};
}
