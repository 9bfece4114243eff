/*
 * Exercises the cross-thread message handle, the GUI-thread call helper and the pause gate. A
 * handle is attached to a widget with a handler. Posts are queued and later run by the GUI loop.
 * Sends run at once on the GUI thread, or block a worker until the loop runs them. Copies of a
 * handle share the widget's fate, so deleting the widget or closing the handle makes every copy
 * refuse messages and drops queued ones. The tests pump the event loop themselves, since nothing
 * else runs it.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/threads/GuiThread.h"
#include "platform/threads/PauseGate.h"
#include "PumpUntil.h"
#include "platform/windows/WindowHandle.h"

namespace {

using namespace std::chrono_literals;

// One handler call as the recorder saw it, including which thread ran it.
struct Received {
    unsigned msg;
    plat::WParam wp;
    plat::LParam lp;
    std::thread::id thread;
};

// Runs the GUI thread's event loop until done() or two seconds have passed.
bool PumpUntil(const std::function<bool()>& done)
{
    // Answers whether done() turned true before the 60-second limit passed.
    return testsupport::PumpUntil(done, 60s);
}

plat::WindowHandle Recorder(QWidget* w, std::vector<Received>& log)
{
    return plat::WindowHandle::Attach(w, [&log](unsigned msg, plat::WParam wp, plat::LParam lp) -> plat::LResult {
        // The thread id lets tests check that handlers run on the GUI thread, whoever sent the
        // message.
        log.push_back({msg, wp, lp, std::this_thread::get_id()});
        // The answer depends on both inputs so sends can be checked, e.g. WM_USER + 5 with wp 3
        // answers WM_USER + 8.
        return plat::LResult(msg + wp);
    });
}

TEST(WindowHandle, PostIsDeliveredLaterInOrderOnTheGuiThread)
{
    QWidget w;
    std::vector<Received> log;
    plat::WindowHandle h = Recorder(&w, log);
    std::thread worker([&] {
        EXPECT_TRUE(h.PostMessage(plat::WM_USER + 1, 10, -1));
        EXPECT_TRUE(h.PostMessage(plat::WM_USER + 2, 20, -2));
    });
    worker.join();
    // Both posts succeeded on the worker, yet nothing ran: delivery waits for the GUI loop.
    EXPECT_TRUE(log.empty());
    ASSERT_TRUE(PumpUntil([&] { return log.size() == 2; }));
    EXPECT_EQ(log[0].msg, plat::WM_USER + 1);
    EXPECT_EQ(log[0].lp, -1);
    EXPECT_EQ(log[1].wp, 20u);
    // The handler ran on the test thread, which pumps the loop, not on the posting worker.
    EXPECT_EQ(log[1].thread, std::this_thread::get_id());
}

TEST(WindowHandle, SendRunsTheHandlerAndAnswersItsResult)
{
    QWidget w;
    std::vector<Received> log;
    plat::WindowHandle h = Recorder(&w, log);

    // On the GUI thread: direct.
    EXPECT_EQ(h.SendMessage(plat::WM_USER + 5, 3), plat::LResult(plat::WM_USER + 8));
    // Sent from the GUI thread, the handler ran before SendMessage returned.
    ASSERT_EQ(log.size(), 1u);

    // From a worker: blocks until the GUI thread has handled it.
    std::atomic<bool> done = false;
    plat::LResult result = 0;
    std::thread worker([&] {
        result = h.SendMessage(plat::WM_USER + 6, 1);
        done = true;
    });
    // Gives the worker time to send; with no loop pumped it must still be blocked.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(done);  // nobody has run the GUI loop yet
    ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
    worker.join();
    // WM_USER + 6 plus wp 1.
    EXPECT_EQ(result, plat::LResult(plat::WM_USER + 7));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].thread, std::this_thread::get_id());
}

TEST(WindowHandle, StaysValidAfterTheWindowIsGone)
{
    std::vector<Received> log;
    auto* w = new QWidget;
    plat::WindowHandle h = Recorder(w, log);
    // The copy refers to the same window, so it sees the deletion below.
    plat::WindowHandle copy = h;
    EXPECT_TRUE(h.IsWindow());
    EXPECT_EQ(h.Widget(), w);

    EXPECT_TRUE(h.PostMessage(plat::WM_USER + 1));  // queued while the window exists
    delete w;
    EXPECT_FALSE(copy.IsWindow());
    EXPECT_EQ(copy.Widget(), nullptr);
    // Once the widget is gone, posts fail and sends answer 0 instead of running the handler.
    EXPECT_FALSE(copy.PostMessage(plat::WM_USER + 2));
    EXPECT_EQ(copy.SendMessage(plat::WM_USER + 3), 0);
    // A worker's send must return without the GUI loop running, or this join would hang.
    std::thread worker([&] { EXPECT_EQ(copy.SendMessage(plat::WM_USER + 4), 0); });
    worker.join();
    QCoreApplication::processEvents();
    EXPECT_TRUE(log.empty());  // the queued post was dropped

    // A default handle has no window and converts to false.
    plat::WindowHandle none;
    EXPECT_FALSE(none);
    EXPECT_FALSE(none.IsWindow());
    EXPECT_FALSE(none.PostMessage(plat::WM_USER));
    EXPECT_EQ(none.SendMessage(plat::WM_USER), 0);
}

TEST(WindowHandle, CloseDropsMessagesBeforeTheWidgetGoes)
{
    QWidget w;
    std::vector<Received> log;
    plat::WindowHandle h = Recorder(&w, log);
    h.PostMessage(plat::WM_USER);
    // Close also discards the post already queued, while the widget still exists.
    h.Close();
    QCoreApplication::processEvents();
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(h.IsWindow());
}

TEST(WindowHandle, FoundFromItsWindow)
{
    EXPECT_FALSE(plat::WindowHandle::Of(nullptr));
    auto widget = std::make_unique<QWidget>();
    EXPECT_FALSE(plat::WindowHandle::Of(widget.get())) << "no handle attached";
    const plat::WindowHandle first =
        plat::WindowHandle::Attach(widget.get(), [](unsigned, plat::WParam, plat::LParam) { return plat::LResult(1); });
    // Of finds the handle from the widget alone, equal to the one Attach returned.
    EXPECT_EQ(plat::WindowHandle::Of(widget.get()), first);
    const plat::WindowHandle second =
        plat::WindowHandle::Attach(widget.get(), [](unsigned, plat::WParam, plat::LParam) { return plat::LResult(2); });
    EXPECT_EQ(plat::WindowHandle::Of(widget.get()), second) << "the last one attached";
    // The answer 2 shows the second handler replaced the first.
    EXPECT_EQ(plat::WindowHandle::Of(widget.get()).SendMessage(plat::WM_USER), 2);
    widget.reset();
    // Resetting the unique_ptr deletes the widget, which invalidates the handle.
    EXPECT_FALSE(second.IsWindow());
}

TEST(GuiThread, CallCarriesExceptionsBackToTheCaller)
{
    EXPECT_TRUE(plat::IsGuiThread());
    std::atomic<bool> done = false;
    std::thread worker([&] {
        EXPECT_FALSE(plat::IsGuiThread());
        // The int thrown on the GUI thread is rethrown in this worker.
        EXPECT_THROW(plat::CallOnGuiThread([] { throw 42; }), int);
        done = true;
    });
    // CallOnGuiThread keeps the worker waiting until this thread pumps the loop.
    EXPECT_TRUE(PumpUntil([&] { return done.load(); }));
    worker.join();
}

TEST(PauseGate, HoldsAWaiterUntilOpened)
{
    plat::PauseGate gate;
    bool waited = true;
    // An open gate returns at once and reports through the pointer that it did not wait.
    gate.Wait(&waited);
    EXPECT_FALSE(waited);

    gate.Close();
    EXPECT_TRUE(gate.IsClosed());
    std::atomic<bool> passed = false;
    std::thread worker([&] {
        bool w = false;
        gate.Wait(&w);
        // true shows this call was held by the closed gate.
        EXPECT_TRUE(w);
        passed = true;
    });
    std::this_thread::sleep_for(50ms);
    // Still closed after 50 ms, so the worker is still waiting.
    EXPECT_FALSE(passed);
    gate.Open();
    worker.join();
    EXPECT_TRUE(passed);
}

}  // namespace
