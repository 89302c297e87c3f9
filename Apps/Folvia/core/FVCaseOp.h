// The editor's case conversions: upper, lower, title, sentence and inverted case, and the snake, kebab and
// camel word forms. Only ASCII letters change; bytes of 0x80 and above are copied as they are. Pure; any
// thread may call.
#pragma once

#include "velora/VClasses/Base/VStringA.h"

// FVCaseOp returns |text| converted by the operation named |op|, whose name is ASCII-lower-cased and then
// compared exactly: "lower"/"lowercase"/"lower_case", "title"/"title case"/"title_case",
// "sentence"/"sentence case"/"sentence_case", "invert"/"invert case"/"invert_case", "snake"/"snake_case",
// "camel"/"camelcase"/"camel_case", "kebab"/"kebab-case"/"kebab_case"; a null or empty name and any other
// name convert to upper case. An empty text, or a result that cannot be built, returns the text unchanged.
VStringA FVCaseOp(const VStringA &text, const char *op);
