// Damaged tag chains read through every reader of the base library and the format
// library: the walker's look-ups, the layout map, the path-based tag functions and
// a binding all find the same tags (the 3D reader's answers: tests/engine3d).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DamagedTagChains.h"
#include "RdpFileBuilder.h"
#include "format/RDPFileWalker.h"
#include "format/RDPLayerLayout.h"
#include "layer/RDPFileTags.h"
#include "layer/RDPLayer.h"

namespace {

using chaintest::ChainFile;
using chaintest::Holds;
using rdptest::Bytes;

// Tags in chain order as a caller stepping by number finds them from tag 0.
template <class Step>
std::vector<std::int32_t> Stepped(Step step)
{
    std::vector<std::int32_t> tags;
    for (int t = step(0); t != 0 && tags.size() < 20; t = step(t))
        tags.push_back(t);
    return tags;
}

std::string Save(const rdptest::TempDir& dir, const ChainFile& f)
{
    const std::string path = dir.File("chain.rdp");
    rdptest::RdpFileBuilder b;
    b.bytes = f.Bytes;
    b.Save(path);
    return path;
}

}  // namespace

TEST(TagChainWalk, EveryReaderFindsTheSameTagsInADamagedChain)
{
    rdptest::TempDir dir;
    for (const chaintest::DamagedChain& c : chaintest::DamagedChains()) {
        SCOPED_TRACE(c.What);
        ChainFile f = ChainFile::Layers({2});
        c.Damage(f);
        const std::string path = Save(dir, f);
        const char* file = path.c_str();
        const int count = c.Whole ? int(c.Found.size()) : 0;
        std::vector<std::int32_t> after0(c.Found);
        if (!after0.empty())
            after0.erase(after0.begin());

        plat::File open(file, plat::File::modeRead);
        RDPFileWalker onFile(open);
        RDPFileWalker inMemory(f.Bytes.data(), f.Size());
        for (RDPFileWalker* w : {&onFile, &inMemory}) {
            for (std::int32_t tag : ChainFile::kTags) {
                EXPECT_EQ(w->TagPayload(0, tag).has_value(), Holds(c.Found, tag)) << tag;
                EXPECT_EQ(w->TagPayload(0, tag).has_value(), Holds(c.Found, tag)) << tag;
            }
            EXPECT_EQ(w->CountTags(0), count);
            EXPECT_EQ(w->LastTagHeader(0).has_value(), c.Whole);
            EXPECT_EQ(RDPLayoutMap(*w).WithinFile(), !c.PastTheEnd);
        }

        for (std::int32_t tag : ChainFile::kTags)
            EXPECT_EQ(GetSizeTag(file, tag) != 0, Holds(c.Found, tag)) << tag;
        EXPECT_EQ(GetNumTag(file), count);
        EXPECT_EQ(Stepped([&](int t) { return GetNextTag(file, t); }), after0);
        std::vector<std::int32_t> user;
        for (std::int32_t tag : after0)
            if (tag >= kFirstUserTag)
                user.push_back(tag);
        EXPECT_EQ(Stepped([&](int t) { return GetNextNoReservedTag(file, t); }), user);
        // The list stops at the count of a whole chain: a broken one lists nothing.
        EXPECT_EQ(GetNextTags(file), c.Whole ? std::vector<int>(after0.begin(), after0.end()) : std::vector<int>{});

        CRDPLayer layer;
        EXPECT_EQ(layer.OpenLayerEx(file, 0, 0) != nullptr, Holds(c.Found, 0) && Holds(c.Found, 1) && Holds(c.Found, 2));
        if (!layer.IsEmpty()) {
            EXPECT_EQ(layer.Width(), 2);
        }
        layer.CloseLayer();

        // A new tag is linked only behind the last header of a whole chain.
        const Bytes note = rdptest::UserPayload(1, "note");
        EXPECT_EQ(SetTag(file, 300, int(note.size()), note.data()), c.Whole ? 1 : 0);
        if (!c.Whole) {
            EXPECT_EQ(rdptest::Load(path), Bytes(f.Bytes.begin(), f.Bytes.end()));
        }
    }
}

// Layer N is the N+1th record along the chain, whatever number the record carries.
TEST(TagChainWalk, LayersAreFoundByTheirPlaceAlongTheRecords)
{
    rdptest::TempDir dir;
    const ChainFile f = chaintest::RecordsNumberedOutOfOrder();
    const std::string path = Save(dir, f);
    RDPFileWalker w(f.Bytes.data(), f.Size());
    ASSERT_EQ(w.CountLayers(), 2);
    for (int layer = 0; layer < 2; ++layer) {
        SCOPED_TRACE(layer);
        EXPECT_EQ(w.LayerRecord(layer), f.Records[std::size_t(layer)]);
        EXPECT_EQ(w.FirstTagHeader(layer), f.Headers[std::size_t(layer)][0]);
        LayerHeaderTag fields{};
        EXPECT_EQ(GetTag(path.c_str(), layer, kTagLayerHeader, sizeof fields, &fields), 1);
        EXPECT_EQ(fields.width, 2 + layer);
        CRDPLayer bound;
        ASSERT_NE(bound.OpenLayerEx(path.c_str(), layer, 0), nullptr);
        EXPECT_EQ(bound.Width(), 2 + layer);
        bound.CloseLayer();
    }
}
