// VImageFile, the base of every image-format class: the state they share (loaded flag, error code and
// message), the front doors that load a file or a buffer, saving through the atomic file writer, and probing.
// A format class supplies parsing, serialising, probing, its name and MIME type, and its header description.
// Objects are not shared between threads.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VBuffer.h"
#include "velora/VClasses/Base/VStringA.h"

class VVariantMap;

// VImageError: the codes every format class leaves on its object when an operation fails.
enum VImageError : int32_t {
    kVImageErrorNone = 0,
    kVImageErrorNotLoaded = 1,     // a decode was asked of an object that holds no parsed image
    kVImageErrorEmpty = 2,         // empty input, or a file that was not found or is empty
    kVImageErrorTooSmall = 3,      // input too small for the fixed headers, or a header cut short
    kVImageErrorNotThisFormat = 4, // wrong signature, null or empty buffer
    kVImageErrorCorrupt = 5,       // bad chunk or checksum, missing required part, truncated data
    kVImageErrorLimit = 6,         // a size limit or a rule of the format is violated (also bad compressed data)
    kVImageErrorOutOfMemory = 7,
    kVImageErrorInvalidPath = 8,
};

class VImageFile {
public:
    // VImageFile makes an object that is not loaded and holds no error.
    VImageFile();
    virtual ~VImageFile();
    VImageFile(const VImageFile &) = delete;
    VImageFile &operator=(const VImageFile &) = delete;

    // Loading.

    // Load is LoadBuffer under its older name.
    virtual bool Load(VBuffer &buffer);

    // LoadFile clears the error and the loaded flag, reads the whole file at the UTF-8 |path| and parses it.
    // It returns false with error 8 for a null or empty path, 2 for a missing, unreadable or empty file, 6 for
    // a file too large for a buffer, and otherwise the result of Parse.
    virtual bool LoadFile(const char *path);

    // Parse reads the whole encoded file of |length| bytes at |bytes| into the object and sets the loaded
    // flag; false with the error code and message set otherwise.
    virtual bool Parse(const uint8_t *bytes, int length) = 0;

    // LoadBuffer clears the error and the loaded flag and parses |buffer|; false with error 2 for an empty
    // buffer, else the result of Parse.
    virtual bool LoadBuffer(VBuffer &buffer);

    // Saving.

    // SaveFile writes Serialize's bytes to the UTF-8 |path| through the atomic file writer (a unique
    // temporary sibling, flushed, then renamed over the target). It returns false for a null or empty path,
    // an empty serialisation, or a failed write; on failure the target is untouched and no temporary file is
    // left. It sets no error code.
    virtual bool SaveFile(const char *path);

    // Serialize returns the object as file bytes; the empty buffer when there is nothing to write.
    virtual VBuffer Serialize() = 0;

    // Probing and description.

    // ProbeBuffer is false for an empty buffer, else Probe over its bytes.
    virtual bool ProbeBuffer(VBuffer &buffer);

    // Probe tells whether |length| bytes at |bytes| carry this format's signature.
    virtual bool Probe(const uint8_t *bytes, int length) = 0;

    // Name returns the short format name ("PNG"); MimeType its MIME type ("image/png").
    virtual const char *Name() = 0;
    virtual const char *MimeType() = 0;

    // Info returns a new map of the parsed header fields under small integer keys defined by each format;
    // the caller owns it (Release). Null when it cannot be made.
    virtual VVariantMap *Info() = 0;

    // Error state.

    // ClearError sets the error code to 0 and empties the message.
    void ClearError();
    // SetError stores |code| and a copy of |message| (null stores an empty message).
    void SetError(int32_t code, const char *message);

    bool IsLoaded() const { return m_loaded; }
    int32_t ErrorCode() const { return m_errorCode; }
    const VStringA &ErrorMessage() const { return m_errorMessage; }

protected:
    // RetainedBytes serves the formats whose Serialize hands back the file they parsed: a copy of |bytes| when
    // the object is loaded, else the empty buffer.
    VBuffer RetainedBytes(const VBuffer &bytes) const;

    bool m_loaded;
    int32_t m_errorCode;
    VStringA m_errorMessage;
};
