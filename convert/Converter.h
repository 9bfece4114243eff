#pragma once
// The frame every converter runs in. A converter declares its files, the layers it
// makes, its work and its texts; the road opens the sources, makes the layers in
// the outputs, runs the work, closes the layers, commits, and turns every failure
// into the converter's text (ConversionJob.h has the rules of the files). Its job
// starts through LaunchConverter, on a worker typed by its job record, and ends
// through EndConversionJob.
//
//   int MyToRdp(const MyJob& my, CMeterInfoBase* meter, std::string* error)
//   {
//       Converter c;
//       c.inputs = {{my.input}};
//       c.outputs = {my.output};
//       c.openFailed = [&](const ConversionJob& files) { return OpenFailureText(files); };
//       c.layers = [&] { return std::vector<ConverterLayer>{{width, height, FLOAT32, "..."}}; };
//       c.write = [&](ConversionJob& files, std::string&) { ...rows into files.Layer(0)...; return true; };
//       return RunConverter(c, meter, error);
//   }
//   ConversionEnd MyImportEnd(MyJob& my, CMeterInfo* meter)
//   {
//       return EntryEnd([&](std::string* failure) { return MyToRdp(my, meter, failure); }, {my.output});
//   }
//   inline constexpr auto MyImportWorker = ConverterWorker<MyJob, MyImportEnd>;
//   LaunchConverter(caption, MyImportWorker, std::move(job), outputs, 2);   // GUI thread

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "ConversionJobEnd.h"
#include "conversion/ConversionJob.h"

class CMeterInfo;
class CMeterInfoBase;
class CRDPLayer;

// A source of a converter: opened by the road and read through the job, or (open
// false) a layer the converter bound itself, not opened: the job knows it by the
// file of the layer's view (ConversionJob::AddInput(path, layer)), else by its name.
struct ConverterInput {
    std::string path;
    bool open = true;
    const CRDPLayer* layer = nullptr;
};

// A new layer the road makes in the output of its place, and the text of a layer
// that cannot be made (a size no layer can have counts as one).
struct ConverterLayer {
    long long width = 0;
    long long height = 0;
    int type = 0;
    std::string failure;
};

// Where a converter stopped.
enum class ConverterStage {
    Done,
    Refused,  // an output is an input, or two outputs name one file
    Open,     // an input could not be opened, or an output's temporary made
    Prepare,
    Layer,
    Write,
    Finish,
    Commit,
    Thrown,  // an exception: a cancel, a failure of a file, memory
};

// A step of a converter: false with failure set ("" says nothing).
using ConverterStep = std::function<bool(ConversionJob& files, std::string& failure)>;
using ConverterText = std::function<std::string(const ConversionJob& files)>;

struct Converter {
    std::vector<ConverterInput> inputs;
    std::vector<std::string> outputs;
    ConversionJob::OutputKind kind = ConversionJob::OutputKind::Layer;
    // The text of an Open that failed otherwise than by a refusal (a refusal says
    // ConversionJob::Error(), which names the file).
    ConverterText openFailed;
    // After Open: checks of what was opened.
    ConverterStep prepare;
    // The layers made in outputs 0, 1, ..., reporting to the meter.
    std::function<std::vector<ConverterLayer>()> layers;
    // The text of layer i that could not be made, taken while the output is still
    // there; reason is why no layer file can hold it, or what the system says of its
    // file (a full disk), empty when neither tells. Without one: the layer's
    // failure, and the reason on a line of its own.
    std::function<std::string(const ConversionJob& files, int layer, const std::string& reason)> layerFailed;
    // The work: the rows of the layers, or the outputs' bytes.
    ConverterStep write;
    // After the outputs' layers are closed, before the commit (tags through WritePath).
    ConverterStep finish;
    // The text of a failed Commit; ConversionJob::Error() without one.
    ConverterText commitFailed;
    // The words of an exception that is not a cancel (a cancel says nothing). The
    // road has taken and freed the exception already: failure is all there is of it.
    // Without a hook, or where it answers "", ConversionFailureText(failure) words it.
    std::function<std::string(const ConversionFailure& failure)> thrown;
};

// Runs a converter on a job of its own. 0, or -1 with error set ("" for a cancel,
// or where a step said nothing) and every old file as it was; stage says where it
// stopped. An exception is taken here, whatever the hooks do, and only a cancel
// says nothing.
int RunConverter(const Converter& converter, CMeterInfoBase* meter, std::string* error,
                 ConverterStage* stage = nullptr);
// The same from the layers on, for files already open (their layers may be made
// already): on a failure the files are discarded.
int RunConverterOn(ConversionJob& files, const Converter& converter, CMeterInfoBase* meter, std::string* error,
                   ConverterStage* stage = nullptr);

// Binds layer to the file at path to be read, as a converter binds a source of
// its own before its job: true when bound, else false with failure set, naming the
// file ("" for a cancel): why no layer binds there, or the reason of a page of it
// that could not be read, under the frame's guard.
bool BindSourceLayer(CRDPLayer& layer, const std::string& path, std::string& failure);

// text, then on a line of its own why output i's file could not take the tags
// written after its layer closed, where the system says (a full disk, a file size
// limit).
std::string UnwrittenTagsText(const std::string& text, ConversionJob& files, int i);

// The end of a job whose entry, run(&failure), answers 0 when written, else -1
// with the failure's text; View opens outputs, the failure's box has caption.
template <class Entry>
ConversionEnd EntryEnd(Entry run, std::vector<std::string> outputs = {}, std::string caption = {})
{
    ConversionEnd end;
    end.done = run(&end.failure) == 0;
    end.outputs = std::move(outputs);
    end.caption = std::move(caption);
    return end;
}

// The worker of a converter: takes its job record and runs Work on the job's
// thread; a Work that answers a ConversionEnd has the job's progress window ended
// with it, any other ends the job itself (a preview).
template <class Job, auto Work>
void ConverterWorker(Job* job, CMeterInfo* meter)
{
    const std::unique_ptr<Job> owned(job);
    if constexpr (std::is_same_v<decltype(Work(*owned, meter)), ConversionEnd>)
        EndConversionJob(meter, Work(*owned, meter));
    else
        Work(*owned, meter);
}

namespace converterroad {

// A job record with its worker, as the job list runs it.
class Task {
public:
    virtual ~Task() = default;
    virtual void Work(CMeterInfo* meter) = 0;
};

template <class Job>
class TaskOf final : public Task {
public:
    TaskOf(void (*worker)(Job*, CMeterInfo*), std::unique_ptr<Job> job) : m_worker(worker), m_job(std::move(job)) {}
    void Work(CMeterInfo* meter) override { m_worker(m_job.release(), meter); }

private:
    void (*m_worker)(Job*, CMeterInfo*);
    std::unique_ptr<Job> m_job;
};

void Launch(const std::string& name, std::unique_ptr<Task> task, const std::vector<std::string>* outputs,
            int stretchType);

}  // namespace converterroad

// Starts worker on job with a progress window whose View opens each of outputs in
// an image viewer of its own with stretchType (RunConversion). GUI thread.
template <class Job>
void LaunchConverter(const std::string& name, void (*worker)(Job*, CMeterInfo*), std::unique_ptr<Job> job,
                     std::vector<std::string> outputs, int stretchType)
{
    converterroad::Launch(name, std::make_unique<converterroad::TaskOf<Job>>(worker, std::move(job)), &outputs,
                          stretchType);
}
// The same for a job that offers nothing to view (an export, a preview).
template <class Job>
void LaunchConverter(const std::string& name, void (*worker)(Job*, CMeterInfo*), std::unique_ptr<Job> job)
{
    converterroad::Launch(name, std::make_unique<converterroad::TaskOf<Job>>(worker, std::move(job)), nullptr, 0);
}
