// The end of a converter job: the progress window's last texts, and View only when
// the job committed and every output is there.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "ConversionJobEnd.h"
#include "TempDir.h"
#include "jobs/MeterInfo.h"
#include "layer/RDPExcept.h"

// Each case sets the job's end and checks three things on the progress window: whether it is
// marked to delete itself on close, the end text it shows, and its main text. In the table, the
// window closes by itself when the job is not done, when any output is missing, or when an output
// is a folder. An end text is shown only when the window stays open.
TEST(ConversionJobEnd, ViewOnlyWhenDoneAndEveryOutputExists)
{
    testsupport::TempDir dir;
    const std::string a = dir.File("a.rdp"), b = dir.File("b.rdp");
    // Only a is written, so b stays missing and the two-output case has one output absent.
    std::ofstream(a) << "a";
    struct Case {
        const char* what;
        bool done;
        std::vector<std::string> outputs;
        const char* endText;
        bool closes;
        std::string shownEnd;  // EndText() afterwards
    };
    const Case cases[] = {
        {"done, the output there", true, {a}, "", false, ""},
        {"done, with a warning", true, {a}, "short input", false, "short input"},
        {"done, one of two outputs missing", true, {a, b}, "short input", true, ""},
        {"done, a folder as output", true, {dir.Path()}, "", true, ""},
        {"not done", false, {a}, "", true, ""},
        {"done, nothing written", true, {}, "", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The meter is allocated per case and deleted after its checks, whatever EndConversionJob
        // marked on it.
        auto* meter = new CMeterInfo("test");
        meter->Create();
        meter->SetText("working");
        ConversionEnd end;
        end.done = c.done;
        // The success text is given only to a finished job, so a job that is not done must leave
        // the earlier "working" text in place.
        end.text = c.done ? "Import successful." : "";
        end.endText = c.endText;
        end.outputs = c.outputs;
        EndConversionJob(meter, end);
        EXPECT_EQ(meter->IsDeleteOnClose(), c.closes);
        EXPECT_EQ(meter->EndText(), c.shownEnd);
        EXPECT_EQ(meter->GetText(), c.done ? "Import successful." : "working");
        delete meter;
    }
    // A null meter with a default end must be accepted without touching anything.
    EndConversionJob(nullptr, ConversionEnd{});
}

// The failure text of the exception being handled, with and without a head: a
// cancel says nothing, a reason follows the head after the separator.
TEST(ConversionJobEnd, FailureTextOfTheExceptionBeingHandled)
{
    struct Case {
        const char* what;
        std::function<void()> raise;
        std::string head, separator;
        std::string text;
    };
    // CRDPExcept is thrown as a heap pointer, while the other cases throw a value, so
    // CurrentConversionFailure must recognise both forms. A cancel yields an empty text even with
    // a head, a missing message leaves the head alone, and an unknown exception without a head
    // gets "Unknown Error".
    const Case cases[] = {
        {"a cancel", [] { throw new CRDPExcept(RDP_CANCEL, "Cancel"); }, "Unknown error", " ", ""},
        {"a failure, no head", [] { throw new CRDPExcept(RDP_BAD_FORMAT, "Bad format"); }, "", " ", "Bad format"},
        {"a failure after a head", [] { throw new CRDPExcept(RDP_BAD_FORMAT, "Bad format"); }, "Failed", "\n",
         "Failed\nBad format"},
        {"a failure without a message", [] { throw new CRDPExcept(RDP_BAD_FORMAT, ""); }, "Failed", " ", "Failed"},
        {"out of memory", [] { throw std::bad_alloc(); }, "Failed", " ", "Failed out of memory"},
        {"anything else, no head", [] { throw 5; }, "", " ", "Unknown Error"},
        {"anything else after a head", [] { throw 5; }, "Failed", " ", "Failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // "unset" stays only if raise did not throw, which makes the expectation fail.
        std::string text = "unset";
        try {
            c.raise();
        } catch (...) {
            // CurrentConversionFailure reads the exception currently being handled, so it is only
            // meaningful inside the catch block.
            text = ConversionFailureText(CurrentConversionFailure(), c.head, c.separator);
        }
        EXPECT_EQ(text, c.text);
    }
    try {
        throw new CRDPExcept(RDP_BAD_FORMAT, "Bad format");
    } catch (...) {
        // Checks the decoded fields directly rather than the composed text: a failure that is not
        // a cancel, with its cause code and message.
        const ConversionFailure failure = CurrentConversionFailure();
        EXPECT_FALSE(failure.cancel);
        EXPECT_EQ(failure.cause, RDP_BAD_FORMAT);
        EXPECT_EQ(failure.reason, "Bad format");
    }
}
