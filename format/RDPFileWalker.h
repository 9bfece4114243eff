#pragma once
// Walks along the chains of a raster layer file, open as a plat::File or mapped in
// memory. Every walk reads with complete-read checks, is bounded by the size taken
// when the walker was made (the file's, or the mapping's), and ends as not found on a
// chain that loops back to an earlier header or record. Layer N is the N+1th record
// along the chain (the records' own numbers are not asked). Read errors of a file,
// or of the file beneath a mapping (read through it: plat::ReadMapped), throw
// plat::FileException*.
//
// Reads go through a few cached blocks: a walk meets one small record after another,
// mostly close together, and one read of a block costs what one of a record does. Any
// change made through the same plat::File (a write, a new length) drops the blocks
// before the next read. A mapping's blocks are read from the file beneath it (bytes
// the file does not give are read alone, and their failure throws) and hold the bytes
// as they were read: what is written through the mapping afterwards, a new walker sees.

#include <cstdint>
#include <optional>
#include <unordered_set>

#include "platform/files/File.h"
#include "format/RDPFile.h"

// Offsets or tag numbers a walk has met. Chains are mostly short: the first ones
// are kept in place and searched in turn, without an allocation; a long chain
// goes on in a hash set.
template <class T>
class RDPWalkSet final {
public:
    // True when value was not met before; it is met from now on.
    bool Add(T value)
    {
        if (Has(value))
            return false;
        if (m_count < kInPlace)
            m_inPlace[m_count++] = value;
        else
            m_more.insert(value);
        return true;
    }
    bool Has(T value) const
    {
        for (int i = 0; i < m_count; ++i)
            if (m_inPlace[i] == value)
                return true;
        return !m_more.empty() && m_more.count(value) != 0;
    }

private:
    static constexpr int kInPlace = 32;
    T m_inPlace[kInPlace];
    int m_count = 0;
    std::unordered_set<T> m_more;
};

class RDPFileWalker final {
public:
    // A tag header and where it lies.
    struct Header {
        std::int64_t offset = 0;
        RDPTagHeader fields{};
    };

    // Reads the file header. Valid() only when the file holds at least
    // kRDPMinFileSize bytes and starts with the magic.
    explicit RDPFileWalker(plat::File& file);
    // The same walks over size bytes of a file's image in memory.
    RDPFileWalker(const void* image, std::int64_t size);
    RDPFileWalker(const RDPFileWalker&) = delete;
    RDPFileWalker& operator=(const RDPFileWalker&) = delete;

    bool Valid() const { return m_valid; }
    std::int32_t Version() const { return m_header.version; }
    std::int64_t Size() const { return m_size; }

    // How a walk along the layer records or a tag chain ended.
    enum class ChainEnd {
        Whole,    // the last record or header was reached
        Stopped,  // visit asked to stop
        Broken    // no such chain (no version-3 file, no such layer), or the chain is broken
    };
    // Visits the layer records of a version-3 file in chain order; visit(offset,
    // record) answers false to stop. The one rule of every walk along them: a record
    // that cannot be read, a link that leads outside the file (checked before its
    // record is visited) or back to an earlier record breaks the chain.
    template <class Visit>
    ChainEnd WalkLayerRecords(Visit visit);

    // How a walk along a tag chain ended; at a break, link is the offset that broke
    // it (the chain's start or a header's next).
    struct TagChainEnd {
        ChainEnd end = ChainEnd::Broken;
        std::int64_t link = 0;
    };
    // Visits the tag headers from first in chain order; visit(header) answers false
    // to stop. The one rule of every walk along a tag chain: a header is visited
    // once it is read whole; a link that leads outside the file or into its header,
    // to a header the file's end cuts short or back to a header met before breaks
    // the chain there. visited, when given, holds the headers met, also by earlier
    // walks.
    template <class Visit>
    TagChainEnd WalkTagChain(std::int64_t first, Visit visit, RDPWalkSet<std::int64_t>* visited = nullptr);
    // The same along the layer's chain; Broken when the layer has none.
    template <class Visit>
    TagChainEnd WalkLayerTags(int layer, Visit visit, RDPWalkSet<std::int64_t>* visited = nullptr);

    // Offset of the layer's first tag header.
    std::optional<std::int64_t> FirstTagHeader(int layer);
    // Offset of the layer's record (version 3 only).
    std::optional<std::int64_t> LayerRecord(int layer);
    // The first header carrying tag; its payload offset is not checked.
    std::optional<Header> TagPayload(int layer, int tag);
    // The header whose next offset is 0 (where a new tag is linked).
    std::optional<Header> LastTagHeader(int layer);
    // Records along the chain; 0 for a broken chain or an unknown version.
    int CountLayers();
    // Headers along the layer's chain; 0 when the layer is absent or the chain broken.
    int CountTags(int layer);

    // True when n bytes at offset were read completely.
    bool ReadAt(std::int64_t offset, void* buf, unsigned n);
    bool ReadHeader(std::int64_t offset, RDPTagHeader& header) { return ReadAt(offset, &header, sizeof header); }

    // A next offset that leads somewhere inside the file.
    bool Inside(std::int64_t offset) const { return offset > 0 && offset <= m_size; }
    // A link of a tag chain that leads into the file past its header (the header
    // there may still be cut short by the file's end).
    bool TagLinkInside(std::int64_t offset) const
    {
        return offset >= std::int64_t(sizeof(RDPFileHeader)) && offset <= m_size;
    }

private:
    bool ReadCached(std::int64_t offset, unsigned char* out, unsigned n);

    // A block of the open file as last read; bytes counts what arrived.
    struct Block {
        std::int64_t start = -1;
        unsigned bytes = 0;
        unsigned lastUse = 0;
        unsigned char data[4096];
    };
    static constexpr unsigned kBlockSize = sizeof(Block::data);

    plat::File* m_file = nullptr;
    Block m_blocks[4];
    unsigned m_uses = 0;
    std::uint64_t m_fileChanges = 0;  // the file's change count the blocks were read at
    const unsigned char* m_image = nullptr;
    std::int64_t m_size = 0;
    RDPFileHeader m_header{};
    bool m_valid = false;
};

template <class Visit>
RDPFileWalker::ChainEnd RDPFileWalker::WalkLayerRecords(Visit visit)
{
    if (!m_valid || m_header.version != kRDPVersion3)
        return ChainEnd::Broken;
    RDPWalkSet<std::int64_t> visited;
    std::int64_t at = sizeof(RDPFileHeader);
    while (visited.Add(at)) {
        RDPLayerRecord rec{};
        if (!ReadAt(at, &rec, sizeof rec) || (rec.next != 0 && !Inside(rec.next)))
            return ChainEnd::Broken;
        if (!visit(at, static_cast<const RDPLayerRecord&>(rec)))
            return ChainEnd::Stopped;
        if (rec.next == 0)
            return ChainEnd::Whole;
        at = rec.next;
    }
    return ChainEnd::Broken;
}

template <class Visit>
RDPFileWalker::TagChainEnd RDPFileWalker::WalkTagChain(std::int64_t first, Visit visit,
                                                       RDPWalkSet<std::int64_t>* visited)
{
    RDPWalkSet<std::int64_t> own;
    RDPWalkSet<std::int64_t>& met = visited ? *visited : own;
    Header h{first, {}};
    while (TagLinkInside(h.offset) && met.Add(h.offset) && ReadHeader(h.offset, h.fields)) {
        if (!visit(static_cast<const Header&>(h)))
            return {ChainEnd::Stopped, h.offset};
        if (h.fields.next == 0)
            return {ChainEnd::Whole, h.offset};
        h.offset = h.fields.next;
    }
    return {ChainEnd::Broken, h.offset};
}

template <class Visit>
RDPFileWalker::TagChainEnd RDPFileWalker::WalkLayerTags(int layer, Visit visit, RDPWalkSet<std::int64_t>* visited)
{
    const auto first = FirstTagHeader(layer);
    if (!first)
        return {};
    return WalkTagChain(*first, visit, visited);
}
