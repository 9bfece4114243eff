// The progress window: its bar, Break, a synchronous run and failing jobs.

#include "Viewer3DTestSupport.h"

#include "PumpUntil.h"

#include "viewer3d/admin/SThreadFormUn.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QMouseEvent>
#include <QPointer>
#include <QToolButton>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

class ThreadForm : public Viewer3DTest {
protected:
    void TearDown() override
    {
        // Events that the test's windows left queued, such as a form's own closing, run before the
        // base fixture tears down.
        QCoreApplication::processEvents();
        Viewer3DTest::TearDown();
    }
};

// Finds a thread's window by scanning the top-level widgets for a TSThreadForm whose Thread() is
// Thread. Returns nullptr once that window is gone or if none was made.
TSThreadForm* FormOf(TSThread* Thread)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* form = dynamic_cast<TSThreadForm*>(w); form && form->Thread() == Thread)
            return form;
    return nullptr;
}

// A synchronous job that sets the progress, then lets the test look at its window.
struct ProgressJob {
    std::int32_t Ppm = 0;
    std::function<void(TSThreadForm&)> Look;
    // -2 marks that Run never got to read the bar, and it differs from every progress value the
    // cases use.
    std::int32_t Painted = -2;

    void Run(TSThread* Thread, TSThreadParams*)
    {
        // Sets Ppm as the position within 0..kProgressFull. The window is then looked up through
        // its thread.
        Thread->SetRange(0, kProgressFull, Ppm);
        TSThreadForm* form = FormOf(Thread);
        // On failure ASSERT_NE returns from Run, which leaves Painted at -2, so the test's own
        // check fails too.
        ASSERT_NE(form, nullptr);
        Painted = form->PaintedProgress();  // painted at once, without a loop
        if (Look)
            Look(*form);
    }
};

TEST_F(ThreadForm, TheBarSplitsGreyAndSilverWithThePercentage)
{
    struct Case {
        std::int32_t Ppm;
        int GreyColumns;  // from the bar's left edge
    };
    // The bar is 461 columns wide. For 5000 of 1000000, 461 × 0.005 = 2.3, which gives 2 grey
    // columns. 1000000 fills all 461, and 0 leaves the bar silver.
    const Case cases[] = {{0, 0}, {5000, 2}, {1000000, 461}};
    for (const Case& c : cases) {
        ProgressJob job;
        job.Ppm = c.Ppm;
        QImage shot;
        plat::Rect bar;
        job.Look = [&](TSThreadForm& Form) {
            shot = Form.grab().toImage();
            bar = Form.BarRect();
        };
        // The QPointer clears itself when the form is deleted, and the end of the loop waits for
        // that.
        QPointer<TSThreadForm> form =
            RunSynchronouslyInForm("Bar", nullptr, {}, TSThreadJob::Of<&ProgressJob::Run>(&job));
        EXPECT_EQ(job.Painted, c.Ppm);
        ASSERT_FALSE(shot.isNull());
        ASSERT_EQ(bar.Width(), 461);
        const int y = bar.top + 1;  // above the text
        for (int x = bar.left; x < bar.right; ++x) {
            // Filled columns are grey 0x808080 and the rest silver 0xC0C0C0. The & 0xFFFFFF drops
            // the alpha byte before comparing.
            const QRgb expected = x < bar.left + c.GreyColumns ? qRgb(0x80, 0x80, 0x80) : qRgb(0xC0, 0xC0, 0xC0);
            ASSERT_EQ(shot.pixel(x, y) & 0xFFFFFF, expected & 0xFFFFFF) << c.Ppm << " at " << x;
        }
        // The percentage is written in the middle of the bar.
        int dark = 0;
        // Columns 200 to 259 of the bar span its middle. Any pixel there darker than grey 0x50
        // counts as text, whatever the percentage.
        for (int x = bar.left + 200; x < bar.left + 260; ++x)
            for (int yy = bar.top; yy < bar.bottom; ++yy)
                dark += qGray(shot.pixel(x, yy)) < 0x50;
        EXPECT_GT(dark, 0) << c.Ppm;
        // A synchronous run's window closes on its own after the job. Up to 60 seconds of events
        // are pumped until it is deleted.
        EXPECT_TRUE(testsupport::PumpUntil([&] { return form.isNull(); }, 60s)) << "the window stays";
    }
}

TEST_F(ThreadForm, ShowsTitleAndMessageAndClosesWhenASynchronousJobFails)
{
    struct Failing {
        std::string Title, Task;
        void Run(TSThread* Thread, TSThreadParams*)
        {
            // The message set here is what the task label must show when read back right after.
            Thread->SetMessage("working on it");
            TSThreadForm* form = FormOf(Thread);
            Title = form->NameText()->text().toStdString();
            Task = form->TaskText()->text().toStdString();
            // Throwing from the job ends the run, and the state handler then reports tsFailed.
            throw EStreamError("broken");
        }
    } job;
    std::int32_t lastState = -1;
    struct StateLog {
        std::int32_t* Last;
        // Called for every event of the thread. Only ecThreadState events update the recorded
        // state, so Last ends as the final state reported.
        void Hear(TObject* Sender, std::int32_t Code, TSParam)
        {
            if (Code == ecThreadState)
                *Last = static_cast<TSThread*>(Sender)->State();
        }
    } log{&lastState};
    QPointer<TSThreadForm> form = RunSynchronouslyInForm(
        "The title", nullptr, TSEventHandler::Of<&StateLog::Hear>(&log), TSThreadJob::Of<&Failing::Run>(&job));
    EXPECT_EQ(job.Title, "The title");
    EXPECT_EQ(job.Task, "working on it");
    EXPECT_EQ(lastState, tsFailed);
    ASSERT_FALSE(form.isNull());
    // On return the failed window is already hidden, though the event loop deletes it only later.
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(testsupport::PumpUntil([&] { return form.isNull(); }, 60s));
    EXPECT_TRUE(Boxes().empty());  // the window reports nothing itself
}

// Titles and messages naming files: the strip widens for them as far as its screen
// allows; beyond that their folders are shortened in the middle, the file names kept.
TEST_F(ThreadForm, TitlesAndMessagesShowWholeOrKeepTheirFileNames)
{
    struct Case {
        int Folders;  // repeats of a folder name in the paths
        bool Whole;   // fits the screen once the strip widens
    };
    // Two and six folders make paths that fit once the strip widens. Two hundred make a title that
    // no screen width holds.
    const Case cases[] = {{2, true}, {6, true}, {200, false}};
    for (const Case& c : cases) {
        QString folders;
        // Builds folder names /survey-0, /survey-1 and so on, so each case's paths grow with
        // Folders.
        for (int i = 0; i < c.Folders; ++i)
            folders += "/survey-" + QString::number(i);
        const QString title = "Load Project From : " + folders + "/northern delta.hcp";
        const QString task = "Surface : Resample ( Layer 1 ) " + folders + "/delta amplitude.rdp";
        struct Looking {
            QString Task;
            QString NameShown, TaskShown;
            bool NameFits = false, TaskFits = false, OnScreen = false;
            void Run(TSThread* Thread, TSThreadParams*)
            {
                Thread->SetMessage(Task.toStdString());
                TSThreadForm* form = FormOf(Thread);
                ASSERT_NE(form, nullptr);
                // A label fits when the pixel width of its text is no more than the label's width.
                // A shortened text must fit as well.
                const auto fits = [](const QLabel* Label) {
                    return QFontMetrics(Label->font()).horizontalAdvance(Label->text()) <= Label->width();
                };
                NameShown = form->NameText()->text();
                TaskShown = form->TaskText()->text();
                NameFits = fits(form->NameText());
                TaskFits = fits(form->TaskText());
                // The whole frame must stay inside the screen's available area, however far the
                // strip widened.
                OnScreen = form->screen()->availableGeometry().contains(form->frameGeometry());
            }
        } job;
        job.Task = task;
        QPointer<TSThreadForm> form = RunSynchronouslyInForm(title.toStdString(), nullptr, {},
                                                             TSThreadJob::Of<&Looking::Run>(&job));
        EXPECT_TRUE(job.NameFits) << c.Folders;
        EXPECT_TRUE(job.TaskFits) << c.Folders;
        EXPECT_TRUE(job.OnScreen) << c.Folders;
        if (c.Whole) {
            EXPECT_EQ(job.NameShown, title);
            EXPECT_EQ(job.TaskShown, task);
        } else {
            // Shortened, the title keeps its start and its file name. U+2026, the ellipsis, marks
            // the folders cut from its middle.
            EXPECT_TRUE(job.NameShown.startsWith("Load Project From : /survey-0")) << job.NameShown.toStdString();
            EXPECT_TRUE(job.NameShown.endsWith("/northern delta.hcp")) << job.NameShown.toStdString();
            EXPECT_TRUE(job.NameShown.contains(QChar(0x2026))) << job.NameShown.toStdString();
            EXPECT_TRUE(job.TaskShown.endsWith("/delta amplitude.rdp")) << job.TaskShown.toStdString();
        }
        EXPECT_TRUE(testsupport::PumpUntil([&] { return form.isNull(); }, 60s));
    }
}

TEST_F(ThreadForm, BreakEndsAnAsynchronousJobAbortedAndClosesTheWindow)
{
    struct Endless {
        std::atomic<bool> Started{false};
        void Run(TSThread* Thread, TSThreadParams*)
        {
            Thread->SetRange(0, 100, 0);
            Started = true;
            // Never returns by itself: it keeps moving the progress every millisecond until Break
            // stops the thread.
            for (int i = 0;; i = (i + 1) % 100) {
                Thread->SetRange(0, 100, i);
                std::this_thread::sleep_for(1ms);
            }
        }
    } job;
    // false starts the job right away, unlike the suspended runs below, and the window stays while
    // the job runs.
    QPointer<TSThreadForm> form = RunInThreadForm("Endless", nullptr, false, {}, TSThreadJob::Of<&Endless::Run>(&job));
    ASSERT_FALSE(form.isNull());
    TSThread* thread = form->Thread();
    // The worker sets Started, so the test's thread reads it as an atomic.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return job.Started.load(); }, 60s));
    // The worker's progress reaches the bar through the loop.
    EXPECT_TRUE(testsupport::PumpUntil([&] { return form->PaintedProgress() > 0; }, 60s));
    // Heard in the worker's thread.
    struct StateLog {
        std::atomic<bool> Aborted{false};
        void Hear(TObject* Sender, std::int32_t Code, TSParam)
        {
            if (Code == ecThreadState && static_cast<TSThread*>(Sender)->State() == tsAborted)
                Aborted = true;
        }
    } log;
    // The handler is added after the job started, so it hears only the states from Break onwards.
    thread->Events.Add(TSEventHandler::Of<&StateLog::Hear>(&log));
    form->BreakBtn()->click();
    // Break must close and delete the window within 10 seconds, even though the job never leaves
    // its loop.
    EXPECT_TRUE(testsupport::PumpUntil([&] { return form.isNull(); }, 10s));
    EXPECT_TRUE(log.Aborted);
}

TEST_F(ThreadForm, AStripDragsFromAnyPointButBreak)
{
    struct Quick {
        void Run(TSThread*, TSThreadParams*) {}
    } job;
    // Started suspended, the job waits: the window stays while the test drags it.
    QPointer<TSThreadForm> form = RunInThreadForm("Drag", nullptr, true, {}, TSThreadJob::Of<&Quick::Run>(&job));
    ASSERT_FALSE(form.isNull());
    const QPoint start = form->pos();
    auto send = [&](QEvent::Type Type, QPoint Local, Qt::MouseButtons Buttons) {
        QMouseEvent event(Type, QPointF(Local), QPointF(form->mapToGlobal(Local)), Qt::LeftButton, Buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(form, &event);
    };
    // Pressed at (20,30) and moved to (50,70), the window must follow by the same (30,40).
    send(QEvent::MouseButtonPress, QPoint(20, 30), Qt::LeftButton);
    send(QEvent::MouseMove, QPoint(50, 70), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, QPoint(50, 70), Qt::NoButton);
    EXPECT_EQ(form->pos(), start + QPoint(30, 40));
    // The window is broken off and closed before the test ends, because the suspended job would
    // otherwise keep it open.
    form->BreakBtnClick();
    form->close();
}

TEST_F(ThreadForm, ARefusedJobClosesItsWindow)
{
    // An empty TSThreadJob has no function to run, yet the window made for it still goes away.
    QPointer<TSThreadForm> form = RunSynchronouslyInForm("None", nullptr, {}, TSThreadJob{});
    EXPECT_TRUE(testsupport::PumpUntil([&] { return form.isNull(); }, 60s));
}

TEST_F(ThreadForm, TheUnitsEndFreesWindowsStillOpen)
{
    struct Quick {
        void Run(TSThread*, TSThreadParams*) {}
    } job;
    QPointer<TSThreadForm> form = RunInThreadForm("Left open", nullptr, true, {}, TSThreadJob::Of<&Quick::Run>(&job));
    ASSERT_FALSE(form.isNull());
    // Stopping the units deletes the still-open window, and the QPointer shows this at once.
    StopViewer3DUnits();
    EXPECT_TRUE(form.isNull());
    // Units and test classes are started again so the fixture's teardown and later tests find them
    // as before.
    StartViewer3DUnits();
    RegisterTestProjectClasses();
}

}  // namespace
