// The reflection law a point construction or a surface holds: it is freed with its
// holder, which stops hearing it first, and a law freed from outside is let go,
// also while its holder is going.

#include "SceneTestSupport.h"

#include "engine3d/scene/SClasses3D.h"
#include "engine3d/scene/SClasses3DPoints.h"
#include "engine3d/scene/SSurfaces3D.h"

#include <functional>
#include <memory>
#include <vector>

namespace {

// A holder of each kind, with a law of its own.
struct Holder {
    const char* Kind;
    std::function<TSCustomConstruction3D*()> Make;
    std::function<TSCustomReflectionLaw*(TSCustomConstruction3D&)> Law;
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
            [](TSCustomConstruction3D& C) { return static_cast<T&>(C).ReflectionLaw(); }};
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
