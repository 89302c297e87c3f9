// Copying a file's extended attributes to another file: the named values a file carries besides its bytes,
// among them its access ACL, which a file written anew and moved into its place must carry too.
#pragma once

// VCopyExtendedAttributes makes the extended attributes of the open file |toFd| those of the open file
// |fromFd|: every attribute of |fromFd| that this user may list and read is set on |toFd| (the access ACL
// last, since it may take from the owner the write access that setting the others needs), and every
// attribute |toFd| has and |fromFd| lacks (an ACL the new file took from its folder's default ACL) is
// removed. A value |toFd| holds already is not written again, so a file without attributes costs one listing
// of each file. A file system that keeps no attributes on |fromFd| counts as none. Returns true when |toFd|
// holds exactly them; false with errno when one could not be read, set or removed (ENOTSUP where |toFd|'s
// file system takes none of that kind, EPERM where this user may not set it), |toFd| then partly changed.
bool VCopyExtendedAttributes(int fromFd, int toFd);
