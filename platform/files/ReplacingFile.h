#pragma once
// The one way to write a file that replaces another. The new contents go to a
// hidden temporary file beside the target (".name.pid.n.r.tag.part", the tag of the
// writer's host, TempRegistry.h), which is renamed over the target only when
// complete: whoever has the old file open or mapped keeps it intact (truncating a
// mapped file kills the mapper), and a failure or a cancel leaves the old file, or
// no file, as it was.
//
//   plat::ReplacingFile out(path);        // refuses a target it may not replace
//   out.Out().Reserve(size);              // space first, then write through Out()...
//   plat::MappedFile& view = out.Map(size, false);   // ...or through a mapping
//   out.Commit();                         // flushed to disk, then renamed
//
// - A symbolic link stays as it is: the file it points to is replaced.
// - An existing target keeps its permission bits. A target that is not a regular
//   file, that this process may not write, or that carries no write permission at
//   all (a read-only file, even for the superuser) is refused.
// - User data is flushed to disk before the rename. A regenerable file (a display
//   cache) is not: it proves itself valid by a header written after its data.
// - Every failure throws FileException* with the OS error and the target's path; the
//   temporary goes when the object goes uncommitted, or at Discard().
// - Temporaries that processes of this host which have since died left beside the
//   target are removed when the same target is replaced again, and at the next start
//   of a program of the suite on this host (TempRegistry.h).

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/files/File.h"
#include "platform/files/MappedFile.h"
#include "platform/threads/ParallelFor.h"

namespace plat {

class ReplacingFile final {
public:
    enum Contents {
        UserData,     // flushed to disk before it replaces the target
        Regenerable,  // not flushed: it can be built again
    };

    // Creates the temporary file read/write; throws FileException* when the target
    // is refused or the temporary cannot be made.
    explicit ReplacingFile(const std::string& path, Contents contents = UserData);
    // Discards the temporary file unless it was committed.
    ~ReplacingFile();
    // Owns a file on disk: neither copyable nor movable.
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    File& Out() { return m_file; }
    // The file that will be replaced: the path with symbolic links followed.
    const std::string& Target() const { return m_target; }
    const std::string& TempPath() const { return m_temp; }

    // Reserves length bytes of the temporary file (a full disk fails here, not as
    // SIGBUS on a later write through the view) and maps them read/write; keep
    // copies the old file's first bytes (up to length), the rest reads as zero.
    // The view stays this object's until TakeView; Commit flushes it.
    MappedFile& Map(std::int64_t length, bool keep);
    MappedFile& View() { return m_view; }
    // Hands the view over; after Commit it maps the new file at its final name.
    MappedFile TakeView() { return std::move(m_view); }

    // Makes bytes [begin, end) of a run into to.
    using Filler = FunctionRef<void(std::int64_t begin, std::int64_t end, unsigned char* to)>;
    // Told the leading bytes of a run that are finished, on the calling thread.
    using FillProgress = FunctionRef<void(std::int64_t done)>;

    // Writes a run of length bytes at offset at of the temporary, made by fill on up
    // to threads threads at once: each byte once, pieces in any order and of any
    // size. Each thread makes its pieces a little at a time into a buffer of its own
    // that stays in the cache and writes them: a new page written whole is never
    // cleared first, and the threads overlap their making while the file takes
    // their writes one at a time. Writing behind is started as the leading bytes
    // finish. progress runs on the caller only: an exception from it (a cancel) or
    // from fill stops the handing out of pieces and leaves here once the running
    // ones end. The position is then at + length.
    void Fill(std::int64_t at, std::int64_t length, int threads, Filler fill, FillProgress progress);
    void Fill(std::int64_t at, std::int64_t length, int threads, Filler fill);
    // The same for a run that is in memory already, written by the caller alone:
    // with nothing to make, more writers would only queue for the file. A run that
    // lies inside a view is copied from the view's file by the system, as a copy of
    // the file is, and no page of the view is touched; where the system offers no
    // such copy, or for other memory, the pages of data are mapped in before they
    // are written, on the threads first when there are more than one, so that the
    // writes meet no page fault.
    void WriteFrom(std::int64_t at, const void* data, std::int64_t length, int threads, FillProgress progress);
    void WriteFrom(std::int64_t at, const void* data, std::int64_t length, int threads);

    // Flushes user data to disk, closes the file and renames it over the target.
    // Throws FileException* on failure; the temporary is then discarded at
    // destruction and the target is as it was.
    void Commit();
    // Commits files together: every one replaces its target, or, when any step fails,
    // none does, and a kill in the middle is finished or undone by the next start
    // (RenameSet.h); where the journal that needs cannot be written, none is renamed.
    // A single file is committed as Commit does, without a journal. Throws FileException*
    // naming the file that failed, whose index in files *failed receives (else -1).
    static void CommitAll(const std::vector<ReplacingFile*>& files, int* failed = nullptr);
    // Cancels: removes the temporary file now (one that cannot be removed stays
    // recorded for a later start). Nothing is left to commit.
    void Discard();
    // Flushes user data to disk now, as Commit does first: outputs committed together
    // meet a full disk before any of them replaces its target. Throws FileException*.
    void Flush();
    // Starts writing the temporary's first end bytes to disk without waiting for
    // them, in steps of a few megabytes, so that the flush finds less left to do.
    // Only a hint: Flush and Commit still make every byte durable and report any
    // failure. Nothing for regenerable contents.
    void WriteBehind(std::int64_t end);

private:
    // Flushes user data to disk and closes the file; answers its identity.
    FileId Seal();
    // Bytes in memory to write, and the file beneath them when they lie in a view.
    struct Source {
        const unsigned char* data = nullptr;
        int fd = -1;
        std::int64_t offset = 0;
    };
    // Maps the pages of data in on the threads; whether it did.
    static bool MapInSource(const void* data, std::int64_t length, int threads);
    void WriteRun(std::int64_t at, const void* data, std::int64_t length, int threads, const FillProgress* progress);
    void FillRun(std::int64_t at, std::int64_t length, int threads, const Source& source, const Filler* fill,
                 const FillProgress* progress, bool sourceMapped = false);

    std::string m_path;    // as the caller named it, for error reports
    std::string m_target;  // links followed
    std::string m_temp;
    Contents m_contents = UserData;
    bool m_exists = false;  // the target exists and is replaced
    File m_file;
    MappedFile m_view;
    bool m_committed = false;
    std::int64_t m_writtenBehind = 0;  // write-back started below this offset
};

}  // namespace plat
