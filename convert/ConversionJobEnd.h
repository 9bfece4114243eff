#pragma once
// The end of every converter job: what its progress window says last, whether it
// offers "View", and what View opens.

#include <string>
#include <vector>

#include "conversion/ConversionJob.h"
#include "platform/windows/WindowHandle.h"

class CMeterInfo;

struct ConversionEnd {
    bool done = false;                 // the job committed its outputs
    std::string text;                  // the window's last text; "" leaves it
    std::string endText;               // in place of "Operation completed !"; "" leaves it
    std::vector<std::string> outputs;  // the files the job wrote, in the order View opens them
    std::string failure;               // why a job not done failed, told in a box; "" says nothing
    std::string caption;               // the box's caption
};

// Ends the job's progress window (meter may be null): its text and end text, and
// "View" only when the job is done and every output exists; otherwise the window
// closes at the end of the job. Then a job not done tells its failure in a box.
// Runs on the job's thread.
void EndConversionJob(CMeterInfo* meter, const ConversionEnd& end);

// The text a failure taken already (CurrentConversionFailure, once, inside the catch
// block) shows at the end of a job: "" for a cancel; else head, then separator and
// the reason when there is one (the reason alone without a head, "Unknown Error"
// without either). There is no form that takes the exception being handled: a
// converter's thrown hook runs after the frame has freed it.
std::string ConversionFailureText(const ConversionFailure& failure, const std::string& head = {},
                                  const std::string& separator = " ");

// Starts a converter's job with a progress window whose View opens each of outputs
// in an image viewer of its own with stretchType (2: double dispersion, sigma 2.0;
// 0: automatic). The job owns data from the moment this returns. GUI thread.
void RunConversion(const std::string& name, void (*job)(void*, CMeterInfo*), void* data,
                   std::vector<std::string> outputs, int stretchType);
