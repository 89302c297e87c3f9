// Fibers: execution contexts with their own stacks that the thread switches between explicitly. Coroutines
// run on them. A record stands either for a fiber made here (own stack) or for the thread's own context
// (fromThread), which the thread gets on its first switch and keeps for the rest of its life.
#pragma once

#include <stdint.h>

// kVFiberMinStack is the smallest stack a fiber gets.
constexpr uint32_t kVFiberMinStack = 32768;
// kVFiberCommitSize is the part of a fiber's stack made ready at creation; the rest is reserved.
constexpr uint32_t kVFiberCommitSize = 16384;

// VFiberEntry is the code a fiber runs.
typedef void (*VFiberEntry)(void *user);

struct VFiberContext;

// VFiber is one fiber record.
struct VFiber {
    VFiberContext *handle; // the platform context; for a thread record, the context it last ran on
    uint8_t fromThread;    // 1: stands for the thread's own context (or one that existed before)
    VFiber *caller;        // the fiber that most recently switched to this one
    VFiberEntry entry;
    void *user;

    // VFiber::Create makes a fiber that will run entry(user) on a stack of max(|stackSize|, kVFiberMinStack)
    // bytes (below it a guard page that faults on overflow); null when memory runs out. The floating-point
    // control state is switched with the registers.
    static VFiber *Create(VFiberEntry entry, void *user, uint32_t stackSize);
    // VFiber::FromThread returns a record for the context the thread runs on now (fromThread = 1); null when
    // memory runs out.
    static VFiber *FromThread();
    // VFiber::Delete frees the record and, unless it stands for a thread or is running now, the fiber and its
    // stack. Null is ignored.
    static void Delete(VFiber *fiber);
    // VFiber::Switch saves the running context into |from|'s side and continues |to|; it returns when some
    // fiber switches back. Nothing happens when either is null or both are the same.
    static void Switch(VFiber *from, VFiber *to);
    // VFiber::Current returns the fiber the thread is executing (as maintained by Switch), or null.
    static VFiber *Current();
    // VFiber::Start is the first code of every fiber: entry(user), then control goes back to the caller for
    // good (a fiber without a caller sleeps for ever).
    static void Start(VFiber *fiber);
};

// Platform half (VFiber_posix.cpp).

// VFiberContextCreate makes a context with its own stack that starts in VFiber::Start(fiber); null on
// failure.
VFiberContext *VFiberContextCreate(VFiber *fiber, uint32_t stackSize);
// VFiberContextThread returns the context the calling thread runs on now, making the thread's own on first
// use.
VFiberContext *VFiberContextThread();
// VFiberContextDestroy frees a context made by VFiberContextCreate and its stack.
void VFiberContextDestroy(VFiberContext *context);
// VFiberContextSwitch saves the running context and continues |to|.
void VFiberContextSwitch(VFiberContext *to);
