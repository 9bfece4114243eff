// No lock held while a render is waited for: a render is busy on its worker
// while another thread changes a scene object, whose change announces itself
// holding the object's lock; whoever hears it waits for the render as the 3D
// project's pause does with stop-at-once off (first for the render to end by
// itself, then asking it to stop, for as long as it takes). The change must
// return and the render end, for every scene class the class registry holds
// and for every setter of the point constructions that announces a change.

#include "SceneTestSupport.h"
#include "Watchdog.h"

#include "engine3d/model/SRTDRegistry.h"
#include "engine3d/model/SThreads.h"
#include "engine3d/scene/SClasses3D.h"
#include "engine3d/scene/SClasses3DPoints.h"
#include "engine3d/scene/SSurfaces3D.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Keeps the render busy until a change has begun elsewhere. It does not give way to
// a stop: the render it belongs to is one that runs on.
class TBusyConstruction final : public TSCustomConstruction3D {
    S_CLASS(TBusyConstruction)
public:
    static inline std::atomic<bool> Release{false};
    static inline std::atomic<int> Entered{0};

    void Draw(TSRenderContext& Context) override
    {
        ++Entered;
        while (!Release.load())
            std::this_thread::sleep_for(1ms);
        TSCustomConstruction3D::Draw(Context);
    }
};

}  // namespace

constinit const TSClassInfo TBusyConstruction::ClassInfo{"TBusyConstruction", &TSCustomConstruction3D::ClassInfo,
                                                         &TSNewObject<TBusyConstruction>};

namespace {

// Long enough for a hang to be one, short of the test program's own limit.
constexpr auto kHangLimit = 90s;
// What the pause gives the render to end by itself before it asks it to stop.
constexpr auto kPauseWait = 200ms;

// A scene as the 3D project draws it: objects (the busy construction first, a ties
// model with points last), lights, cameras, a camera and a drawing system, drawn by
// a job on a worker.
class RenderLocks : public SceneTest {
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        for (TSClass c : kTestClasses)
            RegisterRTDClass(c);
        TBusyConstruction::Release = false;
        TBusyConstruction::Entered = 0;
        Thread.reset(TSObject::Create<TSThread>());
        Objects = Make<TSCustomConstruction3DList>();
        Lights = Make<TSCustomLightSystem3DList>();
        Cameras = Make<TSCustomProjectionSystem3DList>();
        Busy = Make<TBusyConstruction>();
        Objects->Add(Busy.get());
        Eye = Make<TSEyeSystem3D>();
        Eye->Frame()->SetPlacement(IdentityMatrix(), {0, 0, -10});
        Cameras->Add(Eye.get());
        Camera = Eye.get();
        DrawSystem = Make<TSCustomDrawSystem3D>();
        Drawing = DrawSystem.get();
        Ambient = Make<TSAmbientLight3D>();
        Ambient->SetColor({0.25, 0.25, 0.25});
        Lights->Add(Ambient.get());
        Spot = Make<TSPointSpringLight3D>();
        Lights->Add(Spot.get());
        Backdrop = Make<TSTiesConstruction3D>();
        Fill(*Backdrop);
    }
    void TearDown() override
    {
        TBusyConstruction::Release = true;
        if (Thread)
            while (!Thread->Terminate(2000)) {
            }
        Thread.reset();
        for (TSObject* object : Owned)
            delete object;
        Owned.clear();
        Backdrop.reset();
        Spot.reset();
        Ambient.reset();
        DrawSystem.reset();
        Eye.reset();
        Busy.reset();
        Cameras.reset();
        Lights.reset();
        Objects.reset();
        for (auto c = std::rbegin(kTestClasses); c != std::rend(kTestClasses); ++c)
            UnregisterRTDClass(*c);
        SceneTest::TearDown();
    }

    // Three points joined by a triangle, lit by the construction's own law.
    static void Fill(TSTiesConstruction3D& Model)
    {
        Model.LoadFromText(" Points Count : 3\n"
                           "  Point 0\n   p : 0 0 0\n   n : 0 0 -1\n   i : 1 1 1\n"
                           "  Point 1\n   p : 1 0 0\n   n : 0 0 -1\n   i : 1 1 1\n"
                           "  Point 2\n   p : 0 1 0\n   n : 0 0 -1\n   i : 1 1 1\n"
                           " Ties Count : 1\n  Tie 0\n   t : 0 1 2\n");
        const auto law = Make<TSSimpleDiffuseReflection>();
        Model.SetReflectionLaw(law.get());
    }

    // Puts Subject where the render meets it: a camera as the render's camera, a
    // drawing system as its drawing system, a light among the lights, any other
    // construction among the objects. Anything else stays outside the picture.
    void Place(TSCustomChangeObject* Subject)
    {
        if (auto* camera = dynamic_cast<TSCustomProjectionSystem3D*>(Subject)) {
            Cameras->Add(camera);
            Camera = camera;
        } else if (auto* drawSystem = dynamic_cast<TSCustomDrawSystem3D*>(Subject)) {
            Drawing = drawSystem;
        } else if (dynamic_cast<TSCustomLightSystem3D*>(Subject) != nullptr) {
            Lights->Add(Subject);
        } else if (dynamic_cast<TSCustomConstruction3D*>(Subject) != nullptr) {
            Objects->Add(Subject);
        }
        Objects->Add(Backdrop.get());
    }

    // Takes Subject out of the scene again; the busy construction stays first.
    void Unplace(TSCustomChangeObject* Subject)
    {
        Objects->SetCount(1);
        if (const std::int32_t i = Lights->IndexOf(Subject); i >= 0)
            Lights->Delete(i);
        if (const std::int32_t i = Cameras->IndexOf(Subject); i >= 0)
            Cameras->Delete(i);
        Camera = Eye.get();
        Drawing = DrawSystem.get();
    }

    // A render that nothing disturbs draws to its end.
    void RenderToTheEnd(const std::string& What)
    {
        TBusyConstruction::Release = true;
        const int finished = Finished.load();
        const int ended = finished + Stopped.load();
        {
            testsupport::Watchdog watchdog(What, kHangLimit);
            ASSERT_TRUE(Thread->QueueJob(false, nullptr, TSThreadJob::Of<&RenderLocks::RenderJob>(this)));
            while (Finished.load() + Stopped.load() == ended)
                std::this_thread::sleep_for(1ms);
        }
        EXPECT_EQ(Finished.load(), finished + 1) << What;
    }

    // The project's render: the objects, the cameras and the lights into the drawing system.
    void RenderJob(TSThread* Worker, TSThreadParams*)
    {
        TSRenderContext context{Camera, Lights.get(), Objects.get(), Drawing, Worker};
        Drawing->BeginDraw(0);
        try {
            Objects->Draw(context);
            Cameras->Draw(context);
            Lights->Draw(context);
        } catch (...) {
            Drawing->EndDraw(0);
            ++Stopped;
            throw;
        }
        Drawing->EndDraw(0);
        ++Finished;
    }

    // Heard from the changed object: the first begin of a change made on another
    // thread than the render's lets the busy render go on and waits for it to
    // leave, as the project's pause does.
    void ObjectEvent(TObject*, std::int32_t Code, TSParam)
    {
        if (Code != ecBeginChange && Code != ecUpdateBegin)
            return;
        if (TSThread::Current() == Thread.get() || Announced.exchange(true))
            return;
        TBusyConstruction::Release = true;
        for (auto waited = 0ms; waited < kPauseWait && Thread->State() == tsRunning; waited += 5ms)
            std::this_thread::sleep_for(5ms);
        while (!Thread->Terminate(2000)) {
        }
    }

    // Starts the render, waits until it is busy, runs Change on another thread and
    // waits for the change to return and the render to end.
    void ChangeDuringRender(TSCustomChangeObject& Subject, const std::function<void()>& Change,
                            const std::string& What)
    {
        Announced = false;
        Stopped = Finished = 0;
        TBusyConstruction::Release = false;
        TBusyConstruction::Entered = 0;
        const TSEventHandler heard = TSEventHandler::Of<&RenderLocks::ObjectEvent>(this);
        Subject.Events.Add(heard);
        {
            testsupport::Watchdog watchdog(What + " during a render", kHangLimit);
            ASSERT_TRUE(Thread->QueueJob(false, nullptr, TSThreadJob::Of<&RenderLocks::RenderJob>(this)));
            while (TBusyConstruction::Entered.load() == 0)
                std::this_thread::sleep_for(1ms);
            std::thread changer(Change);
            changer.join();
            // A change that announced nothing leaves the render to end by itself.
            TBusyConstruction::Release = true;
            while (!Thread->Terminate(2000)) {
            }
        }
        Subject.Events.Remove(heard);
        EXPECT_TRUE(Announced.load()) << What << " announced no change";
        EXPECT_EQ(Stopped.load() + Finished.load(), 1) << What;
    }

    // Made by the tests, freed at their end.
    template <class T>
    T* Own(T* Object)
    {
        Owned.push_back(Object);
        return Object;
    }

    static constexpr TSClass kTestClasses[] = {&TBusyConstruction::ClassInfo, &TSCustomPointConstruction3D::ClassInfo,
                                               &TSTiesConstruction3D::ClassInfo};

    std::unique_ptr<TSThread> Thread;
    std::unique_ptr<TSCustomConstruction3DList> Objects;
    std::unique_ptr<TSCustomLightSystem3DList> Lights;
    std::unique_ptr<TSCustomProjectionSystem3DList> Cameras;
    std::unique_ptr<TBusyConstruction> Busy;
    std::unique_ptr<TSEyeSystem3D> Eye;
    std::unique_ptr<TSCustomDrawSystem3D> DrawSystem;
    std::unique_ptr<TSAmbientLight3D> Ambient;
    std::unique_ptr<TSPointSpringLight3D> Spot;
    std::unique_ptr<TSTiesConstruction3D> Backdrop;
    TSCustomProjectionSystem3D* Camera = nullptr;
    TSCustomDrawSystem3D* Drawing = nullptr;
    std::vector<TSObject*> Owned;
    std::atomic<bool> Announced{false};
    std::atomic<int> Stopped{0};
    std::atomic<int> Finished{0};
};

// Every change object class of the engine's units, and the point constructions,
// which the program registers itself.
const TSClass kSceneClasses[] = {
    &TSCustomChangeObject::ClassInfo,
    &TSBasis3D::ClassInfo,
    &TSCustomReflectionLaw::ClassInfo,
    &TSSimpleDiffuseReflection::ClassInfo,
    &TSCustomDrawSystem3D::ClassInfo,
    &TSCustomObject3D::ClassInfo,
    &TSCustomConstruction3D::ClassInfo,
    &TSCustomProjectionSystem3D::ClassInfo,
    &TSEyeSystem3D::ClassInfo,
    &TSCustomLightSystem3D::ClassInfo,
    &TSAmbientLight3D::ClassInfo,
    &TSFlatSpringLight3D::ClassInfo,
    &TSPointSpringLight3D::ClassInfo,
    &TSCustomChangeObjectList::ClassInfo,
    &TSCustomObject3DList::ClassInfo,
    &TSCustomConstruction3DList::ClassInfo,
    &TSCustomProjectionSystem3DList::ClassInfo,
    &TSCustomLightSystem3DList::ClassInfo,
    &TSSurface3D::ClassInfo,
    &TSCustomPointConstruction3D::ClassInfo,
    &TSTiesConstruction3D::ClassInfo,
};

// The classes registered under Node and below it.
void CollectClasses(const TSDataBranch* Node, std::vector<TSClass>& Out)
{
    if (Node == nullptr)
        return;
    if (TSClass c = Node->Data().AsClass())
        Out.push_back(c);
    for (std::int32_t i = 0; i < Node->Count(); ++i)
        CollectClasses(static_cast<const TSDataBranch*>(Node->GetChild(i)), Out);
}

TEST_F(RenderLocks, TheTableHoldsEverySceneClassTheRegistryHolds)
{
    std::vector<TSClass> registered;
    CollectClasses(FindRTDClassesBranch(), registered);
    const std::set<TSClass> table(std::begin(kSceneClasses), std::end(kSceneClasses));
    for (TSClass c : registered) {
        const bool scene = c->InheritsFrom(&TSCustomObject3D::ClassInfo) ||
                           c->InheritsFrom(&TSCustomReflectionLaw::ClassInfo) ||
                           c->InheritsFrom(&TSCustomDrawSystem3D::ClassInfo) ||
                           c->InheritsFrom(&TSCustomChangeObjectList::ClassInfo);
        // The engine's own classes, not those of other tests.
        if (scene && c->Factory != nullptr && std::string(c->Name).rfind("TS", 0) == 0) {
            EXPECT_TRUE(table.contains(c)) << c->Name;
        }
    }
    for (TSClass c : kSceneClasses)
        EXPECT_NE(FindRTDClassNode(c), nullptr) << c->Name;
}

TEST_F(RenderLocks, RenamingAnObjectOfEachClassDuringARenderEndsBoth)
{
    for (TSClass c : kSceneClasses) {
        SCOPED_TRACE(c->Name);
        auto* subject = dynamic_cast<TSCustomChangeObject*>(Own(TSObject::Create(c)));
        ASSERT_NE(subject, nullptr);
        Place(subject);
        ChangeDuringRender(*subject, [subject] { subject->SetName("renamed"); },
                           std::string("renaming a ") + c->Name);
        EXPECT_EQ(subject->Name(), "renamed");
        // The next render draws the scene to its end.
        RenderToTheEnd(std::string("a render after renaming a ") + c->Name);
        Unplace(subject);
    }
}

TSTiesConstruction3D& Ties(TSCustomPointConstruction3D& C)
{
    return dynamic_cast<TSTiesConstruction3D&>(C);
}

TEST_F(RenderLocks, EveryChangeOfAPointConstructionDuringARenderEndsBoth)
{
    using Setter = std::function<void(TSCustomPointConstruction3D&)>;
    struct Row {
        const char* What;
        bool TiesOnly;
        Setter Change;
    };
    const Row rows[] = {
        {"renaming", false, [](TSCustomPointConstruction3D& C) { C.SetName("renamed"); }},
        {"the attenuation", false, [](TSCustomPointConstruction3D& C) { C.SetAttenuation(2, 0.5, 0.25); }},
        {"the lighting", false, [](TSCustomPointConstruction3D& C) { C.SetLighting(0); }},
        {"no law", false, [](TSCustomPointConstruction3D& C) { C.SetReflectionLaw(nullptr); }},
        {"a law of the same class", false,
         [](TSCustomPointConstruction3D& C) {
             const auto law = Make<TSSimpleDiffuseReflection>();
             law->SetAttenuation(0.25, 0.75, 0);
             C.SetReflectionLaw(law.get());
         }},
        {"a change of its own law", false,
         [](TSCustomPointConstruction3D& C) {
             dynamic_cast<TSSimpleDiffuseReflection&>(*C.ReflectionLaw()).SetRadiation(0.5, 0.5, 0);
         }},
        {"the point count", false, [](TSCustomPointConstruction3D& C) { C.SetCount(5); }},
        {"edited points", false,
         [](TSCustomPointConstruction3D& C) {
             C.BeginUpdate(0);
             C.GetPoint(1)->Position = {2, 0, 0};
             C.EndUpdate(0);
         }},
        {"disabled", false, [](TSCustomPointConstruction3D& C) { C.SetEnabled(false); }},
        {"hidden", false, [](TSCustomPointConstruction3D& C) { C.SetVisible(false); }},
        {"assigned points", false,
         [](TSCustomPointConstruction3D& C) {
             const auto other = Make<TSTiesConstruction3D>();
             other->SetCount(4);
             C.Assign(other.get());
         }},
        {"a moved frame", false,
         [](TSCustomPointConstruction3D& C) { C.Frame()->Transform(IdentityMatrix(), {1, 2, 3}); }},
        {"the tie count", true, [](TSCustomPointConstruction3D& C) { Ties(C).SetTieCount(3); }},
        {"smooth", true, [](TSCustomPointConstruction3D& C) { Ties(C).SetSmooth(true); }},
        {"the tie mask", true, [](TSCustomPointConstruction3D& C) { Ties(C).SetTieMask(2); }},
        {"an added tie", true,
         [](TSCustomPointConstruction3D& C) {
             auto* tie = new TSSimpleLineTie3D;
             tie->SetIndex(0, 0);
             tie->SetIndex(1, 2);
             Ties(C).AddTie(tie);
         }},
        {"a model text", true,
         [](TSCustomPointConstruction3D& C) {
             Ties(C).LoadFromText(" Points Count : 1\n  Point 0\n   p : 1 1 1\n   n : 0 0 -1\n   i : 1 1 1\n");
         }},
    };
    for (TSClass c : {&TSCustomPointConstruction3D::ClassInfo, &TSTiesConstruction3D::ClassInfo}) {
        for (const Row& row : rows) {
            if (row.TiesOnly && c != &TSTiesConstruction3D::ClassInfo)
                continue;
            const std::string what = std::string(row.What) + " of a " + c->Name;
            SCOPED_TRACE(what);
            auto* subject = static_cast<TSCustomPointConstruction3D*>(Own(TSObject::Create(c)));
            // Points and a law, so that the render has something to draw under the lock.
            auto* ties = dynamic_cast<TSTiesConstruction3D*>(subject);
            if (ties != nullptr)
                Fill(*ties);
            else {
                subject->SetCount(3);
                const auto law = Make<TSSimpleDiffuseReflection>();
                subject->SetReflectionLaw(law.get());
            }
            Place(subject);
            ChangeDuringRender(*subject, [&row, subject] { row.Change(*subject); }, what);
            RenderToTheEnd("a render after " + what);
            Unplace(subject);
        }
    }
}

}  // namespace
