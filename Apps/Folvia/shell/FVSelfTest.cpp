// The built-in self-test: eleven checks of the document store and the text services, run in a throw-away
// data folder before any window exists. Each check writes one "[PASS] " or "[FAIL] " line; a summary line
// ends the report, which is written to the requested file and logged. The sandbox redirects both
// application-data folders, so no file of the user's own data folder is read or written.
#include <cstring>

#include "Apps/Folvia/core/FVBracketMatch.h"
#include "Apps/Folvia/core/FVCodecs.h"
#include "Apps/Folvia/core/FVColumnEdit.h"
#include "Apps/Folvia/core/FVDiff.h"
#include "Apps/Folvia/core/FVEncoding.h"
#include "Apps/Folvia/core/FVEol.h"
#include "Apps/Folvia/core/FVFindInFiles.h"
#include "Apps/Folvia/core/FVHashReport.h"
#include "Apps/Folvia/core/FVHighlight.h"
#include "Apps/Folvia/core/FVLineTools.h"
#include "Apps/Folvia/core/FVOutline.h"
#include "Apps/Folvia/core/FVSearch.h"
#include "Apps/Folvia/core/FVStore.h"
#include "Apps/Folvia/core/FVStoreBookmarks.h"
#include "Apps/Folvia/core/FVStoreMacros.h"
#include "Apps/Folvia/core/FVStoreSession.h"
#include "Apps/Folvia/shell/FVBridgeInternal.h"
#include "velora/VClasses/Base/VJson.h"
#include "velora/VClasses/Base/VJsonWriter.h"
#include "velora/VClasses/Base/VLog.h"
#include "velora/VClasses/Base/VSmallFile.h"

#include "velora/VeloraUI/app/VAppPlatform.h"

namespace {

// Sizes kChecks and gReplaced and bounds both the loop in RunSelfTest and the index of the test
// hook. Raise it together with the table: a count larger than the entries leaves a null builtIn,
// which the loop would call.
constexpr int kCheckCount = 11;
constexpr const char *kSelfTestAppName = "folvia";

// An empty result means the sandbox could not be set up; RunSelfTest then stops before any check
// touches the store.
VStringA BeginSandbox() {
    return VAppPlatform::BeginSelfTestSandbox(kSelfTestAppName);
}
void EndSandbox() {
    VAppPlatform::EndSelfTestSandbox();
}

// JsonNumberIs tells whether |json| parses as an object whose member |name| is the number |want|; a negative
// |want| asks only that the member be a number.
bool JsonNumberIs(const VStringA &json, const char *name, double want) {
    VJsonValue root;
    if (VJsonParse(&root, json.CStr()) != kJsonOk)
        return false;
    // The member belongs to the parsed tree, so its type and value are compared before VJsonFree
    // releases the root.
    const VJsonValue *member = VJsonObjectGet(&root, name);
    const VJsonType type = VJsonGetType(member);
    const bool number = member && (type == kJsonNumber || type == kJsonNumberAlt);
    const bool matches = number && (want < 0 || VJsonGetNumber(member) == want);
    VJsonFree(&root);
    return matches;
}

// Has to stay first in kChecks, because the tab count, the sample workspace search and the macro
// check all work on the store opened here.
bool CheckStoreInit() {
    return FVStore::Init();
}

bool CheckDefaultTab() {
    return FVStore::TabCount() >= 1;
}

// RoundTrips encodes |text| in |encoding| and tells whether detection finds that encoding and gives the
// text back byte for byte.
bool RoundTrips(const VStringA &text, FVEncoding encoding) {
    VBuffer bytes = FVEncodeText(text, encoding, kFVEolLf);
    // Starts as the detect value, which is none of the encodings tested, so a decoder that reports
    // nothing fails the comparison.
    FVEncoding used = kFVEncodingDetect;
    VStringA decoded = FVDecodeText(bytes.Data(), bytes.GetSize(), kFVEncodingDetect, &used, nullptr);
    return used == encoding && decoded.Equals(text);
}

bool CheckEncodings() {
    // Mixes Chinese characters with ASCII, so the GBK form holds both one-byte and two-byte
    // characters and the UTF-16LE form holds zero bytes, which is why the decoder is given a size.
    const VStringA text("墨舟 跨平台编码测试 12345");
    return RoundTrips(text, kFVEncodingGbk) && RoundTrips(text, kFVEncodingUtf16Le);
}

bool CheckEol() {
    const char *original = "line1\r\nline2\r\nline3";
    const int32_t length = static_cast<int32_t>(strlen(original));
    const FVEol detected = FVDetectEol(original, length, nullptr);
    // The 19 bytes shrink to 17 when both CRLF pairs become LF, and must grow back to the same 19;
    // the second call therefore takes the normalized length, not the original one.
    VStringA normalized = FVNormalizeEol(original, length);
    VStringA back = FVApplyEol(normalized.CStr(), kFVEolCrlf, normalized.GetLength());
    return detected == kFVEolCrlf && normalized.Equals("line1\nline2\nline3") && back.Equals(original);
}

bool CheckLexer() {
    const VStringA text(
        "class EngineCore\n{\npublic:\n    int RunTask(int x)\n    {\n        return (x + 1);\n"
        "    }\n};\n");
    FVSymbol symbols[16];
    FVFoldRange folds[16];
    const int symbolCount = FVExtractSymbols(text, "cpp", symbols, 16);
    const int foldCount = FVComputeFolds(text, "cpp", folds, 16);
    VStringA html = FVHighlightToHtml(text, "cpp", 0);
    // The first brace is the one opening the class, at offset 17; its partner must lie after it.
    // The symbol and fold counts are minimums, so a lexer that reports more still passes.
    const int brace = text.Find('{');
    FVBracketMatch match = FVMatchBracket(text, brace, "cpp");
    return symbolCount >= 2 && foldCount >= 1 && html.Find("fv-kw") >= 0 && match.found &&
           match.matchOffset > brace;
}

bool CheckReplace() {
    const VStringA text("user_alice=100\nuser_bob=200\n");
    FVSearchOptions options;
    options.mode = kFVSearchExtended;
    int32_t firstCount = 0;
    VStringA error;
    // The pattern is a backslash followed by the letter n, which extended mode must read as a line
    // feed. Both line feeds become semicolons, hence a count of 2.
    VStringA first = FVReplaceAll(text, VStringA("\\n"), VStringA(";"), &options, &firstCount, &error);
    options.mode = kFVSearchRegex;
    int32_t secondCount = 0;
    // Works on the original text again, not on the first result, so the line feeds are still
    // there. On line one the groups capture "alice" and "100", giving "alice:100".
    VStringA second =
        FVReplaceAll(text, VStringA("user_(\\w+)=(\\d+)"), VStringA("$1:$2"), &options, &secondCount, &error);
    return firstCount == 2 && first.Equals("user_alice=100;user_bob=200;") && secondCount == 2 &&
           second.Equals("alice:100\nbob:200\n");
}

bool CheckFindInFiles() {
    FVSearchOptions options;
    VStringA error;
    VStringA json = FVFindInFiles(FVStore::GetSampleWorkspaceDir(), VStringA("*.cpp;*.json;*.log"), true,
                                  VStringA("RingBufferQueue"), &options, 100, &error);
    // Passing -1 accepts whatever total the search reports; what is pinned is that the sample
    // source file appears among the results.
    return JsonNumberIs(json, "total", -1) && json.Find("02_FastEngine.cpp") >= 0;
}

bool CheckColumnNumbers() {
    VStringA result =
        FVColumnInsertNumbers(VStringA("itemA\nitemB\nitemC"), 1, 3, 1, 10, 5, 1, "dec", 3, "[", "] ");
    return result.Equals("[010] itemA\n[015] itemB\n[020] itemC");
}

bool CheckLineOps() {
    VStringA unique = FVLineOp(VStringA("100ms\n20ms\n100ms\n5ms"), "unique_all", "");
    VStringA sorted = FVLineOp(unique, "sort_num_asc", "");
    const int32_t lines[2] = {1, 3};
    VStringA extracted;
    VStringA remaining = FVBookmarkLineOp(sorted, lines, 2, "remove_bookmarked", &extracted);
    return sorted.Equals("5ms\n20ms\n100ms") && extracted.Equals("5ms\n100ms") && remaining.Equals("20ms");
}

bool CheckToolbox() {
    VJsonWriter input;
    VJsonWriter::BeginObject(&input);
    // Written with "b" ahead of "a" on purpose: the final comparison with the input fails if
    // formatting or minifying reorders the keys.
    VJsonWriter::FieldInt(&input, "b", 2);
    VJsonWriter::FieldInt(&input, "a", 1);
    VJsonWriter::EndObject(&input);
    // Refers to the writer's own buffer, so the writer must outlive every use of it below.
    const VStringA &json = input.text;
    VStringA error;
    VStringA formatted = FVJsonFormat(json, 2, &error);
    VStringA minified = FVJsonMinify(formatted, &error);
    VStringA hashes = FVComputeHashes("abc", 3, false);
    // Only the middle line differs, and a changed line counts as one added plus one deleted.
    VStringA diff = FVDiffTexts(VStringA("a\nb\nc"), VStringA("a\nx\nc"), "Document A", "Document B");
    // The SHA-256 digest of "abc" from FIPS 180-2, appendix B.1.
    return minified.Equals(json) &&
           hashes.Find("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad") >= 0 &&
           JsonNumberIs(diff, "added", 1) && JsonNumberIs(diff, "deleted", 1);
}

bool CheckMacroAndBackup() {
    // The draft has trailing blanks, an empty line and a repeated word. The two "alpha" lines
    // differ until their trailing whitespace is gone, so the expected "alpha, beta" needs trimming
    // as well as sorting and deduplication.
    VStringA id = FVStore::NewTab("unsaved_draft.txt", "beta  \n\nalpha\t\nalpha  ", "plaintext");
    if (id.IsEmpty())
        return false;
    const bool ran = FVStore::RunMacro(id.CStr(), "macro_builtin_sort_uniq", 1);
    // The draft was never saved as a file, so its text must come back through the session: save,
    // shut down, then open the store again. The tab must also keep its id, which is used for the
    // lookup afterwards.
    FVStore::SaveSession();
    FVStore::Shutdown();
    FVStore::Init();
    VStringA payload = FVStore::GetTabContent(id.CStr());
    // The payload is searched in its JSON-escaped form, where a line feed appears as a backslash
    // and an n.
    return ran && payload.Find("unsaved_draft.txt") >= 0 && payload.Find("alpha\\nbeta") >= 0;
}

struct Check {
    const char *name;
    FVSelfTestCheckFn builtIn;
};

const Check kChecks[kCheckCount] = {
    {"FVStore::Init and sample workspace provisioning", CheckStoreInit},
    {"Default blank tab opened on first launch", CheckDefaultTab},
    {"Multi-encoding detection & lossless roundtrip (GBK & UTF-16LE)", CheckEncodings},
    {"EOL detection and CRLF/LF conversion", CheckEol},
    {"Lexer syntax highlighting, Function List symbols, fold regions & bracket matching", CheckLexer},
    {"Extended (\\n) and Regex ($1:$2) search & replace", CheckReplace},
    {"Find in Files across sample workspace", CheckFindInFiles},
    {"Column Mode number sequence insertion", CheckColumnNumbers},
    {"Line numeric sort, deduplication, and bookmark line extraction/removal", CheckLineOps},
    {"Developer toolbox (SHA-256, JSON format/minify, LCS line diff)", CheckToolbox},
    {"Macro playback and Hot Backup session recovery across restart", CheckMacroAndBackup},
};

// gReplaced holds the checks a test put in place of the built-in ones (null: built-in).
FVSelfTestCheckFn gReplaced[kCheckCount] = {};

} // namespace

// Returns the replacement held before, or null if the built-in check was active or the index is
// out of range. Passing that value back restores the earlier state; RunSelfTest does not clear
// replacements itself.
FVSelfTestCheckFn FVSelfTestSetCheckForTesting(int index, FVSelfTestCheckFn check) {
    if (index < 0 || index >= kCheckCount)
        return nullptr;
    FVSelfTestCheckFn previous = gReplaced[index];
    gReplaced[index] = check;
    return previous;
}

// Returns 0 only when every check passed, and 1 on a failed check or when the sandbox cannot
// start; in the latter case no report is written.
int FVBridge::RunSelfTest(const char *reportPath) {
    if (BeginSandbox().IsEmpty())
        return 1;
    VStringA report;
    int passed = 0;
    int failed = 0;
    for (int i = 0; i < kCheckCount; ++i) {
        // A replacement changes only the function that runs; the report line keeps the name from
        // the table.
        FVSelfTestCheckFn check = gReplaced[i] ? gReplaced[i] : kChecks[i].builtIn;
        const bool ok = check();
        report += ok ? "[PASS] " : "[FAIL] ";
        report += kChecks[i].name;
        report += '\n';
        (ok ? passed : failed)++;
    }
    FVBridgeResetState();
    // Shut down while the folders are still redirected, so that anything the store writes on
    // closing lands in the throw-away folder.
    FVStore::Shutdown();
    FVBridgeGetState().hostOps = nullptr;
    EndSandbox();
    report.AppendFormat("SUMMARY: passed=%d failed=%d\n", passed, failed);
    // Written after the sandbox has ended; with a null or empty path the report goes to the log
    // alone.
    if (reportPath && *reportPath)
        VWriteStringAtomic(reportPath, report);
    VLogPrint(kVLogInfo, "VTest", "Apps/Folvia/shell/FVBridge", 1997, "%s", report.CStr());
    return failed > 0 ? 1 : 0;
}
