// The HTML escaper of the editor core: the highlighter's spans and the text tools' "HTML escape" both write
// text through it.
#pragma once

#include "velora/VClasses/Base/VStringA.h"

// FVAppendHtmlEscaped appends the |length| bytes at |bytes| to |output| with &, <, > and the double quote
// turned into &amp;, &lt;, &gt; and &quot;, and the apostrophe into &#39; when |apostrophe| is set; every
// other byte is copied unchanged. False when an append was dropped (the string limit reached or memory gone).
bool FVAppendHtmlEscaped(VStringA &output, const char *bytes, int length, bool apostrophe = false);
