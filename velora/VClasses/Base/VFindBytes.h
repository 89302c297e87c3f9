// Substring search over raw bytes: a 16-byte vector filter on the needle's two rarest bytes, with the
// Two-Way algorithm taking over when verifying the filter's false candidates costs more than a constant times
// the text consumed, so the search stays linear on repetitive text and real needles keep the filter. Zero bytes are ordinary bytes here; C-string limits are the caller's business.
#pragma once

// VFindBytes returns the index of the first occurrence of the |needleLength| bytes at |needle| in the
// |haystackLength| bytes at |haystack|, or -1. An empty needle (length 0 or less) is found at 0; a null
// pointer or a needle longer than the haystack gives -1. Safe from any thread.
int VFindBytes(const void *haystack, int haystackLength, const void *needle, int needleLength);

// VFindBytesTwoWay gives the same result as VFindBytes by the Two-Way algorithm of Crochemore and Perrin, in
// time linear in the haystack and constant extra space. Intended for needles of two bytes or more; shorter
// needles are handled as VFindBytes handles them.
int VFindBytesTwoWay(const void *haystack, int haystackLength, const void *needle, int needleLength);
