// The program from its first line to its exit code: the start-up in its fixed order, the main loop, and the
// shutdown in its fixed order. `main` (FVMain.cpp) only calls FVRunProgram, so the tests can run the whole
// program in their own process.
#pragma once

#include <cstdint>

// Exit codes.
constexpr int kFVExitOk = 0;            // a normal end; also a later start that handed its paths over
constexpr int kFVExitNoWindow = 1;      // the window could not be made (no display); or a failed self-test
constexpr int kFVExitNoRuntime = 2;     // the web engine is not available
constexpr int kFVExitNoWebView = 3;     // the web view could not be started
constexpr int kFVExitShotFailed = 4;    // "--shot" wrote no picture

// The application's identity handed to the app-platform client, and the settings of its addresses.
constexpr const char *kFVAppKey = "penmora";
constexpr const char *kFVAppId = "penmora";
constexpr const char *kFVDisplayName = "墨舟";
constexpr const char *kFVAppName = "Penmora";
constexpr const char *kFVHomePage = "https://penmora.zelvan.com/";
constexpr const char *kFVServiceAddress = "https://apps.zelvan.com/";
constexpr const char *kFVVersion = "1.0.12";
// kFVWindowTitle is the main window's title.
constexpr const char *kFVWindowTitle = "墨舟 (Penmora)";
// kFVRuntimeDownloadAddress is where the web engine can be had (a setting).
constexpr const char *kFVRuntimeDownloadAddress = "https://webkitgtk.org/";
// The box shown when the web engine is missing.
constexpr const char *kFVRuntimeMissingCaption = "墨舟 — 缺少 WebKitGTK 运行环境";
constexpr const char *kFVRuntimeMissingText =
    "运行 墨舟 (Penmora) 需要 WebKitGTK 网页引擎。\n\n点击“确定”将在浏览器中打开 WebKitGTK 的下载页面。";

// FVRunProgram runs the program with the |argc| arguments of |argv| (argv[0] the program's name) and
// returns its exit code.
int FVRunProgram(int argc, char **argv);
