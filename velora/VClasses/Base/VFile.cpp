// VFile over the descriptor functions of the operating-system layer.
#include "velora/VClasses/Base/VFile.h"

#include "velora/VClasses/Base/VOsLayer.h"

// kMaxSingleRead is the largest count one read asks for.
static const int kMaxSingleRead = 0x7FFFFFFF;

// The old descriptor is closed before the path is checked, so even a null or empty path leaves the
// object closed.
bool VFile::OpenRead(const char *path) {
    Close();
    if (!path || !path[0])
        return false;
    m_fd = VOsOpen(path, kVOsOpenRead);
    return m_fd >= 0;
}

bool VFile::OpenWrite(const char *path, int disposition) {
    Close();
    if (!path || !path[0])
        return false;
    uint32_t flags = kVOsOpenWrite;
    switch (disposition) {
    case kVFileCreateNew:
        flags |= kVOsOpenCreate | kVOsOpenExclusive;
        break;
    case kVFileCreateAlways:
        flags |= kVOsOpenCreate | kVOsOpenTruncate;
        break;
    case kVFileOpenExisting:
        break;
    case kVFileOpenAlways:
        flags |= kVOsOpenCreate;
        break;
    // Without kVOsOpenCreate a missing file is not created, which is what separates this case from
    // kVFileCreateAlways.
    case kVFileTruncateExisting:
        flags |= kVOsOpenTruncate;
        break;
    default:
        return false;
    }
    m_fd = VOsOpen(path, flags);
    return m_fd >= 0;
}

void VFile::Close() {
    if (m_fd < 0)
        return;
    VOsClose(m_fd);
    m_fd = -1;
}

VBuffer VFile::Read(int count, int *outCount) {
    if (outCount)
        *outCount = 0;
    if (count <= 0)
        return VBuffer();
    if (m_fd < 0) {
        if (outCount)
            *outCount = -1;
        return VBuffer();
    }
    VBuffer buffer(count, false);
    // A failed allocation shows up as a size other than the one asked for, so this test must come
    // before the buffer is filled.
    if (buffer.GetSize() != count) {
        if (outCount)
            *outCount = -1;
        return VBuffer();
    }
    int done = 0;
    while (done < count) {
        int n = VOsRead(m_fd, buffer.Data() + done, (uint32_t)(count - done));
        // Only an error on the first read is reported as -1. If 60 of 100 bytes arrive and the
        // next read fails, the caller gets those 60 bytes and a count of 60, just as at the end of
        // the file.
        if (n < 0 && done == 0) {
            if (outCount)
                *outCount = -1;
            return VBuffer();
        }
        if (n <= 0)
            break;
        done += n;
    }
    if (outCount)
        *outCount = done;
    if (done == 0)
        return VBuffer();
    if (done < count)
        buffer.Truncate((unsigned)done);
    return buffer;
}

int VFile::ReadInto(void *buffer, int count) {
    if (m_fd < 0 || !buffer)
        return -1;
    if (count == 0)
        return 0;
    uint32_t asked = (uint32_t)count; // a negative count is taken as a large unsigned one, then capped
    if (asked > (uint32_t)kMaxSingleRead)
        asked = (uint32_t)kMaxSingleRead;
    return VOsRead(m_fd, buffer, asked);
}

// The count starts at -1 and is replaced only once bytes are written or the whole length is done.
// If 6 of 10 bytes go out and the next write fails, the result is false with a count of 6.
bool VFile::WriteBytes(const void *bytes, int length, int *outCount) {
    if (outCount)
        *outCount = -1;
    if (m_fd < 0 || length < 0 || (length > 0 && !bytes))
        return false;
    const uint8_t *p = (const uint8_t *)bytes;
    int done = 0;
    while (done < length) {
        int n = VOsWrite(m_fd, p + done, (uint32_t)(length - done));
        // A write of 0 bytes counts as a failure, because retrying it could loop forever without
        // progress.
        if (n <= 0) {
            if (outCount && done > 0)
                *outCount = done;
            return false;
        }
        done += n;
    }
    if (outCount)
        *outCount = done;
    return true;
}

bool VFile::Write(VBuffer buffer, int *outCount) {
    return WriteBytes(buffer.Data(), buffer.GetSize(), outCount);
}

bool VFile::Flush() {
    return m_fd >= 0 && VOsFlush(m_fd);
}

int64_t VFile::GetSize() {
    if (m_fd < 0)
        return 0;
    int64_t size = VOsFileSize(m_fd);
    // A result of 0 can mean an empty file, a closed object or a failed query; callers that must
    // tell them apart need another check.
    return size < 0 ? 0 : size;
}

bool VFile::Seek(int64_t offset, int origin) {
    if (m_fd < 0 || origin < 0 || origin > 2)
        return false;
    // Negative offsets stay valid for the other origins: Seek(-4, 2) asks for the position 4 bytes
    // before the end.
    if (origin == 0 && offset < 0)
        return false;
    return VOsSeek(m_fd, offset, origin) >= 0;
}

void VFile::Attach(int fd) {
    // Without this test, attaching the descriptor already held would close it and then keep its
    // dead number.
    if (fd == m_fd)
        return;
    Close();
    m_fd = fd;
}

int VFile::Detach() {
    int fd = m_fd;
    // Clearing the field keeps the destructor from closing the descriptor, which the caller now
    // has to close.
    m_fd = -1;
    return fd;
}

VBuffer VFile::ReadAll(const char *path) {
    VFile file;
    if (!file.OpenRead(path))
        return VBuffer();
    int64_t size = file.GetSize();
    // The upper limit is the largest int, so the casts of size below lose nothing.
    if (size <= 0 || size > kVFileMaxReadAll)
        return VBuffer();
    int count = 0;
    VBuffer data = file.Read((int)size, &count);
    if (count != (int)size)
        return VBuffer(); // the file shrank while it was read
    return data;
}

bool VFile::Rename(const char *oldPath, const char *newPath) {
    if (!oldPath || !newPath)
        return false;
    return VOsRename(oldPath, newPath);
}
