// Helpers of the stream, resolver and connect tests: one coroutine run on a private loop, and a peer process
// (python3 or a Debian daemon) started by the test, listening on loopback and stopped with the fixture.
#pragma once

#include "velora/VClasses/Async/VEventLoop.h"
#include "velora/VClasses/Async/VScheduler.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace nettest {

// RunInCoroutine runs |body| as a coroutine on a fresh loop and scheduler until it returns; a guard timer stops
// the loop after |limitMs| so that a fault cannot hang the suite (the body's checks then fail).
inline void RunInCoroutine(const std::function<void(VEventLoop *)> &body, uint32_t limitMs = 60000) {
    VEventLoop loop;
    VScheduler scheduler(&loop);
    struct Context {
        const std::function<void(VEventLoop *)> *body;
        VEventLoop *loop;
        bool done;
    } context = {&body, &loop, false};
    ASSERT_TRUE(scheduler.Spawn(
        [](void *arg) -> void * {
            Context *c = static_cast<Context *>(arg);
            (*c->body)(c->loop);
            c->done = true;
            c->loop->Stop();
            return nullptr;
        },
        &context, 256 * 1024));
    uint64_t guard = loop.AddTimer(limitMs, [](void *l) { static_cast<VEventLoop *>(l)->Stop(); }, &loop);
    loop.Run();
    loop.CancelTimer(guard);
    EXPECT_TRUE(context.done) << "the coroutine did not finish in time";
    // Let a coroutine that is still suspended see its waits end before the loop goes away.
    for (int i = 0; i < 50 && scheduler.GetAliveCount() > 0; ++i)
        loop.RunOnce(10, true);
}

// Peer is a child process whose standard output the test reads line by line.
struct Peer {
    pid_t pid = -1;
    int out = -1;
    int stopSignal = SIGKILL; // daemons that must take their children along are stopped with SIGTERM
    std::string pending;

    explicit Peer(const std::vector<std::string> &argv) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            std::vector<char *> args;
            for (const std::string &a : argv)
                args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        close(fds[1]);
        out = fds[0];
    }
    ~Peer() {
        if (pid > 0) {
            kill(pid, stopSignal);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0)
            close(out);
    }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    // ReadLine returns the next line of the peer's output, or "" after |timeoutMs| or at its end.
    std::string ReadLine(int timeoutMs = 5000) {
        for (;;) {
            size_t newline = pending.find('\n');
            if (newline != std::string::npos) {
                std::string line = pending.substr(0, newline);
                pending.erase(0, newline + 1);
                return line;
            }
            pollfd p = {out, POLLIN, 0};
            if (poll(&p, 1, timeoutMs) <= 0)
                return "";
            char buffer[4096];
            ssize_t n = read(out, buffer, sizeof(buffer));
            if (n <= 0)
                return "";
            pending.append(buffer, static_cast<size_t>(n));
        }
    }
};

// StreamPeer starts tests/data/net/stream_peer.py in |mode| and reads its port.
struct StreamPeer : Peer {
    uint16_t port = 0;
    explicit StreamPeer(const std::vector<std::string> &mode) : Peer(Args(mode)) {
        // A loaded machine can take seconds to start the interpreter; a port of 0 means it never said.
        std::string line = ReadLine(30000);
        port = static_cast<uint16_t>(atoi(line.c_str()));
    }
    static std::vector<std::string> Args(const std::vector<std::string> &mode) {
        std::vector<std::string> argv = {"/usr/bin/python3", VELORA_TEST_DATA_DIR "/net/stream_peer.py"};
        argv.insert(argv.end(), mode.begin(), mode.end());
        return argv;
    }
};

} // namespace nettest
