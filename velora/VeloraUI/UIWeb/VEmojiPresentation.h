// The code points whose Unicode property Emoji_Presentation is Yes, as a sorted table of first/last pairs
// generated from Debian's Unicode data by tools/gen_emoji_presentation.py. The glyph cache looks code points
// up here (VIsEmojiPresentation) to prefer a colour font for them.
#pragma once

#include <cstdint>

// kVEmojiPresentationRangeCount is the number of merged ranges of the Unicode version the table comes from.
constexpr int32_t kVEmojiPresentationRangeCount = 81;

extern const uint32_t kVEmojiPresentationRanges[kVEmojiPresentationRangeCount][2];
