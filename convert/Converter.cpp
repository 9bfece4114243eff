#include "Converter.h"

#include <cstring>

#include "jobs/Run.h"
#include "layer/RDPLayer.h"
#include "layer/RDPLayerWriter.h"
#include "platform/errors/Exception.h"
#include "platform/files/ReplacingFile.h"

namespace {

int Stop(ConverterStage* stage, ConverterStage where)
{
    if (stage)
        *stage = where;
    return where == ConverterStage::Done ? 0 : -1;
}

// Room a new layer's tags may take beyond what its file reserves.
constexpr std::int64_t kTagRoom = std::int64_t(1) << 20;

// What the system says when out's file is given length bytes (a full disk, a file
// size limit); "" when it takes them. The file keeps its length.
std::string RoomProblem(plat::ReplacingFile& out, std::int64_t length)
{
    std::string reason;
    std::int64_t kept = -1;
    try {
        plat::File& f = out.Out();
        kept = f.GetLength();
        f.Reserve(length);
    } catch (plat::FileException* e) {
        reason = !e->m_strReason.empty() ? e->m_strReason
                 : e->m_lOsError != 0   ? std::string(std::strerror(e->m_lOsError))
                                        : std::string();
        e->Delete();
    } catch (...) {
        CurrentConversionFailure();
    }
    try {
        if (kept >= 0)
            out.Out().SetLength(kept);
    } catch (...) {
        CurrentConversionFailure();
    }
    return reason;
}

// Why a layer l was not made in out: why no layer file can hold it, else what the
// system says when out is given the layer's size; "" when neither tells.
std::string LayerProblem(plat::ReplacingFile& out, const ConverterLayer& l)
{
    const std::string reason = rdpwrite::LayerSizeProblem(l.width, l.height, l.type, true);
    const auto shape = l.width < 1 || l.height < 1 || !reason.empty()
                           ? std::nullopt
                           : rdpwrite::MakeShape(int(l.width), int(l.height), l.type, true);
    return shape ? RoomProblem(out, rdpwrite::FreshFileSize(*shape)) : reason;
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

// The job list's entry of every converter: the one place a job record is its type again.
void RunTask(void* data, CMeterInfo* meter)
{
    const std::unique_ptr<converterroad::Task> task(static_cast<converterroad::Task*>(data));
    task->Work(meter);
}

}  // namespace

std::string UnwrittenTagsText(const std::string& text, ConversionJob& files, int i)
{
    std::string reason;
    try {
        reason = RoomProblem(files.Output(i), files.Output(i).Out().GetLength() + kTagRoom);
    } catch (...) {
        CurrentConversionFailure();
    }
    return reason.empty() ? text : text + "\n" + reason;
}

int RunConverter(const Converter& converter, CMeterInfoBase* meter, std::string* error, ConverterStage* stage)
{
    std::string scratch;
    std::string& text = error ? *error : scratch;
    text.clear();
    ConversionJob files;
    for (const ConverterInput& input : converter.inputs)
        files.AddInput(input.path, input.open);
    for (const std::string& output : converter.outputs)
        files.AddOutput(output, converter.kind);
    if (!files.Open()) {
        const bool refused = files.FailureKind() == ConversionJob::Failure::Refused;
        text = refused || !converter.openFailed ? files.Error() : converter.openFailed(files);
        return Stop(stage, refused ? ConverterStage::Refused : ConverterStage::Open);
    }
    return RunConverterOn(files, converter, meter, error, stage);
}

int RunConverterOn(ConversionJob& files, const Converter& converter, CMeterInfoBase* meter, std::string* error,
                   ConverterStage* stage)
{
    std::string scratch;
    std::string& text = error ? *error : scratch;
    text.clear();
    // Whatever was made goes with the job's temporaries.
    const auto fail = [&](ConverterStage where) {
        files.Discard();
        return Stop(stage, where);
    };
    try {
        if (converter.prepare && !converter.prepare(files, text))
            return fail(ConverterStage::Prepare);
        if (converter.layers) {
            const std::vector<ConverterLayer> layers = converter.layers();
            for (std::size_t i = 0; i < layers.size(); ++i) {
                const ConverterLayer& l = layers[i];
                if (l.width < 1 || l.height < 1 || l.width > INT_MAX || l.height > INT_MAX ||
                    !files.CreateLayer(int(i), int(l.width), int(l.height), l.type, 7, meter)) {
                    const std::string reason = LayerProblem(files.Output(int(i)), l);
                    text = converter.layerFailed      ? converter.layerFailed(files, int(i), reason)
                           : reason.empty()           ? l.failure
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
        // Nothing after the commit may report a cancel: the files are replaced by then.
        if (!files.Commit()) {
            text = converter.commitFailed ? converter.commitFailed(files) : files.Error();
            return fail(ConverterStage::Commit);
        }
        return Stop(stage, ConverterStage::Done);
    } catch (...) {
        text = ThrownText(converter, CurrentConversionFailure());
        return fail(ConverterStage::Thrown);
    }
}

void converterroad::Launch(const std::string& name, std::unique_ptr<Task> task,
                           const std::vector<std::string>* outputs, int stretchType)
{
    if (outputs)
        RunConversion(name, RunTask, task.release(), *outputs, stretchType);
    else
        Run(name, RunTask, task.release());
}
