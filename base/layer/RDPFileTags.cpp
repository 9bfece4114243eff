#include "layer/RDPFileTags.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <vector>

#include "platform/errors/Exception.h"
#include "platform/files/File.h"
#include "platform/files/MappedFile.h"
#include "format/RDPFileWalker.h"
#include "format/RDPLayerLayout.h"
#include "layer/RDPLayer.h"

namespace {

// Runs one call on an open file; every failure of the file becomes the result 0.
template <class Body>
int WithFile(const char* name, bool write, Body body)
{
    if (name == nullptr)
        return 0;
    try {
        plat::File file;
        if (!file.Open(name, write ? plat::File::modeReadWrite : plat::File::modeRead))
            return 0;
        return body(file);
    } catch (plat::Exception* e) {
        e->Delete();
    } catch (const std::exception&) {
    }
    return 0;
}

// Offset and stored length of a payload that lies wholly inside the file; a length
// word below 4 or a payload running past the end counts as absent.
struct Payload {
    std::int64_t offset = 0;
    std::int32_t length = 0;
};

std::optional<Payload> ReadPayload(RDPFileWalker& walk, std::int32_t offset)
{
    Payload p{offset, 0};
    if (!walk.Inside(offset) || !walk.ReadAt(offset, &p.length, sizeof p.length))
        return std::nullopt;
    if (p.length < 4 || offset + std::int64_t(p.length) > walk.Size())
        return std::nullopt;
    return p;
}

// Walks the layer's chain to the first header carrying tag, then hands each header
// after it to next(header, metBefore), metBefore telling whether its number came
// earlier along the chain, until next answers false.
template <class Next>
void AfterTag(RDPFileWalker& walk, int layer, int tag, Next next)
{
    RDPWalkSet<std::int32_t> met;
    bool matched = false;
    walk.WalkLayerTags(layer, [&](const RDPFileWalker::Header& h) {
        const bool metBefore = !met.Add(h.fields.tag);
        if (matched)
            return next(h.fields, metBefore);
        matched = h.fields.tag == tag;
        return true;
    });
}

std::optional<Payload> FindPayload(RDPFileWalker& walk, int layer, int tag)
{
    const auto h = walk.TagPayload(layer, tag);
    if (!h)
        return std::nullopt;
    return ReadPayload(walk, h->fields.payload);
}

void WriteAt(plat::File& file, std::int64_t offset, const void* buf, unsigned n)
{
    file.Seek(offset, plat::File::begin);
    file.Write(buf, n);
}

void ZeroAt(plat::File& file, std::int64_t offset, std::int64_t n)
{
    static const char kZeros[65536] = {};
    file.Seek(offset, plat::File::begin);
    while (n > 0) {
        const unsigned part = unsigned(std::min<std::int64_t>(n, sizeof kZeros));
        file.Write(kZeros, part);
        n -= part;
    }
}

// Writes a payload of len bytes at offset: len as its length word, then the caller's
// bytes after the caller's own length word.
void WritePayload(plat::File& file, std::int64_t offset, std::int32_t len, const void* buf)
{
    WriteAt(file, offset, &len, sizeof len);
    WriteAt(file, offset + 4, static_cast<const char*>(buf) + 4, unsigned(len - 4));
}

// Grows the file from size to size + grow and runs write; on any failure the file
// is cut back to size, so it is left as it was.
template <class Write>
int Append(plat::File& file, std::int64_t size, std::int64_t grow, Write write)
{
    if (size + grow > kRDPMaxFileSize)
        return 0;
    try {
        file.SetLength(size + grow);
        write();
        return 1;
    } catch (plat::Exception* e) {
        e->Delete();
    }
    try {
        file.SetLength(size);
    } catch (plat::Exception* e) {
        e->Delete();
    }
    return 0;
}

}  // namespace

int GetVersion(const char* file)
{
    return WithFile(file, false, [](plat::File& f) {
        RDPFileHeader header{};
        if (f.GetLength() < std::int64_t(sizeof header) || f.Read(&header, sizeof header) != sizeof header)
            return 0;
        if (std::memcmp(header.magic, kRDPMagic, sizeof kRDPMagic) != 0)
            return 0;
        return int(header.version);
    });
}

int GetNumLayer(const char* file)
{
    return WithFile(file, false, [](plat::File& f) { return RDPFileWalker(f).CountLayers(); });
}

int GetTag(const char* file, int layer, int tag, int maxlen, void* buf)
{
    if (buf == nullptr || maxlen < 0)
        return 0;
    return WithFile(file, false, [&](plat::File& f) {
        RDPFileWalker walk(f);
        const auto p = FindPayload(walk, layer, tag);
        if (!p)
            return 0;
        const unsigned n = unsigned(std::min(p->length, std::int32_t(maxlen)));
        return walk.ReadAt(p->offset, buf, n) ? 1 : 0;
    });
}

int GetTag(const char* file, int tag, int maxlen, void* buf)
{
    return GetTag(file, 0, tag, maxlen, buf);
}

int SetTag(const char* file, int layer, int tag, int len, const void* buf)
{
    // A payload is at least its length word; the caller's bytes are never read past len.
    if (buf == nullptr || len < 4)
        return 0;
    return WithFile(file, true, [&](plat::File& f) {
        RDPFileWalker walk(f);
        const std::int64_t size = walk.Size();
        // Nothing is written over another part of the file's structure, and nothing
        // is appended where a chain or payload reaching past the end would take it in.
        const RDPLayoutMap map(walk);

        if (const auto h = walk.TagPayload(layer, tag)) {
            const auto p = ReadPayload(walk, h->fields.payload);
            if (p && len <= p->length) {
                if (!map.MayWritePayload(p->offset, p->offset + p->length, h->offset))
                    return 0;
                // In place: the stored length stays, the rest of the old payload is cleared.
                WriteAt(f, p->offset + 4, static_cast<const char*>(buf) + 4, unsigned(len - 4));
                ZeroAt(f, p->offset + len, p->length - len);
                return 1;
            }
            // Too small (or unreadable): the new payload goes to the end of the file and
            // the header is pointed at it; the old bytes stay as dead space.
            if (!map.WithinFile() || !map.MayWriteHeader(h->offset))
                return 0;
            return Append(f, size, len, [&] {
                WritePayload(f, size, len, buf);
                const std::int32_t payload = std::int32_t(size);
                WriteAt(f, h->offset + offsetof(RDPTagHeader, payload), &payload, sizeof payload);
            });
        }

        const auto last = walk.LastTagHeader(layer);
        if (!last || !map.WithinFile() || !map.MayWriteHeader(last->offset))
            return 0;
        // The new header and payload are complete before the chain leads to them.
        return Append(f, size, std::int64_t(sizeof(RDPTagHeader)) + len, [&] {
            const RDPTagHeader header{tag, std::int32_t(size + sizeof header), 0};
            WriteAt(f, size, &header, sizeof header);
            WritePayload(f, size + std::int64_t(sizeof header), len, buf);
            const std::int32_t next = std::int32_t(size);
            WriteAt(f, last->offset + offsetof(RDPTagHeader, next), &next, sizeof next);
        });
    });
}

int SetTag(const char* file, int tag, int len, const void* buf)
{
    return SetTag(file, 0, tag, len, buf);
}

int GetSizeTag(const char* file, int layer, int tag)
{
    return WithFile(file, false, [&](plat::File& f) {
        RDPFileWalker walk(f);
        const auto p = FindPayload(walk, layer, tag);
        return p ? int(p->length) : 0;
    });
}

int GetSizeTag(const char* file, int tag)
{
    return GetSizeTag(file, 0, tag);
}

// A header whose number was met earlier along the chain ends GetNextTag and
// GetNextNoReservedTag with 0: a caller stepping by tag number would otherwise
// come back to that earlier header and go round for ever.
int GetNextTag(const char* file, int layer, int tag)
{
    return WithFile(file, false, [&](plat::File& f) {
        RDPFileWalker walk(f);
        int next = 0;
        AfterTag(walk, layer, tag, [&next](const RDPTagHeader& h, bool metBefore) {
            next = metBefore ? 0 : int(h.tag);
            return false;
        });
        return next;
    });
}

int GetNextTag(const char* file, int tag)
{
    return GetNextTag(file, 0, tag);
}

int GetNextNoReservedTag(const char* file, int layer, int tag)
{
    return WithFile(file, false, [&](plat::File& f) {
        RDPFileWalker walk(f);
        int next = 0;
        AfterTag(walk, layer, tag, [&](const RDPTagHeader& h, bool metBefore) {
            if (h.tag < kFirstUserTag)
                return true;
            UserTagPrefix prefix{};
            if (!walk.Inside(h.payload) || !walk.ReadAt(h.payload, &prefix, sizeof prefix))
                return false;
            if (prefix.copyFlag == 0)
                return true;
            next = metBefore ? 0 : int(h.tag);
            return false;
        });
        return next;
    });
}

int GetNextNoReservedTag(const char* file, int tag)
{
    return GetNextNoReservedTag(file, 0, tag);
}

int GetNumTag(const char* file, int layer)
{
    return WithFile(file, false, [&](plat::File& f) { return RDPFileWalker(f).CountTags(layer); });
}

int GetNumTag(const char* file)
{
    return GetNumTag(file, 0);
}

std::vector<int> GetNextTags(const char* file, int layer)
{
    std::vector<int> tags;
    WithFile(file, false, [&](plat::File& f) {
        RDPFileWalker walk(f);
        // GetNextTag's steps from tag 0, at most as many as the chain holds.
        const int most = walk.CountTags(layer);
        if (most > 0)
            AfterTag(walk, layer, 0, [&](const RDPTagHeader& h, bool metBefore) {
                if (metBefore)
                    return false;
                tags.push_back(int(h.tag));
                return int(tags.size()) < most;
            });
        return 1;
    });
    return tags;
}

std::vector<int> GetNextTags(const char* file)
{
    return GetNextTags(file, 0);
}

namespace {

// The user tags of src's layer that a copy takes, in chain order: each number once,
// in the header GetTag finds for it, when its copy flag is set. The walk is every
// reader's, so it takes the tags before a break of the chain.
struct CopyList {
    std::vector<int> tags;
    bool whole = false;  // the chain ended whole
};

CopyList ListCopied(const char* src, int layer)
{
    CopyList list;
    WithFile(src, false, [&](plat::File& f) {
        RDPFileWalker walk(f);
        RDPWalkSet<std::int32_t> met;
        const auto end = walk.WalkLayerTags(layer, [&](const RDPFileWalker::Header& h) {
            if (!met.Add(h.fields.tag) || h.fields.tag < kFirstUserTag)
                return true;
            UserTagPrefix prefix{};
            if (walk.Inside(h.fields.payload) && walk.ReadAt(h.fields.payload, &prefix, sizeof prefix) &&
                prefix.copyFlag != 0)
                list.tags.push_back(int(h.fields.tag));
            return true;
        });
        list.whole = end.end == RDPFileWalker::ChainEnd::Whole;
        return 1;
    });
    return list;
}

// n bytes at offset of the file, when they lie inside it: false where they do not;
// a read that fails throws, and one that comes short of what the file held when
// the walk began says the file was cut short.
bool ReadInside(RDPFileWalker& walk, plat::File& file, std::int64_t offset, void* buf, unsigned n)
{
    if (!walk.Inside(offset) || offset + std::int64_t(n) > walk.Size())
        return false;
    if (!walk.ReadAt(offset, buf, n))
        plat::FileException::ThrowOsError(EIO, file.GetFilePath(), plat::kCutShortReason);
    return true;
}

// Copies the user tags of layer 0 of src (CopyList's) into layer 0 of dst, in one
// walk of src; counts in unwritten those dst did not take. Throws where src fails.
void CopyUserTags(const char* dst, plat::File& src, int& unwritten)
{
    RDPFileWalker walk(src);
    std::vector<RDPFileWalker::Header> copied;
    RDPWalkSet<std::int32_t> met;
    walk.WalkLayerTags(0, [&](const RDPFileWalker::Header& h) {
        if (!met.Add(h.fields.tag) || h.fields.tag < kFirstUserTag)
            return true;
        UserTagPrefix prefix{};
        if (ReadInside(walk, src, h.fields.payload, &prefix, sizeof prefix) && prefix.copyFlag != 0)
            copied.push_back(h);
        return true;
    });
    std::vector<char> scratch;
    for (const RDPFileWalker::Header& h : copied) {
        // A payload whose length word leads outside the file is no tag.
        std::int32_t length = 0;
        if (!ReadInside(walk, src, h.fields.payload, &length, sizeof length) || length < 4 ||
            h.fields.payload + std::int64_t(length) > walk.Size())
            continue;
        try {
            if (scratch.size() < std::size_t(length))
                scratch.resize(std::size_t(length));
        } catch (const std::bad_alloc&) {
            ++unwritten;
            continue;
        }
        ReadInside(walk, src, h.fields.payload, scratch.data(), unsigned(length));
        unwritten += SetTag(dst, 0, h.fields.tag, length, scratch.data()) == 1 ? 0 : 1;
    }
}

}  // namespace

int CopyTag(const char* dst, int dstLayer, const char* src, int srcLayer)
{
    // Nothing from a broken chain.
    const CopyList list = ListCopied(src, srcLayer);
    if (!list.whole || list.tags.empty())
        return 0;
    return CopyTag(dst, dstLayer, src, srcLayer, list.tags.data(), int(list.tags.size()));
}

int CopyTag(const char* dst, const char* src)
{
    return CopyTag(dst, 0, src, 0);
}

namespace {

// The copy of tags; unwritten counts the tags read from src that dst did not take.
int CopyTags(const char* dst, int dstLayer, const char* src, int srcLayer, const int* tags, int count,
             int* unwritten)
{
    if (tags == nullptr || count <= 0)
        return 0;
    std::vector<char> scratch;
    int written = 0;
    for (int i = 0; i < count; ++i) {
        const int size = GetSizeTag(src, srcLayer, tags[i]);
        if (size == 0)
            continue;
        try {
            if (scratch.size() < size_t(size))
                scratch.resize(size_t(size));
        } catch (const std::bad_alloc&) {
            ++*unwritten;
            continue;
        }
        if (GetTag(src, srcLayer, tags[i], size, scratch.data()) == 0)
            continue;
        const int set = SetTag(dst, dstLayer, tags[i], size, scratch.data());
        written += set;
        *unwritten += set == 1 ? 0 : 1;
    }
    return written;
}

}  // namespace

int CopyTag(const char* dst, int dstLayer, const char* src, int srcLayer, const int* tags, int count)
{
    int unwritten = 0;
    return CopyTags(dst, dstLayer, src, srcLayer, tags, count, &unwritten);
}

bool CopyTagWhole(const char* dst, const char* src)
{
    plat::File file;
    if (src == nullptr || !file.Open(src, plat::File::modeRead))
        return true;
    try {
        return CopyTagWhole(dst, file);
    } catch (plat::Exception* e) {
        e->Delete();
    } catch (const std::exception&) {
    }
    return false;
}

bool CopyTagWhole(const char* dst, plat::File& src)
{
    int unwritten = 0;
    CopyUserTags(dst, src, unwritten);
    return unwritten == 0;
}

bool CopyTagWhole(const char* dst, const CRDPLayer& src, const std::string& name)
{
    plat::File file;
    OpenBoundFile(src, name, file);
    return CopyTagWhole(dst, file);
}

void OpenBoundFile(const CRDPLayer& layer, const std::string& name, plat::File& file)
{
    std::int64_t offset = 0;
    const int fd = layer.IsEmpty() || layer.IsTemp() || layer.Pixels() == nullptr
                       ? -1
                       : plat::ViewFileOf(layer.Pixels(), 1, offset);
    // The descriptor's own link opens the file it holds, whatever its name names now
    // (removed, renamed, replaced).
    int error = EBADF;
    if (fd < 0 || !file.Open(("/proc/self/fd/" + std::to_string(fd)).c_str(), plat::File::modeRead, &error))
        plat::FileException::ThrowOsError(error, name);
    file.SetFilePath(name);
}

int CopyTag(const char* dst, const char* src, const int* tags, int count)
{
    return CopyTag(dst, 0, src, 0, tags, count);
}

int DeleteTag(const char*, int, int)
{
    // The format has no deletion: a tag stays in its chain.
    return 0;
}

int DeleteTag(const char* file, int tag)
{
    return DeleteTag(file, 0, tag);
}
