#include "engine3d/scene/ReflectionLawHold.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

// The law held at its making, in use by this thread until the end of the scope or End.
class TSReflectionLawHold::Using final {
public:
    // Under the holder's lock, so that a law freed from outside either is no longer
    // held or finds the use.
    explicit Using(TSReflectionLawHold& Hold) : m_hold(Hold), m_law(Hold.m_law)
    {
        if (m_law == nullptr)
            return;
        std::lock_guard guard(m_hold.m_useLock);
        m_hold.m_uses.push_back({m_law, std::this_thread::get_id()});
    }
    ~Using() { End(); }
    Using(const Using&) = delete;
    Using& operator=(const Using&) = delete;

    TSCustomReflectionLaw* Law() const { return m_law; }
    void End()
    {
        if (m_law != nullptr)
            m_hold.EndUse(std::exchange(m_law, nullptr));
    }

private:
    TSReflectionLawHold& m_hold;
    TSCustomReflectionLaw* m_law;
};

TSReflectionLawHold::TSReflectionLawHold(TSCustomConstruction3D& Holder, std::function<bool()> LitByLaw)
    : m_holder(Holder), m_litByLaw(std::move(LitByLaw))
{
}

TSReflectionLawHold::~TSReflectionLawHold()
{
    try {
        Take(nullptr);
    } catch (...) {
        // Nothing may leave a destructor; the law goes anyway.
        delete std::exchange(m_law, nullptr);
    }
}

void TSReflectionLawHold::Take(TSCustomReflectionLaw* Law)
{
    if (Law != nullptr)
        Law->Events.Add(Handler());
    TSCustomReflectionLaw* old = nullptr;
    {
        TSObjectLock guard(m_holder);
        old = std::exchange(m_law, Law);
    }
    if (old == nullptr)
        return;
    if (old == Law) {
        old->Events.Remove(Handler());
        return;
    }
    {
        std::lock_guard guard(m_useLock);
        if (Used(old, false)) {
            // Still heard, so that its end from outside is known.
            m_letGo.push_back(old);
            return;
        }
    }
    Free(old);
}

void TSReflectionLawHold::Set(TSCustomReflectionLaw* Law)
{
    std::optional<Using> held;
    {
        TSObjectLock guard(m_holder);
        if (Law == m_law)
            return;
        held.emplace(*this);
    }
    InChange(m_holder, [&] {
        if (held->Law() != nullptr && Law != nullptr && held->Law()->ClassType() == Law->ClassType()) {
            held->Law()->Assign(Law);
            return;
        }
        held->End();
        TSCustomReflectionLaw* copy = nullptr;
        if (Law != nullptr) {
            std::unique_ptr<TSObject> clone(Law->Clone(nullptr));
            copy = dynamic_cast<TSCustomReflectionLaw*>(clone.get());
            if (copy != nullptr)
                clone.release();
        }
        Take(copy);
        if (m_holder.Enabled() && m_holder.Visible() && m_litByLaw() && !m_holder.IsDestroying())
            m_holder.Invalidate(0);
    });
}

bool TSReflectionLawHold::Used(const TObject* Law, bool ByOthers) const
{
    const std::thread::id self = std::this_thread::get_id();
    return std::any_of(m_uses.begin(), m_uses.end(),
                       [&](const Use& U) { return U.Law == Law && !(ByOthers && U.Thread == self); });
}

void TSReflectionLawHold::EndUse(TSCustomReflectionLaw* Law)
{
    bool last = false;
    {
        std::lock_guard guard(m_useLock);
        const std::thread::id self = std::this_thread::get_id();
        const auto use = std::find_if(m_uses.begin(), m_uses.end(),
                                      [&](const Use& U) { return U.Law == Law && U.Thread == self; });
        if (use != m_uses.end())
            m_uses.erase(use);
        const auto gone = std::find(m_letGo.begin(), m_letGo.end(), Law);
        last = gone != m_letGo.end() && !Used(Law, false);
        if (last)
            m_letGo.erase(gone);
    }
    m_useEnded.notify_all();
    if (last)
        Free(Law);
}

void TSReflectionLawHold::Free(TSCustomReflectionLaw* Law)
{
    Law->Events.Remove(Handler());
    delete Law;
}

void TSReflectionLawHold::LawEvent(TObject* Sender, std::int32_t EventCode, TSParam)
{
    if (EventCode == ecDestroying) {
        // Heard even while the holder goes: a law freed from outside is then
        // never touched or freed again, and goes once no other thread copies into it.
        {
            TSObjectLock guard(m_holder);
            if (Sender == m_law) {
                m_law->Events.Remove(Handler());
                m_law = nullptr;
                if (!m_holder.IsDestroying() && m_litByLaw())
                    m_holder.Invalidate(0);
            }
        }
        std::unique_lock guard(m_useLock);
        // Let go while in use: freed here, not by the last use.
        if (const auto gone = std::find(m_letGo.begin(), m_letGo.end(), Sender); gone != m_letGo.end())
            m_letGo.erase(gone);
        m_useEnded.wait(guard, [&] { return !Used(Sender, true); });
        return;
    }
    if (m_holder.IsDestroying())
        return;
    switch (EventCode) {
    case ecBeginChange:
        m_holder.BeginChange(false, 0);
        break;
    case ecEndChange:
        m_holder.EndChange(false, 0);
        break;
    case ecInvalidate:
        if (m_holder.Enabled() && m_holder.Visible() && m_litByLaw())
            m_holder.Invalidate(0);
        break;
    default:
        break;
    }
}
