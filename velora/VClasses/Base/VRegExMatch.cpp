// Matching of VRegEx: the start-position loop with its first-byte filter, the backtracking interpreter over
// the compiled program with its memo of visited (instruction, position) pairs and its step limit, and the
// match record handed to callers. All mutable state lives in a `VRegExMatchState`; the compiled object is
// only read, apart from the error code and position it reports.
#include <string.h>

#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VClasses/Base/VAssert.h"
#include "velora/VClasses/Base/VRegEx.h"

namespace {

constexpr int64_t kMaxStepLimit = 0x7FFFFFFF;
constexpr int kMemoWordBits = 64;

inline bool TestBit(const uint32_t *bits, uint32_t b) {
    return (bits[b >> 5] >> (b & 31)) & 1;
}

inline bool IsWordByte(uint8_t b) {
    return (b >= '0' && b <= '9') || ((b | 0x20) >= 'a' && (b | 0x20) <= 'z') || b == '_';
}

inline uint8_t LowerAscii(uint8_t b) {
    return (b >= 'A' && b <= 'Z') ? (uint8_t)(b | 0x20) : b;
}

// CharLength is the length of the character at |p| as the search loop steps over it.
inline int CharLength(const uint8_t *subject, int length, int p) {
    if (subject[p] < 0x80)
        return 1;
    uint32_t c;
    return VRegExDecodeUtf8(subject + p, length - p, &c);
}

bool InWideRanges(const VRegExMatchState *state, const VRegExClass &cls, uint32_t c) {
    const VRegExRange *range = state->wideRanges + cls.firstWide;
    for (int i = 0; i < cls.wideCount; i++)
        if (c >= range[i].low && c <= range[i].high)
            return true;
    return false;
}

// Push is `VRegEx::PushBacktrack` with the common case (room on the stack) kept inline in the interpreter.
inline bool Push(VRegExMatchState *state, int first, int second) {
    if (state->stackHeight >= state->stackCapacity)
        return VRegEx::PushBacktrack(state, first, second);
    int32_t *entry = state->stack + 2 * state->stackHeight;
    entry[0] = first;
    entry[1] = second;
    state->stackHeight++;
    return true;
}

// LookbehindFirstStart returns where a lookbehind at |p| whose body consumes at most |maxLength| bytes (-1:
// no bound) begins trying starts. Starts before p - maxLength cannot end at p. The search loop's stepping
// from the subject's start reaches every byte that is not a continuation byte (a step only ever passes over
// continuation bytes), so stepping on from the last such byte at or before p - maxLength visits exactly the
// starts that stepping from 0 would visit there.
inline int LookbehindFirstStart(const uint8_t *subject, int p, int maxLength) {
    if (maxLength < 0 || maxLength >= p)
        return 0;
    int from = p - maxLength;
    while (from > 0 && (subject[from] & 0xC0) == 0x80)
        from--;
    return from;
}

// AtEmptyLoopStart says whether the state (pc, p) lies in the body of a loop that can match empty while the
// current iteration has consumed nothing yet. Such a state's future depends on the loop's slot (the loop
// check fails exactly when nothing is consumed), which the memo's key does not hold, so it is never memoised.
// Every other state's future depends only on (pc, p): positions never move backwards while the memo is in
// use, so a loop whose iteration has already consumed something passes its check whatever comes next, and
// loops not yet entered set their slot afresh.
inline bool AtEmptyLoopStart(const VRegExMatchState *state, int pc, int p) {
    if (!state->loopOf)
        return false;
    for (int loop = state->loopOf[pc]; loop >= 0; loop = state->loops[loop].parent)
        if (state->slots[state->loops[loop].slot] == p)
            return true;
    return false;
}

// DropChoicePoints removes the choice points above |floor| and keeps the undo records in their order, so a
// finished lookahead or atomic group cannot be re-entered while the captures it made are still undone when
// the outer match backtracks past it.
void DropChoicePoints(VRegExMatchState *state, int floor) {
    int32_t *stack = state->stack;
    int kept = floor;
    for (int i = floor; i < state->stackHeight; i++) {
        if (stack[2 * i] >= 0)
            continue;
        stack[2 * kept] = stack[2 * i];
        stack[2 * kept + 1] = stack[2 * i + 1];
        kept++;
    }
    state->stackHeight = kept;
}

// ClearMemo forgets the memo bits of the positions memoLow..memoHigh: the positions that the previous search
// may have left marked as visited without having finished them. Every other marked state was explored to the
// end and failed, and fails again in any later search of the same subject, so it stays marked.
void ClearMemo(VRegExMatchState *state) {
    if (!state->memo || state->memoHigh < 0)
        return;
    int64_t firstBit = (int64_t)state->memoLow * state->instructionCount;
    int64_t lastBit = ((int64_t)state->memoHigh + 1) * state->instructionCount - 1;
    int64_t firstWord = firstBit / kMemoWordBits;
    int64_t lastWord = lastBit / kMemoWordBits;
    memset(state->memo + firstWord, 0, (size_t)(lastWord - firstWord + 1) * sizeof(uint64_t));
    state->memoLow = -1;
    state->memoHigh = -1;
}

// How the search loop finds the next start position the first-byte filter lets through.
enum VRegExScan { kScanEveryChar, kScanOneByte, kScanByteSet };

} // namespace

void VRegExMatch::Clear() {
    count = 0;
    for (int i = 0; i <= kVRegExMaxGroups; i++) {
        starts[i] = -1;
        ends[i] = -1;
    }
}

int VRegExMatch::Start(int index) const {
    return index < 0 || index >= count ? -1 : starts[index];
}

int VRegExMatch::End(int index) const {
    return index < 0 || index >= count ? -1 : ends[index];
}

VStringA VRegExMatch::Group(const char *subject, int index) const {
    int start = Start(index);
    int end = End(index);
    if (!subject || start < 0 || end < start)
        return VStringA();
    return VStringA(subject + start, end - start);
}

VStringA VRegExMatch::NamedGroup(const VRegEx &regex, const char *subject, const char *name) const {
    int index = regex.GroupIndex(name);
    if (index < 0)
        return VStringA();
    return Group(subject, index);
}

bool VRegEx::PushBacktrack(VRegExMatchState *state, int first, int second) {
    if (state->stackHeight >= state->stackCapacity) {
        if (state->stackCapacity >= kVRegExMaxStack)
            return false;
        int capacity = state->stackCapacity * 2;
        int32_t *grown = (int32_t *)VRealloc(state->stack, (uint64_t)capacity * 2 * sizeof(int32_t));
        if (!grown)
            return false;
        state->stack = grown;
        state->stackCapacity = capacity;
    }
    state->stack[2 * state->stackHeight] = first;
    state->stack[2 * state->stackHeight + 1] = second;
    state->stackHeight++;
    return true;
}

void VRegEx::PopBacktrack(VRegExMatchState *state, int height) {
    while (state->stackHeight > height) {
        state->stackHeight--;
        int32_t first = state->stack[2 * state->stackHeight];
        if (first < 0)
            state->slots[~first] = state->stack[2 * state->stackHeight + 1];
    }
}

void VRegEx::FreeMatchState(VRegExMatchState *state) {
    VFree(state->slots);
    VFree(state->stack);
    VFree(state->memo);
    memset(state, 0, sizeof(*state));
}

bool VRegEx::PrepareMatch(VRegExMatchState *state, const char *subject, int length) const {
    VAssert(subject && length >= 0 && !memchr(subject, 0, static_cast<size_t>(length)));
    memset(state, 0, sizeof(*state));
    state->program = program;
    state->instructionCount = instructionCount;
    state->classes = classes;
    state->wideRanges = wideRanges;
    state->loopOf = loopOf;
    state->loops = loops;
    state->subject = (const uint8_t *)subject;
    state->length = length;
    state->flags = flags;
    state->slotCount = slotCount;
    state->slots = (int32_t *)VMalloc((uint64_t)(slotCount > 0 ? slotCount : 1) * sizeof(int32_t));
    state->stack = (int32_t *)VMalloc((uint64_t)kVRegExFirstStack * 2 * sizeof(int32_t));
    if (!state->slots || !state->stack) {
        FreeMatchState(state);
        return false;
    }
    state->stackCapacity = kVRegExFirstStack;
    state->memoLow = -1;
    state->memoHigh = -1;
    int64_t memoBits = ((int64_t)length + 1) * instructionCount;
    if (!hasBackReference && !hasLookaround && memoBits <= kVRegExMaxMemoBits) {
        // Without the memo matching still works, only slower; its allocation may fail.
        int64_t words = (memoBits + kMemoWordBits - 1) / kMemoWordBits;
        state->memo = (uint64_t *)VCalloc((int)words, sizeof(uint64_t));
    }
    state->scanMode = kScanEveryChar;
    state->onlyByte = -1;
    if (useFirstByteFilter) {
        int bitCount = 0;
        bool continuationBytes = false;
        for (int b = 0; b < 256; b++) {
            if (!TestBit(firstBytes, (uint32_t)b))
                continue;
            bitCount++;
            state->onlyByte = b;
            continuationBytes |= b >= 0x80 && b < 0xC0;
        }
        // Positions holding a byte other than a continuation byte are always character boundaries, so when no
        // continuation byte can begin a match the scan may go byte by byte and still try the same positions.
        if (!continuationBytes)
            state->scanMode = bitCount == 1 ? kScanOneByte : kScanByteSet;
    }
    int64_t limit = 8 * ((int64_t)length + 1) * instructionCount + kVRegExStepBase;
    state->stepLimit = limit > kMaxStepLimit ? kMaxStepLimit : limit;
    return true;
}

bool VRegEx::Match(const char *subject, int start, VRegExMatch *match) {
    errorCode = 0;
    errorPosition = -1;
    if (!program) {
        errorCode = VRegExErrNotCompiled;
        return false;
    }
    if (!subject)
        return false;
    size_t length = strlen(subject);
    if (length > (size_t)INT32_MAX - 1)
        return false;
    VRegExMatchState state;
    if (!PrepareMatch(&state, subject, (int)length)) {
        errorCode = VRegExErrNoMemory;
        return false;
    }
    bool found = Search(&state, start, match);
    FreeMatchState(&state);
    return found;
}

bool VRegEx::MatchPrepared(VRegExMatchState *state, int start, VRegExMatch *match) {
    errorCode = 0;
    errorPosition = -1;
    if (!program) {
        errorCode = VRegExErrNotCompiled;
        return false;
    }
    if (!state->subject || state->program != program)
        return false;
    ClearMemo(state);
    return Search(state, start, match);
}

bool VRegEx::Search(VRegExMatchState *state, int start, VRegExMatch *match) {
    const int length = state->length;
    if (start < 0 || start > length)
        return false;
    const uint8_t *subject = state->subject;
    // The step count goes on from the previous search of this state: the searches of one operation share
    // one budget.
    state->error = 0;

    const VRegExScan scan = (VRegExScan)state->scanMode;
    const int onlyByte = state->onlyByte;

    int p = start;
    for (;;) {
        if (useFirstByteFilter && !anchored) {
            if (scan == kScanOneByte) {
                const void *found =
                    p < length ? memchr(subject + p, onlyByte, (size_t)(length - p)) : nullptr;
                if (!found)
                    return false;
                p = (int)((const uint8_t *)found - subject);
            } else if (scan == kScanByteSet) {
                while (p < length && !TestBit(firstBytes, subject[p]))
                    p++;
            } else {
                while (p < length && !TestBit(firstBytes, subject[p]))
                    p += CharLength(subject, length, p);
            }
        }
        bool tryHere = !useFirstByteFilter || (p < length && TestBit(firstBytes, subject[p]));
        if (tryHere) {
            for (int i = 0; i < state->slotCount; i++)
                state->slots[i] = -1;
            state->stackHeight = 0;
            if (Execute(state, 0, p, -1, nullptr)) {
                // The states along the successful path lie between the start and the end of the match
                // (positions only grow along a path that the memo records) and were left unfinished.
                state->memoLow = p;
                state->memoHigh = state->slots[1];
                if (match) {
                    match->Clear();
                    match->count = groupCount + 1;
                    for (int i = 0; i <= groupCount; i++) {
                        int s = state->slots[2 * i];
                        int e = state->slots[2 * i + 1];
                        if (s >= 0 && e >= s) {
                            match->starts[i] = s;
                            match->ends[i] = e;
                        }
                    }
                }
                return true;
            }
            if (state->error) {
                // An aborted path leaves unfinished states anywhere: the next search starts from a clean memo.
                state->memoLow = 0;
                state->memoHigh = length;
                errorCode = state->error;
                errorPosition = -1;
                return false;
            }
        }
        if (anchored || p >= length)
            return false;
        if (lineAnchored) {
            // Positions inside a line would fail at once on the leading ^; LF and CR are single bytes, so the
            // position after one is a character boundary the stepping below would reach too.
            while (p < length && subject[p] != '\n' && subject[p] != '\r')
                p++;
            if (p >= length)
                return false;
        }
        p += CharLength(subject, length, p);
    }
}

bool VRegEx::Execute(VRegExMatchState *state, int pc, int p, int requiredEnd, int *subEnd) {
    const int floor = state->stackHeight;
    const VRegExInst *program = state->program;
    const uint8_t *subject = state->subject;
    const int length = state->length;
    const int instructionCount = state->instructionCount;
    int32_t *slots = state->slots;
    uint64_t *memo = state->memo;
    int64_t steps = state->steps + 1;
    const int64_t stepLimit = state->stepLimit;
    if (steps > stepLimit) {
        state->steps = steps;
        state->error = VRegExErrStepLimit;
        return false;
    }

    for (;;) {
        if (++steps > stepLimit) {
            state->error = VRegExErrStepLimit;
            goto abort;
        }
        if (memo && !AtEmptyLoopStart(state, pc, p)) {
            uint64_t bit = (uint64_t)pc + (uint64_t)p * (uint64_t)instructionCount;
            uint64_t mask = 1ull << (bit & 63);
            if (memo[bit >> 6] & mask)
                goto fail;
            memo[bit >> 6] |= mask;
        }
        {
            const VRegExInst &in = program[pc];
            switch (in.op) {
            case VRegExOpByte:
                if (p >= length || subject[p] != in.flag)
                    goto fail;
                p++;
                pc++;
                continue;
            case VRegExOpByteNoCase:
                if (p >= length || LowerAscii(subject[p]) != in.flag)
                    goto fail;
                p++;
                pc++;
                continue;
            case VRegExOpAnyNotEol:
                if (p >= length || subject[p] == '\n' || subject[p] == '\r')
                    goto fail;
                p += CharLength(subject, length, p);
                pc++;
                continue;
            case VRegExOpAny:
                if (p >= length)
                    goto fail;
                p += CharLength(subject, length, p);
                pc++;
                continue;
            case VRegExOpClass: {
                if (p >= length)
                    goto fail;
                uint32_t c = subject[p];
                int n = 1;
                if (c >= 0x80)
                    n = VRegExDecodeUtf8(subject + p, length - p, &c);
                const VRegExClass &cls = state->classes[in.a];
                bool member = c < 256 ? TestBit(cls.bits, c) : InWideRanges(state, cls, c);
                if (member == (cls.negated != 0))
                    goto fail;
                p += n;
                pc++;
                continue;
            }
            case VRegExOpSplit:
                if (!Push(state, in.y, p)) {
                    state->error = VRegExErrNoMemory;
                    goto abort;
                }
                pc = in.x;
                continue;
            case VRegExOpJump:
                pc = in.x;
                continue;
            case VRegExOpSave:
            case VRegExOpLoopMark:
                if (!Push(state, ~in.a, slots[in.a])) {
                    state->error = VRegExErrNoMemory;
                    goto abort;
                }
                slots[in.a] = p;
                pc++;
                continue;
            case VRegExOpLoopCheck:
                if (p == slots[in.a])
                    goto fail;
                pc++;
                continue;
            case VRegExOpLineStart:
                if (!(p == 0 || (in.flag && (subject[p - 1] == '\n' || subject[p - 1] == '\r'))))
                    goto fail;
                pc++;
                continue;
            case VRegExOpLineEnd:
                if (!(p == length || (in.flag && (subject[p] == '\n' || subject[p] == '\r'))))
                    goto fail;
                pc++;
                continue;
            case VRegExOpTextStart:
                if (p != 0)
                    goto fail;
                pc++;
                continue;
            case VRegExOpTextEnd:
                if (p != length)
                    goto fail;
                pc++;
                continue;
            case VRegExOpWordBoundary:
            case VRegExOpNotWordBoundary: {
                bool before = p > 0 && IsWordByte(subject[p - 1]);
                bool after = p < length && IsWordByte(subject[p]);
                if ((before != after) != (in.op == VRegExOpWordBoundary))
                    goto fail;
                pc++;
                continue;
            }
            case VRegExOpBackReference: {
                int groupStart = slots[2 * in.a];
                int groupEnd = slots[2 * in.a + 1];
                if (groupStart < 0 || groupEnd < 0 || groupEnd < groupStart) {
                    pc++;
                    continue;
                }
                int n = groupEnd - groupStart;
                if (n > length - p)
                    goto fail;
                if (in.flag) {
                    for (int i = 0; i < n; i++)
                        if (LowerAscii(subject[groupStart + i]) != LowerAscii(subject[p + i]))
                            goto fail;
                } else if (memcmp(subject + groupStart, subject + p, (size_t)n) != 0) {
                    goto fail;
                }
                p += n;
                pc++;
                continue;
            }
            case VRegExOpLookahead:
            case VRegExOpLookbehind:
            case VRegExOpAtomic: {
                const int subFloor = state->stackHeight;
                int end = p;
                bool matched = false;
                state->steps = steps;
                state->lookaroundDepth++;
                if (in.op == VRegExOpLookbehind) {
                    // Every start from the beginning of the subject up to p, stepping as the search loop
                    // does; starts more than the body's longest match before p cannot succeed and are
                    // passed over.
                    for (int from = LookbehindFirstStart(subject, p, in.a); from <= p;) {
                        if (Execute(state, pc + 1, from, p, nullptr)) {
                            matched = true;
                            break;
                        }
                        if (state->error || from >= length)
                            break;
                        from += CharLength(subject, length, from);
                    }
                } else {
                    matched = Execute(state, pc + 1, p, -1, &end);
                }
                state->lookaroundDepth--;
                steps = state->steps;
                if (state->error)
                    goto abort;
                bool negative = in.op != VRegExOpAtomic && in.flag;
                if (negative) {
                    if (matched) {
                        PopBacktrack(state, subFloor);
                        goto fail;
                    }
                    pc = in.x;
                    continue;
                }
                if (!matched)
                    goto fail;
                DropChoicePoints(state, subFloor);
                if (in.op == VRegExOpAtomic)
                    p = end;
                pc = in.x;
                continue;
            }
            case VRegExOpEnd:
                if (in.flag) {
                    state->steps = steps;
                    return true;
                }
                if (requiredEnd < 0 || p == requiredEnd) {
                    if (subEnd)
                        *subEnd = p;
                    state->steps = steps;
                    return true;
                }
                goto fail;
            }
        }
    fail:
        for (;;) {
            if (state->stackHeight <= floor) {
                state->steps = steps;
                return false;
            }
            state->stackHeight--;
            int32_t first = state->stack[2 * state->stackHeight];
            int32_t second = state->stack[2 * state->stackHeight + 1];
            if (first < 0) {
                slots[~first] = second;
                continue;
            }
            pc = first;
            p = second;
            break;
        }
    }

abort:
    state->steps = steps;
    PopBacktrack(state, floor);
    return false;
}
