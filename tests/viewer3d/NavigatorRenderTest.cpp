// The camera moved through the navigator while the project draws a large
// surface slowly: every move pauses the render and lands, and the render
// never waits for a thread that waits for it.

#include "PumpUntil.h"
#include "Viewer3DTestSupport.h"
#include "Watchdog.h"

#include "viewer3d/navigator/SNavigator3DUn.h"
#include "viewer3d/project/HcProject3D.h"

#include "engine3d/geometry/SBasis3D.h"
#include "engine3d/model/SRTDRegistry.h"
#include "engine3d/scene/SClasses3D.h"
#include "engine3d/scene/SSurfaces3D.h"

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QToolButton>

#include <atomic>
#include <functional>
#include <chrono>
#include <cmath>
#include <thread>

using namespace std::chrono_literals;

// A drawing system that takes its time over the triangles.
class TSlowDrawSystem final : public TSCustomDrawSystem3D {
    S_CLASS(TSlowDrawSystem)
public:
    static inline std::atomic<int> Pictures{0};
    static inline std::atomic<std::int64_t> Triangles{0};

    void DoEndDraw(std::int32_t Param) override
    {
        ++Pictures;
        TSCustomDrawSystem3D::DoEndDraw(Param);
    }
    void DrawTriangle(const TSVertex3DSingle&, const TSVertex3DSingle&, const TSVertex3DSingle&) override
    {
        if (++Triangles % 2048 == 0)
            std::this_thread::sleep_for(1ms);
    }
};

constinit const TSClassInfo TSlowDrawSystem::ClassInfo{"TSlowDrawSystem", &TSCustomDrawSystem3D::ClassInfo,
                                                       &TSNewObject<TSlowDrawSystem>};

// A drawing system whose pictures end only when the test opens the gate, or
// when the render is asked to stop: a render as slow as the test needs.
class TGatedDrawSystem final : public TSCustomDrawSystem3D {
    S_CLASS(TGatedDrawSystem)
public:
    static inline std::atomic<bool> Open{true};
    static inline std::atomic<bool> AtGate{false};

    void DoEndDraw(std::int32_t Param) override
    {
        TSCustomDrawSystem3D::DoEndDraw(Param);
        struct Leave {
            ~Leave() { AtGate = false; }
        } leave;
        AtGate = true;
        while (!Open) {
            if (TSThread* thread = TSThread::Current())
                thread->CheckTerminated();
            std::this_thread::sleep_for(1ms);
        }
    }
};

constinit const TSClassInfo TGatedDrawSystem::ClassInfo{"TGatedDrawSystem", &TSCustomDrawSystem3D::ClassInfo,
                                                        &TSNewObject<TGatedDrawSystem>};

namespace {

void SendMouse(QWidget* W, QEvent::Type Type, QPoint At, Qt::MouseButton Button, Qt::MouseButtons Buttons)
{
    QMouseEvent e(Type, QPointF(At), W->mapToGlobal(QPointF(At)), Button, Buttons, Qt::NoModifier);
    QApplication::sendEvent(W, &e);
}

class NavigatorRendering : public Project3DTest {
protected:
    void SetUp() override
    {
        Viewer3DTest::SetUp();
        RegisterRTDClass(&TSlowDrawSystem::ClassInfo);
        RegisterRTDClass(&TGatedDrawSystem::ClassInfo);
        TSlowDrawSystem::Pictures = 0;
        Project.reset(TSObject::Create<THalcyte3DProject>());
        Project->SetName("P");
    }
    void TearDown() override
    {
        Project.reset();
        Viewer3DTest::TearDown();
    }

    // A hill of Size x Size nodes over [-500, 500] squared.
    static void FillHill(TSSurface3D& Surface, std::int32_t Size)
    {
        Surface.SetGridSize(Size, Size);
        Surface.BeginUpdate();
        for (std::int32_t j = 0; j < Size; ++j)
            for (std::int32_t i = 0; i < Size; ++i) {
                const float x = 1000.0f * i / (Size - 1) - 500.0f;
                const float y = 1000.0f * j / (Size - 1) - 500.0f;
                TSSurfaceNode& n = Surface.Node(i, j);
                n.Position = {x, y, 200.0f * std::exp(-(x * x + y * y) / 60000.0f)};
                n.Color = {0.8f, 0.7f, 0.5f};
            }
        Surface.EndUpdate();
    }

};

TEST_F(NavigatorRendering, DragsAndSteppersMoveTheCameraWhileALargeSurfaceIsDrawn)
{
    testsupport::Watchdog watchdog("moving the camera through the navigator during a render", 60s);
    auto* viewer = Make<TSlowDrawSystem>();
    auto* camera = Make<TSEyeSystem3D>();
    auto* surface = Make<TSSurface3D>();
    Make<TSPointSpringLight3D>();
    auto* container = Make<TSNavigator3DContainerObject>();
    ASSERT_TRUE(viewer && camera && surface && container);
    FillHill(*surface, 600);
    Project->SetCamera(viewer, camera);
    // A render in mode 1 runs on for a while after a move began: time to reach
    // the camera's frame.
    Project->SetPauseWait(true, 40);

    TSNavigator3D* window = container->Window();
    window->show();
    window->SetMaster(surface->Frame());
    window->SetSlave(camera->Frame());
    window->Edit(3)->setText("-2500");
    window->ApplyBtn()->click();
    ASSERT_TRUE(testsupport::PumpUntil([] { return TSlowDrawSystem::Pictures.load() > 0; }, 30s));

    QWidget* box = window->PaintBox();
    int moves = 0;
    for (int drag = 0; drag < 6; ++drag) {
        const QPoint from{80, 80};
        SendMouse(box, QEvent::MouseMove, from, Qt::NoButton, Qt::NoButton);
        SendMouse(box, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        for (int step = 1; step <= 5; ++step, ++moves) {
            // Let the render that the last move queued get under way.
            std::this_thread::sleep_for(std::chrono::milliseconds(3 * step));
            SendMouse(box, QEvent::MouseMove, from + QPoint(2 * step, drag % 2 ? step : -step), Qt::NoButton,
                      Qt::LeftButton);
        }
        SendMouse(box, QEvent::MouseButtonRelease, from + QPoint(10, 0), Qt::LeftButton, Qt::NoButton);
        // A held stepper arrow: Y' up by one per tick.
        window->SetRepeat(2, true, 1.0);
        for (int tick = 0; tick < 4; ++tick, ++moves) {
            std::this_thread::sleep_for(std::chrono::milliseconds(4 * tick));
            window->RepeatStep();
        }
        window->SetRepeat(0, false, 0);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(moves, 54);

    // Every move landed: the camera is where the navigator put it last.
    TSMatrix3D expected;
    const TSMatrix3D master = surface->Frame()->Matrix();
    MulMatrix3D(master, window->Relation().RelativeMatrix, expected);
    const TSMatrix3D matrix = camera->Frame()->Matrix();
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(matrix.M[k], expected.M[k], 1e-9) << k;
    EXPECT_EQ(Project->RenderMode(), 0);
    EXPECT_FALSE(Project->IsPaused());
    // And the last picture is drawn in full.
    const int pictures = TSlowDrawSystem::Pictures.load();
    ASSERT_TRUE(testsupport::PumpUntil(
        [this] { return !Project->Thread()->HasWorker() && !Project->IsDirty(); }, 40s));
    EXPECT_GT(TSlowDrawSystem::Pictures.load(), pictures);
    EXPECT_TRUE(Boxes().empty());
}

// Counts the placements a frame announces.
struct PlacementCounter {
    TSBasis3D* Frame;
    std::atomic<int> Count{0};
    explicit PlacementCounter(TSBasis3D* F) : Frame(F) { Frame->Events.Add(Handler()); }
    ~PlacementCounter() { Frame->Events.Remove(Handler()); }
    PlacementCounter(const PlacementCounter&) = delete;
    PlacementCounter& operator=(const PlacementCounter&) = delete;
    void Event(TObject*, std::int32_t Code, TSParam)
    {
        if (Code == ecEndTransform)
            ++Count;
    }
    TSEventHandler Handler() { return TSEventHandler::Of<&PlacementCounter::Event>(this); }
};

// Steps and drag moves that come while the render draws do not wait for it:
// they go on at their own pace and only the latest position is kept; the
// release writes it into the slave, and nothing moves after the release.
TEST_F(NavigatorRendering, WhileARenderDrawsOnlyTheLatestPositionLandsAndNothingMovesAfterTheRelease)
{
    testsupport::Watchdog watchdog("stepping and dragging while a render waits at its gate", 90s);
    TGatedDrawSystem::Open = true;
    auto* viewer = Make<TGatedDrawSystem>();
    auto* camera = Make<TSEyeSystem3D>();
    auto* container = Make<TSNavigator3DContainerObject>();
    ASSERT_TRUE(viewer && camera && container);
    Project->SetCamera(viewer, camera);
    Project->SetPauseWait(true, 0);
    Project->SetPauseWait(false, 0);
    TSNavigator3D* window = container->Window();
    window->show();
    window->SetSlave(camera->Frame());
    ASSERT_TRUE(testsupport::PumpUntil(
        [this] { return !Project->Thread()->HasWorker() && !Project->IsDirty(); }, 20s));
    PlacementCounter placements(camera->Frame());

    // Where the relation puts the slave (no master: the world's frame).
    const auto landed = [&] {
        TSMatrix3D identity;
        IdentityMatrix3D(identity);
        const auto want = window->Relation().SlavePlacement(TSVector3D{}, identity);
        if (!want)
            return false;
        const TSVector3D o = camera->Frame()->Origin();
        const TSMatrix3D m = camera->Frame()->Matrix();
        bool same = std::abs(o.X - want->Origin.X) < 1e-9 && std::abs(o.Y - want->Origin.Y) < 1e-9 &&
                    std::abs(o.Z - want->Origin.Z) < 1e-9;
        for (int k = 0; k < 9; ++k)
            same = same && std::abs(m.M[k] - want->Matrix.M[k]) < 1e-9;
        return same;
    };
    // A render that waits at the gate.
    const auto holdRender = [&] {
        TGatedDrawSystem::Open = false;
        Project->Invalidate(nullptr);
        return testsupport::PumpUntil([] { return TGatedDrawSystem::AtGate.load(); }, 20s);
    };
    // The gate open and the project idle, events served a while longer.
    const auto settle = [&] {
        TGatedDrawSystem::Open = true;
        const bool idle = testsupport::PumpUntil(
            [this] { return !Project->Thread()->HasWorker() && !Project->IsDirty(); }, 20s);
        for (int i = 0; i < 10; ++i)
            testsupport::PumpUntil([] { return false; }, 20ms);
        return idle;
    };
    struct Input {
        const char* Name;
        QWidget* Target;
        std::function<void()> Press, During, Release;
    };
    QToolButton* up = window->SpeedButton(3);  // Y' up
    const QPoint upAt = up->rect().center();
    QWidget* box = window->PaintBox();
    const Input inputs[] = {
        {"a held stepper", up, [&] { SendMouse(up, QEvent::MouseButtonPress, upAt, Qt::LeftButton, Qt::LeftButton); },
         [&] {
             // The timer steps on at its pace, the render still drawing.
             ASSERT_TRUE(testsupport::PumpUntil([&] { return window->RepeatCount() >= 6; }, 20s));
         },
         [&] { SendMouse(up, QEvent::MouseButtonRelease, upAt, Qt::LeftButton, Qt::NoButton); }},
        {"a drag", box,
         [&] {
             SendMouse(box, QEvent::MouseMove, {80, 80}, Qt::NoButton, Qt::NoButton);
             SendMouse(box, QEvent::MouseButtonPress, {80, 80}, Qt::LeftButton, Qt::LeftButton);
         },
         [&] {
             for (int step = 1; step <= 8; ++step)
                 SendMouse(box, QEvent::MouseMove, {80 + 3 * step, 80 + step}, Qt::NoButton, Qt::LeftButton);
         },
         [&] { SendMouse(box, QEvent::MouseButtonRelease, {104, 88}, Qt::LeftButton, Qt::NoButton); }},
    };
    for (const Input& input : inputs) {
        SCOPED_TRACE(input.Name);
        ASSERT_TRUE(holdRender());
        placements.Count = 0;
        const TSNavigatorRelation before = window->Relation();
        input.Press();
        input.During();
        // The navigator followed; the slave waits for the render.
        EXPECT_EQ(placements.Count.load(), 0);
        EXPECT_TRUE(window->SlavePending());
        EXPECT_FALSE(landed());
        EXPECT_TRUE(before.RelativePosition.Y != window->Relation().RelativePosition.Y ||
                    before.RelativeMatrix.M[0] != window->Relation().RelativeMatrix.M[0]);
        input.Release();
        // The latest position, once, at the release.
        EXPECT_EQ(placements.Count.load(), 1);
        EXPECT_TRUE(landed());
        EXPECT_FALSE(window->SlavePending());
        ASSERT_TRUE(settle());
        EXPECT_EQ(placements.Count.load(), 1);
        EXPECT_TRUE(landed());
    }
    EXPECT_EQ(Project->RenderMode(), 0);
    EXPECT_FALSE(Project->IsPaused());
    EXPECT_TRUE(Boxes().empty());
}

}  // namespace
