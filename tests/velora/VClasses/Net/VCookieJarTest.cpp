// The cookie jar: RFC 6265 section 5.1.1 dates, domain and path rules, Secure and the name prefixes, deletion,
// ordering, eviction, the public-suffix list against the Debian publicsuffix data, and curl's cookie engine as a
// differential through a python3 server on loopback.
#include "velora/VClasses/Net/VCookieJar.h"

#include "NetTestSupport.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The jar takes the current time as an argument, so these tests hand it one fixed second instead
// of reading the real clock. Expiry limits can then be checked to the exact second, and a later
// moment is just kCookieNow plus an offset.
constexpr int64_t kCookieNow = 1700000000;

// Answers the Cookie header value as a std::string, so a failed EXPECT_EQ prints it and the order
// of the cookies counts in the comparison. An empty string means that no cookie matched. With the
// defaults it asks as a plain-HTTP request at kCookieNow.
std::string Header(VCookieJar &jar, const char *host, const char *path, bool secure = false, int64_t now = kCookieNow) {
    VStringA out;
    jar.CookieHeader(&out, host, path, secure, now);
    return out.CStr();
}

} // namespace

// A time before 1970 is a valid result (-1 for the second before the epoch), so success is told by
// the returned bool and not by a special value of the seconds. A two-digit year is widened around
// 70: 94 becomes 1994, while 69 becomes 2069, which gives 3150953377.
TEST(VCookieDateTest, ParsesTheHttpFormsAndRefusesImpossibleDates) {
    struct Case {
        const char *text;
        bool ok;
        int64_t seconds;
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", true, 784111777},
        {"Sunday, 06-Nov-94 08:49:37 GMT", true, 784111777},
        {"Sun Nov  6 08:49:37 1994", true, 784111777},
        {"6 november 1994 8:49:37", true, 784111777},
        {"Thu, 01 Jan 1970 00:00:00 GMT", true, 0},
        {"Wed, 31 Dec 1969 23:59:59 GMT", true, -1},
        {"Thu, 29 Feb 2024 12:00:00 GMT", true, 1709208000},
        {"Fri, 30 Feb 2024 12:00:00 GMT", false, 0},
        {"Thu, 29 Feb 2023 12:00:00 GMT", false, 0},
        {"Mon, 01 Jan 1600 00:00:00 GMT", false, 0},
        {"Sun, 06 Nov 1994 GMT", false, 0},
        {"Sun, 06 Nov 1994 24:00:00 GMT", false, 0},
        {"Sun, 32 Nov 1994 08:49:37 GMT", false, 0},
        {"Sun, 06 Nov 69 08:49:37 GMT", true, 3150953377},
        {"", false, 0},
    };
    for (const Case &c : cases) {
        // No row expects -99, so a parser that answers true without storing a result fails the
        // comparison below.
        int64_t seconds = -99;
        EXPECT_EQ(VCookieParseDate(c.text, static_cast<int32_t>(strlen(c.text)), &seconds), c.ok) << c.text;
        // The seconds are compared for accepted dates alone; what a refused date leaves in the
        // output is not part of the contract tested here.
        if (c.ok)
            EXPECT_EQ(seconds, c.seconds) << c.text;
    }
}

// The checks index jar.cookies directly and so rely on accepted cookies being appended in order: a
// is 0, b is 1, c is 2 and d is 3. A new accepted cookie inserted among them shifts the later
// indices.
TEST(VCookieJarTest, DefaultPathsDomainsAndPublicSuffixes) {
    VCookieJar jar;
    ASSERT_TRUE(jar.SetCookie("a=1", "www.example.test", "/dir/page", false, kCookieNow));
    // Without a Path attribute the path is the request path up to, but not including, its last
    // slash: "/dir/page" gives "/dir". When nothing is left, as for "/page" or an empty path, it
    // is "/".
    EXPECT_STREQ(jar.cookies[0].path.CStr(), "/dir");
    EXPECT_EQ(jar.cookies[0].hostOnly, 1);
    // An expiry of 0 marks a session cookie, one set without Expires or Max-Age.
    EXPECT_EQ(jar.cookies[0].expiry, 0);
    ASSERT_TRUE(jar.SetCookie("b=2", "www.example.test", "/page", false, kCookieNow));
    EXPECT_STREQ(jar.cookies[1].path.CStr(), "/");
    ASSERT_TRUE(jar.SetCookie("c=3", "www.example.test", "", false, kCookieNow));
    EXPECT_STREQ(jar.cookies[2].path.CStr(), "/");

    ASSERT_TRUE(jar.SetCookie("d=4; Domain=.EXAMPLE.test", "www.example.test", "/", false, kCookieNow));
    EXPECT_STREQ(jar.cookies[3].domain.CStr(), "example.test");
    EXPECT_EQ(Header(jar, "other.example.test", "/"), "d=4");
    // The Domain attribute must cover the host that sets the cookie.
    EXPECT_FALSE(jar.SetCookie("e=5; Domain=example.test", "www.unrelated.test", "/", false, kCookieNow));
    for (const char *domain : {"co.uk", "com", ".com", "example.test.", "github.io"}) {
        std::string value = std::string("f=6; Domain=") + domain;
        EXPECT_FALSE(jar.SetCookie(value.c_str(), "www.example.co.uk", "/", false, kCookieNow)) << domain;
    }
    EXPECT_TRUE(jar.SetCookie("g=7; Domain=192.0.2.1", "192.0.2.1", "/", false, kCookieNow));
    EXPECT_FALSE(jar.SetCookie("h=8; Domain=0.2.1", "192.0.2.1", "/", false, kCookieNow));
    EXPECT_FALSE(jar.SetCookie("noequals", "www.example.test", "/", false, kCookieNow));
    EXPECT_FALSE(jar.SetCookie("=x", "www.example.test", "/", false, kCookieNow));
    EXPECT_FALSE(jar.SetCookie("a\x01=x", "www.example.test", "/", false, kCookieNow));
    EXPECT_TRUE(jar.SetCookie("tab\t=x\ty", "www.example.test", "/", false, kCookieNow)) << "a tab is allowed";
}

TEST(VCookieJarTest, SecureAttributeAndNamePrefixes) {
    VCookieJar jar;
    EXPECT_FALSE(jar.SetCookie("s=1; Secure", "www.example.test", "/", false, kCookieNow));
    EXPECT_TRUE(jar.SetCookie("s=1; Secure", "localhost", "/", false, kCookieNow));
    // The __Host- prefix demands Secure, Path=/ and no Domain. This line meets all three, and the
    // next two each break one of them.
    EXPECT_TRUE(jar.SetCookie("__Host-id=1; Secure; Path=/", "www.example.test", "/", true, kCookieNow));
    EXPECT_FALSE(jar.SetCookie("__Host-id=2; Secure; Path=/; Domain=example.test", "www.example.test", "/", true, kCookieNow));
    EXPECT_FALSE(jar.SetCookie("__Host-id=2; Secure; Path=/x", "www.example.test", "/", true, kCookieNow));
    // The prefix is compared without regard to case, so the lower-case spelling cannot be used to
    // leave out Secure.
    EXPECT_FALSE(jar.SetCookie("__secure-id=1", "www.example.test", "/", true, kCookieNow));
    EXPECT_TRUE(jar.SetCookie("__Secure-id=1; Secure", "www.example.test", "/", true, kCookieNow));
    // A secure cookie goes only to trusted origins.
    EXPECT_TRUE(jar.SetCookie("t=1; Secure", "127.0.0.1", "/", false, kCookieNow));
    EXPECT_EQ(Header(jar, "127.0.0.1", "/"), "t=1");
    EXPECT_EQ(Header(jar, "www.example.test", "/", false), "");
    EXPECT_EQ(Header(jar, "www.example.test", "/", true), "__Host-id=1; __Secure-id=1");
    // A plain-HTTP cookie may not shadow a secure one of the same name.
    EXPECT_FALSE(jar.SetCookie("__Secure-id=2", "www.example.test", "/", false, kCookieNow));
    EXPECT_FALSE(jar.SetCookie("__Host-id=evil", "www.example.test", "/", false, kCookieNow));
    // The name sid has no prefix, so the prefix rules play no part and the refusal below comes
    // from the shadowing rule alone. Path=/sub makes it a separate cookie from the one at "/", and
    // its longer path would put it first in the header. The same line is accepted once the request
    // is secure.
    VCookieJar shadow;
    ASSERT_TRUE(shadow.SetCookie("sid=1; Secure; Path=/", "www.example.test", "/", true, kCookieNow));
    EXPECT_FALSE(shadow.SetCookie("sid=2; Path=/sub", "www.example.test", "/", false, kCookieNow));
    EXPECT_TRUE(shadow.SetCookie("sid=2; Path=/sub", "www.example.test", "/", true, kCookieNow));
}

// A line that is already expired works as a deletion. SetCookie answers true when it removed a
// stored cookie and false when there was none to remove, so each deletion checked as true needs
// the ASSERT before it to have stored a.
TEST(VCookieJarTest, MaxAgeExpiresAndDeletion) {
    VCookieJar jar;
    ASSERT_TRUE(jar.SetCookie("a=1", "h.test", "/", false, kCookieNow));
    EXPECT_TRUE(jar.SetCookie("a=; Max-Age=0", "h.test", "/", false, kCookieNow));
    EXPECT_EQ(jar.count, 0);
    EXPECT_FALSE(jar.SetCookie("a=; Max-Age=0", "h.test", "/", false, kCookieNow)) << "nothing to delete";
    ASSERT_TRUE(jar.SetCookie("a=1", "h.test", "/", false, kCookieNow));
    EXPECT_TRUE(jar.SetCookie("a=; Max-Age=-5", "h.test", "/", false, kCookieNow));
    // The jar holds no x, so this expired line deletes nothing and stores nothing.
    EXPECT_FALSE(jar.SetCookie("x=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT", "h.test", "/", false, kCookieNow));
    ASSERT_TRUE(jar.SetCookie("b=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=10", "h.test", "/", false, kCookieNow));
    EXPECT_EQ(jar.cookies[0].expiry, kCookieNow + 10) << "Max-Age wins over Expires in either order";
    // The expiry second itself is already too late: a cookie with Max-Age=10 is sent at kCookieNow
    // + 9 and no longer at kCookieNow + 10.
    EXPECT_EQ(Header(jar, "h.test", "/", false, kCookieNow + 9), "b=1");
    EXPECT_EQ(Header(jar, "h.test", "/", false, kCookieNow + 10), "");
    // A Max-Age that is not a number is ignored, and the cookie is stored as a session cookie. By
    // now b has left the jar, having expired in the lookup at kCookieNow + 10, so c is at index 0,
    // d at 1 and e at 2.
    ASSERT_TRUE(jar.SetCookie("c=1; Max-Age=abc", "h.test", "/", false, kCookieNow));
    ASSERT_TRUE(jar.SetCookie("d=1; Max-Age=", "h.test", "/", false, kCookieNow));
    EXPECT_EQ(jar.cookies[0].expiry, 0);
    EXPECT_EQ(jar.cookies[1].expiry, 0);
    // This value does not fit in 64 bits. It has to be limited to a far future time; a wrapped
    // result could land in the past and turn the line into a deletion.
    ASSERT_TRUE(jar.SetCookie("e=1; Max-Age=99999999999999999999", "h.test", "/", false, kCookieNow));
    EXPECT_GT(jar.cookies[2].expiry, kCookieNow);
}

// Cookies with longer paths are sent first, and those with equal paths in order of creation. All
// of them are set at the same second, so the order must come from a creation number and not from
// the time.
TEST(VCookieJarTest, OrderAndEviction) {
    VCookieJar jar;
    ASSERT_TRUE(jar.SetCookie("root=1; Path=/", "h.test", "/", false, kCookieNow));
    ASSERT_TRUE(jar.SetCookie("first=2; Path=/a", "h.test", "/", false, kCookieNow));
    ASSERT_TRUE(jar.SetCookie("second=3; Path=/a", "h.test", "/", false, kCookieNow));
    // The query and fragment are cut off before matching, which leaves "/a/b".
    EXPECT_EQ(Header(jar, "h.test", "/a/b?q#f"), "first=2; second=3; root=1");
    EXPECT_EQ(Header(jar, "h.test", "/ab"), "root=1") << "path match needs a / boundary";
    // Host names match in any case, and a null path is treated as "/".
    EXPECT_EQ(Header(jar, "H.TEST", nullptr), "root=1");

    VCookieJar full;
    for (int i = 0; i < kVCookieCapacity; ++i) {
        std::string value = "c" + std::to_string(i) + "=v";
        ASSERT_TRUE(full.SetCookie(value.c_str(), "h.test", "/", false, kCookieNow));
    }
    // Replacing c0 takes no new slot, so the jar is exactly full when the next line adds a new
    // name and forces one cookie out.
    ASSERT_TRUE(full.SetCookie("c0=replaced", "h.test", "/", false, kCookieNow)) << "replacing keeps the creation number";
    ASSERT_TRUE(full.SetCookie("new=1", "h.test", "/", false, kCookieNow));
    EXPECT_EQ(full.count, kVCookieCapacity);
    std::string header = Header(full, "h.test", "/");
    // Searching for "c0=" cannot hit another cookie by accident, since names such as c10 or c100
    // have a different character before their last zero.
    EXPECT_EQ(header.find("c0="), std::string::npos) << "the cookie created first goes, though it was replaced";
    EXPECT_NE(header.find("new=1"), std::string::npos);
}

// Guards the built-in suffix table against typing errors and stale entries: each one must appear
// as a complete line of the installed list.
TEST(VCookieJarPeerTest, PublicSuffixesAreOnTheDebianList) {
    std::ifstream list("/usr/share/publicsuffix/public_suffix_list.dat");
    if (!list)
        GTEST_SKIP() << "publicsuffix is not installed";
    std::set<std::string> entries;
    std::string line;
    while (std::getline(list, line))
        entries.insert(line);
    for (int i = 0; i < kVCookiePublicSuffixCount; ++i) {
        const char *suffix = VCookiePublicSuffixAt(i);
        ASSERT_NE(suffix, nullptr);
        EXPECT_TRUE(entries.count(suffix)) << suffix;
        EXPECT_TRUE(VCookieIsPublicSuffix(suffix));
    }
    // The first index past the end answers null instead of reading beyond the table.
    EXPECT_EQ(VCookiePublicSuffixAt(kVCookiePublicSuffixCount), nullptr);
}

TEST(VCookieJarPeerTest, TheSystemListDecidesPlainWildcardAndExceptionRules) {
    VCookieSuffixRules rules;
    if (!rules.Load(kVCookieSystemSuffixList))
        GTEST_SKIP() << "publicsuffix is not installed";
    struct Case {
        const char *domain;
        bool suffix;
    } cases[] = {
        {"co.nz", true},         {"victim.co.nz", false},
        {"com.tr", true},        {"example.com.tr", false},
        {"github.io", true},     {"someone.github.io", false},
        {"blogspot.com", true},  {"ck", true},
        {"anything.ck", true},   {"www.ck", false},
        {"a.www.ck", false},     {"kawasaki.jp", false},
        {"x.kawasaki.jp", true}, {"city.kawasaki.jp", false},
        {"xn--55qx5d.cn", true}, {"example.test", false},
        {"com", true},           {"co.uk", true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(rules.IsPublicSuffix(c.domain), c.suffix) << c.domain;
        // The process-wide check must agree row by row. Since co.nz is not among the built-in
        // suffixes, this also shows that it uses the system list and not the fallback.
        EXPECT_EQ(VCookieIsPublicSuffix(c.domain), c.suffix) << c.domain << " (the process-wide list)";
    }
    // Cookie tossing: a host under a registry suffix cannot set a cookie for the whole suffix.
    VCookieJar jar;
    EXPECT_FALSE(jar.SetCookie("t=1; Domain=co.nz", "attacker.co.nz", "/", true, kCookieNow));
    EXPECT_FALSE(jar.SetCookie("t=1; Domain=.com.tr", "attacker.com.tr", "/", true, kCookieNow));
    EXPECT_FALSE(jar.SetCookie("t=1; Domain=github.io", "attacker.github.io", "/", true, kCookieNow));
    EXPECT_FALSE(jar.SetCookie("t=1; Domain=foo.ck", "attacker.foo.ck", "/", true, kCookieNow));
    // All four cookies above were refused, so a neighbour under co.nz receives nothing.
    EXPECT_EQ(Header(jar, "victim.co.nz", "/", true), "");
    EXPECT_TRUE(jar.SetCookie("v=2; Domain=victim.co.nz", "www.victim.co.nz", "/", true, kCookieNow));
    EXPECT_TRUE(jar.SetCookie("w=3; Domain=www.ck", "a.www.ck", "/", true, kCookieNow))
        << "excepted from *.ck";
    EXPECT_EQ(Header(jar, "shop.victim.co.nz", "/", true), "v=2");
}

TEST(VCookieJarTest, ListFileRulesAndTheBuiltInFallback) {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char folder[] = "/tmp/velora-suffix-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string dir = folder;
    // Without a readable list, or with one that holds no rule, the built-in suffixes answer.
    VCookieSuffixRules rules;
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before Load opens it.
    std::ofstream(dir + "/comments.dat") << "// only a comment\n\n   \n";
    for (std::string path : {dir + "/missing.dat", dir + "/comments.dat"}) {
        EXPECT_FALSE(rules.Load(path.c_str())) << path;
        EXPECT_TRUE(rules.IsPublicSuffix("co.uk")) << path;
        EXPECT_TRUE(rules.IsPublicSuffix("github.io")) << path;
        // co.nz is a real suffix missing from the built-in table, so a false answer here shows
        // that the fallback is what replies.
        EXPECT_FALSE(rules.IsPublicSuffix("co.nz")) << path;
        EXPECT_FALSE(rules.IsPublicSuffix("example.co.uk")) << path;
    }
    // The file's format: the rule is the text before the first blank, "//" lines are comments, CR line ends
    // and capitals are accepted, a non-ASCII rule is matched in its ASCII form.
    std::ofstream(dir + "/small.dat") << "// comment\r\n*.Wild.test \tignored\r\n!keep.wild.test\n"
                                         "plain.test\n\xE5\x85\xAC\xE5\x8F\xB8.test\n";
    ASSERT_TRUE(rules.Load((dir + "/small.dat").c_str()));
    // The wildcard, the exception, the plain rule and the non-ASCII rule are counted; the comment
    // line is not.
    EXPECT_EQ(rules.count, 4);
    // A wildcard stands for exactly one label, so x.wild.test is a suffix and y.x.wild.test is
    // not. A single label such as "test" counts as a suffix without any rule. co.uk is now false
    // because a list that loaded replaces the built-in suffixes instead of adding to them.
    struct Case {
        const char *domain;
        bool suffix;
    } cases[] = {
        {"plain.test", true},     {"a.plain.test", false}, {"x.wild.test", true}, {"keep.wild.test", false},
        {"y.x.wild.test", false}, {"wild.test", false},    {"test", true},        {"xn--55qx5d.test", true},
        {"co.uk", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(rules.IsPublicSuffix(c.domain), c.suffix) << c.domain;
    std::string cleanup = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(cleanup.c_str()), 0);
}

namespace {

// One request of the curl comparison, with the Set-Cookie lines that its answer carries. Those
// lines affect later steps only, since the request has gone out before they arrive.
struct Step {
    const char *host;
    const char *path;
    std::vector<const char *> set;
};

// Quotes a string for the steps file. Only quotes and backslashes are escaped, so the input must
// not hold control characters, which JSON forbids in raw form; the lines in the step table hold
// none.
std::string JsonString(const std::string &s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// Breaks a Cookie header into sorted pairs, so that "b=2; a=1" and "a=1; b=2" compare equal. An
// empty header gives an empty list.
std::vector<std::string> SplitCookies(const std::string &header) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < header.size()) {
        size_t end = header.find("; ", start);
        if (end == std::string::npos)
            end = header.size();
        out.push_back(header.substr(start, end - start));
        // Skips the "; " separator. After the last pair, start lies beyond the end of the header,
        // and the loop condition stops before it is used.
        start = end + 2;
    }
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

// Replays one list of steps through curl and through the jar, and compares what each would send at
// every step. curl is a new process each time, so its state lives in the jar file, while ours
// stays in one VCookieJar object.
TEST(VCookieJarPeerTest, SendsTheSameCookiesAsCurl) {
    if (system("command -v curl >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "curl is not installed";
    // Listed differences, kept out of the table: curl orders cookies of equal path length by domain and name
    // length before age (compared here as sets); it applies the full public-suffix list (only names under .test
    // are used here); and it ignores a Set-Cookie whose Path attribute the request path does not match, which
    // RFC 6265 accepts (so deletions here come from a path under the cookie's path).
    const Step steps[] = {
        {"www.example.test", "/dir/page",
         {"a=1", "b=2; Path=/", "c=3; Domain=example.test", "d=4; Max-Age=3600; Path=/dir", "e=5; Path=/other",
          "s=6; Secure"}},
        {"www.example.test", "/dir/sub", {}},
        {"api.example.test", "/", {"f=7; Domain=.Example.Test; Path=/"}},
        {"www.example.test", "/other/x", {"b=22; Path=/"}},
        {"www.example.test", "/dir/page", {"d=; Max-Age=0; Path=/dir"}},
        {"www.example.test", "/dir/x", {"c=; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Domain=example.test"}},
        {"deep.api.example.test", "/x", {"g=8; Domain=unrelated.test", "h=9; Path=/x; HttpOnly"}},
        {"deep.api.example.test", "/x/y", {}},
        {"www.example.test", "/", {}},
    };
    // Builds an array such as [{"set":["a=1"]},{"set":[]}]. An entry's position is the step number
    // that the URL later passes as ?step=, so steps without cookies still need their empty entry.
    std::string json = "[";
    for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i) {
        json += i ? ",{\"set\":[" : "{\"set\":[";
        for (size_t j = 0; j < steps[i].set.size(); ++j)
            json += (j ? "," : "") + JsonString(steps[i].set[j]);
        json += "]}";
    }
    json += "]";
    char dirPattern[] = "/tmp/velora-cookies-XXXXXX";
    ASSERT_NE(mkdtemp(dirPattern), nullptr);
    std::string dir = dirPattern;
    std::string stepsFile = dir + "/steps.json";
    std::string jarFile = dir + "/curl.jar";
    std::ofstream(stepsFile) << json;
    // The server prints its port as its first line. ReadLine gives an empty string if the server
    // fails to start or stays silent, and the destructor stops the process even when an ASSERT
    // leaves the test early.
    nettest::Peer server({"/usr/bin/python3", VELORA_TEST_DATA_DIR "/net/cookie_server.py", stepsFile});
    std::string port = server.ReadLine();
    ASSERT_FALSE(port.empty());
    VCookieJar jar;
    for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i) {
        const Step &s = steps[i];
        std::string url = "http://" + std::string(s.host) + ":" + port + s.path + "?step=" + std::to_string(i);
        // The --resolve option maps the test host to loopback without a DNS query while curl still
        // applies its cookie rules to the real name. Passing the same file to -b and -c loads the
        // cookies of earlier steps and saves the new ones.
        std::string command = "curl -s --max-time 5 --resolve " + std::string(s.host) + ":" + port +
                              ":127.0.0.1 -b " + jarFile + " -c " + jarFile + " '" + url + "'";
        std::string sent;
        FILE *pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
            sent.append(buffer, n);
        pclose(pipe);
        // The comparison comes before this step's lines are stored, as a request can carry only
        // what earlier answers set. At step 1, for /dir/sub, that is a, b, c and d: e belongs to
        // /other, and s was refused because it is Secure over plain HTTP.
        EXPECT_EQ(SplitCookies(Header(jar, s.host, s.path)), SplitCookies(sent)) << "step " << i << " " << url;
        // The result is left unchecked because some lines are meant to be refused, such as g with
        // its unrelated domain; the next comparison shows whether curl decided the same.
        for (const char *line : s.set)
            jar.SetCookie(line, s.host, s.path, false, kCookieNow);
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}
