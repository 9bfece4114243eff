// The reflection law a point construction or a surface holds: it is freed with its
// holder, which stops hearing it first, and a law freed from outside is let go,
// also while its holder is going. A law that a thread copies into, saves or links
// stays whole until that ends, however it is freed meanwhile, and its end waits
// for nobody.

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
#include <string>
#include <thread>
#include <utility>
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

// Where a copy into the armed law, or its save or link, stops until the test opens
// the latch (ten seconds at most), and where the test learns how often the armed
// law was destroyed.
struct Latch {
    std::mutex Lock;
    std::condition_variable Changed;
    const TObject* Armed = nullptr;
    bool Entered = false;
    bool Open = false;
    int Destroyed = 0;

    void Arm(const TObject* Law)
    {
        std::lock_guard guard(Lock);
        Armed = Law;
        Entered = Open = false;
        Destroyed = 0;
    }
    void Gone(const TObject* Law)
    {
        std::lock_guard guard(Lock);
        if (Law == Armed)
            ++Destroyed;
    }
    int DestroyedCount()
    {
        std::lock_guard guard(Lock);
        return Destroyed;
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

// A law whose copy into the armed one, and whose save and link, wait at the latch
// before they touch the law.
class TLatchedLaw final : public TSSimpleDiffuseReflection {
    S_CLASS(TLatchedLaw)
public:
    ~TLatchedLaw() override { gLatch.Gone(this); }
    void Assign(TPersistent* Source) override
    {
        gLatch.Pass(this);
        TSSimpleDiffuseReflection::Assign(Source);
    }
    std::int32_t Save(TSObjectsStream* Stream) override
    {
        gLatch.Pass(this);
        return TSSimpleDiffuseReflection::Save(Stream);
    }
    std::int32_t Link(TSObjectsStream* Stream) override
    {
        gLatch.Pass(this);
        // A link reads what it links.
        LinkedName = Name();
        return TSSimpleDiffuseReflection::Link(Stream);
    }
    std::string LinkedName;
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

// Waits up to ten seconds for Flag.
bool Eventually(const std::atomic<bool>& Flag)
{
    for (int waited = 0; waited < 10000 && !Flag; waited += 5)
        std::this_thread::sleep_for(5ms);
    return Flag;
}

// One thread copies into the held law (a law of its class) while another frees it
// from outside, or has the holder let it go for a law of another class, or one who
// hears the law change frees it on the copying thread. The law stays whole until
// the copy ends and then goes once; whoever frees it does not wait for the copy.
TEST(ReflectionLawHold, ALawBeingCopiedIntoStaysUntilTheCopyEnds)
{
    enum class By { Outside, Replacing, Listener };
    struct Ending {
        const char* What;
        By Way;
    };
    const Ending endings[] = {{"freed from outside", By::Outside},
                              {"replaced by a law of another class", By::Replacing},
                              {"freed by one who hears it change, on the copying thread", By::Listener}};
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
            gLatch.Arm(held);

            if (e.Way == By::Listener) {
                // The copy announces the new values; a listener frees the law then.
                gLatch.Release();
                bool freed = false;
                OnEvent changed{ecInvalidate, [&](TObject* Sender) {
                                    if (!std::exchange(freed, true))
                                        delete Sender;
                                }};
                held->Events.Add(changed.Handler());
                h.SetLaw(*holder, source.get());
                EXPECT_TRUE(freed);
                EXPECT_EQ(gLatch.DestroyedCount(), 1);
                EXPECT_EQ(h.Law(*holder), nullptr);
                continue;
            }

            std::atomic<bool> ended = false;
            Threads threads;
            threads.Running.emplace_back([&] { h.SetLaw(*holder, source.get()); });
            ASSERT_TRUE(gLatch.WaitFor(&Latch::Entered));
            threads.Running.emplace_back([&] {
                if (e.Way == By::Outside)
                    delete held;
                else
                    h.SetLaw(*holder, other.get());
                ended = true;
            });
            EXPECT_TRUE(Eventually(ended)) << "its end waited for the copy";
            EXPECT_NE(h.Law(*holder), held);
            EXPECT_EQ(gLatch.DestroyedCount(), 0) << "freed while it is copied into";
            gLatch.Release();
            for (std::thread& t : threads.Running)
                t.join();
            threads.Running.clear();

            EXPECT_EQ(gLatch.DestroyedCount(), 1);
            TSCustomReflectionLaw* now = h.Law(*holder);
            if (e.Way == By::Outside)
                EXPECT_EQ(now, nullptr);
            else
                EXPECT_TRUE(now != nullptr && now->ClassType() == &TSSimpleDiffuseReflection::ClassInfo);
        }
    }
}

// One thread saves or links the holder and is inside its law's save or link while
// another lets the law go (for none, or by loading the holder) or frees it from
// outside. The law stays whole until the save or link ends and then goes once;
// whoever lets it go does not wait for that.
TEST(ReflectionLawHold, ALawBeingSavedOrLinkedStaysUntilThatEnds)
{
    struct Use {
        const char* What;
        std::function<void(TSCustomConstruction3D&)> Run;
    };
    const Use uses[] = {
        {"saved", [](TSCustomConstruction3D& C) { MemoryStream out; C.Save(&out); }},
        {"linked", [](TSCustomConstruction3D& C) { MemoryStream in; C.Link(&in); }},
    };
    struct Ending {
        const char* What;
        std::function<void(const Holder&, TSCustomConstruction3D&, TSCustomReflectionLaw*,
                           const std::vector<unsigned char>&)>
            Run;
    };
    const Ending endings[] = {
        {"let go for none",
         [](const Holder& H, TSCustomConstruction3D& C, TSCustomReflectionLaw*, const std::vector<unsigned char>&) {
             H.SetLaw(C, nullptr);
         }},
        {"let go by a load",
         [](const Holder&, TSCustomConstruction3D& C, TSCustomReflectionLaw*, const std::vector<unsigned char>& Saved) {
             MemoryStream in;
             in.Known = {&TSSimpleDiffuseReflection::ClassInfo, &TSBasis3D::ClassInfo};
             in.Bytes = Saved;
             C.Load(&in);
         }},
        {"freed from outside",
         [](const Holder&, TSCustomConstruction3D&, TSCustomReflectionLaw* Law, const std::vector<unsigned char>&) {
             delete Law;
         }},
    };
    for (const Holder& h : kHolders) {
        for (const Use& u : uses) {
            for (const Ending& e : endings) {
                SCOPED_TRACE(std::string(h.Kind) + ", " + u.What + ", " + e.What);
                std::unique_ptr<TSCustomConstruction3D> holder(h.Make());
                h.SetLaw(*holder, Make<TLatchedLaw>().get());
                TSCustomReflectionLaw* held = h.Law(*holder);
                ASSERT_NE(dynamic_cast<TLatchedLaw*>(held), nullptr);
                MemoryStream saved;
                holder->Save(&saved);
                gLatch.Arm(held);

                std::string used = "not run";
                std::string ending = "not run";
                std::atomic<bool> ended = false;
                Threads threads;
                threads.Running.emplace_back([&] { used = ErrorOf([&] { u.Run(*holder); }); });
                ASSERT_TRUE(gLatch.WaitFor(&Latch::Entered));
                threads.Running.emplace_back([&] {
                    ending = ErrorOf([&] { e.Run(h, *holder, held, saved.Bytes); });
                    ended = true;
                });
                EXPECT_TRUE(Eventually(ended)) << "its end waited for the " << u.What;
                EXPECT_EQ(gLatch.DestroyedCount(), 0) << "freed while it is " << u.What;
                gLatch.Release();
                for (std::thread& t : threads.Running)
                    t.join();
                threads.Running.clear();

                EXPECT_EQ(used, "no error");
                EXPECT_EQ(ending, "no error");
                EXPECT_EQ(gLatch.DestroyedCount(), 1);
                EXPECT_EQ(h.Law(*holder), nullptr);
            }
        }
    }
}
