#pragma once
// A progress meter for tests that runs what another program does, once, at a chosen
// point of a job: the first report (a text or a position) at which when holds.

#include <functional>
#include <string>
#include <utility>

#include "jobs/MeterInfoBase.h"

namespace testsupport {

class ActingMeter final : public CMeterInfoBase {
public:
    // The text last set, the position reported and the range set.
    struct Report {
        const std::string& text;
        double pos, lo, hi;
    };
    ActingMeter(std::function<bool(const Report&)> when, std::function<void()> act)
        : m_when(std::move(when)), m_act(std::move(act))
    {}
    void SetCaption(const char*) override {}
    void SetText(const char* text) override
    {
        m_text = text ? text : "";
        Check(m_pos);
    }
    void SetPos(double p) override { Check(p); }
    void SetRange(double l, double h) override
    {
        m_lo = l;
        m_hi = h;
    }
    void GetRange(double* l, double* h) override
    {
        *l = m_lo;
        *h = m_hi;
    }
    void GetPos(double* p) override { *p = 0; }
    void SetStep(double) override {}
    void StepIt() override {}
    std::string GetCaption() override { return {}; }
    std::string GetText() override { return m_text; }
    bool Acted() const { return !m_act; }

private:
    void Check(double p)
    {
        m_pos = p;
        if (m_act && m_when(Report{m_text, p, m_lo, m_hi}))
            std::exchange(m_act, nullptr)();
    }

    std::function<bool(const Report&)> m_when;
    std::function<void()> m_act;
    std::string m_text;
    double m_pos = 0, m_lo = 0, m_hi = 0;
};

}  // namespace testsupport
