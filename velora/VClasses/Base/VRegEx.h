// The framework's regular-expression engine on UTF-8 text. A pattern is compiled once into a flat program of
// instructions for a backtracking interpreter, together with three analyses that speed up searching (can the
// pattern match empty, is it anchored, which bytes can start a match). Matching runs that program over a
// NUL-terminated subject; every position is a byte offset. Case-insensitive matching and \d, \w, \s and \b
// know ASCII only; other characters are compared as code points or bytes.
//
// The editor's regular-expression search mode (find, replace, mark and find-in-files) is the main user. A
// search over a whole document that wants every match prepares one `VRegExMatchState` and calls
// `VRegEx::MatchPrepared` once per match, so the subject is measured once, the matcher's memory is reused and
// the whole search runs under one step budget.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "velora/VClasses/Base/VStringA.h"
#include "velora/VClasses/Base/VUtf8.h"

// VRegExFlags are the options given to `VRegEx::Compile`; they are the parser's starting state, and inline
// flag groups such as (?i) change them for parts of the pattern.
enum VRegExFlags : int {
    VRegExIgnoreCase = 1, // ASCII letters match either case
    VRegExMultiline = 2,  // ^ and $ also match at line ends
    VRegExDotAll = 4,     // . also matches LF and CR
};

// VRegExError lists the error codes of compilation (1-16) and matching (16-18); `VRegEx::ErrorText` gives the
// fixed English message of each.
enum VRegExError : int {
    VRegExOk = 0,
    VRegExErrNullPattern = 1,
    VRegExErrMissingParen = 2,
    VRegExErrUnmatchedParen = 3,
    VRegExErrMissingBracket = 4,
    VRegExErrBadClassRange = 5,
    VRegExErrNothingToRepeat = 6,
    VRegExErrBadQuantifier = 7,
    VRegExErrTrailingBackslash = 8,
    VRegExErrBadEscape = 9,
    VRegExErrBadGroup = 10,
    VRegExErrNoLookbehind = 11, // kept for its message; never produced
    VRegExErrTooManyGroups = 12,
    VRegExErrBadBackReference = 13,
    VRegExErrTooDeep = 14,
    VRegExErrTooLarge = 15,
    VRegExErrNoMemory = 16,
    VRegExErrNotCompiled = 17,
    VRegExErrStepLimit = 18,
};

// VRegExOp is the opcode of one program instruction; the comments say what the instruction's fields hold.
enum VRegExOp : uint8_t {
    VRegExOpByte = 1,       // flag: the byte that must follow
    VRegExOpByteNoCase = 2, // flag: the lower-case byte; the subject's A-Z are lowered before comparing
    VRegExOpAnyNotEol = 3,  // one character other than LF and CR
    VRegExOpAny = 4,        // one character
    VRegExOpClass = 5,      // a: class index
    VRegExOpSplit = 6,      // go on at x, keep y as the alternative
    VRegExOpJump = 7,       // x: target
    VRegExOpSave = 8,       // a: slot that takes the position
    VRegExOpLoopMark = 9,   // a: loop slot that takes the position
    VRegExOpLoopCheck = 10, // a: loop slot; fails when the loop body matched nothing
    VRegExOpLineStart = 11, // ^; flag: multiline
    VRegExOpLineEnd = 12,   // $; flag: multiline
    VRegExOpTextStart = 13, // \A
    VRegExOpTextEnd = 14,   // \z
    VRegExOpWordBoundary = 15,
    VRegExOpNotWordBoundary = 16,
    VRegExOpBackReference = 17, // a: group; flag: ignore case
    VRegExOpLookahead = 18,     // flag: negative; x: instruction after the sub-program's end
    VRegExOpLookbehind = 19,    // flag: negative; x: instruction after the sub-program's end
    VRegExOpAtomic = 20,        // x: instruction after the sub-program's end
    VRegExOpEnd = 21,           // flag 1: end of the whole pattern; flag 0: end of a sub-program
};

// Limits of the engine.
constexpr int kVRegExMaxGroups = 32;              // capturing groups per pattern
constexpr int kVRegExMaxInstructions = 0x40000;   // program size after expanding counted repetitions
constexpr int kVRegExMaxSlot = 0x3FFFF;           // highest slot number (groups and loop marks)
constexpr int kVRegExMaxCount = 10000;            // largest n or m of {n,m}
constexpr int kVRegExMaxDepth = 64;               // open groups of any kind at once
constexpr int kVRegExMaxStack = 16777216;         // backtrack stack entries
constexpr int kVRegExFirstStack = 64;             // backtrack stack entries at the start
constexpr int64_t kVRegExMaxMemoBits = 0x2000000; // memo bitmap bits: 4 MiB
constexpr int64_t kVRegExStepBase = 0x100000;     // steps granted beyond 8 per (instruction, position)

// VRegExInst is one instruction of a compiled program; jump targets are instruction indexes.
struct VRegExInst {
    uint8_t op;   // VRegExOp
    uint8_t flag; // byte, multiline, ignore-case, negative or final, depending on op
    int32_t a;    // class index, slot or group
    int32_t x;    // first choice or target
    int32_t y;    // second choice
};

// VRegExClass is one character class: a bitmap for code points 0-255 and a run of wide ranges (code points of
// 256 and above) in the compiled object's wide-range array.
struct VRegExClass {
    uint32_t bits[8];
    int32_t firstWide;
    int32_t wideCount;
    uint8_t negated;
};

// VRegExRange is one inclusive range of code points, low at least 256 when it belongs to a class.
struct VRegExRange {
    uint32_t low;
    uint32_t high;
};

// VRegExLoop is the body of one loop whose body can match empty: the loop slot its mark and check use, and
// the innermost such loop around it (-1 for none).
struct VRegExLoop {
    int32_t slot;
    int32_t parent;
};

class VRegEx;

// VRegExDecodeUtf8 reads one character of the |available| (at least 1) bytes at |p|: a well-formed UTF-8
// sequence gives its code point and length; anything else gives U+FFFD and 1, so an ill-formed byte counts as
// a one-byte character. ASCII is decoded inline because matching steps over characters in its hot loops.
inline int VRegExDecodeUtf8(const uint8_t *p, int available, uint32_t *c) {
    if (p[0] < 0x80) {
        *c = p[0];
        return 1;
    }
    return VUtf8Decode((const char *)p, available, c);
}

// VRegExMatch is the caller's match record: the whole match at index 0 and the capturing groups at 1-32, as
// byte offsets into the subject; both offsets are -1 for a group that did not take part in the match.
struct VRegExMatch {
    int32_t count;
    int32_t starts[kVRegExMaxGroups + 1];
    int32_t ends[kVRegExMaxGroups + 1];

    // VRegExMatch::Clear sets the count to 0 and every offset to -1.
    void Clear();
    // VRegExMatch::Start returns the start offset of group |index|, or -1 for an index below 0 or not below
    // the count.
    int Start(int index) const;
    // VRegExMatch::End returns the end offset of group |index|, or -1 for an index below 0 or not below the
    // count.
    int End(int index) const;
    // VRegExMatch::Group returns a copy of the subject bytes of group |index|; the null string for a bad
    // index, a null subject or a group that did not take part.
    VStringA Group(const char *subject, int index) const;
    // VRegExMatch::NamedGroup returns `VRegExMatch::Group` of the group that |regex| names |name|; the null
    // string when no group has that name.
    VStringA NamedGroup(const VRegEx &regex, const char *subject, const char *name) const;
};

// VRegExMatchState is the mutable state of matching: the subject, the capture slots, the backtrack stack, the
// memo of visited (instruction, position) pairs and the step budget. It borrows the program of the `VRegEx`
// that prepared it, which must stay compiled and unchanged while the state is in use. One state serves one
// thread.
struct VRegExMatchState {
    const VRegExInst *program;
    int32_t instructionCount;
    const VRegExClass *classes;
    const VRegExRange *wideRanges;
    const uint8_t *subject;
    int32_t length;
    int32_t flags;
    int32_t *slots;
    int32_t slotCount;
    // Backtrack stack: pairs of i32. A choice point is {instruction index (0 or more), position}; an undo
    // record is {~slot (negative), the slot's previous value}.
    int32_t *stack;
    int32_t stackCapacity; // entries
    int32_t stackHeight;   // entries
    uint64_t *memo;        // null when the pattern or the subject does not allow it
    int32_t memoLow;       // first position whose memo bits the next search clears, or -1 for none
    int32_t memoHigh;      // last position whose memo bits the next search clears, or -1 for none
    int64_t steps;         // taken by every search of this state so far; the searches share one budget
    int64_t stepLimit;
    int32_t error; // 0, VRegExErrNoMemory or VRegExErrStepLimit
    int32_t lookaroundDepth;
    // Borrowed from the `VRegEx`: the innermost empty-able loop body around each instruction, and the loops.
    const int32_t *loopOf;
    const VRegExLoop *loops;
    // How the search loop finds start positions that the first-byte filter lets through, worked out once
    // per subject: 0 every character, 1 one byte (onlyByte), 2 any byte of the set.
    int32_t scanMode;
    int32_t onlyByte;
};

// VRegEx is a compiled regular expression. Compiling touches only the object; matching reads the program and
// writes only the error code and position, so several threads may match with one compiled object at once as
// long as none compiles or resets it meanwhile (they see each other's error values).
class VRegEx {
public:
    // VRegEx::VRegEx makes an empty, uncompiled object (error 0, position -1).
    VRegEx();
    // VRegEx::~VRegEx frees the program and the pattern text.
    ~VRegEx();
    VRegEx(const VRegEx &) = delete;
    VRegEx &operator=(const VRegEx &) = delete;

    // Compiling.

    // VRegEx::Reset frees the program, classes, wide ranges and group-name table, empties the pattern text
    // and sets error 0 at position -1.
    void Reset();
    // VRegEx::Compile resets the object, then parses |pattern| (NUL-terminated UTF-8) under |flags| (a
    // combination of `VRegExFlags`) and compiles it. It returns true and keeps a copy of the pattern on
    // success; on failure the object holds no program and `VRegEx::ErrorCode`, `VRegEx::ErrorPosition` and
    // `VRegEx::ErrorText` describe the first error (a null pattern is error 1).
    bool Compile(const char *pattern, int flags);
    // VRegEx::ErrorText returns the fixed English message of the current error code ("" for none, "unknown
    // error" for a code outside the table).
    const char *ErrorText() const;
    // VRegEx::ErrorCode returns the current `VRegExError`.
    int ErrorCode() const { return errorCode; }
    // VRegEx::ErrorPosition returns the byte offset in the pattern where the current error was found, or -1.
    int ErrorPosition() const { return errorPosition; }
    // VRegEx::IsCompiled returns true when the object holds a program.
    bool IsCompiled() const { return program != nullptr; }
    // VRegEx::GroupCount returns the number of capturing groups of the compiled pattern.
    int GroupCount() const { return groupCount; }
    // VRegEx::GroupIndex returns the number of the capturing group named exactly |name|, searching from group
    // 1 upward; -1 for a null or empty name, a pattern without named groups or an unknown name.
    int GroupIndex(const char *name) const;

    // Matching.

    // VRegEx::Match searches the NUL-terminated |subject| for the first match that starts at or after
    // |start|. It first clears the error. On a match it returns true and overwrites |match| (when not null).
    // Without a match it returns false with error 0 and leaves |match| untouched; an uncompiled object gives
    // error 17, a null subject or a start outside the subject gives false with error 0, and an aborted search
    // gives false with error 16 (no memory) or 18 (step limit).
    bool Match(const char *subject, int start, VRegExMatch *match);
    // VRegEx::PrepareMatch sets |state| up for matching |length| bytes of |subject|, which must hold no NUL
    // byte within that length (asserted). It returns false, with |state| holding nothing to free, when the
    // slots or the backtrack stack cannot be allocated. The state borrows this object's program: free it with
    // `VRegEx::FreeMatchState` before this object is compiled again, reset or destroyed.
    bool PrepareMatch(VRegExMatchState *state, const char *subject, int length) const;
    // VRegEx::MatchPrepared is `VRegEx::Match` over a subject already prepared in |state|: the same result,
    // match record and error, without measuring the subject again. All the calls on one state make up one
    // operation with one step budget, the budget of a single match over the subject: once the calls together
    // have spent it, the call at hand and every later one fail with error 18. The memo keeps the states that
    // earlier calls explored and saw fail (forgetting only those on the previous match's own path), so
    // finding every match of a large subject stays linear where the memo is allowed. A |state| that
    // `VRegEx::PrepareMatch` on this object did not set up gives false.
    bool MatchPrepared(VRegExMatchState *state, int start, VRegExMatch *match);
    // VRegEx::FreeMatchState frees the slots, the stack and the memo of |state| and empties it; safe to call
    // twice.
    static void FreeMatchState(VRegExMatchState *state);

    // The steps of matching, public for the engine's own tests.

    // VRegEx::Search runs the start-position loop from |start| over a prepared |state|; on a match it fills
    // |match| (when not null) and returns true. An error is left in the state and copied into this object.
    bool Search(VRegExMatchState *state, int start, VRegExMatch *match);
    // VRegEx::Execute interprets the program from instruction |pc| at |position|. With |requiredEnd| at 0 or
    // more, a sub-program's end succeeds only at that position. It returns true on success (storing the
    // sub-match's end in |subEnd| when given) and false on failure or error (the state's error says which);
    // on false the stack is back at the height it had on entry, with every capture it changed restored.
    static bool Execute(VRegExMatchState *state, int pc, int position, int requiredEnd, int *subEnd);
    // VRegEx::PushBacktrack pushes the entry {first, second}, doubling the stack when full; false when the
    // stack already holds its maximum of entries or cannot grow.
    static bool PushBacktrack(VRegExMatchState *state, int first, int second);
    // VRegEx::PopBacktrack pops entries down to |height|, putting back the slot values of undo records and
    // dropping choice points.
    static void PopBacktrack(VRegExMatchState *state, int height);

    // The compiled pattern, in this order (read by the engine's tests and analyses).
    VRegExInst *program;
    int32_t instructionCount;
    VRegExClass *classes;
    int32_t classCount;
    VRegExRange *wideRanges;
    int32_t wideRangeCount;
    int32_t groupCount;
    // Null unless the pattern names a group: (group count + 1) i32 offsets from the start of the block, one
    // per group (0 = unnamed), followed by the names as NUL-terminated texts.
    int32_t *groupNames;
    int32_t slotCount; // 2 x group count + 2 + one per loop whose body can match empty
    int32_t flags;
    uint8_t hasBackReference;
    uint8_t hasLookaround; // lookahead, lookbehind, atomic groups, possessive quantifiers
    uint8_t anchored;
    uint8_t canMatchEmpty;
    uint32_t firstBytes[8]; // bit b set when a match can begin with byte b
    uint8_t useFirstByteFilter;
    VStringA pattern;
    int32_t errorCode;
    int32_t errorPosition;
    // Set when every match must begin at the subject's start or just after LF or CR (a leading ^ under
    // multiline), so the search may skip from line start to line start.
    uint8_t lineAnchored;
    // For each instruction, the innermost loop whose body can match empty and holds it (-1 for none), and
    // those loops; null when the pattern has none. A state inside such a body at the position where the body
    // began depends on that start (the loop check compares it), so the memo leaves such states out.
    int32_t *loopOf;
    VRegExLoop *loops;
    int32_t loopCount;
};
