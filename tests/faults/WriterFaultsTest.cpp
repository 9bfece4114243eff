// Every converter of ConverterInputs.h, run through the fault cases of WriterFaults.h:
// kills, cancels, outputs naming an input, special files, read-only places and a disk
// that fills.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ConverterInputs.h"
#include "WriterFaults.h"
#include "jobs/MeterInfoBase.h"
#include "layer/RDPExcept.h"

namespace {

using testsupport::Files;

// A meter whose reports go to a report point: a cancel there is a confirmed Abort.
class PointMeter final : public CMeterInfoBase {
public:
    explicit PointMeter(testsupport::ReportPoint& point) : m_point(point) {}
    void SetCaption(const char*) override {}
    void SetText(const char*) override {}
    // Reports before the position moves, so a cancel thrown from this report leaves the position
    // at its last value.
    void SetPos(double pos) override
    {
        Report();
        m_pos = pos;
    }
    void SetRange(double lo, double hi) override
    {
        m_lo = lo;
        m_hi = hi;
    }
    void GetRange(double* lo, double* hi) override
    {
        *lo = m_lo;
        *hi = m_hi;
    }
    void GetPos(double* pos) override { *pos = m_pos; }
    void SetStep(double step) override { m_step = step; }
    // Each step is one report too, so a converter that only steps the meter still meets the report
    // point.
    void StepIt() override
    {
        Report();
        m_pos += m_step;
    }
    std::string GetCaption() override { return {}; }
    std::string GetText() override { return {}; }

private:
    // Every SetPos and StepIt comes here; once the point says it has been reached, the meter
    // throws RDP_CANCEL, which unwinds the converter as its cancel.
    void Report()
    {
        if (m_point.Reached())
            AfxThrowRDPExcept(RDP_CANCEL);
    }

    testsupport::ReportPoint& m_point;
    // The range is 0 to 100 with step 1 until the converter sets its own; GetRange and GetPos hand
    // back what was last set.
    double m_lo = 0, m_hi = 100, m_pos = 0, m_step = 1;
};

std::vector<testsupport::FaultWriter> FaultWriters()
{
    std::vector<testsupport::FaultWriter> writers;
    for (const testsupport::inputs::Converter& w : testsupport::inputs::Converters()) {
        // The run function is copied into the lambda, so the writer does not refer to the loop's
        // element after the loop.
        auto run = w.run;
        writers.push_back({w.name, w.make, w.outputs,
                           [run](const Files& in, const std::string& out, testsupport::ReportPoint* point,
                                 std::string*) {
                               // Without a report point the converter runs with no meter at all;
                               // with one, it runs under a meter bound to that point.
                               if (point == nullptr)
                                   return run(in, out, nullptr);
                               // The meter lives only for this call and holds the point by
                               // reference, so the point must outlive the run.
                               PointMeter meter(*point);
                               return run(in, out, &meter);
                           },
                           false,
                           {}});
    }
    return writers;
}

}  // namespace

namespace testsupport {

// The shared WriterFaults cases run once per converter, each test named after the converter.
INSTANTIATE_TEST_SUITE_P(EveryWriter, WriterFaults, ::testing::ValuesIn(FaultWriters()),
                         [](const ::testing::TestParamInfo<FaultWriter>& info) { return std::string(info.param.name); });

}  // namespace testsupport
