// The native dialogs in a virtual display: each runs modally in a nested main loop, the test acts on the
// dialog from that loop (as a user would), and the dialog step cannot be re-entered from there.
#include "velora/VeloraUI/UIWeb/VNativeDialogs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "GtkTestLoop.h"
#include "velora/VeloraUI/UIWeb/VUIWindow.h"

namespace {

// kGiveUpMs: a dialog the test cannot find is cancelled after this long, so a failure never hangs.
constexpr guint kGiveUpMs = 8000;
constexpr guint kPollMs = 30;
// kSettleMs: how long a chooser may take to show its first folder (it reads folders in the background).
constexpr guint kSettleMs = 5000;

// DialogAction is what the test does once the dialog is on screen; it runs inside the dialog's loop.
struct DialogAction {
    std::function<void(GtkDialog *)> act;
    bool acted = false;
    int visibleDialogs = 0;
    bool stepEnteredInside = true;
    bool nestedDialogEmpty = false;
    bool openInside = false;
    gint64 started = 0;
};

std::vector<GtkDialog *> VisibleDialogs() {
    std::vector<GtkDialog *> out;
    GList *all = gtk_window_list_toplevels();
    for (GList *item = all; item; item = item->next) {
        if (GTK_IS_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
            out.push_back(GTK_DIALOG(item->data));
    }
    g_list_free(all);
    return out;
}

gboolean Poll(gpointer user) {
    DialogAction *action = static_cast<DialogAction *>(user);
    std::vector<GtkDialog *> dialogs = VisibleDialogs();
    if (dialogs.empty()) {
        if (g_get_monotonic_time() - action->started > static_cast<gint64>(kGiveUpMs) * 1000)
            return G_SOURCE_REMOVE;
        return G_SOURCE_CONTINUE;
    }
    action->visibleDialogs = static_cast<int>(dialogs.size());
    action->openInside = VDialogIsOpen();
    {
        // The dialog step and a second dialog, as the nested loop could reach them.
        VDialogStepGuard guard;
        action->stepEnteredInside = guard.entered;
    }
    action->nestedDialogEmpty = VShowFolderDialog(nullptr, VStringA("second")).IsEmpty();
    action->visibleDialogs = static_cast<int>(VisibleDialogs().size());
    action->acted = true;
    action->act(dialogs[0]);
    return G_SOURCE_REMOVE;
}

// Watchdog cancels every dialog still open once the test's time is up, so that a dialog the action could
// not close fails the test instead of hanging it.
gboolean Watchdog(gpointer user) {
    *static_cast<bool *>(user) = true;
    for (GtkDialog *dialog : VisibleDialogs())
        gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL);
    return G_SOURCE_CONTINUE;
}

// Shown runs |show| (which opens a dialog) while |action| waits for the dialog in the nested loop.
template <typename Show> auto Shown(DialogAction *action, Show show) {
    action->started = g_get_monotonic_time();
    guint source = g_timeout_add(kPollMs, Poll, action);
    bool timedOut = false;
    guint watchdog = g_timeout_add(kGiveUpMs, Watchdog, &timedOut);
    auto result = show();
    g_source_remove(watchdog);
    if (!action->acted)
        g_source_remove(source);
    EXPECT_FALSE(timedOut) << "the dialog had to be cancelled by the watchdog";
    return result;
}

void Cancel(GtkDialog *dialog) {
    gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL);
}

class VNativeDialogsGuiTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(GtkTestInit()) << "no display"; }
};

TEST_F(VNativeDialogsGuiTest, CancelledDialogsGiveTheEmptyPathAndCannotBeReentered) {
    DialogAction open{Cancel};
    EXPECT_TRUE(Shown(&open, [] {
                    return VShowOpenFileDialog(nullptr, VStringA("Open"),
                                               VStringA("Text\0*.txt\0All\0*.*", 18));
                }).IsEmpty());
    ASSERT_TRUE(open.acted) << "the open dialog did not appear";
    EXPECT_TRUE(open.openInside);
    EXPECT_FALSE(open.stepEnteredInside);
    EXPECT_TRUE(open.nestedDialogEmpty);
    EXPECT_EQ(1, open.visibleDialogs) << "a second dialog opened over the first";

    DialogAction folder{Cancel};
    EXPECT_TRUE(Shown(&folder, [] { return VShowFolderDialog(nullptr, VStringA("Folder")); }).IsEmpty());
    ASSERT_TRUE(folder.acted);
    EXPECT_EQ(1, folder.visibleDialogs);

    DialogAction confirm{Cancel};
    EXPECT_FALSE(
        Shown(&confirm, [] { return VShowConfirmDialog(nullptr, VStringA("Caption"), VStringA("Text")); }));
    ASSERT_TRUE(confirm.acted);

    // Everything is closed again: the step may run.
    EXPECT_FALSE(VDialogIsOpen());
    VDialogStepGuard after;
    EXPECT_TRUE(after.entered);
}

TEST_F(VNativeDialogsGuiTest, DialogShowsTitleFiltersAndOwner) {
    VUIWindow window;
    ASSERT_TRUE(window.Create("owner", 400, 300, 0)) << window.LastError().CStr();
    window.Show();
    std::string title;
    std::vector<std::string> filters;
    GtkWindow *transientFor = nullptr;
    bool modal = false;
    DialogAction open{[&](GtkDialog *dialog) {
        title = gtk_window_get_title(GTK_WINDOW(dialog)) ? gtk_window_get_title(GTK_WINDOW(dialog)) : "";
        transientFor = gtk_window_get_transient_for(GTK_WINDOW(dialog));
        modal = gtk_window_get_modal(GTK_WINDOW(dialog));
        GSList *list = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(dialog));
        for (GSList *item = list; item; item = item->next)
            filters.push_back(gtk_file_filter_get_name(GTK_FILE_FILTER(item->data)));
        g_slist_free(list);
        Cancel(dialog);
    }};
    Shown(&open, [&] {
        return VShowOpenFileDialog(&window, VStringA("Pick one"), VStringA("Text\0*.txt\0All\0*.*", 18));
    });
    ASSERT_TRUE(open.acted);
    EXPECT_EQ("Pick one", title);
    EXPECT_EQ(GTK_WINDOW(window.Hwnd()), transientFor);
    EXPECT_TRUE(modal);
    EXPECT_EQ((std::vector<std::string>{"Text", "All"}), filters);
}

TEST_F(VNativeDialogsGuiTest, SaveDialogStartsWithTheDefaultNameAndAnswersTheChosenPath) {
    char pattern[] = "/tmp/velora_dialog_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    std::string folder = pattern;
    std::string shownName;
    DialogAction save{[&](GtkDialog *dialog) {
        GtkFileChooser *chooser = GTK_FILE_CHOOSER(dialog);
        char *name = gtk_file_chooser_get_current_name(chooser);
        shownName = name ? name : "";
        g_free(name);
        // A new file in an existing folder, then the Save button as a user would press it, once the folder
        // has been read: the dialog checks the name before it answers.
        gtk_file_chooser_set_current_folder(chooser, folder.c_str());
        gtk_file_chooser_set_current_name(chooser, "chosen.txt");
        g_timeout_add(
            500,
            [](gpointer data) {
                GtkWidget *button = gtk_dialog_get_widget_for_response(GTK_DIALOG(data), GTK_RESPONSE_ACCEPT);
                if (button)
                    gtk_button_clicked(GTK_BUTTON(button));
                return G_SOURCE_REMOVE;
            },
            dialog);
    }};
    VStringA path = Shown(&save, [] {
        return VShowSaveFileDialog(nullptr, VStringA("Save"), VStringA(), VStringA("draft \xE6\x96\x87.txt"));
    });
    ASSERT_TRUE(save.acted);
    EXPECT_EQ("draft \xE6\x96\x87.txt", shownName);
    EXPECT_EQ(folder + "/chosen.txt", std::string(path.CStr()));
    ASSERT_EQ(0, system(("rm -rf '" + folder + "'").c_str()));
}

TEST_F(VNativeDialogsGuiTest, FileDialogsStartInTheGivenFolderAndTheFolderDialogAcceptsIt) {
    char pattern[] = "/tmp/velora_dialog_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const std::string folder = pattern;
    // Accept as a user would, once the chooser has read its folder: the folder dialog answers the folder
    // it shows when nothing in it is chosen.
    auto accept = [](GtkDialog *dialog) {
        g_timeout_add(
            500,
            [](gpointer data) {
                gtk_dialog_response(GTK_DIALOG(data), GTK_RESPONSE_ACCEPT);
                return G_SOURCE_REMOVE;
            },
            dialog);
    };
    DialogAction pick{accept};
    VStringA chosen = Shown(&pick, [&] {
        return VShowFolderDialog(nullptr, VStringA("Replace in Files"), VStringA(folder.c_str()));
    });
    ASSERT_TRUE(pick.acted);
    EXPECT_EQ(folder, std::string(chosen.CStr()));

    // The open dialog shows the folder (read once the chooser has settled on it); a folder that does not
    // exist leaves the chooser's own choice.
    static std::string shown;
    static gint64 asked;
    auto readFolder = [](GtkDialog *dialog) {
        asked = g_get_monotonic_time();
        g_timeout_add(
            kPollMs,
            [](gpointer data) -> gboolean {
                char *current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(data));
                shown = current ? current : "";
                g_free(current);
                if (shown.empty() && g_get_monotonic_time() - asked < static_cast<gint64>(kSettleMs) * 1000)
                    return G_SOURCE_CONTINUE;
                Cancel(GTK_DIALOG(data));
                return G_SOURCE_REMOVE;
            },
            dialog);
    };
    DialogAction open{readFolder};
    Shown(&open, [&] {
        return VShowOpenFileDialog(nullptr, VStringA("Open"), VStringA(), VStringA(folder.c_str()));
    });
    EXPECT_EQ(folder, shown);
    DialogAction missing{readFolder};
    Shown(&missing, [&] {
        return VShowOpenFileDialog(nullptr, VStringA("Open"), VStringA(),
                                   VStringA((folder + "/gone").c_str()));
    });
    EXPECT_NE(folder + "/gone", shown);
    ASSERT_EQ(0, system(("rm -rf '" + folder + "'").c_str()));
}

TEST_F(VNativeDialogsGuiTest, ConfirmationAnswersTrueForOk) {
    std::string text;
    DialogAction confirm{[&](GtkDialog *dialog) {
        GValue value = G_VALUE_INIT;
        g_value_init(&value, G_TYPE_STRING);
        g_object_get_property(G_OBJECT(dialog), "text", &value);
        text = g_value_get_string(&value) ? g_value_get_string(&value) : "";
        g_value_unset(&value);
        gtk_dialog_response(dialog, GTK_RESPONSE_OK);
    }};
    EXPECT_TRUE(Shown(&confirm, [] {
        return VShowConfirmDialog(nullptr, VStringA("Runtime missing"), VStringA("Open the download page?"));
    }));
    EXPECT_EQ("Open the download page?", text);
}

} // namespace
