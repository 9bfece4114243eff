#pragma once
// A construction's own copy of a reflection law, as the point constructions and the
// surface hold it. The law's changes come to the holder as the holder's own (the
// law's events 4 and 5 take the holder's lock inside the law's), so the holder's
// lock is never held while a law is copied into, cloned or freed.

#include "engine3d/scene/SCustom3D.h"

#include <cstdint>
#include <functional>

class TSReflectionLawHold final {
public:
    // LitByLaw tells whether the holder's drawing takes its light from the law.
    TSReflectionLawHold(TSCustomConstruction3D& Holder, std::function<bool()> LitByLaw);
    // Frees the law and stops hearing it.
    ~TSReflectionLawHold();
    TSReflectionLawHold(const TSReflectionLawHold&) = delete;
    TSReflectionLawHold& operator=(const TSReflectionLawHold&) = delete;

    // The law held; the holder reads it under its own lock.
    TSCustomReflectionLaw* Law() const { return m_law; }
    // A law of the held one's class is copied into it; any other is cloned in its
    // place (nullptr frees the law). A lit holder is drawn again when its law was
    // replaced. The caller keeps Law.
    void Set(TSCustomReflectionLaw* Law);
    // Holds Law itself (owned, may be nullptr) and frees the law held before.
    void Take(TSCustomReflectionLaw* Law);

private:
    void LawEvent(TObject* Sender, std::int32_t EventCode, TSParam Param);
    TSEventHandler Handler() { return TSEventHandler::Of<&TSReflectionLawHold::LawEvent>(this); }

    TSCustomConstruction3D& m_holder;
    std::function<bool()> m_litByLaw;
    TSCustomReflectionLaw* m_law = nullptr;
};
