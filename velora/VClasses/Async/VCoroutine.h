// Coroutines: functions with their own fiber that run on an event loop's thread and give control back to
// whoever resumed them whenever they wait. Only one runs at a time on a thread; there is no pre-emption and
// no migration between threads. Network code is written in a blocking style on top of them.
#pragma once

#include <stdint.h>

struct VEventLoop;
struct VFiber;
struct VScheduler;

// kVCoroutineDefaultStack is the stack of a coroutine that asks for 0 bytes.
constexpr int32_t kVCoroutineDefaultStack = 65536;

// VCoroutineBody is a coroutine's code; its return value is ignored.
typedef void *(*VCoroutineBody)(void *arg);

struct VCoroutine;
// VCoroutineDoneHook is called once after a coroutine finished.
typedef void (*VCoroutineDoneHook)(VCoroutine *coroutine, void *user);

// VCoroutine is one coroutine. Not copyable.
struct VCoroutine {
    VCoroutineBody body;
    void *arg;
    int32_t stackSize;    // bytes of fiber stack
    uint8_t finished;     // the body returned, or the coroutine failed to start
    uint8_t started;      // the fibers were set up
    uint8_t failed;       // fiber creation failed; also counts as cancelled
    int32_t cancelShield; // while > 0 cancellation is not honoured
    void *cancelData;     // argument of cancelCheck, normally a VCancelToken
    bool (*cancelCheck)(void *cancelData);
    void (*cancelRelease)(void *cancelData);
    VScheduler *scheduler;
    VFiber *resumer; // whoever resumes it (a record of the thread's context)
    VFiber *fiber;   // its own fiber
    VCoroutineDoneHook doneHook;
    void *doneUser;

    // VCoroutine::VCoroutine stores |body| and |arg|; a |stackSize| of 0 becomes kVCoroutineDefaultStack.
    VCoroutine(VCoroutineBody body, void *arg, int32_t stackSize);
    // VCoroutine::~VCoroutine releases the cancel data (once) and deletes both fibers. Never call it on the
    // coroutine's own stack.
    ~VCoroutine();
    VCoroutine(const VCoroutine &) = delete;
    VCoroutine &operator=(const VCoroutine &) = delete;

    // VCoroutine::Current returns the coroutine running on this thread, or null on the plain thread.
    static VCoroutine *Current();
    // VCoroutine::Resume runs |coroutine| until it yields or finishes (the first call makes its fiber; when
    // that fails the coroutine is marked failed and finished without running). Calls the done hook once when
    // the coroutine has finished. Nothing happens for a finished coroutine.
    static void Resume(VCoroutine *coroutine);
    // VCoroutine::Yield gives control back to whoever resumed the current coroutine; nothing outside one.
    static void Yield();
    // VCoroutine::Sleep suspends the current coroutine for |ms| milliseconds on |loop|. Returns at once
    // outside a coroutine, without a loop, for 0 ms, or when no timer can be made. When the coroutine is
    // resumed early by something else, the timer is cancelled.
    static void Sleep(VEventLoop *loop, uint32_t ms);
    // VCoroutine::IsCancelled applies the cancellation test to the current coroutine: true when its shield is
    // down and it failed or its cancel check answers true. False outside a coroutine.
    static bool IsCancelled();
};
