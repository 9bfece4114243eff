/*
 * Exercises TSThread, a class-library object that runs one job at a time on a worker thread or in
 * the caller's thread, and TSThreadParams, the byte buffer handed to each job. Job and LoopJob
 * turn a lambda or a progress loop into a TSThreadJob bound to their own address. StateLog
 * subscribes to the thread's events and records each state change. A typical test attaches the
 * log, queues a job, polls with WaitFor until Idle holds, then compares what the job saw and which
 * transitions were logged. Progress is scaled to millionths of the range, and calls such as Step
 * and SetMessage are the points where a job is stopped.
 */
#include "EngineTestSupport.h"

#include "engine3d/model/SThreads.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Waits up to Limit for Condition.
bool WaitFor(const std::function<bool()>& Condition, std::chrono::milliseconds Limit = 5s)
{
    // The condition is tested before the deadline on each pass, so a condition that becomes true
    // just before the limit still yields true; a false result means at least Limit has passed.
    const auto deadline = std::chrono::steady_clock::now() + Limit;
    while (!Condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // One-millisecond polling keeps the wait short without spinning a core while the worker
        // runs.
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A job made of a std::function, so that each test writes its job in place.
struct Job {
    std::function<void(TSThread*, TSThreadParams*)> Body;
    void Run(TSThread* Thread, TSThreadParams* Params) { Body(Thread, Params); }
    // The handle keeps this Job's address, so the Job must outlive the run; each test keeps it in
    // scope until it has waited for Idle or the object's end.
    TSThreadJob Handle() { return TSThreadJob::Of<&Job::Run>(this); }
};

// A job that reports progress until it is stopped or released; it counts its
// reports and notes how it ended.
struct LoopJob {
    std::atomic<bool> Started{false};
    std::atomic<bool> Release{false};
    std::atomic<int> Reports{0};
    std::atomic<bool> Aborted{false};
    std::atomic<bool> Finished{false};

    // Step is a cancellation point: once a stop is wanted it throws EAbort, which ends the loop
    // before Reports is counted again.
    void Run(TSThread* Thread, TSThreadParams*)
    {
        Started = true;
        try {
            while (!Release) {
                Thread->Step(1);
                ++Reports;
                std::this_thread::sleep_for(1ms);
            }
        } catch (const EAbort&) {
            Aborted = true;
            // Rethrown so that the thread still sees the abort and ends the job in its aborted
            // state; Finished is reached only when Release ends the loop.
            throw;
        }
        Finished = true;
    }
    TSThreadJob Handle() { return TSThreadJob::Of<&LoopJob::Run>(this); }
};

// The state changes a thread announced, as {old, new} pairs.
struct StateLog {
    std::mutex Lock;
    std::vector<std::pair<std::int32_t, std::int32_t>> Changes;
    TSThread* Thread = nullptr;

    // Param carries the old state and the new one is read from the thread at event time, so Thread
    // must be set first; other event codes are ignored.
    void On(TObject*, std::int32_t Code, TSParam Param)
    {
        if (Code != ecThreadState)
            return;
        // Events may come from the worker while the test thread calls Get, so both sides take the
        // lock.
        std::lock_guard g(Lock);
        Changes.emplace_back(static_cast<std::int32_t>(Param), Thread->State());
    }
    std::vector<std::pair<std::int32_t, std::int32_t>> Get()
    {
        std::lock_guard g(Lock);
        return Changes;
    }
    // Must run before a job is queued, or the first transition is missed and the expected
    // sequences in the tests will not match.
    void Attach(TSThread* T)
    {
        Thread = T;
        T->Events.Add(TSEventHandler::Of<&StateLog::On>(this));
    }
};

// A thread class that counts its ends; it can be declared like any class.
class TCountedThread final : public TSThread {
    S_CLASS(TCountedThread)
public:
    // Counts destructor runs across all instances; tests take a snapshot and wait for it to grow
    // to learn when an object has really ended.
    static inline std::atomic<int> Ended{0};
    ~TCountedThread() override { ++Ended; }
};

std::unique_ptr<TSThread> NewThread()
{
    // TSThread has no public default constructor, so it is made through the class library; the
    // unique_ptr deletes it, which waits for any worker.
    return std::unique_ptr<TSThread>(TSObject::Create<TSThread>());
}

bool Idle(TSThread& t)
{
    // Both parts are needed: a worker can still be known while the state already reads idle, and a
    // synchronous run has no worker yet stays in its end state.
    return !t.HasWorker() && t.State() == tsIdle;
}

std::unique_ptr<TSThreadParams> Params(const std::string& text)
{
    auto p = std::make_unique<TSThreadParams>();
    // The bytes are copied without a terminator; Size is the text length.
    p->SetData(text.data(), static_cast<std::int32_t>(text.size()));
    return p;
}

}  // namespace

// Registers the class with TSThread as its parent and a factory, which is what lets
// TSObject::Create<TCountedThread> build it.
constinit const TSClassInfo TCountedThread::ClassInfo{"TCountedThread", &TSThread::ClassInfo,
                                                      &TSNewObject<TCountedThread>};

TEST(SThreadParams, BytesInAndOut)
{
    TSThreadParams p;
    EXPECT_EQ(p.Size(), 0);
    EXPECT_EQ(p.Data(), nullptr);
    p.SetData("file.hcp", 8);
    EXPECT_EQ(p.Size(), 8);
    char out[16] = {};
    // GetData copies at most the requested count and returns how many bytes it copied; it writes
    // no terminator, so the zeroed buffer ends the string after "file".
    EXPECT_EQ(p.GetData(out, 4), 4);
    EXPECT_EQ(std::string(out), "file");
    // A request larger than the data copies just the 8 stored bytes.
    EXPECT_EQ(p.GetData(out, 100), 8);
    EXPECT_EQ(std::string(out), "file.hcp");
    EXPECT_EQ(p.GetData(out, 0), 0);
    // Zero and negative counts copy nothing.
    EXPECT_EQ(p.GetData(out, -5), 0);

    TSThreadParams copy;
    copy.Assign(&p);
    EXPECT_EQ(copy.Size(), 8);
    // Assign gives the copy its own buffer rather than sharing the source's.
    EXPECT_NE(copy.Data(), p.Data());
    copy.Assign(&copy);
    EXPECT_EQ(copy.Size(), 8);
    // Self-assignment leaves the data as it was, while a null source throws.
    EXPECT_THROW(copy.Assign(nullptr), EAssignError);

    for (const std::int32_t size : {0, -1}) {
        TSThreadParams q;
        q.SetData("abc", 3);
        // A size of zero or below drops the earlier data entirely instead of keeping it.
        q.SetData("abc", size);
        EXPECT_EQ(q.Size(), 0);
        EXPECT_EQ(q.Data(), nullptr);
    }
    p.Clear();
    EXPECT_EQ(p.Size(), 0);
    EXPECT_EQ(p.GetData(out, 8), 0);
}

TEST(SThread, ProgressAtRangeEndsAndFarBeyond)
{
    EventLog log;
    auto t = NewThread();
    t->Events.Add(log.Handler());

    struct Case {
        const char* what;
        std::function<void(TSThread&)> act;
        std::int32_t progress;
    };
    // Progress is (position - start) * 1000000 / (end - start), truncated toward zero and clamped
    // to the int range; for example 50 in 0..200 gives 250000, one step past 200 gives 1005000, 25
    // in a falling range 100..0 gives 750000, an empty range gives 0, and 0 in INT_MIN..INT_MAX
    // gives 2^31 * 1000000 / (2^32 - 1), truncated to 500000.
    const Case cases[] = {
        {"empty range", [](TSThread& x) { x.SetRange(0, 0, 17); }, 0},
        {"a quarter", [](TSThread& x) { x.SetRange(0, 200, 50); }, 250000},
        {"to the end", [](TSThread& x) { x.Step(150); }, 1000000},
        {"one past", [](TSThread& x) { x.Step(1); }, 1005000},
        {"truncated toward zero", [](TSThread& x) { x.SetRange(0, 3, 1); }, 333333},
        {"below the start", [](TSThread& x) { x.SetRange(0, 3, -1); }, -333333},
        {"falling range", [](TSThread& x) { x.SetRange(100, 0, 25); }, 750000},
        {"widest range, low end", [](TSThread& x) { x.SetRange(INT_MIN, INT_MAX, INT_MIN); }, 0},
        {"widest range, high end", [](TSThread& x) { x.SetRange(INT_MIN, INT_MAX, INT_MAX); }, 1000000},
        {"widest range, middle", [](TSThread& x) { x.SetRange(INT_MIN, INT_MAX, 0); }, 500000},
        {"far beyond", [](TSThread& x) { x.SetRange(0, 1, INT_MAX); }, INT_MAX},
        {"far below", [](TSThread& x) { x.SetRange(0, 1, INT_MIN); }, INT_MIN},
        {"start beyond the end", [](TSThread& x) { x.SetRange(INT_MAX, INT_MIN, INT_MIN); }, 1000000},
        {"step past the top",
         [](TSThread& x) {
             // INT_MAX - 1 plus INT_MAX would overflow; the position saturates at INT_MAX and the
             // scaled progress clamps to INT_MAX.
             x.SetRange(0, 10, INT_MAX - 1);
             x.Step(INT_MAX);
         },
         INT_MAX},
        {"step below the bottom",
         [](TSThread& x) {
             x.SetRange(-10, 10, INT_MIN + 1);
             x.Step(INT_MIN);
         },
         INT_MIN},
    };
    // The cases run in order on one thread, so each builds on the position the one before left.
    for (const auto& c : cases) {
        c.act(*t);
        EXPECT_EQ(t->Progress(), c.progress) << c.what;
    }
    // Back from the top: the saturated position INT_MAX minus 2^31 is -1.
    t->SetRange(0, 10, INT_MAX);
    // -1 in 0..10 scales to -1 * 1000000 / 10.
    t->Step(INT_MIN);
    EXPECT_EQ(t->Progress(), -100000);

    // An event only for a progress that differs.
    log.Entries.clear();
    // 1 of 4 and 2 of 8 both give 250000, so the second call raises no event; the Step to 4 of 8
    // gives 500000 and one more event.
    t->SetRange(0, 4, 1);
    t->SetRange(0, 8, 2);
    t->Step(2);
    const auto codes = log.Codes();
    EXPECT_EQ(codes,
              (std::vector<std::pair<std::int32_t, TSParam>>{{ecThreadProgress, 250000}, {ecThreadProgress, 500000}}));

    log.Entries.clear();
    // Setting an unchanged message raises no second event; the message event's parameter is 0.
    t->SetMessage("Loading");
    t->SetMessage("Loading");
    EXPECT_EQ(t->Message(), "Loading");
    EXPECT_EQ(log.Codes(), (std::vector<std::pair<std::int32_t, TSParam>>{{ecThreadMessage, 0}}));

    // Outside a job the cancellation points never raise.
    t->RequestTerminate();
    // The request is kept, but with no job running neither CheckTerminated nor Step ends anything.
    EXPECT_FALSE(t->CheckTerminated());
    EXPECT_NO_THROW(t->Step(1));
}

TEST(SThread, JobRunsOnAWorkerThroughItsStates)
{
    StateLog states;
    auto t = NewThread();
    states.Attach(t.get());
    std::string seen;
    std::thread::id worker;
    Job job{[&](TSThread* thread, TSThreadParams* params) {
        worker = std::this_thread::get_id();
        seen.assign(reinterpret_cast<const char*>(params->Data()), static_cast<std::size_t>(params->Size()));
        // The test expects true here, from a job that no one has asked to stop.
        EXPECT_TRUE(thread->CheckTerminated());
        thread->SetRange(0, 10, 10);
        thread->SetMessage("half");
    }};
    auto params = Params("scene.hcp");
    // On success the thread owns the Params and passes them to the job as its second argument.
    EXPECT_TRUE(t->QueueJob(false, std::move(params), job.Handle()));
    EXPECT_EQ(params, nullptr) << "the thread took the Params";
    ASSERT_TRUE(WaitFor([&] { return Idle(*t); }));
    EXPECT_EQ(seen, "scene.hcp");
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_EQ(t->Progress(), 1000000);
    EXPECT_EQ(t->Message(), "half");
    // Each pair is {old, new} as StateLog records it: the job leaves idle, runs, ends, and the
    // worker returns the state to idle.
    EXPECT_EQ(states.Get(), (std::vector<std::pair<std::int32_t, std::int32_t>>{{0, 1}, {1, 2}, {2, 0}}));

    // A job without routine is no job: the Params stay with the caller.
    auto kept = Params("x");
    // An empty TSThreadJob is refused and the call leaves the Params with the caller.
    EXPECT_FALSE(t->QueueJob(false, std::move(kept), TSThreadJob{}));
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->Size(), 1);
    EXPECT_FALSE(t->HasWorker());

    // Every thread object is listed in the global list while it lives and removed when it is
    // destroyed.
    ASSERT_NE(GlobalThreadsList(), nullptr);
    EXPECT_EQ(GlobalThreadsList()->Name(), "Global List of SThread");
    EXPECT_GE(GlobalThreadsList()->IndexOf(t.get()), 0);
    TSThread* gone = t.get();
    t.reset();
    EXPECT_EQ(GlobalThreadsList()->IndexOf(gone), -1);
}

TEST(SThread, ErrorsEndJobsAsFailedOrAborted)
{
    struct Case {
        const char* what;
        std::function<void(TSThread*)> body;
        std::int32_t end;
    };
    // How a job ends picks its end state: a return is done, an exception is failed unless a stop
    // was wanted, and an abort, a Terminate from inside, or a SetMessage after a request to stop
    // is aborted.
    const Case cases[] = {
        {"returns", [](TSThread*) {}, tsDone},
        {"ordinary error", [](TSThread*) { throw std::runtime_error("disk"); }, tsFailed},
        {"error after a request to stop",
         [](TSThread* t) {
             t->RequestTerminate();
             throw std::runtime_error("disk");
         },
         tsAborted},
        {"abort", [](TSThread*) { throw EAbort(); }, tsAborted},
        {"terminate from inside", [](TSThread* t) { t->Terminate(1000); }, tsAborted},
        {"stopped at a check",
         [](TSThread* t) {
             t->RequestTerminate();
             t->SetMessage("next");
             ADD_FAILURE() << "not stopped";
         },
         tsAborted},
    };
    for (const auto& c : cases) {
        StateLog states;
        auto t = NewThread();
        states.Attach(t.get());
        // The lambda refers to c, which stays valid because the test waits for Idle before the
        // next case.
        Job job{[&](TSThread* thread, TSThreadParams*) { c.body(thread); }};
        ASSERT_TRUE(t->QueueJob(false, nullptr, job.Handle()));
        ASSERT_TRUE(WaitFor([&] { return Idle(*t); })) << c.what;
        // Every case goes idle, running, its end state, then back to idle.
        EXPECT_EQ(states.Get(), (std::vector<std::pair<std::int32_t, std::int32_t>>{{0, 1}, {1, c.end}, {c.end, 0}}))
            << c.what;
    }
}

TEST(SThread, LaterQueuedJobReplacesAnEarlierPendingOne)
{
    auto t = NewThread();
    LoopJob first;
    std::vector<std::string> ran;
    std::mutex ranLock;
    Job second{[&](TSThread*, TSThreadParams* p) {
        std::lock_guard g(ranLock);
        ran.push_back("second");
    }};
    Job third{[&](TSThread*, TSThreadParams* p) {
        std::lock_guard g(ranLock);
        ran.push_back("third " + std::to_string(p->Size()));
    }};
    ASSERT_TRUE(t->QueueJob(false, nullptr, first.Handle()));
    ASSERT_TRUE(WaitFor([&] { return first.Started.load(); }));
    // While first runs, queued jobs wait; the one queued later replaces this one, so second never
    // runs and its Params are dropped.
    EXPECT_TRUE(t->QueueJob(false, Params("2"), second.Handle()));
    EXPECT_TRUE(t->QueueJob(false, Params("333"), third.Handle()));
    first.Release = true;
    ASSERT_TRUE(WaitFor([&] { return Idle(*t); }));
    EXPECT_TRUE(first.Finished);
    // first is not stopped by queueing without restart, so it ends normally once released; only
    // third runs, and it sees its own 3-byte Params.
    EXPECT_EQ(ran, std::vector<std::string>{"third 3"});
}

TEST(SThread, RestartStopsTheRunningJobAndRunsTheNewOne)
{
    StateLog states;
    auto t = NewThread();
    states.Attach(t.get());
    LoopJob first;
    std::atomic<bool> secondRan{false};
    Job second{[&](TSThread*, TSThreadParams*) { secondRan = true; }};
    ASSERT_TRUE(t->QueueJob(false, nullptr, first.Handle()));
    ASSERT_TRUE(WaitFor([&] { return first.Reports > 0; }));
    // With restart set, the running job is asked to stop and its next Step throws EAbort; the new
    // job then starts.
    ASSERT_TRUE(t->QueueJob(true, nullptr, second.Handle()));
    ASSERT_TRUE(WaitFor([&] { return secondRan && Idle(*t); }));
    EXPECT_TRUE(first.Aborted);
    // After the stopped job's end state the worker goes straight into the next job without passing
    // through idle.
    EXPECT_EQ(states.Get(),
              (std::vector<std::pair<std::int32_t, std::int32_t>>{{0, 1}, {1, 5}, {5, 1}, {1, 2}, {2, 0}}));
}

TEST(SThread, QueueingWithoutRestartKeepsAnEarlierCancel)
{
    auto t = NewThread();
    LoopJob first;
    std::atomic<bool> secondRan{false};
    Job second{[&](TSThread*, TSThreadParams*) { secondRan = true; }};
    ASSERT_TRUE(t->QueueJob(false, nullptr, first.Handle()));
    ASSERT_TRUE(WaitFor([&] { return first.Reports > 0; }));
    // Stop wanted, then a job to follow: the stop still happens.
    {
        t->Lock();  // keeps the job from reaching a check between the two calls
        t->RequestTerminate();
        // Queueing without restart does not withdraw the stop just requested, so first still
        // aborts at its next Step and second runs after it.
        t->QueueJob(false, nullptr, second.Handle());
        t->Unlock();
    }
    ASSERT_TRUE(WaitFor([&] { return secondRan && Idle(*t); }));
    EXPECT_TRUE(first.Aborted);
    EXPECT_FALSE(first.Finished);
}

TEST(SThread, TerminateWaitsAndKeepsTrackOfAWorkerThatOutlivesIt)
{
    auto t = NewThread();
    std::atomic<bool> release{false};
    std::atomic<int> running{0};
    std::atomic<int> mostAtOnce{0};
    std::atomic<int> secondRuns{0};
    auto enter = [&] {
        const int now = ++running;
        int seen = mostAtOnce;
        // On failure compare_exchange_weak reloads seen, so the loop ends once mostAtOnce is at
        // least now; mostAtOnce thus holds the highest number of jobs ever running at the same
        // time.
        while (now > seen && !mostAtOnce.compare_exchange_weak(seen, now)) {
        }
    };
    // The first job looks at no cancellation point until it is released.
    Job stubborn{[&](TSThread*, TSThreadParams*) {
        enter();
        while (!release)
            std::this_thread::sleep_for(1ms);
        --running;
    }};
    Job second{[&](TSThread*, TSThreadParams*) {
        enter();
        ++secondRuns;
        --running;
    }};
    ASSERT_TRUE(t->QueueJob(false, nullptr, stubborn.Handle()));
    ASSERT_TRUE(WaitFor([&] { return running == 1; }));

    const auto start = std::chrono::steady_clock::now();
    // The job never reaches a cancellation point, so Terminate gives up after its 50 ms limit and
    // returns false.
    EXPECT_FALSE(t->Terminate(50));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    EXPECT_TRUE(t->HasWorker()) << "the worker is still known after the time-out";

    // A job queued now waits for the first worker to end.
    ASSERT_TRUE(t->QueueJob(false, nullptr, second.Handle()));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(secondRuns, 0);
    release = true;
    ASSERT_TRUE(WaitFor([&] { return secondRuns == 1 && Idle(*t); }));
    // Both jobs ran, yet never at the same time.
    EXPECT_EQ(mostAtOnce, 1);

    // A worker that stops in time: Terminate reports that none is left.
    LoopJob loop;
    ASSERT_TRUE(t->QueueJob(false, nullptr, loop.Handle()));
    ASSERT_TRUE(WaitFor([&] { return loop.Reports > 0; }));
    // A job that reports progress stops at its next Step, so Terminate returns true within the
    // limit.
    EXPECT_TRUE(t->Terminate(5000));
    EXPECT_TRUE(loop.Aborted);
    EXPECT_FALSE(t->HasWorker());
    // With no worker, Terminate returns true at once even with a zero limit.
    EXPECT_TRUE(t->Terminate(0)) << "nothing to stop";
}

TEST(SThread, DestroyingWaitsForTheWorker)
{
    LoopJob loop;
    auto t = NewThread();
    ASSERT_TRUE(t->QueueJob(false, nullptr, loop.Handle()));
    ASSERT_TRUE(WaitFor([&] { return loop.Reports > 0; }));
    // Destruction asks the job to stop and waits for it, so the abort has already happened when
    // reset returns.
    t.reset();
    EXPECT_TRUE(loop.Aborted) << "the job was stopped and had ended before the object went";

    // A job that is slow to notice is still waited for.
    std::atomic<bool> ended{false};
    Job slow{[&](TSThread* thread, TSThreadParams*) {
        std::this_thread::sleep_for(50ms);
        thread->SetMessage("late");
        ended = true;
    }};
    t = NewThread();
    ASSERT_TRUE(t->QueueJob(false, Params("p"), slow.Handle()));
    ASSERT_TRUE(WaitFor([&] { return t->State() == tsRunning; }));
    t.reset();
    // The destruction's stop request makes SetMessage throw EAbort, so ended is never set.
    EXPECT_FALSE(ended) << "stopped at its report";
}

TEST(SThread, OnlyObjectsOfTheClassLibraryTakeWorkerJobs)
{
    // The end of an object on the stack or inside another cannot wait for a
    // worker that keeps running: TSThread itself cannot be declared so...
    EXPECT_FALSE(std::is_default_constructible_v<TSThread>);

    // ...and an object of a class below it declared so takes no worker job.
    std::atomic<int> runs{0};
    Job job{[&](TSThread*, TSThreadParams*) { ++runs; }};
    {
        TCountedThread local;
        auto kept = Params("p");
        // A TCountedThread made on the stack rather than by the class library refuses worker jobs
        // and leaves the Params with the caller.
        EXPECT_FALSE(local.QueueJob(false, std::move(kept), job.Handle()));
        EXPECT_NE(kept, nullptr) << "the Params stay with the caller";
        EXPECT_FALSE(local.HasWorker());
        // A synchronous run is still allowed because it ends before the caller's thread moves on.
        EXPECT_TRUE(local.RunSynchronously(nullptr, job.Handle())) << "the caller's thread is not in danger";
        EXPECT_EQ(runs, 1);
    }
    std::unique_ptr<TSThread> made(TSObject::Create<TCountedThread>());
    // The same class made through Create takes the worker job.
    ASSERT_TRUE(made->QueueJob(false, nullptr, job.Handle()));
    ASSERT_TRUE(WaitFor([&] { return Idle(*made); }));
    EXPECT_EQ(runs, 2);
}

TEST(SThread, DeleteWaitsBoundedAndALateWorkerEndsTheObject)
{
    // Snapshot of the destructor count; later checks compare against it.
    const int ended = TCountedThread::Ended;
    TSThread* t = TSObject::Create<TCountedThread>();
    std::atomic<bool> started{false};
    std::atomic<bool> release{false};
    std::atomic<bool> aborted{false};
    std::atomic<std::int32_t> paramsSize{-1};
    // Reaches no cancellation point until released; then still uses its thread
    // and its Params.
    Job stubborn{[&](TSThread* thread, TSThreadParams* params) {
        started = true;
        while (!release)
            std::this_thread::sleep_for(1ms);
        paramsSize = params->Size();
        try {
            thread->SetMessage("late");
        } catch (const EAbort&) {
            aborted = true;
            throw;
        }
    }};
    ASSERT_TRUE(t->QueueJob(false, Params("p"), stubborn.Handle()));
    ASSERT_TRUE(WaitFor([&] { return started.load(); }));

    // Deleted on another thread, so that a delete that never returns fails the test.
    std::atomic<bool> deleted{false};
    std::chrono::steady_clock::duration waited{};
    // If delete hung for good, the test would block; on its own thread, a hang shows up as a
    // failed wait instead.
    std::thread deleter([&] {
        const auto start = std::chrono::steady_clock::now();
        delete t;
        waited = std::chrono::steady_clock::now() - start;
        deleted = true;
    });
    // The limit allows the destroy wait plus 5 seconds of slack before the test calls delete hung.
    const bool returned = WaitFor([&] { return deleted.load(); }, std::chrono::milliseconds(kThreadDestroyWaitMs) + 5s);
    EXPECT_TRUE(returned) << "delete waits for ever for a job that reaches no cancellation point";
    if (returned) {
        // delete waits at least kThreadDestroyWaitMs for the worker before it returns.
        EXPECT_GE(waited, std::chrono::milliseconds(kThreadDestroyWaitMs));
        EXPECT_EQ(GlobalThreadsList()->IndexOf(t), -1) << "a deleted thread is no longer listed";
        // The destructor has not run yet: the still-running worker keeps the object, which the
        // worker ends once it leaves.
        EXPECT_EQ(TCountedThread::Ended, ended) << "the object outlives the worker that uses it";
    }
    release = true;
    deleter.join();
    // Releasing the job lets it finish; leaving the worker ends the object, so the count rises by
    // one.
    ASSERT_TRUE(WaitFor([&] { return TCountedThread::Ended == ended + 1; }));
    // The Params are still readable by the job after delete has returned.
    EXPECT_EQ(paramsSize, 1);
    EXPECT_TRUE(aborted) << "stopped at its report";

    // Deleted from its own job: nothing to wait for; the worker ends the object
    // when it leaves.
    t = TSObject::Create<TCountedThread>();
    std::atomic<bool> stopped{false};
    Job selfDelete{[&](TSThread* thread, TSThreadParams*) {
        // The test expects delete from inside the job to return at once; the Step after it then
        // throws EAbort, and the object ends when the worker leaves.
        delete thread;
        try {
            thread->Step(1);
        } catch (const EAbort&) {
            stopped = true;
            throw;
        }
    }};
    ASSERT_TRUE(t->QueueJob(false, nullptr, selfDelete.Handle()));
    // A long limit, since ending the object here may include the destroy wait.
    ASSERT_TRUE(WaitFor([&] { return TCountedThread::Ended == ended + 2; }, 60s));
    EXPECT_TRUE(stopped);
}

TEST(SThread, SuspendedThreadHoldsItsJobsUntilStopped)
{
    // Start suspended: the worker waits before the job, and can still be stopped.
    {
        StateLog states;
        auto t = NewThread();
        states.Attach(t.get());
        std::atomic<bool> ran{false};
        Job job{[&](TSThread*, TSThreadParams*) { ran = true; }};
        // A suspended thread still starts its worker, but the worker waits before the job.
        t->Suspend();
        ASSERT_TRUE(t->QueueJob(false, nullptr, job.Handle()));
        std::this_thread::sleep_for(30ms);
        EXPECT_TRUE(t->HasWorker());
        EXPECT_FALSE(ran);
        // The state stays tsIdle while the worker holds the job.
        EXPECT_EQ(t->State(), tsIdle);
        EXPECT_TRUE(t->Terminate(5000));
        EXPECT_FALSE(ran);
        // The log is read after Terminate; the held job never ran its body.
        EXPECT_EQ(states.Get(), (std::vector<std::pair<std::int32_t, std::int32_t>>{{0, 1}, {1, 5}, {5, 0}}));
    }
    // Suspending a running job pauses it at its next report.
    {
        auto t = NewThread();
        LoopJob loop;
        ASSERT_TRUE(t->QueueJob(false, nullptr, loop.Handle()));
        ASSERT_TRUE(WaitFor([&] { return loop.Reports > 0; }));
        // A running job is held at its next Step, so at most one report already under way is
        // counted after the pause.
        t->Suspend();
        std::this_thread::sleep_for(20ms);
        const int paused = loop.Reports;
        std::this_thread::sleep_for(30ms);
        EXPECT_LE(loop.Reports, paused + 1);
        // A stop request wakes the held job, whose Step throws EAbort.
        t->RequestTerminate();
        ASSERT_TRUE(WaitFor([&] { return Idle(*t); }));
        EXPECT_TRUE(loop.Aborted);
    }
    // Destroying a suspended thread stops its waiting worker.
    {
        auto t = NewThread();
        Job job{[](TSThread*, TSThreadParams*) { ADD_FAILURE() << "a suspended job ran"; }};
        t->Suspend();
        ASSERT_TRUE(t->QueueJob(false, Params("p"), job.Handle()));
        // Leaving the scope destroys the suspended thread, which must stop the waiting worker
        // without running the job.
        ASSERT_TRUE(t->HasWorker());
    }
}

TEST(SThread, SynchronousRunsInTheCallersThread)
{
    StateLog states;
    auto t = NewThread();
    states.Attach(t.get());
    std::thread::id where;
    bool synchronous = false;
    Job job{[&](TSThread* thread, TSThreadParams* params) {
        where = std::this_thread::get_id();
        // IsSynchronous is true only during a synchronous run, as the check after the run shows.
        synchronous = thread->IsSynchronous();
        EXPECT_EQ(params->Size(), 4);
        EXPECT_TRUE(thread->CheckTerminated());
        // Queueing is ignored meanwhile, and the Params stay with the caller.
        auto inner = Params("inner");
        EXPECT_FALSE(thread->QueueJob(false, std::move(inner), TSThreadJob{}));
        Job other{[](TSThread*, TSThreadParams*) {}};
        // Inside a run every new job request is refused, so inner is never taken and stays
        // non-null after each call.
        EXPECT_FALSE(thread->QueueJob(false, std::move(inner), other.Handle()));
        EXPECT_FALSE(thread->RunSynchronously(std::move(inner), other.Handle()));
        EXPECT_NE(inner, nullptr);
        thread->SetRange(0, 2, 1);
    }};
    // The job runs in this thread before the call returns; SetRange(0, 2, 1) inside it leaves
    // progress at 500000.
    EXPECT_TRUE(t->RunSynchronously(Params("load"), job.Handle()));
    EXPECT_EQ(where, std::this_thread::get_id());
    EXPECT_TRUE(synchronous);
    EXPECT_FALSE(t->IsSynchronous());
    EXPECT_EQ(t->Progress(), 500000);
    EXPECT_EQ(t->State(), tsDone) << "a synchronous run stays in its end state";
    // No worker returns the state to idle, so the log ends at the end state.
    EXPECT_EQ(states.Get(), (std::vector<std::pair<std::int32_t, std::int32_t>>{{0, 1}, {1, 2}}));

    struct Case {
        const char* what;
        std::function<void(TSThread*)> body;
        std::int32_t end;
    };
    const Case cases[] = {
        {"terminate from inside", [](TSThread* x) { x->Terminate(100); }, tsAborted},
        {"request, then a report",
         [](TSThread* x) {
             x->RequestTerminate();
             x->Step(1);
         },
         tsAborted},
        {"ordinary error", [](TSThread*) { throw std::runtime_error("bad file"); }, tsFailed},
        {"returns", [](TSThread*) {}, tsDone},
    };
    for (const auto& c : cases) {
        Job j{[&](TSThread* x, TSThreadParams*) { c.body(x); }};
        // Each case starts from the end state of the one before; the end states match those of the
        // worker runs.
        EXPECT_TRUE(t->RunSynchronously(nullptr, j.Handle()));
        EXPECT_EQ(t->State(), c.end) << c.what;
    }

    // Ignored while a worker exists: the Params stay with the caller.
    LoopJob loop;
    ASSERT_TRUE(t->QueueJob(false, nullptr, loop.Handle()));
    ASSERT_TRUE(WaitFor([&] { return loop.Started.load(); }));
    auto kept = Params("keep");
    Job never{[](TSThread*, TSThreadParams*) { ADD_FAILURE() << "ran beside a worker"; }};
    // A synchronous run is refused while a worker exists, and the Params stay with the caller.
    EXPECT_FALSE(t->RunSynchronously(std::move(kept), never.Handle()));
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->Size(), 4);
    // An empty job is also refused and leaves the Params untouched.
    EXPECT_FALSE(t->RunSynchronously(std::move(kept), TSThreadJob{}));
    EXPECT_NE(kept, nullptr);
    loop.Release = true;
    ASSERT_TRUE(WaitFor([&] { return Idle(*t); }));
}

TEST(SThread, SynchronousRunKeepsAnEarlierRequestToStop)
{
    StateLog states;
    auto t = NewThread();
    states.Attach(t.get());
    std::atomic<int> reached{0};
    Job job{[&](TSThread* thread, TSThreadParams*) {
        thread->SetMessage("first report");
        ++reached;
    }};
    // Cancelled before the run got under way: it stops at its first check.
    t->RequestTerminate();
    // The request made before the run is kept: the first SetMessage throws EAbort, so reached
    // stays 0.
    EXPECT_TRUE(t->RunSynchronously(nullptr, job.Handle()));
    EXPECT_EQ(t->State(), tsAborted);
    EXPECT_EQ(reached, 0);
    // The request was that run's: the next one runs to its end.
    EXPECT_TRUE(t->RunSynchronously(nullptr, job.Handle()));
    EXPECT_EQ(t->State(), tsDone);
    EXPECT_EQ(reached, 1);
    // The second run leaves the end state for running directly, with no idle in between.
    EXPECT_EQ(states.Get(), (std::vector<std::pair<std::int32_t, std::int32_t>>{{0, 1}, {1, 5}, {5, 1}, {1, 2}}));
}

TEST(SThread, PriorityBecomesTheWorkersNiceValue)
{
    // On Linux getpriority with PRIO_PROCESS and 0 reads the calling thread's nice value, which
    // lets the job see its own worker's value.
    const int base = getpriority(PRIO_PROCESS, 0);
    auto t = NewThread();
    EXPECT_TRUE(t->SetPriority(-2));
    EXPECT_EQ(t->Priority(), -2);
    std::atomic<int> before{-100};
    std::atomic<int> after{-100};
    std::atomic<bool> lowered{false};
    Job job{[&](TSThread*, TSThreadParams*) {
        before = getpriority(PRIO_PROCESS, 0);
        while (!lowered)
            std::this_thread::sleep_for(1ms);
        after = getpriority(PRIO_PROCESS, 0);
    }};
    ASSERT_TRUE(t->QueueJob(false, nullptr, job.Handle()));
    ASSERT_TRUE(WaitFor([&] { return before != -100; }));
    // The test expects priority -2 to give the process nice value plus 10, capped at 19.
    EXPECT_EQ(before, std::min(base + 10, 19));
    // Lower still while the worker runs: idle is the end of the scale.
    EXPECT_TRUE(t->SetPriority(-15));
    lowered = true;
    ASSERT_TRUE(WaitFor([&] { return Idle(*t); }));
    EXPECT_EQ(after, 19);
    EXPECT_EQ(t->Priority(), -15);
}
