// Language table and detection: names, extensions, special file names and content rules.
#include "Apps/Folvia/core/FVLanguage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "PythonPeer.h"

namespace {

// Pins how a path and a piece of text become a language id, and what the table then says about an
// id. Detection cases are rows run through one loop, so a new rule needs only a new row. The later
// tests start from ids and check display names and comment families, and the last one hands the
// whole table, as JSON, to Python's parser. The tests share no state and can run in any order.
struct LanguageCase {
    const char *path;
    const char *content;
    const char *expected;
};

TEST(FVLanguageTest, DetectionFollowsNamesThenExtensionsThenContent) {
    // Both slashes end a directory, so "deep/dir\.bashrc" is looked up as .bashrc. A path with no
    // usable name, such as "dir/", falls through to the content. A bracket alone does not make
    // JSON: "[1, 2]" stays plaintext because no quote follows the bracket.
    const LanguageCase cases[] = {
        {"C:\\src\\main.CPP", nullptr, "cpp"},
        {"/x/y/Header.h", nullptr, "cpp"},
        {"lib/util.c", nullptr, "c"},
        {"notes", "{\n  \"a\": 1\n}", "json"},
        {"data", "[1, 2]", "plaintext"},
        {"data", "  [\r\n\t \"x\"]", "json"},
        {"cmakelists.TXT", nullptr, "cmake"},
        {"CMakeLists.txt.bak", "cmake_minimum_required(VERSION 3.5)", "plaintext"},
        {"GNUmakefile", nullptr, "shell"},
        {"Makefile", nullptr, "shell"},
        {"Containerfile", nullptr, "dockerfile"},
        {"Dockerfile", nullptr, "dockerfile"},
        {"x.dockerfile", nullptr, "dockerfile"},
        {"deep/dir\\.bashrc", "#!/bin/bash", "shell"},
        {"archive.tar.gz", nullptr, "plaintext"},
        {"README", nullptr, "plaintext"},
        {"name.", nullptr, "plaintext"},
        {"dir/", "<?xml version=\"1.0\"?>", "xml"},
        {"run", "#!/bin/sh\necho hi", "shell"},
        {nullptr, "   #!/usr/bin/env python3", "python"},
        {"", "#!/usr/bin/env node", "javascript"},
        {"", "#!/usr/bin/deno run", "javascript"},
        {"", "#!/bin/zsh", "shell"},
        {"", "#!/usr/bin/lua", "plaintext"},
        {"", "#!/usr/bin/env lua", "lua"},
        {"", "#!/usr/bin/perl", "plaintext"},
        {"", "<svg xmlns=\"http://www.w3.org/2000/svg\">", "xml"},
        {"", "<HTML>", "plaintext"},
        {"", "<!DOCTYPE html>", "html"},
        {"", "<html lang=en>", "html"},
        {"", "\t{\"k\":1}", "json"},
        {"", nullptr, "plaintext"},
        {nullptr, nullptr, "plaintext"},
        {"page.VUE", nullptr, "html"},
        {"a.jsonl", nullptr, "json"},
        {"app.rc", nullptr, "xml"},
        {"x.ENV", nullptr, "shell"},
        {"trace.trace", nullptr, "log"},
        {"script.psm1", nullptr, "powershell"},
        {"a.pyi", nullptr, "python"},
        {"a.mdx", nullptr, "markdown"},
    };
    for (const LanguageCase &c : cases) {
        EXPECT_STREQ(c.expected, FVDetectLanguage(c.path, c.content).CStr())
            << "path=" << (c.path ? c.path : "(null)") << " content=" << (c.content ? c.content : "(null)");
    }
}

TEST(FVLanguageTest, JsonBracketLookAheadStopsAfterSixtyThreeBytes) {
    // After the brace come 62 spaces, so the quote is the 63rd byte and is still seen. One more
    // space in the second text makes it the 64th, which is out of reach.
    std::string near = "{" + std::string(62, ' ') + "\"";
    std::string far = "{" + std::string(63, ' ') + "\"";
    EXPECT_STREQ("json", FVDetectLanguage("x", near.c_str()).CStr());
    EXPECT_STREQ("plaintext", FVDetectLanguage("x", far.c_str()).CStr());
}

TEST(FVLanguageTest, DisplayNamesAndFamilies) {
    // Ids match without regard to case, and an unknown or null id gets the plain text name rather
    // than null.
    EXPECT_STREQ("C++", FVLanguageDisplayName("CPP"));
    EXPECT_STREQ("Plain Text (纯文本)", FVLanguageDisplayName("unknown"));
    EXPECT_STREQ("Plain Text (纯文本)", FVLanguageDisplayName(nullptr));
    EXPECT_STREQ("Log File (日志)", FVLanguageDisplayName("log"));

    for (const char *id :
         {"cpp", "c", "javascript", "typescript", "rust", "go", "java", "csharp", "css", "sql", "JSON"})
        EXPECT_TRUE(FVIsCLikeLanguage(id)) << id;
    for (const char *id : {"python", "yaml", "toml", "shell", "powershell", "cmake", "dockerfile", "INI"})
        EXPECT_TRUE(FVIsHashCommentLanguage(id)) << id;
    // The two families are not opposites: these ids belong to neither, so a false from one
    // predicate says nothing about the other.
    for (const char *id : {"html", "xml", "markdown", "lua", "log", "plaintext", "unknown"}) {
        EXPECT_FALSE(FVIsCLikeLanguage(id)) << id;
        EXPECT_FALSE(FVIsHashCommentLanguage(id)) << id;
    }
    EXPECT_FALSE(FVIsCLikeLanguage(nullptr));
    EXPECT_FALSE(FVIsHashCommentLanguage(nullptr));
}

TEST(FVLanguagePeerTest, LanguagesJsonParsesAsTheTable) {
    VStringA json = FVLanguagesJson();
    const char *program = R"(
import json, sys
rows = json.loads(sys.stdin.buffer.read().decode('utf-8'))
assert len(rows) == 25, len(rows)
for r in rows:
    assert list(r.keys()) == ['id', 'name', 'lineComment', 'blockStart', 'blockEnd', 'extensions'], r
by_id = {r['id']: r for r in rows}
assert by_id['json']['lineComment'] == '' and by_id['json']['blockStart'] == '' and by_id['json']['blockEnd'] == ''
assert by_id['c'] == {'id': 'c', 'name': 'C', 'lineComment': '//', 'blockStart': '/*', 'blockEnd': '*/', 'extensions': '.c'}
assert by_id['lua']['blockStart'] == '--[['
assert by_id['plaintext']['name'] == 'Plain Text (纯文本)'
assert rows[0]['id'] == 'plaintext' and rows[24]['id'] == 'log'
print('ok', end='')
)";
    int status = 0;
    // The JSON goes in with its explicit length. A failed assert in the program ends Python with a
    // nonzero status before "ok" is printed, so output and status together show that every check
    // ran.
    std::string out = peer::RunPython(program, std::string(json.CStr(), json.GetLength()), &status);
    EXPECT_EQ("ok", out);
    EXPECT_EQ(0, status);
    // Python would also accept added spaces or an escaped slash. This search fixes the raw bytes
    // of one row, which a parsed comparison cannot do.
    EXPECT_NE(nullptr,
              strstr(json.CStr(), "{\"id\":\"c\",\"name\":\"C\",\"lineComment\":\"//\",\"blockStart\":\"/*\","
                                  "\"blockEnd\":\"*/\",\"extensions\":\".c\"}"));
}

} // namespace
