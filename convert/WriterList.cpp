#include "WriterList.h"

#include <cstring>
#include <iterator>

#include "FormatTable.h"
#include "complex/ComplexOps.h"
#include "typechange/TypeChange.h"
#include "view/SegmentSave.h"
#include "window/BitmapExport.h"

namespace {

// A writer the format table does not list, its name taken from its function: a
// rename that leaves the list behind does not build.
#define UNLISTED_WRITER(function, runsAsJob) ProductWriter{(static_cast<void>(&function), #function), runsAsJob}

// The jobs of the library's other launchers (ExternFunction::LaunchComplex and
// LaunchTypeChange), then the writers of the viewer's windows, which have no job of
// the road.
constexpr ProductWriter kUnlisted[] = {
    UNLISTED_WRITER(JoinComplexFiles, true),   UNLISTED_WRITER(DivideComplexFile, true),
    UNLISTED_WRITER(RunTypeChange, true),      UNLISTED_WRITER(SaveSegmentPlanes, false),
    UNLISTED_WRITER(WriteBitmapFile, false),
};

#undef UNLISTED_WRITER

}  // namespace

std::vector<ProductWriter> ProductWriters()
{
    std::vector<ProductWriter> writers;
    const auto listed = [&](const char* entry) {
        for (const ProductWriter& w : writers)
            if (std::strcmp(w.entry, entry) == 0)
                return true;
        return false;
    };
    for (const FormatDescriptor* format : Formats())
        for (const FormatConversion* conversion : {&format->toLayer, &format->fromLayer})
            if (conversion->Offered() && !listed(conversion->entryName))
                writers.push_back({conversion->entryName, true});
    writers.insert(writers.end(), std::begin(kUnlisted), std::end(kUnlisted));
    return writers;
}
