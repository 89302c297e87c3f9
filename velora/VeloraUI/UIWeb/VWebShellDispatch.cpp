// The web shell's method table, the dispatch of the page's requests and the protocol envelopes: a request is
// parsed once with the JSON reader, looked up among the registered methods and handed to its handler with a
// fresh VBridgeReply; answers and events reach the page as scripts that call window.__veloraRecv.
#include <atomic>
#include <cstring>

#include "velora/VClasses/Base/VHexDigit.h"
#include "velora/VClasses/Base/VJson.h"
#include "velora/VClasses/Base/VJsonWriter.h"
#include "velora/VClasses/Base/VLog.h"
#include "velora/VClasses/Base/VUtf8.h"
#include "velora/VeloraUI/UIWeb/VWebShellState.h"

namespace {

// The number of JSON parses Dispatch ran (DispatchParseCount).
std::atomic<uint64_t> g_dispatchParses{0};

// kTwoTo63 is the first id that no longer fits a signed 64-bit integer.
constexpr double kTwoTo63 = 9223372036854775808.0;

// ReadEscapedUnit returns the code unit of the \uXXXX escape at |p|, or -1 when |p| holds none.
int32_t ReadEscapedUnit(const char *p) {
    if (p[0] != '\\' || p[1] != 'u')
        return -1;
    int32_t value = 0;
    for (int i = 2; i < 6; ++i) {
        int digit = VHexDigitValue(p[i]);
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

// RepairSurrogates replaces, in place, every \uXXXX escape of a surrogate that does not form a high-low pair
// with \uFFFD (the same six bytes long). Other escapes are stepped over whole, so an escaped backslash
// followed by "u" is left alone.
void RepairSurrogates(char *text) {
    for (char *p = text; *p; ++p) {
        if (*p != '\\')
            continue;
        int32_t unit = ReadEscapedUnit(p);
        if (unit < 0) {
            if (p[1])
                ++p; // the escaped byte
            continue;
        }
        if (VUtf16IsHighSurrogate(unit) && VUtf16IsLowSurrogate(ReadEscapedUnit(p + 6))) {
            p += 11;
            continue;
        }
        if (VUtf16IsSurrogate(unit))
            memcpy(p + 2, "FFFD", 4);
        p += 5;
    }
}

// ParseMessage parses |text| into |*root|: as it is, or, when only unpaired surrogate escapes stop the
// reader, once more from a repaired copy kept in |*repaired| with |*malformed| set. False when the text is no
// JSON either way (nothing is then left in |*root|).
bool ParseMessage(const char *text, VJsonValue *root, VStringA *repaired, bool *malformed) {
    g_dispatchParses.fetch_add(1, std::memory_order_relaxed);
    int error = VJsonParse(root, text);
    if (error == kJsonOk)
        return true;
    if (error != kJsonErrorSurrogate)
        return false;
    *repaired = text;
    char *copy = repaired->GetBuffer(repaired->GetLength());
    if (!copy)
        return false;
    RepairSurrogates(copy);
    *malformed = true;
    g_dispatchParses.fetch_add(1, std::memory_order_relaxed);
    return VJsonParse(root, copy) == kJsonOk;
}

// RequestId reads the request's "id": a number from 0 below 2^63, its fraction cut off; -1 otherwise.
int64_t RequestId(const VJsonValue *request) {
    const VJsonValue *id = VJsonObjectGet(request, "id");
    int kind = VJsonGetType(id);
    if (kind != kJsonNumber && kind != kJsonNumberAlt)
        return -1;
    double value = VJsonGetNumber(id);
    if (!(value >= 0.0 && value < kTwoTo63))
        return -1;
    return static_cast<int64_t>(value);
}

bool IsStringWithBytes(const VJsonValue *value, const char *bytes, int length) {
    return VJsonGetType(value) == kJsonString && VJsonStringLength(value) == static_cast<uint64_t>(length) &&
           memcmp(VJsonGetString(value), bytes, static_cast<size_t>(length)) == 0;
}

// FindMethod returns the slot whose name has exactly the bytes of the string |name| (any other kind finds
// nothing), or null.
const VWebShellMethodSlot *FindMethod(const VWebShellState *state, const VJsonValue *name) {
    for (int i = 0; i < state->methodCount; ++i) {
        const VWebShellMethodSlot &slot = state->methods[i];
        if (IsStringWithBytes(name, slot.name.CStr(), slot.name.GetLength()))
            return &slot;
    }
    return nullptr;
}

// SendToShell is the send function of the shell's replies.
void SendToShell(void *shell, const char *text) {
    VWebShellWin::SendMessage(static_cast<VWebShellWin *>(shell), text);
}

// ParsedMessage is one message as Dispatch reads it (ParseMessage), its tree's strings wiped and the tree and
// any repaired copy released when it goes.
struct ParsedMessage {
    VJsonValue root;
    VStringA repaired;
    bool malformed = false;
    bool parsed = false;

    explicit ParsedMessage(const char *text) { parsed = ParseMessage(text, &root, &repaired, &malformed); }
    ~ParsedMessage() {
        if (parsed) {
            VJsonWipeStrings(&root);
            VJsonFree(&root);
        }
        repaired.Wipe();
    }
    ParsedMessage(const ParsedMessage &) = delete;
    ParsedMessage &operator=(const ParsedMessage &) = delete;
};

// RequestIdOf returns the id of a parsed message that is a request (an object whose "t" is the string "req"
// and whose "id" RequestId accepts), or -1 for any other message.
int64_t RequestIdOf(const VJsonValue *message) {
    if (VJsonGetType(message) != kJsonObject)
        return -1;
    if (!IsStringWithBytes(VJsonObjectGet(message, "t"), "req", 3))
        return -1;
    return RequestId(message);
}

// DispatchRequest answers one parsed message: requests go to their method's handler; anything else is
// ignored without an answer.
void DispatchRequest(VWebShellWin *shell, const VJsonValue *request, bool malformed) {
    int64_t id = RequestIdOf(request);
    if (id < 0)
        return;
    VBridgeReply reply = VWebShellWin::NewReply(shell, id);
    const VWebShellMethodSlot *found = FindMethod(shell->state, VJsonObjectGet(request, "m"));
    if (!found) {
        VBridgeReply::Reject(reply, "ENOMETHOD", "no such method");
        VBridgeReply::Release(&reply);
        return;
    }
    VAddBreadcrumb("bridge", found->name.CStr(), nullptr);
    VJsonValue emptyObject;
    emptyObject.payload.pointer = nullptr;
    emptyObject.count = 0;
    emptyObject.kind = kJsonObject;
    const VJsonValue *arguments = VJsonObjectGet(request, "a");
    VBridgeArgs args{arguments ? arguments : &emptyObject, malformed};
    VBridgeHandler handler = found->handler;
    void *user = found->user;
    VBridgeReply handlerReply = VBridgeReply::Copy(reply);
    handler(&args, &handlerReply, user);
    VBridgeReply::Release(&reply);
}

// kSharedStringMinBytes is the size (quotes included) from which a repeated string value is written once
// (see RepeatedLargeString).
constexpr int kSharedStringMinBytes = 64 * 1024;
// kMaxSharedPlaces bounds the places of one shared string, and the large strings compared.
constexpr int kMaxSharedPlaces = 8;

struct StringSpan {
    int from; // the opening quote
    int to;   // after the closing quote
};

// NonAsciiCount counts the characters at or above U+0080 of a text (lead bytes, and stray bytes that begin
// an ill-formed run) and its bytes at or above 0x80.
struct NonAsciiCount {
    int64_t characters;
    int64_t bytes;
};

// MessageScan is what one pass over a plain JSON expression finds for its delivery script: its first large
// string values (not keys) with their non-ASCII counts, and the non-ASCII count of the whole text (which has
// such bytes only inside strings).
struct MessageScan {
    StringSpan large[kMaxSharedPlaces];
    NonAsciiCount largeNonAscii[kMaxSharedPlaces];
    int largeCount;
    NonAsciiCount nonAscii;
};

// BeginEnvelope writes the opening of a message envelope of kind |kind| ("res", "err", "evt"): {"t":kind.
void BeginEnvelope(VJsonWriter *message, const char *kind) {
    message->hexCase = kVJsonHexUpper;
    VJsonWriter::BeginObject(message);
    VJsonWriter::FieldString(message, "t", kind);
}

// IsEventMessage tells whether |message| is an event envelope, which the script queue may drop when full;
// results and errors are never dropped. Envelopes begin as BeginEnvelope writes them.
bool IsEventMessage(const char *message) {
    static const VStringA eventHead = [] {
        VJsonWriter head;
        BeginEnvelope(&head, "evt");
        return head.text;
    }();
    return strncmp(message, eventHead.CStr(), static_cast<size_t>(eventHead.GetLength())) == 0;
}

// The ASCII form of large delivery scripts. The engine keeps a script, and every string in it, in one byte
// per character while it is pure Latin-1, and in two for all of it once a single other character appears:
// one non-ASCII name in a session doubles the bytes of a 4 MiB document that is carried, converted and read.
// A delivery script has non-ASCII text only inside string literals, where a \uXXXX escape means the same
// character, so a large script with few such characters is handed over with them escaped.

// kAsciiDeliveryMinBytes is the size from which a delivery script is considered for the ASCII form.
constexpr int kAsciiDeliveryMinBytes = 64 * 1024;

// WantsAsciiForm tells whether a delivery script of |length| bytes with |nonAscii| characters is handed over
// in its ASCII form: six bytes (twelve above U+FFFF) for each non-ASCII character against two bytes for
// every character of the two-byte form, so while the non-ASCII characters are fewer than a quarter of the
// ASCII characters.
bool WantsAsciiForm(int64_t length, NonAsciiCount nonAscii) {
    return length >= kAsciiDeliveryMinBytes && nonAscii.characters != 0 &&
           4 * nonAscii.characters < length - nonAscii.bytes;
}

// CountNonAscii counts the non-ASCII characters and bytes of |text|, skipping ASCII in blocks.
NonAsciiCount CountNonAscii(const char *text, uint32_t length) {
    NonAsciiCount count{0, 0};
    for (uint32_t at = 0; at < length; ++at) {
        at += VUtf8SkipAscii(text, at, length);
        if (at >= length)
            break;
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c < 0x80)
            continue;
        ++count.bytes;
        if (c >= 0xC0 || at == 0 || static_cast<unsigned char>(text[at - 1]) < 0x80)
            ++count.characters;
    }
    return count;
}

// IsProtoKey tells whether the key text[from, to) (quotes included) may name "__proto__", which an object
// literal treats as its prototype where JSON.parse makes a property: the plain name, or any escaped name.
bool IsProtoKey(const char *text, const VJsonScanString &key) {
    return key.hasEscape || (key.to - key.from == 11 && memcmp(text + key.from + 1, "__proto__", 9) == 0);
}

// PlainScan is the state of ScanPlainJsonExpression while the reader hands it the strings of a message.
struct PlainScan {
    const char *text;
    MessageScan *scan;
    bool protoKey;
};

// NoteString counts one string of the message into the scan (a JSON text has non-ASCII bytes only inside
// strings), marks a key an object literal would read as the prototype, and records a large string value.
void NoteString(const VJsonScanString *string, void *user) {
    PlainScan *plain = static_cast<PlainScan *>(user);
    MessageScan *scan = plain->scan;
    const NonAsciiCount count =
        CountNonAscii(plain->text + string->from, static_cast<uint32_t>(string->to - string->from));
    scan->nonAscii.characters += count.characters;
    scan->nonAscii.bytes += count.bytes;
    if (string->isKey) {
        plain->protoKey = plain->protoKey || IsProtoKey(plain->text, *string);
        return;
    }
    if (string->to - string->from >= kSharedStringMinBytes && scan->largeCount < kMaxSharedPlaces) {
        scan->large[scan->largeCount] = {static_cast<int>(string->from), static_cast<int>(string->to)};
        scan->largeNonAscii[scan->largeCount++] = count;
    }
}

// ScanPlainJsonExpression tells whether |text| (|length| bytes, a NUL after them) can stand as a script
// expression with exactly the value that JSON.parse gives it: one object or array that the JSON reader takes
// whole, its brackets closing at the last byte, and no key that an object literal would read as the
// prototype. Anything else is delivered through JSON.parse. On the way it fills |*scan|, which holds for a
// plain expression only.
bool ScanPlainJsonExpression(const char *text, int length, MessageScan *scan) {
    scan->largeCount = 0;
    scan->nonAscii = {0, 0};
    if (length < 2 || (text[0] != '{' && text[0] != '[') ||
        (text[length - 1] != '}' && text[length - 1] != ']'))
        return false;
    PlainScan plain{text, scan, false};
    return VJsonScan(text, length, NoteString, &plain) == kJsonOk && !plain.protoKey;
}

// EscapesThePrevious tells whether the byte at |at| follows an odd run of backslashes (it is the escaped
// character of an escape sequence).
bool EscapesThePrevious(const char *text, uint32_t at) {
    uint32_t backslashes = 0;
    while (at > backslashes && text[at - backslashes - 1] == '\\')
        ++backslashes;
    return backslashes % 2 == 1;
}

void AppendUnitEscape(VStringA &out, uint32_t unit) {
    static const char kHex[] = "0123456789ABCDEF";
    char escape[6] = {'\\', 'u', kHex[(unit >> 12) & 15], kHex[(unit >> 8) & 15], kHex[(unit >> 4) & 15],
                      kHex[unit & 15]};
    out.Append(escape, 6);
}

// AppendAsciiEscaped appends |text| with every non-ASCII character written as \uXXXX (a surrogate pair
// above U+FFFF) and every ill-formed UTF-8 run as \uFFFD, the runs the script queue's repair replaces.
// False when a non-ASCII character is itself the escaped character of an escape sequence, where a \u escape
// would read differently.
bool AppendAsciiEscaped(VStringA &out, const char *text, uint32_t length) {
    for (uint32_t at = 0; at < length;) {
        uint32_t run = at + VUtf8SkipAscii(text, at, length);
        while (run < length && static_cast<unsigned char>(text[run]) < 0x80)
            ++run;
        out.Append(text + at, static_cast<int>(run - at));
        at = run;
        if (at >= length)
            break;
        if (EscapesThePrevious(text, at))
            return false;
        uint32_t codePoint = kVUtf8Replacement;
        const int used = VUtf8DecodeReplace(text + at, length - at, &codePoint);
        if (codePoint >= kVUtf16FirstSupplementary) {
            AppendUnitEscape(out, VUtf16HighSurrogate(codePoint));
            AppendUnitEscape(out, VUtf16LowSurrogate(codePoint));
        } else {
            AppendUnitEscape(out, codePoint);
        }
        at += used > 0 ? static_cast<uint32_t>(used) : 1;
    }
    return true;
}

// UseAsciiFormWhenSmaller replaces a large delivery script by its ASCII form when that is smaller for the
// engine than the two-byte form the script would take (WantsAsciiForm). A script that is not valid UTF-8 is
// repaired on the way, as the queue would.
void UseAsciiFormWhenSmaller(VStringA *script) {
    const int length = script->GetLength();
    if (length < kAsciiDeliveryMinBytes)
        return;
    const NonAsciiCount nonAscii = CountNonAscii(script->CStr(), static_cast<uint32_t>(length));
    if (!WantsAsciiForm(length, nonAscii))
        return;
    VStringA ascii;
    const int64_t bound = static_cast<int64_t>(length) + 12 * nonAscii.characters;
    if (bound >= kVStringAMaxLength || !ascii.Reserve(static_cast<int>(bound)))
        return;
    if (AppendAsciiEscaped(ascii, script->CStr(), static_cast<uint32_t>(length)))
        *script = static_cast<VStringA &&>(ascii);
}

// Large strings carried twice. Answers that store a text into a tab carry it twice, as "content" and in the
// session's copy of the active tab; the expression form writes such a string once, as the argument of a
// function that puts it in both places, so the engine converts, copies and reads it once:
// window.__veloraRecv(function(s){return MESSAGE;}("...")) with each place of the string in MESSAGE written
// as s.

bool SameSpanText(const char *text, StringSpan a, StringSpan b) {
    return a.to - a.from == b.to - b.from &&
           memcmp(text + a.from, text + b.from, static_cast<size_t>(a.to - a.from)) == 0;
}

// RepeatedLargeString finds, among the large string values of the scanned plain expression |text|, the first
// that stands more than once; it fills |places| (kMaxSharedPlaces) with where it stands, in text order, and
// returns how many places it has (0 when no large string repeats). |*which| gets its index in the scan.
int RepeatedLargeString(const char *text, int length, const MessageScan &scan, StringSpan *places, int *which) {
    if (length < 2 * kSharedStringMinBytes)
        return 0;
    for (int first = 0; first < scan.largeCount; ++first) {
        int found = 0;
        places[found++] = scan.large[first];
        for (int other = first + 1; other < scan.largeCount; ++other) {
            if (SameSpanText(text, scan.large[first], scan.large[other]))
                places[found++] = scan.large[other];
        }
        if (found > 1) {
            *which = first;
            return found;
        }
    }
    return 0;
}

// kDeliveryOpen opens the delivery script of a message that stands as its own argument expression.
constexpr char kDeliveryOpen[] = "window.__veloraRecv(";
constexpr int kDeliveryOpenLength = static_cast<int>(sizeof kDeliveryOpen) - 1;
constexpr char kSharedOpen[] = "window.__veloraRecv(function(s){return ";
constexpr char kSharedMiddle[] = ";}(";
constexpr char kSharedClose[] = "))";

// ScriptPiece is a run of bytes of a delivery script.
struct ScriptPiece {
    const char *text;
    int length;
};

// ExpressionPieces lays out the delivery script of the plain expression |message| in |pieces| (room for
// 2 * kMaxSharedPlaces + 4): with the |count| places of its repeated string written once when |count| is 2 or
// more, else the message as its own argument. Returns the number of pieces.
int ExpressionPieces(const char *message, int length, const StringSpan *places, int count, ScriptPiece *pieces) {
    if (count < 2) {
        pieces[0] = {kDeliveryOpen, kDeliveryOpenLength};
        pieces[1] = {message, length};
        pieces[2] = {")", 1};
        return 3;
    }
    int n = 0;
    pieces[n++] = {kSharedOpen, static_cast<int>(sizeof kSharedOpen) - 1};
    int at = 0;
    for (int i = 0; i < count; ++i) {
        pieces[n++] = {message + at, places[i].from - at};
        pieces[n++] = {"s", 1};
        at = places[i].to;
    }
    pieces[n++] = {message + at, length - at};
    pieces[n++] = {kSharedMiddle, static_cast<int>(sizeof kSharedMiddle) - 1};
    pieces[n++] = {message + places[0].from, places[0].to - places[0].from};
    pieces[n++] = {kSharedClose, static_cast<int>(sizeof kSharedClose) - 1};
    return n;
}

// JoinPieces makes |*script| the pieces one after the other, each with its non-ASCII characters escaped when
// |ascii| is set (no piece starts inside a character or after a backslash, so that is the ASCII form of the
// whole). False with |*script| untouched when it cannot be made (out of memory, or a non-ASCII character
// that an escape sequence escapes).
bool JoinPieces(const ScriptPiece *pieces, int count, int64_t reserve, bool ascii, VStringA *script) {
    VStringA joined;
    if (reserve >= kVStringAMaxLength || !joined.Reserve(static_cast<int>(reserve)))
        return false;
    for (int i = 0; i < count; ++i) {
        if (!ascii)
            joined.Append(pieces[i].text, pieces[i].length);
        else if (!AppendAsciiEscaped(joined, pieces[i].text, static_cast<uint32_t>(pieces[i].length)))
            return false;
    }
    *script = static_cast<VStringA &&>(joined);
    return true;
}

// PlainDeliveryScript makes in |*script| the delivery script of the plain expression |message| that |scan|
// describes, with its repeated large string written once and in the ASCII form where those apply. Returns
// false when neither applies: the script is then window.__veloraRecv(MESSAGE), which the caller has or
// makes itself.
bool PlainDeliveryScript(const char *message, int length, const MessageScan &scan, VStringA *script) {
    StringSpan places[kMaxSharedPlaces];
    int which = 0;
    int count = RepeatedLargeString(message, length, scan, places, &which);
    NonAsciiCount nonAscii = scan.nonAscii;
    int64_t scriptLength = kDeliveryOpenLength + static_cast<int64_t>(length) + 1;
    if (count >= 2) {
        const int shared = places[0].to - places[0].from;
        nonAscii.characters -= (count - 1) * scan.largeNonAscii[which].characters;
        nonAscii.bytes -= (count - 1) * scan.largeNonAscii[which].bytes;
        scriptLength = static_cast<int64_t>(sizeof kSharedOpen) - 1 + length - static_cast<int64_t>(count - 1) * shared +
                       count + static_cast<int64_t>(sizeof kSharedMiddle) - 1 + static_cast<int64_t>(sizeof kSharedClose) - 1;
    }
    ScriptPiece pieces[2 * kMaxSharedPlaces + 4];
    const int pieceCount = ExpressionPieces(message, length, places, count, pieces);
    if (WantsAsciiForm(scriptLength, nonAscii) &&
        JoinPieces(pieces, pieceCount, scriptLength + 12 * nonAscii.characters, true, script))
        return true;
    return count >= 2 && JoinPieces(pieces, pieceCount, scriptLength + 64, false, script);
}

// BeginReplyScript writes the delivery script of a result message up to the result:
// window.__veloraRecv({"t":"res","id":N,"r":
int BeginReplyScript(int64_t id, VStringA *script, int64_t reserve) {
    VJsonWriter head;
    head.text = kDeliveryOpen;
    BeginEnvelope(&head, "res");
    VJsonWriter::FieldInt(&head, "id", id);
    VJsonWriter::Key(&head, "r");
    *script = static_cast<VStringA &&>(head.text);
    const int64_t total = script->GetLength() + (reserve > 0 ? reserve : 0) + 2;
    if (total < kVStringAMaxLength)
        script->Reserve(static_cast<int>(total));
    return script->GetLength();
}

// SendReplyScript closes the message and the script begun by BeginReplyScript and hands it to the page as it
// is when the message reads as plain JSON, which is the script BuildDeliveryScript makes of it; otherwise
// the message goes the escaped way of any other message.
void SendReplyScript(void *shell, VStringA *script, int) {
    *script +=
        '}'; // the envelope BeginReplyScript opened; the reader scans the message with its NUL after it
    const int messageLength = script->GetLength() - kDeliveryOpenLength;
    MessageScan scan;
    const bool plainJson =
        ScanPlainJsonExpression(script->CStr() + kDeliveryOpenLength, messageLength, &scan);
    *script += ')';
    const char *message = script->CStr() + kDeliveryOpenLength;
    if (plainJson) {
        VStringA other;
        if (PlainDeliveryScript(message, messageLength, scan, &other))
            *script = static_cast<VStringA &&>(other);
        VWebShellPostScript(static_cast<VWebShellWin *>(shell), *script, false);
        return;
    }
    VStringA plain(message, messageLength);
    VWebShellWin::SendMessage(static_cast<VWebShellWin *>(shell), plain.CStr());
}

constexpr VBridgeScriptFns kReplyScripts = {BeginReplyScript, SendReplyScript};

} // namespace

// Methods and messages.

void VWebShellWin::RegisterMethod(VWebShellWin *shell, const char *name, VBridgeHandler handler, void *user) {
    if (!shell || !shell->state || !name || !handler)
        return;
    VWebShellState *state = shell->state;
    int length = VStringA::SafeStrLen(name);
    for (int i = 0; i < state->methodCount; ++i) {
        VWebShellMethodSlot &slot = state->methods[i];
        if (slot.name.GetLength() == length && slot.name.Compare(name) == 0) {
            slot.handler = handler;
            slot.user = user;
            return;
        }
    }
    if (state->methodCount >= kVBridgeMaxMethods)
        return;
    VWebShellMethodSlot &slot = state->methods[state->methodCount];
    slot.name = name;
    if (slot.name.GetLength() != length)
        return; // out of memory: the method is left out
    slot.handler = handler;
    slot.user = user;
    ++state->methodCount;
}

VBridgeReply VWebShellWin::NewReply(VWebShellWin *shell, int64_t id) {
    return VBridgeReply::Create(shell, SendToShell, id, &kReplyScripts);
}

int VWebShellWin::MethodCount(const VWebShellWin *shell) {
    return shell && shell->state ? shell->state->methodCount : 0;
}

uint64_t VWebShellWin::DispatchParseCount() {
    return g_dispatchParses.load(std::memory_order_relaxed);
}

void VWebShellWin::Dispatch(VWebShellWin *shell, const char *messageText) {
    if (!shell || !shell->state || !messageText)
        return;
    if (!shell->state->trusted.load(std::memory_order_acquire))
        return;
    ParsedMessage message(messageText);
    if (message.parsed)
        DispatchRequest(shell, &message.root, message.malformed);
}

VStringA VWebShellWin::DispatchedMethod(VWebShellWin *shell, const char *messageText) {
    if (!shell || !shell->state || !messageText || !shell->state->trusted.load(std::memory_order_acquire))
        return VStringA();
    ParsedMessage message(messageText);
    if (!message.parsed || RequestIdOf(&message.root) < 0)
        return VStringA();
    const VWebShellMethodSlot *found = FindMethod(shell->state, VJsonObjectGet(&message.root, "m"));
    return found ? found->name : VStringA();
}

void VWebShellWin::Emit(VWebShellWin *shell, const char *name, const char *data) {
    if (!shell || !shell->state)
        return;
    constexpr int kEnvelopeBytes = 32;
    VJsonWriter message;
    message.text.Reserve(kEnvelopeBytes + VStringA::SafeStrLen(name) + VStringA::SafeStrLen(data));
    BeginEnvelope(&message, "evt");
    VJsonWriter::FieldString(&message, "n", name);
    VJsonWriter::FieldRaw(&message, "d", data);
    VJsonWriter::EndObject(&message);
    SendMessage(shell, message.text.CStr());
}

VStringA VWebShellWin::BuildDeliveryScript(const char *message) {
    const int length = VStringA::SafeStrLen(message);
    VStringA script;
    MessageScan scan;
    if (ScanPlainJsonExpression(message, length, &scan)) {
        // The JSON text is itself the argument expression: no second escape, and the engine reads it as
        // it would read JSON.
        if (PlainDeliveryScript(message, length, scan, &script))
            return script;
        if (!script.Reserve(kDeliveryOpenLength + length + 2))
            return script;
        script.Append(kDeliveryOpen, kDeliveryOpenLength);
        script.Append(message, length);
        script += ')';
        return script;
    }
    static const char kOpen[] = "window.__veloraRecv(JSON.parse(\"";
    static const char kClose[] = "\"))";
    script = kOpen;
    AppendJsEscaped(script, message);
    script += kClose;
    UseAsciiFormWhenSmaller(&script);
    return script;
}

void VWebShellWin::SendMessage(VWebShellWin *shell, const char *message) {
    if (!shell || !shell->state || !message)
        return;
    VStringA script = BuildDeliveryScript(message);
    VWebShellPostScript(shell, script, IsEventMessage(message));
}

void VWebShellWin::AppendJsEscaped(VStringA &target, const char *text) {
    VJsonAppendEscaped(&target, text, kVJsonHexUpper);
}
