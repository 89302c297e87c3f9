// The shared part of the image-format classes: error state, loading from a buffer or a file, saving, probing.
#include "velora/VClasses/Image/VImageFile.h"

#include "velora/VClasses/Base/VAtomicWrite.h"
#include "velora/VClasses/Base/VFile.h"

VImageFile::VImageFile() : m_loaded(false), m_errorCode(kVImageErrorNone) {}

VImageFile::~VImageFile() = default;

bool VImageFile::Load(VBuffer &buffer) {
    return LoadBuffer(buffer);
}

bool VImageFile::LoadFile(const char *path) {
    ClearError();
    m_loaded = false;
    if (path == nullptr || path[0] == '\0') {
        SetError(kVImageErrorInvalidPath, "invalid file path");
        return false;
    }
    VBuffer bytes = VFile::ReadAll(path);
    if (bytes.GetSize() == 0) {
        SetError(kVImageErrorEmpty, "file not found or empty");
        return false;
    }
    if (bytes.GetSize() < 0) {
        SetError(kVImageErrorLimit, "file too large");
        return false;
    }
    return Parse(bytes.Data(), bytes.GetSize());
}

bool VImageFile::LoadBuffer(VBuffer &buffer) {
    ClearError();
    m_loaded = false;
    if (buffer.IsNull() || buffer.GetSize() == 0) {
        SetError(kVImageErrorEmpty, "buffer is empty");
        return false;
    }
    if (buffer.GetSize() < 0) {
        SetError(kVImageErrorLimit, "buffer too large");
        return false;
    }
    return Parse(buffer.Data(), buffer.GetSize());
}

bool VImageFile::SaveFile(const char *path) {
    if (path == nullptr || path[0] == '\0')
        return false;
    VBuffer bytes = Serialize();
    if (bytes.GetSize() <= 0)
        return false;
    // The atomic writer picks a fresh temporary name, so a file the user keeps under "<path>.tmp" is never
    // truncated, and it removes its temporary file on every failure.
    return VWriteFileAtomic(path, bytes.Data(), static_cast<uint32_t>(bytes.GetSize()));
}

bool VImageFile::ProbeBuffer(VBuffer &buffer) {
    if (buffer.IsNull() || buffer.GetSize() <= 0)
        return false;
    return Probe(buffer.Data(), buffer.GetSize());
}

void VImageFile::ClearError() {
    m_errorCode = kVImageErrorNone;
    m_errorMessage.Empty();
}

void VImageFile::SetError(int32_t code, const char *message) {
    m_errorCode = code;
    m_errorMessage = message != nullptr ? message : "";
}

VBuffer VImageFile::RetainedBytes(const VBuffer &bytes) const {
    if (!m_loaded || bytes.IsNull())
        return VBuffer();
    return VBuffer(bytes.Data(), bytes.GetSize());
}
