// The framework's client of the maker's app platform: the program's identity, its per-user data folder, a
// persistent install id, a cached user profile, the start of the crash reporter, the editor's update check
// (VUpdateCheck.h) and a throw-away data folder for the self-test.
//
// `main` hands over the identity (SetAppInfo), starts the client before the document store (Startup) and
// shuts it down after the editor's bridge methods (Shutdown); the process-exit destructors shut it down once
// more. Everything here runs on the UI thread.
#pragma once

#include <stdint.h>

#include "velora/VClasses/Base/VStringA.h"

struct VJsonValue;
struct VUpdateCheckRequest;
struct VUpdateCheckResult;

// VAppInfo is the application identity: seven UTF-8 texts that must live as long as the process (main
// passes string literals; the client keeps the pointers, not copies). Of them the client reads only the
// display name and the app name.
struct VAppInfo {
    const char *key;
    const char *appId;
    const char *displayName;
    const char *appName;
    const char *homePageUrl;
    const char *serviceUrl;
    const char *version;
};

// VAppProfile is the cached user profile read from "profile.json".
struct VAppProfile {
    VStringA id;
    VStringA nickname;
    VStringA avatarUrl;
    VStringA membership;
    VStringA membershipLabel;
    VStringA membershipUntil;
    int32_t credits = 0;
};

// kVAppInstallIdFile and kVAppProfileFile are the client's files in its data folder.
constexpr const char *kVAppInstallIdFile = "device.txt";
constexpr const char *kVAppProfileFile = "profile.json";

// kVAppSandboxPathMax: a self-test folder path must be shorter than this many bytes.
constexpr int kVAppSandboxPathMax = 1024;

struct VAppPlatform {
    // Identity and start.

    // VAppPlatform::SetAppInfo keeps the seven pointers of |info| as the process-wide identity (null
    // pointers keep their defaults). Called once, before Startup.
    static void SetAppInfo(const VAppInfo &info);

    // VAppPlatform::Info returns the identity in force (the defaults until SetAppInfo).
    static VAppInfo Info();

    // VAppPlatform::DataDir returns the roaming application-data folder (the self-test folder while one is
    // active) joined with the app name, creating that one folder (0700) on every call; a failure to create
    // it is not reported.
    static VStringA DataDir();

    // VAppPlatform::Startup installs the crash reporter (unless it is installed already, a self-test folder
    // is active, or the app name is empty), loads the install id and the profile, and returns LoadProfile's
    // result.
    static bool Startup();

    // VAppPlatform::LoadInstallId reads the install id from "device.txt" (9 to 199 bytes, cut at the first
    // byte at or below 0x20). A missing, odd-sized or too-short id is replaced by a new "install_" + 32
    // lower-case hex digits from the system random source, written through the atomic writer; a kept id is
    // not rewritten. When the random source fails no id is made and nothing is written.
    static void LoadInstallId();

    // VAppPlatform::LoadProfile reads "profile.json" (3 to 65536 bytes) and fills the profile from the
    // members "id", "nickname", "avatar_url", "membership", "membership_label", "membership_until" (strings
    // only) and "credits" (a number, truncated toward zero; out of the 32-bit range: the lowest 32-bit
    // value), each found with ProfileLookup. Every string of the parsed tree and the file text are wiped
    // before they are freed. A missing or odd-sized file leaves the profile as it was and gives false; a text
    // that does not parse gives empty fields. True when the id or the nickname is not empty.
    static bool LoadProfile();

    // VAppPlatform::ProfileLookup returns the member |key| of the parsed profile |object|: the top-level one
    // when it is not an object, else the one inside the "user" object, else the one inside the "error"
    // object, else the top-level one (an object, or null when absent). Null for a null or non-object root.
    static const VJsonValue *ProfileLookup(const VJsonValue *object, const char *key);

    // VAppPlatform::InstallId and VAppPlatform::Profile return copies of what the client holds.
    static VStringA InstallId();
    static VAppProfile Profile();

    // VAppPlatform::Shutdown wipes and releases the install id and the profile. May run any number of times.
    static void Shutdown();

    // Self-test folder.

    // VAppPlatform::BeginSelfTestSandbox creates a new private folder in the temporary folder, named from
    // |prefix| (bytes other than A-Z a-z 0-9 - _ become _, at most 48, "app" when empty), "_selftest_", the
    // process id and "_" with 8 random hex digits, and makes it the application-data override until
    // EndSelfTestSandbox. The folder must be newly created by this call (mkdir 0700) and owned by the user;
    // when the name is taken, a new random suffix is tried. Returns the path, or the empty string when no
    // folder could be made (or the path would be 1024 bytes or longer). With a sandbox active, returns it.
    static VStringA BeginSelfTestSandbox(const char *prefix);

    // VAppPlatform::SelfTestSandboxDir returns the active self-test folder, empty when none.
    static VStringA SelfTestSandboxDir();

    // VAppPlatform::EndSelfTestSandbox clears the override and removes the folder with everything in it;
    // true when it no longer exists, and true when no sandbox was active.
    static bool EndSelfTestSandbox();

    // Update check (VUpdateCheck.h).

    // VAppPlatform::CheckUpdate runs the editor's update check: a local override file when asked and found,
    // else one HTTPS GET of the service; see VUpdateCheck.h.
    static VUpdateCheckResult CheckUpdate(const VUpdateCheckRequest &request);

    // VAppPlatform::CheckUpdateJson runs CheckUpdate and renders the answer object for the page; it never
    // fails. The second form stores the text in |out|.
    static VStringA CheckUpdateJson(const VUpdateCheckRequest &request);
    static void CheckUpdateJson(VStringA *out, const VUpdateCheckRequest &request);

    // VAppPlatform::IsOfficialDownloadUrl accepts only an https URL whose host (1 to 253 bytes, no port, no
    // user information) is one of the maker's domains or below one, without control bytes, spaces or DEL.
    static bool IsOfficialDownloadUrl(const VStringA &url);

    // VAppPlatform::AppDataFolderFor returns the roaming application-data folder (the override while one is
    // set; else the executable's folder; else ".") joined with |name|, not created. An empty name, "." or
    // "..", or a name holding a control byte, "/", ":", "\" or DEL gives the empty string.
    static VStringA AppDataFolderFor(const char *name);

    // VAppPlatform::ReadUpdateOverride returns the text of "update_override.json" in |folder| (at most
    // 65536 bytes), or the empty string when the folder is empty or the file is missing, empty or larger.
    static VStringA ReadUpdateOverride(const VStringA &folder);
};
