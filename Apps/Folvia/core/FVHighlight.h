// Syntax highlighting to HTML.
//
// The page colours a document with an HTML fragment built here: the text, HTML-escaped, with runs wrapped in
// <span class="fv-..."> elements whose classes the page's style sheet colours (fv-kw, fv-type, fv-fn, fv-str,
// fv-attr, fv-num, fv-cmt, fv-pre, fv-err, fv-warn, fv-info). The highlighter is one left-to-right scan that
// keeps no state across lines except inside a single token (a block comment or a multi-line string is one
// token); it never fails. Log files are coloured by severity words instead. All functions are pure.
#pragma once

#include "Apps/Folvia/core/FVHtmlEscape.h"
#include "velora/VClasses/Base/VStringA.h"

// FVHighlightToHtml returns the highlighted HTML of the first |maxBytes| bytes of |text| (all of it when
// |maxBytes| is 0 or less, or not below the length) in the language |langId| (ASCII case folded; null or
// empty means "plaintext", an unknown id gets the generic C-like rules). When the cut falls inside a UTF-8
// sequence, the cut-off sequence is written as U+FFFD so that the result stays valid UTF-8. An empty text
// gives "".
VStringA FVHighlightToHtml(const VStringA &text, const char *langId, int maxBytes);

// FVHighlightLog appends to |output| the HTML of one log line of |length| bytes at |line| (a leading date and
// time, quoted texts, and the severity words ERROR, FATAL, FAIL, WARN, WARNING, INFO, PASS, DEBUG and TRACE).
void FVHighlightLog(VStringA &output, const char *line, int length);

