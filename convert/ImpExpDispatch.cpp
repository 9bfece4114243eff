/*
 * Turns a pair of format codes into a converter call, and checks a request before it starts. The
 * row table is built once from the descriptors, one row per offered import or export. FindRow
 * resolves a pair against it, redirecting an input that is imported as another format.
 * CheckExecute refuses in a fixed order: missing choices, empty names, absent input, then the
 * job's own refusal. Otherwise it lists one overwrite question for each existing output; the
 * caller asks them before calling DispatchConversion.
 */
#include "ImpExpDispatch.h"

#include <filesystem>
#include <system_error>

#include "ConverterDialog.h"
#include "conversion/ConversionJob.h"
#include "MirvaneStrings.h"

namespace {

// One row for each conversion a descriptor offers, made on first use; tests put
// stand-in entries in them.
std::vector<ConverterRow>& Rows()
{
    // A function-local static is built on its first call. Its rows stay mutable so
    // SetConverterEntry can replace an entry in place.
    static std::vector<ConverterRow> rows = [] {
        std::vector<ConverterRow> made;
        for (const FormatDescriptor* format : Formats()) {
            if (const FormatConversion& c = format->fromLayer; c.Offered())
                made.push_back({FORMAT_RDP, format->code, c.entryName, c.outputFirst, c.entry});
            if (const FormatConversion& c = format->toLayer; c.Offered())
                made.push_back({format->code, FORMAT_RDP, c.entryName, c.outputFirst, c.entry});
        }
        return made;
    }();
    return rows;
}

ConverterRow* FindRow(int inputCode, int outputCode)
{
    // An input imported as another format goes to that format's import.
    const FormatDescriptor* input = FindFormat(inputCode);
    // Only imports are redirected. For an input whose importedAs is 0, the pair (input, 7) is
    // looked up as (0, 7).
    if (outputCode == FORMAT_RDP && input && FindFormat(input->importedAs))
        inputCode = input->importedAs;
    // A linear search in which the first matching row wins. A pair with no conversion, such as two
    // non-layer formats, finds none.
    for (ConverterRow& row : Rows())
        if (row.inputCode == inputCode && row.outputCode == outputCode)
            return &row;
    return nullptr;
}

bool Exists(const std::string& path)
{
    std::error_code error;
    // The error_code overload answers false instead of throwing when the path cannot be checked.
    return std::filesystem::exists(path, error);
}

}  // namespace

const ConverterRow* FindConverterRow(int inputCode, int outputCode)
{
    return FindRow(inputCode, outputCode);
}

bool DispatchConversion(int inputCode, int outputCode, const std::string& inputPath,
                        const std::string& outputPath)
{
    const ConverterRow* row = FindRow(inputCode, outputCode);
    if (!row || !row->entry)
        return false;
    // outputFirst puts the paths in the entry's own order. The entry's answer is ignored, so true
    // only means an entry was called.
    if (row->outputFirst)
        row->entry(outputPath.c_str(), inputPath.c_str());
    else
        row->entry(inputPath.c_str(), outputPath.c_str());
    return true;
}

ConverterEntry SetConverterEntry(int inputCode, int outputCode, ConverterEntry entry)
{
    ConverterRow* row = FindRow(inputCode, outputCode);
    if (!row)
        return nullptr;
    // The old entry is returned so a caller can put it back afterwards.
    const ConverterEntry previous = row->entry;
    row->entry = entry;
    return previous;
}

std::vector<std::string> DispatchedOutputs(int inputCode, int outputCode, const std::string& outputPath)
{
    // Only an export whose descriptor has exportFiles lists extra files. Every import and every
    // other pair writes outputPath alone.
    if (const FormatDescriptor* output = FindFormat(outputCode);
        inputCode == FORMAT_RDP && output && output->fromLayer.Offered() && output->exportFiles)
        return output->exportFiles(outputPath);
    return {outputPath};
}

ExecuteVerdict CheckExecute(const ExecuteRequest& request)
{
    ExecuteVerdict verdict;
    // Each refusal sets both the string id and its text, with tail appended for details such as
    // the path.
    auto refuse = [&](unsigned id, const std::string& tail = {}) {
        verdict.refusalId = id;
        verdict.message = LoadMirvaneString(id) + tail;
        return verdict;
    };
    if (!request.inputChosen)
        return refuse(IDS_SELECT_INPUT);
    if (!request.outputNamed)
        return refuse(IDS_SELECT_OUTPUT);
    if (request.inputPath.empty() || request.outputPath.empty())
        return refuse(IDS_NAMES_EMPTY);
    // A folder is no input file either.
    std::error_code error;
    // With error_code, a path that cannot be inspected counts as no directory rather than
    // throwing.
    if (!Exists(request.inputPath) || std::filesystem::is_directory(request.inputPath, error))
        return refuse(IDS_INPUT_NOT_FOUND, "\n" + request.inputPath);
    // The job sees the input and every file the converter will write, so its refusal covers an
    // export's extra files too.
    ConversionJob files;
    files.AddInput(request.inputPath);
    for (const std::string& output : DispatchedOutputs(request.inputCode, request.outputCode, request.outputPath))
        files.AddOutput(output);
    // This refusal has no string id; Refused() still catches it through the non-empty message.
    if (std::string refusal = files.Refusal(); !refusal.empty()) {
        verdict.message = std::move(refusal);
        return verdict;
    }
    // The questions are only collected here; asking them is the caller's part.
    for (const std::string& existing : files.ExistingOutputs())
        verdict.replaceQuestions.push_back(ReplaceQuestion(existing));
    verdict.inputCode = request.inputCode;
    verdict.outputCode = request.outputCode;
    verdict.inputPath = request.inputPath;
    verdict.outputPath = request.outputPath;
    return verdict;
}
