// The system clipboard in a virtual display, with xclip as the other program: text put there by us is read
// by xclip, and text xclip puts there is what GTK reads back.
#include "velora/VeloraUI/UIWeb/VClipboard.h"

#include <gtest/gtest.h>

#include <string>

#include "GtkTestLoop.h"

namespace {

constexpr int kTimeoutMs = 5000;

std::string XclipOut() {
    bool exited = false;
    std::string out = GtkTestRun({"xclip", "-o", "-selection", "clipboard"}, "", kTimeoutMs, &exited);
    EXPECT_TRUE(exited) << "xclip -o did not end";
    return out;
}

TEST(VClipboardGuiTest, TextWeCopyIsWhatAnotherProgramPastes) {
    ASSERT_TRUE(GtkTestInit()) << "no display";
    const std::string text = "caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80 \"quoted\"\n\tline two";
    ASSERT_TRUE(VSetClipboardText(VStringA(text.c_str())));
    EXPECT_EQ(text, XclipOut());

    // A NUL ends the text; ill-formed UTF-8 arrives as U+FFFD.
    ASSERT_TRUE(VSetClipboardText(VStringA("before\0after", 12)));
    EXPECT_EQ("before", XclipOut());
    ASSERT_TRUE(VSetClipboardText(VStringA("a\xFF"
                                           "b\xC3")));
    EXPECT_EQ("a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD",
              XclipOut());
    ASSERT_TRUE(VSetClipboardText(VStringA()));
    EXPECT_EQ("", XclipOut());
}

TEST(VClipboardGuiTest, TextAnotherProgramCopiesIsReadBack) {
    ASSERT_TRUE(GtkTestInit()) << "no display";
    ASSERT_TRUE(VSetClipboardText(VStringA("ours")));
    const std::string theirs = "from xclip \xE2\x86\x92 \xE4\xB8\xAD\xE6\x96\x87";
    // -quiet keeps xclip in the foreground, serving the selection until it is killed.
    GError *error = nullptr;
    GSubprocess *xclip = g_subprocess_new(
        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                                      G_SUBPROCESS_FLAGS_STDERR_SILENCE),
        &error, "xclip", "-i", "-quiet", "-selection", "clipboard", nullptr);
    ASSERT_NE(nullptr, xclip) << (error ? error->message : "");
    GOutputStream *input = g_subprocess_get_stdin_pipe(xclip);
    ASSERT_TRUE(g_output_stream_write_all(input, theirs.data(), theirs.size(), nullptr, nullptr, nullptr));
    ASSERT_TRUE(g_output_stream_close(input, nullptr, nullptr));

    GtkClipboard *clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    std::string read;
    bool arrived = GtkTestSpinUntil(
        [&] {
            char *text = gtk_clipboard_wait_for_text(clipboard);
            read = text ? text : "";
            g_free(text);
            return read == theirs;
        },
        kTimeoutMs);
    EXPECT_TRUE(arrived) << "last read: " << read;
    g_subprocess_force_exit(xclip);
    g_subprocess_wait(xclip, nullptr, nullptr);
    g_object_unref(xclip);
}

} // namespace
