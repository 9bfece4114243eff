#pragma once
// Raster layer files whose tag chains are damaged in the ways every reader must
// survive, and what each reader finds in them. The base library's tag functions,
// its layout check and the 3D engine's reader all follow the format library's one
// walk of a tag chain, so they find the same tags.

#include "format/RDPFile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace chaintest {

// Version-3 files built byte by byte: per layer a record, then the tags 0 (a
// layer of Width x 1 UINT8 samples), 1, 2 and the user tags 5 and 6, each header
// followed by its payload.
struct ChainFile {
    std::vector<unsigned char> Bytes;
    std::vector<std::int64_t> Records;
    std::vector<std::vector<std::int64_t>> Headers;  // per layer, in chain order

    static constexpr std::int32_t kTags[] = {0, 1, 2, 5, 6};

    static ChainFile Layers(const std::vector<std::int32_t>& Widths)
    {
        ChainFile f;
        const RDPFileHeader header{{'R', 'D', 'P', 'R'}, kRDPVersion3, 0};
        f.Append(&header, sizeof header);
        for (std::size_t k = 0; k < Widths.size(); ++k) {
            if (k > 0)
                f.Put32(f.Records.back() + 8, f.Size());
            const RDPLayerRecord record{std::int32_t(k), f.Size() + 20, 0, 1, 0};
            f.Records.push_back(f.Append(&record, sizeof record));
            f.Headers.emplace_back();
            const LayerHeaderTag fields{24, Widths[k], 1, 1, 0, 1};
            f.AddTag(kTagLayerHeader, &fields, sizeof fields);
            std::vector<unsigned char> pixels(4 + std::size_t(Widths[k]), 7);
            f.AddTag(kTagPixels, pixels.data(), pixels.size());
            std::vector<unsigned char> statistics(sizeof(StatisticsTag), 0);
            f.AddTag(kTagStatistics, statistics.data(), statistics.size());
            f.AddUserTag(5, "five");
            f.AddUserTag(6, "six");
        }
        return f;
    }

    std::int32_t Size() const { return std::int32_t(Bytes.size()); }
    void Put32(std::int64_t At, std::int32_t Value) { std::memcpy(Bytes.data() + At, &Value, 4); }
    std::int32_t Get32(std::int64_t At) const
    {
        std::int32_t v = 0;
        std::memcpy(&v, Bytes.data() + At, 4);
        return v;
    }
    // Where the layer's header of tag lies.
    std::int64_t TagHeader(int Layer, std::int32_t Tag) const
    {
        const auto at = std::find(std::begin(kTags), std::end(kTags), Tag) - std::begin(kTags);
        return Headers[std::size_t(Layer)][std::size_t(at)];
    }

private:
    std::int32_t Append(const void* P, std::size_t N)
    {
        const std::int32_t at = Size();
        Bytes.insert(Bytes.end(), static_cast<const unsigned char*>(P), static_cast<const unsigned char*>(P) + N);
        return at;
    }
    // A payload of N bytes whose first word becomes its length, linked behind the
    // layer's last header.
    void AddTag(std::int32_t Tag, const void* Payload, std::size_t N)
    {
        if (!Headers.back().empty())
            Put32(Headers.back().back() + 8, Size());
        const RDPTagHeader header{Tag, Size() + 12, 0};
        Headers.back().push_back(Append(&header, sizeof header));
        Put32(Append(Payload, N), std::int32_t(N));
    }
    // A user tag to be copied: its length word, copy flag 1 and Body.
    void AddUserTag(std::int32_t Tag, const std::string& Body)
    {
        std::vector<unsigned char> payload(8 + Body.size(), 0);
        payload[4] = 1;
        std::memcpy(payload.data() + 8, Body.data(), Body.size());
        AddTag(Tag, payload.data(), payload.size());
    }
};

// One damaged chain of a one-layer file: the tags found, in chain order, whether
// the chain ends whole, and whether a link reaches past the end of the file (so
// that bytes appended would be taken in).
struct DamagedChain {
    const char* What;
    void (*Damage)(ChainFile&);
    std::vector<std::int32_t> Found;
    bool Whole;
    bool PastTheEnd;
};

inline const std::vector<DamagedChain>& DamagedChains()
{
    static const std::vector<DamagedChain> kCases = {
        {"intact", [](ChainFile&) {}, {0, 1, 2, 5, 6}, true, false},
        {"the last header links back to the first",
         [](ChainFile& f) { f.Put32(f.TagHeader(0, 6) + 8, std::int32_t(f.TagHeader(0, 0))); },
         {0, 1, 2, 5, 6}, false, false},
        {"the last header links back to tag 1",
         [](ChainFile& f) { f.Put32(f.TagHeader(0, 6) + 8, std::int32_t(f.TagHeader(0, 1))); },
         {0, 1, 2, 5, 6}, false, false},
        {"tag 2 links to itself", [](ChainFile& f) { f.Put32(f.TagHeader(0, 2) + 8, std::int32_t(f.TagHeader(0, 2))); },
         {0, 1, 2}, false, false},
        {"tag 2 links past the end", [](ChainFile& f) { f.Put32(f.TagHeader(0, 2) + 8, f.Size() + 100); }, {0, 1, 2},
         false, true},
        {"tag 2 links far past the end", [](ChainFile& f) { f.Put32(f.TagHeader(0, 2) + 8, 0x7FFFFFF0); }, {0, 1, 2},
         false, true},
        {"tag 2 links to a header the end cuts short", [](ChainFile& f) { f.Put32(f.TagHeader(0, 2) + 8, f.Size() - 6); },
         {0, 1, 2}, false, true},
        {"tag 2 links into the file header", [](ChainFile& f) { f.Put32(f.TagHeader(0, 2) + 8, 4); }, {0, 1, 2}, false,
         false},
        {"tag 2 links before the file", [](ChainFile& f) { f.Put32(f.TagHeader(0, 2) + 8, -12); }, {0, 1, 2}, false,
         false},
        {"the file ends inside tag 5's header", [](ChainFile& f) { f.Bytes.resize(std::size_t(f.TagHeader(0, 5) + 6)); },
         {0, 1, 2}, false, true},
        {"the first header is cut short", [](ChainFile& f) { f.Put32(f.Records[0] + 4, f.Size() - 4); }, {}, false,
         true},
        {"the first link leads into the file header", [](ChainFile& f) { f.Put32(f.Records[0] + 4, 4); }, {}, false,
         false},
    };
    return kCases;
}

inline bool Holds(const std::vector<std::int32_t>& Tags, std::int32_t Tag)
{
    return std::find(Tags.begin(), Tags.end(), Tag) != Tags.end();
}

// Two layers of widths 2 and 3 whose records carry the numbers 1 and 0: layer N is
// the N+1th record along the chain, whatever number it carries.
inline ChainFile RecordsNumberedOutOfOrder()
{
    ChainFile f = ChainFile::Layers({2, 3});
    f.Put32(f.Records[0], 1);
    f.Put32(f.Records[1], 0);
    return f;
}

}  // namespace chaintest
