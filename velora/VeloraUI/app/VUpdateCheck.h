// The editor's update check: the request the "folvia.checkUpdate" handler fills, the result, and the
// answer object it returns to the page (VAppPlatform::CheckUpdateJson).
//
// The check asks the maker's update service with one HTTPS GET of
//   <origin>/api/v1/update/check?app=<app>&version=<version>&build=<build>
// (values percent-encoded), unless a local "update_override.json" supplies the answer. The service answer
// and the override share one form: a JSON object with "version"/"latest_version", "build"/"latest_build",
// "download_url"/"url" and "notes"/"changelog". No failure reaches the page as an error: a failed transfer
// or an unusable answer gives "checkedOk":false with the current version as the latest.
//
// The override file is looked for in up to seven folders, first hit wins (F: the override folder, N: the app
// name, A: the app id; a name that is not a safe token skips its whole line):
//   AppDataFolderFor(F), <local data>/F, <local data>/Zelvan/F;
//   AppDataFolderFor(N), <local data>/Zelvan/N;
//   AppDataFolderFor(A), <local data>/A.
// Runs on the calling thread and blocks it for the length of the request (time-out 4500 ms). The steps it
// shares with the framework's built-in check, the caps and VUpdateCheckResult are in VUpdateCheckCore.h.
#pragma once

#include <stdint.h>

#include "velora/VClasses/Base/VStringA.h"
#include "velora/VeloraUI/UIWeb/VUpdateCheckCore.h"
#include "velora/VeloraUI/app/VAppPlatform.h"

// VUpdateCheckRequest is filled by the caller. Null texts count as empty.
struct VUpdateCheckRequest {
    const char *appId = nullptr;          // product id on the service ("zelvan" unless a safe token)
    const char *appName = nullptr;        // user-agent name and override folder
    const char *version = nullptr;        // current version text ("1.0.0" when empty)
    int64_t build = 0;                    // current build; 0: derived from the version (10000 when that is 0)
    const char *overrideFolder = nullptr; // folder name for the override lookup
    const char *pageUrlZh = nullptr;      // product page for Chinese users ("" or refused: the default)
    const char *pageUrlEn = nullptr;      // product page for other users ("" or refused: the default)
    bool english = false;                 // the UI language in effect is English
    bool strictDownloadUrl = false;       // accept download URLs on the maker's domains only
    bool lookUpOverride = true;           // try the override file first
};
