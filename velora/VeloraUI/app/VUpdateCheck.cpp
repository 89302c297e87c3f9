// The editor's update check: request normalising, the override search, the one transfer, reading the answer,
// the decision and the answer object for the page.
#include "velora/VeloraUI/app/VUpdateCheck.h"

#include <math.h>
#include <string.h>

#include <initializer_list>

#include "velora/VClasses/Base/VFolders.h"
#include "velora/VClasses/Base/VJson.h"
#include "velora/VClasses/Base/VJsonWriter.h"
#include "velora/VClasses/Base/VPath.h"
#include "velora/VClasses/Base/VSmallFile.h"
#include "velora/VClasses/Base/VStrCat.h"
#include "velora/VClasses/Base/VUrlCheck.h"
#include "velora/VClasses/Base/VVersion.h"
#include "velora/VClasses/Net/VUpdaterClient.h"
#include "velora/VeloraUI/UIWeb/VShellUpdateCheck.h"

namespace {

// kFallbackApp is the app id used when the request's is not a safe token.
constexpr const char *kFallbackApp = "zelvan";

// kFallbackVersion is the version of an empty version text.
constexpr const char *kFallbackVersion = "1.0.0";

// kFallbackUserAgent is sent when the app name and version leave no printable byte.
constexpr const char *kFallbackUserAgent = "Zelvan/1.0.0";

// kMakerFolder is the maker's folder under the local application-data folder.
constexpr const char *kMakerFolder = "Zelvan";

// kMaxHostBytes is the longest host name (RFC 1035).
constexpr int kMaxHostBytes = 253;

// kOverrideFolderCount is the number of override folders searched at most.
constexpr int kOverrideFolderCount = 7;

VStringA Text(const char *text) {
    return VStringA(text ? text : "");
}

// WithoutPrefix drops one leading "v" or "V"; a text that was only that letter gives the fallback version.
VStringA WithoutPrefix(const VStringA &version) {
    if (version[0] != 'v' && version[0] != 'V')
        return version;
    if (version.GetLength() == 1)
        return VStringA(kFallbackVersion);
    return version.Mid(1);
}

VStringA StringOr(const VJsonValue *object, const char *first, const char *second) {
    VStringA value = VJsonFieldString(object, first, "");
    if (value.IsEmpty())
        value = VJsonFieldString(object, second, "");
    return value;
}

// ValidBuild reads the member |name| as a build number: a number above 0, at most 2^53 and integral, else 0.
uint64_t ValidBuild(const VJsonValue *object, const char *name) {
    const VJsonValue *member = VJsonObjectGet(object, name);
    if (!member || (VJsonGetType(member) != kJsonNumber && VJsonGetType(member) != kJsonNumberAlt))
        return 0;
    double value = VJsonGetNumber(member);
    if (!(value > 0.0 && value <= kVUpdateMaxBuild) || floor(value) != value)
        return 0;
    return (uint64_t)value;
}

// OriginOf cuts |url| before the first "/" after its "://" (the whole text when there is none).
VStringA OriginOf(const VStringA &url) {
    int scheme = url.Find("://");
    if (scheme < 0)
        return url;
    int slash = url.Find('/', scheme + 3);
    return slash < 0 ? url : url.Left(slash);
}

// UserAgent is name + "/" + version with only the bytes 0x20..0x7E, at most 128 of them.
VStringA UserAgent(const VStringA &name, const VStringA &version) {
    VStringA whole = name;
    whole += "/";
    whole += version;
    VStringA agent;
    for (int i = 0; i < whole.GetLength() && agent.GetLength() < kVUpdateUserAgentMax; ++i) {
        unsigned char c = (unsigned char)whole[i];
        if (c >= 0x20 && c <= 0x7E)
            agent += (char)c;
    }
    return agent.IsEmpty() ? VStringA(kFallbackUserAgent) : agent;
}

// FindOverride returns the first non-empty override text of the seven folders.
VStringA FindOverride(const VUpdateCheckRequest &request, const VStringA &app) {
    VStringA local = VGetLocalAppDataDir();
    VStringA maker = local.IsEmpty() ? VStringA() : VPathJoin(local, VStringA(kMakerFolder));
    VStringA folders[kOverrideFolderCount];
    int count = 0;
    // A folder under the local data folder is only searched when that folder is known; joining with an empty
    // base would search a relative folder of the working directory instead.
    auto under = [](const VStringA &base, const char *name) {
        return base.IsEmpty() ? VStringA() : VPathJoin(base, VStringA(name));
    };
    if (VIsSafeToken(request.overrideFolder)) {
        folders[count++] = VAppPlatform::AppDataFolderFor(request.overrideFolder);
        folders[count++] = under(local, request.overrideFolder);
        folders[count++] = under(maker, request.overrideFolder);
    }
    if (VIsSafeToken(request.appName)) {
        folders[count++] = VAppPlatform::AppDataFolderFor(request.appName);
        folders[count++] = under(maker, request.appName);
    }
    folders[count++] = VAppPlatform::AppDataFolderFor(app.CStr());
    folders[count++] = under(local, app.CStr());
    for (int i = 0; i < count; ++i) {
        VStringA text = VAppPlatform::ReadUpdateOverride(folders[i]);
        if (!text.IsEmpty())
            return text;
    }
    return VStringA();
}

// ReadAnswer applies a service answer (or override) to |result|; the decision of the last step included.
void ReadAnswer(const VUpdateCheckRequest &request, const VStringA &body, VUpdateCheckResult *result) {
    const char *text = body.CStr();
    if (body.GetLength() >= 3 && (unsigned char)text[0] == 0xEF && (unsigned char)text[1] == 0xBB &&
        (unsigned char)text[2] == 0xBF)
        text += 3;
    VJsonValue root;
    if (VJsonParse(&root, text) != kJsonOk)
        return;
    if (VJsonGetType(&root) != kJsonObject) {
        VJsonFree(&root);
        return;
    }
    result->checked = true;
    VStringA latestVersion = StringOr(&root, "version", "latest_version");
    if (!latestVersion.IsEmpty())
        latestVersion = WithoutPrefix(latestVersion);
    uint64_t latestBuild = ValidBuild(&root, "build");
    if (latestBuild == 0)
        latestBuild = ValidBuild(&root, "latest_build");
    // A non-empty "download_url" is the candidate even when it is refused; "url" only stands in for an
    // absent or empty one.
    VStringA download = StringOr(&root, "download_url", "url");
    bool accepted =
        request.strictDownloadUrl ? VAppPlatform::IsOfficialDownloadUrl(download) : VIsSafeHttpsUrl(download);
    if (!download.IsEmpty() && accepted)
        result->downloadUrl = download;
    result->notes = StringOr(&root, "notes", "changelog");
    if (latestBuild < 1)
        latestBuild = latestVersion.IsEmpty() ? 0 : VVersionNumber(latestVersion.CStr());
    VJsonFree(&root);

    if (latestBuild > result->build) {
        result->hasUpdate = true;
        result->latestBuild = latestBuild;
        if (!latestVersion.IsEmpty())
            result->latestVersion = latestVersion;
        return;
    }
    if (!latestVersion.IsEmpty()) {
        result->latestVersion = latestVersion;
        if (latestBuild != 0)
            result->latestBuild = latestBuild;
    }
}

void AppendString(VStringA &out, const char *key, const VStringA &value) {
    out += ",\"";
    out += key;
    out += "\":\"";
    out += VJsonEscape(value.CStr());
    out += '"';
}

void AppendBool(VStringA &out, const char *key, bool value) {
    out += ",\"";
    out += key;
    out += value ? "\":true" : "\":false";
}

void AppendNumber(VStringA &out, const char *key, uint64_t value) {
    out += ",\"";
    out += key;
    out += "\":";
    out += VStringA::FromUInt64(value);
}

} // namespace

VUpdateCheckResult VAppPlatform::CheckUpdate(const VUpdateCheckRequest &request) {
    VUpdateCheckResult result;
    result.app = VIsSafeToken(request.appId) ? VStringA(request.appId) : VStringA(kFallbackApp);
    result.version = WithoutPrefix(Text(request.version));
    if (result.version.IsEmpty())
        result.version = kFallbackVersion;
    result.build = (uint64_t)request.build;
    if (result.build == 0)
        result.build = VVersionNumber(result.version.CStr());
    if (result.build == 0)
        result.build = kVUpdateDefaultBuild;

    VStringA zh = Text(request.pageUrlZh);
    VStringA en = Text(request.pageUrlEn);
    result.officialUrlZh =
        !zh.IsEmpty() && VIsHttpsOrLoopbackUrl(zh) ? zh : VStrCat(kVAppPlatformOrigin, "/", result.app);
    result.officialUrlEn = !en.IsEmpty() && VIsHttpsOrLoopbackUrl(en)
                               ? en
                               : VStrCat("https://", result.app, ".", kVProductSiteDomain);
    result.officialUrl = request.english ? result.officialUrlEn : result.officialUrlZh;
    result.downloadUrl = result.officialUrl;
    result.latestVersion = result.version;
    result.latestBuild = result.build;

    VStringA base = request.english ? OriginOf(result.officialUrlEn) : VStringA(kVAppPlatformOrigin);
    result.checkUrl =
        VUpdateCheckUrl(base, result.app, result.version, static_cast<uint64_t>(result.build));

    VStringA body = request.lookUpOverride ? FindOverride(request, result.app) : VStringA();
    if (!body.IsEmpty()) {
        result.httpStatus = 200;
    } else {
        VUpdaterClient client;
        client.requestTimeoutMs = kVUpdateRequestTimeoutMs;
        client.maxJsonBytes = kVUpdateAnswerCap;
        VStringA name = request.appName && request.appName[0] ? VStringA(request.appName) : result.app;
        client.userAgent = UserAgent(name, result.version);
        result.httpStatus = client.GetJson(result.checkUrl.CStr(), &body);
    }
    if (result.httpStatus == 200 && !body.IsEmpty() && body.GetLength() <= kVUpdateAnswerCap)
        ReadAnswer(request, body, &result);
    return result;
}

VStringA VAppPlatform::CheckUpdateJson(const VUpdateCheckRequest &request) {
    VUpdateCheckResult r = CheckUpdate(request);
    VStringA out = "{\"ok\":true";
    AppendBool(out, "checkedOk", r.checked);
    AppendBool(out, "hasUpdate", r.hasUpdate);
    AppendString(out, "app", r.app);
    AppendString(out, "version", r.latestVersion);
    AppendString(out, "currentVersion", r.version);
    AppendString(out, "currentVer", VStrCat("v", r.version));
    AppendString(out, "latestVersion", r.latestVersion);
    AppendString(out, "latestVer", VStrCat("v", r.latestVersion));
    AppendNumber(out, "build", r.build);
    AppendNumber(out, "latestBuild", r.latestBuild);
    AppendString(out, "downloadUrl", r.downloadUrl);
    AppendString(out, "url", r.downloadUrl);
    AppendString(out, "siteUrl", r.officialUrl);
    AppendString(out, "officialUrl", r.officialUrl);
    AppendString(out, "officialUrlZh", r.officialUrlZh);
    AppendString(out, "officialUrlEn", r.officialUrlEn);
    AppendString(out, "checkUrl", r.checkUrl);
    AppendString(out, "notes", r.notes);
    out += "}";
    return out;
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
    VStringA base = VGetAppDataDir();
    if (base.IsEmpty())
        base = VGetExeDir();
    if (base.IsEmpty())
        base = ".";
    return VPathJoin(base, VStringA(name));
}

VStringA VAppPlatform::ReadUpdateOverride(const VStringA &folder) {
    if (folder.IsEmpty())
        return VStringA();
    VStringA path = VPathJoin(folder, VStringA(kVUpdateOverrideFile));
    if (!VPathExists(path))
        return VStringA();
    return VReadFileText(path, kVUpdateAnswerCap);
}
