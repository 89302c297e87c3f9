// The property table of VRegEx: the code-point ranges that \p{name} stands for. The table itself is generated
// (tools/gen_regex_properties.py); the parser normalises a name before looking it up here.
#pragma once

#include "velora/VClasses/Base/VRegEx.h"

// VRegExFindProperty looks up |name|, already normalised (spaces, hyphens and underscores removed, ASCII
// letters lower-cased), and on success stores its ranges, sorted and disjoint, in |ranges| and |count| and
// returns true; false for an unknown name, leaving the outputs untouched.
bool VRegExFindProperty(const char *name, const VRegExRange **ranges, int *count);
