// Shared by the gui tests that run a list of bridge calls from a real page: the page that makes the calls one
// after the other, the real window and web shell it runs in, the same calls through the headless harness, and
// the comparison of the two reports (python3 json, each run's sandbox folder written as one placeholder).
//
// The calls are a JSON array of [method, arguments]. "@WS@" in an argument stands for the folder the first
// answer names as "root_path" (a workspace the first call opens); "@LISTED:rel@" stands for what the latest
// workspace tree the calls received (a tree's answer, or the tree an act's answer carries as "workspace")
// showed of the entry at the relative path "rel" ("" for the root): the identities the tree's acts hand back,
// made as the page's own tree makes them. Lists without them are sent as they are.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Apps/Folvia/win/FVHostOps.h"
#include "FVBridgeTestSupport.h"
#include "PythonPeer.h"
#include "tests/Apps/Folvia/core/FVWorkspaceListedSupport.h"
#include "velora/VClasses/Base/VJsonWriter.h"
#include "velora/VeloraUI/UIWeb/GuiTestSupport.h"
#include "velora/VeloraUI/UIWeb/VUIWindow.h"
#include "velora/VeloraUI/UIWeb/VWebView.h"

namespace pagerun {

using storetest::Str;

// CallsPage returns the page that makes |calls| in order, reporting the index of each call before it is made
// ("test.step") and then [{m, r} or {m, c}] in order ("test.report"); |extraScript| runs after the calls start.
inline std::string CallsPage(const char *calls, const char *extraScript = "") {
    static const char kHead[] = R"HTML(<!doctype html><html><head><meta charset="utf-8"></head><body><script>
var CALLS = )HTML";
    static const char kRunner[] = R"HTML(;
var results = [];
var ws = '';
var tree = null;
function listed(rel) {
  if (!tree || typeof tree.root_id !== 'string' || !tree.root_id) return '';
  var ids = [tree.root_id];
  var names = rel ? rel.split('/') : [];
  for (var i = 1; i <= names.length; i++) {
    var at = names.slice(0, i).join('/');
    var e = (tree.entries || []).find(function (x) { return x.rel_path === at; });
    if (!e || typeof e.id !== 'string' || !e.id) return '';
    ids.push(e.id);
  }
  return ids.join('/');
}
function fill(value) {
  if (typeof value === 'string') {
    var text = ws ? value.split('@WS@').join(ws) : value;
    return text.replace(/@LISTED:([^@]*)@/g, function (whole, rel) { return listed(rel); });
  }
  if (Array.isArray(value)) return value.map(fill);
  if (value && typeof value === 'object') {
    var out = {};
    Object.keys(value).forEach(function (k) { out[k] = fill(value[k]); });
    return out;
  }
  return value;
}
function next(i) {
  if (i === CALLS.length) { velora.invoke('test.report', { results: results }); return; }
  velora.invoke('test.step', { i: i });
  velora.invoke(CALLS[i][0], fill(CALLS[i][1])).then(function (r) {
    if (i === 0 && r && typeof r.root_path === 'string') ws = r.root_path;
    if (r && typeof r.root_id === 'string') tree = r;
    else if (r && r.workspace && typeof r.workspace.root_id === 'string') tree = r.workspace;
    results.push({ m: CALLS[i][0], r: r });
  }, function (e) { results.push({ m: CALLS[i][0], c: e.code }); }).then(function () { next(i + 1); });
}
next(0);
)HTML";
    return std::string(kHead) + calls + kRunner + extraScript + "</script></body></html>";
}

inline std::string ReplaceAll(std::string text, const std::string &from, const std::string &to) {
    if (from.empty() || to.empty())
        return text;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// FillListed writes, in place of each "@LISTED:rel@" in |text|, what the tree answer |tree| (JSON text)
// showed of the entry at "rel" below its root, as the calls page does.
inline std::string FillListed(std::string text, const std::string &tree) {
    static const std::string kOpen = "@LISTED:";
    for (size_t at = text.find(kOpen); at != std::string::npos; at = text.find(kOpen, at)) {
        const size_t end = text.find('@', at + kOpen.size());
        if (end == std::string::npos)
            break;
        const std::string rel = text.substr(at + kOpen.size(), end - at - kOpen.size());
        std::string ids;
        if (!tree.empty()) {
            std::string root = bridgetest::Answer(tree).Str("root_path");
            while (root.size() > 1 && root.back() == '/')
                root.pop_back();
            ids = wslisted::IdsFromTree(tree, rel.empty() ? root : root + "/" + rel);
        }
        text.replace(at, end + 1 - at, ids);
        at += ids.size();
    }
    return text;
}

// TreeOf returns, as JSON text, the workspace tree |answer| carries (a tree's answer, or an act's answer with
// its "workspace"), "" when it carries none.
inline std::string TreeOf(const bridgetest::Answer &answer) {
    const VJsonValue *tree = answer.Has("r.root_id")             ? answer.At("r")
                             : answer.Has("r.workspace.root_id") ? answer.At("r.workspace")
                                                                 : nullptr;
    if (!tree)
        return "";
    VJsonWriter text;
    VJsonWriter::AppendValue(&text, tree);
    return Str(text.text);
}

// HeadlessReport makes |calls| through the headless harness (after |prepare| ran in its fresh store) and
// returns the report in the page's form, then a line feed and the harness's sandbox folder.
inline std::string HeadlessReport(const char *calls, const std::function<void()> &prepare = {}) {
    bridgetest::Harness h;
    if (prepare)
        prepare();
    VJsonValue list;
    EXPECT_EQ(kJsonOk, VJsonParse(&list, calls));
    std::string ws;
    std::string tree;
    std::string out = "{\"results\":[";
    for (uint64_t i = 0; i < VJsonArraySize(&list); ++i) {
        const VJsonValue *call = VJsonArrayAt(&list, i);
        std::string method = VJsonGetString(VJsonArrayAt(call, 0));
        VJsonWriter arguments;
        VJsonWriter::AppendValue(&arguments, VJsonArrayAt(call, 1));
        std::vector<std::string> scripts =
            h.Scripts(method, FillListed(ReplaceAll(Str(arguments.text), "@WS@", ws), tree));
        EXPECT_EQ(1u, scripts.size()) << method;
        bridgetest::Answer answer(scripts.empty() ? "{}" : bridgetest::Message(scripts.back()));
        if (i == 0 && answer.Has("r.root_path"))
            ws = answer.Str("r.root_path");
        const std::string listedTree = TreeOf(answer);
        if (!listedTree.empty())
            tree = listedTree;
        out += i ? "," : "";
        out += "{\"m\":\"" + method + "\",";
        if (answer.Str("t") == "res") {
            VJsonWriter r;
            VJsonWriter::AppendValue(&r, answer.At("r"));
            out += "\"r\":" + Str(r.text) + "}";
        } else {
            out += "\"c\":\"" + answer.Str("c") + "\"}";
        }
    }
    VJsonFree(&list);
    return out + "]}" + "\n" + h.sandbox.dir.path;
}

// ExpectSameAnswers compares the page's report (run in |pageSandbox|) with HeadlessReport's answer, answer by
// answer, and expects |count| of them. The identities the workspace tree gives its root and entries (device
// and inode, which differ from one sandbox to the other) compare as one.
inline void ExpectSameAnswers(const std::string &pageReport, const std::string &pageSandbox,
                              std::string headless, int count) {
    const size_t cut = headless.rfind('\n');
    ASSERT_NE(std::string::npos, cut);
    const std::string headlessSandbox = headless.substr(cut + 1);
    headless.resize(cut);
    static const char kProgram[] = R"PY(
import sys, json, re
gui_text, gui_box, head_text, head_box = sys.stdin.read().split('\x00')
ids = lambda text: re.sub(r'"(root_id|id)":"[0-9]+:[0-9]+(:[0-9]+:([0-9]+|none))?"', r'"\1":"<id>"', text)
gui = json.loads(ids(gui_text.replace(gui_box, '<sandbox>')))
head = json.loads(ids(head_text.replace(head_box, '<sandbox>')))
bad = 0
for a, b in zip(gui['results'], head['results']):
    if a != b:
        bad += 1
        print('differs: %s\n  page:     %s\n  headless: %s' % (a['m'], json.dumps(a)[:600], json.dumps(b)[:600]))
if len(gui['results']) != len(head['results']):
    bad += 1
    print('counts differ')
print('compared %d' % len(gui['results']))
sys.exit(1 if bad else 0)
)PY";
    const std::string nul(1, '\0');
    int status = 0;
    const std::string output = peer::RunPython(
        kProgram, pageReport + nul + pageSandbox + nul + headless + nul + headlessSandbox, &status);
    EXPECT_EQ(0, status) << output;
    EXPECT_NE(std::string::npos, output.find("compared " + std::to_string(count))) << output;
}

// KeepArguments is a bridge method that writes its arguments, as JSON, into the string |user| points to.
inline void KeepArguments(const VBridgeArgs *args, VBridgeReply *reply, void *user) {
    VJsonWriter writer;
    VJsonWriter::AppendValue(&writer, args->value);
    *static_cast<std::string *>(user) = Str(writer.text);
    VBridgeReply::Resolve(*reply, "true");
    VBridgeReply::Release(reply);
}

// PageShell is the program's wiring around a page: the host window, the WebKitGTK view from the process-wide
// factory, the web shell with FVBridge over the program's own host object, and the two test methods the calls
// page uses. The caller sets FVHostOps' platform as the test needs before Open.
struct PageShell {
    VUIWindow window;
    VWebShellWin shell;
    std::string report; // what "test.report" received
    int step = -1;      // the call the page made last

    // Open shows the window and loads |pagePath|; |beforeLoad| runs once the bridge is registered (to register
    // more test methods or write into the store's data folder).
    bool Open(const char *title, const std::string &pagePath, const std::function<void()> &beforeLoad = {}) {
        VWebViewSetEditorPagePath(pagePath.c_str());
        VWebViewInstallFactory();
        if (!window.Create(title, 800, 600, kVUIWindowResizable))
            return false;
        // The window is published as the program's main publishes it.
        FVHostOps::State().window = &window;
        if (!VWebShellWin::Create(&shell, nullptr))
            return false;
        bool ready = false;
        VWebShellWin::SetReadyCallback(&shell, [](bool ok, void *user) { *static_cast<bool *>(user) = ok; }, &ready);
        FVBridge::Register(&shell, FVHostOps::Instance());
        VWebShellWin::RegisterMethod(&shell, "test.report", KeepArguments, &report);
        VWebShellWin::RegisterMethod(
            &shell, "test.step",
            [](const VBridgeArgs *a, VBridgeReply *r, void *user) {
                *static_cast<int *>(user) = static_cast<int>(VJsonGetNumber(VJsonObjectGet(a->value, "i")));
                VBridgeReply::Resolve(*r, "true");
                VBridgeReply::Release(r);
            },
            &step);
        if (beforeLoad)
            beforeLoad();
        if (!VWebShellWin::Attach(&shell, window.Hwnd())) {
            ADD_FAILURE() << VWebShellWin::LastError(&shell).CStr();
            return false;
        }
        if (!gui::PumpUntil([&] { return ready; }))
            return false;
        window.Show();
        bool navigated = false;
        return VWebShellWin::LoadPageOnce(&shell, true, &navigated, pagePath.c_str(), nullptr);
    }

    // Turn runs main-loop turns, with the dialog step, until |done| or the time is up.
    bool Turn(const std::function<bool()> &done) {
        return gui::PumpUntil([&] {
            FVBridge::PumpDialogs(&shell, true);
            return done();
        });
    }

    ~PageShell() {
        FVBridge::Shutdown();
        VWebShellWin::Destroy(&shell);
        FVHostOps::State().window = nullptr;
        window.Destroy();
        VWebViewSetEditorPagePath(nullptr);
    }
};

} // namespace pagerun
