// The test seam of the secure random source: tests swap in failing or repeating sources to reach the
// failure roads of everything that draws keys, salts and nonces. Included only by this library and tests.
#pragma once

// VRandomSource is the shape of the system random source: fill |count| bytes, true on success.
using VRandomSource = bool (*)(void *buffer, int count);

// VSecureRandomSetSourceForTesting replaces the system random source used by VSecureRandom; null restores it.
// Tests only: it lets them feed failing or repeating sources. Not safe while another thread draws random
// bytes.
void VSecureRandomSetSourceForTesting(VRandomSource source);
