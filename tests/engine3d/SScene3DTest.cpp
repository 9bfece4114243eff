// The simple scene: its picture through a recording drawing system against
// numpy's projections (Classes3DTable.h), when images are made and when not,
// and images on the scene's thread meeting changes, synchronous images and
// the scene's end.

#include "Classes3DTable.h"
#include "SceneTestSupport.h"

#include "engine3d/scene/SClasses3D.h"
#include "engine3d/scene/SScene3D.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// What the drawing system and the traced objects saw; outlives them.
struct Journal {
    // Lock guards every field below except Fail and OnPoint, because the recorder and the traced
    // constructions write from the scene's thread while the test thread reads.
    std::mutex Lock;
    std::vector<std::string> Entries;
    // One entry per DoEndDraw: a copy of the points collected since the matching DoBeginDraw, so
    // an image stopped early keeps only the points it reached.
    std::vector<std::vector<TSVertex3DSingle>> Images;
    // The thread of each DoBeginDraw, which tells a synchronous image (the test thread) from one
    // drawn on the scene's thread.
    std::vector<std::thread::id> ImageThreads;
    // Points of the image being drawn; DoBeginDraw clears it, so it never mixes two images.
    std::vector<TSVertex3DSingle> Current;
    int Begins = 0;
    int Ends = 0;
    // Inside counts calls currently in DrawPoint; MaxInside keeps the highest count seen, so a
    // MaxInside of 1 shows that no two images drew points at the same time.
    int Inside = 0;
    int MaxInside = 0;
    // Atomic because DrawPoint reads it outside Lock; while set, every DrawPoint throws after its
    // point is recorded.
    std::atomic<bool> Fail{false};
    // Called (outside the lock) with the number of the point in its image.
    std::function<void(std::size_t)> OnPoint;

    void Add(const std::string& Entry)
    {
        std::lock_guard guard(Lock);
        Entries.push_back(Entry);
    }
    std::size_t ImageCount()
    {
        std::lock_guard guard(Lock);
        return Images.size();
    }
    // Returns a copy, so the caller can examine it without holding Lock while another image is
    // drawn; gives an empty vector when no image has ended yet.
    std::vector<TSVertex3DSingle> LastImage()
    {
        std::lock_guard guard(Lock);
        return Images.empty() ? std::vector<TSVertex3DSingle>() : Images.back();
    }
    // Searches from the back, so it finds the newest matching entry; -1 when the entry is absent.
    std::ptrdiff_t LastIndexOf(const std::string& Entry)
    {
        std::lock_guard guard(Lock);
        for (auto i = static_cast<std::ptrdiff_t>(Entries.size()) - 1; i >= 0; --i)
            if (Entries[static_cast<std::size_t>(i)] == Entry)
                return i;
        return -1;
    }
};

// Records each picture; the journal tells how many threads were inside it.
class TImageRecorder final : public TSCustomDrawSystem3D {
    S_CLASS(TImageRecorder)
public:
    using TSCustomDrawSystem3D::DrawPoint;
    std::shared_ptr<Journal> Log;

    // The entry is written after Finalize returns, so its place in Entries orders the recorder's
    // end against the "end" entries of images.
    ~TImageRecorder() override
    {
        Finalize();
        if (Log)
            Log->Add("recorder destroyed");
    }
    // The journal is updated before the base class runs, so "begin" is logged even if the base
    // call throws.
    void DoBeginDraw(std::int32_t Param) override
    {
        {
            std::lock_guard guard(Log->Lock);
            ++Log->Begins;
            Log->Current.clear();
            Log->ImageThreads.push_back(std::this_thread::get_id());
            Log->Entries.push_back("begin");
        }
        TSCustomDrawSystem3D::DoBeginDraw(Param);
    }
    void DoEndDraw(std::int32_t Param) override
    {
        {
            std::lock_guard guard(Log->Lock);
            ++Log->Ends;
            // Pushes a copy of Current, which the next DoBeginDraw then clears.
            Log->Images.push_back(Log->Current);
            Log->Entries.push_back("end");
        }
        TSCustomDrawSystem3D::DoEndDraw(Param);
    }
    // Records the point, runs the OnPoint hook outside the lock, and only then may throw; the
    // point is therefore in the image even when the drawing fails.
    void DrawPoint(const TSVertex3DSingle& P) override
    {
        std::size_t index = 0;
        {
            std::lock_guard guard(Log->Lock);
            // Inside is raised before the hook runs, so a point held at a gate counts as inside
            // until the gate opens.
            Log->MaxInside = std::max(Log->MaxInside, ++Log->Inside);
            Log->Current.push_back(P);
            // Position within the current image: 0 for the first point, which GateFirstPoint waits
            // for.
            index = Log->Current.size() - 1;
        }
        // The hook runs without Lock held, so it can block on a gate or call back into the scene
        // without deadlocking on the journal.
        if (Log->OnPoint)
            Log->OnPoint(index);
        {
            std::lock_guard guard(Log->Lock);
            --Log->Inside;
        }
        // Inside is lowered before the throw, so a failed drawing still leaves Inside back at 0.
        if (Log->Fail)
            throw EInvalidOperation("the drawing failed");
    }
};

// A plain construction that notes when it was drawn and when it went.
class TTracedConstruction final : public TSCustomConstruction3D {
    S_CLASS(TTracedConstruction)
public:
    std::shared_ptr<Journal> Log;

    ~TTracedConstruction() override
    {
        Finalize();
        if (Log)
            Log->Add("destroyed " + Name());
    }
    // The base draw runs first, so "drawn <name>" is logged only after it has returned.
    void Draw(TSRenderContext& Context) override
    {
        TSCustomConstruction3D::Draw(Context);
        Log->Add("drawn " + Name());
    }
};

}  // namespace

// Each ClassInfo names the class, points to its parent's ClassInfo and gives a factory that builds
// it.
constinit const TSClassInfo TImageRecorder::ClassInfo{"TImageRecorder", &TSCustomDrawSystem3D::ClassInfo,
                                                      &TSNewObject<TImageRecorder>};
constinit const TSClassInfo TTracedConstruction::ClassInfo{"TTracedConstruction", &TSCustomConstruction3D::ClassInfo,
                                                           &TSNewObject<TTracedConstruction>};

namespace {

// Holds a thread at a point until released.
struct Gate {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Entered = false;
    bool Open = false;

    // Marks the gate entered, wakes WaitEntered, then blocks until Release; once open, later calls
    // return at once.
    void Pass()
    {
        std::unique_lock lock(Lock);
        Entered = true;
        Changed.notify_all();
        Changed.wait(lock, [this] { return Open; });
    }
    // Gives false if no thread has reached Pass within 10 s, so a broken test fails instead of
    // hanging.
    bool WaitEntered()
    {
        std::unique_lock lock(Lock);
        return Changed.wait_for(lock, 10s, [this] { return Entered; });
    }
    void Release()
    {
        std::lock_guard lock(Lock);
        Open = true;
        Changed.notify_all();
    }
};

// Releases a gate from another thread after a while.
class LateRelease {
public:
    // The thread holds G by reference, so the gate must outlive this object; the destructor joins,
    // so leaving its scope blocks until the gate has been opened.
    explicit LateRelease(Gate& G, std::chrono::milliseconds After = 200ms)
        : m_thread([&G, After] {
              std::this_thread::sleep_for(After);
              G.Release();
          })
    {}
    ~LateRelease() { m_thread.join(); }

private:
    std::thread m_thread;
};

// Polls every 1 ms; true as soon as Done holds, false once 10 s have passed without it.
bool WaitUntil(const std::function<bool()>& Done)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!Done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The messages of a thread, as its worker sets them.
struct MessageLog {
    // Must be set before the handler is registered, since On reads the message through it.
    TSThread* Thread = nullptr;
    std::mutex Lock;
    std::vector<std::string> Messages;

    // Ignores every code but ecThreadMessage; the text is read before Lock is taken, so Lock
    // guards only the vector.
    void On(TObject*, std::int32_t Code, TSParam)
    {
        if (Code != ecThreadMessage)
            return;
        const std::string text = Thread->Message();
        std::lock_guard guard(Lock);
        Messages.push_back(text);
    }
    TSEventHandler Handler() { return TSEventHandler::Of<&MessageLog::On>(this); }
};

// Counts the entries in Log that carry Code, whatever their parameter.
std::size_t CountOf(EventLog& Log, std::int32_t Code)
{
    std::size_t n = 0;
    for (const auto& [code, param] : Log.Codes())
        n += code == Code ? 1 : 0;
    return n;
}

// A scene holding three traced constructions at the table's points, a flat
// light and two eye systems, watched by an event log.
class Scene : public SceneTest {
protected:
    // Neither a camera nor a drawing system is set here, so the scene cannot draw yet; Complete
    // supplies both.
    void SetUp() override
    {
        SceneTest::SetUp();
        scene = Make<TSSimpleScene3D>();
        scene->Events.Add(events.Handler());
        int n = 0;
        // One traced construction per table row, named object0, object1 and so on and placed at
        // the row's origin with no rotation; the objects array has room for three.
        for (const ScenePointRow& row : kScenePoints) {
            auto* object = TSObject::Create<TTracedConstruction>();
            object->Log = journal;
            object->SetName("object" + std::to_string(n));
            object->Frame()->SetPlacement(IdentityMatrix(), row.Origin);
            scene->Objects()->Add(object);
            objects[n++] = object;
        }
        // The light and both eye systems go into the scene's lists, which is what lets moving eye
        // redraw even after another camera is chosen.
        light = TSObject::Create<TSFlatSpringLight3D>();
        scene->Lights()->Add(light);
        eye = TSObject::Create<TSEyeSystem3D>();
        second = TSObject::Create<TSEyeSystem3D>();
        scene->Cameras()->Add(eye);
        scene->Cameras()->Add(second);
    }
    void TearDown() override
    {
        // The scene and what it holds go before SceneTest::TearDown runs; a test that has already
        // reset the scene makes this a no-op.
        scene.reset();
        SceneTest::TearDown();
    }

    // The recorder belongs to no scene until it is passed to SetDrawSystem.
    static TImageRecorder* NewRecorder(const std::shared_ptr<Journal>& Log)
    {
        auto* recorder = TSObject::Create<TImageRecorder>();
        recorder->Log = Log;
        return recorder;
    }
    // Camera and drawing system: the scene can draw from now on.
    void Complete()
    {
        recorder = NewRecorder(journal);
        scene->SetDrawSystem(recorder);
        scene->SetCamera(eye);
    }
    bool WaitIdle()
    {
        // True once the scene's thread has no worker, that is, no image is being drawn there.
        return WaitUntil([this] { return !scene->Thread()->HasWorker(); });
    }
    // Gates the first point of the next image drawn.
    void GateFirstPoint()
    {
        // The exchange lets only the first call with index 0 reach the gate, so only the first
        // image's first point is held and every later point passes straight through.
        journal->OnPoint = [this](std::size_t Index) {
            if (Index == 0 && gated.exchange(true) == false)
                gate.Pass();
        };
    }

    // Shared with every recorder and construction and kept alive by this pointer, so it outlives
    // them all, including through scene.reset().
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    std::unique_ptr<TSSimpleScene3D> scene;
    EventLog events;
    TTracedConstruction* objects[3] = {};
    TSFlatSpringLight3D* light = nullptr;
    TSEyeSystem3D* eye = nullptr;
    TSEyeSystem3D* second = nullptr;
    TImageRecorder* recorder = nullptr;
    Gate gate;
    std::atomic<bool> gated{false};
};

// X and Y must match to 1e-3; Z to a relative 1e-6, so an expected Z of -40 allows 4e-5 and an
// expected 0 needs an exact match; every point must be exactly white.
void ExpectTheThreePoints(const std::vector<TSVertex3DSingle>& Image)
{
    ASSERT_EQ(Image.size(), std::size(kScenePoints));
    for (std::size_t i = 0; i < Image.size(); ++i) {
        const TSVertex3DSingle& p = Image[i];
        const TSVector3D& e = kScenePoints[i].Expected;
        EXPECT_NEAR(p.X, e.X, 1e-3) << i;
        EXPECT_NEAR(p.Y, e.Y, 1e-3) << i;
        EXPECT_NEAR(p.Z, e.Z, 1e-6 * std::abs(e.Z)) << i;
        EXPECT_EQ(p.R, 1);
        EXPECT_EQ(p.G, 1);
        EXPECT_EQ(p.B, 1);
    }
}

}  // namespace

TEST_F(Scene, NameListsAndRegister)
{
    // The four numbers of "TSScene3D #<n>/ PrID #<pid>/ ThID #<tid>/ Time #<t>", none for
    // another form (read by hand: g++ 12 warns falsely inside std::regex, -Wmaybe-uninitialized).
    const auto numbers = [](const std::string& name) {
        std::vector<std::string> found;
        std::size_t at = 0;
        for (const std::string label : {"TSScene3D #", "/ PrID #", "/ ThID #", "/ Time #"}) {
            if (name.compare(at, label.size(), label) != 0)
                return std::vector<std::string>{};
            at += label.size();
            // find_first_not_of gives npos when the digits run to the end of the name; min maps
            // that to the name's length.
            const std::size_t end = std::min(name.find_first_not_of("0123456789", at), name.size());
            if (end == at)
                return std::vector<std::string>{};
            found.push_back(name.substr(at, end - at));
            at = end;
        }
        // Any text left after the last number rejects the whole name.
        return at == name.size() ? found : std::vector<std::string>{};
    };
    const std::string name = scene->Name();
    const std::vector<std::string> first = numbers(name);
    ASSERT_EQ(first.size(), 4u) << name;
    // The scene was made on the test thread, so its name carries this process id and this thread
    // id.
    EXPECT_EQ(first[1], std::to_string(getpid()));
    EXPECT_EQ(first[2], std::to_string(gettid()));
    auto next = Make<TSSimpleScene3D>();
    const std::string nextName = next->Name();
    const std::vector<std::string> second = numbers(nextName);
    ASSERT_EQ(second.size(), 4u) << nextName;
    // Each new scene's first number is one more than the one made before it.
    EXPECT_EQ(std::stoull(second[0]), std::stoull(first[0]) + 1);

    EXPECT_EQ(scene->Objects()->Name(), "Objects");
    EXPECT_EQ(scene->Lights()->Name(), "Lights");
    EXPECT_EQ(scene->Cameras()->Name(), "Cameras");
    EXPECT_TRUE(scene->Objects()->Visible());
    EXPECT_FALSE(scene->Lights()->Visible());
    EXPECT_FALSE(scene->Cameras()->Visible());
    EXPECT_EQ(scene->Thread()->Owner(), scene.get());
    EXPECT_FALSE(scene->Asynchronous());

    TSObjectsList* scenes = GlobalScenesList();
    ASSERT_NE(scenes, nullptr);
    EXPECT_EQ(scenes->Name(), "Global List of SScene3D");
    // A scene is listed while it exists and dropped when destroyed; gone is only compared
    // afterwards, never dereferenced.
    EXPECT_GE(scenes->IndexOf(next.get()), 0);
    TSSimpleScene3D* gone = next.get();
    next.reset();
    EXPECT_EQ(scenes->IndexOf(gone), -1);
}

TEST_F(Scene, ThreeWhitePointsAtTheProjections)
{
    Complete();
    // Lights and cameras draw nothing; the one behind the camera gets a negative depth.
    EXPECT_EQ(journal->ImageCount(), 1u);
    ExpectTheThreePoints(journal->LastImage());
    // Without SetAsynchronous the image is drawn on the calling thread, inside Complete.
    EXPECT_EQ(journal->ImageThreads.back(), std::this_thread::get_id());
    EXPECT_FALSE(scene->IsImageDue());
    // The drawing system is left with no open drawing after the image.
    EXPECT_EQ(recorder->DrawNesting(), 0);
    // An explicit image draws the same.
    scene->MakeImage(nullptr);
    ExpectTheThreePoints(journal->LastImage());
}

TEST_F(Scene, AsynchronousImageReportsItsSteps)
{
    MessageLog messages;
    messages.Thread = scene->Thread();
    scene->Thread()->Events.Add(messages.Handler());
    // Set before Complete, so the first image is drawn on the scene's thread rather than inside
    // Complete.
    scene->SetAsynchronous(true);
    Complete();
    // Not due, then no worker: the image has ended and the worker has finished sending its
    // messages.
    ASSERT_TRUE(WaitUntil([this] { return !scene->IsImageDue(); }));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(journal->ImageCount(), 1u);
    ExpectTheThreePoints(journal->LastImage());
    EXPECT_NE(journal->ImageThreads.back(), std::this_thread::get_id());
    std::lock_guard guard(messages.Lock);
    // The worker reports its steps in this fixed order for one uninterrupted image.
    EXPECT_EQ(messages.Messages,
              (std::vector<std::string>{"MakeImage.1", "MakeImage.1.1", "MakeImage.1.2", "MakeImage.1.3", "MakeImage.2",
                                        "MakeImage.2.1", "MakeImage.3", "MakeImage.3.1", "MakeImage.3.2"}));
    scene->Thread()->Events.Remove(messages.Handler());
}

TEST_F(Scene, NoImageUntilCameraAndDrawingSystemAreSet)
{
    // Complete draws once, so every case starts with nothing due.
    Complete();
    struct Case {
        const char* What;
        std::function<void()> Take, Give;
    };
    const Case cases[] = {
        {"no camera", [this] { scene->SetCamera(nullptr); }, [this] { scene->SetCamera(eye); }},
        {"no drawing system", [this] { scene->SetDrawSystem(nullptr); }, [this] { scene->SetDrawSystem(recorder); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        ASSERT_FALSE(scene->IsImageDue());
        const std::size_t images = journal->ImageCount();
        events.Entries.clear();
        c.Take();
        // Three invalidations with parameters 1, 2 and 3 while drawing is impossible: no image is
        // made, but one stays due.
        for (int i = 0; i < 3; ++i)
            scene->Invalidate(i + 1);
        EXPECT_EQ(journal->ImageCount(), images);
        EXPECT_TRUE(scene->IsImageDue());
        // Restoring what was taken draws the pending image at once: one image for all three
        // invalidations.
        c.Give();
        EXPECT_EQ(journal->ImageCount(), images + 1);
        EXPECT_FALSE(scene->IsImageDue());
        // Due from the first Invalidate to the image: 4100 once.
        EXPECT_EQ(CountOf(events, ecInvalidate), 1u);
    }
}

TEST_F(Scene, OneImagePerOuterChangeOrUpdate)
{
    Complete();
    // Kept out of every list until the "object added" case, which is why that case and the one
    // after it draw four points.
    auto* extra = TSObject::Create<TSCustomConstruction3D>();
    struct Case {
        const char* What;
        std::function<void()> Change;
        std::size_t Points;
    };
    // Each case, however many changes or nested calls it makes, must yield exactly one image and
    // one ecInvalidate.
    const Case cases[] = {
        {"scene change",
         [&] {
             scene->BeginChange();
             light->SetColor(0.5, 0.5, 0.5);
             objects[0]->Frame()->Transform(IdentityMatrix(), {1, 0, 0});
             scene->Invalidate(5);
             scene->EndChange();
         },
         3},
        {"scene update",
         [&] {
             scene->BeginUpdate(7);
             scene->BeginUpdate(8);
             light->SetColor(0.25, 0.5, 0.5);
             objects[0]->Frame()->Transform(IdentityMatrix(), {-1, 0, 0});
             scene->EndUpdate(9);
             scene->EndUpdate(10);
         },
         3},
        {"light colour", [&] { light->SetColor(1, 1, 1); }, 3},
        {"light moved",
         [&] {
             light->Frame()->Transform(IdentityMatrix(), {0, 1, 0});
         },
         3},
        {"object redrawn", [&] { objects[1]->Refresh(); }, 3},
        {"camera moved",
         [&] {
             eye->Frame()->Transform(IdentityMatrix(), {0, 0, 5});
         },
         3},
        {"object added", [&] { scene->Objects()->Add(extra); }, 4},
        {"law changed elsewhere", [&] { scene->Invalidate(0); }, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const std::size_t images = journal->ImageCount();
        events.Entries.clear();
        c.Change();
        EXPECT_EQ(journal->ImageCount(), images + 1);
        EXPECT_EQ(journal->LastImage().size(), c.Points);
        EXPECT_FALSE(scene->IsUpdating());
        EXPECT_EQ(CountOf(events, ecInvalidate), 1u);
    }
    // The update events carry the outermost calls' values.
    scene->BeginUpdate(7);
    scene->BeginUpdate(8);
    events.Entries.clear();
    scene->EndUpdate(9);
    scene->EndUpdate(10);
    EXPECT_EQ(events.Codes(), (std::vector<std::pair<std::int32_t, TSParam>>{{ecSceneUpdateEnd, 10}}));
}

TEST_F(Scene, CameraRules)
{
    Complete();
    const std::size_t images = journal->ImageCount();
    // A camera that is not in the scene's Cameras list is refused: the camera stays eye and no
    // image is drawn.
    auto outsider = Make<TSEyeSystem3D>();
    scene->SetCamera(outsider.get());
    EXPECT_EQ(scene->Camera(), eye);
    EXPECT_EQ(journal->ImageCount(), images);
    scene->SetCamera(second);
    EXPECT_EQ(scene->Camera(), second);
    EXPECT_EQ(journal->ImageCount(), images + 1);
    // Only second is watched now.
    eye->Frame()->Transform(IdentityMatrix(), {0, 0, 1});
    EXPECT_EQ(journal->ImageCount(), images + 2);  // through the Cameras list
    scene->SetCamera(nullptr);
    EXPECT_EQ(scene->Camera(), nullptr);
    // With no camera, an invalidation draws nothing.
    scene->Invalidate(0);
    EXPECT_EQ(journal->ImageCount(), images + 2);
    // A member that is no projection system is taken but projects nothing.
    auto* plain = TSObject::Create<TSCustomConstruction3D>();
    scene->Cameras()->Add(plain);
    scene->SetCamera(plain);
    EXPECT_EQ(scene->Camera(), plain);
    EXPECT_EQ(journal->ImageCount(), images + 2);
    scene->SetCamera(eye);
    EXPECT_EQ(journal->ImageCount(), images + 3);
}

TEST_F(Scene, DestroyedCameraOrDrawingSystem)
{
    Complete();
    std::size_t images = journal->ImageCount();
    // Deleting the camera clears the scene's camera, so the next invalidation draws nothing.
    delete eye;
    EXPECT_EQ(scene->Camera(), nullptr);
    scene->Invalidate(0);
    EXPECT_EQ(journal->ImageCount(), images);
    scene->SetCamera(second);
    EXPECT_EQ(journal->ImageCount(), ++images);

    // Gone inside its own change, the camera leaves no update open.
    second->BeginChange();
    EXPECT_TRUE(scene->IsUpdating());
    delete second;
    EXPECT_FALSE(scene->IsUpdating());
    auto* third = TSObject::Create<TSEyeSystem3D>();
    scene->Cameras()->Add(third);
    scene->SetCamera(third);
    EXPECT_EQ(journal->ImageCount(), ++images);

    // So does a drawing system replaced inside its change.
    recorder->BeginChange();
    EXPECT_TRUE(scene->IsUpdating());
    auto* other = NewRecorder(journal);
    scene->SetDrawSystem(other);
    EXPECT_FALSE(scene->IsUpdating());
    EXPECT_EQ(journal->ImageCount(), ++images);
    recorder->EndChange();
    EXPECT_EQ(journal->ImageCount(), images);
    delete recorder;

    // Deleting the current drawing system clears it from the scene, and invalidations then draw
    // nothing.
    delete other;
    EXPECT_EQ(scene->DrawSystem(), nullptr);
    scene->Invalidate(0);
    EXPECT_EQ(journal->ImageCount(), images);
}

TEST_F(Scene, FailedDrawingIsEventOneAndStaysDue)
{
    Complete();
    // With Fail set, the first point throws, so the image fails partway through.
    journal->Fail = true;
    events.Entries.clear();
    scene->Invalidate(0);
    EXPECT_EQ(CountOf(events, ecImageFailed), 1u);
    for (const auto& [code, param] : events.Codes()) {
        if (code == ecImageFailed) {
            // The failure event carries 1.
            EXPECT_EQ(param, 1);
        }
    }
    // Begins equal to Ends shows the failed drawing was still ended; the image stays due until a
    // drawing succeeds.
    EXPECT_EQ(journal->Begins, journal->Ends);
    EXPECT_EQ(recorder->DrawNesting(), 0);
    EXPECT_TRUE(scene->IsImageDue());
    journal->Fail = false;
    scene->Redraw();
    EXPECT_FALSE(scene->IsImageDue());
    ExpectTheThreePoints(journal->LastImage());
}

TEST_F(Scene, ChangeWhileDrawingKeepsTheImageDue)
{
    Complete();
    // A change that arrives while the picture is drawn is not in it.
    journal->OnPoint = [this](std::size_t Index) {
        if (Index == 1 && !gated.exchange(true))
            scene->Invalidate(0);
    };
    const std::size_t images = journal->ImageCount();
    scene->Invalidate(0);
    // The inner invalidation starts no nested image: one image is drawn, but the scene stays due
    // because that change is not in it.
    EXPECT_EQ(journal->ImageCount(), images + 1);
    EXPECT_TRUE(scene->IsImageDue());
    scene->Redraw();
    EXPECT_EQ(journal->ImageCount(), images + 2);
    EXPECT_FALSE(scene->IsImageDue());
}

TEST_F(Scene, AsynchronousImageRestarts)
{
    // Asynchronous with the gate: Complete returns while the first image is held at its first
    // point on the scene's thread.
    scene->SetAsynchronous(true);
    GateFirstPoint();
    Complete();
    ASSERT_TRUE(gate.WaitEntered());
    events.Entries.clear();
    // Invalidated while the image is held; once released, the stopped image ends with only its
    // first point and a new one is drawn.
    scene->Invalidate(0);
    gate.Release();
    ASSERT_TRUE(WaitUntil([this] { return !scene->IsImageDue(); }));
    ASSERT_TRUE(WaitIdle());
    // The stopped image reports event 1 and still ends its drawing.
    EXPECT_EQ(CountOf(events, ecImageFailed), 1u);
    EXPECT_EQ(journal->ImageCount(), 2u);
    // The first image is the stopped one, holding only the point it reached before the gate.
    EXPECT_EQ(journal->Images.front().size(), 1u);
    ExpectTheThreePoints(journal->LastImage());
    EXPECT_EQ(journal->Begins, journal->Ends);
}

TEST_F(Scene, SynchronousImageWaitsForTheAsynchronousOne)
{
    scene->SetAsynchronous(true);
    GateFirstPoint();
    Complete();
    ASSERT_TRUE(gate.WaitEntered());
    // Back to synchronous while the asynchronous image is held; the Invalidate below must wait for
    // it, and the gate opens after 200 ms.
    scene->SetAsynchronous(false);
    {
        LateRelease release(gate);
        scene->Invalidate(0);
    }
    ASSERT_TRUE(WaitIdle());
    // MaxInside of 1 shows the two images never drew points at the same time; the second one ran
    // on this thread.
    EXPECT_EQ(journal->MaxInside, 1);
    EXPECT_EQ(journal->Begins, 2);
    EXPECT_EQ(journal->Ends, 2);
    EXPECT_EQ(journal->ImageThreads.back(), std::this_thread::get_id());
    ExpectTheThreePoints(journal->LastImage());
    EXPECT_FALSE(scene->IsImageDue());
}

TEST_F(Scene, NewDrawingSystemStopsTheImageFirst)
{
    scene->SetAsynchronous(true);
    GateFirstPoint();
    Complete();
    ASSERT_TRUE(gate.WaitEntered());
    // A separate journal, so the old journal's counts describe only the old recorder.
    auto otherLog = std::make_shared<Journal>();
    auto* other = NewRecorder(otherLog);
    {
        LateRelease release(gate);
        // Setting a new drawing system waits for the held image to end before switching.
        scene->SetDrawSystem(other);
    }
    // The old one is out of use and may go.
    EXPECT_EQ(journal->Inside, 0);
    EXPECT_EQ(journal->Begins, journal->Ends);
    EXPECT_EQ(recorder->DrawNesting(), 0);
    delete recorder;
    ASSERT_TRUE(WaitUntil([this] { return !scene->IsImageDue(); }));
    ASSERT_TRUE(WaitIdle());
    ExpectTheThreePoints(otherLog->LastImage());
}

TEST_F(Scene, MemberDestroyedWhileItIsDrawn)
{
    scene->SetAsynchronous(true);
    GateFirstPoint();
    Complete();
    ASSERT_TRUE(gate.WaitEntered());
    {
        LateRelease release(gate);
        // object0 is deleted while the held image is still in progress; its last "drawn" entry
        // must come before its "destroyed" entry, and the next image draws only two points.
        delete objects[0];
    }
    EXPECT_LT(journal->LastIndexOf("drawn object0"), journal->LastIndexOf("destroyed object0"));
    ASSERT_TRUE(WaitUntil([this] { return !scene->IsImageDue(); }));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(journal->LastImage().size(), 2u);
}

TEST_F(Scene, DestroyedDuringAnAsynchronousImage)
{
    scene->SetAsynchronous(true);
    GateFirstPoint();
    Complete();
    ASSERT_TRUE(gate.WaitEntered());
    {
        LateRelease release(gate);
        // The scene is destroyed while its image is held; reset returns only after the gate opens
        // and the drawing ends.
        scene.reset();
    }
    // The drawing ended before the drawing system and the objects went.
    const std::ptrdiff_t destroyed = journal->LastIndexOf("recorder destroyed");
    ASSERT_GE(destroyed, 0);
    EXPECT_LT(journal->LastIndexOf("end"), destroyed);
    EXPECT_LT(journal->LastIndexOf("drawn object0"), journal->LastIndexOf("destroyed object0"));
    EXPECT_EQ(journal->Begins, journal->Ends);
    EXPECT_EQ(journal->Inside, 0);
}

// A drawing that takes longer than any bounded wait for it (a drawing system or
// pass that does not look at the stop request): the scene still waits for its
// end before it frees what the drawing uses.
TEST_F(Scene, DestroyedDuringAnImageThatOutlastsTheStopWait)
{
    scene->SetAsynchronous(true);
    GateFirstPoint();
    Complete();
    ASSERT_TRUE(gate.WaitEntered());
    {
        // The gate opens only after twice kThreadDestroyWaitMs plus 500 ms, for example 2500 ms if
        // it were 1000, so the image outlasts any bounded wait that scene.reset could use.
        LateRelease release(gate, std::chrono::milliseconds(2 * kThreadDestroyWaitMs + 500));
        scene.reset();
    }
    const std::ptrdiff_t destroyed = journal->LastIndexOf("recorder destroyed");
    ASSERT_GE(destroyed, 0);
    EXPECT_LT(journal->LastIndexOf("end"), destroyed);
    EXPECT_EQ(journal->Begins, journal->Ends);
    EXPECT_EQ(journal->Inside, 0);
}
