// The reflection law a point construction or a surface holds: it is freed with its
// holder, which stops hearing it first, and a law freed from outside is let go,
// also while its holder is going or another thread copies into it.

#include "SceneTestSupport.h"

#include "engine3d/scene/SClasses3D.h"
#include "engine3d/scene/SClasses3DPoints.h"
#include "engine3d/scene/SSurfaces3D.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A holder of each kind, with a law of its own.
struct Holder {
    const char* Kind;
    std::function<TSCustomConstruction3D*()> Make;
    std::function<TSCustomReflectionLaw*(TSCustomConstruction3D&)> Law;
    std::function<void(TSCustomConstruction3D&, TSCustomReflectionLaw*)> SetLaw;
};

template <class T>
Holder HolderOf(const char* Kind)
{
    return {Kind,
            [] {
                auto* made = TSObject::Create<T>();
                const auto law = Make<TSSimpleDiffuseReflection>();
                made->SetReflectionLaw(law.get());
                return made;
            },
            [](TSCustomConstruction3D& C) { return static_cast<T&>(C).ReflectionLaw(); },
            [](TSCustomConstruction3D& C, TSCustomReflectionLaw* Law) { static_cast<T&>(C).SetReflectionLaw(Law); }};
}

const Holder kHolders[] = {
    HolderOf<TSCustomPointConstruction3D>("a point construction"),
    HolderOf<TSTiesConstruction3D>("a ties construction"),
    HolderOf<TSSurface3D>("a surface"),
};

// Runs Action on an event of one code from the objects it is added to.
struct OnEvent {
    std::int32_t Code;
    std::function<void(TObject*)> Action;
    void On(TObject* Sender, std::int32_t EventCode, TSParam)
    {
        if (EventCode == Code)
            Action(Sender);
    }
    TSEventHandler Handler() { return TSEventHandler::Of<&OnEvent::On>(this); }
};

using namespace std::chrono_literals;

// Where a copy into the armed law stops until the test opens the latch (ten
// seconds at most), and where the test learns that the armed law's end began.
struct Latch {
    std::mutex Lock;
    std::condition_variable Changed;
    const TObject* Armed = nullptr;
    bool Entered = false;
    bool Ending = false;
    bool Open = false;

    void Arm(const TObject* Law)
    {
        std::lock_guard guard(Lock);
        Armed = Law;
        Entered = Ending = Open = false;
    }
    void Mark(const TObject* Law, bool Latch::*Flag)
    {
        std::lock_guard guard(Lock);
        if (Law == Armed)
            this->*Flag = true;
        Changed.notify_all();
    }
    void Pass(const TObject* Law)
    {
        Mark(Law, &Latch::Entered);
        std::unique_lock guard(Lock);
        if (Law == Armed)
            Changed.wait_for(guard, 10s, [this] { return Open; });
    }
    bool WaitFor(bool Latch::*Flag)
    {
        std::unique_lock guard(Lock);
        return Changed.wait_for(guard, 10s, [&] { return this->*Flag; });
    }
    void Release()
    {
        std::lock_guard guard(Lock);
        Open = true;
        Changed.notify_all();
    }
};
Latch gLatch;

// A law whose copy into the armed one waits at the latch before it touches the law.
class TLatchedLaw final : public TSSimpleDiffuseReflection {
    S_CLASS(TLatchedLaw)
public:
    void Assign(TPersistent* Source) override
    {
        gLatch.Pass(this);
        TSSimpleDiffuseReflection::Assign(Source);
    }
    void Finalize() override
    {
        gLatch.Mark(this, &Latch::Ending);
        TSSimpleDiffuseReflection::Finalize();
    }
};
constinit const TSClassInfo TLatchedLaw::ClassInfo{"TLatchedLaw", &TSSimpleDiffuseReflection::ClassInfo,
                                                   &TSNewObject<TLatchedLaw>};

// Threads of one case: the latch opens and they are joined however the case ends.
struct Threads {
    std::vector<std::thread> Running;
    ~Threads()
    {
        gLatch.Release();
        for (std::thread& t : Running)
            t.join();
    }
};

}  // namespace

// The holder frees its law when it goes, and is no longer among the law's
// listeners by then.
TEST(ReflectionLawHold, AHolderStopsHearingItsLawBeforeItFreesIt)
{
    for (const Holder& h : kHolders) {
        SCOPED_TRACE(h.Kind);
        std::unique_ptr<TSCustomConstruction3D> holder(h.Make());
        TSCustomReflectionLaw* law = h.Law(*holder);
        ASSERT_NE(law, nullptr);
        int freed = 0;
        std::int32_t listeners = -1;
        OnEvent seen{ecDestroying, [&](TObject* Sender) {
                         ++freed;
                         listeners = static_cast<TSCustomReflectionLaw*>(Sender)->Events.Count();
                     }};
        law->Events.Add(seen.Handler());
        holder.reset();
        EXPECT_EQ(freed, 1);
        EXPECT_EQ(listeners, 1);  // this recorder alone
    }
}

// A law freed from outside is let go: the holder is drawn again without it and
// later touches it no more, also when it is freed while its holder goes (by one
// who hears the holder's end).
TEST(ReflectionLawHold, ALawFreedFromOutsideIsLetGo)
{
    for (const Holder& h : kHolders) {
        SCOPED_TRACE(h.Kind);
        std::unique_ptr<TSCustomConstruction3D> holder(h.Make());
        EventLog log;
        holder->Events.Add(log.Handler());
        delete h.Law(*holder);
        EXPECT_EQ(h.Law(*holder), nullptr);
        EXPECT_EQ(log.Codes(), (std::vector<std::pair<std::int32_t, TSParam>>{{ecInvalidate, 0}}));
        holder->Events.Remove(log.Handler());
        holder.reset();

        holder.reset(h.Make());
        int freed = 0;
        OnEvent lawEnd{ecDestroying, [&](TObject*) { ++freed; }};
        h.Law(*holder)->Events.Add(lawEnd.Handler());
        TSCustomConstruction3D* going = holder.get();
        OnEvent holderEnd{ecDestroying, [&](TObject*) { delete h.Law(*going); }};
        holder->Events.Add(holderEnd.Handler());
        holder.reset();
        EXPECT_EQ(freed, 1);
    }
}

// One thread copies into the held law (a law of its class) while another frees it
// from outside, or has the holder let it go for a law of another class. The law
// stays until the copy ends and then goes once.
TEST(ReflectionLawHold, ALawBeingCopiedIntoStaysUntilTheCopyEnds)
{
    struct Ending {
        const char* What;
        bool FromOutside;
    };
    const Ending endings[] = {{"freed from outside", true}, {"replaced by a law of another class", false}};
    const auto source = Make<TLatchedLaw>();
    source->SetAttenuation(0.25, 0.5, 0.75);
    const auto other = Make<TSSimpleDiffuseReflection>();
    for (const Holder& h : kHolders) {
        for (const Ending& e : endings) {
            SCOPED_TRACE(std::string(h.Kind) + ", " + e.What);
            std::unique_ptr<TSCustomConstruction3D> holder(h.Make());
            h.SetLaw(*holder, Make<TLatchedLaw>().get());
            TSCustomReflectionLaw* held = h.Law(*holder);
            ASSERT_NE(dynamic_cast<TLatchedLaw*>(held), nullptr);
            std::atomic<int> freed = 0;
            OnEvent end{ecDestroying, [&](TObject*) { ++freed; }};
            held->Events.Add(end.Handler());
            gLatch.Arm(held);

            std::atomic<bool> replaced = false;
            Threads threads;
            threads.Running.emplace_back([&] { h.SetLaw(*holder, source.get()); });
            ASSERT_TRUE(gLatch.WaitFor(&Latch::Entered));
            threads.Running.emplace_back([&] {
                if (e.FromOutside) {
                    delete held;
                } else {
                    h.SetLaw(*holder, other.get());
                    replaced = true;
                }
            });
            if (e.FromOutside) {
                // Its end has begun; let go at once, it would be freed well within this time.
                ASSERT_TRUE(gLatch.WaitFor(&Latch::Ending));
                for (int waited = 0; waited < 300 && freed == 0; waited += 5)
                    std::this_thread::sleep_for(5ms);
            } else {
                for (int waited = 0; waited < 10000 && !replaced; waited += 5)
                    std::this_thread::sleep_for(5ms);
                ASSERT_TRUE(replaced);
                EXPECT_NE(h.Law(*holder), held);
            }
            EXPECT_EQ(freed, 0) << "freed while it is copied into";
            gLatch.Release();
            for (std::thread& t : threads.Running)
                t.join();
            threads.Running.clear();

            EXPECT_EQ(freed, 1);
            TSCustomReflectionLaw* now = h.Law(*holder);
            if (e.FromOutside)
                EXPECT_EQ(now, nullptr);
            else
                EXPECT_TRUE(now != nullptr && now->ClassType() == &TSSimpleDiffuseReflection::ClassInfo);
        }
    }
}
