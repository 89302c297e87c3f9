// URL hosts against a real implementation of the URL standard (node's URL class): a few thousand host texts
// made of digits, hex letters, x, X and dots, plus the bracketed IPv6 forms, must be refused by both or give
// the same host. Names are compared ignoring ASCII case (node lowers them; the client keeps them as written).
// A second reader, the system's own inet_aton, must agree with the address of every host it accepts.
#include "velora/VClasses/Base/VAscii.h"
#include "velora/VClasses/Net/HttpPeerSupport.h"
#include "velora/VClasses/Net/VHttpUrl.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace urlhostpeer {

// Hosts answers a fixed mix of hand-picked and generated host texts (the same on every run).
std::vector<std::string> Hosts() {
    const char *picked =
        "127.0.0.010 127.1 2130706433 0x7f.1 0x7f000001 1.2.3.4.5 example.123 example.com "
        "123.example 0x 0X 0.0x.0 1.2.3.4. 1.2.3.4.. .1 .. 0xffffffff 0x100000000 4294967295 "
        "4294967296 00000000000001 0x00000001 1.0x 08 [::1] [0:0::1] [::FFFF:1.2.3.4] [1::2::3] "
        "[::ffff:1.2.3.04] [1:0:0:2:0:0:0:3] [0:0:1:0:0:0:0:0] [fe80::1%25eth0] [1.2.3.4]";
    std::vector<std::string> hosts;
    std::istringstream words(picked);
    for (std::string word; words >> word;)
        hosts.push_back(word);
    const char alphabet[] = "0123456789abcdefxX.";
    std::mt19937 random(20261216);
    std::uniform_int_distribution<int> length(1, 14);
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof(alphabet)) - 2);
    for (int i = 0; i < 4000; ++i) {
        std::string host;
        for (int n = length(random); n > 0; --n)
            host += alphabet[pick(random)];
        hosts.push_back(host);
    }
    return hosts;
}

bool IsDottedDecimal(const std::string &host) {
    return host.find_first_not_of("0123456789.") == std::string::npos &&
           std::count(host.begin(), host.end(), '.') == 3;
}

TEST(VHttpUrlHostPeer, HostsAgreeWithTheUrlStandard) {
    httppeer::Folder folder;
    std::vector<std::string> hosts = Hosts();
    std::string list;
    for (const std::string &host : hosts)
        list += host + "\n";
    httppeer::WriteFile(folder.File("hosts.txt"), list);
    // One line out per host: the host node's URL class gives ("-" when it refuses the URL).
    httppeer::WriteFile(folder.File("hosts.js"),
                        "const lines = require('fs').readFileSync(process.argv[2], 'utf8').split('\\n');\n"
                        "lines.pop();\n"
                        "for (const h of lines) {\n"
                        "  let out = '-';\n"
                        "  try { out = new URL('https://' + h + '/').hostname; } catch (e) {}\n"
                        "  console.log(out);\n"
                        "}\n");
    std::string output;
    ASSERT_EQ(httppeer::Sh("node '" + folder.File("hosts.js") + "' '" + folder.File("hosts.txt") + "' > '" +
                               folder.File("out.txt") + "'",
                           &output),
              0)
        << output;
    std::string answers = httppeer::ReadFile(folder.File("out.txt"));
    std::vector<std::string> theirs;
    for (size_t start = 0, end; (end = answers.find('\n', start)) != std::string::npos; start = end + 1)
        theirs.push_back(answers.substr(start, end - start));
    ASSERT_EQ(theirs.size(), hosts.size());
    int addresses = 0, refused = 0;
    for (size_t i = 0; i < hosts.size(); ++i) {
        std::string url = "https://" + hosts[i] + "/";
        bool https = false;
        VStringA host, target;
        uint16_t port = 0;
        bool ok = VHttpSplitUrl(url.c_str(), &https, &host, &port, &target);
        std::string expected = theirs[i];
        if (expected.size() > 2 && expected.front() == '[')
            expected = expected.substr(1, expected.size() - 2);
        if (expected == "-") {
            EXPECT_FALSE(ok) << hosts[i] << " gave " << host.CStr();
            ++refused;
            continue;
        }
        ASSERT_TRUE(ok) << hosts[i] << ": node gives " << expected;
        std::string ours(host.CStr(), static_cast<size_t>(host.GetLength()));
        for (char &c : ours)
            c = static_cast<char>(VAsciiLower(static_cast<unsigned char>(c)));
        EXPECT_EQ(ours, expected) << hosts[i];
        if (IsDottedDecimal(expected))
            ++addresses;
        // Where the system's number reader takes the text, it reads the same address.
        in_addr system;
        if (inet_aton(hosts[i].c_str(), &system) != 0) {
            char text[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &system, text, sizeof text);
            EXPECT_EQ(ours, text) << hosts[i];
        }
    }
    // The generated mix must reach both kinds of answer in numbers, or it tests little.
    EXPECT_GT(addresses, 300);
    EXPECT_GT(refused, 150);
}

} // namespace urlhostpeer
