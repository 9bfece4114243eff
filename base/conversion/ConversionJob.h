#pragma once
// The files of one conversion job (an import, an export, a file operation, a
// segment save): its inputs, opened once and read through those descriptors, and
// its outputs, written as temporaries beside their targets and committed together
// only when the job succeeds. A failure, a cancel or a crash leaves every old file as it was
// and no temporary, once the next start has finished or undone what a kill cut short.
//
//   ConversionJob job;
//   const int in = job.AddInput(source);
//   const int out = job.AddOutput(target);
//   if (!job.Refusal().empty()) ...           // before anything is written; the dialog
//   for (auto& name : job.ExistingOutputs())  // asks about each of these
//   if (!job.Open()) ... job.Error() ...      // inputs opened, temporaries made
//   layer.CreateLayer(job.Output(out), w, h, type, 7);
//   ... read job.Input(in) / job.ReadAt(in, ...) from any thread, fill, close ...
//   if (!job.Commit()) ... job.Error() ...    // all outputs replace their targets
//   // Without Commit (a failure, a cancel, an exception) the destructor discards.
//
// Files are compared as files: by device and inode where they exist, by their path
// with symbolic links and "." / ".." resolved where they do not yet. An output that
// is an input is refused, as are two outputs naming one file. Names that differ
// only in letter case are different files unless the file system makes them one.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/files/FileKey.h"
#include "platform/files/MappedFile.h"
#include "platform/files/ReplacingFile.h"
#include "platform/files/WriteWatch.h"
#include "files/OrderFile.h"
#include "layer/RDPLayer.h"

class CMeterInfoBase;
struct stat;

class ConversionJob final {
public:
    enum class OutputKind {
        Layer,  // a raster layer file: the target's display caches go when it is committed
        Plain,  // any other file
    };
    // Where Open or Commit failed.
    enum class Failure {
        None,
        Refused,  // Refusal() was not empty
        Input,    // an input could not be opened (FailedPath() names it)
        Output,   // an output's temporary could not be made or committed
    };

    ConversionJob() = default;
    // Discards every output not committed.
    ~ConversionJob();
    // Owns open files and temporaries: neither copied nor moved.
    ConversionJob(const ConversionJob&) = delete;
    ConversionJob& operator=(const ConversionJob&) = delete;

    // Registration, before Open. Each answers the file's index among its kind.
    // An input registered with open false is compared with the outputs but not
    // opened: the job reads it by other means, and knows it by its name.
    int AddInput(const std::string& path, bool open = true);
    // An input the job reads through a view bound before it began (a layer's, its
    // rows; view: any address inside a plat::MappedFile view): known by the view's
    // own file, whatever its name names now (renamed, replaced), through a descriptor
    // of that file the job keeps; not opened. Where view lies in no view of a file
    // (a layer in memory), as AddInput(path, false). Where the job can have no
    // descriptor of its own (the process at its limit of descriptors), Open fails
    // with the input and the system's reason.
    int AddInput(const std::string& path, const void* view);
    int AddInput(const std::string& path, const CRDPLayer& layer);
    int AddOutput(const std::string& path, OutputKind kind = OutputKind::Layer);

    // Empty when the outputs may be written; else the refusal, naming the file: an
    // output that is an input, or two outputs that name one file. Nothing is opened.
    std::string Refusal() const;
    // The outputs that exist now, as they were named, in order: the overwrite
    // question asks about each of them.
    std::vector<std::string> ExistingOutputs() const;

    // Checks the files again, opens every input read-only and makes every output's
    // temporary. False with Error() and FailureKind() set and nothing left behind.
    bool Open();

    // The input as opened by Open (not for an input registered with open false). Readers on any thread read it with ReadAt or
    // pread on its descriptor (or a dup of it); nobody opens it again by name.
    // Throw FileException* (EBADF) while the job is not open.
    COrderFile& Input(int i);
    int InputFd(int i) { return Input(i).GetHandle(); }
    const std::string& InputPath(int i) const { return m_inputs.at(std::size_t(i)).path; }
    // Reads up to bytes at offset of input i, from any thread; answers how many the
    // file holds there (fewer only at its end). Throws FileException* on a failure,
    // and where the file ends before the length it had when opened (another program
    // cut it short: plat::kCutShortReason).
    std::int64_t ReadAt(int i, std::int64_t offset, void* buf, std::int64_t bytes);
    // The first input that is now shorter than when the job was opened (another
    // program cut it short), or -1.
    int CutShortInput() const;
    // The first input whose bytes changed since the job opened it, or -1: a write to
    // it heard on this machine (inotify IN_MODIFY, from Open on), or, for what no
    // event reaches (a write from another machine), its device and inode, length or
    // modification time moved. What was read of it may mix two files. Where writes
    // to it are heard (WritesHeard), a change of its metadata alone (mode, owner,
    // access time, links, names) is none: the file read is the one the job's
    // descriptor (or the view's) holds. Where they may not be, its change time moved
    // too: a write whose modification time was set back moves it. An input known by
    // its name alone is changed too when its name now names another file or none.
    int ChangedInput();
    // Whether every write to input i is heard while the job is open: it is watched,
    // on a file system of this machine alone (plat::OneMachineFileSystem). False where
    // the system gave no watch (its inotify limits), the watch went (its file system
    // unmounted), on a file system others write to (FUSE, NFS, SMB, 9p), and for an
    // input known by its name alone.
    bool WritesHeard(int i) const { return m_inputs.at(std::size_t(i)).heard; }
    // The first input a mapped read of which failed since the job opened it, on any
    // thread of the process, or -1; reason receives why. Zeros stood in for the lost
    // page for every reader until the failure was told. Open counts before it maps
    // any lost page back, so a read failing at any moment of Open counts; zeros whose
    // file's pages could not be mapped back count at every restore that fails, with
    // the system's reason.
    int UnreadInput(std::string& reason) const;

    // The output's writer: write through Out() or Map(), or create a layer in it
    // (CRDPLayer::CreateLayer(job.Output(i), ...)).
    // Throws FileException* (EBADF) while the job is not open.
    plat::ReplacingFile& Output(int i);
    // A new layer in output i (CRDPLayer::CreateLayer(Output(i), ...)) reporting to
    // meter, held by the job as Layer(i); the rows, or null when it cannot be made.
    // Close it before Commit. A layer still bound when the job is discarded (a
    // failure, a cancel, an exception unwinding the job) is only unbound, never
    // finished: its temporary goes with the output.
    void** CreateLayer(int i, int width, int height, int type, int flags, CMeterInfoBase* meter = nullptr);
    // Why output i's file cannot be given length bytes, as the system says (a full
    // disk, a file size limit); "" when it takes them. The file keeps its length.
    std::string RoomProblem(int i, std::int64_t length);
    // Why a new layer of width x height samples of type was not made in output i:
    // why no layer file can hold it, else RoomProblem for its size.
    std::string LayerProblem(int i, long long width, long long height, int type);
    // Why output i's file could not take the tags written after its layer closed.
    std::string TagProblem(int i);
    // The layer of output i.
    CRDPLayer& Layer(int i) { return m_layers.at(std::size_t(i)); }
    // The layers of every output, in output order.
    std::span<CRDPLayer> Layers() { return m_layers; }
    // The name the output was registered by.
    const std::string& OutputPath(int i) const { return m_outputs.at(std::size_t(i)).path; }
    // Where the output is written until Commit: path-based writers (tags) use this.
    const std::string& WritePath(int i) { return Output(i).TempPath(); }
    bool IsOpen() const { return m_open; }
    int Inputs() const { return int(m_inputs.size()); }
    int Outputs() const { return int(m_outputs.size()); }

    // Flushes every output to disk, then renames each over its target (the files
    // written through layers must be closed first), all or nothing; an input cut short
    // since Open (whose pages past the cut may have read as zeros), or whose bytes
    // changed since Open (ChangedInput), or a mapped read of which failed anywhere in the process
    // since Open (UnreadInput), fails it first: Failure::Input, FailedPath() names the
    // input, Error() says "cut short", "changed while it was read" or the read's
    // failure. A failure at any
    // step puts every old file back, and a kill in the middle is finished or undone
    // by the next start (plat::ReplacingFile::CommitAll). False with Error() and
    // FailedPath() set when a step fails. The inputs are closed.
    bool Commit();
    // Removes every temporary now (a cancel or a failure); closes the inputs.
    void Discard();
    bool Committed() const { return m_committed; }

    const std::string& Error() const { return m_error; }
    Failure FailureKind() const { return m_failure; }
    // The file a failure concerns, as named.
    const std::string& FailedPath() const { return m_failedPath; }

private:
    // What an input was when the job opened it.
    struct Seen {
        plat::FileId id;
        std::int64_t length = -1;   // -1: not known (an input not opened that was not there)
        std::int64_t modified = 0;  // modification time, in nanoseconds
        std::int64_t changed = 0;   // change time, in nanoseconds
        std::uint64_t failedReads = 0;  // plat::FailedViewReads of the file
    };
    struct In {
        std::string path;
        bool open = true;
        std::unique_ptr<COrderFile> file;
        int viewFd = -1;     // the file of the view it is read through (owned), or -1
        int viewError = 0;   // why viewFd could not be had (errno), or 0
        plat::WriteWatch watch;  // while the job is open
        bool heard = false;      // every write to it is heard (WritesHeard)
        Seen seen;
    };
    static Seen SeenOf(const struct stat& st);
    // The descriptor the input is read through (Open's, or its view's); -1: known by name.
    static int FdOf(const In& in);
    // Watches input in for writes from now on, where the system gives a watch.
    static void Watch(In& in);
    struct Out {
        std::string path;
        OutputKind kind = OutputKind::Layer;
        std::unique_ptr<plat::ReplacingFile> file;
    };
    bool Fail(Failure kind, const std::string& path, const std::string& error);
    void CloseInputs();

    std::vector<In> m_inputs;
    std::vector<Out> m_outputs;
    std::vector<CRDPLayer> m_layers;  // one for each output
    bool m_open = false;
    bool m_committed = false;
    Failure m_failure = Failure::None;
    std::string m_error;
    std::string m_failedPath;
};

// Inside a catch block: what the exception being handled says, as a job's end
// tells it. Frees a caught plat::Exception.
struct ConversionFailure {
    bool cancel = false;  // a confirmed Abort: the job ends silently
    int cause = 0;        // the cause of a plat::Exception (GetError)
    std::string reason;   // its message, "out of memory", or "" for any other exception
    std::string file;     // the file a plat::FileException names, which reason names too
};
ConversionFailure CurrentConversionFailure();

// What a failure says of an input that another program cut short while it was read.
std::string CutShortText(const std::string& path);
// The reason of an input that another program changed while a job read it.
inline constexpr char kChangedWhileReadReason[] = "changed while it was read";
// What a failure says of such an input: the file and kChangedWhileReadReason.
std::string ChangedText(const std::string& path);
// What a failure says of an input a read of which failed: the file and reason.
std::string UnreadText(const std::string& path, const std::string& reason);

// The identity of a path as a conversion compares it: the file's device and
// inode when it exists (symbolic links followed), else its resolved full path.
using ConversionFileKey = plat::FileKey;
inline ConversionFileKey ConversionKeyOf(const std::string& path)
{
    return plat::FileKeyOf(path);
}
