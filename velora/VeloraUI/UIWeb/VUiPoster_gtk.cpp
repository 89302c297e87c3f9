// The UI-thread poster on Linux: an eventfd watched by the GLib main context stands in for the message-only
// window the original system posts to. The queue is a singly linked list under a mutex; the watch drains the
// descriptor and runs the whole list in order.
#include "velora/VeloraUI/UIWeb/VUiPoster.h"

#include <errno.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <new>

#include "velora/VClasses/Base/VRecursiveMutex.h"

struct VUiPostItem {
    VWebViewPostFn function = nullptr;
    void *argument = nullptr;
    VUiPostItem *next = nullptr;
};

struct VUiPoster {
    VRecursiveMutex lock;
    int eventFd = -1;
    guint watch = 0;
    bool closing = false;
    VUiPostItem *head = nullptr;
    VUiPostItem *tail = nullptr;
};

namespace {

VUiPostItem *TakeAll(VUiPoster *poster) {
    VMutexLocker lock(&poster->lock);
    VUiPostItem *items = poster->head;
    poster->head = nullptr;
    poster->tail = nullptr;
    return items;
}

void RunAll(VUiPostItem *items) {
    while (items) {
        VUiPostItem *next = items->next;
        items->function(items->argument);
        delete items;
        items = next;
    }
}

gboolean OnWake(gint fd, GIOCondition, gpointer data) {
    uint64_t count = 0;
    while (read(fd, &count, sizeof(count)) < 0 && errno == EINTR) {
    }
    RunAll(TakeAll(static_cast<VUiPoster *>(data)));
    return G_SOURCE_CONTINUE;
}

} // namespace

VUiPoster *VUiPosterCreate() {
    VUiPoster *poster = new (std::nothrow) VUiPoster;
    if (!poster)
        return nullptr;
    poster->eventFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (poster->eventFd < 0) {
        delete poster;
        return nullptr;
    }
    poster->watch = g_unix_fd_add(poster->eventFd, G_IO_IN, OnWake, poster);
    return poster;
}

bool VUiPosterPost(VUiPoster *poster, VWebViewPostFn function, void *argument) {
    if (!poster || !function)
        return false;
    VUiPostItem *item = new (std::nothrow) VUiPostItem;
    if (!item)
        return false;
    item->function = function;
    item->argument = argument;
    VMutexLocker lock(&poster->lock);
    if (poster->closing) {
        delete item;
        return false;
    }
    if (poster->tail)
        poster->tail->next = item;
    else
        poster->head = item;
    poster->tail = item;
    uint64_t one = 1;
    // A full counter (never reached in practice) still leaves the wake-up pending, so the item runs.
    while (write(poster->eventFd, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
    return true;
}

void VUiPosterClose(VUiPoster *poster) {
    if (!poster)
        return;
    {
        VMutexLocker lock(&poster->lock);
        poster->closing = true;
    }
    RunAll(TakeAll(poster));
    if (poster->watch) {
        g_source_remove(poster->watch);
        poster->watch = 0;
    }
}

void VUiPosterReopen(VUiPoster *poster) {
    if (!poster)
        return;
    VMutexLocker lock(&poster->lock);
    poster->closing = false;
    if (!poster->watch)
        poster->watch = g_unix_fd_add(poster->eventFd, G_IO_IN, OnWake, poster);
}

void VUiPosterDestroy(VUiPoster *poster) {
    if (!poster)
        return;
    VUiPosterClose(poster);
    if (poster->eventFd >= 0)
        close(poster->eventFd);
    delete poster;
}
