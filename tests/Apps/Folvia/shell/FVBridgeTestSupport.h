// Test harness of the editor bridge: a real web shell over the recording web view, the bridge registered on
// it with a fake host, and a fresh store in a private data folder. Requests go through the shell's
// dispatcher exactly as the page's messages do; what the shell delivers back is read from the scripts the
// view was asked to run.
#pragma once

#include <gtest/gtest.h>

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>

#include <cctype>
#include <string>
#include <vector>

#include "Apps/Folvia/core/FVStoreTestSupport.h"
#include "Apps/Folvia/shell/FVBridge.h"
#include "Apps/Folvia/shell/FVBridgeInternal.h"
#include "velora/VClasses/Base/VJson.h"
#include "velora/VClasses/Base/VJsonWriter.h"
#include "velora/VeloraUI/UIWeb/RecordingWebView.h"
#include "velora/VeloraUI/UIWeb/VHostOps.h"
#include "velora/VeloraUI/UIWeb/VNativeDialogs.h"
#include "velora/VeloraUI/UIWeb/VWebShellWin.h"

namespace bridgetest {

using storetest::Str;

// FakeHostOps answers no window and records the links and paths the bridge hands it.
class FakeHostOps : public VHostOps {
public:
    std::vector<std::string> openedUrls;
    std::vector<std::string> revealedPaths;
    void OpenUrl(const char *url) override { openedUrls.push_back(url); }
    void RevealPath(const char *path) override { revealedPaths.push_back(path); }
    void BeginMoveResize(int32_t) override {}
    void Minimize() override {}
    void ToggleMaximize() override {}
    void Close() override {}
    void OnPageReady() override {}
    bool UsesNativeChrome() override { return false; }
};

// SharedStringMessage returns the message of the shared-string form of a delivery script,
// window.__veloraRecv(function(s){return MESSAGE;}("...")): MESSAGE with the string literal standing in each
// of its places, where s stands as a value of its own outside strings. Empty when |script| has another form.
inline std::string SharedStringMessage(const std::string &script) {
    static const std::string kOpen = "window.__veloraRecv(function(s){return ";
    static const std::string kMiddle = ";}(";
    static const std::string kClose = "))";
    if (script.compare(0, kOpen.size(), kOpen) != 0)
        return std::string();
    // The message is one object or array: it ends where its outermost bracket closes.
    size_t at = kOpen.size();
    int depth = 0;
    bool inString = false;
    std::vector<size_t> places;
    for (; at < script.size(); ++at) {
        const char c = script[at];
        if (inString) {
            if (c == '\\')
                ++at;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == 's' && !isalpha(static_cast<unsigned char>(script[at - 1])) &&
                   !isalpha(static_cast<unsigned char>(script[at + 1]))) {
            places.push_back(at); // not the s of false
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
            break;
        }
    }
    const size_t end = at + 1;
    if (at >= script.size() || script.compare(end, kMiddle.size(), kMiddle) != 0 ||
        script.size() < end + kMiddle.size() + kClose.size() ||
        script.compare(script.size() - kClose.size(), kClose.size(), kClose) != 0)
        return std::string();
    const std::string literal =
        script.substr(end + kMiddle.size(), script.size() - kClose.size() - end - kMiddle.size());
    std::string message;
    size_t from = kOpen.size();
    for (size_t place : places) {
        message += script.substr(from, place - from) + literal;
        from = place + 1;
    }
    return message + script.substr(from, end - from);
}

// Message returns the protocol message a delivery script carries (the text JSON.parse receives, or a JSON
// text with the value the page receives), or "<not a delivery>" when the script has another form.
inline std::string Message(const std::string &script) {
    static const std::string kOpen = "window.__veloraRecv(JSON.parse(";
    static const std::string kClose = "))";
    static const std::string kExpression = "window.__veloraRecv(";
    const std::string shared = SharedStringMessage(script);
    if (!shared.empty())
        return shared;
    if (script.compare(0, kOpen.size(), kOpen) != 0 && script.compare(0, kExpression.size(), kExpression) == 0 &&
        script.back() == ')')
        return script.substr(kExpression.size(), script.size() - kExpression.size() - 1);
    if (script.compare(0, kOpen.size(), kOpen) != 0 || script.size() < kOpen.size() + kClose.size())
        return "<not a delivery>";
    std::string literal = script.substr(kOpen.size(), script.size() - kOpen.size() - kClose.size());
    VJsonValue value;
    if (VJsonParse(&value, literal.c_str()) != kJsonOk || VJsonGetType(&value) != kJsonString) {
        VJsonFree(&value);
        return "<not a delivery>";
    }
    std::string text(VJsonGetString(&value), VJsonStringLength(&value));
    VJsonFree(&value);
    return text;
}

// Answer is one decoded protocol message.
struct Answer {
    std::string text; // the message
    storetest::Json *json = nullptr;
    explicit Answer(const std::string &message)
        : text(message), json(new storetest::Json(VStringA(message.c_str()))) {}
    Answer(const Answer &) = delete;
    Answer(Answer &&other) noexcept : text(std::move(other.text)), json(other.json) { other.json = nullptr; }
    ~Answer() { delete json; }
    // At returns the value at the dotted |path| below the message ("r.session.active_tab.title"; array
    // elements by index), or null.
    const VJsonValue *At(const std::string &path) const {
        const VJsonValue *value = &json->root;
        size_t start = 0;
        while (value && start <= path.size()) {
            size_t dot = path.find('.', start);
            std::string part = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
            if (VJsonGetType(value) == kJsonArray)
                value = VJsonArrayAt(value, std::stoull(part));
            else
                value = VJsonObjectGet(value, part.c_str());
            if (dot == std::string::npos)
                break;
            start = dot + 1;
        }
        return value;
    }
    std::string Str(const std::string &path) const {
        const VJsonValue *v = At(path);
        return v && VJsonGetType(v) == kJsonString ? std::string(VJsonGetString(v), VJsonStringLength(v))
                                                   : "<none>";
    }
    bool Bool(const std::string &path) const {
        const VJsonValue *v = At(path);
        return v && VJsonGetType(v) == kJsonTrue;
    }
    double Num(const std::string &path) const {
        const VJsonValue *v = At(path);
        return v && VJsonGetType(v) == kJsonNumber ? VJsonGetNumber(v) : -1e300;
    }
    bool Has(const std::string &path) const { return At(path) != nullptr; }
};

// Harness: the shell, the view, the fake host and a fresh store; FVBridge registered on the shell.
struct Harness {
    storetest::StoreSandbox sandbox;
    FakeHostOps host;
    VWebShellWin shell;
    RecordingWebView *view = nullptr;
    int64_t nextId = 1;

    Harness() {
        view = new RecordingWebView;
        EXPECT_TRUE(VWebShellWin::Create(&shell, view));
        FVBridge::Register(&shell, &host);
    }
    ~Harness() {
        FVBridge::Shutdown();
        VWebShellWin::Destroy(&shell);
    }

    // Request returns the request text for |method| with the raw JSON |arguments| (empty: no "a").
    std::string Request(const std::string &method, const std::string &arguments) {
        std::string text = "{\"t\":\"req\",\"id\":" + std::to_string(nextId++) + ",\"m\":\"" + method + "\"";
        if (!arguments.empty())
            text += ",\"a\":" + arguments;
        return text + "}";
    }
    // Scripts dispatches one request and returns the scripts the view ran meanwhile.
    std::vector<std::string> Scripts(const std::string &method, const std::string &arguments) {
        view->TakeScripts();
        VWebShellWin::Dispatch(&shell, Request(method, arguments).c_str());
        return view->TakeScripts();
    }
    // Call dispatches one request and returns its one answer (a test failure when there is not exactly one).
    Answer Call(const std::string &method, const std::string &arguments = "{}") {
        std::vector<std::string> scripts = Scripts(method, arguments);
        EXPECT_EQ(1u, scripts.size()) << method << " " << arguments;
        return Answer(scripts.empty() ? std::string("{}") : Message(scripts.back()));
    }
    // Pump runs one dialog step with the web view ready and returns the scripts it made the view run.
    std::vector<std::string> Pump(bool *ran = nullptr) {
        view->TakeScripts();
        bool result = FVBridge::PumpDialogs(&shell, true);
        if (ran)
            *ran = result;
        return view->TakeScripts();
    }
    std::string ActiveId() { return Str(FVStore::GetActiveTabId()); }
};

// Write replaces the file |path| with |text| by plain stdio; true when all of it was written.
inline bool Write(const std::string &path, const std::string &text) {
    FILE *file = fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
    return fclose(file) == 0 && written;
}

// Cmp tells whether the file |path| holds exactly |bytes|, as cmp(1) compares it with a copy of them written
// to |scratch|.
inline bool Cmp(const std::string &path, const std::string &bytes, const std::string &scratch) {
    return Write(scratch, bytes) && std::system(("cmp -s '" + path + "' '" + scratch + "'").c_str()) == 0;
}

// RealPath is where |path| leads, as realpath(3) resolves it, or "" when it leads nowhere.
inline std::string RealPath(const std::string &path) {
    char out[PATH_MAX];
    return realpath(path.c_str(), out) ? std::string(out) : std::string();
}

// Quote returns |text| as a JSON string literal.
inline std::string Quote(const std::string &text) {
    return "\"" + Str(VJsonEscape(text.c_str())) + "\"";
}

// ScriptedDialogs answers the dialogs from a list and records what each was asked to show.
struct ScriptedDialogs {
    struct Shown {
        int32_t kind;
        std::string title;
        std::string defaultName;
        std::string message;
        std::string folder;
        bool askBeforeReplacing;
    };
    static std::vector<Shown> &shown() {
        static std::vector<Shown> list;
        return list;
    }
    // answers: one per dialog in order; "" cancels.
    static std::vector<std::string> &answers() {
        static std::vector<std::string> list;
        return list;
    }
    // during: run while the dialog is "open" (the nested loop), for re-entry tests.
    static void (*&during())() {
        static void (*hook)() = nullptr;
        return hook;
    }
    static VDialogResult Run(const VDialogRequest &request) {
        shown().push_back({request.kind, Str(request.title), Str(request.defaultName), Str(request.message),
                           Str(request.folder), request.askBeforeReplacing});
        if (during())
            during()();
        VDialogResult result{false, VStringA()};
        if (answers().empty())
            return result;
        std::string answer = answers().front();
        answers().erase(answers().begin());
        result.accepted = !answer.empty();
        result.path = answer.c_str();
        return result;
    }
    VDialogRunner previous;
    ScriptedDialogs() : previous(VSetDialogRunner(Run)) {
        shown().clear();
        answers().clear();
        during() = nullptr;
    }
    ~ScriptedDialogs() {
        VSetDialogRunner(previous);
        during() = nullptr;
    }
};

} // namespace bridgetest
