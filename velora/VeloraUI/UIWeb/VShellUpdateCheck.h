// The framework's built-in update check (the bridge method "app.checkUpdate", VWebShellWin::AppCheckUpdate):
// the maker's addresses it uses, its time-out, and the wait for its workers at shutdown. The handler, the
// worker body and the answer (VWebShellWin::AppCheckUpdate, UpdateCheckThread, RunUpdateCheck) are the
// shell's built-in method and are declared with the shell; they live in VShellUpdateCheck.cpp, beside the
// HTTPS client they use (VUpdaterClient).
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
// slash. The editor's update check asks it, and a product's Chinese page is this origin + "/" + app id.
constexpr const char *kVAppPlatformOrigin = "https://apps.zelvan.com";
// kVMakerHomePage is the maker's home page, the identity's default home-page URL.
constexpr const char *kVMakerHomePage = "https://www.zelvan.com/";
// kVUpdateCheckTimeoutMs is the time-out of one update-check request; shutdown waits at most this long for
// the workers.
constexpr int32_t kVUpdateCheckTimeoutMs = 4500;

// kVUpdateCheckPath is the update service's check path below an origin.
constexpr const char *kVUpdateCheckPath = "/api/v1/update/check";
// kVUpdateOverrideFile is the name of the local file whose text answers an update check in place of the service.
constexpr const char *kVUpdateOverrideFile = "update_override.json";

// VUpdateCheckUrl returns <origin>/api/v1/update/check?app=<app>&version=<version>&build=<build>, with the app
// and the version percent-encoded. Both update checks (the built-in method and the editor's) ask this address.
VStringA VUpdateCheckUrl(const VStringA &origin, const VStringA &app, const VStringA &version, uint64_t build);

// VWaitForUpdateChecks waits up to |milliseconds| for every running update-check worker to end and returns
// true when none runs any more. Called at shutdown, before the shell is destroyed.
bool VWaitForUpdateChecks(uint32_t milliseconds);
