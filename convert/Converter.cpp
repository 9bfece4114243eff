#include "Converter.h"

#include "FileProblems.h"
#include "OpenFailure.h"
#include "jobs/Run.h"
#include "layer/RDPLayer.h"
#include "platform/errors/Exception.h"
#include "platform/errors/FaultGuard.h"

namespace {

int Stop(ConverterStage* stage, ConverterStage where)
{
    if (stage)
        *stage = where;
    return where == ConverterStage::Done ? 0 : -1;
}

// The words of an exception the road took: none for a cancel, else the hook's, or
// the failure's own where the hook has none (or throws itself).
std::string ThrownText(const Converter& converter, const ConversionFailure& failure)
{
    if (failure.cancel)
        return {};
    std::string words;
    if (converter.thrown) {
        try {
            words = converter.thrown(failure);
        } catch (...) {
            CurrentConversionFailure();
            words.clear();
        }
    }
    return words.empty() ? ConversionFailureText(failure) : words;
}

// Whatever was made goes with the job's temporaries. A source that another program
// cut short meanwhile is the reason of a failure while it was read, whatever the
// reader made of the bytes it found.
int Fail(ConversionJob& files, const Converter& converter, std::string& text, ConverterStage* stage,
         ConverterStage where)
{
    ConversionFailure cut;
    if (where == ConverterStage::Prepare || where == ConverterStage::Write || where == ConverterStage::Thrown) {
        if (const int input = files.CutShortInput(); input >= 0) {
            cut.file = files.InputPath(input);
            cut.reason = CutShortText(cut.file);
        }
    } else if (where == ConverterStage::Commit && files.FailureKind() == ConversionJob::Failure::Input) {
        cut.file = files.FailedPath();
        cut.reason = files.Error();
    }
    if (!cut.reason.empty())
        text = ThrownText(converter, cut);
    files.Discard();
    return Stop(stage, where);
}

// The job list's entry of every converter: the one place a job record is its type again.
void RunTask(void* data, CMeterInfo* meter)
{
    const std::unique_ptr<converterroad::Task> task(static_cast<converterroad::Task*>(data));
    task->Work(meter);
}

}  // namespace

std::string UnwrittenTagsText(const std::string& text, ConversionJob& files, int i)
{
    const std::string reason = files.TagProblem(i);
    return reason.empty() ? text : text + "\n" + reason;
}

namespace {

// The steps from the layers on, for files open.
int RunSteps(ConversionJob& files, const Converter& converter, CMeterInfoBase* meter, std::string& text,
             ConverterStage* stage);

// Runs body, which answers a stage's Stop, with every exception taken: a page of a
// mapped source that cannot be read is thrown as the failure of its file, here or
// on a helper thread, and told as every failure of a file.
template <class Body>
int Guarded(ConversionJob& files, const Converter& converter, std::string& text, ConverterStage* stage,
            const Body& body)
{
    try {
        return plat::CallMappedReadGuarded(body);
    } catch (const plat::HardwareFault&) {
        // A fault of no file is a bug: the thread's guard tells it, the temporaries gone.
        files.Discard();
        throw;
    } catch (...) {
        const ConversionFailure failure = CurrentConversionFailure();
        text = ThrownText(converter, failure);
        if (failure.cancel || !files.IsOpen()) {
            files.Discard();
            return Stop(stage, ConverterStage::Thrown);
        }
        return Fail(files, converter, text, stage, ConverterStage::Thrown);
    }
}

}  // namespace

bool BindSourceLayer(CRDPLayer& layer, const std::string& path, std::string& failure)
{
    failure.clear();
    try {
        if (plat::CallMappedReadGuarded([&] { return layer.OpenLayer(path.c_str(), 0) != nullptr; }))
            return true;
        failure = OpenFailureText(path, LayerFileProblem(path));
    } catch (const plat::HardwareFault&) {
        throw;
    } catch (...) {
        failure = ConversionFailureText(CurrentConversionFailure());
    }
    if (!layer.IsEmpty())
        layer.CloseLayer();
    return false;
}

int RunConverter(const Converter& converter, CMeterInfoBase* meter, std::string* error, ConverterStage* stage)
{
    std::string scratch;
    std::string& text = error ? *error : scratch;
    text.clear();
    ConversionJob files;
    for (const ConverterInput& input : converter.inputs)
        if (input.layer)
            files.AddInput(input.path, *input.layer);
        else
            files.AddInput(input.path, input.open);
    for (const std::string& output : converter.outputs)
        files.AddOutput(output, converter.kind);
    return Guarded(files, converter, text, stage, [&] {
        if (!files.Open()) {
            const bool refused = files.FailureKind() == ConversionJob::Failure::Refused;
            text = refused || !converter.openFailed ? files.Error() : converter.openFailed(files);
            return Stop(stage, refused ? ConverterStage::Refused : ConverterStage::Open);
        }
        return RunSteps(files, converter, meter, text, stage);
    });
}

int RunConverterOn(ConversionJob& files, const Converter& converter, CMeterInfoBase* meter, std::string* error,
                   ConverterStage* stage)
{
    std::string scratch;
    std::string& text = error ? *error : scratch;
    text.clear();
    return Guarded(files, converter, text, stage, [&] { return RunSteps(files, converter, meter, text, stage); });
}

namespace {

int RunSteps(ConversionJob& files, const Converter& converter, CMeterInfoBase* meter, std::string& text,
             ConverterStage* stage)
{
    const auto fail = [&](ConverterStage where) { return Fail(files, converter, text, stage, where); };
    if (converter.prepare && !converter.prepare(files, text))
        return fail(ConverterStage::Prepare);
    if (converter.layers) {
        const std::vector<ConverterLayer> layers = converter.layers();
        for (std::size_t i = 0; i < layers.size(); ++i) {
            const ConverterLayer& l = layers[i];
            if (l.width < 1 || l.height < 1 || l.width > INT_MAX || l.height > INT_MAX ||
                !files.CreateLayer(int(i), int(l.width), int(l.height), l.type, 7, meter)) {
                const std::string reason = files.LayerProblem(int(i), l.width, l.height, l.type);
                text = converter.layerFailed ? converter.layerFailed(files, int(i), reason)
                       : reason.empty()      ? l.failure
                                             : l.failure + "\n" + reason;
                return fail(ConverterStage::Layer);
            }
        }
    }
    if (converter.write && !converter.write(files, text))
        return fail(ConverterStage::Write);
    for (int i = 0; i < files.Outputs(); ++i)
        if (!files.Layer(i).IsEmpty())
            files.Layer(i).CloseLayer();
    if (converter.finish && !converter.finish(files, text))
        return fail(ConverterStage::Finish);
    // A source page that could not be read, wherever it was read, fails the job here.
    plat::ThrowPendingPageFault();
    // Nothing after the commit may report a cancel: the files are replaced by then.
    if (!files.Commit()) {
        text = converter.commitFailed ? converter.commitFailed(files) : files.Error();
        return fail(ConverterStage::Commit);
    }
    return Stop(stage, ConverterStage::Done);
}

}  // namespace

void converterroad::Launch(const std::string& name, std::unique_ptr<Task> task,
                           const std::vector<std::string>* outputs, int stretchType)
{
    if (outputs)
        RunConversion(name, RunTask, task.release(), *outputs, stretchType);
    else
        Run(name, RunTask, task.release());
}
