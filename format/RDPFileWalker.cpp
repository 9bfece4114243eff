/*
 * Implements the walker's reads and the lookups built on its chain walks. Every read goes through
 * ReadAt, which checks bounds against the size fixed at construction. It reads directly for empty
 * or larger-than-block requests and otherwise splits the request over the cached blocks in
 * ReadCached. ReadCached replaces the least recently used block and drops all blocks when the
 * plat::File reports a new change count. The constructors read and check the file header first.
 * The lookups then branch on its version: a version-2 file is one layer whose tag chain starts
 * right after the header, and a version-3 file is walked along its layer-record chain.
 */
#include "format/RDPFileWalker.h"

#include "platform/files/MappedFile.h"

#include <algorithm>
#include <bit>
#include <cstring>

// Records are filled by copying the file's bytes straight into structures, so only little-endian
// hosts are accepted.
static_assert(std::endian::native == std::endian::little, "the file's records are read as they lie");

// The change count is taken now, so any change made through the file after this point drops the
// cached blocks on the next read.
RDPFileWalker::RDPFileWalker(plat::File& file) : m_file(&file), m_fileChanges(file.Changes())
{
    m_size = file.GetLength();
    m_valid = m_size >= kRDPMinFileSize && ReadAt(0, &m_header, sizeof m_header) &&
              std::memcmp(m_header.magic, kRDPMagic, sizeof kRDPMagic) == 0;
}

RDPFileWalker::RDPFileWalker(const void* image, std::int64_t size)
    : m_image(static_cast<const unsigned char*>(image)), m_size(image ? std::max<std::int64_t>(size, 0) : 0)
{
    m_valid = m_size >= kRDPMinFileSize && ReadAt(0, &m_header, sizeof m_header) &&
              std::memcmp(m_header.magic, kRDPMagic, sizeof kRDPMagic) == 0;
}

bool RDPFileWalker::ReadAt(std::int64_t offset, void* buf, unsigned n)
{
    if (offset < 0 || offset + n > m_size)
        return false;
    if (n == 0 || n > kBlockSize) {
        if (m_image == nullptr)
            return m_file->ReadAt(offset, buf, n) == n;
        // Through the file beneath a view: a read that fails throws, naming it.
        plat::ReadMapped(buf, m_image + offset, n);
        return true;
    }
    // At most two blocks hold the bytes.
    auto* out = static_cast<unsigned char*>(buf);
    // Example with 4096-byte blocks: offset 4090, n 16 gives split 4096, so 6 bytes come from
    // block 0 and 10 from the block at 4096. Because n is at most one block, two blocks always
    // suffice.
    const std::int64_t split = std::min<std::int64_t>(offset + n, (offset / kBlockSize + 1) * kBlockSize);
    const unsigned first = unsigned(split - offset);
    return ReadCached(offset, out, first) && (first == n || ReadCached(split, out + first, n - first));
}

// n bytes at offset, all inside one block. A block of a view is read from the file
// beneath it as far as the file gives; bytes it lacks are read alone, and a read of
// them that fails throws.
bool RDPFileWalker::ReadCached(std::int64_t offset, unsigned char* out, unsigned n)
{
    if (m_file != nullptr && m_file->Changes() != m_fileChanges) {
        for (Block& b : m_blocks)
            b.start = -1;
        m_fileChanges = m_file->Changes();
    }
    const std::int64_t start = offset - offset % kBlockSize;
    Block* block = nullptr;
    for (Block& b : m_blocks)
        if (b.start == start)
            block = &b;
    if (block == nullptr) {
        // Unused blocks still have lastUse 0 and are filled first; after that the least recently
        // used block is replaced.
        block = &m_blocks[0];
        for (Block& b : m_blocks)
            if (b.lastUse < block->lastUse)
                block = &b;
        // start is cleared before the read, so a read that throws leaves the block marked empty
        // and not labelled with old data.
        block->start = -1;
        // The block at the file's end is read only up to m_size, so bytes counts less than a full
        // block.
        const unsigned length = unsigned(std::min<std::int64_t>(kBlockSize, m_size - start));
        block->bytes = m_image != nullptr ? unsigned(plat::ReadMappedAhead(block->data, m_image + start, length))
                                          : m_file->ReadAt(start, block->data, length);
        block->start = start;
    }
    block->lastUse = ++m_uses;
    const unsigned at = unsigned(offset - start);
    // The request reaches past what arrived: a plain file reports failure, while a view reads just
    // these bytes through the mapping, which throws if it fails.
    if (at + n > block->bytes) {
        if (m_image == nullptr)
            return false;
        plat::ReadMapped(out, m_image + offset, n);
        return true;
    }
    std::memcpy(out, block->data + at, n);
    return true;
}

std::optional<std::int64_t> RDPFileWalker::FirstTagHeader(int layer)
{
    // In version 2 only layer 0 exists, and its chain starts right after the file header. An
    // invalid walker falls through to the record walk, which finds nothing.
    if (m_valid && m_header.version == kRDPVersion2)
        return layer == 0 ? std::optional<std::int64_t>(sizeof(RDPFileHeader)) : std::nullopt;
    std::optional<std::int64_t> first;
    if (layer < 0)
        return first;
    int at = 0;
    WalkLayerRecords([&](std::int64_t, const RDPLayerRecord& rec) {
        if (at++ < layer)
            return true;
        // A first-tag link that points outside the file or into its header yields no offset rather
        // than a bad one.
        if (TagLinkInside(rec.firstTag))
            first = rec.firstTag;
        return false;
    });
    return first;
}

std::optional<std::int64_t> RDPFileWalker::LayerRecord(int layer)
{
    std::optional<std::int64_t> found;
    if (layer < 0)
        return found;
    int at = 0;
    WalkLayerRecords([&](std::int64_t offset, const RDPLayerRecord&) {
        if (at++ == layer)
            found = offset;
        // Returning !found stops the walk on the layer's record; a version-2 or invalid file has
        // no record chain and gives none.
        return !found;
    });
    return found;
}

std::optional<RDPFileWalker::Header> RDPFileWalker::TagPayload(int layer, int tag)
{
    std::optional<Header> found;
    WalkLayerTags(layer, [&](const Header& h) {
        if (h.fields.tag == tag)
            found = h;
        return !found;
    });
    return found;
}

std::optional<RDPFileWalker::Header> RDPFileWalker::LastTagHeader(int layer)
{
    std::optional<Header> last;
    const TagChainEnd end = WalkLayerTags(layer, [&last](const Header& h) {
        last = h;
        return true;
    });
    // Only a chain walked to a header with next 0 yields a result, so a new tag is never linked
    // onto a broken or looping chain.
    return end.end == ChainEnd::Whole ? last : std::nullopt;
}

int RDPFileWalker::CountLayers()
{
    if (m_valid && m_header.version == kRDPVersion2)
        return 1;
    int count = 0;
    const ChainEnd end = WalkLayerRecords([&count](std::int64_t, const RDPLayerRecord&) { return ++count, true; });
    // A broken record chain counts 0 even after some records were read. An invalid walker or an
    // unknown version also gives 0.
    return end == ChainEnd::Whole ? count : 0;
}

int RDPFileWalker::CountTags(int layer)
{
    int count = 0;
    const TagChainEnd end = WalkLayerTags(layer, [&count](const Header&) { return ++count, true; });
    // A chain that breaks after some headers counts 0, as does a layer without a chain.
    return end.end == ChainEnd::Whole ? count : 0;
}
