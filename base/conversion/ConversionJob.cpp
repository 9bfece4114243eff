#include "conversion/ConversionJob.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cerrno>
#include <new>
#include <utility>
#include <vector>

#include "platform/errors/Exception.h"
#include "platform/errors/FaultGuard.h"
#include "platform/files/LockReach.h"
#include "platform/threads/ParallelFor.h"
#include "files/TempFiles.h"
#include "layer/RDPExcept.h"
#include "layer/RDPLayerWriter.h"

namespace {

// The text of the exception being handled, which is taken care of.
std::string CaughtText()
{
    try {
        throw;
    } catch (plat::Exception* e) {
        return plat::TakeMessage(e);
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace

// What an input is now, as a job compares it with what it was when opened.
ConversionJob::Seen ConversionJob::SeenOf(const struct stat& st)
{
    constexpr std::int64_t kNano = 1000000000;
    return {plat::FileId{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)}, std::int64_t(st.st_size),
            std::int64_t(st.st_mtim.tv_sec) * kNano + st.st_mtim.tv_nsec,
            std::int64_t(st.st_ctim.tv_sec) * kNano + st.st_ctim.tv_nsec};
}

int ConversionJob::FdOf(const In& in)
{
    return in.file ? in.file->GetHandle() : in.viewFd;
}

ConversionJob::~ConversionJob()
{
    if (!m_committed)
        Discard();
    CloseInputs();
    for (In& in : m_inputs)
        if (in.viewFd >= 0)
            ::close(in.viewFd);
}

int ConversionJob::AddInput(const std::string& path, bool open)
{
    In in;
    in.path = path;
    in.open = open;
    m_inputs.push_back(std::move(in));
    return int(m_inputs.size()) - 1;
}

int ConversionJob::AddInput(const std::string& path, const void* view)
{
    const int i = AddInput(path, false);
    // The view's own descriptor holds its file whatever its name names now; the job
    // keeps one of its own, as the view may go before the job ends.
    std::int64_t offset = 0;
    const int fd = view != nullptr ? plat::ViewFileOf(view, 1, offset) : -1;
    if (fd >= 0) {
        In& in = m_inputs.back();
        in.viewFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        // Its name may name another file by the time the job opens: no stand-in.
        if (in.viewFd < 0)
            in.viewError = errno;
    }
    return i;
}

int ConversionJob::AddInput(const std::string& path, const CRDPLayer& layer)
{
    return AddInput(path, layer.IsEmpty() || layer.IsTemp() ? nullptr : static_cast<const void*>(layer.Pixels()));
}

int ConversionJob::AddOutput(const std::string& path, OutputKind kind)
{
    m_outputs.push_back(Out{path, kind, nullptr});
    m_layers.emplace_back();
    return int(m_outputs.size()) - 1;
}

std::string ConversionJob::Refusal() const
{
    std::vector<ConversionFileKey> inputs;
    for (const In& in : m_inputs) {
        struct stat st {};
        if (in.viewFd >= 0 && ::fstat(in.viewFd, &st) == 0)
            inputs.push_back({true, SeenOf(st).id, {}});
        else
            inputs.push_back(ConversionKeyOf(in.path));
    }
    std::vector<ConversionFileKey> outputs;
    for (std::size_t o = 0; o < m_outputs.size(); ++o) {
        const std::string& name = m_outputs[o].path;
        const ConversionFileKey key = ConversionKeyOf(name);
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            if (!(key == inputs[i]))
                continue;
            std::string text = "The output file is an input of this conversion:\n" + name;
            if (m_inputs[i].path != name)
                text += "\n" + m_inputs[i].path;
            return text;
        }
        for (std::size_t k = 0; k < outputs.size(); ++k)
            if (key == outputs[k])
                return "Two outputs of this conversion name one file:\n" + m_outputs[k].path + "\n" + name;
        outputs.push_back(key);
    }
    return {};
}

std::vector<std::string> ConversionJob::ExistingOutputs() const
{
    std::vector<std::string> names;
    for (const Out& out : m_outputs) {
        struct stat st {};
        if (::stat(out.path.c_str(), &st) == 0)
            names.push_back(out.path);
    }
    return names;
}

bool ConversionJob::Fail(Failure kind, const std::string& path, const std::string& error)
{
    Discard();
    m_failure = kind;
    m_failedPath = path;
    m_error = error;
    return false;
}

bool ConversionJob::Open()
{
    if (m_open || m_committed)
        return Fail(Failure::Output, {}, "the conversion's files are already open");
    m_failure = Failure::None;
    m_error.clear();
    m_failedPath.clear();
    if (std::string refusal = Refusal(); !refusal.empty())
        return Fail(Failure::Refused, {}, refusal);
    for (In& in : m_inputs) {
        if (in.viewError != 0)
            return Fail(Failure::Input, in.path, UnreadText(in.path, std::strerror(in.viewError)));
        if (!in.open)
            continue;
        try {
            in.file = std::make_unique<COrderFile>(in.path.c_str(), plat::File::modeRead);
        } catch (...) {
            return Fail(Failure::Input, in.path, CaughtText());
        }
    }
    // Each input's count of failed reads is taken before any of its pages is mapped
    // back: a read that fails from here on, on any thread and whenever it falls,
    // refuses the job, and one that failed before has its zeros gone before the job
    // reads (or, where they cannot go, is counted again by the restore).
    for (In& in : m_inputs) {
        in.seen = Seen{};
        struct stat st {};
        const int fd = FdOf(in);
        if (fd >= 0 && ::fstat(fd, &st) != 0)
            return Fail(Failure::Input, in.path, std::system_category().message(errno));
        // Read by other means: known by its name, as it is now; not there, nothing to compare.
        if (fd < 0 && (::stat(in.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)))
            continue;
        in.seen = SeenOf(st);
        in.seen.failedReads = plat::FailedViewReads(in.seen.id);
    }
    // Zeros that stand in for a page of a file lost to an earlier read are read by
    // nobody from here on: a read of such a page fails again and is told to its reader.
    plat::RestorePatchedPages();
    // The files opened are the files compared: an input replaced since the check
    // by one of the outputs is caught here, before anything is written.
    for (In& in : m_inputs) {
        const int fd = FdOf(in);
        if (fd < 0)
            continue;
        // Heard from before it is seen: no write falls between the two.
        Watch(in);
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            return Fail(Failure::Input, in.path, std::system_category().message(errno));
        const std::uint64_t failedReads = in.seen.failedReads;
        in.seen = SeenOf(st);
        in.seen.failedReads = failedReads;
        for (const Out& out : m_outputs) {
            const ConversionFileKey key = ConversionKeyOf(out.path);
            if (key.exists && key.id == in.seen.id)
                return Fail(Failure::Refused, {},
                            "The output file is an input of this conversion:\n" + out.path);
        }
    }
    for (Out& out : m_outputs) {
        try {
            out.file = std::make_unique<plat::ReplacingFile>(out.path);
        } catch (...) {
            return Fail(Failure::Output, out.path, CaughtText());
        }
    }
    m_open = true;
    return true;
}

void ConversionJob::Watch(In& in)
{
    // The descriptor's own file, whatever its name names now, followed through renames.
    const int fd = FdOf(in);
    in.watch = plat::WriteWatch(fd);
    // Writes from another machine (or from below a FUSE file system) raise no event here.
    struct statfs fs {};
    in.heard = in.watch.Watching() && ::fstatfs(fd, &fs) == 0 && plat::OneMachineFileSystem((long long)fs.f_type);
}

COrderFile& ConversionJob::Input(int i)
{
    In& in = m_inputs.at(std::size_t(i));
    if (!in.file)
        plat::FileException::ThrowOsError(EBADF, in.path);
    return *in.file;
}

plat::ReplacingFile& ConversionJob::Output(int i)
{
    Out& out = m_outputs.at(std::size_t(i));
    if (!out.file)
        plat::FileException::ThrowOsError(EBADF, out.path);
    return *out.file;
}

std::int64_t ConversionJob::ReadAt(int i, std::int64_t offset, void* buf, std::int64_t bytes)
{
    COrderFile& file = Input(i);
    auto* p = static_cast<unsigned char*>(buf);
    std::int64_t got = 0;
    while (got < bytes) {
        const unsigned chunk = unsigned(std::min<std::int64_t>(bytes - got, std::int64_t(1) << 30));
        const unsigned n = file.ReadAt(offset + got, p + got, chunk);
        got += n;
        if (n < chunk)
            break;
    }
    if (got < bytes && offset + got < m_inputs.at(std::size_t(i)).seen.length)
        plat::FileException::ThrowOsError(EIO, InputPath(i), plat::kCutShortReason);
    return got;
}

int ConversionJob::CutShortInput() const
{
    for (std::size_t i = 0; i < m_inputs.size(); ++i) {
        const In& in = m_inputs[i];
        struct stat st {};
        if (in.seen.length < 0)
            continue;
        const int fd = FdOf(in);
        if (fd >= 0 ? ::fstat(fd, &st) != 0
                    : ::stat(in.path.c_str(), &st) != 0 || !(SeenOf(st).id == in.seen.id))
            continue;
        if (std::int64_t(st.st_size) < in.seen.length)
            return int(i);
    }
    return -1;
}

int ConversionJob::ChangedInput()
{
    for (std::size_t i = 0; i < m_inputs.size(); ++i) {
        In& in = m_inputs[i];
        if (in.seen.length < 0)
            continue;
        if (in.watch.Written())
            return int(i);
        // What no event reaches (a write from another machine) moves its length or
        // its modification time.
        const int fd = FdOf(in);
        struct stat st {};
        if (fd >= 0 ? ::fstat(fd, &st) != 0 : ::stat(in.path.c_str(), &st) != 0)
            return int(i);
        const Seen now = SeenOf(st);
        if (!(now.id == in.seen.id) || now.length != in.seen.length || now.modified != in.seen.modified)
            return int(i);
        // Its change time moves with a change of mode, links or names too, and no byte:
        // compared only where a write may not be heard, which moves it even when its
        // modification time is set back after.
        in.heard = in.heard && in.watch.Watching();
        if (!in.heard && now.changed != in.seen.changed)
            return int(i);
    }
    return -1;
}

int ConversionJob::UnreadInput(std::string& reason) const
{
    for (std::size_t i = 0; i < m_inputs.size(); ++i) {
        const In& in = m_inputs[i];
        if (in.seen.length >= 0 && plat::FailedViewReads(in.seen.id, &reason) != in.seen.failedReads)
            return int(i);
    }
    return -1;
}

void ConversionJob::CloseInputs()
{
    for (In& in : m_inputs) {
        in.file.reset();
        in.watch.Reset();
    }
}

bool ConversionJob::Commit()
{
    if (m_committed)
        return true;
    if (!m_open)
        return Fail(Failure::Output, {}, "the conversion's files are not open");
    if (const int cut = CutShortInput(); cut >= 0)
        return Fail(Failure::Input, InputPath(cut), CutShortText(InputPath(cut)));
    // What was read of a source written meanwhile may be two files in one.
    if (const int changed = ChangedInput(); changed >= 0)
        return Fail(Failure::Input, InputPath(changed), ChangedText(InputPath(changed)));
    // Another thread's failed read of an input left zeros where this job read it.
    std::string reason;
    if (const int unread = UnreadInput(reason); unread >= 0)
        return Fail(Failure::Input, InputPath(unread), UnreadText(InputPath(unread), reason));
    // Every output is on disk before any of them replaces its target. The
    // outputs are flushed side by side, so their writes to the disk overlap;
    // the first failing one, in output order, is reported.
    std::vector<std::string> failures(m_outputs.size());
    std::vector<char> failed(m_outputs.size(), 0);
    const int64_t count = int64_t(m_outputs.size());
    plat::ParallelFor(count, 1, int(std::min<int64_t>(count, plat::ParallelThreads())),
                      [&](int64_t first, int64_t end, int) {
                          for (int64_t i = first; i < end; ++i) {
                              try {
                                  m_outputs[size_t(i)].file->Flush();
                              } catch (...) {
                                  failures[size_t(i)] = CaughtText();
                                  failed[size_t(i)] = 1;
                              }
                          }
                      });
    for (size_t i = 0; i < m_outputs.size(); ++i)
        if (failed[i])
            return Fail(Failure::Output, m_outputs[i].path, failures[i]);
    CloseInputs();
    // All outputs replace their targets, or none does, even after a kill.
    std::vector<plat::ReplacingFile*> files;
    for (Out& out : m_outputs)
        files.push_back(out.file.get());
    int failedAt = -1;
    try {
        plat::ReplacingFile::CommitAll(files, &failedAt);
    } catch (...) {
        const std::string text = CaughtText();
        return Fail(Failure::Output, failedAt >= 0 ? m_outputs[size_t(failedAt)].path : std::string(), text);
    }
    // The display caches described the files just replaced.
    for (const Out& out : m_outputs)
        if (out.kind == OutputKind::Layer)
            DeleteTMPFiles(0, out.path);
    m_committed = true;
    m_open = false;
    return true;
}

std::string ConversionJob::RoomProblem(int i, std::int64_t length)
{
    std::string reason;
    std::int64_t kept = -1;
    try {
        plat::File& f = Output(i).Out();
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
            Output(i).Out().SetLength(kept);
    } catch (...) {
        CurrentConversionFailure();
    }
    return reason;
}

std::string ConversionJob::LayerProblem(int i, long long width, long long height, int type)
{
    const std::string reason = rdpwrite::LayerSizeProblem(width, height, type, true);
    const auto shape = width < 1 || height < 1 || width > INT_MAX || height > INT_MAX || !reason.empty()
                           ? std::nullopt
                           : rdpwrite::MakeShape(int(width), int(height), type, true);
    if (!shape)
        return reason;
    if (std::string room = RoomProblem(i, rdpwrite::FreshFileSize(*shape)); !room.empty())
        return room;
    // The layer is bound through a view of the file: a file whose pages cannot be
    // read back (a disk or network error) says so.
    try {
        char page[4096];
        Output(i).Out().ReadAt(0, page, sizeof page);
    } catch (plat::FileException* e) {
        std::string why = e->m_lOsError != 0 ? std::string(std::strerror(e->m_lOsError)) : e->m_strReason;
        e->Delete();
        return why;
    } catch (...) {
        CurrentConversionFailure();
    }
    return {};
}

std::string ConversionJob::TagProblem(int i)
{
    // Room a new layer's tags may take beyond what its file reserves.
    constexpr std::int64_t kTagRoom = std::int64_t(1) << 20;
    try {
        return RoomProblem(i, Output(i).Out().GetLength() + kTagRoom);
    } catch (...) {
        CurrentConversionFailure();
        return {};
    }
}

void** ConversionJob::CreateLayer(int i, int width, int height, int type, int flags, CMeterInfoBase* meter)
{
    plat::ReplacingFile& out = Output(i);
    CRDPLayer& layer = Layer(i);
    layer.SetMeterInfo(meter);
    return layer.CreateLayer(out, width, height, type, flags);
}

ConversionFailure CurrentConversionFailure()
{
    ConversionFailure failure;
    try {
        throw;
    } catch (plat::Exception* e) {
        if (const auto* file = dynamic_cast<plat::FileException*>(e))
            failure.file = file->m_strFileName;
        failure.cause = GetError(e, failure.reason);
        e->Delete();
        failure.cancel = failure.cause == RDP_CANCEL;
    } catch (const std::bad_alloc&) {
        failure.reason = "out of memory";
    } catch (...) {
    }
    return failure;
}

namespace {

std::string FileText(const std::string& path, plat::FileException::Cause cause, const char* reason)
{
    plat::FileException e(cause, 0, path);
    e.m_bAutoDelete = false;
    e.m_strReason = reason;
    char buf[1024] = {};
    e.GetErrorMessage(buf, sizeof buf);
    return buf;
}

}  // namespace

std::string CutShortText(const std::string& path)
{
    return FileText(path, plat::FileException::endOfFile, plat::kCutShortReason);
}

std::string ChangedText(const std::string& path)
{
    return FileText(path, plat::FileException::genericException, kChangedWhileReadReason);
}

std::string UnreadText(const std::string& path, const std::string& reason)
{
    return FileText(path, plat::FileException::genericException, reason.c_str());
}

void ConversionJob::Discard()
{
    for (CRDPLayer& layer : m_layers)
        layer.DestroyLayer();
    for (Out& out : m_outputs)
        if (out.file) {
            out.file->Discard();
            out.file.reset();
        }
    CloseInputs();
    m_open = false;
}
