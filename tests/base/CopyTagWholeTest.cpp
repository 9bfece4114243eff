// CopyTagWhole, the copy of user tags every writer of a new file makes from its
// source: every tag the source reads arrives, in chain order and byte for byte, a
// damaged chain's tags before its break too; a tag the new file cannot take is told.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "DamagedTagChains.h"
#include "RdpFileBuilder.h"
#include "TagBytes.h"
#include "layer/RDPFileTags.h"

namespace {

using chaintest::ChainFile;
using rdptest::Bytes;
using rdptest::Load;
using rdptest::RdpFileBuilder;

// The user tags of a file in chain order.
std::vector<std::int32_t> UserTags(const std::string& path)
{
    std::vector<std::int32_t> tags;
    for (const int t : GetNextTags(path.c_str()))
        if (t >= kFirstUserTag)
            tags.push_back(t);
    return tags;
}

// A one-layer chain file with its damage, and what a copy takes from it.
struct Source {
    std::string what;
    ChainFile file;
    std::vector<std::int32_t> copied;
};

std::vector<Source> Sources()
{
    std::vector<Source> sources;
    for (const chaintest::DamagedChain& c : chaintest::DamagedChains()) {
        Source s{c.What, ChainFile::Layers({3}), {}};
        c.Damage(s.file);
        for (const std::int32_t t : c.Found)
            if (t >= kFirstUserTag)
                s.copied.push_back(t);
        sources.push_back(s);
    }
    // Between the user tags: what lies behind the break is not read.
    Source between{"tag 5 links into the file header", ChainFile::Layers({3}), {5}};
    between.file.Put32(between.file.TagHeader(0, 5) + 8, 4);
    sources.push_back(between);
    // A tag whose payload does not read is passed over; the chain goes on.
    Source unread{"tag 5's payload lies past the end", ChainFile::Layers({3}), {6}};
    unread.file.Put32(unread.file.TagHeader(0, 5) + 4, unread.file.Size() + 40);
    sources.push_back(unread);
    Source both{"tag 5's payload lies past the end, tag 6 links back to tag 1", unread.file, {6}};
    both.file.Put32(both.file.TagHeader(0, 6) + 8, std::int32_t(both.file.TagHeader(0, 1)));
    sources.push_back(both);
    return sources;
}

class CopyTagWholeTest : public rdptest::FileTest {
protected:
    std::string SaveChain(const ChainFile& f)
    {
        RdpFileBuilder b;
        b.bytes = f.Bytes;
        return Save(b, "source.rdp");
    }
};

TEST_F(CopyTagWholeTest, EveryTagTheSourceReadsArrivesInOrder)
{
    for (const Source& s : Sources()) {
        SCOPED_TRACE(s.what);
        const std::string src = SaveChain(s.file);
        const std::string dst = Save(RdpFileBuilder::Fresh(2, 1, UINT8), "copy.rdp");
        EXPECT_TRUE(CopyTagWhole(dst.c_str(), src.c_str()));
        EXPECT_EQ(UserTags(dst), s.copied);
        for (const std::int32_t t : s.copied)
            EXPECT_EQ(testsupport::ReadTagBytes(dst, t), testsupport::ReadTagBytes(src, t)) << "tag " << t;
    }
    // Nothing to copy from a file that is not there.
    const std::string dst = Save(RdpFileBuilder::Fresh(2, 1, UINT8), "copy.rdp");
    const Bytes before = Load(dst);
    EXPECT_TRUE(CopyTagWhole(dst.c_str(), dir.File("absent.rdp").c_str()));
    EXPECT_EQ(Load(dst), before);
}

// The new file may not grow (a file size limit): every source with tags to copy is
// told, and the new file stays as it was.
TEST_F(CopyTagWholeTest, ATagTheNewFileCannotTakeIsTold)
{
    for (const Source& s : Sources()) {
        if (s.copied.empty())
            continue;
        SCOPED_TRACE(s.what);
        const std::string src = SaveChain(s.file);
        const std::string dst = Save(RdpFileBuilder::Fresh(2, 1, UINT8), "copy.rdp");
        const Bytes before = Load(dst);
        const int status = testsupport::RunInChild([&] {
            const rlimit limit{rlim_t(before.size()), rlim_t(before.size())};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                return 3;
            return CopyTagWhole(dst.c_str(), src.c_str()) ? 1 : 0;
        });
        EXPECT_TRUE(testsupport::ExitedWith(status, 0)) << "wait status " << status;
        EXPECT_EQ(Load(dst), before);
    }
}

}  // namespace
