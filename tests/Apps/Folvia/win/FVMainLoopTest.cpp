// What a close request does, decided from the close under way and from what the store holds: an open close
// question takes every further request, and a second request ends the program at once only when no unsaved
// text would be lost.
#include "Apps/Folvia/win/FVMainLoop.h"

#include <gtest/gtest.h>

namespace {

TEST(FVMainLoopTest, CloseRequestsJoinAnOpenQuestionAndNeverDropTextWithoutABackup) {
    struct Case {
        const char *what;
        FVCloseFacts facts;
        FVCloseStep step;
    };
    const Case cases[] = {
        {"a first close asks the page", {false, false, false}, kFVCloseAskPage},
        {"a first close asks the page also over text without a backup",
         {false, false, true},
         kFVCloseAskPage},
        {"a second close while the page is waited for ends at once", {false, true, false}, kFVCloseEnd},
        {"a second close over text without a backup waits on for the page",
         {false, true, true},
         kFVCloseWaitOn},
        {"a close while the question is open joins it", {true, false, true}, kFVCloseJoin},
        {"a close while the question is open joins it whatever the backups",
         {true, false, false},
         kFVCloseJoin},
        {"a question that came while the page was waited for takes the close too",
         {true, true, true},
         kFVCloseJoin},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.step, FVDecideCloseRequest(c.facts));
    }
}

} // namespace
