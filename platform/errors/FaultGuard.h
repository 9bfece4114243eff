#pragma once
// Hardware faults inside guarded code.
//
// A read of a mapped file that fails (the file cut short by another program, a disk
// or network read error under its page), in a view of plat::MappedFile, never jumps:
// the handler puts a page of zeros in place of the lost one and lets the thread go
// on, and the fault is thrown on the normal path, with every frame between unwound
// as by any exception. A guard (CallFaultGuarded) throws it as a HardwareFault
// carrying the file and the reason when the function it ran ends, returning or
// throwing (the fault wins over the function's own exception, which saw only
// zeros); ThrowPendingPageFault throws it sooner, where a caller must not go on (before
// a job commits its outputs, in a loop between rows). Once told, and before any guard
// runs, the file's pages come back in place of the zeros, so a later read sees the
// file again, or fails again and is told.
//
// An arithmetic fault (SIGFPE), a bug, under CallFaultGuarded abandons the function
// where it stands and is thrown from the guard as a HardwareFault carrying the code
// a structured-exception guard would see; the frames abandoned between the guard
// and the fault run no destructors.
//
// Any other fatal signal (segmentation fault, illegal instruction, other bus errors),
// and an arithmetic fault outside a guard, is a bug: its name goes to standard error
// and the previous disposition of the signal (a sanitizer's report, or the default
// end of the program) takes over.

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/errors/Exception.h"

namespace plat {

// Codes of the hardware faults, as structured-exception guards name them.
enum : unsigned {
    FAULT_ACCESS_VIOLATION = 0xC0000005,
    FAULT_IN_PAGE_ERROR = 0xC0000006,
    FAULT_ILLEGAL_INSTRUCTION = 0xC000001D,
    FAULT_FLT_DENORMAL_OPERAND = 0xC000008D,
    FAULT_FLT_DIVIDE_BY_ZERO = 0xC000008E,
    FAULT_FLT_INEXACT_RESULT = 0xC000008F,
    FAULT_FLT_INVALID_OPERATION = 0xC0000090,
    FAULT_FLT_OVERFLOW = 0xC0000091,
    FAULT_FLT_STACK_CHECK = 0xC0000092,
    FAULT_FLT_UNDERFLOW = 0xC0000093,
    FAULT_INT_DIVIDE_BY_ZERO = 0xC0000094,
    FAULT_INT_OVERFLOW = 0xC0000095,
    FAULT_STACK_OVERFLOW = 0xC00000FD,
};

struct HardwareFault {
    unsigned code = 0;
    // A page of a mapped file that could not be read: the file, and why ("cut short
    // while it was read", or the system's text); empty for any other fault.
    std::string file;
    std::string reason;
};

// Tells the file mapped at address and why its page could not be read; false when
// no file it knows lies there. Runs on the faulting thread, outside the handler.
using PageFaultTeller = bool (*)(const void* address, std::string& file, std::string& reason);
void SetPageFaultTeller(PageFaultTeller teller);

// The views of files whose failed reads are patched over (see above): the owner of a
// view adds it once mapped, with the view's own descriptor of its file (open while
// the view is), and removes it before unmapping. Answers the view's slot, or -1 with
// errno set (no slot is free, no memory): such a view must not be handed out, since a
// fault there would end the program. Zeros go over a block of pages of the view
// holding the lost one (16 pages or more, at most 4096 blocks a view; a writable
// view's block is its page), each block marked, so that however many pages are lost
// the view keeps few mappings; a view whose block cannot be zeroed is zeroed whole. Removing a view waits for a handler
// or restorer inside it, and answers how many of its reads failed.
int AddPatchableView(const void* begin, std::size_t length, bool writable, int fd);
std::uint64_t RemovePatchableView(int slot);
// Whether a read of the view in slot failed since it was added; how many did (and
// how many restores of its pages failed, see below), and where the first struck
// (null: none). A failed read is counted before its zeros stand: a restore that
// begins after the count moved maps them back.
bool ViewFaulted(int slot);
std::uint64_t ViewFaults(int slot);
const void* ViewFaultAddress(int slot);
// Why the view's pages could not be mapped back over its zeros at its last restore
// (an errno value), while they stay; 0 when they came back.
int ViewRestoreError(int slot);

// Maps the files' own pages back wherever zeros stand in for lost ones, a run of
// blocks in one call. Until then every thread reads those zeros, and only the thread
// whose read failed is told; every guard calls this before it runs, and a reader that
// must not take zeros for the file outside a guard calls it first, so that its own
// read of such a page fails again and is told to it. A run whose pages cannot be
// mapped back (the system's count of mappings reached) stays marked, and each such
// restore counts as a failed read of its view (ViewFaults, ViewRestoreError): the next
// restore tries again.
void RestorePatchedPages();

// For a test: a restore is refused (ENOMEM, as at vm.max_map_count) while the process
// holds at least mappings mappings; 0 (the default): only the system's limit.
void SetRestoreMapLimitForTest(long mappings);

// Throws, as a HardwareFault (FAULT_IN_PAGE_ERROR, its file and reason), a failed
// read of a mapped page by this thread since the innermost guard began (outside a
// guard: any) that was not told yet; nothing when there is none.
void ThrowPendingPageFault();

// The name of a fault code, or null when it has none.
using FaultNamer = const char* (*)(unsigned code);

// Installs the handlers once per process; a later call only sets a namer given. namer
// turns a code into the name written to standard error (null: the signal's number is
// written).
void InstallFaultHandlers(FaultNamer namer);

// The report of a fatal fault becomes before, the fault's name (nothing when it has
// none) and after, run together on one line, in place of "Fatal fault: <name>". Each
// text is cut to 255 bytes; null leaves the report as it was.
void SetFatalFaultText(const char* before, const char* after);

// Runs call(context) under the guard; see above. Exceptions of call pass unchanged,
// but for a failed read of a mapped page, which is thrown in their place. Guards
// nest: a fault goes to the innermost guard of its thread.
void CallFaultGuardedRaw(void (*call)(void*), void* context);

// Runs fn under the guard and answers its result.
template <class F>
auto CallFaultGuarded(F&& fn) -> decltype(fn())
{
    using R = decltype(fn());
    if constexpr (std::is_void_v<R>) {
        CallFaultGuardedRaw([](void* f) { (*static_cast<std::remove_reference_t<F>*>(f))(); },
                            const_cast<void*>(static_cast<const void*>(&fn)));
    } else {
        struct Call {
            std::remove_reference_t<F>* fn;
            R result{};
        } call{&fn};
        CallFaultGuardedRaw(
            [](void* c) {
                auto* self = static_cast<Call*>(c);
                self->result = (*self->fn)();
            },
            &call);
        return std::move(call.result);
    }
}

// Throws fault as a FileException* naming its file and reason; a fault without a
// file is thrown again as it is.
[[noreturn]] void ThrowFileFault(const HardwareFault& fault);

// Runs fn under the guard, the handlers installed; a read of a mapped file that
// failed there, on this thread or on a helper of plat::ParallelFor, is thrown as a
// FileException* (ThrowFileFault), any other fault as a HardwareFault.
template <class F>
auto CallMappedReadGuarded(F&& fn) -> decltype(fn())
{
    InstallFaultHandlers(nullptr);
    try {
        return CallFaultGuarded(std::forward<F>(fn));
    } catch (const HardwareFault& fault) {
        ThrowFileFault(fault);
    }
}

}  // namespace plat
