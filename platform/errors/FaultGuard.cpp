#include "platform/errors/FaultGuard.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <cstdint>
#include <new>
#include <sched.h>
#include <setjmp.h>
#include <fcntl.h>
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
// A slot is taken by setting end to 1, then filled; begin 0 is a view not (or no
// longer) there. Whoever reads a view's blocks (the handler, a restorer) counts itself
// in users before it checks begin, and its remover clears begin before it waits for
// users to leave: one of the two sees the other (both sequentially consistent).
struct PatchableView {
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<int> users{0};
    std::atomic<std::uintptr_t> faulted{0};  // where a read of it first failed
    std::atomic<std::uint64_t> faults{0};    // how many of its reads (and restores) failed
    std::atomic<int> restoreError{0};        // why its last restore failed while blocks stay
    std::atomic<int> patching{0};            // handlers putting zeros over it now
    // Set while the slot is taken, before begin is published.
    bool writable = false;
    int fd = -1;                                    // the file, for its pages back
    std::uintptr_t block = 0;                       // bytes zeroed at once, a multiple of pages
    std::size_t words = 0;                          // of patched
    std::atomic<std::uint64_t>* patched = nullptr;  // a bit per block under zeros
};
constexpr int kViews = 4096;
PatchableView g_views[kViews];

// A view is zeroed in at most this many blocks, so that however scattered its lost
// pages, its mappings stay few; a block is at least kMinBlockPages pages.
constexpr std::uintptr_t kMaxBlocks = 4096;
constexpr std::uintptr_t kMinBlockPages = 16;

// Blocks under zeros in every view, for a cheap look before a walk over the views.
std::atomic<std::uint64_t> g_patchedBlocks{0};
// Handlers putting zeros over a view now, likewise.
std::atomic<int> g_patching{0};
std::uintptr_t g_pageSize = 4096;
// A test's lower count of mappings at which a restore is refused (0: the system's).
std::atomic<long> g_restoreMapLimit{0};

// The view at address, counted in its users; null when none is there.
PatchableView* EnterView(std::uintptr_t at)
{
    for (PatchableView& v : g_views) {
        if (v.end.load(std::memory_order_relaxed) <= 1 || v.begin.load(std::memory_order_relaxed) == 0)
            continue;
        v.users.fetch_add(1);
        const std::uintptr_t begin = v.begin.load(), end = v.end.load();
        if (begin != 0 && end > 1 && begin <= at && at < end)
            return &v;
        v.users.fetch_sub(1);
    }
    return nullptr;
}

std::uintptr_t MappedEnd(const PatchableView& view)
{
    return (view.end.load() + g_pageSize - 1) & ~(g_pageSize - 1);
}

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

// Marks blocks [first, last) of view as under zeros (inside the handler too).
void Mark(PatchableView& view, std::uintptr_t first, std::uintptr_t last)
{
    for (std::uintptr_t b = first; b < last;) {
        const std::uintptr_t bit = b % 64, n = std::min<std::uintptr_t>(64 - bit, last - b);
        const std::uint64_t mask = (n == 64 ? ~std::uint64_t(0) : ((std::uint64_t(1) << n) - 1)) << bit;
        const std::uint64_t was = view.patched[b / 64].fetch_or(mask);
        g_patchedBlocks.fetch_add(std::uint64_t(__builtin_popcountll(mask & ~was)));
        b += n;
    }
}

// Zeros over [from, to) of view, its blocks first..last marked; false when they
// cannot be put. The system call itself: no wrapper of a sanitizer inside the handler.
bool Zero(PatchableView& view, std::uintptr_t from, std::uintptr_t to, std::uintptr_t first, std::uintptr_t last)
{
    const int prot = view.writable ? PROT_READ | PROT_WRITE : PROT_READ;
    const int savedErrno = errno;
    const long put = ::syscall(SYS_mmap, from, to - from, prot, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    errno = savedErrno;
    if (put != long(from))
        return false;
    Mark(view, first, last + 1);
    return true;
}

// Puts zeros over the block of a view holding address, whose page could not be
// read, so the faulting read goes on; the whole view when the block cannot be put
// (the system's count of mappings reached). False when no view lies there or no zeros
// can be put. The fault is counted on the thread and told on its normal path.
bool PatchPage(const void* address)
{
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    PatchableView* view = EnterView(at);
    if (view == nullptr)
        return false;
    const std::uintptr_t begin = view->begin.load(), end = MappedEnd(*view);
    const std::uintptr_t block = (at - begin) / view->block;
    const std::uintptr_t from = begin + block * view->block, to = std::min(from + view->block, end);
    // Counted before the zeros stand, and known as under way until they are marked: a
    // reader that counts after this restores them (RestorePatchedPages waits for them)
    // or sees the count move, whichever thread's order.
    view->patching.fetch_add(1);
    g_patching.fetch_add(1);
    std::uintptr_t none = 0;
    view->faulted.compare_exchange_strong(none, at);
    view->faults.fetch_add(1);
    const bool put = Zero(*view, from, to, block, block) ||
                     Zero(*view, begin, end, 0, (end - begin - 1) / view->block);
    if (put) {
        t_faultAddress = address;
        ++t_pageFaults;
    }
    g_patching.fetch_sub(1);
    view->patching.fetch_sub(1);
    view->users.fetch_sub(1);
    return put;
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

int AddPatchableView(const void* begin, std::size_t length, bool writable, int fd)
{
    const auto b = reinterpret_cast<std::uintptr_t>(begin);
    if (b == 0 || length == 0) {
        errno = EINVAL;
        return -1;
    }
    // Blocks of a power of two pages, few enough per view. A writable view's block is
    // its page: what another thread writes into zeros over a page that read well would
    // be lost when the file's page comes back.
    const std::uintptr_t pages = (length + g_pageSize - 1) / g_pageSize;
    std::uintptr_t blockPages = writable ? 1 : kMinBlockPages;
    while (!writable && blockPages * kMaxBlocks < pages)
        blockPages *= 2;
    const std::uintptr_t blocks = (pages + blockPages - 1) / blockPages;
    const std::size_t words = std::size_t((blocks + 63) / 64);
    auto* patched = new (std::nothrow) std::atomic<std::uint64_t>[words];
    if (patched == nullptr) {
        errno = ENOMEM;
        return -1;
    }
    for (std::size_t i = 0; i < words; ++i)
        patched[i].store(0, std::memory_order_relaxed);
    for (int i = 0; i < kViews; ++i) {
        PatchableView& view = g_views[i];
        std::uintptr_t free = 0;
        if (view.end.compare_exchange_strong(free, 1)) {
            view.writable = writable;
            view.fd = fd;
            view.block = blockPages * g_pageSize;
            view.words = words;
            view.patched = patched;
            view.faulted.store(0);
            view.faults.store(0);
            view.restoreError.store(0);
            view.begin.store(b);
            view.end.store(b + length);
            return i;
        }
    }
    delete[] patched;
    errno = EMFILE;
    return -1;
}

std::uint64_t RemovePatchableView(int slot)
{
    if (slot < 0 || slot >= kViews)
        return 0;
    PatchableView& view = g_views[slot];
    view.begin.store(0);
    // A handler or restorer inside it leaves before its blocks and memory go.
    while (view.users.load() != 0)
        ::sched_yield();
    for (std::size_t i = 0; i < view.words; ++i)
        g_patchedBlocks.fetch_sub(std::uint64_t(__builtin_popcountll(view.patched[i].exchange(0))));
    delete[] std::exchange(view.patched, nullptr);
    view.words = 0;
    const std::uint64_t faults = view.faults.load();
    view.end.store(0);
    return faults;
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

int ViewRestoreError(int slot)
{
    return slot >= 0 && slot < kViews ? g_views[slot].restoreError.load() : 0;
}

void SetRestoreMapLimitForTest(long mappings)
{
    g_restoreMapLimit.store(mappings);
}

namespace {

// How many mappings the process holds.
long Mappings()
{
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    long lines = 0;
    char buf[16 * 1024];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR);)
        lines += n > 0 ? long(std::count(buf, buf + n, '\n')) : 0;
    ::close(fd);
    return lines;
}

// The file's own pages again over [from, to) of view, where zeros stood; the
// system's reason when they could not be put (0: put).
int RestorePages(const PatchableView& view, std::uintptr_t from, std::uintptr_t to)
{
    const long limit = g_restoreMapLimit.load();
    if (limit > 0 && Mappings() >= limit)
        return ENOMEM;
    const std::uintptr_t begin = view.begin.load();
    const int savedErrno = errno;
    const void* put = ::mmap(reinterpret_cast<void*>(from), to - from,
                             view.writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED | MAP_FIXED, view.fd,
                             off_t(from - begin));
    const int error = put == MAP_FAILED ? errno : 0;
    errno = savedErrno;
    return error;
}

// Maps the file's pages back over every run of blocks of view under zeros, one call
// a run. Its bits are cleared before: a page that fails again is zeroed and marked anew.
// A run that cannot be mapped back (the system's count of mappings reached) is marked
// again for a later restore, and counted as a failed read of the view: whoever reads
// it takes zeros for the file until then.
void RestoreView(PatchableView& view)
{
    const std::uintptr_t begin = view.begin.load(), end = MappedEnd(view);
    std::uintptr_t run = 0, runEnd = 0;  // blocks [run, runEnd) waiting
    int failed = 0;
    auto flush = [&] {
        if (runEnd > run) {
            if (const int error = RestorePages(view, begin + run * view.block, std::min(begin + runEnd * view.block, end))) {
                Mark(view, run, runEnd);
                failed = error;
            }
        }
        run = runEnd = 0;
    };
    for (std::size_t w = 0; w < view.words; ++w) {
        if (view.patched[w].load(std::memory_order_relaxed) == 0)
            continue;
        std::uint64_t bits = view.patched[w].exchange(0);
        g_patchedBlocks.fetch_sub(std::uint64_t(__builtin_popcountll(bits)));
        while (bits != 0) {
            const std::uintptr_t b = w * 64 + std::uintptr_t(__builtin_ctzll(bits));
            bits &= bits - 1;
            if (b != runEnd || runEnd == run) {
                flush();
                run = b;
            }
            runEnd = b + 1;
        }
    }
    flush();
    if (failed != 0) {
        view.restoreError.store(failed);
        view.faults.fetch_add(1);
        return;
    }
    // Why stays while another restorer's run stays marked.
    for (std::size_t w = 0; w < view.words; ++w)
        if (view.patched[w].load() != 0)
            return;
    view.restoreError.store(0);
}

}  // namespace

void RestorePatchedPages()
{
    if (g_patchedBlocks.load() == 0 && g_patching.load() == 0)
        return;
    for (PatchableView& v : g_views) {
        if (v.end.load(std::memory_order_relaxed) <= 1 || v.begin.load(std::memory_order_relaxed) == 0)
            continue;
        v.users.fetch_add(1);
        if (v.begin.load() != 0 && v.end.load() > 1 && v.fd >= 0) {
            // A failed read already counted has its zeros marked before they go.
            while (v.patching.load() != 0)
                ::sched_yield();
            RestoreView(v);
        }
        v.users.fetch_sub(1);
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
    // Zeros another thread's failed read left are no data for this one: the file's
    // pages come back first, and a read of one that still fails is told here.
    RestorePatchedPages();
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
