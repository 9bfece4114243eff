#pragma once
// A construction's own copy of a reflection law, as the point constructions and the
// surface hold it. The law's changes come to the holder as the holder's own (the
// law's ecBeginChange and ecEndChange take the holder's lock inside the law's), so the
// holder's lock is never held while a law is copied into, cloned, saved or freed.
//
// Whoever works with the held law outside the holder's lock (copies into it, saves,
// links or lights with it) holds a use of it (TSReflectionLawUse). The law stays
// whole until every use ends: let go by the holder or freed from outside meanwhile,
// its end is announced at once (ecDestroying) and the last use destroys it. Nobody
// waits for a use to end.

#include "engine3d/scene/SCustom3D.h"

#include <functional>
#include <utility>

// A use of a law: the law stays whole until the use ends (see
// TSCustomReflectionLaw::BeginUse). Moves, never copies.
class TSReflectionLawUse final {
public:
    TSReflectionLawUse() = default;
    // A use of Law; none when Law is nullptr or its destruction is decided.
    explicit TSReflectionLawUse(TSCustomReflectionLaw* Law);
    ~TSReflectionLawUse() { End(); }
    TSReflectionLawUse(TSReflectionLawUse&& Other) noexcept : m_law(std::exchange(Other.m_law, nullptr)) {}
    TSReflectionLawUse& operator=(TSReflectionLawUse&& Other) noexcept;
    TSReflectionLawUse(const TSReflectionLawUse&) = delete;
    TSReflectionLawUse& operator=(const TSReflectionLawUse&) = delete;

    TSCustomReflectionLaw* Law() const { return m_law; }
    void End();
    // Ends the use and frees the law: at once, or when the last other use ends.
    void Free();

private:
    TSCustomReflectionLaw* m_law = nullptr;
};

class TSReflectionLawHold final {
public:
    // LitByLaw tells whether the holder's drawing takes its light from the law.
    TSReflectionLawHold(TSCustomConstruction3D& Holder, std::function<bool()> LitByLaw);
    // Frees the law and stops hearing it.
    ~TSReflectionLawHold();
    TSReflectionLawHold(const TSReflectionLawHold&) = delete;
    TSReflectionLawHold& operator=(const TSReflectionLawHold&) = delete;

    // The law held; the holder reads it under its own lock and uses it only there.
    TSCustomReflectionLaw* Law() const { return m_law; }
    // A use of the law held (none without a law), for work outside the holder's lock.
    TSReflectionLawUse Use() const;
    // A law of the held one's class is copied into it; any other is cloned in its
    // place (nullptr frees the law). A lit holder is drawn again when its law was
    // replaced. The caller keeps Law.
    void Set(TSCustomReflectionLaw* Law);
    // Holds Law itself (owned, may be nullptr) and frees the law held before (once
    // no use of it runs any more).
    void Take(TSCustomReflectionLaw* Law);

private:
    void LawEvent(TObject* Sender, std::int32_t EventCode, TSParam Param);
    TSEventHandler Handler() { return TSEventHandler::Of<&TSReflectionLawHold::LawEvent>(this); }

    TSCustomConstruction3D& m_holder;
    std::function<bool()> m_litByLaw;
    TSCustomReflectionLaw* m_law = nullptr;
};
