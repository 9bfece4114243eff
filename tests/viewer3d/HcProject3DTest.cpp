// The 3D project document: filing objects, viewers and depositories, the
// render thread and its pauses, the project file with relocation, and the
// small form routines of its unit.

#include "Command.h"
#include "Viewer3DTestSupport.h"

#include "PumpUntil.h"
#include "Watchdog.h"
#include "ScopedEnvFolder.h"
#include "TempDir.h"

#include "viewer3d/admin/SAdministratorUn.h"
#include "viewer3d/drawing/SDrawing3D.h"
#include "viewer3d/project/HcProject3D.h"

#include "engine3d/model/SRTDRegistry.h"
#include "engine3d/scene/SClasses3D.h"
#include "engine3d/scene/SClasses3DPoints.h"
#include "platform/resources/Settings.h"

#include <QApplication>
#include <QScreen>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <utility>

using namespace std::chrono_literals;

// A drawing system that counts its pictures and points.
class TRecordingDrawSystem final : public TSCustomDrawSystem3D {
    // The class info for each test class is defined after the four classes: its name, its parent's
    // class info and the factory the registry makes it with.
    S_CLASS(TRecordingDrawSystem)
public:
    // Atomic because the render thread counts while the test thread reads.
    std::atomic<int> Pictures{0};
    std::atomic<int> Points{0};

    // Counts a picture each time a draw ends, then lets the base class end it.
    void DoEndDraw(std::int32_t Param) override
    {
        ++Pictures;
        TSCustomDrawSystem3D::DoEndDraw(Param);
    }
    // Both vertex kinds count, so the test holds whichever the construction draws.
    void DrawPoint(const TSVertex3D&) override { ++Points; }
    void DrawPoint(const TSVertex3DSingle&) override { ++Points; }
};

// A construction whose Draw waits while Hold is set, stopping when asked.
class THeldConstruction final : public TSCustomConstruction3D {
    S_CLASS(THeldConstruction)
public:
    // Static because the project makes the instances; tests reach them through the class. Hold is
    // read by Draw on the render thread.
    static inline std::atomic<bool> Hold{false};
    // Entered counts calls to Draw, Finished those that got past the hold, Stopped those ended
    // while held, and Fail makes Draw throw at once.
    static inline std::atomic<int> Entered{0};
    static inline std::atomic<int> Finished{0};
    static inline std::atomic<int> Stopped{0};
    static inline std::atomic<bool> Fail{false};

    // Statics outlive each fixture, so every test and every round starts them again from zero.
    static void Reset()
    {
        Hold = Fail = false;
        Entered = Finished = Stopped = 0;
    }

    // Spins in 1 ms steps while Hold is set; when the render runs on a thread, CheckTerminated
    // throws to end it, and the catch counts that as Stopped and rethrows so the render sees its
    // stop. The Fail throw lies outside the try and is never counted as stopped.
    void Draw(TSRenderContext& Context) override
    {
        ++Entered;
        if (Fail)
            throw EInvalidOperation("the test's construction cannot be drawn");
        try {
            while (Hold.load()) {
                if (Context.Thread != nullptr)
                    Context.Thread->CheckTerminated();
                std::this_thread::sleep_for(1ms);
            }
        } catch (...) {
            ++Stopped;
            throw;
        }
        ++Finished;
        TSCustomConstruction3D::Draw(Context);
    }
};

// A parameter set: remembers its object and counts the records it applies.
class TTestDepository final : public TSObject {
    S_CLASS(TTestDepository)
public:
    // Set through dpSetObject, whose Data points at a TObject pointer, not at the object.
    TObject* Edited = nullptr;
    std::atomic<int> Applied{0};
    std::int32_t Value = 0;

    // Answers 0 for the two ids it handles and -1 for every other id.
    std::int32_t SetParameter(std::int32_t Id, void* Data) override
    {
        if (Id == dpSetObject) {
            Edited = *static_cast<TObject**>(Data);
            return 0;
        }
        if (Id == dpApplyRecord) {
            ++Applied;
            return 0;
        }
        return -1;
    }
    // Saves Value as four raw bytes and reports four as the size written; Load reads them back the
    // same way.
    std::int32_t Save(TSObjectsStream* Stream) override
    {
        Stream->Write(&Value, 4);
        return 4;
    }
    std::int32_t Load(TSObjectsStream* Stream) override
    {
        Stream->Read(&Value, 4);
        return 4;
    }
};

// A custom object that keeps a file name and relocates it while linking.
class TTestFileItem final : public TSCustomChangeObject {
    S_CLASS(TTestFileItem)
public:
    // File is rewritten by Link when the project relocates it; Found holds RelocateFile's answer.
    std::string File;
    bool Found = false;

    std::int32_t Save(TSObjectsStream* Stream) override
    {
        // The string follows the base class's data; the sizes of both add up to the size returned.
        return TSCustomChangeObject::Save(Stream) + WriteStreamString(Stream, File);
    }
    std::int32_t Load(TSObjectsStream* Stream) override
    {
        return TSCustomChangeObject::Load(Stream) + ReadStreamString(Stream, File);
    }
    // Runs after the load, when the stream knows its project; only a Halcyte project can relocate
    // the file, otherwise Found stays false.
    std::int32_t Link(TSObjectsStream* Stream) override
    {
        if (auto* project = dynamic_cast<THalcyte3DProject*>(Stream->GetProject()))
            Found = project->RelocateFile(File, 0);
        return 0;
    }
};

constinit const TSClassInfo TRecordingDrawSystem::ClassInfo{"TRecordingDrawSystem", &TSCustomDrawSystem3D::ClassInfo,
                                                            &TSNewObject<TRecordingDrawSystem>};
constinit const TSClassInfo THeldConstruction::ClassInfo{"THeldConstruction", &TSCustomConstruction3D::ClassInfo,
                                                         &TSNewObject<THeldConstruction>};
constinit const TSClassInfo TTestDepository::ClassInfo{"TTestDepository", &TSObject::ClassInfo,
                                                       &TSNewObject<TTestDepository>};
constinit const TSClassInfo TTestFileItem::ClassInfo{"TTestFileItem", &TSCustomChangeObject::ClassInfo,
                                                     &TSNewObject<TTestFileItem>};

namespace {

// Registers the four test classes with the RTD registry and gives the held construction, the file
// item, the projection system and the recording draw system TTestDepository as their parameter-set
// class, then makes a project named P.
class Project3D : public Viewer3DTest {
protected:
    void SetUp() override
    {
        Viewer3DTest::SetUp();
        // The construction's statics are cleared before the test makes any.
        THeldConstruction::Reset();
        for (TSClass cls : {&TRecordingDrawSystem::ClassInfo, &THeldConstruction::ClassInfo,
                            &TTestDepository::ClassInfo, &TTestFileItem::ClassInfo})
            RegisterRTDClass(cls);
        for (TSClass cls : {&THeldConstruction::ClassInfo, &TTestFileItem::ClassInfo,
                            &TSCustomProjectionSystem3D::ClassInfo, &TRecordingDrawSystem::ClassInfo})
            RegisterDepositoryClass(&TTestDepository::ClassInfo, cls);
        Project.reset(TSObject::Create<THalcyte3DProject>());
        Project->SetName("P");
    }
    void TearDown() override
    {
        // Releases any Draw still held before the project is destroyed, so no later test starts
        // with Hold set.
        THeldConstruction::Hold = false;
        Project.reset();
        Viewer3DTest::TearDown();
    }

    // Creates a T under Parent through the current project, null letting the project pick the
    // list; returns null when nothing was made or it is not a T.
    template <class T>
    T* Make(TObject* Parent = nullptr)
    {
        TSCreateObjectRecord request{Parent, &T::ClassInfo, nullptr};
        EXPECT_EQ(Current()->Process(pcCreateObject, reinterpret_cast<TSParam>(&request)), 0);
        return dynamic_cast<T*>(request.Created);
    }
    THalcyte3DProject* Current() const { return Project.get(); }
    // Waits until no render runs or is due.
    bool Settle(THalcyte3DProject* P = nullptr)
    {
        // Pumps events until no render worker runs and nothing is due, for at most 20 seconds;
        // false means it never settled.
        P = P ? P : Current();
        return testsupport::PumpUntil([P] { return !P->Thread()->HasWorker() && !P->IsDirty(); }, 20s);
    }
    TTestDepository* DepositoryOf(TObject* Object) const
    {
        // Null when the object has no parameter set or its set is of another class.
        return dynamic_cast<TTestDepository*>(Project->FindDepository(Object));
    }

    std::unique_ptr<THalcyte3DProject> Project;
};

// ---------------------------------------------------------------------------
// The document

std::vector<std::string> Names(const TSBranch* Branch)
{
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < Branch->Count(); ++i)
        names.push_back(static_cast<TSDataBranch*>(Branch->GetChild(i))->Name());
    return names;
}

TEST_F(Project3D, ANewProjectHasFourEmptyListsAndAnswersTheAdministrator)
{
    EXPECT_EQ(Project->Description(), "Standart Halcyte 3D project");
    EXPECT_EQ(Project->CustomObjects()->Name(), "Custom Objects");
    EXPECT_EQ(Project->Objects()->Name(), "Objects");
    EXPECT_EQ(Project->Lights()->Name(), "Lights");
    EXPECT_EQ(Project->Cameras()->Name(), "Cameras");
    EXPECT_EQ(Project->ViewerCount(), 0);
    EXPECT_EQ(Project->RenderMode(), 0);
    EXPECT_EQ(Project->StopAtOnce(), 2);
    EXPECT_EQ(Project->PauseWait(false), 100);
    EXPECT_EQ(Project->PauseWait(true), 200);

    // An object that belongs to no list of the project.
    std::unique_ptr<TSCustomChangeObject> stranger(TSObject::Create<TSCustomChangeObject>());
    for (TSCustomChangeObject* list :
         {static_cast<TSCustomChangeObject*>(Project->CustomObjects()),
          static_cast<TSCustomChangeObject*>(Project->Objects()), static_cast<TSCustomChangeObject*>(Project->Lights()),
          static_cast<TSCustomChangeObject*>(Project->Cameras())})
        EXPECT_EQ(Project->Process(pcCanDelete, reinterpret_cast<TSParam>(list)), 0) << list->Name();
    // pcCanDelete answers 0 for each of the project's four lists and -1 for an object it does not
    // hold or for null.
    EXPECT_EQ(Project->Process(pcCanDelete, reinterpret_cast<TSParam>(stranger.get())), -1);
    EXPECT_EQ(Project->Process(pcCanDelete, 0), -1);
    EXPECT_EQ(Project->Process(pcOpenEditor, 0), -1);
    EXPECT_EQ(Project->Process(pcOpenEditor, reinterpret_cast<TSParam>(Project.get())), -1);

    // Only change objects are made.
    TSCreateObjectRecord branch{nullptr, &TSBranch::ClassInfo, nullptr};
    EXPECT_EQ(Project->Process(pcCreateObject, reinterpret_cast<TSParam>(&branch)), -1);
    EXPECT_EQ(branch.Created, nullptr);

    auto* viewer = Make<TRecordingDrawSystem>(Project.get());
    ASSERT_NE(viewer, nullptr);
    viewer->SetName("V");
    EXPECT_EQ(Project->ViewerIndex(viewer), 0);
    EXPECT_EQ(Project->GetCamera(viewer), nullptr);
    // pcFindDepository takes the address of an object pointer and puts the object's parameter set
    // in its place.
    TSObject* depository = viewer;
    EXPECT_EQ(Project->Process(pcFindDepository, reinterpret_cast<TSParam>(&depository)), 0);
    EXPECT_EQ(depository, Project->FindDepository(viewer));
    EXPECT_NE(depository, nullptr);

    // The tree, through the class's interface routine.
    std::unique_ptr<TSDataBranch> tree(TSDataBranch::Create(""));
    TSCommandRecord record;
    record.Project = Project.get();
    record.Object = Project.get();
    record.Command = icDescribe;
    record.Param = reinterpret_cast<TSParam>(tree.get());
    DispatchInterfaceCommand(Project->ClassType(), record);
    EXPECT_EQ(tree->Name(), "P");
    EXPECT_EQ(tree->Data().As<TObject>(), Project.get());
    ASSERT_EQ(Names(tree.get()), (std::vector<std::string>{"Viewers", "Scene", "Custom Objects"}));
    const auto* viewers = static_cast<TSDataBranch*>(tree->GetChild(0));
    ASSERT_EQ(Names(viewers), std::vector<std::string>{"V"});
    EXPECT_EQ(static_cast<TSDataBranch*>(viewers->GetChild(0))->Data().As<TObject>(), viewer);
    EXPECT_EQ(Names(tree->GetChild(1)), (std::vector<std::string>{"Objects", "Lights", "Cameras"}));
    std::string caption;
    GetInterfaceCaption(&THalcyte3DProject::ClassInfo, caption);
    EXPECT_EQ(caption, "Halcyte 3D Project");
}

TEST_F(Project3D, ObjectsAreFiledInTheirListWhateverTheParent)
{
    // A lights sub-list and an objects sub-list, to check that a sub-list asked for keeps what
    // fits it.
    auto* subLights = TSObject::Create<TSCustomLightSystem3DList>();
    Project->Lights()->Add(subLights);
    auto* subObjects = TSObject::Create<TSCustomConstruction3DList>();
    Project->Objects()->Add(subObjects);

    struct Row {
        const char* What;
        TSClass Class;
        TObject* Parent;
        TSCustomChangeObject* List;
    };
    // Each row: the class made, the parent asked for and the list that must end up holding it. A
    // light goes to Lights wherever it is asked for unless the parent is a lights sub-list; a
    // camera goes to Cameras; a construction stays in an objects sub-list or goes to Objects; a
    // custom object goes to Custom Objects.
    const Row rows[] = {
        {"light under Objects", &TSCustomLightSystem3D::ClassInfo, Project->Objects(), Project->Lights()},
        {"light under Lights", &TSCustomLightSystem3D::ClassInfo, Project->Lights(), Project->Lights()},
        {"light under a lights sub-list", &TSCustomLightSystem3D::ClassInfo, subLights, subLights},
        {"light under the project", &TSCustomLightSystem3D::ClassInfo, Project.get(), Project->Lights()},
        {"camera under Objects", &TSCustomProjectionSystem3D::ClassInfo, Project->Objects(), Project->Cameras()},
        {"construction under a sub-list", &THeldConstruction::ClassInfo, subObjects, subObjects},
        {"construction under Lights", &THeldConstruction::ClassInfo, Project->Lights(), Project->Objects()},
        {"custom object under Objects", &TTestFileItem::ClassInfo, Project->Objects(), Project->CustomObjects()},
    };
    for (const Row& row : rows) {
        TSCreateObjectRecord request{row.Parent, row.Class, nullptr};
        ASSERT_EQ(Project->Process(pcCreateObject, reinterpret_cast<TSParam>(&request)), 0) << row.What;
        ASSERT_NE(request.Created, nullptr) << row.What;
        TSHolderQuery query{request.Created, nullptr};
        // ocFindHolder answers 1 when it found the list holding the object and fills in Holder.
        EXPECT_EQ(Project->Process(ocFindHolder, reinterpret_cast<TSParam>(&query)), 1) << row.What;
        EXPECT_EQ(query.Holder, row.List) << row.What;
    }
    // Filing an object twice changes nothing.
    auto* light = static_cast<TSCustomChangeObject*>(Project->Lights()->GetItem(2));
    const std::int32_t lights = Project->Lights()->Count();
    Project->AddObject(nullptr, light);
    EXPECT_EQ(Project->Lights()->Count(), lights);
    // Filing again must also leave no pause behind.
    EXPECT_FALSE(Project->IsPaused());
}

TEST_F(Project3D, SetCameraTakesOnlyMembersOfCameras)
{
    auto* viewer = Make<TRecordingDrawSystem>();
    auto* camera = Make<TSCustomProjectionSystem3D>();
    // A camera outside Cameras, or no camera at all, clears the viewer's camera instead of leaving
    // the previous one.
    Project->SetCamera(viewer, camera);
    EXPECT_EQ(Project->GetCamera(viewer), camera);
    std::unique_ptr<TSCustomProjectionSystem3D> outsider(TSObject::Create<TSCustomProjectionSystem3D>());
    Project->SetCamera(viewer, outsider.get());
    EXPECT_EQ(Project->GetCamera(viewer), nullptr);
    Project->SetCamera(viewer, camera);
    Project->SetCamera(viewer, Project->Objects());  // not a camera at all
    EXPECT_EQ(Project->GetCamera(viewer), nullptr);
    EXPECT_TRUE(Settle());
}

TEST_F(Project3D, ACameraDestroyedUnderTwoViewersClearsAndRedrawsBoth)
{
    auto* first = Make<TRecordingDrawSystem>();
    auto* second = Make<TRecordingDrawSystem>();
    auto* camera = Make<TSCustomProjectionSystem3D>();
    Project->SetCamera(first, camera);
    Project->SetCamera(second, camera);
    ASSERT_TRUE(Settle());
    // Deleting the camera has to reach the project, which clears it from both viewers, drops its
    // parameter set and draws each viewer again.
    const int before[2] = {first->Pictures.load(), second->Pictures.load()};
    delete camera;
    ASSERT_TRUE(Settle());
    EXPECT_EQ(Project->GetCamera(first), nullptr);
    EXPECT_EQ(Project->GetCamera(second), nullptr);
    EXPECT_GT(first->Pictures.load(), before[0]);
    EXPECT_GT(second->Pictures.load(), before[1]);
    EXPECT_EQ(Project->FindDepository(camera), nullptr);
}

TEST_F(Project3D, AMovedCameraRedrawsEveryViewerShowingIt)
{
    auto* first = Make<TRecordingDrawSystem>();
    auto* second = Make<TRecordingDrawSystem>();
    auto* other = Make<TRecordingDrawSystem>();
    auto* camera = Make<TSCustomProjectionSystem3D>();
    auto* elsewhere = Make<TSCustomProjectionSystem3D>();
    Project->SetCamera(first, camera);
    Project->SetCamera(second, camera);
    Project->SetCamera(other, elsewhere);
    ASSERT_TRUE(Settle());
    const int before[3] = {first->Pictures.load(), second->Pictures.load(), other->Pictures.load()};
    // An identity turn with a shift of 5 along z: exactly one more picture for each viewer showing
    // the camera and none for the viewer with another.
    camera->Frame()->Transform(TSMatrix3D{{1, 0, 0, 0, 1, 0, 0, 0, 1}}, TSVector3D{0, 0, 5});
    ASSERT_TRUE(Settle());
    EXPECT_EQ(first->Pictures.load(), before[0] + 1);
    EXPECT_EQ(second->Pictures.load(), before[1] + 1);
    EXPECT_EQ(other->Pictures.load(), before[2]);
}

TEST_F(Project3D, ADepositoryRemovedFromTheMiddleKeepsTheOthers)
{
    // Each construction gets its own parameter set, told by dpSetObject which object it edits.
    TObject* objects[3] = {Make<THeldConstruction>(), Make<THeldConstruction>(), Make<THeldConstruction>()};
    TSObject* depositories[3] = {};
    for (int i = 0; i < 3; ++i) {
        depositories[i] = Project->FindDepository(objects[i]);
        ASSERT_NE(depositories[i], nullptr);
        EXPECT_EQ(DepositoryOf(objects[i])->Edited, objects[i]);
    }
    // A light's class has no depository class.
    EXPECT_EQ(Project->FindDepository(Make<TSCustomLightSystem3D>()), nullptr);
    ASSERT_EQ(Project->DepositoryCount(), 3);
    // Deleting the middle object drops its pair and closes the gap: pair 0 keeps object 0, and
    // pair 1 is now object 2's.
    delete objects[1];
    ASSERT_EQ(Project->DepositoryCount(), 2);
    EXPECT_EQ(Project->GetDepositoryPair(0).Depository, depositories[0]);
    EXPECT_EQ(Project->GetDepositoryPair(0).Object, objects[0]);
    EXPECT_EQ(Project->GetDepositoryPair(1).Depository, depositories[2]);
    EXPECT_EQ(Project->GetDepositoryPair(1).Object, objects[2]);
    EXPECT_EQ(Project->FindDepository(objects[2]), depositories[2]);
    // A custom object's depository goes with it too.
    auto* item = Make<TTestFileItem>();
    ASSERT_NE(Project->FindDepository(item), nullptr);
    delete item;
    EXPECT_EQ(Project->DepositoryCount(), 2);
}

// ---------------------------------------------------------------------------
// Rendering

class Rendering : public Project3D {
protected:
    // A viewer showing a camera and one held construction, settled before the test starts; the
    // counters are cleared afterwards so the set-up renders do not count.
    void SetUp() override
    {
        Project3D::SetUp();
        Viewer = Make<TRecordingDrawSystem>();
        Camera = Make<TSCustomProjectionSystem3D>();
        Held = Make<THeldConstruction>();
        Project->SetCamera(Viewer, Camera);
        ASSERT_TRUE(Settle());
        THeldConstruction::Reset();
    }
    // Starts a render that waits inside the construction's Draw.
    void StartHeldRender()
    {
        THeldConstruction::Hold = true;
        Project->Invalidate(nullptr);
        ASSERT_TRUE(testsupport::PumpUntil([] { return THeldConstruction::Entered.load() > 0; }, 20s));
    }
    // Runs Act on another thread; false when it has not returned in time
    // (a deadlock).
    static bool Returns(std::function<void()> Act)
    {
        auto done = std::async(std::launch::async, std::move(Act));
        return done.wait_for(20s) == std::future_status::ready;
    }

    TRecordingDrawSystem* Viewer = nullptr;
    TSCustomProjectionSystem3D* Camera = nullptr;
    THeldConstruction* Held = nullptr;
};

TEST_F(Rendering, OneRenderPerOuterChangeAndAfterTheLastResume)
{
    // The point was drawn by the render in SetUp.
    EXPECT_GT(Viewer->Points.load(), 0);  // the construction's point
    int pictures = Viewer->Pictures.load();
    // BeginChange and EndChange gather the three invalidations into one render, started at
    // EndChange.
    Project->BeginChange();
    for (int i = 0; i < 3; ++i) {
        Held->SetVisible(i % 2 == 0);
        Project->Invalidate(Held);
    }
    Project->EndChange();
    ASSERT_TRUE(Settle());
    EXPECT_EQ(Viewer->Pictures.load(), pictures + 1);

    pictures = Viewer->Pictures.load();
    // Pauses nest: after two pauses one resume still leaves the project paused with no worker,
    // however many invalidations came in, and only the last resume starts a single render.
    Project->PauseRendering();
    Project->PauseRendering();
    for (int i = 0; i < 3; ++i)
        Project->Invalidate(nullptr);
    Project->ResumeRendering();
    EXPECT_TRUE(Project->IsPaused());
    EXPECT_FALSE(Project->Thread()->HasWorker());
    Project->ResumeRendering();
    ASSERT_TRUE(Settle());
    EXPECT_EQ(Viewer->Pictures.load(), pictures + 1);
    EXPECT_FALSE(Project->IsPaused());
}

TEST_F(Rendering, PauseInModeZeroStopsTheRenderAtOnce)
{
    // The default mode 0: the pause ends the held render through the check in Draw, so it counts
    // as Stopped, never Finished.
    StartHeldRender();
    ASSERT_TRUE(Returns([this] { Project->PauseRendering(); }));
    EXPECT_EQ(THeldConstruction::Stopped.load(), 1);
    EXPECT_EQ(THeldConstruction::Finished.load(), 0);
    EXPECT_FALSE(Project->Thread()->HasWorker());
    EXPECT_TRUE(Project->IsDirty());  // what was stopped is drawn again
    THeldConstruction::Hold = false;
    Project->ResumeRendering();
    ASSERT_TRUE(Settle());
    EXPECT_EQ(THeldConstruction::Finished.load(), 1);
}

TEST_F(Rendering, PauseInModeOneLetsTheRenderEndWithinItsWait)
{
    // Mode 1 with a long pause wait: the pause waits for the render instead of ending it, and
    // releasing Hold after 50 ms lets Draw finish within that wait.
    Project->SetMode(1);
    Project->SetPauseWait(true, 20000);
    StartHeldRender();
    std::thread release([] {
        std::this_thread::sleep_for(50ms);
        THeldConstruction::Hold = false;
    });
    ASSERT_TRUE(Returns([this] { Project->PauseRendering(); }));
    release.join();
    EXPECT_EQ(THeldConstruction::Stopped.load(), 0);
    EXPECT_EQ(THeldConstruction::Finished.load(), 1);
    Project->ResumeRendering();
    ASSERT_TRUE(Settle());
}

TEST_F(Rendering, APauseWhileTheRenderWaitsForALockThePauserHoldsEndsPromptly)
{
    // The render applies this set, so it has to exist for the first case.
    ASSERT_NE(DepositoryOf(Held), nullptr);
    // A change announces itself under the object's lock, which the render
    // needs: to apply the construction's depository, to name the drawing
    // system in its message.
    const std::pair<const char*, TSCustomChangeObject*> cases[] = {{"construction", Held}, {"drawing system", Viewer}};
    // For each object, on another thread: take its lock, start a render, wait until the render
    // thread's message starts with "Make Image", then announce a change while still holding the
    // lock. The change pauses the render while the render waits for that lock; everything must
    // return within 20 seconds.
    for (auto [name, object] : cases) {
        SCOPED_TRACE(name);
        const int applied = DepositoryOf(Held)->Applied.load();
        const int pictures = Viewer->Pictures.load();
        ASSERT_TRUE(Returns([this, object] {
            object->Lock();
            Project->Invalidate(nullptr);
            for (int i = 0; i < 20000 && Project->Thread()->Message().rfind("Make Image", 0) != 0; ++i)
                std::this_thread::sleep_for(1ms);
            std::this_thread::sleep_for(20ms);
            object->BeginChange(true);
            object->EndChange(true);
            object->Unlock();
        }));
        ASSERT_TRUE(Settle());
        // Afterwards the render applied the set again, drew a new picture and no pause was left
        // behind.
        EXPECT_GT(DepositoryOf(Held)->Applied.load(), applied);
        EXPECT_GT(Viewer->Pictures.load(), pictures);
        EXPECT_FALSE(Project->IsPaused());
    }
}

TEST_F(Rendering, ATiesModelChangedDuringARenderWithoutStopAtOnceEndsBoth)
{
    // The pause first lets the render run on, which then meets the model's lock
    // held by the change it waits for.
    Project->SetStopAtOnce(false, false);
    Project->SetPauseWait(false, 200);
    RegisterRTDClass(&TSTiesConstruction3D::ClassInfo);
    auto* model = Make<TSTiesConstruction3D>();
    ASSERT_NE(model, nullptr);
    // A model of two points at z 5 facing -z, joined by one tie.
    model->LoadFromText(" Points Count : 2\n  Point 0\n   p : 0 0 5\n   n : 0 0 -1\n   i : 1 1 1\n"
                        "  Point 1\n   p : 1 0 5\n   n : 0 0 -1\n   i : 1 1 1\n"
                        " Ties Count : 1\n  Tie 0\n   l : 0 1\n");
    ASSERT_TRUE(Settle());
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"renaming it", [model] { model->SetName("renamed"); }},
        {"its attenuation", [model] { model->SetAttenuation(2, 0.5, 0.25); }},
    };
    // Each change runs on its own thread during a held render. Hold is released only once the
    // change has paused the project, so the render goes on to the model whose lock the change
    // holds; the watchdog fails the test after 90 seconds if neither ends.
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        THeldConstruction::Reset();
        StartHeldRender();
        {
            testsupport::Watchdog watchdog(std::string("a ties model's change (") + what + ") during a render", 90s);
            std::thread changer(change);
            // Paused: the held construction lets the render go on to the model.
            while (!Project->IsPaused())
                std::this_thread::sleep_for(1ms);
            THeldConstruction::Hold = false;
            changer.join();
            ASSERT_TRUE(Settle());
        }
        EXPECT_FALSE(Project->IsPaused());
    }
    // The first change took effect although a render ran at the time.
    EXPECT_EQ(model->Name(), "renamed");
    // The ties class is registered only for this test.
    UnregisterRTDClass(&TSTiesConstruction3D::ClassInfo);
}

TEST_F(Rendering, AFailedRenderIsToldInABoxAndDrawnAgainLater)
{
    // A failed Draw is reported in one box holding the exception's text, and the project stays
    // dirty so it draws again.
    THeldConstruction::Fail = true;
    const int pictures = Viewer->Pictures.load();
    Project->Invalidate(nullptr);
    ASSERT_TRUE(testsupport::PumpUntil([this] { return !Boxes().empty(); }, 20s));
    EXPECT_EQ(Boxes()[0].text, "The picture could not be drawn:\nthe test's construction cannot be drawn");
    EXPECT_EQ(Boxes()[0].caption, "Halcyte3D");
    EXPECT_TRUE(Project->IsDirty());
    // A stopped render is no failure.
    THeldConstruction::Fail = false;
    const std::size_t boxes = Boxes().size();
    StartHeldRender();
    Project->PauseRendering();
    THeldConstruction::Hold = false;
    Project->ResumeRendering();
    ASSERT_TRUE(Settle());
    EXPECT_GT(Viewer->Pictures.load(), pictures);
    testsupport::PumpUntil([] { return false; }, 50ms);
    EXPECT_EQ(Boxes().size(), boxes);
}

TEST_F(Rendering, TheProjectDestroyedMidRenderStopsItFirst)
{
    StartHeldRender();
    // Destroying the project while Draw waits must end the render, counted as Stopped, and return.
    ASSERT_TRUE(Returns([this] { Project.reset(); }));
    EXPECT_EQ(THeldConstruction::Stopped.load(), 1);
}

// ---------------------------------------------------------------------------
// The project file

// Offsets of the objects-header and objects blocks of a project file.
struct FileBlocks {
    // Bytes is the whole file; H and O are where the objects-header and objects blocks begin,
    // HSize and OSize their sizes.
    std::vector<unsigned char> Bytes;
    std::size_t H = 0, HSize = 0, O = 0, OSize = 0;
};

// Skips the 16-byte head, then five fields each made of a 4-byte length and its bytes, then reads
// the size and start of each block. With the 27-character class path, whose length sits at byte
// 16, the first field ends at 16 + 4 + 27 = 47.
FileBlocks ReadBlocks(const std::string& Path)
{
    FileBlocks file;
    std::ifstream in(Path, std::ios::binary);
    file.Bytes.assign(std::istreambuf_iterator<char>(in), {});
    std::size_t at = 16;
    // Reads a native-order 32-bit length at Where; the file is expected to be well formed.
    auto int32 = [&](std::size_t Where) {
        std::int32_t v = 0;
        std::memcpy(&v, file.Bytes.data() + Where, 4);
        return static_cast<std::size_t>(v);
    };
    for (int i = 0; i < 5; ++i)  // class path, name, D, M, T
        at += 4 + int32(at);
    file.HSize = int32(at);
    file.H = at + 4;
    at = file.H + file.HSize;
    file.OSize = int32(at);
    file.O = at + 4;
    return file;
}

void WriteBytes(const std::string& Path, const std::vector<unsigned char>& Bytes)
{
    std::ofstream out(Path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}

class ProjectFile : public Project3D {
protected:
    // The config folder is set before the base SetUp makes the project and removed only after it
    // is gone.
    void SetUp() override
    {
        Config = std::make_unique<ScopedEnvFolder>("XDG_CONFIG_HOME");
        Project3D::SetUp();
    }
    void TearDown() override
    {
        Project3D::TearDown();
        Config.reset();
    }
    // Stores the work folder under the current user's settings key that relocation reads.
    void SetWorkDir(const std::string& Folder)
    {
        plat::SettingsKey key;
        ASSERT_TRUE(key.Create(plat::SettingsRoot::CurrentUser, kWorkDirKey));
        ASSERT_TRUE(key.SetString(kWorkDirValue, Folder));
    }
    // Creates the parent folders and a one-byte file, enough for an existence check.
    static void Touch(const std::string& Path)
    {
        std::filesystem::create_directories(std::filesystem::path(Path).parent_path());
        std::ofstream(Path) << "x";
    }
    // CreateProjectFromFile makes a project of the class the file names; the load then fills it.
    // The result is null when that class is no THalcyte3DProject.
    std::unique_ptr<THalcyte3DProject> LoadFrom(const std::string& Path)
    {
        std::unique_ptr<THalcyte3DProject> loaded(dynamic_cast<THalcyte3DProject*>(CreateProjectFromFile(Path)));
        EXPECT_NE(loaded, nullptr);
        if (loaded)
            loaded->LoadFromFileName(Path);
        return loaded;
    }
    // Two viewers with cameras and a member in every list.
    void FillProject()
    {
        auto* first = Make<TRecordingDrawSystem>();
        first->SetName("first viewer");
        auto* second = Make<TRecordingDrawSystem>();
        second->SetName("second viewer");
        auto* cameraA = Make<TSCustomProjectionSystem3D>();
        cameraA->SetName("camera A");
        auto* cameraB = Make<TSCustomProjectionSystem3D>();
        cameraB->SetName("camera B");
        Make<THeldConstruction>()->SetName("held");
        Make<TSCustomLightSystem3D>()->SetName("lamp");
        Make<TTestFileItem>()->SetName("item");
        Current()->SetCamera(first, cameraA);
        Current()->SetCamera(second, cameraB);
        ASSERT_TRUE(Settle());
    }

    std::unique_ptr<ScopedEnvFolder> Config;
    testsupport::TempDir Dir;
};

TEST_F(ProjectFile, SaveAndLoadThroughTheAdministrator)
{
    FillProject();
    // A wait other than the default, to check that it is saved and loaded back.
    Project->SetPauseWait(false, 150);
    const std::string saved = Dir.File("first.hcp");
    Project->SaveToFileName(saved);
    TSAdministrator form;
    form.show();
    // Opened and saved again by the administrator, then opened from there.
    AnswerFileDialog(saved);
    form.LoadBtnClick();
    EXPECT_TRUE(Boxes().empty());
    ASSERT_NE(dynamic_cast<THalcyte3DProject*>(form.Project()), nullptr);
    const std::string path = Dir.File("scene.hcp");
    AnswerFileDialog(path);
    form.SaveBtnClick();
    EXPECT_TRUE(Boxes().empty());
    ASSERT_TRUE(std::filesystem::exists(path));
    // Only the two project files may remain: the save left no temporary.
    for (const auto& entry : std::filesystem::directory_iterator(Dir.Path()))
        EXPECT_TRUE(entry.path().filename() == "scene.hcp" || entry.path().filename() == "first.hcp")
            << entry.path();  // no temporary left behind

    AnswerFileDialog(path);
    form.LoadBtnClick();
    EXPECT_TRUE(Boxes().empty());
    auto* loaded = dynamic_cast<THalcyte3DProject*>(form.Project());
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->ViewerCount(), 2);
    EXPECT_EQ(loaded->PauseWait(false), 150);
    auto* first = dynamic_cast<TRecordingDrawSystem*>(loaded->GetViewer(0));
    auto* second = dynamic_cast<TRecordingDrawSystem*>(loaded->GetViewer(1));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->Name(), "first viewer");
    ASSERT_NE(loaded->GetCamera(first), nullptr);
    EXPECT_EQ(loaded->GetCamera(first)->Name(), "camera A");
    ASSERT_NE(loaded->GetCamera(second), nullptr);
    EXPECT_EQ(loaded->GetCamera(second)->Name(), "camera B");
    EXPECT_EQ(loaded->Cameras()->Count(), 2);
    EXPECT_EQ(loaded->Objects()->Count(), 1);
    EXPECT_EQ(loaded->Lights()->Count(), 1);
    EXPECT_EQ(loaded->CustomObjects()->Count(), 1);
    // Every viewer was drawn when the load ended; the depositories found their objects.
    EXPECT_GE(first->Pictures.load(), 1);
    EXPECT_GE(second->Pictures.load(), 1);
    // Six sets, as FillProject made them, each paired again with its object.
    ASSERT_EQ(loaded->DepositoryCount(), 6);
    for (std::int32_t i = 0; i < loaded->DepositoryCount(); ++i) {
        const TSDepositoryPair pair = loaded->GetDepositoryPair(i);
        ASSERT_NE(pair.Object, nullptr) << i;
        EXPECT_EQ(loaded->FindDepository(pair.Object), pair.Depository);
    }
    EXPECT_TRUE(Settle(loaded));
    // The loaded project still hears its members.
    const int pictures = first->Pictures.load();
    // A change of the camera must still reach the loaded project, which draws the first viewer
    // exactly once more.
    loaded->GetCamera(first)->Invalidate(reinterpret_cast<TSParam>(loaded->GetCamera(first)));
    EXPECT_TRUE(Settle(loaded));
    EXPECT_EQ(first->Pictures.load(), pictures + 1);
}

TEST_F(ProjectFile, AnIndependentParserReadsTheBlocks)
{
    FillProject();
    const std::string path = Dir.File("world.hcp");
    Project->SaveToFileName(path);
    // A separate Python script reads the saved file and prints what it finds.
    const std::string command = "/usr/bin/python3 " SUITE_SOURCE_DIR "/tests/viewer3d/project_check.py '" + path + "'";
    const testsupport::CommandResult run = testsupport::RunCommand(command);
    const std::string& output = run.output;
    ASSERT_EQ(run.status, 0) << output;
    // Two folders: the saving one with its '/', the work folder empty without a key.
    EXPECT_EQ(output, "mode 0 stop 2 waits 100 200\n"
                      "folders ['" +
                          Dir.Path() +
                          "/', '']\n"
                          "viewers 2 cameras-linked True\n"
                          "lists 1 1 1 2\n"
                          "depositories 6 objects-linked True\n");
}

TEST_F(ProjectFile, AnEmptyProjectWritesNoViewersAndNoDepositories)
{
    const std::string path = Dir.File("empty.hcp");
    Project->SaveToFileName(path);
    const FileBlocks file = ReadBlocks(path);
    // Start at -1 so a read that did not happen cannot pass; the viewer count is the first int32
    // of the objects block and the depository count its last.
    std::int32_t v = -1, p = -1;
    std::memcpy(&v, file.Bytes.data() + file.O, 4);
    std::memcpy(&p, file.Bytes.data() + file.O + file.OSize - 4, 4);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(p, 0);
    auto loaded = LoadFrom(path);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->ViewerCount(), 0);
    EXPECT_EQ(loaded->DepositoryCount(), 0);
}

TEST_F(ProjectFile, BadCountsAreRefusedWithInvalidValue)
{
    const std::string good = Dir.File("good.hcp");
    Project->SaveToFileName(good);
    const FileBlocks file = ReadBlocks(good);
    struct Row {
        const char* What;
        std::size_t Offset;
        std::int32_t Value;
    };
    // The folder count lies 16 bytes into the objects-header block. HSize/4 folders cannot fit
    // since each takes more than four bytes, and OSize/16 viewers cannot since each takes at least
    // 16 (a 12-byte header, its data and four bytes more).
    const Row rows[] = {
        {"negative folder count", file.H + 16, -1},
        {"huge folder count", file.H + 16, 0x7FFFFFFF},
        {"folders beyond the block", file.H + 16, static_cast<std::int32_t>(file.HSize / 4)},
        {"negative viewer count", file.O, -1},
        {"huge viewer count", file.O, 0x7FFFFFFF},
        {"viewers beyond the block", file.O, static_cast<std::int32_t>(file.OSize / 16)},
        {"negative depository count", file.O + file.OSize - 4, -2},
        {"huge depository count", file.O + file.OSize - 4, 0x40000000},
    };
    for (const Row& row : rows) {
        std::vector<unsigned char> bytes = file.Bytes;
        std::memcpy(bytes.data() + row.Offset, &row.Value, 4);
        const std::string bad = Dir.File("bad.hcp");
        WriteBytes(bad, bytes);
        // Only the class is read here, so the project is still made; the load then has to throw
        // EStreamError naming the project's type and "Invalid Value".
        std::unique_ptr<TSProject> loaded(CreateProjectFromFile(bad));
        ASSERT_NE(loaded, nullptr) << row.What;
        try {
            loaded->LoadFromFileName(bad);
            ADD_FAILURE() << row.What << " loaded";
        } catch (const EStreamError& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find("( Type - THalcyte3DProject )"), std::string::npos) << row.What << ": " << text;
            EXPECT_NE(text.find("Can't load : Invalid Value"), std::string::npos) << row.What << ": " << text;
        }
    }
}

// Where the depository pairs lie in the objects block: each record, its data
// and the identity of the object it is paired with.
struct PairPlaces {
    // Data is where a set's saved data begins; ObjectId where the four bytes naming its object
    // lie.
    std::size_t Data = 0;
    std::size_t ObjectId = 0;
};

// Walks the objects block: the viewer count, then each viewer as a 12-byte header whose third
// int32 is its data size, that data and four bytes more; then the four lists as header and data;
// then the pair count and each pair as header, data and the 4-byte identity of its object. A
// viewer with 40 bytes of data takes 12 + 40 + 4 = 56.
std::vector<PairPlaces> DepositoryPairs(const FileBlocks& File)
{
    auto int32 = [&](std::size_t Where) {
        std::int32_t v = 0;
        std::memcpy(&v, File.Bytes.data() + Where, 4);
        return v;
    };
    std::size_t at = File.O;
    const std::int32_t viewers = int32(at);
    at += 4;
    for (std::int32_t i = 0; i < viewers; ++i)
        at += 12 + static_cast<std::size_t>(int32(at + 8)) + 4;
    for (int list = 0; list < 4; ++list)
        at += 12 + static_cast<std::size_t>(int32(at + 8));
    const std::int32_t count = int32(at);
    at += 4;
    std::vector<PairPlaces> pairs;
    for (std::int32_t i = 0; i < count; ++i) {
        PairPlaces pair;
        pair.Data = at + 12;
        at += 12 + static_cast<std::size_t>(int32(at + 8));
        pair.ObjectId = at;
        at += 4;
        pairs.push_back(pair);
    }
    return pairs;
}

TEST_F(ProjectFile, APairAndItsParameterSetMustAgreeAndAnObjectHasOneSet)
{
    // Eye systems get parameter sets whose data starts with the identity of their eye system.
    auto* eyeA = Make<TSEyeSystem3D>();
    eyeA->SetName("eye A");
    Make<TSEyeSystem3D>()->SetName("eye B");
    ASSERT_TRUE(Settle());
    const std::string good = Dir.File("eyes.hcp");
    Project->SaveToFileName(good);
    const FileBlocks file = ReadBlocks(good);
    const std::vector<PairPlaces> pairs = DepositoryPairs(file);
    ASSERT_EQ(pairs.size(), 2u);
    std::uint32_t idA = 0, idB = 0, savedA = 0;
    std::memcpy(&idA, file.Bytes.data() + pairs[0].ObjectId, 4);
    std::memcpy(&idB, file.Bytes.data() + pairs[1].ObjectId, 4);
    // An eye system's parameter set saves the identity of its eye system.
    std::memcpy(&savedA, file.Bytes.data() + pairs[0].Data, 4);
    ASSERT_EQ(savedA, idA);
    ASSERT_NE(idA, idB);

    struct Edit {
        std::size_t Offset;
        std::uint32_t Value;
    };
    struct Row {
        const char* What;
        std::vector<Edit> Edits;
        const char* Reason;
    };
    // The load checks each pair's object against the object its set names and that no object has
    // two sets, and refuses the file with a text naming the objects.
    const Row rows[] = {
        {"the second pair names the first eye", {{pairs[1].ObjectId, idA}},
         "the parameter set of \"eye A\" ( Type - TSEyeSystem3D ) edits \"eye B\" ( Type - TSEyeSystem3D )"},
        {"the first set edits the second eye", {{pairs[0].Data, idB}},
         "the parameter set of \"eye A\" ( Type - TSEyeSystem3D ) edits \"eye B\" ( Type - TSEyeSystem3D )"},
        {"both pairs and sets name the first eye", {{pairs[1].ObjectId, idA}, {pairs[1].Data, idA}},
         "\"eye A\" ( Type - TSEyeSystem3D ) has more than one parameter set"},
        {"the first set edits nothing", {{pairs[0].Data, 0}},
         "the parameter set of \"eye A\" ( Type - TSEyeSystem3D ) edits no object"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.What);
        std::vector<unsigned char> bytes = file.Bytes;
        for (const Edit& edit : row.Edits)
            std::memcpy(bytes.data() + edit.Offset, &edit.Value, 4);
        const std::string bad = Dir.File("edited.hcp");
        WriteBytes(bad, bytes);
        std::unique_ptr<TSProject> loaded(CreateProjectFromFile(bad));
        ASSERT_NE(loaded, nullptr);
        try {
            loaded->LoadFromFileName(bad);
            ADD_FAILURE() << "loaded";
        } catch (const EStreamError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("The project is inconsistent: ") + row.Reason);
        }
    }
    // The file as saved loads, each eye with its own set.
    auto loaded = LoadFrom(good);
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->DepositoryCount(), 2);
    for (std::int32_t i = 0; i < 2; ++i) {
        const TSDepositoryPair pair = loaded->GetDepositoryPair(i);
        TObject* own = nullptr;
        // ocGetParameter with dpSetObject reads back which object the set edits.
        TSParameterRecord record{dpSetObject, &own};
        EXPECT_GE(pair.Depository->Process(ocGetParameter, reinterpret_cast<TSParam>(&record)), 0);
        EXPECT_EQ(own, pair.Object);
    }
}

TEST_F(ProjectFile, AFileThatDoesNotLoadIsNamedWithWhyAndTheOpenProjectStays)
{
    FillProject();
    const std::string good = Dir.File("good.hcp");
    Project->SaveToFileName(good);
    const FileBlocks file = ReadBlocks(good);
    const std::vector<unsigned char>& bytes = file.Bytes;
    const std::string text = "This is no project.\n";
    // The class path, renamed to a class of the same length nobody registered.
    std::vector<unsigned char> unknown = bytes;
    // The class path begins at byte 20, after the 16-byte head and its 4-byte length; a name of
    // equal length leaves every later offset valid.
    const std::string path = "TSProject.THalcyte3DProject";
    const std::string other = "TSProject.TNoSuch3DProjects";
    ASSERT_EQ(path.size(), other.size());
    ASSERT_EQ(std::string(bytes.begin() + 20, bytes.begin() + 20 + std::ptrdiff_t(path.size())), path);
    std::copy(other.begin(), other.end(), unknown.begin() + 20);
    struct Row {
        const char* What;
        std::vector<unsigned char> Bytes;
        std::string Reason;
    };
    const Row rows[] = {
        {"a text file", {text.begin(), text.end()}, "The file is not a Halcyte project file."},
        {"an empty file", {}, "The file is not a Halcyte project file."},
        {"a project cut in half", {bytes.begin(), bytes.begin() + std::ptrdiff_t(bytes.size() / 2)},
         "The file was cut short at byte " + std::to_string(bytes.size() / 2) + "."},
        {"a project cut in its header", {bytes.begin(), bytes.begin() + 30}, "The file was cut short at byte 30."},
        {"a project of an unknown class", unknown,
         "The file holds a project of unknown class \"TNoSuch3DProjects\"."},
    };

    TSAdministrator form;
    form.show();
    AnswerFileDialog(good);
    form.LoadBtnClick();
    ASSERT_TRUE(Boxes().empty());
    TSProject* open = form.Project();
    ASSERT_NE(open, nullptr);
    EXPECT_FALSE(form.Modified());
    // A change not saved yet: every load asks about it first.
    open->SetName("renamed");
    ASSERT_TRUE(testsupport::PumpUntil([&form] { return form.Modified(); }, 60s));
    const std::string caption = form.CaptionText();
    EXPECT_EQ(caption, "good.hcp - SAdministrator");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.What);
        const std::string bad = Dir.File("bad.hcp");
        WriteBytes(bad, row.Bytes);
        AnswerFileDialog(bad);
        // Each failing load asks first about the unsaved change, answered No, then reports the
        // file's name and the reason; the open project, file name, caption and modified flag stay
        // as they were.
        AnswerBoxes(plat::IDNO);
        form.LoadBtnClick();
        const std::vector<plat::MessageBoxCall> boxes = Boxes();
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[0].text, "The project \"renamed\" has changes that are not saved.\nSave them?");
        // The low four bits of the box type hold its button set.
        EXPECT_EQ(boxes[0].type & 0xF, unsigned(plat::MB_YESNOCANCEL));
        EXPECT_EQ(boxes[1].text, "Can't load the project file \"" + bad + "\":\n" + row.Reason);
        EXPECT_EQ(form.Project(), open);
        EXPECT_EQ(form.FileName(), good);
        EXPECT_EQ(form.CaptionText(), caption);
        EXPECT_TRUE(form.Modified());
    }
    // A file whose parameter sets disagree is refused by name and reason too.
    {
        std::vector<unsigned char> edited = bytes;
        const std::vector<PairPlaces> pairs = DepositoryPairs(file);
        ASSERT_GE(pairs.size(), 2u);
        // The second pair now names the first pair's object, so the sets disagree with their
        // pairs.
        std::memcpy(edited.data() + pairs[1].ObjectId, edited.data() + pairs[0].ObjectId, 4);
        const std::string bad = Dir.File("pairs.hcp");
        WriteBytes(bad, edited);
        AnswerFileDialog(bad);
        AnswerBoxes(plat::IDNO);
        form.LoadBtnClick();
        ASSERT_EQ(Boxes().size(), 2u);
        const std::string box = Boxes()[1].text;
        EXPECT_EQ(box.rfind("Can't load the project file \"" + bad + "\":\nThe project is inconsistent: ", 0), 0u)
            << box;
        EXPECT_EQ(form.Project(), open);
    }
    // Cancel at the question: nothing is loaded, nothing else asked.
    AnswerFileDialog(good);
    AnswerBoxes(plat::IDCANCEL);
    form.LoadBtnClick();
    EXPECT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(form.Project(), open);
    // No: the changes go, the file loads in place of the open project.
    AnswerBoxes(plat::IDNO);
    form.LoadBtnClick();
    EXPECT_EQ(Boxes().size(), 1u);
    ASSERT_NE(form.Project(), nullptr);
    EXPECT_NE(form.Project(), open);
    // The name is the one saved in the file, before the rename.
    EXPECT_EQ(form.Project()->Name(), "P");
    EXPECT_FALSE(form.Modified());
}

TEST_F(ProjectFile, FilesThatMovedWithTheProjectOrTheWorkFolderAreFound)
{
    // W1 is stored without a trailing '/' and W2 with one; relocation has to handle both.
    const std::string a = Dir.File("A"), b = Dir.File("B"), work1 = Dir.File("W1"), work2 = Dir.File("W2");
    Touch(a + "/data/x.rdp");
    Touch(work1 + "/y.rdp");
    SetWorkDir(work1);  // without its '/'
    auto* moved = Make<TTestFileItem>();
    moved->File = a + "/data/x.rdp";
    auto* worked = Make<TTestFileItem>();
    worked->File = work1 + "/y.rdp";
    auto* lost = Make<TTestFileItem>();
    lost->File = a + "/nowhere.rdp";
    // Saved with the project folder A and the work folder W1 as the folders of the save.
    Project->SaveToFileName(a + "/p.hcp");

    std::filesystem::create_directories(b);
    // The file is renamed into B, both old folders are removed and the data is placed at the same
    // relative places under B and W2.
    std::filesystem::copy_file(a + "/p.hcp", b + "/P.hcp");
    std::filesystem::remove_all(a);
    std::filesystem::remove_all(work1);
    Touch(b + "/data/x.rdp");
    Touch(work2 + "/y.rdp");
    SetWorkDir(work2 + "/");

    // While loading, x.rdp moves from A's prefix to B's and y.rdp from W1 to W2; nowhere.rdp
    // exists under neither and keeps its path.
    auto loaded = LoadFrom(b + "/P.hcp");
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->CustomObjects()->Count(), 3);
    auto* first = dynamic_cast<TTestFileItem*>(loaded->CustomObjects()->GetItem(0));
    auto* second = dynamic_cast<TTestFileItem*>(loaded->CustomObjects()->GetItem(1));
    auto* third = dynamic_cast<TTestFileItem*>(loaded->CustomObjects()->GetItem(2));
    ASSERT_TRUE(first && second && third);
    EXPECT_TRUE(first->Found);
    EXPECT_EQ(first->File, b + "/data/x.rdp");
    EXPECT_TRUE(second->Found);
    EXPECT_EQ(second->File, work2 + "/y.rdp");
    EXPECT_FALSE(third->Found);
    EXPECT_EQ(third->File, a + "/nowhere.rdp");
    // The folders live only during the load.
    EXPECT_TRUE(loaded->CurrentFolders().empty());
    EXPECT_TRUE(loaded->StoredFolders().empty());
}

// RelocatePath swaps the Old prefix, compared without case, for the fresh folder when a rest
// remains and the result exists. Old "/Old/" and name "/old/sub/f.rdp" leave the rest "sub/f.rdp",
// giving fresh + "sub/f.rdp", which exists, so true.
TEST(RelocatePathTable, PrefixesCompareWithoutCaseAndMustLeaveARest)
{
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir.File("new/sub"));
    std::ofstream(dir.File("new/sub/f.rdp")) << "x";
    const std::string fresh = dir.File("new/");
    struct Row {
        std::string Old;
        std::string Name;
        bool Found;
    };
    const Row rows[] = {
        {"/Old/", "/old/sub/f.rdp", true},           {"/old/", "/old/sub/f.rdp", true},
        {"/other/", "/old/sub/f.rdp", false},        {"", "/old/sub/f.rdp", false},
        {"/old/sub/f.rdp", "/old/sub/f.rdp", false}, {"/old/sub/f.rdp/more", "/old/sub/f.rdp", false},
        {"/old/", "/old/sub/missing.rdp", false},
    };
    for (const Row& row : rows) {
        std::string name = row.Name;
        EXPECT_EQ(RelocatePath(fresh, row.Old, name), row.Found) << row.Old << " " << row.Name;
        EXPECT_EQ(name, row.Found ? dir.File("new/sub/f.rdp") : row.Name) << row.Old;
    }
}

// ---------------------------------------------------------------------------
// Windows

TEST_F(ProjectFile, RegisteredWindowsAreShownInOrderWhenALoadEnds)
{
    const std::string path = Dir.File("windows.hcp");
    Project->SaveToFileName(path);
    std::unique_ptr<THalcyte3DProject> loaded(dynamic_cast<THalcyte3DProject*>(CreateProjectFromFile(path)));
    ASSERT_NE(loaded, nullptr);
    QWidget three, fiveA, fiveB, low;
    // Closing these windows must not ask the application to quit.
    for (QWidget* window : {&three, &fiveA, &fiveB, &low})
        window->setAttribute(Qt::WA_QuitOnClose, false);
    loaded->RegisterWindow(&three, 3);
    loaded->RegisterWindow(&fiveA, 5);
    loaded->RegisterWindow(&fiveB, 5);
    loaded->RegisterWindow(&low, -2);
    // Highest priority first; windows of equal priority keep the order they were registered in.
    const std::vector<std::pair<QWidget*, std::int32_t>> expected = {{&fiveA, 5}, {&fiveB, 5}, {&three, 3}, {&low, -2}};
    EXPECT_EQ(loaded->WindowOrder(), expected);
    // The load ends by showing the registered windows, lowest priority first, and clearing the
    // list.
    loaded->LoadFromFileName(path);
    EXPECT_TRUE(loaded->WindowOrder().empty());
    for (QWidget* window : {&three, &fiveA, &fiveB, &low})
        EXPECT_TRUE(window->isVisible());
    // Shown lowest first: the last one ends on top.
    EXPECT_EQ(WindowStackOrder(&low), 1);
    EXPECT_EQ(WindowStackOrder(&three), 2);
    EXPECT_EQ(WindowStackOrder(&fiveB), 3);
    EXPECT_EQ(WindowStackOrder(&fiveA), 4);
}

TEST_F(Project3D, StackOrderFollowsShowingAndRaisingWithStayOnTopNegative)
{
    QWidget plain, other, onTop;
    for (QWidget* window : {&plain, &other, &onTop})
        window->setAttribute(Qt::WA_QuitOnClose, false);
    // The stay-on-top window is reported with a negative number.
    onTop.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    EXPECT_EQ(WindowStackOrder(nullptr), 0);
    EXPECT_EQ(WindowStackOrder(&plain), 0);  // never shown
    plain.show();
    other.show();
    onTop.show();
    EXPECT_EQ(WindowStackOrder(&onTop), -3);
    EXPECT_EQ(WindowStackOrder(&other), 2);
    EXPECT_EQ(WindowStackOrder(&plain), 3);
    plain.raise();
    EXPECT_EQ(WindowStackOrder(&plain), 2);  // still below the stay-on-top window
    EXPECT_EQ(WindowStackOrder(&other), 3);
    // Finds a form by its native handle; the handle 0 finds none.
    EXPECT_EQ(FindFormByHandle(plain.winId()), &plain);
    EXPECT_EQ(FindFormByHandle(0), nullptr);
}

// WindowPlacement with a 1000 by 800 screen: -1 centres, so (1000 - 300) / 2 = 350 and (800 - 200)
// / 2 = 300; a window passing the right or bottom edge is pulled back, 900 becoming 1000 - 300 =
// 700; one larger than the screen goes to 0,0; a width or height below 1 takes the current size; a
// negative left becomes 0.
TEST(WindowPlacementTable, CentresClampsAndKeepsSizes)
{
    const QSize screen(1000, 800);
    struct Row {
        int Left, Top, Width, Height;
        QSize Current;
        QRect Expected;
    };
    const Row rows[] = {
        {10, 20, 300, 200, {50, 50}, {10, 20, 300, 200}},
        {-1, -1, 300, 200, {50, 50}, {350, 300, 300, 200}},    // centred
        {900, 700, 300, 200, {50, 50}, {700, 600, 300, 200}},  // pulled back
        {50, 50, 1200, 900, {50, 50}, {0, 0, 1200, 900}},      // larger than the screen
        {5, 6, 0, -1, {120, 80}, {5, 6, 120, 80}},             // the current size
        {-5, 790, 1000, 10, {1, 1}, {0, 790, 1000, 10}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(WindowPlacement(row.Left, row.Top, row.Width, row.Height, row.Current, screen), row.Expected)
            << row.Left << "," << row.Top << " " << row.Width << "x" << row.Height;
}

TEST_F(Project3D, PlaceWindowMovesResizesAndSetsTheStayOnTopHint)
{
    QWidget form;
    form.setAttribute(Qt::WA_QuitOnClose, false);
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    // Left -1 centres across the screen's width, top 10 stays; the last two flags show the window
    // and set the stay-on-top hint.
    PlaceWindow(&form, -1, 10, 200, 100, true, true);
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(form.size(), QSize(200, 100));
    EXPECT_EQ(form.pos(), QPoint((screen.width() - 200) / 2, 10));
    // A zero size keeps the current size; false hides the window and clears the hint.
    PlaceWindow(&form, 0, 0, 0, 0, false, false);
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(form.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(form.size(), QSize(200, 100));
}

// ---------------------------------------------------------------------------
// Numbers

TEST(NumberTexts, FormatRealTrimsBlanksAndZeros)
{
    struct Row {
        double Value;
        int Width, Decimals;
        const char* Text;
    };
    // FormatReal drops blanks and trailing zeros; -0.0000001 rounds to six zero decimals and loses
    // its sign, giving "0"; a width too small for the text does not cut it.
    const Row rows[] = {
        {2.0, 12, 6, "2"},       {1.5, 12, 6, "1.5"},      {100, 12, 6, "100"},          {0, 12, 6, "0"},
        {-0.25, 12, 6, "-0.25"}, {-0.0000001, 12, 6, "0"}, {1234.5678, 0, 2, "1234.57"}, {100, 5, 0, "100"},
        {0.1, 3, 1, "0.1"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(FormatReal(row.Value, row.Width, row.Decimals), row.Text) << row.Value;
}

TEST(NumberTexts, TryParseTakesOnlyNumbersWithAPoint)
{
    struct IntRow {
        const char* Text;
        bool Ok;
        std::int32_t Value;
    };
    // On failure the value keeps its 9. Blanks around the number and one sign are allowed; a
    // point, trailing letters, two signs and 2147483648 are refused, while -2147483648 fits.
    const IntRow ints[] = {
        {"42", true, 42},  {" -7 ", true, -7}, {"+3", true, 3},          {"", false, 9},
        {"4.0", false, 9}, {"12a", false, 9},  {"2147483648", false, 9}, {"-2147483648", true, -2147483647 - 1},
        {"+-1", false, 9},
    };
    for (const IntRow& row : ints) {
        std::int32_t value = 9;
        EXPECT_EQ(TryParseInteger(row.Text, value), row.Ok) << row.Text;
        EXPECT_EQ(value, row.Value) << row.Text;
    }
    struct RealRow {
        const char* Text;
        bool Ok;
        double Value;
    };
    // A point, not a comma; exponents are taken, but nan, inf, an overflow to infinity and two
    // points are refused.
    const RealRow reals[] = {
        {"1.5", true, 1.5}, {" -0.25", true, -0.25}, {"1e3", true, 1000}, {"+2", true, 2},     {"1,5", false, 9},
        {"", false, 9},     {"nan", false, 9},       {"inf", false, 9},   {"1e999", false, 9}, {"1.5.2", false, 9},
    };
    for (const RealRow& row : reals) {
        double value = 9;
        EXPECT_EQ(TryParseReal(row.Text, value), row.Ok) << row.Text;
        EXPECT_EQ(value, row.Value) << row.Text;
    }
}

}  // namespace

// A viewer (a drawing system with its window) destroyed while the project renders:
// the one being drawn or one due next, deleted by itself or removed by the project.
// The render stops or passes it by and never touches it again (AddressSanitizer
// watches), and the project draws on with the viewer that is left.
TEST_F(Project3D, AViewerDestroyedWhileTheProjectRendersIsNeverTouchedAgain)
{
    // Index 0 is the viewer the render is inside; index 1 the one it draws next.
    struct Case {
        const char* Name;
        int Index;  // of the viewer that goes; the render waits inside viewer 0
        bool ThroughProject;
    };
    for (const Case& c : {Case{"the viewer being drawn, deleted", 0, false}, Case{"a viewer due next, deleted", 1, false},
                          Case{"the viewer being drawn, removed by the project", 0, true},
                          Case{"a viewer due next, removed by the project", 1, true}}) {
        SCOPED_TRACE(c.Name);
        // A fresh project and cleared counters for each case, since the previous case removed a
        // viewer.
        Project.reset(TSObject::Create<THalcyte3DProject>());
        THeldConstruction::Reset();
        auto* first = Make<TSDrawingSystem3D>();
        auto* second = Make<TSDrawingSystem3D>();
        auto* camera = Make<TSCustomProjectionSystem3D>();
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        for (TSDrawingSystem3D* ds : {first, second}) {
            // Each drawing system gets a 32 by 32 picture and the same camera.
            ds->SetSize(32, 32);
            Project->SetCamera(ds, camera);
        }
        Make<THeldConstruction>();
        ASSERT_TRUE(Settle());
        ASSERT_EQ(Project->ViewerCount(), 2);

        THeldConstruction::Hold = true;
        // Entered is cleared after the settled set-up render so the wait below sees only the held
        // render.
        THeldConstruction::Entered = 0;
        Project->Invalidate(nullptr);
        ASSERT_TRUE(testsupport::PumpUntil([] { return THeldConstruction::Entered.load() > 0; }, 20s));
        TSDrawingSystem3D* going = c.Index == 0 ? first : second;
        TSDrawingSystem3D* staying = c.Index == 0 ? second : first;
        // Let the render go on shortly after the viewer went, so that it runs into
        // whatever the viewer left behind.
        std::thread release([] {
            std::this_thread::sleep_for(20ms);
            THeldConstruction::Hold = false;
        });
        // Either the project removes the viewer at its index or the viewer is deleted directly.
        if (c.ThroughProject)
            Project->RemoveViewer(Project->ViewerIndex(going));
        else
            delete going;
        release.join();
        ASSERT_TRUE(Settle());
        ASSERT_EQ(Project->ViewerCount(), 1);
        EXPECT_EQ(Project->GetViewer(0), staying);

        // Drawing goes on with the viewer that is left.
        const int finished = THeldConstruction::Finished.load();
        Project->Invalidate(nullptr);
        ASSERT_TRUE(Settle());
        EXPECT_GT(THeldConstruction::Finished.load(), finished);
    }
}
