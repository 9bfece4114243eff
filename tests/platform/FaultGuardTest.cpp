#include <gtest/gtest.h>

#include <atomic>

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/errors/Exception.h"
#include "platform/errors/FaultGuard.h"
#include "platform/files/MappedFile.h"
#include "platform/threads/ParallelFor.h"
#include "TempDir.h"

namespace {

const char* Name(unsigned code)
{
    return code == plat::FAULT_INT_DIVIDE_BY_ZERO ? "EXCEPTION_INT_DIVIDE_BY_ZERO" : nullptr;
}

volatile int g_zero = 0;

// An object with a destructor (one that frees nothing: the guard abandons the frame).
struct Held {
    int uses = 0;
    ~Held() { g_zero = 0; }
};

// An opaque call that may throw, so that the frame below has a cleanup to run.
__attribute__((noinline)) void Touch(Held& held)
{
    if (++held.uses > 1000)
        throw std::logic_error("overused");
}

// The hardware trap is the point, not the sanitizer's check before it.
__attribute__((noinline, no_sanitize("integer-divide-by-zero"))) int Divide(int n)
{
    return n / g_zero;
}

// A frame holding an object with a destructor when the fault strikes.
__attribute__((noinline, no_sanitize("integer-divide-by-zero"))) int DivideHolding(int n)
{
    Held held;
    Touch(held);
    const int q = n / g_zero;
    Touch(held);
    return q + held.uses;
}

bool FpeBlocked()
{
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, SIGFPE) == 1;
}

class FaultGuardTest : public ::testing::Test {
protected:
    void SetUp() override { plat::InstallFaultHandlers(Name); }
};

// The fault leaves fn where it stands and is thrown from the guard, on the normal path:
// the signal is not blocked there, and the next fault is caught the same way.
TEST_F(FaultGuardTest, ArithmeticFaultIsThrownFromTheGuard)
{
    struct Case {
        const char* name;
        int (*fn)(int);
    } cases[] = {
        {"plain frame", Divide},
        {"frame with a cleanup", DivideHolding},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int round = 0; round < 3; ++round) {
            bool after = false;
            try {
                plat::CallFaultGuarded([&] {
                    c.fn(7);
                    after = true;
                });
                ADD_FAILURE() << "no fault";
            } catch (const plat::HardwareFault& fault) {
                EXPECT_EQ(fault.code, unsigned(plat::FAULT_INT_DIVIDE_BY_ZERO));
                EXPECT_FALSE(FpeBlocked());
            }
            EXPECT_FALSE(after);
        }
    }
}

// The handler as a sanitizer wraps it: every signal blocked while it runs.
struct sigaction g_handler;

void BlockingWrapper(int sig, siginfo_t* info, void* context)
{
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    g_handler.sa_sigaction(sig, info, context);
}

// After a caught fault the thread's signals are blocked as they were before it,
// whatever wraps the handler: a signal left blocked would outlive the guard (a
// child forked later would not die of its file-size limit).
TEST_F(FaultGuardTest, ACaughtFaultLeavesTheSignalMaskAsItWas)
{
    ASSERT_EQ(sigaction(SIGFPE, nullptr, &g_handler), 0);
    struct sigaction wrapper {};
    wrapper.sa_sigaction = BlockingWrapper;
    wrapper.sa_flags = SA_SIGINFO;
    sigemptyset(&wrapper.sa_mask);
    for (const bool wrapped : {false, true}) {
        SCOPED_TRACE(wrapped);
        ASSERT_EQ(sigaction(SIGFPE, wrapped ? &wrapper : &g_handler, nullptr), 0);
        sigset_t before, after;
        pthread_sigmask(SIG_BLOCK, nullptr, &before);
        EXPECT_THROW(plat::CallFaultGuarded([] { Divide(7); }), plat::HardwareFault);
        pthread_sigmask(SIG_BLOCK, nullptr, &after);
        for (int sig = 1; sig < NSIG; ++sig)
            EXPECT_EQ(sigismember(&after, sig), sigismember(&before, sig)) << "signal " << sig;
    }
    sigaction(SIGFPE, &g_handler, nullptr);
}

TEST_F(FaultGuardTest, ResultsAndExceptionsPassUnchanged)
{
    EXPECT_EQ(plat::CallFaultGuarded([] { return 42; }), 42);
    EXPECT_EQ(plat::CallFaultGuarded([] { return std::string("rows"); }), "rows");
    int calls = 0;
    plat::CallFaultGuarded([&] { ++calls; });
    EXPECT_EQ(calls, 1);
    try {
        plat::CallFaultGuarded([] { throw std::runtime_error("own"); });
        ADD_FAILURE() << "nothing thrown";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "own");
    }
}

TEST_F(FaultGuardTest, GuardsNestAndEachThreadHasItsOwn)
{
    bool outerGoesOn = false;
    plat::CallFaultGuarded([&] {
        EXPECT_THROW(plat::CallFaultGuarded([] { Divide(1); }), plat::HardwareFault);
        outerGoesOn = true;
    });
    EXPECT_TRUE(outerGoesOn);

    unsigned code = 0;
    std::thread worker([&] {
        try {
            plat::CallFaultGuarded([] { Divide(2); });
        } catch (const plat::HardwareFault& fault) {
            code = fault.code;
        }
    });
    worker.join();
    EXPECT_EQ(code, unsigned(plat::FAULT_INT_DIVIDE_BY_ZERO));
}

// A file that another program cuts short under a mapping: a view of the suite
// (plat::MappedFile), or a mapping made by anyone else (raw).
struct CutShortMapping {
    testsupport::TempDir dir;
    std::string path = dir.File("cut.bin");
    long page = ::sysconf(_SC_PAGESIZE);
    int fd = -1;
    plat::MappedFile view;
    void* raw = nullptr;
    volatile unsigned char* bytes = nullptr;

    explicit CutShortMapping(bool suiteView = true)
    {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::ftruncate(fd, 4 * page), 0);
        EXPECT_EQ(::pwrite(fd, "kept", 4, 0), 4);
        if (suiteView) {
            view = plat::MappedFile::Open(path, 0, false);
            bytes = static_cast<volatile unsigned char*>(view.Data());
        } else {
            raw = ::mmap(nullptr, std::size_t(4 * page), PROT_READ, MAP_SHARED, fd, 0);
            EXPECT_NE(raw, MAP_FAILED);
            bytes = static_cast<volatile unsigned char*>(raw);
        }
        EXPECT_NE(bytes, nullptr);
        EXPECT_EQ(::ftruncate(fd, page), 0);
    }
    ~CutShortMapping()
    {
        if (raw != nullptr)
            ::munmap(raw, std::size_t(4 * page));
        ::close(fd);
    }
};

// Counts the objects alive in frames between a guard and a failed read.
int g_alive = 0;
struct Owner {
    Owner() { ++g_alive; }
    ~Owner() { --g_alive; }
};

__attribute__((noinline)) int ReadOwning(volatile unsigned char* at)
{
    const Owner owner;
    const std::string held(1000, 'x');  // memory of its own
    return int(*at) + int(held.size());
}

// A read of a view's lost page jumps nowhere: the read goes on (zeros), every frame
// returns and frees what it holds, and the guard throws the failure, naming the file
// and why, when the function it ran ends, whatever that function returned or threw.
// The file's pages come back once told: a read after the file grows again sees them.
TEST_F(FaultGuardTest, AFailedReadOfAViewIsThrownFromTheGuardWithNothingJumpedOver)
{
    CutShortMapping cut;
    EXPECT_EQ(plat::CallFaultGuarded([&] { return int(cut.bytes[0]); }), 'k');
    const struct {
        const char* name;
        bool throws;
    } cases[] = {{"the function returns", false}, {"the function throws its own exception", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool after = false;
        try {
            plat::CallFaultGuarded([&] {
                const Owner outer;
                EXPECT_EQ(ReadOwning(cut.bytes + 2 * cut.page + 1), 1000);
                after = g_alive == 1;
                if (c.throws)
                    throw std::runtime_error("made of zeros");
            });
            ADD_FAILURE() << "no fault";
        } catch (const plat::HardwareFault& fault) {
            EXPECT_EQ(fault.code, unsigned(plat::FAULT_IN_PAGE_ERROR));
            EXPECT_EQ(fault.file, cut.path);
            EXPECT_EQ(fault.reason, plat::kCutShortReason);
        }
        EXPECT_TRUE(after) << "the read did not go on";
        EXPECT_EQ(g_alive, 0) << "a frame was jumped over";
    }
    // Told once: the guard around the one that threw has nothing more to say.
    EXPECT_NO_THROW(plat::CallFaultGuarded([] {
        try {
            plat::CallFaultGuarded([] { plat::ThrowPendingPageFault(); });
        } catch (const plat::HardwareFault&) {
        }
    }));
    ASSERT_EQ(::ftruncate(cut.fd, 4 * cut.page), 0);
    ASSERT_EQ(::pwrite(cut.fd, "back", 4, 2 * cut.page), 4);
    EXPECT_EQ(plat::CallFaultGuarded([&] { return int(cut.bytes[2 * cut.page + 1]); }), 'a');
}

// Outside any guard the read goes on too; the failure waits for whoever asks.
TEST_F(FaultGuardTest, AFailedReadOfAViewOutsideAGuardEndsNothing)
{
    CutShortMapping cut;
    EXPECT_EQ(int(cut.bytes[3 * cut.page]), 0);
    try {
        plat::ThrowPendingPageFault();
        ADD_FAILURE() << "nothing told";
    } catch (const plat::HardwareFault& fault) {
        EXPECT_EQ(fault.file, cut.path);
    }
    EXPECT_NO_THROW(plat::ThrowPendingPageFault());
}

// A piece of the parallel loop that reads a lost page, on a helper thread or on the
// caller, hands the fault to the caller as an exception; the loop is usable after.
TEST_F(FaultGuardTest, AParallelLoopHandsAFaultOfAnyPieceToItsCaller)
{
    CutShortMapping cut;
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        std::atomic<int> sum{0};
        try {
            plat::ParallelFor(4 * 64, 1, threads, [&](std::int64_t first, std::int64_t end, int) {
                for (std::int64_t i = first; i < end; ++i)
                    sum += cut.bytes[std::size_t(i / 64 * cut.page)];
            });
            ADD_FAILURE() << "no fault";
        } catch (const plat::HardwareFault& fault) {
            EXPECT_EQ(fault.code, unsigned(plat::FAULT_IN_PAGE_ERROR));
            EXPECT_EQ(fault.file, cut.path);
        }
        std::atomic<int> pieces{0};
        plat::ParallelFor(64, 1, threads, [&](std::int64_t, std::int64_t, int) { ++pieces; });
        EXPECT_EQ(pieces.load(), 64);
    }
}

// A mapping that is none of the suite's views is a bug's: its lost page ends the
// program, guarded or not.
[[noreturn]] void ReadCutShortRawMapping(bool guarded)
{
    plat::InstallFaultHandlers(Name);
    CutShortMapping cut(false);
    if (guarded)
        std::exit(plat::CallFaultGuarded([&] { return int(cut.bytes[3 * cut.page]); }));
    std::exit(cut.bytes[3 * cut.page]);
}

TEST(FaultGuardDeathTest, ReadingPastAMappingOfNoViewEndsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(ReadCutShortRawMapping(false), "Fatal fault: signal 07");
    EXPECT_DEATH(ReadCutShortRawMapping(true), "Fatal fault: signal 07");
}

// Guards that ended, by a fault or an exception, leave nothing behind: a fault outside
// any guard is named and ends the program.
[[noreturn]] void FaultAfterGuards()
{
    plat::InstallFaultHandlers(Name);
    try {
        plat::CallFaultGuarded([] { Divide(3); });
    } catch (const plat::HardwareFault&) {
    }
    try {
        plat::CallFaultGuarded([] { throw 1; });
    } catch (int) {
    }
    Divide(4);
    std::exit(0);
}

TEST(FaultGuardDeathTest, FaultOutsideAGuardIsNamedAndEndsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(FaultAfterGuards(), "Fatal fault: EXCEPTION_INT_DIVIDE_BY_ZERO");
}

// The program's own report: its two texts around the name, nothing for a fault without one.
[[noreturn]] void FaultWithOwnText(int sig)
{
    plat::InstallFaultHandlers(Name);
    plat::SetFatalFaultText("<<", ">>");
    if (sig == SIGFPE)
        Divide(5);
    std::raise(sig);
    std::exit(0);
}

TEST(FaultGuardDeathTest, OwnTextStandsAroundTheName)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(FaultWithOwnText(SIGFPE), "<<EXCEPTION_INT_DIVIDE_BY_ZERO>>\n");
    EXPECT_DEATH(FaultWithOwnText(SIGBUS), "<<>>\n");
}

}  // namespace
