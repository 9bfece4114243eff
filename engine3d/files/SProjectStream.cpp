/*
 * Reads and writes project files as a stream of bytes and object records, either over a memory
 * view of a file or, with no file open, as a counting run that only advances the position. Open
 * maps one of two files: a new replacing file of a measured size for a save, or an existing file
 * for a load, whose bytes come through pread into a cached block rather than from the view. Each
 * Block pushes an end offset onto m_limits so that reads stay inside the current record, and
 * RefuseBeyond decides whether an overrun means a short file or damaged data. WriteObject and
 * ReadObject frame each object in a 12-byte header of class id, identity and payload size, and
 * check the size the object reports against the bytes actually moved.
 */
#include "engine3d/files/SProjectStream.h"

#include "engine3d/model/PlatformCall.h"

#include "platform/errors/Exception.h"
#include "platform/files/File.h"
#include "platform/files/MappedFile.h"
#include "platform/files/ReplacingFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

using projectfile::kMaxFileSize;
using projectfile::Substitute;
using projectfile::ThrowCutShort;
using projectfile::ThrowFormat;
using projectfile::ThrowLayout;

constinit const TSClassInfo TSProjectStream::ClassInfo{"TSProjectStream", &TSObjectsStream::ClassInfo, nullptr};

TSProjectStream::TSProjectStream(TSProject* Project, TSThread* Thread) : m_project(Project), m_thread(Thread) {}

TSProjectStream::~TSProjectStream()
{
    // Releases the view and the files, so no mapping outlives the stream.
    Close();
}

bool TSProjectStream::HasView() const
{
    // A view pointer alone is not enough; the view's own bool conversion must also report it as
    // usable.
    return m_view != nullptr && static_cast<bool>(*m_view);
}

void TSProjectStream::FormatError() const
{
    ThrowFormat();
}

// With a 1000-byte file and no block open, Limit() is 1000, so a read reaching byte 1200 is
// reported as cut short at 1000. Inside a record ending at 500, Limit() is 500 and the same read
// is a format error.
void TSProjectStream::RefuseBeyond(std::int64_t End) const
{
    // Past a block or record that ends inside the file the data are damaged;
    // past the file itself, with nothing narrower to confine it, it ends early.
    if (HasView() && End > m_mappedSize && Limit() >= m_mappedSize)
        ThrowCutShort(m_mappedSize);
    ThrowFormat();
}

void TSProjectStream::Open(const std::string& FileName, std::int32_t Mode, std::int32_t& Size)
{
    // Reopening drops the previous mapping, reader and limits first.
    Close();
    if (Mode == pmCreate) {
        // A save needs a positive measured size; zero or less is refused as EINVAL.
        if (Size <= 0)
            RaiseOSError(EINVAL, FileName);
        std::unique_ptr<plat::ReplacingFile> created;
        PlatformCall(
            [&] {
                created = std::make_unique<plat::ReplacingFile>(FileName);
                // Mapped with its space reserved: a full disk fails here, not as a
                // signal in the middle of the save.
                created->Map(Size, false);
            },
            FileName);
        // Ownership moves only after both construction and Map succeeded, so a failed Map leaves
        // m_created empty.
        m_created = std::move(created);
        m_view = &m_created->View();
    } else if (Mode == pmOpen) {
        struct stat st {};
        // Checked before opening: a directory is reported as EISDIR, any other non-regular file as
        // EINVAL.
        if (::stat(FileName.c_str(), &st) != 0)
            RaiseOSError(errno, FileName);
        if (!S_ISREG(st.st_mode))
            RaiseOSError(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, FileName);
        // Zero-length files and files beyond the 32-bit offset range are refused as not being
        // projects.
        if (st.st_size <= 0 || st.st_size > kMaxFileSize)
            ThrowFormat();
        // The view is made from the descriptor the reads go through.
        auto reader = std::make_unique<plat::File>();
        int error = 0;
        if (!reader->Open(FileName.c_str(), plat::File::modeRead, &error))
            RaiseOSError(error, FileName);
        auto view = std::make_unique<plat::MappedFile>(
            plat::MappedFile::MapDescriptor(reader->GetHandle(), 0, false, error, FileName));
        if (!*view) {
            if (error == EINVAL)
                ThrowFormat();
            RaiseOSError(error, FileName);
        }
        // Checked again on the view itself, since the file can change between stat and mapping.
        if (view->Length() > kMaxFileSize)
            ThrowFormat();
        // Size returns the view's length, which also becomes m_mappedSize below.
        Size = static_cast<std::int32_t>(view->Length());
        m_loaded = std::move(view);
        m_view = m_loaded.get();
        m_reader = std::move(reader);
        m_fileName = FileName;
        // The block cache and its start are reset, so bytes of a previous file are never served.
        m_block.clear();
        m_blockStart = 0;
    } else {
        RaiseOSError(EINVAL, FileName);
    }
    // Shared by both modes: the bound, the position and the limit stack start afresh.
    m_mappedSize = Size;
    m_position = 0;
    m_limits.clear();
}

void TSProjectStream::Commit()
{
    // On a loaded or closed stream Commit does nothing.
    if (!m_created)
        return;
    // Flushed to disk and renamed over the target.
    PlatformCall([this] { m_created->Commit(); }, m_created->Target());
    // Reached only if Commit returned; if it throws, m_created stays for a later Close.
    Close();
}

void TSProjectStream::Close()
{
    // Cleared first because it points into m_loaded or m_created, which are freed next.
    m_view = nullptr;
    m_loaded.reset();
    m_reader.reset();
    m_block.clear();
    m_created.reset();
    // The position, nesting and object identities are left as they are; Open resets the position.
    m_mappedSize = 0;
    m_limits.clear();
}

std::int64_t TSProjectStream::Limit() const
{
    // The innermost limit is the one pushed last; with no block open it is the end of the file.
    return m_limits.empty() ? m_mappedSize : m_limits.back();
}

std::int64_t TSProjectStream::Remaining() const
{
    // A counting run has no bound but the format's largest file.
    if (!HasView())
        return kMaxFileSize;
    // Clamped at zero, since SetPosition may place the position past the limit.
    return std::max<std::int64_t>(0, Limit() - m_position);
}

TSProjectStream::Block::Block(TSProjectStream& Stream, std::int64_t Size) : m_stream(Stream)
{
    if (Size < 0)
        ThrowFormat();
    // Example: at position 100 inside a limit of 150, a Size of 80 reaches 180 and is refused.
    if (Size > Stream.Remaining())
        Stream.RefuseBeyond(Stream.m_position + Size);
    m_end = Stream.m_position + Size;
    // The destructor pops this entry, so blocks must end in reverse order of creation, which
    // scoped Block objects guarantee.
    Stream.m_limits.push_back(m_end);
}

TSProjectStream::Block::~Block()
{
    m_stream.m_limits.pop_back();
}

void TSProjectStream::SetPosition(std::int32_t Position)
{
    // Not checked here; Read refuses a negative position later.
    m_position = Position;
}

std::int32_t TSProjectStream::GetPosition()
{
    return static_cast<std::int32_t>(m_position);
}

void TSProjectStream::Read(void* Buffer, std::int32_t Count)
{
    if (Count < 0)
        FormatError();
    // In a counting run the buffer is left untouched and only the position moves.
    if (!HasView()) {
        m_position += Count;
        return;
    }
    if (m_position < 0)
        FormatError();
    if (Count > Limit() - m_position)
        RefuseBeyond(m_position + Count);
    // A loaded file is read through its descriptor; a created file's view is copied from memory.
    if (m_reader)
        ReadLoaded(static_cast<unsigned char*>(Buffer), m_position, Count);
    else
        std::memcpy(Buffer, static_cast<const unsigned char*>(m_view->Data()) + m_position,
                    static_cast<std::size_t>(Count));
    m_position += Count;
}

void TSProjectStream::ReadLoaded(unsigned char* Buffer, std::int64_t At, std::int64_t Count)
{
    // The loop refills the cache at At whenever At falls outside it, then copies whatever part the
    // cache holds. Example: 100 bytes at 65500, with 65536 bytes cached from 0, copies 36 bytes,
    // then refills from 65536 for the remaining 64.
    constexpr std::int64_t kBlock = 65536;
    while (Count > 0) {
        const std::int64_t held = static_cast<std::int64_t>(m_block.size());
        if (At < m_blockStart || At >= m_blockStart + held) {
            // At least one byte is wanted, because Read already checked that At plus Count stays
            // within Limit(), which never exceeds m_mappedSize.
            const std::int64_t want = std::min<std::int64_t>(kBlock, m_mappedSize - At);
            m_block.resize(static_cast<std::size_t>(want));
            std::int64_t got = 0;
            while (got < want) {
                const ssize_t n = ::pread(m_reader->GetHandle(), m_block.data() + got,
                                          static_cast<std::size_t>(want - got), static_cast<off_t>(At + got));
                // An interrupted call is retried at the same offset.
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0) {
                    const int error = errno;
                    m_block.clear();
                    RaiseOSError(error, m_fileName);
                }
                // Zero bytes means the file now ends before At plus want.
                if (n == 0)
                    break;
                got += n;
            }
            if (got < want) {
                // The file ends before the size it had when it was opened.
                m_block.clear();
                ThrowCutShort(At + got);
            }
            m_blockStart = At;
            // Loops back; the refilled cache now starts at At.
            continue;
        }
        const std::int64_t part = std::min(Count, m_blockStart + held - At);
        std::memcpy(Buffer, m_block.data() + (At - m_blockStart), static_cast<std::size_t>(part));
        Buffer += part;
        At += part;
        Count -= part;
    }
}

void TSProjectStream::Write(const void* Buffer, std::int32_t Count)
{
    // A negative count is a layout error when writing and a format error when reading.
    if (Count < 0)
        ThrowLayout(sLayoutExceeded);
    if (!HasView()) {
        // The counting run measures the file and refuses a layout beyond the 32-bit range.
        if (m_position + Count > kMaxFileSize)
            ThrowLayout(sProjectTooLarge);
        m_position += Count;
        return;
    }
    // Only a created file is written; it never grows beyond what was measured.
    if (!m_view->Writable() || m_position < 0 || Count > m_mappedSize - m_position)
        ThrowLayout(sLayoutExceeded);
    std::memcpy(static_cast<unsigned char*>(m_view->Data()) + m_position, Buffer, static_cast<std::size_t>(Count));
    m_position += Count;
}

std::uint32_t TSProjectStream::ObjectIdentity(TSObject* Object)
{
    if (Object == nullptr)
        return 0;
    // try_emplace keeps an object's first identity, so an object referred to twice gets the same
    // number. The counter skips 0 on wrap-around, since 0 stands for a null reference.
    const auto [at, added] = m_objectIds.try_emplace(Object, m_nextObjectId);
    if (added && ++m_nextObjectId == 0)
        m_nextObjectId = 1;
    return at->second;
}

std::int32_t TSProjectStream::WriteObject(TSObject* Object)
{
    // Refused before anything is written.
    if (m_nesting >= MaxNesting)
        ThrowLayout(sNestedTooDeep);
    const std::int64_t start = m_position;
    std::uint32_t header[3] = {};
    // Zero placeholder header; in a file it is overwritten once the body's size is known.
    Write(header, 12);
    std::int64_t size = 12;
    if (Object != nullptr) {
        ++m_nesting;
        try {
            // Process answers how many bytes the object wrote.
            size += Object->Process(ocSave, reinterpret_cast<TSParam>(this));
        } catch (...) {
            // Nesting is restored before the exception passes on.
            --m_nesting;
            throw;
        }
        --m_nesting;
    }
    // The object's answer must match the bytes it wrote; for example, reporting 40 while writing
    // 44 raises the control-sum error.
    if (start + size != m_position)
        throw EStreamError(m_project ? m_project->ControlSumText(Object)
                                     : ObjectCaption(Object) + "\n\r" + EngineString(sInvalidControlSum));
    // Only a real save patches the header; a null object keeps its zero header. The counting run
    // instead enters the class in the project's class-usage tree.
    if (HasView()) {
        if (Object != nullptr) {
            header[0] = m_project ? m_project->SavedClassId(Object->ClassType()) : 0;
            header[1] = ObjectIdentity(Object);
            // The stored size excludes the 12 header bytes.
            header[2] = static_cast<std::uint32_t>(size - 12);
        }
        std::memcpy(static_cast<unsigned char*>(m_view->Data()) + start, header, sizeof header);
    } else if (m_project != nullptr && Object != nullptr) {
        m_project->EnterClass(Object->ClassType());
    }
    if (m_thread != nullptr)
        m_thread->Step(1);
    return static_cast<std::int32_t>(size);
}

std::int32_t TSProjectStream::ReadObject(TSObject*& Object, TSClass ExpectedClass)
{
    // Without a project or a view nothing is read, 0 is returned and Object is left as it was.
    if (m_project == nullptr || !HasView())
        return 0;
    if (ExpectedClass == nullptr)
        ExpectedClass = &TSObject::ClassInfo;
    const std::int64_t start = m_position;
    std::uint32_t header[3] = {};
    Read(header, sizeof header);
    // A stored size above the 32-bit signed range becomes negative here and is refused.
    const auto size = static_cast<std::int32_t>(header[2]);
    if (size < 0)
        FormatError();
    if (size > Remaining())
        RefuseBeyond(m_position + size);
    const std::int64_t end = m_position + size;
    // Defaults to the whole record, which is also what a skipped record answers.
    std::int64_t result = 12 + static_cast<std::int64_t>(size);

    TSObject* made = nullptr;
    // An unknown class id is skipped.
    if (const TSClassMapEntry* entry = m_project->FindClassEntry(header[0])) {
        if (!entry->Class->InheritsFrom(ExpectedClass)) {
            // Moved past the record before throwing, so a caller that catches can carry on after
            // it.
            m_position = end;
            throw EStreamError(EngineString(sCantLoadObject) + "\n\r" + " \"" + entry->SavedName + "\" As \"" +
                               ExpectedClass->Name + "\"");
        }
        if (m_nesting >= MaxNesting)
            FormatError();
        // A class that cannot be made by reference is skipped like an unknown one.
        made = TSObject::Create(entry->Class, nullptr);
        if (made != nullptr) {
            // The map's size is remembered so that objects registered by a failed load can be
            // dropped.
            const std::size_t mapped = m_project->m_objectMap.size();
            ++m_nesting;
            try {
                // Confines the body's reads to this record; the limit is popped when the scope
                // ends, including on a throw.
                Block record(*this, size);
                made->Process(ocBeginOperation, ocLoad);
                result = 12 + static_cast<std::int64_t>(made->Process(ocLoad, reinterpret_cast<TSParam>(this)));
                // Both the object's answer and the actual position must land on the record's end.
                if (start + result != end || m_position != end)
                    throw EStreamError(m_project->ControlSumText(made));
            } catch (...) {
                --m_nesting;
                m_project->TruncateObjectMap(mapped);
                delete made;
                m_position = end;
                throw;
            }
            --m_nesting;
            // Registered under its saved identity only after the load succeeded.
            m_project->AddMappedObject(header[1], made);
        }
    }
    // A skipped record answers the bytes it occupies, so that the record
    // holding it still adds up.
    m_position = end;
    // Whatever Object held is forgotten and deleted even when the record was skipped, in which
    // case Object becomes null.
    if (Object != nullptr) {
        m_project->ForgetMappedObject(Object);
        delete Object;
    }
    Object = made;
    if (m_thread != nullptr)
        m_thread->Step(1);
    return static_cast<std::int32_t>(result);
}

TSObject* TSProjectStream::FindObject(std::uint32_t SavedId, TSClass ExpectedClass)
{
    // Identity 0 is a null reference.
    if (m_project == nullptr || SavedId == 0)
        return nullptr;
    TSObject* object = m_project->FindMappedObject(SavedId);
    // An object of the wrong class is an error rather than a null result.
    if (object != nullptr && ExpectedClass != nullptr && !object->InheritsFrom(ExpectedClass))
        throw EStreamError(ObjectCaption(object) + "\n\r" + Substitute(EngineString(sCantLinkAs), ExpectedClass->Name));
    return object;
}
