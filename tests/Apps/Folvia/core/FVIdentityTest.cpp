// The generated identity header: the build number the update check sends is the version it names, and the
// page's own package carries the same version.
#include "Apps/Folvia/core/FVIdentity.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "velora/VClasses/Base/VVersion.h"

namespace {

// PackageVersion returns the "version" member of the page's package.json, or "" when it has none.
std::string PackageVersion() {
    std::ifstream in(std::string(VELORA_SOURCE_DIR) + "/Apps/Folvia/web/package.json");
    std::stringstream whole;
    whole << in.rdbuf();
    const std::string text = whole.str();
    const std::string key = "\"version\": \"";
    const size_t at = text.find(key);
    if (at == std::string::npos)
        return "";
    const size_t from = at + key.size();
    const size_t to = text.find('"', from);
    return to == std::string::npos ? "" : text.substr(from, to - from);
}

TEST(FVIdentityTest, BuildNumberAndPageVersionFollowTheProjectVersion) {
    EXPECT_EQ(VVersionNumber(kFVVersion), static_cast<uint64_t>(kFVBuildNumber));
    EXPECT_EQ(std::string(kFVVersion), PackageVersion());
}

} // namespace
