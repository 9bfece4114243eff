#include "platform/errors/FaultGuard.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <cstdint>
#include <setjmp.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace plat {

namespace {

constexpr int kSignals[] = {SIGFPE, SIGSEGV, SIGILL, SIGBUS};

std::atomic<FaultNamer> g_namer = nullptr;
std::atomic<PageFaultTeller> g_teller = nullptr;
struct sigaction g_previous[NSIG];
// The program's own report text; read by the handler only once g_textSet is true.
char g_before[256];
char g_after[256];
std::atomic<bool> g_textSet = false;
std::once_flag g_installed;
// The innermost guard of a thread: where its handler jumps back to.
struct Guard {
    sigjmp_buf jump;
    volatile unsigned code = 0;  // written by the handler
    volatile int signal = 0;     // likewise
    const void* volatile address = nullptr;  // likewise: where the fault struck
    sigset_t mask;               // the signal mask where the fault struck; likewise
};

// Static TLS, so the signal handler reads it without allocating.
__attribute__((tls_model("initial-exec"))) thread_local Guard* t_guard = nullptr;

// Failed reads of mapped pages by this thread: how many, the address of the last,
// how many were told, and the count when the innermost guard began.
__attribute__((tls_model("initial-exec"))) thread_local std::uint64_t t_pageFaults = 0;
__attribute__((tls_model("initial-exec"))) thread_local const void* t_faultAddress = nullptr;
__attribute__((tls_model("initial-exec"))) thread_local std::uint64_t t_told = 0;
__attribute__((tls_model("initial-exec"))) thread_local std::uint64_t t_guardBase = 0;

// The views whose lost pages are patched over, read by the handler without a lock.
// A slot is taken by setting end to 1, then filled; begin 0 is a slot being changed.
struct PatchableView {
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<bool> writable{false};
    std::atomic<std::uintptr_t> faulted{0};  // where a read of it first failed
    std::atomic<std::uint64_t> faults{0};    // how many of its reads failed
};
constexpr int kViews = 4096;
PatchableView g_views[kViews];

// Pages patched over and not yet mapped again; 0 is a free slot.
constexpr int kPatches = 256;
std::atomic<std::uintptr_t> g_patches[kPatches];
std::atomic<PageRestorer> g_restorer = nullptr;
std::uintptr_t g_pageSize = 4096;

unsigned FpeCode(int siCode)
{
    switch (siCode) {
    case FPE_INTDIV:
        return FAULT_INT_DIVIDE_BY_ZERO;
    case FPE_INTOVF:
        return FAULT_INT_OVERFLOW;
    case FPE_FLTDIV:
        return FAULT_FLT_DIVIDE_BY_ZERO;
    case FPE_FLTOVF:
        return FAULT_FLT_OVERFLOW;
    case FPE_FLTUND:
        return FAULT_FLT_UNDERFLOW;
    case FPE_FLTRES:
        return FAULT_FLT_INEXACT_RESULT;
    case FPE_FLTINV:
        return FAULT_FLT_INVALID_OPERATION;
    default:
        return 0;
    }
}

unsigned SignalCode(int sig, const siginfo_t* info)
{
    switch (sig) {
    case SIGFPE:
        return FpeCode(info->si_code);
    case SIGSEGV:
        return FAULT_ACCESS_VIOLATION;
    case SIGILL:
        return FAULT_ILLEGAL_INSTRUCTION;
    case SIGBUS:
        return info->si_code == BUS_ADRERR ? unsigned(FAULT_IN_PAGE_ERROR) : 0u;
    default:
        return 0;
    }
}

// Only async-signal-safe calls from here on.
void Write(const char* text)
{
    ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

void WriteName(int sig, unsigned code)
{
    FaultNamer namer = g_namer.load();
    const char* name = namer && code ? namer(code) : nullptr;
    if (g_textSet.load()) {
        Write(g_before);
        if (name)
            Write(name);
        Write(g_after);
        Write("\n");
        return;
    }
    Write("Fatal fault: ");
    if (name) {
        Write(name);
    } else {
        char text[] = "signal 00";
        text[7] = char('0' + sig / 10 % 10);
        text[8] = char('0' + sig % 10);
        Write(text);
    }
    Write("\n");
}

// Puts a page of zeros over the page of a view at address that could not be read,
// so the faulting read goes on; false when no view lies there or the page cannot be
// put. The fault is counted on the thread and told on its normal path.
bool PatchPage(const void* address)
{
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    PatchableView* view = nullptr;
    for (PatchableView& v : g_views) {
        const std::uintptr_t end = v.end.load(std::memory_order_acquire);
        const std::uintptr_t begin = v.begin.load(std::memory_order_acquire);
        if (end > 1 && begin != 0 && begin <= at && at < end) {
            view = &v;
            break;
        }
    }
    if (view == nullptr)
        return false;
    const std::uintptr_t page = at & ~(g_pageSize - 1);
    const int prot = view->writable.load() ? PROT_READ | PROT_WRITE : PROT_READ;
    // The system call itself: no wrapper of a sanitizer inside the handler.
    const int savedErrno = errno;
    const long put = ::syscall(SYS_mmap, page, g_pageSize, prot, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    errno = savedErrno;
    if (put != long(page))
        return false;
    std::uintptr_t none = 0;
    view->faulted.compare_exchange_strong(none, at);
    view->faults.fetch_add(1);
    for (std::atomic<std::uintptr_t>& slot : g_patches) {
        std::uintptr_t free = 0;
        if (slot.load() == page || slot.compare_exchange_strong(free, page))
            break;
    }
    t_faultAddress = address;
    ++t_pageFaults;
    return true;
}

void OnFault(int sig, siginfo_t* info, void* context)
{
    const unsigned code = SignalCode(sig, info);
    // A page of a view of a file that could not be read: zeros in its place, and the
    // thread goes on; nothing is jumped over.
    if (code == FAULT_IN_PAGE_ERROR && info->si_code > 0 && PatchPage(info->si_addr))
        return;
    // A fault the kernel raised (not a signal sent by someone) inside a guard: leave the
    // handler at once; the guard reports it on the normal path.
    const bool recoverable = sig == SIGFPE;
    if (Guard* guard = t_guard; recoverable && guard && info->si_code > 0) {
        guard->code = code;
        guard->signal = sig;
        guard->address = info->si_addr;
        guard->mask = static_cast<const ucontext_t*>(context)->uc_sigmask;
        siglongjmp(guard->jump, 1);
    }
    WriteName(sig, code);
    // Hand the signal to whoever had it before; a real fault recurs when we return.
    struct sigaction previous = g_previous[sig];
    if (previous.sa_handler == SIG_IGN)
        previous.sa_handler = SIG_DFL;
    ::sigaction(sig, &previous, nullptr);
    if (info->si_code <= 0)
        ::raise(sig);
}

}  // namespace

void InstallFaultHandlers(FaultNamer namer)
{
    if (namer)
        g_namer = namer;
    std::call_once(g_installed, [] {
        g_pageSize = std::uintptr_t(::sysconf(_SC_PAGESIZE));
        struct sigaction action {};
        action.sa_sigaction = OnFault;
        // The guard unblocks the signal after its jump out of the handler.
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        for (int sig : kSignals)
            ::sigaction(sig, &action, &g_previous[sig]);
    });
}

void SetFatalFaultText(const char* before, const char* after)
{
    if (!before || !after)
        return;
    // Set once by the program at start-up; the handler reads the buffers after the flag.
    g_textSet = false;
    std::strncpy(g_before, before, sizeof g_before - 1);
    std::strncpy(g_after, after, sizeof g_after - 1);
    g_textSet = true;
}

void SetPageFaultTeller(PageFaultTeller teller)
{
    g_teller = teller;
}

void SetPageRestorer(PageRestorer restorer)
{
    g_restorer = restorer;
}

int AddPatchableView(const void* begin, std::size_t length, bool writable)
{
    const auto b = reinterpret_cast<std::uintptr_t>(begin);
    if (b == 0 || length == 0)
        return -1;
    for (int i = 0; i < kViews; ++i) {
        std::uintptr_t free = 0;
        if (g_views[i].end.compare_exchange_strong(free, 1)) {
            g_views[i].writable.store(writable);
            g_views[i].faulted.store(0);
            g_views[i].faults.store(0);
            g_views[i].begin.store(b, std::memory_order_release);
            g_views[i].end.store(b + length, std::memory_order_release);
            return i;
        }
    }
    return -1;
}

void RemovePatchableView(int slot)
{
    if (slot < 0 || slot >= kViews)
        return;
    PatchableView& view = g_views[slot];
    const std::uintptr_t begin = view.begin.load(), end = view.end.load();
    view.end.store(1, std::memory_order_release);
    view.begin.store(0, std::memory_order_release);
    // Its pages go with the view.
    for (std::atomic<std::uintptr_t>& patch : g_patches) {
        std::uintptr_t page = patch.load();
        if (page != 0 && page >= begin && page < end)
            patch.compare_exchange_strong(page, 0);
    }
    view.end.store(0, std::memory_order_release);
}

bool ViewFaulted(int slot)
{
    return slot >= 0 && slot < kViews && g_views[slot].faulted.load() != 0;
}

std::uint64_t ViewFaults(int slot)
{
    return slot >= 0 && slot < kViews ? g_views[slot].faults.load() : 0;
}

const void* ViewFaultAddress(int slot)
{
    return slot >= 0 && slot < kViews ? reinterpret_cast<const void*>(g_views[slot].faulted.load()) : nullptr;
}

void RestorePatchedPages()
{
    if (const PageRestorer restorer = g_restorer.load()) {
        for (std::atomic<std::uintptr_t>& patch : g_patches)
            if (const std::uintptr_t page = patch.exchange(0))
                restorer(reinterpret_cast<const void*>(page), g_pageSize);
    }
}

namespace {

// Throws the thread's failed read not told yet, and maps the files' pages back.
[[noreturn]] void TellPageFault()
{
    t_told = t_pageFaults;
    HardwareFault fault;
    fault.code = FAULT_IN_PAGE_ERROR;
    if (const PageFaultTeller teller = g_teller.load())
        teller(t_faultAddress, fault.file, fault.reason);
    RestorePatchedPages();
    throw fault;
}

bool FaultUntold()
{
    return t_pageFaults > std::max(t_told, t_guardBase);
}

}  // namespace

void ThrowPendingPageFault()
{
    if (FaultUntold())
        TellPageFault();
}

void ThrowFileFault(const HardwareFault& fault)
{
    if (fault.file.empty())
        throw fault;
    FileException::ThrowOsError(EIO, fault.file, fault.reason);
}

void CallFaultGuardedRaw(void (*call)(void*), void* context)
{
    Guard guard;
    Guard* const outer = t_guard;
    const std::uint64_t outerBase = t_guardBase;
    // The mask is not saved here (that would cost a system call per guard): the
    // fault path sets the mask the fault struck under, which the handler found in
    // its context. The handler ran with its signal blocked, and a sanitizer's wrapper
    // of the handler may have blocked every signal.
    if (sigsetjmp(guard.jump, 0) != 0) {
        t_guard = outer;
        t_guardBase = outerBase;
        ::pthread_sigmask(SIG_SETMASK, &guard.mask, nullptr);
        HardwareFault fault;
        fault.code = guard.code;
        throw fault;
    }
    t_guard = &guard;
    t_guardBase = t_pageFaults;
    struct Restore {
        Guard* outer;
        std::uint64_t base;
        ~Restore()
        {
            t_guard = outer;
            t_guardBase = base;
        }
    } restore{outer, outerBase};
    // A failed read of a mapped page is the reason, whatever call made of the zeros.
    try {
        call(context);
    } catch (Exception* e) {
        if (FaultUntold()) {
            e->Delete();
            TellPageFault();
        }
        throw;
    } catch (...) {
        if (FaultUntold())
            TellPageFault();
        throw;
    }
    ThrowPendingPageFault();
}

}  // namespace plat
