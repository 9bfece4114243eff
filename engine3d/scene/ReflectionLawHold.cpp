#include "engine3d/scene/ReflectionLawHold.h"

#include <memory>
#include <utility>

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
    old->Events.Remove(Handler());
    if (old != Law)
        delete old;
}

void TSReflectionLawHold::Set(TSCustomReflectionLaw* Law)
{
    TSCustomReflectionLaw* held = nullptr;
    {
        TSObjectLock guard(m_holder);
        held = m_law;
    }
    if (Law == held)
        return;
    InChange(m_holder, [&] {
        if (held != nullptr && Law != nullptr && held->ClassType() == Law->ClassType()) {
            held->Assign(Law);
            return;
        }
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

void TSReflectionLawHold::LawEvent(TObject* Sender, std::int32_t EventCode, TSParam)
{
    if (EventCode == ecDestroying) {
        // Heard even while the holder goes: a law freed from outside is then
        // never touched or freed again.
        TSObjectLock guard(m_holder);
        if (Sender != m_law)
            return;
        m_law->Events.Remove(Handler());
        m_law = nullptr;
        if (!m_holder.IsDestroying() && m_litByLaw())
            m_holder.Invalidate(0);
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
