// Compilation of VRegEx: the recursive-descent parser that turns a pattern into a tree of nodes, the compiler
// that flattens the tree into the program of the backtracking interpreter (VRegExMatch.cpp), and the analyses
// that let a search skip start positions (can the pattern match empty, is it anchored, which bytes can start
// a match). Everything a compilation allocates is freed on every exit; a failed compilation leaves the object
// uncompiled with the first error's code and position.
#include "velora/VClasses/Base/VRegEx.h"

#include <string.h>

#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VClasses/Base/VHexDigit.h"
#include "velora/VClasses/Base/VRegExProperties.h"
#include "velora/VClasses/Base/VUtf8.h"

namespace {

// Parse-tree node kinds.
enum VRegExNodeKind : uint8_t {
    // Stands for an empty sequence, as in () or after the bar of a|, and for an inline flag group
    // such as (?i). It compiles to no instruction.
    kNodeEmpty = 0,
    kNodeLiteral = 1,
    kNodeAny = 2,
    kNodeClass = 3,
    kNodeLineStart = 4,
    kNodeLineEnd = 5,
    kNodeTextStart = 6,
    kNodeTextEnd = 7,
    kNodeWordBoundary = 8,
    kNodeNotWordBoundary = 9,
    // Capturing and non-capturing groups share this kind. The node's number tells them apart:
    // capture numbers start at 1, so 0 means non-capturing.
    kNodeGroup = 10,
    kNodeLookahead = 11,
    kNodeLookbehind = 12,
    // Made by (?>...) and also by a possessive quantifier: a++ becomes an atomic node around the
    // repeat of a.
    kNodeAtomic = 13,
    kNodeBackReference = 14,
    kNodeConcat = 15,
    kNodeAlternation = 16,
    kNodeRepeat = 17,
};

constexpr int kFirstGrowth = 16;     // elements of a parser array at its first growth
constexpr int kPropertyNameMax = 46; // normalised property-name characters that count
constexpr int kNoAtom = -2;          // ParseAtom produced nothing (\E, an empty \Q\E)

// One node of the parse tree; children and siblings are indexes into the parser's node array, -1 for none.
struct VRegExNode {
    // Which of the fields below mean anything depends on the kind; NewNode gives the rest neutral
    // values.
    uint8_t kind;
    uint8_t literalLength;
    uint8_t greedy;
    uint8_t negated; // lookarounds; also marks the empty node of an inline flag group
    // The flags in force when the node was made. Because they are stored per node, an inline (?i)
    // reaches just the nodes parsed after it, and the compiler needs no flag state of its own.
    uint8_t flags;
    // The bytes to match for one character, up to four in UTF-8.
    uint8_t literal[4];
    int32_t number; // group number, class index or referenced group
    int32_t min;
    int32_t max; // -1 = unbounded
    // The first child; its siblings follow through their own next fields. Concatenations and
    // alternations have such a chain, while groups, lookarounds and repeats have a single child.
    int32_t child;
    int32_t next;
};

// A group name is kept as a span of the pattern text. BuildGroupNames copies it out once the whole
// pattern has parsed.
struct VRegExGroupName {
    int32_t group;
    int32_t offset; // into the pattern
    int32_t length;
};

// A reference by name, noted while parsing and resolved by ResolveReferences afterwards, so a
// reference may stand before the group it names. The position is where an unknown name is
// reported.
struct VRegExNamedReference {
    int32_t node;
    int32_t position;
    int32_t offset;
    int32_t length;
};

// VRegExGrow makes room for one more element in a parser array: 16 elements first, then doubling. False when
// the memory cannot be had (the array is unchanged).
bool VRegExGrow(void **array, int *capacity, int count, size_t elementSize) {
    if (count < *capacity)
        return true;
    int newCapacity = *capacity == 0 ? kFirstGrowth : *capacity * 2;
    if (newCapacity <= *capacity)
        return false;
    void *grown = VRealloc(*array, (uint64_t)newCapacity * elementSize);
    if (!grown)
        return false;
    *array = grown;
    *capacity = newCapacity;
    return true;
}

// Setting bit 0x20 maps upper case onto lower case, so one range test serves both: 'A' (0x41)
// becomes 0x61. The neighbours stay outside: '@' becomes 0x60 and '[' becomes 0x7B. Values of 0x80
// and above also fail, so whole code points may be passed.
bool IsAsciiLetter(uint32_t c) {
    return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}
bool IsAsciiDigit(uint32_t c) {
    return c >= '0' && c <= '9';
}
// Covers every ASCII character that is neither letter nor digit, thus also the space, the
// underscore and control characters. The escape parsers use it to decide which characters a
// backslash may turn into a literal.
bool IsAsciiPunctuation(uint32_t c) {
    return c < 0x80 && !IsAsciiLetter(c) && !IsAsciiDigit(c);
}
// The bitmap is an array of 32-bit words: for 'a' (97) the word is 97 >> 5 = 3 and the bit 97 & 31
// = 1. The caller keeps b inside the bitmap; class bitmaps are used for 0 to 255.
void SetBit(uint32_t *bits, uint32_t b) {
    bits[b >> 5] |= 1u << (b & 31);
}
bool TestBit(const uint32_t *bits, uint32_t b) {
    return (bits[b >> 5] >> (b & 31)) & 1;
}

// The ASCII sets behind \d, \s and \w.
bool InEscapeSet(uint8_t letter, uint32_t c) {
    switch (letter) {
    case 'd':
        return IsAsciiDigit(c);
    case 's':
        // 9 to 13 are tab, line feed, vertical tab, form feed and carriage return. Nothing above
        // ASCII counts, so a no-break space (U+00A0) is not matched by \s.
        return c == ' ' || (c >= 9 && c <= 13);
    case 'w':
        return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '_';
    }
    return false;
}

// State of one parse. Compile zeroes it with memset, so it must stay a plain struct whose all-zero
// state means empty arrays and no error. The arrays may move whenever they grow, hence nodes and
// classes are passed around as indexes. FreeParser releases the arrays that Compile has not handed
// to the VRegEx.
struct VRegExParser {
    const uint8_t *pattern;
    int length;
    int position;
    // Starts as the compile flags. An inline flag group changes it, and the close of the enclosing
    // group puts the old value back.
    int flags;
    VRegExNode *nodes;
    int nodeCount, nodeCapacity;
    VRegExClass *classes;
    int classCount, classCapacity;
    // One array shared by the classes; each class owns the wideCount entries from its firstWide
    // on.
    VRegExRange *wide;
    int wideCount, wideCapacity;
    VRegExGroupName *names;
    int nameCount, nameCapacity;
    VRegExNamedReference *namedReferences;
    int namedReferenceCount, namedReferenceCapacity;
    int groupCount;
    // The largest \N seen and where it stood. It can be checked against groupCount after parsing
    // and no earlier, since a later group may still satisfy it.
    int highestReference, highestReferencePosition;
    // Number of groups open around the position. Its limit bounds the recursion here and also in
    // the analyses and the compiler, which recurse over the same nesting.
    int depth;
    // hasLookaround is set for atomic groups and possessive quantifiers too, not just for
    // lookaheads and lookbehinds.
    bool hasBackReference, hasLookaround;
    // True between \Q and \E, both inside and outside a class. An unclosed \Q runs to the end of
    // the pattern.
    bool insideQuote;
    int error, errorPosition;

    // Keeps the first error, so a caller that reports a failure again on the way out cannot
    // replace the more exact code and position. It returns false for the bool methods; the int
    // methods write Fail(...), -1.
    bool Fail(int code, int at) {
        if (error == 0) {
            error = code;
            errorPosition = at;
        }
        return false;
    }
    bool AtEnd() const { return position >= length; }
    // Gives 0 beyond the end, so looking ahead needs no bounds check of its own.
    uint8_t Peek(int ahead = 0) const { return position + ahead < length ? pattern[position + ahead] : 0; }

    // Decode reads one character of the pattern at |at| (an ill-formed byte is one character, U+FFFD).
    int Decode(int at, uint32_t *c) const { return VRegExDecodeUtf8(pattern + at, length - at, c); }

    int NewNode(uint8_t kind);
    int NewClass();
    bool AddWide(VRegExClass *cls, uint32_t low, uint32_t high);
    bool AddRange(int cls, uint32_t low, uint32_t high);
    bool AddRanges(int cls, const VRegExRange *ranges, int count, bool complement);
    bool AddEscapeSet(int cls, uint8_t letter);
    void FoldCase(int cls);
    bool ParseProperty(int escapeAt, const VRegExRange **ranges, int *count);
    int ParseAlternation();
    int ParseSequence();
    int ParseAtom();
    int ParseGroup();
    int ParseEscape();
    int ParseClass();
    int ParseClassMember(int cls, uint32_t *c, bool *isSet);
    bool ParseHexEscape(int escapeAt, int digits, uint32_t *c);
    bool ParseCountedQuantifier(int *min, int *max, bool *valid);
    bool ParseName(uint8_t terminator, int *offset, int *nameLength);
    int LiteralNode(uint32_t c, int byteCount, const uint8_t *bytes);
};

// Returns the index of a new node carrying the current flags, or -1 with the error recorded.
// Growth may move the array, so a VRegExNode reference or pointer must not be kept across a call;
// callers hold indexes and subscript nodes afresh.
int VRegExParser::NewNode(uint8_t kind) {
    if (!VRegExGrow((void **)&nodes, &nodeCapacity, nodeCount, sizeof(VRegExNode))) {
        Fail(VRegExErrNoMemory, -1);
        return -1;
    }
    VRegExNode &node = nodes[nodeCount];
    memset(&node, 0, sizeof(node));
    node.kind = kind;
    node.greedy = 1;
    node.flags = (uint8_t)flags;
    node.max = -1;
    node.child = -1;
    node.next = -1;
    return nodeCount++;
}

// Opens an empty class whose wide ranges will begin at the present end of the shared array. The
// class must be completed before the next one is opened, or their ranges would interleave.
int VRegExParser::NewClass() {
    if (!VRegExGrow((void **)&classes, &classCapacity, classCount, sizeof(VRegExClass))) {
        Fail(VRegExErrNoMemory, -1);
        return -1;
    }
    VRegExClass &cls = classes[classCount];
    memset(&cls, 0, sizeof(cls));
    cls.firstWide = wideCount;
    return classCount++;
}

// AddWide appends a wide range to the class being built; a class's ranges stay contiguous because classes are
// built one at a time.
bool VRegExParser::AddWide(VRegExClass *cls, uint32_t low, uint32_t high) {
    if (!VRegExGrow((void **)&wide, &wideCapacity, wideCount, sizeof(VRegExRange)))
        return Fail(VRegExErrNoMemory, -1);
    wide[wideCount++] = {low, high};
    cls->wideCount++;
    return true;
}

// Splits a range at 256: the low part goes into the bitmap, the rest into a wide range. For 0xF0
// to 0x120 the bits 0xF0 to 0xFF are set and the wide range is 0x100 to 0x120.
bool VRegExParser::AddRange(int index, uint32_t low, uint32_t high) {
    // The pointer stays valid through AddWide, which grows the wide array and not the classes
    // array.
    VRegExClass *cls = &classes[index];
    for (uint32_t c = low; c <= high && c < 256; c++)
        SetBit(cls->bits, c);
    if (high < 256)
        return true;
    return AddWide(cls, low < 256 ? 256 : low, high);
}

// AddRanges adds sorted, disjoint |ranges|, or with |complement| every code point up to U+10FFFF outside
// them.
bool VRegExParser::AddRanges(int index, const VRegExRange *ranges, int count, bool complement) {
    if (!complement) {
        for (int i = 0; i < count; i++)
            if (!AddRange(index, ranges[i].low, ranges[i].high))
                return false;
        return true;
    }
    // First code point not yet dealt with. Each step adds the gap before a range and then moves
    // past it. With the ranges 0x30-0x39 and 0x41-0x5A the gaps added are 0-0x2F, 0x3A-0x40 and
    // 0x5B-0x10FFFF. Unsorted input would give wrong gaps.
    uint32_t from = 0;
    for (int i = 0; i < count; i++) {
        if (ranges[i].low > from && !AddRange(index, from, ranges[i].low - 1))
            return false;
        from = ranges[i].high + 1;
    }
    // When the last range reaches U+10FFFF there is no gap left, and adding one would run
    // backwards.
    return from > kVUtf8MaxCodePoint || AddRange(index, from, kVUtf8MaxCodePoint);
}

// AddEscapeSet adds \d \s \w (lower-case letter) or their complements \D \S \W: a complement covers the rest
// of 0-255 and every code point from 256 up.
bool VRegExParser::AddEscapeSet(int index, uint8_t letter) {
    bool complement = letter >= 'A' && letter <= 'Z';
    uint8_t lower = letter | 0x20;
    VRegExClass *cls = &classes[index];
    for (uint32_t c = 0; c < 256; c++)
        if (InEscapeSet(lower, c) != complement)
            SetBit(cls->bits, c);
    if (!complement)
        return true;
    return AddWide(cls, 256, kVUtf8MaxCodePoint);
}

// FoldCase adds the other case of every ASCII letter in the class's bitmap (wide ranges are not folded).
void VRegExParser::FoldCase(int index) {
    VRegExClass *cls = &classes[index];
    for (uint32_t c = 'A'; c <= 'Z'; c++) {
        // Both bits are tested before either is set, so the result does not depend on which case
        // the pattern named. Bits of characters that are not ASCII letters stay as they are.
        if (TestBit(cls->bits, c) || TestBit(cls->bits, c | 0x20)) {
            SetBit(cls->bits, c);
            SetBit(cls->bits, c | 0x20);
        }
    }
}

// ParseProperty reads the braces of \p or \P (the position is just after the letter) and finds the ranges.
bool VRegExParser::ParseProperty(int escapeAt, const VRegExRange **ranges, int *count) {
    // The braces are required: the short form \pL is refused as a bad escape.
    if (Peek() != '{')
        return Fail(VRegExErrBadEscape, escapeAt);
    int close = position + 1;
    while (close < length && pattern[close] != '}')
        close++;
    if (close >= length || close == position + 1)
        return Fail(VRegExErrBadEscape, escapeAt);
    char key[kPropertyNameMax + 1];
    char value[kPropertyNameMax + 1];
    int keyLength = 0, valueLength = 0;
    bool sawEquals = false;
    // Normalises the name while splitting it at the first equals sign: spaces, hyphens and
    // underscores are dropped and ASCII capitals lowered. "General_Category=Lu" gives the key
    // "generalcategory" and the value "lu". Characters past the buffer limit are dropped, which
    // leaves room for the terminator.
    for (int i = position + 1; i < close; i++) {
        uint8_t c = pattern[i];
        if (c == ' ' || c == '-' || c == '_')
            continue;
        if (c == '=' && !sawEquals) {
            sawEquals = true;
            continue;
        }
        if (c >= 'A' && c <= 'Z')
            c |= 0x20;
        if (!sawEquals) {
            if (keyLength < kPropertyNameMax)
                key[keyLength++] = (char)c;
        } else if (valueLength < kPropertyNameMax) {
            value[valueLength++] = (char)c;
        }
    }
    key[keyLength] = 0;
    value[valueLength] = 0;
    position = close + 1;
    // Without an equals sign the text is itself the property name. With one, the key has to be a
    // known one and the value is looked up; the lookup does not learn which key was used.
    const char *name = key;
    if (sawEquals) {
        bool knownKey = !strcmp(key, "script") || !strcmp(key, "sc") || !strcmp(key, "generalcategory") ||
                        !strcmp(key, "gc");
        if (!knownKey)
            return Fail(VRegExErrBadEscape, escapeAt);
        name = value;
    }
    if (!VRegExFindProperty(name, ranges, count))
        return Fail(VRegExErrBadEscape, escapeAt);
    return true;
}

// Needs exactly the given number of hex digits at the position, so \x4 followed by a non-digit is
// an error rather than a shorter escape. The digits are consumed and the value is built from the
// left: \x41 gives 4 * 16 + 1 = 65.
bool VRegExParser::ParseHexEscape(int escapeAt, int digits, uint32_t *c) {
    uint32_t value = 0;
    for (int i = 0; i < digits; i++) {
        int h = position + i < length ? VHexDigitValue(pattern[position + i]) : -1;
        if (h < 0)
            return Fail(VRegExErrBadEscape, escapeAt);
        value = value * 16 + (uint32_t)h;
    }
    position += digits;
    if (VUtf16IsSurrogate(value))
        return Fail(VRegExErrBadEscape, position);
    *c = value;
    return true;
}

// ParseName reads a group name up to |terminator| (consumed). A name starts with an ASCII letter, an
// underscore or a byte of 0x80 and above; digits may follow. False when it is malformed (no error is recorded
// here).
bool VRegExParser::ParseName(uint8_t terminator, int *offset, int *nameLength) {
    int start = position;
    int at = position;
    while (at < length && pattern[at] != terminator) {
        uint8_t c = pattern[at];
        // The terminator is looked for by the loop condition, so another character outside the
        // name alphabet, such as a space or a hyphen, ends the attempt as malformed. Bytes of 0x80
        // and above pass unchecked, which lets names hold UTF-8 letters.
        bool ok = IsAsciiLetter(c) || c == '_' || c >= 0x80 || (at > start && IsAsciiDigit(c));
        if (!ok)
            return false;
        at++;
    }
    if (at >= length || at == start)
        return false;
    *offset = start;
    *nameLength = at - start;
    position = at + 1;
    return true;
}

// Makes one node for one whole character, so a quantifier after it repeats all of its bytes: in é*
// the pair C3 A9 is repeated together. The byte count must not exceed the four bytes of the
// literal field. The bytes are copied, so the caller may pass a local buffer.
int VRegExParser::LiteralNode(uint32_t, int byteCount, const uint8_t *bytes) {
    int index = NewNode(kNodeLiteral);
    if (index < 0)
        return -1;
    nodes[index].literalLength = (uint8_t)byteCount;
    memcpy(nodes[index].literal, bytes, byteCount);
    return index;
}

// ParseCountedQuantifier looks at a { at the position: |valid| tells whether it has the form {n}, {n,} or
// {n,m}; when it does, the brace is consumed and the counts are checked (error 7 at the brace).
bool VRegExParser::ParseCountedQuantifier(int *min, int *max, bool *valid) {
    *valid = false;
    // Works on a local index; the position moves only when the form is complete. Otherwise the
    // caller finds the brace still there and takes it as a literal, as for a{ or a{,5} or a{x}.
    int at = position + 1;
    int64_t n = 0, m = -1;
    int digits = 0;
    while (at < length && IsAsciiDigit(pattern[at])) {
        // Stops accumulating once the value is above the limit, so a long run of digits cannot
        // overflow while the check below still sees a count that is too large.
        if (n <= kVRegExMaxCount)
            n = n * 10 + (pattern[at] - '0');
        at++;
        digits++;
    }
    if (digits == 0)
        return true;
    if (at < length && pattern[at] == ',') {
        at++;
        int mDigits = 0;
        int64_t value = 0;
        while (at < length && IsAsciiDigit(pattern[at])) {
            if (value <= kVRegExMaxCount)
                value = value * 10 + (pattern[at] - '0');
            at++;
            mDigits++;
        }
        // {2,} leaves m at -1, meaning unbounded, while {2} makes both counts 2.
        m = mDigits ? value : -1;
    } else {
        m = n;
    }
    if (at >= length || pattern[at] != '}')
        return true;
    *valid = true;
    int brace = position;
    position = at + 1;
    // The brace has the right form by now, so a bad count is an error and not a literal: {3,2} is
    // refused because the maximum lies below the minimum. The unbounded -1 must be kept out of
    // that comparison.
    if (n > kVRegExMaxCount || m > kVRegExMaxCount || (m >= 0 && m < n))
        return Fail(VRegExErrBadQuantifier, brace);
    *min = (int)n;
    *max = (int)m;
    return true;
}

// ParseAlternation reads alternatives separated by | up to a ) or the end.
int VRegExParser::ParseAlternation() {
    // A single alternative is returned as it is, without an alternation node around it.
    int first = ParseSequence();
    if (first < 0 || AtEnd() || Peek() != '|')
        return first;
    int alternation = NewNode(kNodeAlternation);
    if (alternation < 0)
        return -1;
    nodes[alternation].child = first;
    int last = first;
    while (!AtEnd() && Peek() == '|') {
        position++;
        int next = ParseSequence();
        if (next < 0)
            return -1;
        // ParseSequence hands back one node with no sibling, so its next field is free to chain
        // the alternatives. Their order is the order in which matching prefers them.
        nodes[last].next = next;
        last = next;
    }
    return alternation;
}

// IsRepeatable says whether a quantifier may follow the node.
bool IsRepeatable(const VRegExNode &node) {
    // Anchors, word boundaries and lookarounds are left out, so ^* and (?=a)+ are refused. Repeats
    // are left out as well, and ParseSequence clears its own marker after a quantifier.
    switch (node.kind) {
    case kNodeLiteral:
    case kNodeAny:
    case kNodeClass:
    case kNodeGroup:
    case kNodeAtomic:
    case kNodeBackReference:
        return true;
    }
    return false;
}

// ParseSequence collects atoms, each with at most one quantifier, until | or ) or the end.
int VRegExParser::ParseSequence() {
    // head and tail bound the sibling chain. count holds the atoms and decides at the end between
    // an empty node, the bare atom and a concatenation.
    int head = -1, tail = -1, count = 0;
    int last = -1; // the atom a quantifier would apply to
    bool lastRepeatable = false;
    int lastPrevious = -1; // the atom before |last| in the list
    while (!AtEnd()) {
        uint8_t c = Peek();
        // Leaves the bar or the parenthesis for the caller to consume. Inside \Q...\E both are
        // ordinary characters, and so are the quantifier characters below.
        if (!insideQuote && (c == '|' || c == ')'))
            break;
        bool quantifier = false;
        int min = 0, max = -1;
        int quantifierAt = position;
        if (!insideQuote) {
            if (c == '*' || c == '+' || c == '?') {
                quantifier = true;
                min = c == '+' ? 1 : 0;
                max = c == '?' ? 1 : -1;
                position++;
            } else if (c == '{') {
                bool valid = false;
                if (!ParseCountedQuantifier(&min, &max, &valid))
                    return -1;
                // An invalid form leaves quantifier false, and the brace then goes to ParseAtom as
                // a literal.
                quantifier = valid;
            }
        }
        if (quantifier) {
            // Refuses a quantifier at the start of a sequence, after something that cannot repeat,
            // and after another quantifier: a{2}{3} and a** both fail. The lazy and possessive
            // suffixes are not caught here, because they are read together with their quantifier
            // below.
            if (last < 0 || !lastRepeatable)
                return Fail(VRegExErrNothingToRepeat, quantifierAt), -1;
            int repeat = NewNode(kNodeRepeat);
            if (repeat < 0)
                return -1;
            nodes[repeat].min = min;
            nodes[repeat].max = max;
            nodes[repeat].child = last;
            nodes[repeat].flags = nodes[last].flags;
            int wrapper = repeat;
            // A question mark right after the quantifier makes it lazy, a plus makes it
            // possessive. In a++ the repeat is wrapped in an atomic node, so once the repeat has
            // matched, matching cannot go back into it.
            if (Peek() == '?' && !AtEnd()) {
                nodes[repeat].greedy = 0;
                position++;
            } else if (Peek() == '+' && !AtEnd()) {
                position++;
                wrapper = NewNode(kNodeAtomic);
                if (wrapper < 0)
                    return -1;
                nodes[wrapper].child = repeat;
                hasLookaround = true;
            }
            // Put the wrapper where the atom stood in the list.
            nodes[wrapper].next = nodes[last].next;
            // The atom is now the child of the repeat and must lose its sibling link; a leftover
            // link would be followed as a second member by code that walks chains.
            nodes[last].next = -1;
            if (lastPrevious < 0)
                head = wrapper;
            else
                nodes[lastPrevious].next = wrapper;
            if (tail == last)
                tail = wrapper;
            // The wrapper takes the atom's place as the last element, but it may not be repeated
            // again.
            last = wrapper;
            lastRepeatable = false;
            continue;
        }
        int atom = ParseAtom();
        // \Q and \E leave the last atom standing, so in \Qab\E+ the plus repeats the b.
        if (atom == kNoAtom)
            continue;
        if (atom < 0)
            return -1;
        if (tail < 0)
            head = atom;
        else
            nodes[tail].next = atom;
        // Must be read before tail moves on: it becomes the link to rewrite if a quantifier wraps
        // the new atom.
        lastPrevious = tail;
        tail = atom;
        last = atom;
        lastRepeatable = IsRepeatable(nodes[atom]) && !(nodes[atom].kind == kNodeEmpty);
        count++;
    }
    if (count == 0)
        return NewNode(kNodeEmpty);
    if (count == 1)
        return head;
    int concat = NewNode(kNodeConcat);
    if (concat < 0)
        return -1;
    nodes[concat].child = head;
    return concat;
}

// Parses one unit at the position, which must not be the end. It returns a node index, kNoAtom
// when characters were consumed without producing a node, or -1 with the error recorded.
// Quantifiers are left to ParseSequence.
int VRegExParser::ParseAtom() {
    int at = position;
    if (insideQuote) {
        if (pattern[at] == '\\' && Peek(1) == 'E') {
            position += 2;
            insideQuote = false;
            return kNoAtom;
        }
        uint32_t c;
        int n = Decode(at, &c);
        position += n;
        // Passes the pattern's own bytes, not a re-encoding of the decoded character, so an
        // ill-formed byte in the pattern matches that same byte.
        return LiteralNode(c, n, pattern + at);
    }
    uint8_t c = pattern[at];
    switch (c) {
    case '(':
        return ParseGroup();
    case '[':
        return ParseClass();
    case '\\':
        return ParseEscape();
    case '.':
        position++;
        return NewNode(kNodeAny);
    case '^':
        position++;
        return NewNode(kNodeLineStart);
    case '$':
        position++;
        return NewNode(kNodeLineEnd);
    case '*':
    case '+':
    case '?':
        return Fail(VRegExErrNothingToRepeat, at), -1;
    }
    uint32_t cp;
    int n = Decode(at, &cp);
    position += n;
    return LiteralNode(cp, n, pattern + at);
}

// Parses everything that starts with an opening parenthesis. Plain, named, atomic and lookaround
// groups fall through to the common end, which parses the body and restores the flags. An inline
// flag group without a body and a (?P=name) reference return early, as they have no body to parse.
int VRegExParser::ParseGroup() {
    int open = position;
    if (depth >= kVRegExMaxDepth)
        return Fail(VRegExErrTooDeep, open), -1;
    position++;
    // Saved before any inline flags are read, so that (?i:...) and a (?i) inside the body both end
    // with this group.
    int savedFlags = flags;
    int kind = kNodeGroup;
    bool capturing = true;
    bool negated = false;
    int nameOffset = -1, nameLength = 0;
    if (Peek() == '?' && !AtEnd()) {
        position++;
        capturing = false;
        uint8_t c = Peek();
        if (AtEnd())
            return Fail(VRegExErrBadGroup, open), -1;
        if (c == ':') {
            position++;
        } else if (c == '=' || c == '!') {
            kind = kNodeLookahead;
            negated = c == '!';
            position++;
        } else if (c == '<' && (Peek(1) == '=' || Peek(1) == '!') && position + 1 < length) {
            kind = kNodeLookbehind;
            negated = Peek(1) == '!';
            position += 2;
        } else if (c == '>') {
            kind = kNodeAtomic;
            position++;
        } else if (c == '<' || (c == 'P' && Peek(1) == '<' && position + 1 < length)) {
            position += c == '<' ? 1 : 2;
            if (!ParseName('>', &nameOffset, &nameLength))
                return Fail(VRegExErrBadGroup, open), -1;
            // Group names must be unique; a second group of the same name is reported at its
            // opening parenthesis.
            for (int i = 0; i < nameCount; i++) {
                if (names[i].length == nameLength &&
                    !memcmp(pattern + names[i].offset, pattern + nameOffset, nameLength))
                    return Fail(VRegExErrBadGroup, open), -1;
            }
            capturing = true;
        } else if (c == 'P' && Peek(1) == '=' && position + 1 < length) {
            position += 2;
            int offset, len;
            // ParseName consumes the closing parenthesis as its terminator, which is why this
            // branch can return without the common end.
            if (!ParseName(')', &offset, &len))
                return Fail(VRegExErrBadGroup, open), -1;
            int node = NewNode(kNodeBackReference);
            if (node < 0)
                return -1;
            if (!VRegExGrow((void **)&namedReferences, &namedReferenceCapacity, namedReferenceCount,
                            sizeof(VRegExNamedReference)))
                return Fail(VRegExErrNoMemory, -1), -1;
            // The node's number stays 0 until ResolveReferences fills it in.
            namedReferences[namedReferenceCount++] = {node, open, offset, len};
            hasBackReference = true;
            return node;
        } else {
            // Inline flags: letters i, m, s, at most one minus, at least one letter.
            int on = 0, off = 0, letters = 0;
            bool minus = false;
            while (!AtEnd() && Peek() != ')' && Peek() != ':') {
                uint8_t f = Peek();
                int bit = f == 'i'   ? VRegExIgnoreCase
                          : f == 'm' ? VRegExMultiline
                          : f == 's' ? VRegExDotAll
                                     : 0;
                if (f == '-' && !minus) {
                    minus = true;
                } else if (bit) {
                    (minus ? off : on) |= bit;
                    letters++;
                } else {
                    return Fail(VRegExErrBadGroup, open), -1;
                }
                position++;
            }
            // Refuses (?) and (?-), which name no flag, and a flag list cut off by the end of the
            // pattern.
            if (AtEnd() || letters == 0)
                return Fail(VRegExErrBadGroup, open), -1;
            // Clearing comes last, so a letter on both sides of the minus ends up off.
            flags = (flags | on) & ~off;
            if (Peek() == ')') {
                // The flags stay in force to the end of the enclosing group.
                position++;
                // Flags are not undone at a bar, so in a(?i)b|c both b and c ignore case. The
                // empty node marks the spot in the sequence, and VRegExIsAnchored skips it, which
                // keeps (?i)^a anchored.
                int node = NewNode(kNodeEmpty);
                if (node >= 0)
                    nodes[node].negated = 1;
                return node;
            }
            position++; // ':'
        }
    }
    int number = 0;
    if (capturing) {
        if (groupCount >= kVRegExMaxGroups)
            return Fail(VRegExErrTooManyGroups, open), -1;
        // Numbered at the opening parenthesis, before the body is parsed, so outer groups come
        // first: in ((a)b) the outer group is 1 and the inner one 2.
        number = ++groupCount;
        if (nameOffset >= 0) {
            if (!VRegExGrow((void **)&names, &nameCapacity, nameCount, sizeof(VRegExGroupName)))
                return Fail(VRegExErrNoMemory, -1), -1;
            names[nameCount++] = {number, nameOffset, nameLength};
        }
    }
    if (kind != kNodeGroup)
        hasLookaround = true;
    depth++;
    int child = ParseAlternation();
    depth--;
    if (child < 0)
        return -1;
    // ParseAlternation stops at a closing parenthesis or at the end, so this fails exactly when
    // the pattern ran out. The error points at the parenthesis left open.
    if (AtEnd() || Peek() != ')')
        return Fail(VRegExErrMissingParen, open), -1;
    position++;
    flags = savedFlags;
    int node = NewNode((uint8_t)kind);
    if (node < 0)
        return -1;
    nodes[node].number = number;
    nodes[node].negated = negated;
    nodes[node].child = child;
    return node;
}

// ParseEscape reads an escape outside a class.
int VRegExParser::ParseEscape() {
    int at = position;
    if (at + 1 >= length)
        return Fail(VRegExErrTrailingBackslash, at), -1;
    uint8_t c = pattern[at + 1];
    // Moves past the backslash and the letter; the helpers called below expect to start right
    // after them.
    position += 2;
    switch (c) {
    case 'd':
    case 'D':
    case 's':
    case 'S':
    case 'w':
    case 'W': {
        int cls = NewClass();
        if (cls < 0 || !AddEscapeSet(cls, c))
            return -1;
        int node = NewNode(kNodeClass);
        if (node >= 0)
            nodes[node].number = cls;
        return node;
    }
    case 'p':
    case 'P': {
        const VRegExRange *ranges;
        int count;
        if (!ParseProperty(at, &ranges, &count))
            return -1;
        int cls = NewClass();
        if (cls < 0 || !AddRanges(cls, ranges, count, false))
            return -1;
        // Folds before the negation is set, so \P with ignore-case rejects both cases of a letter
        // whose property holds one of them. Folding an already complemented set would bring
        // letters back in.
        if (flags & VRegExIgnoreCase)
            FoldCase(cls);
        classes[cls].negated = c == 'P';
        int node = NewNode(kNodeClass);
        if (node >= 0)
            nodes[node].number = cls;
        return node;
    }
    case 'b':
        return NewNode(kNodeWordBoundary);
    case 'B':
        return NewNode(kNodeNotWordBoundary);
    case 'A':
        return NewNode(kNodeTextStart);
    case 'z':
        return NewNode(kNodeTextEnd);
    case 'Q':
        insideQuote = true;
        return kNoAtom;
    // An \E without a \Q is ignored.
    case 'E':
        return kNoAtom;
    case 'k': {
        if (Peek() != '<' || AtEnd())
            return Fail(VRegExErrBadEscape, at), -1;
        position++;
        int offset, len;
        if (!ParseName('>', &offset, &len))
            return Fail(VRegExErrBadEscape, at), -1;
        int node = NewNode(kNodeBackReference);
        if (node < 0)
            return -1;
        if (!VRegExGrow((void **)&namedReferences, &namedReferenceCapacity, namedReferenceCount,
                        sizeof(VRegExNamedReference)))
            return Fail(VRegExErrNoMemory, -1), -1;
        namedReferences[namedReferenceCount++] = {node, at, offset, len};
        hasBackReference = true;
        return node;
    }
    }
    if (c >= '1' && c <= '9') {
        int number = c - '0';
        // Takes a second digit if the number stays within the group limit, no matter how many
        // groups the pattern has. \12 means group 12 even in a pattern with one group, which
        // ResolveReferences then refuses. A third digit is left as a literal.
        if (!AtEnd() && IsAsciiDigit(Peek()) && number * 10 + (Peek() - '0') <= kVRegExMaxGroups) {
            number = number * 10 + (Peek() - '0');
            position++;
        }
        int node = NewNode(kNodeBackReference);
        if (node < 0)
            return -1;
        nodes[node].number = number;
        hasBackReference = true;
        // Keeping the largest reference is enough for the check after parsing: if that group
        // exists, the lower ones do too, since groups are numbered without gaps.
        if (number > highestReference) {
            highestReference = number;
            highestReferencePosition = at;
        }
        return node;
    }
    uint32_t cp;
    switch (c) {
    case 't':
        cp = '\t';
        break;
    case 'n':
        cp = '\n';
        break;
    case 'r':
        cp = '\r';
        break;
    case 'f':
        cp = '\f';
        break;
    case 'v':
        cp = '\v';
        break;
    case '0':
        cp = 0;
        break;
    case 'x':
        if (!ParseHexEscape(at, 2, &cp))
            return -1;
        break;
    case 'u':
        if (!ParseHexEscape(at, 4, &cp))
            return -1;
        break;
    default:
        // The position was advanced past just the lead byte, so the whole character is decoded
        // again from there and the position set behind it.
        if (c >= 0x80) {
            int n = Decode(at + 1, &cp);
            position = at + 1 + n;
            return LiteralNode(cp, n, pattern + at + 1);
        }
        // Letters without a meaning are refused rather than taken literally; punctuation such as
        // \. or \( stands for itself.
        if (!IsAsciiPunctuation(c))
            return Fail(VRegExErrBadEscape, at), -1;
        cp = c;
    }
    char bytes[4];
    int n = VUtf8Encode(cp, bytes); // never a surrogate: the hex escapes refuse them
    return LiteralNode(cp, n, (const uint8_t *)bytes);
}

// ParseClassMember reads one member of a class at the position. A plain character is returned in |c| with
// |isSet| false; a class escape (\d, \p{..} and the like) is added to the class at once and gives |isSet|
// true. Returns 1 on success, 0 when a \Q or \E produced no member, -1 on error.
int VRegExParser::ParseClassMember(int cls, uint32_t *c, bool *isSet) {
    *isSet = false;
    int at = position;
    if (insideQuote) {
        // Handles \E before decoding; in a quote every other character, even ] or a backslash, is
        // a plain member.
        if (pattern[at] == '\\' && Peek(1) == 'E') {
            position += 2;
            insideQuote = false;
            return 0;
        }
        position += Decode(at, c);
        return 1;
    }
    if (pattern[at] != '\\') {
        position += Decode(at, c);
        return 1;
    }
    if (at + 1 >= length)
        return Fail(VRegExErrMissingBracket, -1), -1; // reported by the caller at the bracket
    uint8_t e = pattern[at + 1];
    position += 2;
    switch (e) {
    case 'n':
        *c = '\n';
        return 1;
    case 'r':
        *c = '\r';
        return 1;
    case 't':
        *c = '\t';
        return 1;
    case 'v':
        *c = '\v';
        return 1;
    case 'f':
        *c = '\f';
        return 1;
    case '0':
        *c = 0;
        return 1;
    // Inside a class \b is the backspace character, outside it is a word boundary.
    case 'b':
        *c = 8;
        return 1;
    case 'x':
        return ParseHexEscape(at, 2, c) ? 1 : -1;
    case 'u':
        return ParseHexEscape(at, 4, c) ? 1 : -1;
    case 'd':
    case 'D':
    case 's':
    case 'S':
    case 'w':
    case 'W':
        *isSet = true;
        return AddEscapeSet(cls, e) ? 1 : -1;
    case 'p':
    case 'P': {
        const VRegExRange *ranges;
        int count;
        if (!ParseProperty(at, &ranges, &count))
            return -1;
        *isSet = true;
        // A complemented property is written out as its own ranges here, because the class's
        // negated flag applies to all its members together: [\P{..}x] has to add x to the
        // complement.
        return AddRanges(cls, ranges, count, e == 'P') ? 1 : -1;
    }
    case 'Q':
        insideQuote = true;
        return 0;
    case 'E':
        return 0;
    }
    if (e >= 0x80) {
        // As in ParseEscape, an escaped non-ASCII character is decoded from its lead byte and the
        // position set behind all of it.
        position = at + 1 + Decode(at + 1, c);
        return 1;
    }
    if (!IsAsciiPunctuation(e))
        return Fail(VRegExErrBadEscape, at), -1;
    *c = e;
    return 1;
}

// Parses a bracketed class into one VRegExClass and a node that refers to it by index. A negated
// class keeps its listed members and a flag; the set itself is not inverted here.
int VRegExParser::ParseClass() {
    int open = position;
    position++;
    int cls = NewClass();
    if (cls < 0)
        return -1;
    if (!AtEnd() && Peek() == '^') {
        classes[cls].negated = 1;
        position++;
    }
    for (;;) {
        if (AtEnd()) {
            return Fail(VRegExErrMissingBracket, open), -1;
        }
        // A closing bracket ends the class even as its first character, so [] is an empty set and
        // [^] its negation. A literal bracket has to be written \] or quoted.
        if (!insideQuote && Peek() == ']') {
            position++;
            break;
        }
        int memberAt = position;
        uint32_t low;
        bool isSet;
        int got = ParseClassMember(cls, &low, &isSet);
        if (got < 0) {
            // ParseClassMember cannot know where the class began and records -1, so the position
            // is set to the opening bracket here.
            if (error == VRegExErrMissingBracket)
                errorPosition = open;
            return -1;
        }
        // A class escape has already been added, and it cannot begin a range: in [\d-z] the hyphen
        // is read next as a member of its own.
        if (got == 0 || isSet)
            continue;
        // A range: character, '-', character, unless the '-' is followed by ']'.
        bool range = !insideQuote && Peek() == '-' && position + 1 < length && pattern[position + 1] != ']';
        if (!range) {
            AddRange(cls, low, low);
            if (error)
                return -1;
            continue;
        }
        position++;
        uint32_t high;
        bool highIsSet;
        got = ParseClassMember(cls, &high, &highIsSet);
        if (got < 0) {
            if (error == VRegExErrMissingBracket)
                errorPosition = open;
            return -1;
        }
        // The upper end must be a single character that is not below the lower one, so [z-a] and
        // [a-\d] are errors, reported at the range's first character.
        if (got == 0 || highIsSet || high < low)
            return Fail(VRegExErrBadClassRange, memberAt), -1;
        if (!AddRange(cls, low, high))
            return -1;
    }
    // Folding waits until all members are in, so that it covers single characters and ranges
    // alike.
    if (flags & VRegExIgnoreCase)
        FoldCase(cls);
    int node = NewNode(kNodeClass);
    if (node >= 0)
        nodes[node].number = cls;
    return node;
}

// ---------------------------------------------------------------------------------------------------------------
// Analyses over the parse tree.

// VRegExMaxLength returns the most bytes a match of the node can consume, or -1 when there is no bound (an
// unbounded repetition, a back reference, or a bound beyond 32 bits). A character is at most 4 bytes.
int64_t VRegExMaxLength(const VRegExNode *nodes, int index) {
    const VRegExNode &node = nodes[index];
    switch (node.kind) {
    case kNodeLiteral:
        return node.literalLength;
    case kNodeAny:
    case kNodeClass:
        // The class or dot may match any code point, so the longest encoding is assumed.
        return 4;
    case kNodeGroup:
    case kNodeAtomic:
        return VRegExMaxLength(nodes, node.child);
    case kNodeBackReference:
        return -1;
    case kNodeConcat:
    case kNodeAlternation: {
        int64_t total = 0;
        for (int c = node.child; c >= 0; c = nodes[c].next) {
            int64_t length = VRegExMaxLength(nodes, c);
            if (length < 0)
                return -1;
            // A concatenation adds its parts, an alternation takes the longest: ab|c gives 2, and
            // (?:ab|c)d gives 3.
            total = node.kind == kNodeConcat ? total + length : (length > total ? length : total);
            if (total > INT32_MAX)
                return -1;
        }
        return total;
    }
    case kNodeRepeat: {
        int64_t length = VRegExMaxLength(nodes, node.child);
        // Tested before the unbounded case: a body that consumes nothing still consumes nothing
        // when repeated without limit.
        if (length == 0)
            return 0;
        if (length < 0 || node.max < 0)
            return -1;
        // Both factors fit in 32 bits, so the 64-bit product cannot overflow before it is
        // compared. For a{2,3} it is 1 * 3 = 3.
        int64_t total = length * node.max;
        return total > INT32_MAX ? -1 : total;
    }
    }
    return 0; // anchors, lookarounds and empty nodes consume nothing
}

// Says whether the node may match without consuming a byte; when unsure it answers true.
// EmitRepeat uses it to guard loops that could spin in place, and Compile to decide whether start
// positions may be filtered.
bool VRegExCanBeEmpty(const VRegExNode *nodes, int index) {
    const VRegExNode &node = nodes[index];
    switch (node.kind) {
    case kNodeLiteral:
    case kNodeAny:
    case kNodeClass:
        return false;
    case kNodeGroup:
    case kNodeAtomic:
        return VRegExCanBeEmpty(nodes, node.child);
    case kNodeConcat:
        for (int c = node.child; c >= 0; c = nodes[c].next)
            if (!VRegExCanBeEmpty(nodes, c))
                return false;
        return true;
    case kNodeAlternation:
        for (int c = node.child; c >= 0; c = nodes[c].next)
            if (VRegExCanBeEmpty(nodes, c))
                return true;
        return false;
    case kNodeRepeat:
        return node.min == 0 || VRegExCanBeEmpty(nodes, node.child);
    }
    // Anchors, lookarounds and empty nodes consume nothing. A back reference also lands here,
    // because its group may have captured an empty text.
    return true;
}

// VRegExIsAnchored says whether every match of the node must begin with \A or a ^ written without multiline,
// so it can begin only at the subject's start. With |anyLineStart| a multiline ^ counts too: the match can
// then begin only at the subject's start or just after LF or CR.
bool VRegExIsAnchored(const VRegExNode *nodes, int index, bool anyLineStart) {
    const VRegExNode &node = nodes[index];
    switch (node.kind) {
    case kNodeLineStart:
        return anyLineStart || !(node.flags & VRegExMultiline);
    case kNodeTextStart:
        return true;
    case kNodeGroup:
    case kNodeAtomic:
        return VRegExIsAnchored(nodes, node.child, anyLineStart);
    case kNodeConcat:
        // Only the first child that is not an empty node decides. A pattern such as (?=a)^b is
        // therefore reported as not anchored, which costs a search some speed but loses no match.
        for (int c = node.child; c >= 0; c = nodes[c].next)
            if (nodes[c].kind != kNodeEmpty)
                return VRegExIsAnchored(nodes, c, anyLineStart);
        return false;
    case kNodeAlternation:
        for (int c = node.child; c >= 0; c = nodes[c].next)
            if (!VRegExIsAnchored(nodes, c, anyLineStart))
                return false;
        return true;
    case kNodeRepeat:
        // With a minimum of 0 the body may be skipped, and then its anchor binds nothing.
        return node.min >= 1 && VRegExIsAnchored(nodes, node.child, anyLineStart);
    }
    return false;
}

// VRegExFirstBytes adds the bytes a match of the node can begin with and returns whether the node may be
// passed over (match nothing), in which case what follows it can begin the match too.
bool VRegExFirstBytes(const VRegExNode *nodes, const VRegExClass *classes, int index, uint32_t *set) {
    const VRegExNode &node = nodes[index];
    switch (node.kind) {
    case kNodeLiteral: {
        uint8_t b = node.literal[0];
        SetBit(set, b);
        // The interpreter compares such a letter without regard to case, so both forms have to be
        // in the set.
        if ((node.flags & VRegExIgnoreCase) && IsAsciiLetter(b)) {
            SetBit(set, b | 0x20);
            SetBit(set, b & ~0x20);
        }
        return false;
    }
    case kNodeAny:
        for (uint32_t b = 0; b < 256; b++)
            if ((node.flags & VRegExDotAll) || (b != '\n' && b != '\r'))
                SetBit(set, b);
        return false;
    case kNodeClass: {
        const VRegExClass &cls = classes[node.number];
        // Wide ranges and negated classes can match characters of many lead bytes, so every byte
        // from 0x80 up is let through. A set that is too large merely wastes attempts, while a
        // missing byte would lose matches.
        bool high = cls.negated || cls.wideCount > 0;
        for (uint32_t b = 0x80; high && b < 256; b++)
            SetBit(set, b);
        for (uint32_t b = 0; b < 0x80; b++)
            if (TestBit(cls.bits, b) != (bool)cls.negated)
                SetBit(set, b);
        if (!cls.negated) {
            for (uint32_t b = 0x80; b < 256; b++) {
                if (TestBit(cls.bits, b)) {
                    // The bitmap's upper half holds code points, not bytes: U+0080 to U+00BF are
                    // encoded with the lead byte C2, U+00C0 to U+00FF with C3.
                    SetBit(set, 0xC2);
                    SetBit(set, 0xC3);
                    break;
                }
            }
        }
        return false;
    }
    case kNodeGroup:
    case kNodeAtomic:
        return VRegExFirstBytes(nodes, classes, node.child, set);
    case kNodeConcat:
        for (int c = node.child; c >= 0; c = nodes[c].next)
            if (!VRegExFirstBytes(nodes, classes, c, set))
                return false;
        return true;
    case kNodeAlternation: {
        bool passable = false;
        for (int c = node.child; c >= 0; c = nodes[c].next)
            passable |= VRegExFirstBytes(nodes, classes, c, set);
        return passable;
    }
    case kNodeRepeat: {
        // A repetition may be passed over when it may repeat zero times, and also when its body may itself be
        // passed over: (a?)+b can begin with b.
        bool childPassable = VRegExFirstBytes(nodes, classes, node.child, set);
        return node.min == 0 || childPassable;
    }
    }
    // Anchors and lookarounds add no byte and let the next part decide. A back reference adds none
    // either although it may consume text, which is why Compile turns the filter off for patterns
    // that contain one.
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// Compilation of the tree into the program.

struct VRegExCompiler {
    const VRegExNode *nodes;
    VRegExInst *program;
    int count, capacity;
    // Next free slot for a loop's mark. Slots 0 and 1 hold the whole match, 2n and 2n + 1 group n,
    // and loop slots follow after them.
    int nextLoopSlot;
    int error;
    // Runs parallel to program: Emit grows both and fills the same index in both.
    int32_t *loopOf; // per instruction: the innermost empty-able loop body holding it, -1 for none
    int loopOfCapacity;
    VRegExLoop *loops;
    int loopCount, loopCapacity;
    // The loop whose body is being emitted, as an index into loops, or -1 outside any.
    int currentLoop;

    int Emit(uint8_t op, uint8_t flag = 0, int a = 0, int x = 0, int y = 0) {
        if (error)
            return -1;
        // Repeats are expanded into copies and nested counts multiply: (?:a{50}){50} needs 2500
        // byte instructions. This limit keeps a short pattern from growing the program without
        // bound.
        if (count >= kVRegExMaxInstructions) {
            error = VRegExErrTooLarge;
            return -1;
        }
        if (!VRegExGrow((void **)&program, &capacity, count, sizeof(VRegExInst)) ||
            !VRegExGrow((void **)&loopOf, &loopOfCapacity, count, sizeof(int32_t))) {
            error = VRegExErrNoMemory;
            return -1;
        }
        program[count] = {op, flag, a, x, y};
        loopOf[count] = currentLoop;
        return count++;
    }
    // EnterLoop starts the body of a loop on |slot| (after its mark); the loop check still belongs to it.
    bool EnterLoop(int slot) {
        if (!VRegExGrow((void **)&loops, &loopCapacity, loopCount, sizeof(VRegExLoop))) {
            error = VRegExErrNoMemory;
            return false;
        }
        // Remembers the surrounding loop as parent, so the loops form a chain from the innermost
        // outwards and LeaveLoop can step back.
        loops[loopCount] = {slot, currentLoop};
        currentLoop = loopCount++;
        return true;
    }
    void LeaveLoop() { currentLoop = loops[currentLoop].parent; }
    bool EmitNode(int index);
    bool EmitRepeat(const VRegExNode &node);
};

bool VRegExCompiler::EmitRepeat(const VRegExNode &node) {
    bool childEmpty = VRegExCanBeEmpty(nodes, node.child);
    bool greedy = node.greedy != 0;
    // First form, for x* and for an unbounded repeat of something that may match empty. The
    // required copies are followed by a split at the top of a loop whose body ends in a jump back.
    // For a* the code is 0: split 1, 3; 1: byte a; 2: jump 0; and 3 is the way out.
    if (node.max < 0 && (node.min == 0 || childEmpty)) {
        for (int i = 0; i < node.min; i++)
            if (!EmitNode(node.child))
                return false;
        int loop = Emit(VRegExOpSplit);
        if (loop < 0)
            return false;
        int slot = -1;
        // A body that matched nothing would let the loop run forever, so the mark and the check
        // bracket it with a slot of its own. Every emitted copy of a nested loop takes a new slot,
        // hence the limit.
        if (childEmpty) {
            if (nextLoopSlot > kVRegExMaxSlot) {
                error = VRegExErrTooLarge;
                return false;
            }
            slot = nextLoopSlot++;
            if (Emit(VRegExOpLoopMark, 0, slot) < 0 || !EnterLoop(slot))
                return false;
        }
        if (!EmitNode(node.child))
            return false;
        if (childEmpty) {
            if (Emit(VRegExOpLoopCheck, 0, slot) < 0)
                return false;
            // Left after the check and before the jump, so the check still counts as part of the
            // loop and the jump does not.
            LeaveLoop();
        }
        if (Emit(VRegExOpJump, 0, 0, loop) < 0)
            return false;
        // Greedy prefers another round and lazy prefers to leave. The targets are set now because
        // the end of the loop was not known when the split was emitted.
        program[loop].x = greedy ? loop + 1 : count;
        program[loop].y = greedy ? count : loop + 1;
        return true;
    }
    // Second form: at least one round, and the body always consumes something. The split sits
    // after the last required copy and saves the jump. For a{3,} the bytes are at 0, 1 and 2, and
    // the split at 3 goes back to 2 or on to 4.
    if (node.max < 0) {
        for (int i = 0; i < node.min - 1; i++)
            if (!EmitNode(node.child))
                return false;
        int start = count;
        if (!EmitNode(node.child))
            return false;
        int split = Emit(VRegExOpSplit);
        if (split < 0)
            return false;
        program[split].x = greedy ? start : split + 1;
        program[split].y = greedy ? split + 1 : start;
        return true;
    }
    // Third form, with an upper bound. a{1,3} becomes 0: a; 1: split 2, 5; 2: a; 3: split 4, 5; 4:
    // a. Failing one optional copy leaves the whole repetition, as the later copies could not
    // follow anyway. The number of copies is finite, so no loop check is needed.
    for (int i = 0; i < node.min; i++)
        if (!EmitNode(node.child))
            return false;
    // Each optional copy's split jumps to the end of the whole repetition, known only at the end.
    int firstSplit = count;
    int optional = node.max - node.min;
    for (int i = 0; i < optional; i++) {
        int split = Emit(VRegExOpSplit);
        if (split < 0 || !EmitNode(node.child))
            return false;
        program[split].x = split + 1; // patched below for lazy repetitions
        // Marks the split as unpatched for the scan below. Repetitions and alternations nested in
        // the body have patched their own splits before EmitNode returns.
        program[split].y = -1;
    }
    for (int pc = firstSplit; pc < count; pc++) {
        // Splits of this repetition are those whose y is still -1 (inner code never leaves y at -1).
        if (program[pc].op != VRegExOpSplit || program[pc].y != -1)
            continue;
        if (greedy) {
            program[pc].y = count;
        } else {
            program[pc].y = pc + 1;
            program[pc].x = count;
        }
    }
    return true;
}

bool VRegExCompiler::EmitNode(int index) {
    if (error)
        return false;
    const VRegExNode &node = nodes[index];
    switch (node.kind) {
    case kNodeEmpty:
        return true;
    case kNodeLiteral:
        // One instruction per byte. Only ASCII letters are folded, stored in lower case, so with
        // ignore-case é still matches just its own two bytes.
        for (int i = 0; i < node.literalLength; i++) {
            uint8_t b = node.literal[i];
            bool fold = (node.flags & VRegExIgnoreCase) && IsAsciiLetter(b);
            if (Emit(fold ? VRegExOpByteNoCase : VRegExOpByte, fold ? (uint8_t)(b | 0x20) : b) < 0)
                return false;
        }
        return true;
    case kNodeAny:
        return Emit((node.flags & VRegExDotAll) ? VRegExOpAny : VRegExOpAnyNotEol) >= 0;
    case kNodeClass:
        return Emit(VRegExOpClass, 0, node.number) >= 0;
    case kNodeLineStart:
        return Emit(VRegExOpLineStart, (node.flags & VRegExMultiline) ? 1 : 0) >= 0;
    case kNodeLineEnd:
        return Emit(VRegExOpLineEnd, (node.flags & VRegExMultiline) ? 1 : 0) >= 0;
    case kNodeTextStart:
        return Emit(VRegExOpTextStart) >= 0;
    case kNodeTextEnd:
        return Emit(VRegExOpTextEnd) >= 0;
    case kNodeWordBoundary:
        return Emit(VRegExOpWordBoundary) >= 0;
    case kNodeNotWordBoundary:
        return Emit(VRegExOpNotWordBoundary) >= 0;
    case kNodeBackReference:
        return Emit(VRegExOpBackReference, (node.flags & VRegExIgnoreCase) ? 1 : 0, node.number) >= 0;
    case kNodeGroup:
        // A non-capturing group leaves no trace in the program; it mattered for the structure of
        // the tree alone.
        if (node.number == 0)
            return EmitNode(node.child);
        // The copies of a repeated group save into the same two slots, so a later round replaces
        // the capture of an earlier one.
        return Emit(VRegExOpSave, 0, 2 * node.number) >= 0 && EmitNode(node.child) &&
               Emit(VRegExOpSave, 0, 2 * node.number + 1) >= 0;
    case kNodeLookahead:
    case kNodeLookbehind:
    case kNodeAtomic: {
        uint8_t op = node.kind == kNodeLookahead    ? VRegExOpLookahead
                     : node.kind == kNodeLookbehind ? VRegExOpLookbehind
                                                    : VRegExOpAtomic;
        // A lookbehind's a holds the most bytes its body can consume (-1: no bound), so matching can skip the
        // starts from which the body could never reach the lookbehind's position.
        int head =
            Emit(op, node.negated, op == VRegExOpLookbehind ? (int)VRegExMaxLength(nodes, node.child) : 0);
        // The body is a program of its own closed by an End with flag 0, whereas the End of the
        // whole pattern carries flag 1. The head's x is the instruction after the body, where
        // matching goes on.
        if (head < 0 || !EmitNode(node.child) || Emit(VRegExOpEnd, 0) < 0)
            return false;
        program[head].x = count;
        return true;
    }
    case kNodeConcat:
        for (int c = node.child; c >= 0; c = nodes[c].next)
            if (!EmitNode(c))
                return false;
        return true;
    case kNodeAlternation: {
        // Jumps at the end of each alternative are chained through x until the end is known.
        int pendingJumps = -1;
        // a|b|c becomes 0: split 1, 3; 1: a; 2: jump 7; 3: split 4, 6; 4: b; 5: jump 7; 6: c. The
        // last alternative needs neither split nor jump, since it runs straight into the end.
        for (int c = node.child; c >= 0; c = nodes[c].next) {
            if (nodes[c].next < 0) {
                if (!EmitNode(c))
                    return false;
                break;
            }
            int split = Emit(VRegExOpSplit);
            if (split < 0 || !EmitNode(c))
                return false;
            int jump = Emit(VRegExOpJump, 0, 0, pendingJumps);
            if (jump < 0)
                return false;
            pendingJumps = jump;
            program[split].x = split + 1;
            program[split].y = count;
        }
        // Walks the chain backwards. In the example above the jump at 5 holds 2 and the jump at 2
        // holds -1, until both are given the target 7. The old value must be read before it is
        // overwritten.
        while (pendingJumps >= 0) {
            int previous = program[pendingJumps].x;
            program[pendingJumps].x = count;
            pendingJumps = previous;
        }
        return true;
    }
    case kNodeRepeat:
        return EmitRepeat(node);
    }
    return true;
}

// Compile clears the fields it has passed on to the VRegEx before calling this, so that those
// blocks survive.
void FreeParser(VRegExParser *parser) {
    VFree(parser->nodes);
    VFree(parser->classes);
    VFree(parser->wide);
    VFree(parser->names);
    VFree(parser->namedReferences);
}

// ResolveReferences checks numbered references against the group count and resolves named ones.
bool ResolveReferences(VRegExParser *parser) {
    // Runs after the whole pattern is read, so a reference may come before its group, as in \1(a).
    if (parser->highestReference > parser->groupCount)
        return parser->Fail(VRegExErrBadBackReference, parser->highestReferencePosition);
    for (int i = 0; i < parser->namedReferenceCount; i++) {
        const VRegExNamedReference &ref = parser->namedReferences[i];
        int group = -1;
        for (int n = 0; n < parser->nameCount; n++) {
            const VRegExGroupName &name = parser->names[n];
            if (name.length == ref.length &&
                !memcmp(parser->pattern + name.offset, parser->pattern + ref.offset, ref.length)) {
                group = name.group;
                break;
            }
        }
        if (group < 0)
            return parser->Fail(VRegExErrBadBackReference, ref.position);
        parser->nodes[ref.node].number = group;
    }
    return true;
}

// BuildGroupNames makes the group-name block: (group count + 1) offsets, then the names.
int32_t *BuildGroupNames(const VRegExParser *parser) {
    size_t header = (size_t)(parser->groupCount + 1) * sizeof(int32_t);
    size_t size = header;
    // One byte more per name for its terminating zero. With two groups and the one name "year" the
    // block has 3 * 4 = 12 bytes of offsets and 5 of text, 17 in all.
    for (int i = 0; i < parser->nameCount; i++)
        size += (size_t)parser->names[i].length + 1;
    int32_t *block = (int32_t *)VMalloc(size);
    if (!block)
        return nullptr;
    // An offset of 0 means the group has no name. It cannot be a real offset, because the names
    // start after the header.
    memset(block, 0, header);
    char *text = (char *)block;
    size_t at = header;
    for (int i = 0; i < parser->nameCount; i++) {
        const VRegExGroupName &name = parser->names[i];
        block[name.group] = (int32_t)at;
        memcpy(text + at, parser->pattern + name.offset, name.length);
        text[at + name.length] = 0;
        at += (size_t)name.length + 1;
    }
    return block;
}

} // namespace

// Starts uncompiled. The pointers must be null from the beginning, since Compile and the
// destructor both go through Reset, which passes them to VFree.
VRegEx::VRegEx()
    : program(nullptr), instructionCount(0), classes(nullptr), classCount(0), wideRanges(nullptr),
      wideRangeCount(0), groupCount(0), groupNames(nullptr), slotCount(0), flags(0), hasBackReference(0),
      hasLookaround(0), anchored(0), canMatchEmpty(0), firstBytes{}, useFirstByteFilter(0), errorCode(0),
      errorPosition(-1), lineAnchored(0), loopOf(nullptr), loops(nullptr), loopCount(0) {}

VRegEx::~VRegEx() {
    Reset();
    pattern.Release();
}

// Returns the object to its uncompiled state. The pointers are nulled after being freed because
// Reset runs again on the next Compile or in the destructor.
void VRegEx::Reset() {
    VFree(program);
    VFree(classes);
    VFree(wideRanges);
    VFree(groupNames);
    VFree(loopOf);
    VFree(loops);
    loopOf = nullptr;
    loops = nullptr;
    loopCount = 0;
    program = nullptr;
    classes = nullptr;
    wideRanges = nullptr;
    groupNames = nullptr;
    instructionCount = classCount = wideRangeCount = groupCount = slotCount = 0;
    flags = 0;
    hasBackReference = hasLookaround = anchored = canMatchEmpty = useFirstByteFilter = lineAnchored = 0;
    memset(firstBytes, 0, sizeof(firstBytes));
    pattern.Empty();
    errorCode = 0;
    errorPosition = -1;
}

// Parses, compiles into local structures and moves the results into the object once nothing can
// fail any more. The old program is dropped first, so a failed call does not leave the previous
// pattern usable.
bool VRegEx::Compile(const char *text, int compileFlags) {
    Reset();
    if (!text) {
        errorCode = VRegExErrNullPattern;
        return false;
    }
    VRegExParser parser;
    memset(&parser, 0, sizeof(parser));
    parser.pattern = (const uint8_t *)text;
    // The pattern ends at its first zero byte; a zero to be matched has to be written \0 or \x00.
    parser.length = (int)strlen(text);
    parser.flags = compileFlags;
    parser.errorPosition = -1;
    int root = parser.ParseAlternation();
    if (root >= 0 && !parser.AtEnd())
        parser.Fail(VRegExErrUnmatchedParen, parser.position); // only a stray ) stops the top level early
    if (root >= 0 && !parser.error)
        ResolveReferences(&parser);
    if (parser.error) {
        errorCode = parser.error;
        errorPosition = parser.error == VRegExErrNoMemory ? -1 : parser.errorPosition;
        FreeParser(&parser);
        return false;
    }

    VRegExCompiler compiler;
    memset(&compiler, 0, sizeof(compiler));
    compiler.nodes = parser.nodes;
    // Group slots end at 2 * groupCount + 1, so with three groups the first loop slot is 8.
    compiler.nextLoopSlot = 2 * parser.groupCount + 2;
    compiler.currentLoop = -1;
    // The saves of slots 0 and 1 around the tree record where the whole match begins and ends. The
    // results are not checked here, as the compiler's error stays set.
    compiler.Emit(VRegExOpSave, 0, 0);
    compiler.EmitNode(root);
    compiler.Emit(VRegExOpSave, 0, 1);
    compiler.Emit(VRegExOpEnd, 1);
    int32_t *names = nullptr;
    if (!compiler.error && parser.nameCount > 0) {
        names = BuildGroupNames(&parser);
        if (!names)
            compiler.error = VRegExErrNoMemory;
    }
    // Copied before anything is committed, so running out of memory here still leaves the object
    // uncompiled.
    VStringA copy(text);
    if (!compiler.error && copy.IsNull())
        compiler.error = VRegExErrNoMemory;
    if (compiler.error) {
        errorCode = compiler.error;
        errorPosition = -1;
        VFree(compiler.program);
        VFree(compiler.loopOf);
        VFree(compiler.loops);
        VFree(names);
        FreeParser(&parser);
        return false;
    }

    program = compiler.program;
    instructionCount = compiler.count;
    // loopOf is filled for every program but is kept only if some loop needs its check; otherwise
    // both arrays are released and the fields stay null from Reset.
    if (compiler.loopCount > 0) {
        loopOf = compiler.loopOf;
        loops = compiler.loops;
        loopCount = compiler.loopCount;
    } else {
        VFree(compiler.loopOf);
        VFree(compiler.loops);
    }
    classes = parser.classes;
    classCount = parser.classCount;
    wideRanges = parser.wide;
    wideRangeCount = parser.wideCount;
    groupCount = parser.groupCount;
    groupNames = names;
    // The compiler's next free slot is also the total: the whole match, the groups and one slot
    // per loop mark.
    slotCount = compiler.nextLoopSlot;
    flags = compileFlags;
    hasBackReference = parser.hasBackReference;
    hasLookaround = parser.hasLookaround;
    // The analyses read the parser's nodes and classes, so they must run before those are cleared
    // and freed below.
    anchored = VRegExIsAnchored(parser.nodes, root, false);
    lineAnchored = VRegExIsAnchored(parser.nodes, root, true);
    canMatchEmpty = VRegExCanBeEmpty(parser.nodes, root);
    VRegExFirstBytes(parser.nodes, parser.classes, root, firstBytes);
    // A pattern that can match empty may match at any position, whatever byte stands there, and a
    // back reference is not represented in the set.
    useFirstByteFilter = !canMatchEmpty && !hasBackReference;
    pattern = static_cast<VStringA &&>(copy);
    // The object owns these two arrays now; clearing the fields keeps FreeParser from releasing
    // them.
    parser.classes = nullptr;
    parser.wide = nullptr;
    FreeParser(&parser);
    return true;
}

const char *VRegEx::ErrorText() const {
    // Indexed by errorCode, so the order must follow the numeric values of the error codes: code
    // 7, the bad quantifier, finds "invalid {n,m} quantifier". A new code needs its text at the
    // same place.
    static const char *const kMessages[] = {
        "",
        "pattern is NULL",
        "missing )",
        "unmatched )",
        "missing ] in character class",
        "invalid range in character class",
        "nothing to repeat",
        "invalid {n,m} quantifier",
        "pattern ends with \\",
        "invalid escape",
        "invalid group syntax after (?",
        "lookbehind is not supported",
        "too many capture groups (max 32)",
        "back reference to a nonexistent group",
        "parentheses nested too deeply",
        "pattern too large after expansion",
        "out of memory",
        "pattern not compiled",
        "match aborted: backtracking step limit exceeded",
    };
    if (errorCode < 0 || errorCode >= (int)(sizeof(kMessages) / sizeof(kMessages[0])))
        return "unknown error";
    return kMessages[errorCode];
}

// Returns the number of the group with that name, compared byte for byte and with regard to case,
// or -1 for a null or empty name, an unknown one, or a pattern without named groups. Groups whose
// offset is 0 have no name and are skipped.
int VRegEx::GroupIndex(const char *name) const {
    if (!name || !*name || !groupNames)
        return -1;
    const char *block = (const char *)groupNames;
    for (int group = 1; group <= groupCount; group++) {
        if (groupNames[group] != 0 && strcmp(block + groupNames[group], name) == 0)
            return group;
    }
    return -1;
}
