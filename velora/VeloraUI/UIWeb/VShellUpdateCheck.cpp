// The framework's built-in update check, the bridge method "app.checkUpdate": the request's fields are
// normalised (app id, version, build, the product's sites), a local override file answers at once when there
// is one, and otherwise one detached worker asks the maker's service through the updater's HTTPS client and
// answers later. The workers are counted so that shutdown can wait for them (VWaitForUpdateChecks) before
// the process tears down what they use.
#include "velora/VeloraUI/UIWeb/VShellUpdateCheck.h"

#include <atomic>
#include <cstring>
#include <new>

#include "velora/VClasses/Base/VAscii.h"
#include "velora/VClasses/Base/VFolders.h"
#include "velora/VClasses/Base/VI18n.h"
#include "velora/VClasses/Base/VJson.h"
#include "velora/VClasses/Base/VJsonWriter.h"
#include "velora/VClasses/Base/VPath.h"
#include "velora/VClasses/Base/VSmallFile.h"
#include "velora/VClasses/Base/VStrCat.h"
#include "velora/VClasses/Base/VThread.h"
#include "velora/VClasses/Base/VUrlCheck.h"
#include "velora/VClasses/Base/VVersion.h"
#include "velora/VClasses/Net/VUpdaterClient.h"
#include "velora/VeloraUI/UIWeb/VWebShellWin.h"

namespace {

// kUpdateOverrideMax is the largest local override file that is read.
constexpr uint32_t kUpdateOverrideMax = 65536;
// kUpdateBodyCap is the largest service answer accepted.
constexpr int64_t kUpdateBodyCap = 65536;
// kUpdateWaitStepMs is how often WaitForUpdateChecks looks at the worker count.
constexpr uint32_t kUpdateWaitStepMs = 5;
// kDefaultBuild is the build of a version whose number is 0.
constexpr uint64_t kDefaultBuild = 10000;

std::atomic<int32_t> g_updateWorkers{0};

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

VStringA WithoutVersionPrefix(const VStringA &version) {
    if (version[0] == 'v' || version[0] == 'V')
        return version.Mid(1);
    return version;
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

// UpdateRequest holds a request's fields after normalising.
struct UpdateRequest {
    VStringA appId;
    VStringA appName;
    VStringA version;
    uint64_t build = 0;
    VStringA dataDir;
    VStringA siteZh;
    VStringA siteEn;
    VStringA site;
    VStringA checkUrl;
};

UpdateRequest ReadUpdateRequest(const VJsonValue *object) {
    UpdateRequest r;
    r.appId = StringOr(object, "app", "appId");
    r.appName = VJsonFieldString(object, "appName", "");
    r.version = StringOr(object, "version", "currentVersion");
    if (r.version.IsEmpty())
        r.version = "1.0.0";
    bool present = false;
    int64_t build = NumberField(object, "build", &present);
    if (!present)
        build = NumberField(object, "currentBuild", &present);
    r.build = static_cast<uint64_t>(build);
    r.dataDir = VJsonFieldString(object, "dataDir", "");
    r.siteZh = StringOr(object, "urlZh", "url");
    r.siteEn = VJsonFieldString(object, "urlEn", "");
    VStringA lang = VJsonFieldString(object, "lang", "");

    if (r.appId.IsEmpty())
        r.appId = AppIdFromSite(r.siteZh);
    if (r.appId.IsEmpty())
        r.appId = AppIdFromSite(r.siteEn);
    if (!VIsSafeToken(r.appId.CStr()))
        r.appId = "zelvan";
    if (!VIsSafeToken(r.dataDir.CStr()))
        r.dataDir = VStringA();
    r.version = WithoutVersionPrefix(r.version);
    if (r.version.IsEmpty())
        r.version = "1.0.0";
    if (r.build == 0) {
        r.build = VVersionNumber(r.version.CStr());
        if (r.build == 0)
            r.build = kDefaultBuild;
    }
    VStringA platform(kVUpdatePlatformAddress);
    if (!VIsSafeHttpsUrl(r.siteZh) || r.siteZh.Find(platform.CStr()) != 0)
        r.siteZh = VStrCat(platform, r.appId);
    VStringA product = VStrCat("https://", r.appId, ".", kVProductSiteDomain);
    bool enKept = VIsSafeHttpsUrl(r.siteEn) && VAsciiStartsWithNoCase(r.siteEn.CStr(), static_cast<size_t>(r.siteEn.GetLength()), product.CStr()) &&
                  (r.siteEn.GetLength() == product.GetLength() || r.siteEn[product.GetLength()] == '/');
    if (!enKept)
        r.siteEn = product;
    bool english =
        lang.Compare("en") == 0 || lang.Compare("en-US") == 0 || VI18nEffectiveLang() == kVI18nEnglish;
    r.site = english ? r.siteEn : r.siteZh;
    VStringA base = english ? product : platform.Left(platform.GetLength() - 1);
    r.checkUrl = VUpdateCheckUrl(base, r.appId, r.version, r.build);
    return r;
}

// ReadOverride returns the first local override text, or the empty string.
VStringA ReadOverride(const UpdateRequest &r) {
    VStringA folders[5];
    int count = 0;
    if (!r.dataDir.IsEmpty()) {
        folders[count++] = VPathJoin(VGetAppDataDir(), r.dataDir);
        folders[count++] = VPathJoin(VGetLocalAppDataDir(), r.dataDir);
        folders[count++] = VPathJoin(VPathJoin(VGetLocalAppDataDir(), VStringA("Zelvan")), r.dataDir);
    }
    folders[count++] = VPathJoin(VGetAppDataDir(), r.appId);
    folders[count++] = VPathJoin(VGetLocalAppDataDir(), r.appId);
    for (int i = 0; i < count; ++i) {
        if (folders[i].IsEmpty())
            continue;
        VStringA text = VReadFileText(VPathJoin(folders[i], VStringA(kVUpdateOverrideFile)), kUpdateOverrideMax);
        if (!text.IsEmpty())
            return text;
    }
    return VStringA();
}

VStringA Answer(const UpdateRequest &r, int status, const VStringA &body) {
    return VWebShellWin::RunUpdateCheck(r.appId, r.version, r.build, r.siteZh, r.siteEn, r.site, r.checkUrl,
                                        status, body);
}

// UpdateJob is one network check, owned by its worker thread.
struct UpdateJob {
    UpdateRequest request;
    VBridgeReply reply = VBridgeReply::InitNull();
    ~UpdateJob() { VBridgeReply::Release(&reply); }
};

} // namespace

VStringA VUpdateCheckUrl(const VStringA &origin, const VStringA &app, const VStringA &version, uint64_t build) {
    return VStrCat(origin, kVUpdateCheckPath, "?app=", VPercentEncode(app), "&version=", VPercentEncode(version),
                   "&build=", VStringA::FromUInt64(build));
}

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
        VUpdaterClient client;
        client.requestTimeoutMs = kVUpdateCheckTimeoutMs;
        client.maxJsonBytes = kUpdateBodyCap;
        const UpdateRequest &r = job->request;
        client.userAgent = VStrCat(r.appName.IsEmpty() ? r.appId : r.appName, "/", r.version);
        VStringA body;
        int status = client.GetJson(r.checkUrl.CStr(), &body);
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
    bool checked = false;
    bool hasUpdate = false;
    VStringA latestVersion = currentVersion;
    uint64_t latestBuild = currentBuild;
    VStringA download = site;
    VStringA notes;
    if (httpStatus == 200 && !body.IsEmpty()) {
        checked = true;
        const char *text = body.CStr();
        if (body.GetLength() >= 3 && memcmp(text, "\xEF\xBB\xBF", 3) == 0)
            text += 3;
        VJsonValue root;
        if (VJsonParse(&root, text) == kJsonOk) {
            if (VJsonGetType(&root) == kJsonObject) {
                VStringA v = WithoutVersionPrefix(StringOr(&root, "version", "latest_version"));
                bool present = false;
                int64_t b = NumberField(&root, "build", &present);
                if (b <= 0)
                    b = NumberField(&root, "latest_build", &present);
                if (b <= 0)
                    b = static_cast<int64_t>(VVersionNumber(v.CStr()));
                VStringA url = StringOr(&root, "download_url", "url");
                if (VIsSafeHttpsUrl(url))
                    download = url;
                notes = StringOr(&root, "notes", "changelog");
                if (static_cast<uint64_t>(b) > currentBuild) {
                    hasUpdate = true;
                    latestBuild = static_cast<uint64_t>(b);
                    if (!v.IsEmpty())
                        latestVersion = v;
                } else {
                    if (!v.IsEmpty())
                        latestVersion = v;
                    if (b != 0)
                        latestBuild = static_cast<uint64_t>(b);
                }
            }
            VJsonFree(&root);
        }
    }
    VJsonWriter out;
    VJsonWriter::BeginObject(&out);
    VJsonWriter::FieldBool(&out, "ok", true);
    VJsonWriter::FieldBool(&out, "checkedOk", checked);
    VJsonWriter::FieldBool(&out, "hasUpdate", hasUpdate);
    VJsonWriter::FieldString(&out, "app", appId.CStr());
    VJsonWriter::FieldString(&out, "version", latestVersion.CStr());
    VJsonWriter::FieldString(&out, "currentVersion", currentVersion.CStr());
    VJsonWriter::FieldString(&out, "currentVer", VStrCat("v", currentVersion).CStr());
    VJsonWriter::FieldString(&out, "latestVersion", latestVersion.CStr());
    VJsonWriter::FieldString(&out, "latestVer", VStrCat("v", latestVersion).CStr());
    VJsonWriter::FieldUInt(&out, "build", currentBuild);
    VJsonWriter::FieldUInt(&out, "latestBuild", latestBuild);
    VJsonWriter::FieldString(&out, "downloadUrl", download.CStr());
    VJsonWriter::FieldString(&out, "url", download.CStr());
    VJsonWriter::FieldString(&out, "siteUrl", site.CStr());
    VJsonWriter::FieldString(&out, "officialUrl", site.CStr());
    VJsonWriter::FieldString(&out, "officialUrlZh", siteZh.CStr());
    VJsonWriter::FieldString(&out, "officialUrlEn", siteEn.CStr());
    VJsonWriter::FieldString(&out, "checkUrl", checkUrl.CStr());
    VJsonWriter::FieldString(&out, "notes", notes.CStr());
    VJsonWriter::EndObject(&out);
    return out.text;
}
