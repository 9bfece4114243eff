/*
 * TSReflectionLawUse holds a law across BeginUse and EndUse or EndUseAndFree, and it can only be
 * moved. TSReflectionLawHold keeps the holder's law pointer and swaps it under the holder's lock.
 * Event subscription and freeing happen outside that lock, through a use. Set either copies into a
 * law of the same class or clones the given law and hands the clone to Take. LawEvent forwards the
 * law's change events to the holder and drops the pointer when the law is destroyed.
 */
#include "engine3d/scene/ReflectionLawHold.h"

#include <memory>
#include <utility>

// ---------------------------------------------------------------------------
// TSReflectionLawUse

TSReflectionLawUse::TSReflectionLawUse(TSCustomReflectionLaw* Law)
{
    // If BeginUse refuses, the use stays empty.
    if (Law != nullptr && Law->BeginUse())
        m_law = Law;
}

TSReflectionLawUse& TSReflectionLawUse::operator=(TSReflectionLawUse&& Other) noexcept
{
    if (this != &Other) {
        End();
        m_law = std::exchange(Other.m_law, nullptr);
    }
    return *this;
}

void TSReflectionLawUse::End()
{
    // The pointer is cleared before EndUse, so the use cannot end twice.
    if (m_law != nullptr)
        std::exchange(m_law, nullptr)->EndUse();
}

void TSReflectionLawUse::Free()
{
    if (m_law != nullptr)
        std::exchange(m_law, nullptr)->EndUseAndFree();
}

// ---------------------------------------------------------------------------
// TSReflectionLawHold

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
        TSReflectionLawUse(std::exchange(m_law, nullptr)).Free();
    }
}

TSReflectionLawUse TSReflectionLawHold::Use() const
{
    // Under the holder's lock: a law freed from outside is let go under it (on its
    // ecDestroying) before its destruction is decided, so the use finds it whole.
    TSObjectLock guard(m_holder);
    return TSReflectionLawUse(m_law);
}

void TSReflectionLawHold::Take(TSCustomReflectionLaw* Law)
{
    // The new law is heard before it becomes visible in m_law.
    if (Law != nullptr)
        Law->Events.Add(Handler());
    TSReflectionLawUse old;
    {
        TSObjectLock guard(m_holder);
        // If the old law's destruction was already decided, the use is empty and nothing is
        // removed or freed here.
        old = TSReflectionLawUse(std::exchange(m_law, Law));
    }
    if (old.Law() == nullptr)
        return;
    old.Law()->Events.Remove(Handler());
    // Taking the held law again does not free it.
    if (old.Law() != Law)
        old.Free();
}

void TSReflectionLawHold::Set(TSCustomReflectionLaw* Law)
{
    TSReflectionLawUse held;
    {
        TSObjectLock guard(m_holder);
        if (Law == m_law)
            return;
        // Holds the current law outside the lock while it is compared or copied into.
        held = TSReflectionLawUse(m_law);
    }
    InChange(m_holder, [&] {
        // Same class: the held law is copied into and kept, and no redraw is asked for here.
        if (held.Law() != nullptr && Law != nullptr && held.Law()->ClassType() == Law->ClassType()) {
            held.Law()->Assign(Law);
            return;
        }
        // The use ends first, so Take frees the old law at once unless others still use it.
        held.End();
        TSCustomReflectionLaw* copy = nullptr;
        if (Law != nullptr) {
            std::unique_ptr<TSObject> clone(Law->Clone(nullptr));
            copy = dynamic_cast<TSCustomReflectionLaw*>(clone.get());
            // A clone that is not a reflection law is deleted by the unique_ptr, and the law is
            // dropped.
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
        // Heard even while the holder goes: a law freed from outside is then never
        // touched or freed again by the holder; its last use destroys it.
        TSObjectLock guard(m_holder);
        // Only the held law's destruction matters. The pointer is cleared under the lock, so later
        // uses find nothing.
        if (Sender == m_law) {
            m_law->Events.Remove(Handler());
            m_law = nullptr;
            if (!m_holder.IsDestroying() && m_litByLaw())
                m_holder.Invalidate(0);
        }
        return;
    }
    // Change events are ignored while the holder itself is being destroyed.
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
