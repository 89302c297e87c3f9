// The bootstrap script and the delivery scripts in a real JavaScript engine (node): a fake page channel
// collects what the bootstrap posts, the shell dispatches those requests, and the scripts the shell produced
// are fed back, so the promises settle (or the events fire) exactly as they would in the editor page.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BridgeTestSupport.h"
#include "RecordingWebView.h"
#include "velora/VClasses/Base/VBuffer.h"
#include "velora/VClasses/Base/VJsonWriter.h"
#include "velora/VeloraUI/UIWeb/VWebShellWin.h"

namespace {

// RunNode runs |program| with node and returns its standard output; |status| gets the exit status.
std::string RunNode(const std::string &program, int *status) {
    std::string path = "/tmp/velora_bootstrap_" + std::to_string(getpid()) + ".js";
    FILE *file = fopen(path.c_str(), "wb");
    if (!file)
        return "";
    fwrite(program.data(), 1, program.size(), file);
    fclose(file);
    std::string command = "node " + path + " 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    std::string out;
    if (pipe) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        *status = pclose(pipe);
    }
    unlink(path.c_str());
    return out;
}

// The page: a fake channel, the bootstrap, and the calls whose answers are checked.
const char kPrelude[] = R"JS(
globalThis.window = globalThis;
const posted = [];
window.chrome = { webview: { postMessage: function (t) { posted.push(t); } } };
)JS";

const char kCalls[] = R"JS(
let all = '';
for (let c = 1; c < 128; c++) all += String.fromCharCode(c);
all += '\u00e9\u4e2d\ud83d\ude00\u2028';
const settled = {};
function track(name, p) {
  p.then(function (v) { settled[name] = { ok: v }; }, function (e) { settled[name] = { err: e.message, code: e.code }; });
}
track('echo', window.velora.invoke('echo', { s: all, n: [1, { m: 'x' }] }));
track('text', window.velora.invoke('text'));
track('fail', window.velora.invoke('fail', { s: all }));
track('nomethod', window.velora.invoke('nosuch'));
track('drop', window.velora.invoke('drop'));
track('codeonly', window.velora.invoke('codeonly'));
const events = [];
window.velora.on('tick', function () { throw new Error('ignored'); }).on('tick', function (d) { events.push(d); });
)JS";

const char kChecks[] = R"JS(
window.__veloraRecv({ t: 'res', id: 999, r: 1 });
setTimeout(function () {
  const assert = require('assert');
  assert.deepStrictEqual(settled.echo, { ok: { s: all, n: [1, { m: 'x' }] } });
  assert.deepStrictEqual(settled.text, { ok: all });
  assert.deepStrictEqual(settled.fail, { err: all, code: 'E"\\' });
  assert.deepStrictEqual(settled.nomethod, { err: 'no such method', code: 'ENOMETHOD' });
  assert.deepStrictEqual(settled.drop, { err: 'handler dropped the reply', code: 'EDROPPED' });
  assert.deepStrictEqual(settled.codeonly, { err: 'EONLY', code: 'EONLY' });
  assert.deepStrictEqual(events, [{ a: all }, null]);
  console.log('ALL OK');
}, 0);
)JS";

// The text every escape-worthy byte of the page's string, as UTF-8.
std::string AllText() {
    std::string all;
    for (int c = 1; c < 128; ++c)
        all += static_cast<char>(c);
    all += "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\xE2\x80\xA8";
    return all;
}

void Echo(const VBridgeArgs *args, VBridgeReply *reply, void *user) {
    bridgetest::Echo(args, reply, user);
}

void Text(const VBridgeArgs *, VBridgeReply *reply, void *) {
    std::string json = "\"" + std::string(VJsonEscape(AllText().c_str()).CStr()) + "\"";
    VBridgeReply::Resolve(*reply, json.c_str());
    VBridgeReply::Release(reply);
}

void Fail(const VBridgeArgs *, VBridgeReply *reply, void *) {
    VBridgeReply::Reject(*reply, "E\"\\", AllText().c_str());
    VBridgeReply::Release(reply);
}

void Drop(const VBridgeArgs *, VBridgeReply *reply, void *) {
    VBridgeReply::Release(reply);
}

void CodeOnly(const VBridgeArgs *, VBridgeReply *reply, void *) {
    VBridgeReply::Reject(*reply, "EONLY", nullptr);
    VBridgeReply::Release(reply);
}

TEST(WebShellBootstrapPeer, PromisesAndEventsSettleInNode) {
    VWebShellWin shell;
    RecordingWebView *view = new RecordingWebView;
    ASSERT_TRUE(VWebShellWin::Create(&shell, view));
    const std::string page = std::string(kPrelude) + VWebShellWin::BootstrapScript(&shell).CStr() + kCalls;

    // First run: collect the requests the page posts (each behind the page key).
    int status = -1;
    std::string requests =
        RunNode(page + "for (const p of posted) process.stdout.write(p + '\\n');", &status);
    ASSERT_EQ(status, 0) << requests;
    VWebShellWin::RegisterMethod(&shell, "echo", Echo, nullptr);
    VWebShellWin::RegisterMethod(&shell, "text", Text, nullptr);
    VWebShellWin::RegisterMethod(&shell, "fail", Fail, nullptr);
    VWebShellWin::RegisterMethod(&shell, "drop", Drop, nullptr);
    VWebShellWin::RegisterMethod(&shell, "codeonly", CodeOnly, nullptr);
    int count = 0;
    size_t start = 0;
    for (size_t end; (end = requests.find('\n', start)) != std::string::npos; start = end + 1) {
        view->FrameSends(requests.substr(start, end - start).c_str()); // keyed by the bootstrap itself
        ++count;
    }
    EXPECT_EQ(count, 6);
    VWebShellWin::Emit(&shell, "tick",
                       ("{\"a\":\"" + std::string(VJsonEscape(AllText().c_str()).CStr()) + "\"}").c_str());
    VWebShellWin::Emit(&shell, "tick", "");
    std::vector<std::string> scripts = view->TakeScripts();
    EXPECT_EQ(scripts.size(), 8u);
    VWebShellWin::Destroy(&shell);

    // Second run: the same page, then the shell's scripts.
    std::string program = page;
    for (const std::string &script : scripts)
        program += script + ";\n";
    program += kChecks;
    std::string out = RunNode(program, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "ALL OK\n");
}

// Messages a handler could produce, each run as its delivery script in node next to JSON.parse of the same
// text: the receiver must get an equal value with the ordinary prototype everywhere, whichever form the
// shell chose, and the expression form is used exactly where the text reads the same both ways.
TEST(WebShellBootstrapPeer, DeliveryFormsGiveWhatJsonParseGives) {
    struct Case {
        const char *message;
        bool expression;
    };
    const Case cases[] = {
        {R"({"t":"res","id":1,"r":{"ok":true,"n":[0,-1.5e-3,2E+9,true,false,null],"s":"a\"\\\/\u0001\t"}})", true},
        {"{\"t\":\"res\",\"id\":2,\"r\":\"line\xE2\x80\xA8sep\xE2\x80\xA9 \xF0\x9F\x98\x80\"}", true},
        {R"({"t":"evt","n":"x","d":[{"__proto__x":1,"k":"__proto__"},[[[]]],{}]})", true},
        {R"({"t":"res","id":3,"r":{"__proto__":{"polluted":1}}})", false},
        {R"({"t":"res","id":4,"r":{"\u005f_proto__":{"polluted":1}}})", false},
        {R"({"t":"res","id":5,"r":{"__proto__" : null}})", false},
        {R"([1,"two",{"three":3}])", true},
    };
    std::string program = "globalThis.window = globalThis; const got = []; const ok = [];\n"
                          "window.__veloraRecv = function (m) { got.push(m); };\n"
                          "function plain(v) { if (v === null || typeof v !== 'object') return true;\n"
                          "  const proto = Object.getPrototypeOf(v);\n"
                          "  if (proto !== (Array.isArray(v) ? Array.prototype : Object.prototype)) return false;\n"
                          "  return Object.keys(v).every(function (k) { return plain(v[k]); }); }\n";
    for (const Case &c : cases) {
        VStringA script = VWebShellWin::BuildDeliveryScript(c.message);
        const bool isExpression = strncmp(script.CStr(), "window.__veloraRecv(JSON.parse(", 31) != 0;
        EXPECT_EQ(isExpression, c.expression) << c.message;
        VStringA literal = VJsonEscape(c.message);
        program += std::string(script.CStr()) + ";\n{ const want = JSON.parse(\"" + literal.CStr() +
                   "\"); const m = got.pop();\n"
                   "  ok.push(JSON.stringify(m) === JSON.stringify(want) && plain(m) && ({}).polluted === undefined); }\n";
    }
    program += "console.log(ok.join(','));\n";
    int status = -1;
    std::string out = RunNode(program, &status);
    EXPECT_EQ(status, 0) << out;
    std::string want;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        want += i ? ",true" : "true";
    EXPECT_EQ(out, want + "\n");
}

// Large messages, where the shell may hand the script over with its non-ASCII characters escaped, and with
// a large string that stands twice written once: the receiver gets what JSON.parse gives for the message as
// the engine decodes its UTF-8 (node's TextDecoder, which puts U+FFFD for each maximal ill-formed run),
// whichever form the script took; the table says whether the script is pure ASCII and whether it shares a
// string.
TEST(WebShellBootstrapPeer, LargeDeliveriesGiveWhatJsonParseGives) {
    const std::string line = R"(2026-12-15 INFO \"quoted\" C:\\data\\file.txt\tvalue=42\n)"; // JSON-escaped
    std::string ascii;
    while (ascii.size() < 80 * 1024)
        ascii += line;
    std::string cjk;
    while (cjk.size() < 80 * 1024)
        cjk += "\xE6\x97\xA5\xE5\xBF\x97\xE8\xA1\x8C "; // mostly three-byte characters
    const std::string fewNonAscii = "\"lang\":\"Log (\xE6\x97\xA5\xE5\xBF\x97)\",\"face\":\"\xF0\x9F\x98\x80\xE2\x80\xA8\xC3\xA9\"";
    const std::string big = "\"" + ascii + "\"";
    const std::string bigCjk = "\"" + cjk + "\"";
    const std::string bigFew = "\"" + ascii + "caf\xC3\xA9 \xF0\x9F\x98\x80\"";
    const std::string plainBig = "\"" + std::string(70 * 1024, 'k') + "\""; // no escape: it may stand as a key

    struct Case {
        std::string message;
        bool asciiScript;
        bool shared;
    };
    const Case cases[] = {
        {"{\"t\":\"res\",\"id\":1,\"r\":{\"content\":" + big + "," + fewNonAscii + "}}", true, false},
        {"{\"t\":\"res\",\"id\":2,\"r\":{\"__proto__\":{\"content\":" + big + "}," + fewNonAscii + "}}", true, false},
        {"{\"t\":\"evt\",\"n\":\"x\",\"d\":{\"content\":" + big + "}}", true, false},
        {"{\"t\":\"res\",\"id\":3,\"r\":{\"content\":" + bigCjk + "," + fewNonAscii + "}}", false, false},
        // Stray and cut-off bytes in a large answer (a file name read as bytes): repaired as small ones are.
        {"{\"t\":\"res\",\"id\":4,\"r\":{\"content\":" + big + ",\"name\":\"a\xFF\xE2\x82z\xF0\x9F\x98\xC0\xAF\xED\xA0\x80\"}}",
         true, false},
        {"{\"t\":\"res\",\"id\":5,\"r\":{\"content\":" + big + "," + fewNonAscii + "}} ", true, false},
        // The text twice (and once as a key, which stays a key), a different large text once, in an array too.
        {"{\"t\":\"res\",\"id\":6,\"r\":{\"ok\":true,\"content\":" + plainBig + ",\"other\":\"" + cjk + cjk +
             "\",\"session\":{\"tabs\":[" + plainBig + "]," + plainBig + ":1,\"active_tab\":{\"content\":" + plainBig +
             "}}," + fewNonAscii + "}}",
         false, true},
        {"[" + big + "," + big + "," + big + "]", true, true},
        // A shared text with a few non-ASCII characters of its own, in an answer with more elsewhere: written
        // once, and escaped in its one place.
        {"{\"t\":\"res\",\"id\":8,\"r\":{\"content\":" + bigFew + "," + fewNonAscii + ",\"session\":{\"content\":" +
             bigFew + "}}}",
         true, true},
        {"{\"t\":\"res\",\"id\":7,\"r\":{\"a\":" + big + ",\"b\":\"" + ascii + "x\"}}", true, false},
    };
    std::string program = "globalThis.window = globalThis; const got = []; const ok = [];\n"
                          "window.__veloraRecv = function (m) { got.push(m); };\n";
    for (const Case &c : cases) {
        VStringA script = VWebShellWin::BuildDeliveryScript(c.message.c_str());
        bool isAscii = true;
        for (int i = 0; i < script.GetLength(); ++i)
            isAscii = isAscii && static_cast<unsigned char>(script.CStr()[i]) < 0x80;
        EXPECT_EQ(isAscii, c.asciiScript) << c.message.substr(0, 40);
        EXPECT_EQ(strncmp(script.CStr(), "window.__veloraRecv(function(s)", 31) == 0, c.shared) << c.message.substr(0, 40);
        VStringA encoded = VBuffer(c.message.data(), static_cast<int>(c.message.size())).ToBase64();
        program += std::string(script.CStr()) +
                   ";\n{ const want = JSON.parse(new TextDecoder().decode(Buffer.from('" + encoded.CStr() +
                   "', 'base64'))); const m = got.pop();\n"
                   "  ok.push(m !== undefined && JSON.stringify(m) === JSON.stringify(want)); }\n";
    }
    program += "console.log(ok.join(','));\n";
    int status = -1;
    std::string out = RunNode(program, &status);
    EXPECT_EQ(status, 0) << out.substr(0, 400);
    std::string want;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        want += i ? ",true" : "true";
    EXPECT_EQ(out, want + "\n");
}

} // namespace
