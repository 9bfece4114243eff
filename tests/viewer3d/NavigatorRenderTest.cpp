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

}  // namespace
