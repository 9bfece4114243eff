#pragma once
// The object stream of project files (SProject.h): the file's mapping, its blocks
// and its object records.

#include "engine3d/files/SProject.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace plat {
class File;
}  // namespace plat

// The object stream of project files. Without a file it only counts: Read and
// Write advance the position, and written objects enter the project's
// class-usage tree. Reads are confined to the block or object record being read,
// and writes to the measured size; going past either raises an error. Not
// copyable.
class TSProjectStream final : public TSObjectsStream {
    S_CLASS(TSProjectStream)
public:
    TSProjectStream(TSProject* Project, TSThread* Thread);
    ~TSProjectStream() override;

    // Maps FileName. pmOpen: an existing file, read-only; Size receives its
    // length. Its bytes are read from the file (pread), never from the view:
    // a read that fails raises EOSError naming the file, one the file's end
    // cuts short the format error "was cut short at byte N". pmCreate: a
    // temporary file of exactly Size bytes beside FileName, its space
    // reserved, that Commit puts in FileName's place. Failures of the system
    // raise EOSError; an empty or oversized file the format error.
    void Open(const std::string& FileName, std::int32_t Mode, std::int32_t& Size);
    // Writes the view out and renames a created file over its target.
    void Commit();
    // Unmaps; a created file that was not committed is removed.
    void Close();

    void SetPosition(std::int32_t Position) override;
    std::int32_t GetPosition() override;
    TSProject* GetProject() override { return m_project; }
    TSThread* GetThread() override { return m_thread; }
    void Read(void* Buffer, std::int32_t Count) override;
    void Write(const void* Buffer, std::int32_t Count) override;
    std::int32_t WriteObject(TSObject* Object) override;
    std::int32_t ReadObject(TSObject*& Object, TSClass ExpectedClass) override;
    TSObject* FindObject(std::uint32_t SavedId, TSClass ExpectedClass) override;
    std::uint32_t ObjectIdentity(TSObject* Object) override;

    bool HasView() const;
    std::int32_t MappedSize() const { return m_mappedSize; }
    // Bytes from the position to the end of the block or record being read.
    std::int64_t Remaining() const override;

    // Confines reads to the next Size bytes (which must remain) until it ends.
    class Block final {
    public:
        Block(TSProjectStream& Stream, std::int64_t Size);
        ~Block();
        Block(const Block&) = delete;
        Block& operator=(const Block&) = delete;
        std::int64_t End() const { return m_end; }

    private:
        TSProjectStream& m_stream;
        std::int64_t m_end;
    };

    // Object records nest at most this deep, in writing and in reading.
    static constexpr int MaxNesting = 512;

private:
    std::int64_t Limit() const;
    [[noreturn]] void FormatError() const;
    friend class TSProject;
    // Refuses what reaches byte End: past the end of the file, with no block
    // or record ending before it, the file was cut short; else the data are
    // damaged.
    [[noreturn]] void RefuseBeyond(std::int64_t End) const;
    // Count bytes at At of a loaded file, through a block kept from the last read.
    void ReadLoaded(unsigned char* Buffer, std::int64_t At, std::int64_t Count);

    TSProject* m_project = nullptr;
    TSThread* m_thread = nullptr;
    std::int64_t m_position = 0;
    std::unique_ptr<plat::ReplacingFile> m_created;  // a save: the new file and its view
    std::unique_ptr<plat::MappedFile> m_loaded;      // a load: the file's view
    plat::MappedFile* m_view = nullptr;              // the one of the two in use
    std::unique_ptr<plat::File> m_reader;            // a load: the file the view was made from
    std::vector<unsigned char> m_block;              // a load: the bytes last read
    std::int64_t m_blockStart = 0;                   // where they start in the file
    std::string m_fileName;
    std::int32_t m_mappedSize = 0;
    std::vector<std::int64_t> m_limits;
    int m_nesting = 0;
    std::unordered_map<TSObject*, std::uint32_t> m_objectIds;
    std::uint32_t m_nextObjectId = 1;
};

// What the project and its stream share in reading and writing the file.
namespace projectfile {

// The largest project file: offsets are 32-bit.
constexpr std::int64_t kMaxFileSize = std::numeric_limits<std::int32_t>::max();

// The file is no project, or damaged.
[[noreturn]] void ThrowFormat();
// A read or a size that reaches past the end of a file of FileSize bytes.
[[noreturn]] void ThrowCutShort(std::int64_t FileSize);
// The data differ from the layout the counting run measured (string Id).
[[noreturn]] void ThrowLayout(unsigned Id);
// Text with its "%s" replaced by Value.
std::string Substitute(std::string Text, const std::string& Value);

}  // namespace projectfile
