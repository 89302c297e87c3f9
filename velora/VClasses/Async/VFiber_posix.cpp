// The context switch behind fibers. Release builds use a small x86-64 switch that saves the callee-saved
// registers, the stack pointer, MXCSR and the x87 control word; sanitizer builds use ucontext and tell
// AddressSanitizer about every stack change, since it cannot follow a hand-written switch. Stacks are mmap'ed
// with an inaccessible guard page below them.
#include "velora/VClasses/Async/VFiber.h"

#include "velora/VClasses/Base/VAllocator.h"

#include <pthread.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define VELORA_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELORA_FIBER_ASAN 1
#endif
#endif

// ThreadSanitizer follows the hand-written switch when told about each fiber and every switch.
#if defined(__SANITIZE_THREAD__)
#define VELORA_FIBER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELORA_FIBER_TSAN 1
#endif
#endif

#if defined(VELORA_FIBER_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

#if defined(VELORA_FIBER_ASAN)
#include <sanitizer/common_interface_defs.h>
#include <ucontext.h>
#elif !defined(__x86_64__)
#error "fibers need the x86-64 context switch or a sanitizer build"
#endif

namespace {

// kGuardSize is the inaccessible region below every fiber stack.
constexpr size_t kGuardSize = 4096;

} // namespace

struct VFiberContext {
    void *mapping; // guard page and stack; null for the thread's own context
    size_t mappingSize;
    VFiber *fiber;     // the fiber this context starts, null for the thread's own context
    void *stackBottom; // lowest usable stack address
    size_t stackSize;
#if defined(VELORA_FIBER_ASAN)
    ucontext_t context;
    void *fakeStack;
#else
    void *stackPointer; // saved stack pointer while not running
#endif
#if defined(VELORA_FIBER_TSAN)
    void *tsanFiber; // ThreadSanitizer's record of this context
#endif
};

namespace {

thread_local VFiberContext tThreadContext;
thread_local VFiberContext *tRunning = nullptr;

// MapStack reserves the guard page and |size| bytes (rounded to pages) of stack; false on failure.
bool MapStack(VFiberContext *context, uint32_t size) {
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t stack = (static_cast<size_t>(size) + page - 1) / page * page;
    size_t guard = kGuardSize < page ? page : kGuardSize;
    void *mapping =
        mmap(nullptr, guard + stack, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED)
        return false;
    if (mprotect(static_cast<char *>(mapping) + guard, stack, PROT_READ | PROT_WRITE) != 0) {
        munmap(mapping, guard + stack);
        return false;
    }
    context->mapping = mapping;
    context->mappingSize = guard + stack;
    context->stackBottom = static_cast<char *>(mapping) + guard;
    context->stackSize = stack;
    return true;
}

VFiberContext *ThreadContext() {
    if (!tRunning) {
        tRunning = &tThreadContext;
#if defined(VELORA_FIBER_TSAN)
        tThreadContext.tsanFiber = __tsan_get_current_fiber();
#endif
#if defined(VELORA_FIBER_ASAN)
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            pthread_attr_getstack(&attributes, &tThreadContext.stackBottom, &tThreadContext.stackSize);
            pthread_attr_destroy(&attributes);
        }
#endif
    }
    return tRunning;
}

} // namespace

#if defined(VELORA_FIBER_ASAN)

namespace {

thread_local VFiberContext *tStarting = nullptr;

void FiberMain() {
    VFiberContext *self = tStarting;
    __sanitizer_finish_switch_fiber(nullptr, nullptr, nullptr);
    VFiber::Start(self->fiber);
}

} // namespace

VFiberContext *VFiberContextCreate(VFiber *fiber, uint32_t stackSize) {
    VFiberContext *context = static_cast<VFiberContext *>(VMalloc(sizeof(VFiberContext)));
    if (!context)
        return nullptr;
    memset(context, 0, sizeof(*context));
    context->fiber = fiber;
    if (!MapStack(context, stackSize) || getcontext(&context->context) != 0) {
        if (context->mapping)
            munmap(context->mapping, context->mappingSize);
        VFree(context);
        return nullptr;
    }
    context->context.uc_stack.ss_sp = context->stackBottom;
    context->context.uc_stack.ss_size = context->stackSize;
    context->context.uc_link = nullptr;
    makecontext(&context->context, FiberMain, 0);
    return context;
}

void VFiberContextSwitch(VFiberContext *to) {
    VFiberContext *from = ThreadContext();
    tRunning = to;
    if (to->fiber)
        tStarting = to;
    __sanitizer_start_switch_fiber(&from->fakeStack, to->stackBottom, to->stackSize);
    swapcontext(&from->context, &to->context);
    __sanitizer_finish_switch_fiber(from->fakeStack, nullptr, nullptr);
}

#else

// VFiberSwapStack(save, load): pushes the callee-saved registers and the floating-point control words on the
// running stack, stores the stack pointer in *save, loads |load| and pops the same from there.
extern "C" void VFiberSwapStack(void **save, void *load);
// VFiberTrampoline is where a new stack first returns to: it calls VFiberFirstRun(rbx).
extern "C" void VFiberTrampoline();

extern "C" void VFiberFirstRun(VFiberContext *context) {
    VFiber::Start(context->fiber);
}

asm(R"(
    .text
    .globl VFiberSwapStack
    .type VFiberSwapStack, @function
VFiberSwapStack:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $8, %rsp
    stmxcsr (%rsp)
    fnstcw 4(%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    ldmxcsr (%rsp)
    fldcw 4(%rsp)
    addq $8, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .size VFiberSwapStack, .-VFiberSwapStack

    .globl VFiberTrampoline
    .type VFiberTrampoline, @function
VFiberTrampoline:
    movq %rbx, %rdi
    call VFiberFirstRun
    ud2
    .size VFiberTrampoline, .-VFiberTrampoline
)");

namespace {

// kDefaultMxcsr and kDefaultFpuControl are the floating-point control states a new fiber starts with: all
// exceptions masked, round to nearest, and for x87 double-extended precision.
constexpr uint32_t kDefaultMxcsr = 0x1F80;
constexpr uint16_t kDefaultFpuControl = 0x037F;

} // namespace

VFiberContext *VFiberContextCreate(VFiber *fiber, uint32_t stackSize) {
    VFiberContext *context = static_cast<VFiberContext *>(VMalloc(sizeof(VFiberContext)));
    if (!context)
        return nullptr;
    memset(context, 0, sizeof(*context));
    context->fiber = fiber;
    if (!MapStack(context, stackSize)) {
        VFree(context);
        return nullptr;
    }
    // The first switch pops: the control words, r15, r14, r13, r12, rbx (the context), rbp, and returns into
    // the trampoline with the stack 16-byte aligned, as a call site would have it.
    uint64_t *top =
        reinterpret_cast<uint64_t *>(static_cast<char *>(context->stackBottom) + context->stackSize);
    uint64_t *sp = top - 8;
    sp[7] = reinterpret_cast<uint64_t>(&VFiberTrampoline);
    sp[6] = 0;                                   // rbp
    sp[5] = reinterpret_cast<uint64_t>(context); // rbx
    sp[4] = sp[3] = sp[2] = sp[1] = 0;           // r12..r15
    sp[0] = kDefaultMxcsr | (static_cast<uint64_t>(kDefaultFpuControl) << 32);
    context->stackPointer = sp;
#if defined(VELORA_FIBER_TSAN)
    context->tsanFiber = __tsan_create_fiber(0);
#endif
    return context;
}

void VFiberContextSwitch(VFiberContext *to) {
    VFiberContext *from = ThreadContext();
    tRunning = to;
#if defined(VELORA_FIBER_TSAN)
    __tsan_switch_to_fiber(to->tsanFiber, 0);
#endif
    VFiberSwapStack(&from->stackPointer, to->stackPointer);
}

#endif

VFiberContext *VFiberContextThread() {
    return ThreadContext();
}

void VFiberContextDestroy(VFiberContext *context) {
    if (!context || context == &tThreadContext)
        return;
#if defined(VELORA_FIBER_TSAN)
    if (context->tsanFiber)
        __tsan_destroy_fiber(context->tsanFiber);
#endif
    if (context->mapping)
        munmap(context->mapping, context->mappingSize);
    VFree(context);
}
