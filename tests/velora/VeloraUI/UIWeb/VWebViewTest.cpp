// The web view's portable rules, without a display: which documents it shows, and the default user-data
// folder's name with another process holding the folder's lock.
#include "velora/VeloraUI/UIWeb/VWebView.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <glib.h>
#include <string>
#include <thread>
#include <vector>

#include "velora/VClasses/Base/VFolders.h"
#include "velora/VClasses/Base/VOsLayer.h"
#include "velora/VeloraUI/UIWeb/VUIWindow.h"
#include "velora/VClasses/Base/VPath.h"
#include "velora/VeloraUI/UIWeb/VUiPoster.h"
#include "velora/VeloraUI/UIWeb/VWebShellWin.h"

namespace {

// Pins the web view's rules with tables of inputs and expected answers, then runs its folder lock,
// shell, factory and poster against real processes, threads and the GLib main loop. The lock tests
// need a second process, so a forked child takes the lock and reports back over pipes. The poster
// tests let worker threads post while the test's own thread turns the default main context and so
// runs the posted calls. The editor page path, the missing-runtime switch and the backend factory
// are process-wide, so the tests that set them put them back before they end.
TEST(WebViewDocuments, OnlyTheEditorPageAndTheInlinePageAreShown) {
    const char *page = "/opt/folvia/web/index.html";
    struct DocumentCase {
        const char *uri;
        bool shown;
    };
    // The path is compared after percent-decoding and without query or fragment: "%69ndex.html"
    // decodes to "index.html" and is shown. Dot segments are not resolved, so
    // "web/../web/index.html" is refused although it would lead to the same page. A host in a file
    // URI is refused too, even with the right path behind it.
    const DocumentCase cases[] = {
        {"file:///opt/folvia/web/index.html", true},
        {"file:///opt/folvia/web/index.html?v=123456", true},
        {"file:///opt/folvia/web/index.html#tab-2", true},
        {"file:///opt/folvia/web/%69ndex.html", true},
        {"file:////opt/folvia/web/index.html?v=1", true},
        {"about:blank", true},
        {"about:srcdoc", true},
        // A dropped file, another page beside the editor, a look-alike and other schemes.
        {"file:///home/user/notes.html", false},
        {"file:///opt/folvia/web/other.html", false},
        {"file:///opt/folvia/web/index.html.evil", false},
        {"file:///opt/folvia/web/../web/index.html", false},
        {"file:///opt/folvia/web/index.html/", false},
        {"file:///", false},
        {"file://evil.example/opt/folvia/web/index.html", false},
        {"http://127.0.0.1:8080/opt/folvia/web/index.html", false},
        {"https://example.invalid/", false},
        {"data:text/html,<script>1</script>", false},
        {"javascript:alert(1)", false},
        {"about:blankx", false},
        {"", false},
    };
    for (const DocumentCase &c : cases)
        EXPECT_EQ(VWebViewIsOwnDocument(c.uri, page), c.shown) << c.uri;
    EXPECT_FALSE(VWebViewIsOwnDocument(nullptr, page));
    // With an empty editor page path, even the URI that matched in the table is refused.
    EXPECT_FALSE(VWebViewIsOwnDocument("file:///opt/folvia/web/index.html", ""));
    EXPECT_TRUE(VWebViewIsOwnDocument("about:blank", nullptr)) << "the inline page needs no editor page";
}

TEST(WebViewDocuments, EditorPageDefaultsToTheFolderBesideTheExecutable) {
    // Null selects the default, so the test does not depend on a path set earlier in the process.
    VWebViewSetEditorPagePath(nullptr);
    // No separator is added here, so the comparison relies on VGetExeDir ending in a slash.
    std::string expected = std::string(VGetExeDir().CStr()) + "web/index.html";
    EXPECT_EQ(std::string(VWebViewEditorPagePath().CStr()), expected);
    VWebViewSetEditorPagePath("/tmp/page/index.html");
    EXPECT_STREQ(VWebViewEditorPagePath().CStr(), "/tmp/page/index.html");
    // An empty path works like null, which also leaves the default in force for later tests.
    VWebViewSetEditorPagePath("");
    EXPECT_EQ(std::string(VWebViewEditorPagePath().CStr()), expected);
}

TEST(WebViewUserData, FolderNameFromTheExecutable) {
    struct NameCase {
        const char *exe;
        const char *name;
    };
    // The name comes from the part after the last slash or backslash, without its last extension,
    // keeping only ASCII letters, digits, underscore and hyphen. "name.with.dots" loses ".dots"
    // and then the inner dot, giving "namewith". When nothing is left, as for ".hidden", the bare
    // prefix is used with no trailing underscore.
    const NameCase cases[] = {
        {"/usr/lib/folvia/folvia", "VeloraWebView_folvia"},
        {"C:\\Apps\\My Editor.exe", "VeloraWebView_MyEditor"},
        {"/opt/x/name.with.dots", "VeloraWebView_namewith"},
        {"/opt/x/under_score-dash", "VeloraWebView_under_score-dash"},
        {"/opt/x/\xE7\xBC\x96\xE8\xBE\x91.bin", "VeloraWebView"},
        {"/opt/x/.hidden", "VeloraWebView"},
        {"", "VeloraWebView"},
    };
    for (const NameCase &c : cases)
        EXPECT_STREQ(VWebViewUserDataName(c.exe).CStr(), c.name) << c.exe;
    EXPECT_STREQ(VWebViewUserDataName(nullptr).CStr(), "VeloraWebView");
    std::string longName = "/bin/" + std::string(200, 'a');
    // The 13 characters of "VeloraWebView", one underscore, and the 200-letter name cut to the
    // limit.
    EXPECT_EQ(VWebViewUserDataName(longName.c_str()).GetLength(), 13 + 1 + kVWebViewNameMaxChars);
}

// A child process that holds |lockFile| until the test closes its pipe.
struct LockHolder {
    pid_t pid = -1;
    // Write end of the hold pipe. Nothing is ever written to it; closing it is the signal for the
    // child to end.
    int release = -1;

    // Returns true only once the child has the lock, so the caller can test against it at once.
    // The ready pipe brings one byte back from the child, and the hold pipe keeps the child
    // waiting afterwards.
    bool Start(const std::string &lockFile) {
        int ready[2];
        int hold[2];
        if (pipe(ready) != 0 || pipe(hold) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            close(ready[0]);
            // The child must drop its own copy of this write end, or its read below would never
            // see end of file and Stop would wait forever.
            close(hold[1]);
            int fd = open(lockFile.c_str(), O_RDWR | O_CREAT, 0600);
            // Without LOCK_NB this waits for the lock, so '0' means an error and not that someone
            // else holds it.
            char ok = (fd >= 0 && flock(fd, LOCK_EX) == 0) ? '1' : '0';
            if (write(ready[1], &ok, 1) != 1)
                _exit(2);
            char byte;
            // Blocks until the parent closes its end, when read returns 0. That also happens if
            // the test process dies, so the child does not linger.
            while (read(hold[0], &byte, 1) > 0) {
            }
            // Ending the process closes fd and so drops the lock, while the lock file stays on
            // disk. _exit keeps the child out of the test runner's own exit handling.
            _exit(0);
        }
        // With the parent's copy closed, a child that dies early, or a failed fork, makes the read
        // below return 0 instead of blocking.
        close(ready[1]);
        close(hold[0]);
        release = hold[1];
        char ok = 0;
        bool started = read(ready[0], &ok, 1) == 1 && ok == '1';
        close(ready[0]);
        return started;
    }

    // The pipe has to be closed before waitpid, otherwise parent and child wait for each other.
    // Both fields go back to -1, so a second call does nothing.
    void Stop() {
        if (release >= 0)
            close(release);
        release = -1;
        if (pid > 0)
            waitpid(pid, nullptr, 0);
        pid = -1;
    }
};

TEST(WebViewUserData, SecondProcessGetsItsOwnFolderWhileTheLockIsHeld) {
    // The process id keeps parallel runs apart, and the trailing slash is needed because folder
    // names are appended directly.
    std::string base =
        std::string(VGetTempDir().CStr()) + "webview-folder-test-" + std::to_string(VOsProcessId()) + "/";
    ASSERT_TRUE(VEnsureDir(base.c_str()));
    std::string folder = base + "VeloraWebView_MyEditor";
    const char *exe = "/opt/apps/My Editor.exe";

    // No folder yet, then a folder whose lock file nobody holds: the plain folder.
    EXPECT_EQ(std::string(VWebViewUserDataFolderFor(base.c_str(), exe).CStr()), folder);
    // The folder has to exist before the holder starts, since the child's O_CREAT makes the lock
    // file but not its directory.
    ASSERT_TRUE(VEnsureDir(folder.c_str()));
    std::string lockFile = folder + "/lockfile";
    LockHolder holder;
    ASSERT_TRUE(holder.Start(lockFile));
    // The fallback is the plain name plus this process's id, so process 4321 would get
    // "VeloraWebView_MyEditor_4321".
    EXPECT_EQ(std::string(VWebViewUserDataFolderFor(base.c_str(), exe).CStr()),
              folder + "_" + std::to_string(VOsProcessId()))
        << "another process uses the folder";
    // Stop waits for the child to end, so its lock is gone before the next lookup.
    holder.Stop();
    EXPECT_EQ(std::string(VWebViewUserDataFolderFor(base.c_str(), exe).CStr()), folder)
        << "a lock file left behind by a process that ended does not count";

    // This process takes the folder: its own lock does not push it away, and another process cannot lock it.
    ASSERT_TRUE(VWebViewHoldUserDataLock(folder.c_str()));
    EXPECT_TRUE(VWebViewHoldUserDataLock(folder.c_str()));
    EXPECT_EQ(std::string(VWebViewUserDataFolderFor(base.c_str(), exe).CStr()), folder);
    // flock ties a lock to the open file description, not to the process, so this fresh descriptor
    // meets the same conflict another process would. LOCK_NB turns the conflict into a failure
    // instead of a wait.
    int fd = open(lockFile.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
    close(fd);
    EXPECT_EQ(VOsFileMode(folder.c_str()) & 0777, 0700);
    VDeleteFile(lockFile.c_str());
    VRemoveDir(folder.c_str());
    VRemoveDir(base.c_str());
}

// The argument must outlive the post. A plain int is enough because the test's own thread runs the
// main loop and reads the count.
void CountCall(void *argument) {
    ++*static_cast<int *>(argument);
}

TEST(WebViewRuntime, MissingRuntimeFailsAtOnceThroughTheShell) {
    VWebViewSetRuntimeMissingForTest(true);
    // Handed to the shell by Create and not deleted here; the pointer is not used after Destroy.
    VWebView *view = new VWebView;
    EXPECT_FALSE(view->RuntimeAvailable());
    VWebShellWin shell;
    ASSERT_TRUE(VWebShellWin::Create(&shell, view));
    EXPECT_FALSE(VWebShellWin::RuntimeAvailable(&shell)) << "the program's exit-code-2 path";
    int parent = 0; // never touched: the runtime check comes first
    EXPECT_FALSE(VWebShellWin::Attach(&shell, &parent));
    EXPECT_STREQ(VWebShellWin::LastError(&shell).CStr(), "web view runtime not available");
    int calls = 0;
    EXPECT_FALSE(view->PostToUiThread(CountCall, &calls)) << "nothing to post to before a view exists";
    VWebShellWin::Destroy(&shell);
    // Checked after Destroy, so a refused post that teardown ran late would show up too.
    EXPECT_EQ(calls, 0);
    VWebViewSetRuntimeMissingForTest(false);

    VWebView plain;
    EXPECT_TRUE(plain.RuntimeAvailable());
    // With the runtime available again, Create gets as far as the parent check and reports that
    // error instead.
    EXPECT_FALSE(plain.Create(nullptr, nullptr, nullptr));
    EXPECT_STREQ(plain.LastError().CStr(), "null parent window");
}

TEST(WebViewRuntime, FactoryMakesTheEngineView) {
    VWebViewInstallFactory();
    VWebViewBackend *made = VMakeWebViewBackend();
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->RuntimeAvailable());
    EXPECT_TRUE(made->SetAllowExternalDrop(false));
    delete made;
    // The factory is process-wide; null takes the installed one out again.
    VSetWebViewBackendFactory(nullptr);
}

// The poster runs on the default main context; no display is needed.
struct PostLog {
    std::atomic<int> ran{0};
    // One list per posting thread, without a lock, because a single thread does all the appending.
    std::vector<int> order[4];
};

// Allocated for each post and freed by RecordPost; the log is only borrowed and must outlive every
// queued item.
struct PostItem {
    PostLog *log;
    int thread;
    int index;
};

void RecordPost(void *argument) {
    PostItem *item = static_cast<PostItem *>(argument);
    item->log->order[item->thread].push_back(item->index); // only the UI thread runs items
    item->log->ran.fetch_add(1);
    delete item;
}

TEST(WebViewPoster, PostsFromThreadsRunOnceInOrderAndFailAfterClose) {
    constexpr int kThreads = 4;
    // 4 threads with 500 posts each make 2000. The main loop below stops once at least 1000 have
    // run, and whatever is still queued is left for the close.
    constexpr int kPerThread = 500;
    VUiPoster *poster = VUiPosterCreate();
    ASSERT_NE(poster, nullptr);
    PostLog log;
    std::atomic<int> accepted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                if (VUiPosterPost(poster, RecordPost, new PostItem{&log, t, i}))
                    accepted.fetch_add(1);
            }
        });
    }
    // Turn the main loop while the threads post, then close with some items still queued.
    while (log.ran.load() < kThreads * kPerThread / 2)
        g_main_context_iteration(nullptr, TRUE);
    // All posts are finished before the close, so each of them must have been accepted.
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(accepted.load(), kThreads * kPerThread);
    VUiPosterClose(poster);
    EXPECT_EQ(log.ran.load(), kThreads * kPerThread) << "accepted posts run at the latest during the close";
    for (int t = 0; t < kThreads; ++t) {
        // Exactly 500 entries in rising order rule out lost, repeated and reordered posts within a
        // thread; the order between threads is left open. The size is asserted first so that the
        // indexing below stays in range.
        ASSERT_EQ(static_cast<int>(log.order[t].size()), kPerThread);
        for (int i = 0; i < kPerThread; ++i)
            ASSERT_EQ(log.order[t][i], i) << "thread " << t;
    }
    int late = 0;
    EXPECT_FALSE(VUiPosterPost(poster, CountCall, &late));
    // Runs whatever is still pending without blocking, to show that the refused post was not
    // queued after all.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(late, 0);

    // Reopened, it takes posts again.
    VUiPosterReopen(poster);
    ASSERT_TRUE(VUiPosterPost(poster, CountCall, &late));
    while (late == 0)
        g_main_context_iteration(nullptr, TRUE);
    EXPECT_EQ(late, 1);
    VUiPosterDestroy(poster);
}

TEST(WebViewDevTools, F12AndCtrlShiftIOpenTheInspector) {
    // F12 tolerates Shift but neither Ctrl nor Alt. The letter needs Ctrl and Shift together,
    // ignores Caps Lock and is refused once Alt is added.
    const struct {
        int32_t key;
        int32_t modifiers;
        bool opens;
    } cases[] = {
        {kVWebViewKeyF12, 0, true},
        {kVWebViewKeyF12, kVUIModShift, true},
        {kVWebViewKeyF12, kVUIModCtrl, false},
        {kVWebViewKeyF12, kVUIModAlt, false},
        {'I', kVUIModCtrl | kVUIModShift, true},
        {'I', kVUIModCtrl | kVUIModShift | kVUIModCapsLock, true},
        {'I', kVUIModCtrl, false},
        {'I', kVUIModShift, false},
        {'I', kVUIModCtrl | kVUIModShift | kVUIModAlt, false},
        {'J', kVUIModCtrl | kVUIModShift, false},
        {0x7A, 0, false}, // F11
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        SCOPED_TRACE(c.modifiers);
        EXPECT_EQ(VWebViewIsDevToolsKey(c.key, c.modifiers), c.opens);
    }
}

} // namespace
