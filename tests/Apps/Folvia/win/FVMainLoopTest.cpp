// What a close request does, and what each turn of a close that waits for the page does, decided from the
// close under way, from what the store holds and from the page's word on the edits it holds: an open close
// question takes every further request, and the program ends only when no unsaved text would be lost, or when
// the page that may hold edits has said nothing for so long that it never will.
#include "Apps/Folvia/win/FVMainLoop.h"

#include <gtest/gtest.h>

namespace {

// The facts in the order of FVCloseFacts: question open, waiting for the page, store text without a backup,
// page may hold edits, page silent.
constexpr bool Q = true;  // question open
constexpr bool W = true;  // waiting for the page
constexpr bool S = true;  // store text without a backup
constexpr bool P = true;  // page may hold edits
constexpr bool Z = true;  // page silent for kFVPageSilentMaxMs
constexpr bool o = false; // none of these

TEST(FVMainLoopTest, CloseRequestsJoinAnOpenQuestionAndNeverDropTextWithoutABackupOrInThePage) {
    struct Case {
        const char *what;
        FVCloseFacts facts;
        FVCloseStep step;
    };
    const Case cases[] = {
        {"a first close asks the page", {o, o, o, o, o}, kFVCloseAskPage},
        {"a first close asks the page also over text without a backup", {o, o, S, o, o}, kFVCloseAskPage},
        {"a first close asks the page also while it holds edits", {o, o, o, P, o}, kFVCloseAskPage},
        {"a first close asks a silent page too", {o, o, o, P, Z}, kFVCloseAskPage},
        {"a second close with everything handed over and backed up ends at once",
         {o, W, o, o, o},
         kFVCloseEnd},
        {"a second close over text without a backup waits on for the page", {o, W, S, o, o}, kFVCloseWaitOn},
        {"a second close while the page may hold edits waits for them", {o, W, o, P, o}, kFVCloseWaitOn},
        {"a second close gives up the edits of a page silent that long",
         {o, W, o, P, Z},
         kFVCloseEndWithoutPage},
        {"a silent page does not give up text the store holds without a backup",
         {o, W, S, P, Z},
         kFVCloseWaitOn},
        {"a page silent that long but holding nothing ends as any close does", {o, W, o, o, Z}, kFVCloseEnd},
        {"a close while the question is open joins it", {Q, o, S, o, o}, kFVCloseJoin},
        {"a close while the question is open joins it whatever the backups", {Q, o, o, o, o}, kFVCloseJoin},
        {"a question that came while the page was waited for takes the close too",
         {Q, W, S, P, Z},
         kFVCloseJoin},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.step, FVDecideCloseRequest(c.facts));
    }
}

TEST(FVMainLoopTest, AWaitingCloseOutlastsItsDeadlineOnlyForTheEditsOfAPageThatStillAnswers) {
    struct Case {
        const char *what;
        FVCloseFacts facts;
        bool deadlinePassed;
        FVCloseStep step;
    };
    const Case cases[] = {
        {"before the deadline the page is waited for", {o, W, o, o, o}, false, kFVCloseWaitOn},
        {"at the deadline with everything handed over and backed up the program ends",
         {o, W, o, o, o},
         true,
         kFVCloseEnd},
        {"at the deadline over text without a backup the program runs on",
         {o, W, S, o, o},
         true,
         kFVCloseRunOn},
        {"past the deadline a page that may hold edits is waited for", {o, W, o, P, o}, true, kFVCloseWaitOn},
        {"past the deadline over text without a backup too", {o, W, S, P, o}, true, kFVCloseWaitOn},
        {"a page silent that long is given up, deadline or not",
         {o, W, o, P, Z},
         false,
         kFVCloseEndWithoutPage},
        {"a page silent that long is given up after the deadline",
         {o, W, o, P, Z},
         true,
         kFVCloseEndWithoutPage},
        {"a silent page never ends a program holding text without a backup",
         {o, W, S, P, Z},
         true,
         kFVCloseRunOn},
        {"an open question takes the close over", {Q, W, o, P, o}, false, kFVCloseRunOn},
        {"an open question takes it over from a silent page too", {Q, W, o, P, Z}, true, kFVCloseRunOn},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.step, FVDecideCloseWait(c.facts, c.deadlinePassed));
    }
}

} // namespace
