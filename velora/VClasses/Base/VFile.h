// VFile: one open file as an object (open for reading or writing, read n bytes or everything into a VBuffer,
// write a VBuffer, seek, size, flush), closed by its destructor. Paths are UTF-8 and go through the
// operating-system layer, so an invalid path fails before any file-system access.
#pragma once

#include "velora/VClasses/Base/VBuffer.h"

#include <stdint.h>

// Creation dispositions of `VFile::OpenWrite` (the numbers the editor's code passes).
enum : int {
    kVFileCreateNew = 1,        // create; fail when the name exists
    kVFileCreateAlways = 2,     // create or cut an existing file to 0 bytes
    kVFileOpenExisting = 3,     // open only an existing file
    kVFileOpenAlways = 4,       // open, creating the file when it does not exist
    kVFileTruncateExisting = 5, // open only an existing file and cut it to 0 bytes
};

// kVFileMaxReadAll is the largest file `VFile::ReadAll` reads.
constexpr int64_t kVFileMaxReadAll = 0x7FFFFFFF;

// VFile owns one descriptor (-1 when closed) unless it is detached. Not shared between threads; not copyable.
class VFile {
public:
    // VFile::VFile makes a closed object.
    VFile() : m_fd(-1) {}
    // VFile::~VFile closes an open descriptor.
    ~VFile() { Close(); }
    VFile(const VFile &) = delete;
    VFile &operator=(const VFile &) = delete;

    // VFile::OpenRead closes any open file and opens the existing |path| for reading; false for a null or
    // empty path or on failure.
    bool OpenRead(const char *path);

    // VFile::OpenWrite closes any open file and opens |path| for writing with the creation |disposition|
    // (kVFile*); false on failure or for an unknown disposition.
    bool OpenWrite(const char *path, int disposition);

    // VFile::Close closes the file; nothing when it is closed.
    void Close();

    // VFile::IsOpen reports whether a descriptor is held; VFile::Descriptor returns it (-1 when closed).
    bool IsOpen() const { return m_fd >= 0; }
    int Descriptor() const { return m_fd; }

    // VFile::Read returns a new buffer with up to |count| bytes, reading until |count| bytes, the end of the
    // file or an error. |outCount| (when non-null) gets the bytes read, 0 at the end of the file (empty
    // buffer), or -1 when the file is closed, the buffer cannot be allocated or the first read fails (empty
    // buffer). A count of 0 or less gives an empty buffer and 0.
    VBuffer Read(int count, int *outCount);

    // VFile::ReadInto makes one read of up to |count| bytes into |buffer| and returns the bytes read; 0 for a
    // count of 0 (or at the end of the file); -1 when closed, for a null buffer or on error.
    int ReadInto(void *buffer, int count);

    // VFile::Write writes the whole of |buffer|, looping over partial writes, and returns true only when
    // every byte was written (an empty buffer counts as written). |outCount| gets the bytes written, or -1
    // when the file is closed or the first write fails.
    bool Write(VBuffer buffer, int *outCount);

    // VFile::WriteBytes writes |length| bytes from |bytes| the same way, without a buffer.
    bool WriteBytes(const void *bytes, int length, int *outCount);

    // VFile::Flush pushes the file's data to the disk; false when closed or on failure.
    bool Flush();

    // VFile::GetSize returns the file's size in bytes; 0 when closed or on failure.
    int64_t GetSize();

    // VFile::Seek moves the position to |offset| from the start (|origin| 0), the current position (1) or the
    // end (2); false for a negative offset from the start, any other origin, a closed file or a failure.
    bool Seek(int64_t offset, int origin);

    // VFile::SeekToEnd moves the position to the end; false when closed or on failure.
    bool SeekToEnd() { return Seek(0, 2); }

    // VFile::Attach adopts the descriptor |fd|: nothing when it is the current one, else the current one is
    // closed first.
    void Attach(int fd);

    // VFile::Detach returns the descriptor and leaves the object closed without closing it.
    int Detach();

    // VFile::ReadAll returns the whole of |path|, or an empty buffer when the path is empty, the file cannot
    // be opened, is empty or larger than kVFileMaxReadAll bytes, or yields fewer bytes than its size.
    static VBuffer ReadAll(const char *path);

    // VFile::Rename moves |oldPath| to |newPath|, replacing a file there; false when either is null or on
    // failure.
    static bool Rename(const char *oldPath, const char *newPath);

private:
    int m_fd;
};
