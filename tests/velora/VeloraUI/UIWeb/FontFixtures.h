// Test support for the font reader and the text engine: builds the fixture fonts once per test process (with
// gen_font_fixtures.py, into a fresh temporary folder), keeps their bytes and what the generator read back,
// and runs the FreeType oracle tool. Used only by suites named *Peer* (the generator needs
// python3-fonttools).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "PythonPeer.h"
#include "VTrueTypeTestLoader.h"

namespace fonttest {

struct FixtureFont {
    std::vector<uint8_t> bytes;
    VTrueTypeFont font;
};

struct Fixtures {
    std::string dir;
    std::string error;
    std::vector<std::vector<std::string>> facts; // expect.txt, one token list per line
    std::map<std::string, std::unique_ptr<FixtureFont>> fonts;

    // Font returns the loaded fixture font of that name (without ".ttf").
    const VTrueTypeFont *Font(const std::string &name) {
        auto found = fonts.find(name);
        if (found != fonts.end())
            return &found->second->font;
        auto font = std::make_unique<FixtureFont>();
        font->bytes = vtt_test::ReadFile(dir + "/" + name + ".ttf");
        if (font->bytes.empty() || !vtt_test::LoadFont(font->bytes.data(), font->bytes.size(), &font->font))
            return nullptr;
        const VTrueTypeFont *view = &font->font;
        fonts[name] = std::move(font);
        return view;
    }
    // Facts returns the lines that start with |kind|.
    std::vector<std::vector<std::string>> Facts(const std::string &kind) const {
        std::vector<std::vector<std::string>> out;
        for (const auto &fact : facts)
            if (!fact.empty() && fact[0] == kind)
                out.push_back(fact);
        return out;
    }
    // Glyph returns the index of a named glyph of a fixture font, or -1.
    int Glyph(const std::string &font, const std::string &name) const {
        for (const auto &fact : Facts("glyph"))
            if (fact.size() == 4 && fact[1] == font && fact[2] == name)
                return std::atoi(fact[3].c_str());
        return -1;
    }
};

// Get makes the fixtures on first use; later calls return the same set.
inline Fixtures &Get() {
    static Fixtures *fixtures = [] {
        auto *f = new Fixtures;
        std::string pattern = "/tmp/velora-fonts-XXXXXX";
        if (!mkdtemp(pattern.data())) {
            f->error = "cannot make a temporary folder";
            return f;
        }
        f->dir = pattern;
        int status = 0;
        std::string log = peer::RunCommand("/usr/bin/python3 '" VELORA_SOURCE_DIR
                                           "/tests/velora/VeloraUI/UIWeb/gen_font_fixtures.py' '" +
                                               f->dir + "' 2>&1",
                                           "", &status);
        if (status != 0) {
            f->error = "fixture generator failed: " + log;
            return f;
        }
        std::istringstream in(peer::ReadWhole(f->dir + "/expect.txt"));
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::vector<std::string> tokens;
            std::string word;
            while (words >> word)
                tokens.push_back(word);
            if (!tokens.empty())
                f->facts.push_back(tokens);
        }
        return f;
    }();
    return *fixtures;
}

// FONT_FIXTURES binds |name| to the fixtures and fails the test when they could not be made.
#define FONT_FIXTURES(name)                                                                                  \
    fonttest::Fixtures &name = fonttest::Get();                                                              \
    ASSERT_TRUE(name.error.empty()) << name.error

// DejaVuPath is the system's DejaVu Sans, the real font of the oracle comparisons.
inline const char *DejaVuPath() {
    return "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
}

} // namespace fonttest
