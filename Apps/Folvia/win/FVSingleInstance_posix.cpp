// The single instance on Linux: an flock'ed lock file and a Unix stream socket in a per-user 0700 folder
// stand in for the named mutex, the window lookup and the copy-data messages of the original system. The
// first instance watches the listening socket and each connection with GLib descriptor watches on the UI
// thread's main loop; every descriptor is non-blocking and each wake-up reads only what is there, so a peer
// that trickles bytes or says nothing costs the UI thread nothing. Peers are checked with SO_PEERCRED.
#include "Apps/Folvia/win/FVSingleInstance.h"

#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "Apps/Folvia/core/FVIdentity.h"
#include "velora/VClasses/Base/VFolders.h"
#include "velora/VClasses/Base/VOsLayer.h"
#include "velora/VClasses/Base/VPath.h"

namespace {

constexpr const char *kLockName = "instance.lock";
constexpr const char *kSocketName = "instance.sock";
// kListenBacklog is the listening socket's queue of connections not yet accepted.
constexpr int kListenBacklog = 8;
// kReadChunk is one read from a connection; kReadsPerWakeup bounds the reads of one wake-up. Together they
// take a whole connection's worth of records (17 records of at most 4104 bytes) in one wake-up, so the paths
// a later start sends at once reach the page together.
constexpr int kReadChunk = 4096;
constexpr int kReadsPerWakeup = 20;

struct Connection {
    int fd;
    guint watch;
    guint deadline;
    FVInstanceReader reader;
};

// The process's instance. UI thread only.
int g_lockFd = -1;
int g_listenFd = -1;
guint g_listenWatch = 0;
VStringA g_socketPath;
FVInstanceHandlerFn g_handler = nullptr;
void *g_handlerUser = nullptr;
Connection *g_connections[kFVInstanceMaxConnections] = {};

// PrivateFolder tells whether |path| is a real folder of the user that nobody else may write to.
bool PrivateFolder(const char *path, bool closedToOthers) {
    struct stat info;
    if (!path || lstat(path, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid())
        return false;
    mode_t forbidden = closedToOthers ? 077 : 022;
    return (info.st_mode & forbidden) == 0;
}

void CloseConnection(int slot) {
    Connection *connection = g_connections[slot];
    if (!connection)
        return;
    g_connections[slot] = nullptr;
    if (connection->watch)
        g_source_remove(connection->watch);
    if (connection->deadline)
        g_source_remove(connection->deadline);
    close(connection->fd);
    delete connection;
}

int SlotOf(Connection *connection) {
    for (int i = 0; i < kFVInstanceMaxConnections; ++i) {
        if (g_connections[i] == connection)
            return i;
    }
    return -1;
}

gboolean OnDeadline(gpointer data) {
    Connection *connection = static_cast<Connection *>(data);
    connection->deadline = 0; // this source ends by returning REMOVE
    int slot = SlotOf(connection);
    if (slot >= 0)
        CloseConnection(slot);
    return G_SOURCE_REMOVE;
}

// SendAnswers writes the answer bytes without waiting; a peer that does not read them loses them.
void SendAnswers(int fd, const VStringA &answers) {
    if (answers.IsEmpty())
        return;
    ssize_t ignored = send(fd, answers.CStr(), static_cast<size_t>(answers.GetLength()), MSG_NOSIGNAL);
    (void)ignored;
}

// ReadAvailable reads what the connection holds now (at most kReadsPerWakeup reads) and hands the records
// over; false when the connection ended or broke the protocol.
bool ReadAvailable(Connection *connection, int slot, GIOCondition condition) {
    for (int i = 0; i < kReadsPerWakeup; ++i) {
        uint8_t bytes[kReadChunk];
        ssize_t got = recv(connection->fd, bytes, sizeof(bytes), MSG_DONTWAIT);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return !(condition & G_IO_ERR);
        if (got <= 0)
            return false;
        VStringA answers;
        bool ok = FVInstanceReaderFeed(&connection->reader, bytes, static_cast<int32_t>(got), g_handler,
                                       g_handlerUser, &answers);
        // The handler may have released the instance (a shutdown from inside it).
        if (g_connections[slot] != connection)
            return false;
        SendAnswers(connection->fd, answers);
        if (!ok)
            return false;
    }
    return true;
}

gboolean OnReadable(gint, GIOCondition condition, gpointer data) {
    Connection *connection = static_cast<Connection *>(data);
    int slot = SlotOf(connection);
    if (slot < 0)
        return G_SOURCE_REMOVE;
    if (ReadAvailable(connection, slot, condition))
        return G_SOURCE_CONTINUE;
    if (g_connections[slot] == connection) {
        connection->watch = 0; // removed by returning REMOVE
        CloseConnection(slot);
    }
    return G_SOURCE_REMOVE;
}

bool PeerIsUs(int fd) {
    struct ucred credentials;
    socklen_t size = sizeof(credentials);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof(credentials))
        return false;
    return credentials.uid == geteuid();
}

void Accept(int fd) {
    int slot = -1;
    for (int i = 0; i < kFVInstanceMaxConnections; ++i) {
        if (!g_connections[i]) {
            slot = i;
            break;
        }
    }
    if (slot < 0 || !PeerIsUs(fd)) {
        close(fd);
        return;
    }
    Connection *connection = new (std::nothrow) Connection;
    if (!connection) {
        close(fd);
        return;
    }
    connection->fd = fd;
    FVInstanceReaderInit(&connection->reader);
    g_connections[slot] = connection;
    connection->watch =
        g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), OnReadable, connection);
    connection->deadline = g_timeout_add(kFVInstanceConnectionLifeMs, OnDeadline, connection);
}

gboolean OnListenReadable(gint fd, GIOCondition, gpointer) {
    // Every connection waiting now, each accepted non-blocking.
    for (;;) {
        int client = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client < 0)
            break;
        Accept(client);
    }
    return G_SOURCE_CONTINUE;
}

bool FillAddress(const char *path, struct sockaddr_un *address) {
    memset(address, 0, sizeof(*address));
    address->sun_family = AF_UNIX;
    size_t length = strlen(path);
    if (length >= sizeof(address->sun_path))
        return false;
    memcpy(address->sun_path, path, length);
    return true;
}

// WaitForByte waits up to |milliseconds| for one answer byte on |fd|.
bool WaitForByte(int fd, int milliseconds, char *answer) {
    uint64_t end = VOsMonotonicMs() + static_cast<uint64_t>(milliseconds);
    for (;;) {
        uint64_t now = VOsMonotonicMs();
        if (now >= end)
            return false;
        struct pollfd watch = {fd, POLLIN, 0};
        int ready = poll(&watch, 1, static_cast<int>(end - now));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        ssize_t got = recv(fd, answer, 1, 0);
        if (got < 0 && errno == EINTR)
            continue;
        return got == 1;
    }
}

bool SendAll(int fd, const VStringA &bytes) {
    const char *at = bytes.CStr();
    int left = bytes.GetLength();
    while (left > 0) {
        ssize_t sent = send(fd, at, static_cast<size_t>(left), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        at += sent;
        left -= static_cast<int>(sent);
    }
    return true;
}



} // namespace

VStringA FVInstanceFolder() {
    VStringA base;
    const char *runtime = VGetEnv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/' && PrivateFolder(runtime, true))
        base = runtime;
    else
        base = VGetTempDir();
    if (base.IsEmpty())
        return VStringA();
    VStringA folder = VPathJoin(base.CStr(), kFVInstanceFolderName);
    if (!VEnsureDir(folder.CStr()) || !PrivateFolder(folder.CStr(), true))
        return VStringA();
    return folder;
}

VStringA FVInstanceSocketPath(const char *folder) {
    return VPathJoin(folder, kSocketName);
}

FVInstanceRole FVInstanceAcquire(const char *folder) {
    if (g_lockFd >= 0)
        return kFVInstanceFirst;
    if (!folder || !*folder)
        return kFVInstanceUnavailable;
    VEnsureDir(folder);
    if (!PrivateFolder(folder, true))
        return kFVInstanceUnavailable;
    VStringA lockPath = VPathJoin(folder, kLockName);
    int fd = open(lockPath.CStr(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return kFVInstanceUnavailable;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        g_lockFd = fd;
        return kFVInstanceFirst;
    }
    int error = errno;
    close(fd);
    return error == EWOULDBLOCK ? kFVInstanceSecond : kFVInstanceUnavailable;
}

bool FVInstanceHandOff(const char *folder, const VStringA *paths, int32_t count, VStringA *answers,
                       bool diff, int32_t notKept) {
    if (!folder)
        return false;
    struct sockaddr_un address;
    if (!FillAddress(FVInstanceSocketPath(folder).CStr(), &address))
        return false;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&address), sizeof(address)) != 0) {
        close(fd);
        return false;
    }
    // Every record in one write, so that the first instance takes them in one turn and hands the paths to
    // the page together; then each answer in turn, each waited for at most kFVInstanceAnswerWaitMs.
    VStringA records;
    FVInstanceEncodeRecord(kFVInstanceRaise, nullptr, &records);
    int32_t sent = 1;
    int64_t notHanded = notKept > 0 ? notKept : 0;
    for (int32_t i = 0; paths && i < count; ++i) {
        if (paths[i].IsEmpty())
            continue;
        if (sent <= kFVInstanceMaxPathRecords && FVInstanceEncodeRecord(kFVInstancePath, paths[i].CStr(), &records))
            ++sent;
        else
            ++notHanded;
    }
    if (diff && sent >= 3 && FVInstanceEncodeRecord(kFVInstanceDiff, nullptr, &records))
        ++sent;
    if (notHanded > 0) {
        // The count's digits are bounded: a larger count is sent as the largest one that fits.
        constexpr int64_t kLargestCount = 999999999;
        static_assert(kFVInstanceCountDigits == 9, "kLargestCount has kFVInstanceCountDigits digits");
        char digits[kFVInstanceCountDigits + 1];
        snprintf(digits, sizeof digits, "%lld",
                 static_cast<long long>(notHanded < kLargestCount ? notHanded : kLargestCount));
        if (FVInstanceEncodeRecord(kFVInstanceNotHanded, digits, &records))
            ++sent;
    }
    bool delivered = SendAll(fd, records);
    for (int32_t i = 0; delivered && i < sent; ++i) {
        char answer = 0;
        if (!WaitForByte(fd, kFVInstanceAnswerWaitMs, &answer))
            break;
        if (answers)
            answers->Append(&answer, 1);
    }
    close(fd);
    return delivered;
}

bool FVInstanceListen(const char *folder, FVInstanceHandlerFn handler, void *user) {
    if (g_lockFd < 0 || g_listenFd >= 0 || !folder)
        return false;
    VStringA path = FVInstanceSocketPath(folder);
    struct sockaddr_un address;
    if (!FillAddress(path.CStr(), &address))
        return false;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Holding the lock makes any socket file there one a dead first instance left behind.
    unlink(path.CStr());
    mode_t previous = umask(077);
    int bound = bind(fd, reinterpret_cast<struct sockaddr *>(&address), sizeof(address));
    umask(previous);
    if (bound != 0 || listen(fd, kListenBacklog) != 0) {
        close(fd);
        return false;
    }
    g_listenFd = fd;
    g_socketPath = path;
    g_handler = handler;
    g_handlerUser = user;
    g_listenWatch = g_unix_fd_add(fd, G_IO_IN, OnListenReadable, nullptr);
    return true;
}

void FVInstanceRelease() {
    for (int i = 0; i < kFVInstanceMaxConnections; ++i)
        CloseConnection(i);
    if (g_listenWatch) {
        g_source_remove(g_listenWatch);
        g_listenWatch = 0;
    }
    if (g_listenFd >= 0) {
        close(g_listenFd);
        g_listenFd = -1;
        unlink(g_socketPath.CStr());
        g_socketPath = VStringA();
    }
    g_handler = nullptr;
    g_handlerUser = nullptr;
    if (g_lockFd >= 0) {
        close(g_lockFd);
        g_lockFd = -1;
    }
}

void FVInstanceForgetInChild() {
    // The watches belong to the parent's main loop; the child's copies are never dispatched.
    for (int i = 0; i < kFVInstanceMaxConnections; ++i) {
        if (!g_connections[i])
            continue;
        close(g_connections[i]->fd);
        delete g_connections[i];
        g_connections[i] = nullptr;
    }
    g_listenWatch = 0;
    if (g_listenFd >= 0)
        close(g_listenFd);
    g_listenFd = -1;
    g_socketPath = VStringA();
    g_handler = nullptr;
    g_handlerUser = nullptr;
    // Closing the inherited descriptor keeps the lock: the parent still holds the same open file.
    if (g_lockFd >= 0)
        close(g_lockFd);
    g_lockFd = -1;
}
