#pragma once
// A construction's own copy of a reflection law, as the point constructions and the
// surface hold it. The law's changes come to the holder as the holder's own (the
// law's ecBeginChange and ecEndChange take the holder's lock inside the law's), so the
// holder's lock is never held while a law is copied into, cloned or freed.
//
// Set copies into the law held outside the holder's lock; the law stays until the copy
// ends. Freed from outside meanwhile, its end waits for the copy (whoever frees a held
// law holds neither the holder's lock nor the law's); let go by the holder meanwhile,
// the copy's end frees it.

#include "engine3d/scene/SCustom3D.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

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
    // Holds Law itself (owned, may be nullptr) and frees the law held before (once
    // no copy into it runs any more).
    void Take(TSCustomReflectionLaw* Law);

private:
    // A law that a thread copies into outside the holder's lock.
    struct Use {
        TSCustomReflectionLaw* Law = nullptr;
        std::thread::id Thread;
    };
    class Using;

    void LawEvent(TObject* Sender, std::int32_t EventCode, TSParam Param);
    TSEventHandler Handler() { return TSEventHandler::Of<&TSReflectionLawHold::LawEvent>(this); }
    // Under m_useLock: whether Law is in use (by threads other than this one).
    bool Used(const TObject* Law, bool ByOthers) const;
    void EndUse(TSCustomReflectionLaw* Law);
    // Stops hearing Law and frees it.
    void Free(TSCustomReflectionLaw* Law);

    TSCustomConstruction3D& m_holder;
    std::function<bool()> m_litByLaw;
    TSCustomReflectionLaw* m_law = nullptr;

    // Taken inside the holder's lock or alone; nothing is taken inside it.
    std::mutex m_useLock;
    std::condition_variable m_useEnded;
    std::vector<Use> m_uses;
    // Let go while in use: the last use frees them.
    std::vector<TSCustomReflectionLaw*> m_letGo;
};
