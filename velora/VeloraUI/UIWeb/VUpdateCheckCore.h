// What the framework's built-in update check (VShellUpdateCheck) and the editor's (VUpdateCheck) share: the
// maker's addresses, the caps and the time-out, the request's normalising, the search for a local override
// file, the one transfer, reading the answer with its decision, and the answer object for the page. The two
// checks differ only in the data of a VUpdatePolicy and in where their request comes from.
//
// The service answer and the override share one form: a JSON object with "version"/"latest_version",
// "build"/"latest_build", "download_url"/"url" and "notes"/"changelog".
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VStringA.h"

// kVUpdatePlatformAddress is the maker's app platform (a setting of the maker): "https://", its host and a
// final slash; a product's Chinese page lives below it.
constexpr const char *kVUpdatePlatformAddress = "https://apps.zelvan.com/";
// kVUpdatePlatformHost is the host of kVUpdatePlatformAddress.
constexpr const char *kVUpdatePlatformHost = "apps.zelvan.com";
// kVProductSiteDomain is the domain of the products' own sites: "https://" + app id + "." + this domain.
constexpr const char *kVProductSiteDomain = "zelvan.com";
// kVAppPlatformOrigin is the app platform's web and service origin: kVUpdatePlatformAddress without its final
// slash. The Chinese check asks it, and a product's Chinese page is this origin + "/" + app id.
constexpr const char *kVAppPlatformOrigin = "https://apps.zelvan.com";
// kVMakerHomePage is the maker's home page, the identity's default home-page URL.
constexpr const char *kVMakerHomePage = "https://www.zelvan.com/";

// kVUpdateCheckTimeoutMs is the time-out of one update-check request; shutdown waits at most this long for
// the built-in check's workers.
constexpr int32_t kVUpdateCheckTimeoutMs = 4500;
// kVUpdateRequestTimeoutMs is the same time-out under the editor's name.
constexpr int32_t kVUpdateRequestTimeoutMs = kVUpdateCheckTimeoutMs;
// kVUpdateAnswerCap is the largest service answer or override file accepted, in bytes.
constexpr int kVUpdateAnswerCap = 65536;
// kVUpdateMaxBuild is the largest build number a strict policy takes from an answer: 2^53, the last integer a
// JSON number (a double) holds exactly.
constexpr double kVUpdateMaxBuild = 9007199254740992.0;
// kVUpdateDefaultBuild is the current build when neither the request nor its version gives one.
constexpr uint64_t kVUpdateDefaultBuild = 10000;
// kVUpdateUserAgentMax is the longest user agent sent.
constexpr int kVUpdateUserAgentMax = 128;

// kVUpdateCheckPath is the update service's check path below an origin.
constexpr const char *kVUpdateCheckPath = "/api/v1/update/check";
// kVUpdateOverrideFile is the name of the local file whose text answers an update check in place of the
// service.
constexpr const char *kVUpdateOverrideFile = "update_override.json";

// VUpdatePolicy is what one check does differently from the other.
struct VUpdatePolicy {
    // A product page is kept only on the maker's sites (the Chinese one below kVUpdatePlatformAddress, the
    // English one on the product's own site); otherwise any https or loopback page is kept.
    bool pagesOnMakerSites;
    // An answer's version that is only "v" or "V" reads as "1.0.0"; otherwise it reads as no version.
    bool bareVIsFallbackVersion;
    // An answer's build counts only when integral, above 0 and at most kVUpdateMaxBuild; otherwise any number
    // above 0 counts, truncated toward zero.
    bool strictBuilds;
    // "checkedOk" needs the answer to be a JSON object; otherwise any 200 answer with a body is checked.
    bool checkedNeedsObject;
    // Without an update, an answer's build is reported as the latest even when the answer names no version.
    bool keepBuildWithoutVersion;
    // acceptDownload decides whether an answer's download address replaces the product page.
    bool (*acceptDownload)(const VStringA &url);
};

// VUpdateCheckResult is the outcome of one check. Builds are compared and written as unsigned 64-bit numbers.
struct VUpdateCheckResult {
    bool checked = false;   // the answer was read (what counts depends on the policy)
    bool hasUpdate = false; // the latest build is above the current one
    int32_t httpStatus = 0; // the transfer's status; 200 for an override; -1 when the transfer failed
    VStringA app;
    VStringA version; // current version, without a leading v
    uint64_t build = 0;
    VStringA latestVersion;
    uint64_t latestBuild = 0;
    VStringA downloadUrl;
    VStringA officialUrl; // the English page when english is set, else the Chinese page
    VStringA officialUrlZh;
    VStringA officialUrlEn;
    VStringA checkUrl;
    VStringA notes;
};

// VUpdateAppId returns |appId| when it is a safe token, else "zelvan".
VStringA VUpdateAppId(const char *appId);
// VUpdateVersion drops one leading "v" or "V" of the current version text; empty gives "1.0.0".
VStringA VUpdateVersion(const char *version);
// VUpdateBuild returns |build|, else the version's number, else kVUpdateDefaultBuild.
uint64_t VUpdateBuild(uint64_t build, const VStringA &version);

// VUpdateStart fills |result| for a check of |app| at |version| and |build| before any answer: the product
// pages (|pageZh| and |pageEn| when the policy keeps them, else the defaults), the page in effect, the check
// address (the platform's origin, or in English the English page's origin), and the current version and
// build as the latest.
void VUpdateStart(const VUpdatePolicy &policy, const VStringA &app, const VStringA &version, uint64_t build,
                  const VStringA &pageZh, const VStringA &pageEn, bool english, VUpdateCheckResult *result);

// VUpdateCheckUrl returns <origin>/api/v1/update/check?app=<app>&version=<version>&build=<build>, with the
// app and the version percent-encoded. Both update checks ask this address.
VStringA VUpdateCheckUrl(const VStringA &origin, const VStringA &app, const VStringA &version,
                         uint64_t build);

// VUpdateOverrideSearch names the folders searched for an override file, first hit wins (F: the override
// folder, N: the app name, A: the app id; a name that is not a safe token skips its whole line; null or
// empty bases skip their folders):
//   appData/F, local/F, local/Zelvan/F;  appData/N, local/Zelvan/N;  appData/A, local/A.
struct VUpdateOverrideSearch {
    VStringA appData;                     // the roaming application-data folder
    VStringA local;                       // the local application-data folder
    const char *overrideFolder = nullptr; // F
    const char *appName = nullptr;        // N; null: not searched
    const char *appId = nullptr;          // A
};

// VUpdateFindOverride returns the first non-empty override text of the search, or the empty string.
VStringA VUpdateFindOverride(const VUpdateOverrideSearch &search);
// VUpdateReadOverride returns the text of the override file in |folder| (1 to kVUpdateAnswerCap bytes), or
// the empty string.
VStringA VUpdateReadOverride(const VStringA &folder);

// VUpdateUserAgent is name + "/" + version with only the bytes 0x20..0x7E, at most kVUpdateUserAgentMax of
// them ("Zelvan/1.0.0" when nothing printable is left).
VStringA VUpdateUserAgent(const VStringA &name, const VStringA &version);
// VUpdateFetch asks |url| with one HTTPS GET (time-out kVUpdateCheckTimeoutMs, answer cap kVUpdateAnswerCap)
// and returns the status (-1 when the transfer failed) with the body in |body|. Blocks the calling thread.
int32_t VUpdateFetch(const VStringA &url, const VStringA &userAgent, VStringA *body);

// VUpdateReadAnswer applies a transfer's |status| and |body| to |result| (filled by VUpdateStart) and decides
// whether there is an update. No failure is an error: an unusable answer leaves the current version latest.
void VUpdateReadAnswer(const VUpdatePolicy &policy, int32_t status, const VStringA &body,
                       VUpdateCheckResult *result);

// VUpdateAnswerJson renders |result| as the answer object the page reads.
VStringA VUpdateAnswerJson(const VUpdateCheckResult &result);
