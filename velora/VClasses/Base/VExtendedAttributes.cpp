// The copy of extended attributes from one open file to another (see VExtendedAttributes.h), on the OS
// layer's attribute calls.
#include "velora/VClasses/Base/VExtendedAttributes.h"

#include "velora/VClasses/Base/VBuffer.h"
#include "velora/VClasses/Base/VOsLayer.h"

#include <errno.h>
#include <string.h>

#include <utility>

// kAccessAcl is the attribute that holds a file's access ACL.
static const char kAccessAcl[] = "system.posix_acl_access";

// AttributeNames is one file's list of attribute names: |size| bytes of names, each ended by a NUL.
struct AttributeNames {
    VBuffer list;
    int size = 0;
};

static const char *NameAt(const AttributeNames &names, int offset) {
    return (const char *)names.list.Data() + offset;
}

// ListNames reads the attribute names of |fd| into |out|. A file system that keeps no attributes gives an
// empty list. False with errno on failure.
static bool ListNames(int fd, AttributeNames *out) {
    out->size = 0;
    const int needed = VOsListAttributes(fd, nullptr, 0);
    if (needed < 0)
        return errno == ENOTSUP;
    if (needed == 0)
        return true;
    VBuffer list(needed, false);
    if (list.GetSize() != needed) {
        errno = ENOMEM;
        return false;
    }
    const int length = VOsListAttributes(fd, (char *)list.Data(), needed);
    if (length < 0)
        return false;
    if (length > 0 && list.Data()[length - 1] != 0) {
        errno = EIO; // every name ends with a NUL: a list that does not is not one
        return false;
    }
    out->list = std::move(list);
    out->size = length;
    return true;
}

static bool HasName(const AttributeNames &names, const char *name) {
    for (int at = 0; at < names.size; at += (int)strlen(NameAt(names, at)) + 1) {
        if (strcmp(NameAt(names, at), name) == 0)
            return true;
    }
    return false;
}

// ReadValue reads the value of the attribute |name| of |fd| into |value| and its length into |*length|.
// False with errno (ENODATA when the file has no such attribute).
static bool ReadValue(int fd, const char *name, VBuffer *value, int *length) {
    *length = VOsGetAttribute(fd, name, nullptr, 0);
    if (*length <= 0)
        return *length == 0;
    VBuffer bytes(*length, false);
    if (bytes.GetSize() != *length) {
        errno = ENOMEM;
        return false;
    }
    *length = VOsGetAttribute(fd, name, bytes.Data(), *length);
    if (*length < 0)
        return false;
    *value = std::move(bytes);
    return true;
}

// HoldsValue tells whether |fd| has the attribute |name| with the |length| bytes at |bytes| already.
static bool HoldsValue(int fd, const char *name, const uint8_t *bytes, int length) {
    VBuffer held;
    int heldLength = 0;
    return ReadValue(fd, name, &held, &heldLength) && heldLength == length &&
           (length == 0 || memcmp(held.Data(), bytes, (size_t)length) == 0);
}

// CopyValue gives |toFd| the value of the attribute |name| of |fromFd|, unless |toFd| (whose names are
// |toNames|) holds it already. An attribute gone from |fromFd| since its names were listed is skipped.
static bool CopyValue(int fromFd, int toFd, const char *name, const AttributeNames &toNames) {
    VBuffer value;
    int length = 0;
    if (!ReadValue(fromFd, name, &value, &length))
        return errno == ENODATA;
    if (HasName(toNames, name) && HoldsValue(toFd, name, value.Data(), length))
        return true;
    return VOsSetAttribute(toFd, name, value.Data(), length);
}

bool VCopyExtendedAttributes(int fromFd, int toFd) {
    AttributeNames from;
    AttributeNames to;
    if (!ListNames(fromFd, &from) || !ListNames(toFd, &to))
        return false;
    for (int at = 0; at < from.size; at += (int)strlen(NameAt(from, at)) + 1) {
        const char *name = NameAt(from, at);
        if (strcmp(name, kAccessAcl) != 0 && !CopyValue(fromFd, toFd, name, to))
            return false;
    }
    if (HasName(from, kAccessAcl) && !CopyValue(fromFd, toFd, kAccessAcl, to))
        return false;
    for (int at = 0; at < to.size; at += (int)strlen(NameAt(to, at)) + 1) {
        const char *name = NameAt(to, at);
        if (!HasName(from, name) && !VOsRemoveAttribute(toFd, name) && errno != ENODATA)
            return false;
    }
    return true;
}
