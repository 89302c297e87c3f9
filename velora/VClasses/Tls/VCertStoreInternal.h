// Test seams of the certificate store, for the library and its tests only.
#pragma once

// VCertStoreSetBundlePathsForTesting replaces the well-known bundle paths with |paths| (|count| entries, kept
// by pointer) and forgets a loaded system store so the next VCertStore::System loads again; a null |paths|
// restores the real list. For tests on machines where a private mount namespace cannot be made.
void VCertStoreSetBundlePathsForTesting(const char *const *paths, int count);
