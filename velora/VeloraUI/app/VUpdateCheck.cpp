// The editor's update check: its policies, its override folders and its request, run through the steps it
// shares with the framework's built-in check (VUpdateCheckCore).
#include "velora/VeloraUI/app/VUpdateCheck.h"

#include <string.h>

#include <initializer_list>

#include "velora/VClasses/Base/VFolders.h"
#include "velora/VClasses/Base/VPath.h"
#include "velora/VClasses/Base/VStrCat.h"
#include "velora/VClasses/Base/VUrlCheck.h"

namespace {

// kMaxHostBytes is the longest host name (RFC 1035).
constexpr int kMaxHostBytes = 253;

bool AcceptHttpsDownload(const VStringA &url) {
    return VIsSafeHttpsUrl(url);
}

// The editor's policies, one per download rule: any https or loopback product page, a bare "v" as "1.0.0",
// strict builds, only a JSON object as checked, and no build without a version.
const VUpdatePolicy kEditorPolicy = {
    /*pagesOnMakerSites=*/false,
    /*bareVIsFallbackVersion=*/true,
    /*strictBuilds=*/true,
    /*checkedNeedsObject=*/true,
    /*keepBuildWithoutVersion=*/false,
    /*acceptDownload=*/AcceptHttpsDownload,
};
const VUpdatePolicy kEditorStrictPolicy = {
    /*pagesOnMakerSites=*/false,
    /*bareVIsFallbackVersion=*/true,
    /*strictBuilds=*/true,
    /*checkedNeedsObject=*/true,
    /*keepBuildWithoutVersion=*/false,
    /*acceptDownload=*/VAppPlatform::IsOfficialDownloadUrl,
};

VStringA Text(const char *text) {
    return VStringA(text ? text : "");
}

// AppDataBase is the folder AppDataFolderFor names its folders under: the roaming application-data folder,
// else the program's folder, else the working folder.
VStringA AppDataBase() {
    VStringA base = VGetAppDataDir();
    if (base.IsEmpty())
        base = VGetExeDir();
    if (base.IsEmpty())
        base = ".";
    return base;
}

} // namespace

VUpdateCheckResult VAppPlatform::CheckUpdate(const VUpdateCheckRequest &request) {
    const VUpdatePolicy &policy = request.strictDownloadUrl ? kEditorStrictPolicy : kEditorPolicy;
    VUpdateCheckResult result;
    VStringA app = VUpdateAppId(request.appId);
    VStringA version = VUpdateVersion(request.version);
    VUpdateStart(policy, app, version, VUpdateBuild(static_cast<uint64_t>(request.build), version),
                 Text(request.pageUrlZh), Text(request.pageUrlEn), request.english, &result);

    VStringA body;
    int32_t status = 0;
    if (request.lookUpOverride) {
        VUpdateOverrideSearch search;
        search.appData = AppDataBase();
        search.local = VGetLocalAppDataDir();
        search.overrideFolder = request.overrideFolder;
        search.appName = request.appName;
        search.appId = result.app.CStr();
        body = VUpdateFindOverride(search);
    }
    if (!body.IsEmpty()) {
        status = 200;
    } else {
        VStringA name = request.appName && request.appName[0] ? VStringA(request.appName) : result.app;
        status = VUpdateFetch(result.checkUrl, VUpdateUserAgent(name, result.version), &body);
    }
    VUpdateReadAnswer(policy, status, body, &result);
    return result;
}

VStringA VAppPlatform::CheckUpdateJson(const VUpdateCheckRequest &request) {
    return VUpdateAnswerJson(CheckUpdate(request));
}

void VAppPlatform::CheckUpdateJson(VStringA *out, const VUpdateCheckRequest &request) {
    if (out)
        *out = CheckUpdateJson(request);
}

bool VAppPlatform::IsOfficialDownloadUrl(const VStringA &url) {
    static const char kPrefix[] = "https://";
    constexpr int kPrefixLength = sizeof kPrefix - 1;
    if (url.Find(kPrefix) != 0)
        return false;
    const char *host = url.CStr() + kPrefixLength;
    int hostLength = 0;
    for (; host[hostLength] && host[hostLength] != '#' && host[hostLength] != '/' && host[hostLength] != '?';
         ++hostLength) {
        unsigned char c = (unsigned char)host[hostLength];
        if (c <= 0x20 || c == 0x7F || c == ':' || c == '@' || c == '\\')
            return false;
    }
    if (hostLength < 1 || hostLength > kMaxHostBytes)
        return false;
    for (const char *rest = host + hostLength; *rest; ++rest) {
        unsigned char c = (unsigned char)*rest;
        if (c <= 0x20 || c == 0x7F)
            return false;
    }
    VStringA lowered(host, hostLength);
    lowered.MakeLower();
    for (const char *domain : {kVUpdatePlatformHost, kVProductSiteDomain}) {
        VStringA suffix = VStrCat(".", domain);
        if (lowered.Compare(domain) == 0 || lowered.EndsWith(VCStr(suffix.CStr())))
            return true;
    }
    return false;
}

VStringA VAppPlatform::AppDataFolderFor(const char *name) {
    if (!name || !name[0] || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return VStringA();
    for (const char *p = name; *p; ++p) {
        unsigned char c = (unsigned char)*p;
        if (c < 0x20 || c == '/' || c == ':' || c == '\\' || c == 0x7F)
            return VStringA();
    }
    return VPathJoin(AppDataBase(), VStringA(name));
}

VStringA VAppPlatform::ReadUpdateOverride(const VStringA &folder) {
    return VUpdateReadOverride(folder);
}
