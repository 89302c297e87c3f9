// The update checks' shared steps; see VUpdateCheckCore.h.
#include "velora/VeloraUI/UIWeb/VUpdateCheckCore.h"

#include <cmath>
#include <cstring>

#include "velora/VClasses/Base/VAscii.h"
#include "velora/VClasses/Base/VJson.h"
#include "velora/VClasses/Base/VJsonWriter.h"
#include "velora/VClasses/Base/VPath.h"
#include "velora/VClasses/Base/VSmallFile.h"
#include "velora/VClasses/Base/VStrCat.h"
#include "velora/VClasses/Base/VUrlCheck.h"
#include "velora/VClasses/Base/VVersion.h"
#include "velora/VClasses/Net/VUpdaterClient.h"

namespace {

// kFallbackApp is the app id used when the request's is not a safe token.
constexpr const char *kFallbackApp = "zelvan";
// kFallbackVersion is the version of an empty version text.
constexpr const char *kFallbackVersion = "1.0.0";
// kFallbackUserAgent is sent when the app name and version leave no printable byte.
constexpr const char *kFallbackUserAgent = "Zelvan/1.0.0";
// kMakerFolder is the maker's folder under the local application-data folder.
constexpr const char *kMakerFolder = "Zelvan";
// kOverrideFolderCount is the number of override folders searched at most.
constexpr int kOverrideFolderCount = 7;
// kByteOrderMark is the UTF-8 byte-order mark an answer may start with.
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr int kByteOrderMarkLength = 3;

bool HasVersionPrefix(const VStringA &version) {
    return version[0] == 'v' || version[0] == 'V';
}

VStringA StringOr(const VJsonValue *object, const char *first, const char *second) {
    VStringA value = VJsonFieldString(object, first, "");
    if (value.IsEmpty())
        value = VJsonFieldString(object, second, "");
    return value;
}

// AnswerVersion drops one leading "v" or "V" of an answer's version; a text that was only that letter reads
// as the fallback version or as no version, as the policy says.
VStringA AnswerVersion(const VUpdatePolicy &policy, const VStringA &version) {
    if (!HasVersionPrefix(version))
        return version;
    if (version.GetLength() == 1)
        return policy.bareVIsFallbackVersion ? VStringA(kFallbackVersion) : VStringA();
    return version.Mid(1);
}

// AnswerBuild reads the member |name| as a build number, 0 when it gives none. Strict: a number above 0, at
// most 2^53 and integral. Lenient: a number truncated toward zero, counted when that is above 0 and within
// the signed 64-bit range.
uint64_t AnswerBuild(const VUpdatePolicy &policy, const VJsonValue *object, const char *name) {
    const VJsonValue *member = VJsonObjectGet(object, name);
    if (!member || (VJsonGetType(member) != kJsonNumber && VJsonGetType(member) != kJsonNumberAlt))
        return 0;
    double value = VJsonGetNumber(member);
    if (policy.strictBuilds) {
        if (!(value > 0.0 && value <= kVUpdateMaxBuild) || std::floor(value) != value)
            return 0;
        return static_cast<uint64_t>(value);
    }
    if (!(value >= 1.0 && value < 9223372036854775808.0))
        return 0;
    return static_cast<uint64_t>(static_cast<int64_t>(value));
}

// OriginOf cuts |url| before the first "/" after its "://" (the whole text when there is none).
VStringA OriginOf(const VStringA &url) {
    int scheme = url.Find("://");
    if (scheme < 0)
        return url;
    int slash = url.Find('/', scheme + 3);
    return slash < 0 ? url : url.Left(slash);
}

// OnProductSite tells whether |page| is on |product| (the product's own site): that address, case aside,
// followed by the end or a slash.
bool OnProductSite(const VStringA &page, const VStringA &product) {
    if (!VAsciiStartsWithNoCase(page.CStr(), static_cast<size_t>(page.GetLength()), product.CStr()))
        return false;
    return page.GetLength() == product.GetLength() || page[product.GetLength()] == '/';
}

// Under joins |name| below |base|; an unknown base gives no folder, since joining with an empty base would
// search a relative folder of the working directory instead.
VStringA Under(const VStringA &base, const char *name) {
    return base.IsEmpty() ? VStringA() : VPathJoin(base, VStringA(name));
}

} // namespace

VStringA VUpdateAppId(const char *appId) {
    return VIsSafeToken(appId) ? VStringA(appId) : VStringA(kFallbackApp);
}

VStringA VUpdateVersion(const char *version) {
    VStringA text(version ? version : "");
    if (HasVersionPrefix(text))
        text = text.Mid(1);
    return text.IsEmpty() ? VStringA(kFallbackVersion) : text;
}

uint64_t VUpdateBuild(uint64_t build, const VStringA &version) {
    if (build == 0)
        build = VVersionNumber(version.CStr());
    return build == 0 ? kVUpdateDefaultBuild : build;
}

void VUpdateStart(const VUpdatePolicy &policy, const VStringA &app, const VStringA &version, uint64_t build,
                  const VStringA &pageZh, const VStringA &pageEn, bool english, VUpdateCheckResult *result) {
    result->app = app;
    result->version = version;
    result->build = build;
    VStringA product = VStrCat("https://", app, ".", kVProductSiteDomain);
    bool keepZh, keepEn;
    if (policy.pagesOnMakerSites) {
        keepZh = VIsSafeHttpsUrl(pageZh) && pageZh.Find(kVUpdatePlatformAddress) == 0;
        keepEn = VIsSafeHttpsUrl(pageEn) && OnProductSite(pageEn, product);
    } else {
        keepZh = !pageZh.IsEmpty() && VIsHttpsOrLoopbackUrl(pageZh);
        keepEn = !pageEn.IsEmpty() && VIsHttpsOrLoopbackUrl(pageEn);
    }
    result->officialUrlZh = keepZh ? pageZh : VStrCat(kVAppPlatformOrigin, "/", app);
    result->officialUrlEn = keepEn ? pageEn : product;
    result->officialUrl = english ? result->officialUrlEn : result->officialUrlZh;
    result->downloadUrl = result->officialUrl;
    result->latestVersion = version;
    result->latestBuild = build;
    // On the maker's sites the English page's origin is the product site, written as the maker writes it.
    VStringA englishOrigin = policy.pagesOnMakerSites ? product : OriginOf(result->officialUrlEn);
    VStringA base = english ? englishOrigin : VStringA(kVAppPlatformOrigin);
    result->checkUrl = VUpdateCheckUrl(base, app, version, build);
}

VStringA VUpdateCheckUrl(const VStringA &origin, const VStringA &app, const VStringA &version,
                         uint64_t build) {
    return VStrCat(origin, kVUpdateCheckPath, "?app=", VPercentEncode(app),
                   "&version=", VPercentEncode(version), "&build=", VStringA::FromUInt64(build));
}

VStringA VUpdateFindOverride(const VUpdateOverrideSearch &search) {
    VStringA maker = Under(search.local, kMakerFolder);
    VStringA folders[kOverrideFolderCount];
    int count = 0;
    if (VIsSafeToken(search.overrideFolder)) {
        folders[count++] = Under(search.appData, search.overrideFolder);
        folders[count++] = Under(search.local, search.overrideFolder);
        folders[count++] = Under(maker, search.overrideFolder);
    }
    if (VIsSafeToken(search.appName)) {
        folders[count++] = Under(search.appData, search.appName);
        folders[count++] = Under(maker, search.appName);
    }
    if (VIsSafeToken(search.appId)) {
        folders[count++] = Under(search.appData, search.appId);
        folders[count++] = Under(search.local, search.appId);
    }
    for (int i = 0; i < count; ++i) {
        VStringA text = VUpdateReadOverride(folders[i]);
        if (!text.IsEmpty())
            return text;
    }
    return VStringA();
}

VStringA VUpdateReadOverride(const VStringA &folder) {
    if (folder.IsEmpty())
        return VStringA();
    return VReadFileText(VPathJoin(folder, VStringA(kVUpdateOverrideFile)), kVUpdateAnswerCap);
}

VStringA VUpdateUserAgent(const VStringA &name, const VStringA &version) {
    VStringA whole = VStrCat(name, "/", version);
    VStringA agent;
    for (int i = 0; i < whole.GetLength() && agent.GetLength() < kVUpdateUserAgentMax; ++i) {
        unsigned char c = static_cast<unsigned char>(whole[i]);
        if (c >= 0x20 && c <= 0x7E)
            agent += static_cast<char>(c);
    }
    return agent.IsEmpty() ? VStringA(kFallbackUserAgent) : agent;
}

int32_t VUpdateFetch(const VStringA &url, const VStringA &userAgent, VStringA *body) {
    VUpdaterClient client;
    client.requestTimeoutMs = kVUpdateCheckTimeoutMs;
    client.maxJsonBytes = kVUpdateAnswerCap;
    client.userAgent = userAgent;
    return client.GetJson(url.CStr(), body);
}

void VUpdateReadAnswer(const VUpdatePolicy &policy, int32_t status, const VStringA &body,
                       VUpdateCheckResult *result) {
    result->httpStatus = status;
    if (status != 200 || body.IsEmpty() || body.GetLength() > kVUpdateAnswerCap)
        return;
    if (!policy.checkedNeedsObject)
        result->checked = true;
    const char *text = body.CStr();
    if (body.GetLength() >= kByteOrderMarkLength &&
        std::memcmp(text, kByteOrderMark, kByteOrderMarkLength) == 0)
        text += kByteOrderMarkLength;
    VJsonValue root;
    if (VJsonParse(&root, text) != kJsonOk)
        return;
    if (VJsonGetType(&root) != kJsonObject) {
        VJsonFree(&root);
        return;
    }
    result->checked = true;
    VStringA latestVersion = AnswerVersion(policy, StringOr(&root, "version", "latest_version"));
    uint64_t latestBuild = AnswerBuild(policy, &root, "build");
    if (latestBuild == 0)
        latestBuild = AnswerBuild(policy, &root, "latest_build");
    // A non-empty "download_url" is the candidate even when it is refused; "url" only stands in for an
    // absent or empty one.
    VStringA download = StringOr(&root, "download_url", "url");
    if (!download.IsEmpty() && policy.acceptDownload(download))
        result->downloadUrl = download;
    result->notes = StringOr(&root, "notes", "changelog");
    if (latestBuild == 0)
        latestBuild = latestVersion.IsEmpty() ? 0 : VVersionNumber(latestVersion.CStr());
    VJsonFree(&root);

    if (latestBuild > result->build) {
        result->hasUpdate = true;
        result->latestBuild = latestBuild;
        if (!latestVersion.IsEmpty())
            result->latestVersion = latestVersion;
        return;
    }
    if (!latestVersion.IsEmpty())
        result->latestVersion = latestVersion;
    if (latestBuild != 0 && (!latestVersion.IsEmpty() || policy.keepBuildWithoutVersion))
        result->latestBuild = latestBuild;
}

VStringA VUpdateAnswerJson(const VUpdateCheckResult &r) {
    VJsonWriter out;
    VJsonWriter::BeginObject(&out);
    VJsonWriter::FieldBool(&out, "ok", true);
    VJsonWriter::FieldBool(&out, "checkedOk", r.checked);
    VJsonWriter::FieldBool(&out, "hasUpdate", r.hasUpdate);
    VJsonWriter::FieldString(&out, "app", r.app.CStr());
    VJsonWriter::FieldString(&out, "version", r.latestVersion.CStr());
    VJsonWriter::FieldString(&out, "currentVersion", r.version.CStr());
    VJsonWriter::FieldString(&out, "currentVer", VStrCat("v", r.version).CStr());
    VJsonWriter::FieldString(&out, "latestVersion", r.latestVersion.CStr());
    VJsonWriter::FieldString(&out, "latestVer", VStrCat("v", r.latestVersion).CStr());
    VJsonWriter::FieldUInt(&out, "build", r.build);
    VJsonWriter::FieldUInt(&out, "latestBuild", r.latestBuild);
    VJsonWriter::FieldString(&out, "downloadUrl", r.downloadUrl.CStr());
    VJsonWriter::FieldString(&out, "url", r.downloadUrl.CStr());
    VJsonWriter::FieldString(&out, "siteUrl", r.officialUrl.CStr());
    VJsonWriter::FieldString(&out, "officialUrl", r.officialUrl.CStr());
    VJsonWriter::FieldString(&out, "officialUrlZh", r.officialUrlZh.CStr());
    VJsonWriter::FieldString(&out, "officialUrlEn", r.officialUrlEn.CStr());
    VJsonWriter::FieldString(&out, "checkUrl", r.checkUrl.CStr());
    VJsonWriter::FieldString(&out, "notes", r.notes.CStr());
    VJsonWriter::EndObject(&out);
    return out.text;
}
