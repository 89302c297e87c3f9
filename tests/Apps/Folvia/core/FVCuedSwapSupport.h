// Swaps another account makes while the person acts. A swap made on the cue of the act it races: the person's
// part runs (as the person: a child process that becomes that account where the test runs as the
// administrator, else this process), and a test hook inside the act calls CueSwap; the swap then runs in the
// test's own process, which may make the other account's acts, while the person's act waits for it to end,
// and the act goes on. So the swap lands in the gap the hook marks on every run, never by chance. And a blind
// swapper, exchanging two names as fast as it can.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "FVStoreTestSupport.h"
#include "tests/velora/VClasses/Base/OsTestSupport.h"

namespace cuedswap {

// CueChannel is how CueSwap reaches the swap: the pipes to the test's process when the person's part runs in
// a child, else the swap itself.
struct CueChannel {
    int cue = -1;  // the person writes one byte here when the swap is to run
    int done = -1; // and reads one byte here: 'y' the swap ran, 'n' it failed
    const std::function<bool()> *swap = nullptr;
};

inline CueChannel &Channel() {
    static CueChannel channel;
    return channel;
}

// CueSwap runs the swap of the RunCued in progress and returns whether it worked; false outside one.
inline bool CueSwap() {
    CueChannel &channel = Channel();
    if (channel.swap)
        return (*channel.swap)();
    char answer = 0;
    return channel.cue >= 0 && write(channel.cue, "c", 1) == 1 && read(channel.done, &answer, 1) == 1 &&
           answer == 'y';
}

// RunCued runs |part| as |person| and returns its answer, or "<the person's part failed>" when it could not
// run or end. Each CueSwap from within |part| runs |swap| in this process and waits for it.
inline std::string RunCued(uid_t person, const std::function<std::string()> &part,
                           const std::function<bool()> &swap) {
    CueChannel &channel = Channel();
    if (geteuid() != 0 || person == 0) {
        channel.swap = &swap;
        const std::string text = part();
        channel.swap = nullptr;
        return text;
    }
    int cue[2], done[2];
    if (pipe(cue) != 0)
        return "<the person's part failed>";
    if (pipe(done) != 0) {
        close(cue[0]);
        close(cue[1]);
        return "<the person's part failed>";
    }
    int result[2];
    if (pipe(result) != 0) {
        for (int fd : {cue[0], cue[1], done[0], done[1]})
            close(fd);
        return "<the person's part failed>";
    }
    const pid_t child = fork();
    if (child == 0) {
        close(cue[0]);
        close(done[1]);
        close(result[0]);
        if (!ostest::BecomeAccount(person))
            _exit(2);
        channel.cue = cue[1];
        channel.done = done[0];
        const std::string text = part();
        // No cue comes after the part: the test's process stops serving cues and reads the answer.
        close(cue[1]);
        const bool sent = write(result[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        _exit(sent ? 0 : 1);
    }
    close(cue[1]);
    close(done[0]);
    close(result[1]);
    char byte = 0;
    while (child > 0 && read(cue[0], &byte, 1) == 1) {
        const char answer = swap() ? 'y' : 'n';
        if (write(done[1], &answer, 1) != 1)
            break;
    }
    close(cue[0]);
    close(done[1]);
    std::string text;
    char chunk[4096];
    ssize_t got;
    while (child > 0 && (got = read(result[0], chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<size_t>(got));
    close(result[0]);
    int status = 0;
    const bool ended =
        child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return ended ? text : "<the person's part failed>";
}

// Persons are the accounts the person of a swap test is tried as: the test's own user and, where that is
// the administrator, an ordinary user (storetest::kPersonAccount).
inline std::vector<uid_t> Persons() {
    std::vector<uid_t> persons = {geteuid()};
    if (geteuid() == 0)
        persons.push_back(storetest::kPersonAccount);
    return persons;
}

// OtherAccount is the account the swaps are made as: storetest::kOtherAccount where the test runs as the
// administrator, else the test's own user (another process of it).
inline uid_t OtherAccount() {
    return geteuid() == 0 ? storetest::kOtherAccount : geteuid();
}

// AsOtherAccount runs |act| in a child process that becomes OtherAccount() and answers whether |act| answered
// true there.
inline bool AsOtherAccount(const std::function<bool()> &act) {
    return ostest::RunInChildAs(OtherAccount(), [&] { return std::string(act() ? "" : "not made"); })
        .Failures()
        .empty();
}

// BlindExchanger is another account exchanging two names as fast as it can, blind to what the person does:
// a child process that becomes |uid| (where the test runs as the administrator) and exchanges |a| and |b|
// in one step each time (renameat2 with RENAME_EXCHANGE) until it is stopped. The names end as they began
// or exchanged.
struct BlindExchanger {
    pid_t child = -1;
    BlindExchanger(uid_t uid, const std::string &a, const std::string &b) {
        child = fork();
        if (child != 0)
            return;
        if (uid != geteuid() && !ostest::BecomeAccount(uid))
            _exit(2);
        for (;;)
            ostest::Exchange(a, b);
    }
    ~BlindExchanger() { Stop(); }
    BlindExchanger(const BlindExchanger &) = delete;
    BlindExchanger &operator=(const BlindExchanger &) = delete;
    // Stop ends the child and waits for it; true when it was running until then.
    bool Stop() {
        if (child <= 0)
            return false;
        int status = 0;
        const bool running = waitpid(child, &status, WNOHANG) == 0;
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        child = -1;
        return running;
    }
};

} // namespace cuedswap
