// Fiber switch time against glibc's swapcontext and against handing control to another thread through a
// mutex and condition variable. Each benchmark ping-pongs between two contexts; the "per switch" counter is
// the time of one one-way switch.
#include "velora/VClasses/Async/VFiber.h"

#include <benchmark/benchmark.h>

#include <ucontext.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Each benchmark times round trips between a main side and a peer that hands control straight
// back. The fiber and ucontext peers loop forever and are left suspended when timing ends, while
// the thread peer is told to stop and is joined. FiberPair carries both handles to the fiber's
// entry function, so it must outlive the last switch into that fiber.
struct FiberPair {
    VFiber *main;
    VFiber *fiber;
};

void FiberLoop(void *user) {
    FiberPair *pair = static_cast<FiberPair *>(user);
    for (;;)
        VFiber::Switch(pair->fiber, pair->main);
}

void BM_VFiberSwitch(benchmark::State &state) {
    FiberPair pair;
    pair.main = VFiber::FromThread();
    pair.fiber = VFiber::Create(FiberLoop, &pair, 0);
    for (auto _ : state)
        VFiber::Switch(pair.main, pair.fiber);
    // An iteration is two switches, there and back. The inverted rate is time divided by count:
    // 1,000,000 iterations in 0.02 s give 0.02 / 2,000,000, or 10 ns.
    state.counters["per switch"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 2,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    VFiber::Delete(pair.fiber);
    VFiber::Delete(pair.main);
}
BENCHMARK(BM_VFiberSwitch);

ucontext_t gMainContext, gPeerContext;

void SwapLoop() {
    for (;;)
        swapcontext(&gPeerContext, &gMainContext);
}

void BM_Swapcontext(benchmark::State &state) {
    static char stack[65536];
    // makecontext only modifies a context that getcontext has already filled in, so this call must
    // come first.
    getcontext(&gPeerContext);
    gPeerContext.uc_stack.ss_sp = stack;
    gPeerContext.uc_stack.ss_size = sizeof(stack);
    gPeerContext.uc_link = nullptr;
    makecontext(&gPeerContext, SwapLoop, 0);
    for (auto _ : state)
        swapcontext(&gMainContext, &gPeerContext);
    state.counters["per switch"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 2,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Swapcontext);

void BM_ThreadHandoff(benchmark::State &state) {
    std::mutex mutex;
    std::condition_variable wake;
    int turn = 0; // 0: main runs, 1: peer runs, 2: peer stops
    std::thread peer([&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            // The predicate is tested before sleeping, so a turn set before this thread first
            // waits is not lost.
            wake.wait(lock, [&] { return turn != 0; });
            if (turn == 2)
                return;
            turn = 0;
            wake.notify_all();
        }
    });
    {
        // This scope must release the mutex before join, or the peer could never reacquire it to
        // see turn 2.
        std::unique_lock<std::mutex> lock(mutex);
        for (auto _ : state) {
            turn = 1;
            wake.notify_all();
            wake.wait(lock, [&] { return turn == 0; });
        }
        turn = 2;
        wake.notify_all();
    }
    peer.join();
    state.counters["per switch"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 2,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ThreadHandoff);

} // namespace

BENCHMARK_MAIN();
