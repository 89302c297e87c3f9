// The framework's built-in update check, the bridge method "app.checkUpdate": the request's fields are read
// (app id, version, build, the product's sites) and normalised, a local override file answers at once when
// there is one, and otherwise one detached worker asks the maker's service and answers later. The workers are
// counted so that shutdown can wait for them (VWaitForUpdateChecks) before the process tears down what they
// use.
#include "velora/VeloraUI/UIWeb/VShellUpdateCheck.h"

#include <atomic>
#include <new>

#include "velora/VClasses/Base/VFolders.h"
#include "velora/VClasses/Base/VI18n.h"
#include "velora/VClasses/Base/VJson.h"
#include "velora/VClasses/Base/VJsonWriter.h"
#include "velora/VClasses/Base/VStrCat.h"
#include "velora/VClasses/Base/VThread.h"
#include "velora/VClasses/Base/VUrlCheck.h"
#include "velora/VeloraUI/UIWeb/VWebShellWin.h"

namespace {

// kUpdateWaitStepMs is how often WaitForUpdateChecks looks at the worker count.
constexpr uint32_t kUpdateWaitStepMs = 5;

std::atomic<int32_t> g_updateWorkers{0};

bool AcceptHttpsDownload(const VStringA &url) {
    return VIsSafeHttpsUrl(url);
}

// ToInt64 truncates |value| toward zero; NaN and values outside the 64-bit range give the smallest 64-bit
// integer, as the processor's own conversion reports them (a plain cast would be undefined).
int64_t ToInt64(double value) {
    if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0))
        return INT64_MIN;
    return static_cast<int64_t>(value);
}

// NumberField returns the number member |name| converted by ToInt64; |present| tells whether it was a number.
int64_t NumberField(const VJsonValue *object, const char *name, bool *present) {
    const VJsonValue *member = object ? VJsonObjectGet(object, name) : nullptr;
    *present = member && (VJsonGetType(member) == kJsonNumber || VJsonGetType(member) == kJsonNumberAlt);
    return *present ? ToInt64(VJsonGetNumber(member)) : 0;
}

// StringOr returns the string member |first|, else (when that is empty) the member |second|.
VStringA StringOr(const VJsonValue *object, const char *first, const char *second) {
    VStringA value = VJsonFieldString(object, first, "");
    if (value.IsEmpty() && second)
        value = VJsonFieldString(object, second, "");
    return value;
}

// AppIdFromSite finds an app id in a site address: the path segment after the platform host, or the first
// label of a product site.
VStringA AppIdFromSite(const VStringA &site) {
    VStringA hostSlash = VStrCat(kVUpdatePlatformHost, "/");
    int at = site.Find(hostSlash.CStr());
    if (at >= 0) {
        int start = at + hostSlash.GetLength();
        int end = start;
        while (end < site.GetLength() && site[end] != '#' && site[end] != '/' && site[end] != '?')
            ++end;
        if (end > start)
            return site.Mid(start, end - start);
        return VStringA();
    }
    int scheme = site.Find("://");
    if (scheme < 0)
        return VStringA();
    VStringA domain(kVProductSiteDomain);
    int dot = domain.Find('.');
    VStringA label = VStrCat(".", dot > 0 ? domain.Left(dot) : domain, ".");
    int found = site.Find(label.CStr(), scheme + 3);
    if (found < 0)
        return VStringA();
    return site.Mid(scheme + 3, found - scheme - 3);
}

// UpdateRequest holds a request's fields after normalising, with the check's starting result.
struct UpdateRequest {
    VStringA appName;
    VStringA dataDir;
    VUpdateCheckResult start;
};

UpdateRequest ReadUpdateRequest(const VJsonValue *object) {
    UpdateRequest r;
    VStringA appId = StringOr(object, "app", "appId");
    r.appName = VJsonFieldString(object, "appName", "");
    VStringA version = VUpdateVersion(StringOr(object, "version", "currentVersion").CStr());
    bool present = false;
    int64_t build = NumberField(object, "build", &present);
    if (!present)
        build = NumberField(object, "currentBuild", &present);
    r.dataDir = VJsonFieldString(object, "dataDir", "");
    VStringA siteZh = StringOr(object, "urlZh", "url");
    VStringA siteEn = VJsonFieldString(object, "urlEn", "");
    VStringA lang = VJsonFieldString(object, "lang", "");

    if (appId.IsEmpty())
        appId = AppIdFromSite(siteZh);
    if (appId.IsEmpty())
        appId = AppIdFromSite(siteEn);
    if (!VIsSafeToken(r.dataDir.CStr()))
        r.dataDir = VStringA();
    bool english =
        lang.Compare("en") == 0 || lang.Compare("en-US") == 0 || VI18nEffectiveLang() == kVI18nEnglish;
    VStringA app = VUpdateAppId(appId.CStr());
    VUpdateStart(kVShellUpdatePolicy, app, version, VUpdateBuild(static_cast<uint64_t>(build), version),
                 siteZh, siteEn, english, &r.start);
    return r;
}

// ReadOverride returns the first local override text, or the empty string.
VStringA ReadOverride(const UpdateRequest &r) {
    VUpdateOverrideSearch search;
    search.appData = VGetAppDataDir();
    search.local = VGetLocalAppDataDir();
    search.overrideFolder = r.dataDir.CStr();
    search.appId = r.start.app.CStr();
    return VUpdateFindOverride(search);
}

VStringA Answer(const UpdateRequest &r, int status, const VStringA &body) {
    const VUpdateCheckResult &s = r.start;
    return VWebShellWin::RunUpdateCheck(s.app, s.version, s.build, s.officialUrlZh, s.officialUrlEn,
                                        s.officialUrl, s.checkUrl, status, body);
}

// UpdateJob is one network check, owned by its worker thread.
struct UpdateJob {
    UpdateRequest request;
    VBridgeReply reply = VBridgeReply::InitNull();
    ~UpdateJob() { VBridgeReply::Release(&reply); }
};

} // namespace

const VUpdatePolicy kVShellUpdatePolicy = {
    /*pagesOnMakerSites=*/true,
    /*bareVIsFallbackVersion=*/false,
    /*strictBuilds=*/false,
    /*checkedNeedsObject=*/false,
    /*keepBuildWithoutVersion=*/true,
    /*acceptDownload=*/AcceptHttpsDownload,
};

void VWebShellWin::AppCheckUpdate(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    UpdateRequest request = ReadUpdateRequest(args->value);
    VStringA override = ReadOverride(request);
    if (!override.IsEmpty()) {
        VBridgeReply::ResolveAndRelease(reply, Answer(request, 200, override).CStr());
        return;
    }
    UpdateJob *job = new (std::nothrow) UpdateJob;
    if (job) {
        job->request = request;
        VBridgeReply::Assign(&job->reply, *reply);
        g_updateWorkers.fetch_add(1, std::memory_order_acq_rel);
        uint32_t threadId = 0;
        if (VThreadCreate(UpdateCheckThread, job, &threadId)) {
            VThreadDetach(threadId);
            VBridgeReply::Release(reply);
            return;
        }
        g_updateWorkers.fetch_sub(1, std::memory_order_acq_rel);
        delete job; // its reference goes; ours still answers below
    }
    VBridgeReply::ResolveAndRelease(reply, Answer(request, 0, VStringA()).CStr());
}

int64_t VWebShellWin::UpdateCheckThread(void *argument) {
    UpdateJob *job = static_cast<UpdateJob *>(argument);
    {
        const UpdateRequest &r = job->request;
        VStringA agent = VUpdateUserAgent(r.appName.IsEmpty() ? r.start.app : r.appName, r.start.version);
        VStringA body;
        int status = VUpdateFetch(r.start.checkUrl, agent, &body);
        VBridgeReply::Resolve(job->reply, Answer(r, status, body).CStr());
        delete job;
    }
    g_updateWorkers.fetch_sub(1, std::memory_order_acq_rel);
    return 0;
}

bool VWaitForUpdateChecks(uint32_t milliseconds) {
    uint32_t waited = 0;
    while (g_updateWorkers.load(std::memory_order_acquire) > 0) {
        if (waited >= milliseconds)
            return false;
        VThreadSleep(kUpdateWaitStepMs);
        waited += kUpdateWaitStepMs;
    }
    return true;
}

VStringA VWebShellWin::RunUpdateCheck(const VStringA &appId, const VStringA &currentVersion,
                                      uint64_t currentBuild, const VStringA &siteZh, const VStringA &siteEn,
                                      const VStringA &site, const VStringA &checkUrl, int httpStatus,
                                      const VStringA &body) {
    VUpdateCheckResult result;
    result.app = appId;
    result.version = currentVersion;
    result.build = currentBuild;
    result.latestVersion = currentVersion;
    result.latestBuild = currentBuild;
    result.officialUrlZh = siteZh;
    result.officialUrlEn = siteEn;
    result.officialUrl = site;
    result.downloadUrl = site;
    result.checkUrl = checkUrl;
    VUpdateReadAnswer(kVShellUpdatePolicy, httpStatus, body, &result);
    return VUpdateAnswerJson(result);
}
