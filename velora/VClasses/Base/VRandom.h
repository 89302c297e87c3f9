// The system random source: bytes from the operating system's preferred generator.
#pragma once

// VRandomBytes fills |count| bytes at |buffer| from the operating system's random source and returns true.
// It returns false for a null buffer, a count of 0 or less, or when the source fails; the buffer's contents
// are then unspecified and the caller must wipe it. Safe from any thread.
bool VRandomBytes(void *buffer, int count);
