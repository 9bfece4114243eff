#include "OpenFailure.h"

#include "ConversionJobEnd.h"
#include "MirvaneStrings.h"
#include "conversion/ConversionJob.h"
#include "platform/dialogs/FailureBox.h"

namespace {

// Every converter's table holds the text under this id.
constexpr unsigned kOpenFailedId = 3075;

}  // namespace

std::string OpenFailureText(const std::string& file, const std::string& reason)
{
    std::string text = WithPath(kOpenFailedId, file);
    if (!reason.empty())
        text += "\n" + reason;
    return text;
}

std::string OpenFailureText(const ConversionJob& files)
{
    // The job keeps the error as the file's exception words it: File "<file>": <reason>.
    std::string reason = files.Error();
    const std::string named = "File \"" + files.FailedPath() + "\": ";
    if (reason.compare(0, named.size(), named) == 0) {
        reason.erase(0, named.size());
        if (!reason.empty() && reason.back() == '.')
            reason.pop_back();
    }
    return OpenFailureText(files.FailedPath(), reason);
}

void ShowOpenFailure(const std::string& file, const std::string& reason, const std::string& caption)
{
    plat::ShowFailureBox(OpenFailureText(file, reason), caption);
}
