/*
 * Exercises the file-level tag functions of the RDP layer code against byte images built with
 * RdpFileBuilder, which Save writes into the fixture's folder and Load reads back. The expected
 * words below show the layout. A 12-byte file header holds the magic "RDPR" and a version word. A
 * linked list of 20-byte layer records follows, the first at offset 12. Each record leads to a
 * chain of 12-byte tag headers (number, payload offset, link to the next header), and each payload
 * starts with a 32-bit length word that counts itself. Readers are checked on sound, truncated,
 * looping and damaged files; writers are checked for the exact bytes they append or overwrite, and
 * for leaving a refused file byte-for-byte unchanged.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "RdpFileBuilder.h"
#include "layer/RDPFileTags.h"
#include "layer/RDPLayer.h"

namespace {

using rdptest::Bytes;
using rdptest::FileSize;
using rdptest::Load;
using rdptest::RdpFileBuilder;
using rdptest::UserPayload;
using rdptest::ZeroPayload;

// Fixture built on rdptest::FileTest, from which Save and dir come. The helpers reach the file
// only through the public functions, so they see it exactly as any caller would.
class RDPFileTest : public rdptest::FileTest {
protected:
    // Fresh 3 x 2 UINT8 layer with user tags 5 (copy flag 1), 6 (flag 0), 7 (flag 1).
    static RdpFileBuilder Tagged()
    {
        auto b = RdpFileBuilder::Fresh(3, 2, UINT8);
        b.AddTag(0, 5, UserPayload(1, "five"));
        b.AddTag(0, 6, UserPayload(0, "six, not copied"));
        b.AddTag(0, 7, UserPayload(1, "seven!!"));
        return b;
    }

    // Reads a tag's whole payload. GetSizeTag gives the stored length, and GetTag then fills a
    // buffer of that size. An absent tag (size 0) yields an empty Bytes and GetTag is not called,
    // so a comparison with a UserPayload fails visibly instead of copying into a zero-sized
    // buffer.
    static Bytes ReadTag(const std::string& path, int layer, int tag)
    {
        const int n = GetSizeTag(path.c_str(), layer, tag);
        Bytes out(size_t(n > 0 ? n : 0));
        if (n > 0) {
            EXPECT_EQ(GetTag(path.c_str(), layer, tag, n, out.data()), 1);
        }
        return out;
    }

    static std::vector<int> Chain(const std::string& path, int layer)
    {
        // Lists the numbers met by stepping GetNextTag from 0, with 0 first. The 100-entry cap
        // ends the loop even if stepping never returned 0, so a chain fault shows up as a long
        // list rather than a hung test.
        std::vector<int> tags{0};
        for (int t = GetNextTag(path.c_str(), layer, 0); t != 0 && tags.size() < 100;
             t = GetNextTag(path.c_str(), layer, t))
            tags.push_back(t);
        return tags;
    }
};

// ---- layout ---------------------------------------------------------------

TEST_F(RDPFileTest, FreshThreeByTwoLayerIs1170BytesAsLaidOut)
{
    // A 3 x 2 UINT8 layer without preview. Tag 0's header sits at 32 with its 24-byte layer header
    // payload at 44. Tag 1's header sits at 68 with a 10-byte pixel payload (4 + 6) at 80,
    // followed by four spare bytes. Tag 2's header sits at 94 and the 1064-byte statistics payload
    // at 106, so 106 + 1064 = 1170.
    const auto b = RdpFileBuilder::Fresh(3, 2, UINT8);
    ASSERT_EQ(b.Size(), 1170);
    // Pairs of offset and expected 32-bit word. A link of 0 at 20 (record 0) and at 102 (tag 2's
    // header) marks the last record and the last tag header.
    const std::int32_t kWords[][2] = {
        {4, 3},   {12, 0},  {16, 32}, {20, 0}, {24, 1}, {28, 0},   {32, 0},  {36, 44},
        {40, 68}, {44, 24}, {48, 3},  {52, 2}, {56, 1}, {60, 0},   {64, 1},  {68, 1},
        {72, 80}, {76, 94}, {80, 10}, {90, 0}, {94, 2}, {98, 106}, {102, 0}, {106, 1064},
    };
    for (const auto& w : kWords)
        EXPECT_EQ(b.Get32(w[0]), w[1]) << "offset " << w[0];
    EXPECT_EQ(std::memcmp(b.bytes.data(), "RDPR", 4), 0);
    for (int i = 84; i < 94; ++i)
        EXPECT_EQ(b.bytes[size_t(i)], 0) << i;  // pixels, then the four spare bytes
}

// The file-level SetTag appends the reserved tags of a fresh layer exactly where the
// layout puts them.
TEST_F(RDPFileTest, SetTagBuildsTheFreshLayoutFromTagsZeroAndOne)
{
    struct Case {
        int w, h, type;
        bool preview;
        std::int64_t size;  // without P
    };
    // Each size follows from the appended tags. A complex type adds a phase statistics tag: 2240 -
    // 1164 = 1076, a 12-byte header plus a 1064-byte payload. The preview tag is the only
    // difference between the first two cases.
    const Case kCases[] = {
        {3, 2, UINT8, false, 1164},   {3, 2, UINT8, true, 41180},   {3, 2, CFLOAT32, false, 2240},
        {4, 1, CSINT16, true, 82256}, {1, 1, FLOAT64, false, 1164},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.type);
        const auto want = RdpFileBuilder::Fresh(c.w, c.h, c.type, c.preview);
        const std::int64_t p = RdpFileBuilder::PixelBytes(c.w, c.h, c.type);
        ASSERT_EQ(want.Size(), c.size + p);

        RdpFileBuilder start;
        // Keep the first 88 + P bytes, up to where tag 2's header starts (94 for 3 x 2 UINT8).
        // That covers the file header, the record, tags 0 and 1 and the spare bytes.
        start.bytes.assign(want.bytes.begin(), want.bytes.begin() + 88 + p);
        start.Put32(76, 0);  // tag 1 is still last
        const std::string path = Save(start);
        const Bytes stats = ZeroPayload(sizeof(StatisticsTag));
        // The layer-less SetTag writes layer 0. Since tag 2 is absent, it appends the header and
        // payload at the end and links them behind tag 1.
        EXPECT_EQ(SetTag(path.c_str(), kTagStatistics, int(stats.size()), stats.data()), 1);
        // Tags are appended in the order Fresh lays them out, because the byte comparison at the
        // end depends on where each one lands.
        if (IsComplexType(c.type)) {
            EXPECT_EQ(SetTag(path.c_str(), 0, kTagPhaseStatistics, int(stats.size()), stats.data()), 1);
        }
        if (c.preview) {
            const Bytes preview = ZeroPayload(IsComplexType(c.type) ? kPreviewLengthComplex : kPreviewLengthReal);
            EXPECT_EQ(SetTag(path.c_str(), kTagPreview, int(preview.size()), preview.data()), 1);
        }
        // Byte equality proves that each append lands at the previous end of file and that every
        // rewritten link matches Fresh.
        EXPECT_EQ(Load(path), want.bytes);
    }
}

TEST_F(RDPFileTest, AppendedLayerIsLaidOutBehindTheFile)
{
    auto b = RdpFileBuilder::Fresh(3, 2, UINT8);
    // AddLayer returns the new record's offset, which is the old end of file, 1170.
    const std::int64_t e = b.AddLayer(2, 2, SINT16);
    EXPECT_EQ(e, 1170);
    EXPECT_EQ(b.Get32(20), 1170);  // record 0 now leads to record 1
    EXPECT_EQ(b.Get32(e), 1);
    // The record's first word is its layer number; its second points 20 bytes on, at the tag 0
    // header.
    EXPECT_EQ(b.Get32(e + 4), e + 20);
    // Tag 0's link skips its 12-byte header and the 24-byte layer header payload: 20 + 12 + 24 =
    // 56.
    EXPECT_EQ(b.Get32(e + 20 + 8), e + 56);
    EXPECT_EQ(b.Get32(e + 56 + 8), e + 72 + 8);  // tag 2 right behind the pixels
    const std::string path = Save(b);
    EXPECT_EQ(GetNumLayer(path.c_str()), 2);
    LayerHeaderTag head{};
    EXPECT_EQ(GetTag(path.c_str(), 1, kTagLayerHeader, sizeof head, &head), 1);
    EXPECT_EQ(head.length, 24);
    EXPECT_EQ(head.width, 2);
    EXPECT_EQ(head.height, 2);
    EXPECT_EQ(head.type, SINT16);
    EXPECT_EQ(head.pixelTag, 1);
    // The pixel payload is a 4-byte length word plus 2 x 2 pixels of two bytes each. The link to
    // tag 2 checked above shows that no spare bytes follow it in this layer.
    EXPECT_EQ(GetSizeTag(path.c_str(), 1, kTagPixels), 2 * 2 * 2 + 4);
}

// ---- version and layers -----------------------------------------------------

TEST_F(RDPFileTest, VersionAndLayerCount)
{
    auto three = RdpFileBuilder::Fresh(3, 2, UINT8);
    three.AddLayer(1, 1, UINT8);
    three.AddLayer(2, 1, CFLOAT64, true);
    // A header-only file with version word 7, plus 40 zero bytes of room where a record would be;
    // it still counts no layers.
    RdpFileBuilder odd(7);
    odd.AppendZeros(40);
    auto badMagic = RdpFileBuilder::Fresh(1, 1, UINT8);
    // Changing the last magic byte makes even the version read as 0.
    badMagic.bytes[3] = 'X';
    auto nextBeyond = RdpFileBuilder::Fresh(1, 1, UINT8);
    // Record 0's link points one byte past the end of the file.
    nextBeyond.Put32(20, std::int32_t(nextBeyond.Size() + 1));
    auto nextAtEnd = RdpFileBuilder::Fresh(1, 1, UINT8);  // a record that cannot be read whole
    nextAtEnd.Put32(20, std::int32_t(nextAtEnd.Size() - 10));
    auto loop = RdpFileBuilder::Fresh(1, 1, UINT8);
    const std::int64_t second = loop.AddLayer(1, 1, UINT8);
    // Record 1's link (record + 8) leads back to record 0 at offset 12, a two-record loop.
    loop.Put32(second + 8, 12);
    auto selfLoop = RdpFileBuilder::Fresh(1, 1, UINT8);
    // Record 0's link at 20 leads to its own offset, 12.
    selfLoop.Put32(20, 12);
    // 31 bytes hold the 12-byte header but cut the 20-byte record at 12 one byte short.
    Bytes shortFile(three.bytes.begin(), three.bytes.begin() + 31);

    struct Case {
        const char* name;
        Bytes bytes;
        int version;
        int layers;
    };
    // Any fault in the record list makes GetNumLayer report 0, not the count up to the fault,
    // while the version still comes from an intact header. A file under 12 bytes, or one with a
    // wrong magic, gives version 0.
    const Case kCases[] = {
        {"v3 one layer", RdpFileBuilder::Fresh(3, 2, UINT8).bytes, 3, 1},
        {"v3 three layers", three.bytes, 3, 3},
        {"v2", RdpFileBuilder::Version2(3, 2, UINT8).bytes, 2, 1},
        {"header only", RdpFileBuilder().bytes, 3, 0},
        {"header only v2", RdpFileBuilder(2).bytes, 2, 0},
        {"unknown version", odd.bytes, 7, 0},
        {"bad magic", badMagic.bytes, 0, 0},
        {"11 bytes", Bytes(three.bytes.begin(), three.bytes.begin() + 11), 0, 0},
        {"31 bytes", shortFile, 3, 0},
        {"next beyond end", nextBeyond.bytes, 3, 0},
        {"short record", nextAtEnd.bytes, 3, 0},
        {"records loop", loop.bytes, 3, 0},
        {"record points at itself", selfLoop.bytes, 3, 0},
        {"empty", Bytes{}, 0, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        RdpFileBuilder b;
        b.bytes = c.bytes;
        const std::string path = Save(b);
        EXPECT_EQ(GetVersion(path.c_str()), c.version);
        EXPECT_EQ(GetNumLayer(path.c_str()), c.layers);
    }
    // A missing file, a null path and a folder all give 0 from both functions.
    const std::string missing = dir.File("missing.rdp");
    EXPECT_EQ(GetVersion(missing.c_str()), 0);
    EXPECT_EQ(GetNumLayer(missing.c_str()), 0);
    EXPECT_EQ(GetVersion(nullptr), 0);
    EXPECT_EQ(GetNumLayer(nullptr), 0);
    EXPECT_EQ(GetVersion(dir.Path().c_str()), 0);  // a folder
}

// ---- reading tags -------------------------------------------------------------

TEST_F(RDPFileTest, GetTagCopiesUpToMaxlenOfThePayload)
{
    auto b = Tagged();
    const std::string path = Save(b);

    LayerHeaderTag head{};
    // The layer-less GetTag reads layer 0, here filling a LayerHeaderTag from the layer header
    // payload.
    EXPECT_EQ(GetTag(path.c_str(), kTagLayerHeader, sizeof head, &head), 1);
    EXPECT_EQ(head.width, 3);
    EXPECT_EQ(head.height, 2);
    EXPECT_EQ(head.type, UINT8);

    EXPECT_EQ(ReadTag(path, 0, 5), UserPayload(1, "five"));
    EXPECT_EQ(ReadTag(path, 0, 6), UserPayload(0, "six, not copied"));

    // Shorter maxlen: only that much arrives, the rest of the buffer is untouched.
    char buf[32];
    std::memset(buf, 'x', sizeof buf);
    // maxlen 9 copies the length word 15, the copy flag 1 and the letter 's'. buf[9] keeps its
    // 'x'.
    EXPECT_EQ(GetTag(path.c_str(), 0, 7, 9, buf), 1);
    EXPECT_EQ(std::memcmp(buf + 4, "\1\0\0\0s", 5), 0);
    EXPECT_EQ(buf[9], 'x');
    // Larger maxlen: the stored length's worth.
    std::memset(buf, 'x', sizeof buf);
    // A 32-byte maxlen stops at the stored 15 bytes: two words, then the 7 letters at buf + 8.
    EXPECT_EQ(GetTag(path.c_str(), 7, sizeof buf, buf), 1);
    EXPECT_EQ(std::memcmp(buf + 8, "seven!!", 7), 0);
    EXPECT_EQ(buf[15], 'x');

    // maxlen 0 still finds the tag and copies nothing. A negative maxlen, a null buffer, an absent
    // tag, a missing or negative layer and a null path all return 0.
    EXPECT_EQ(GetTag(path.c_str(), 7, 0, buf), 1);
    EXPECT_EQ(GetTag(path.c_str(), 7, -1, buf), 0);
    EXPECT_EQ(GetTag(path.c_str(), 7, 4, nullptr), 0);
    EXPECT_EQ(GetTag(path.c_str(), 8, 4, buf), 0);
    EXPECT_EQ(GetTag(path.c_str(), 1, 7, 4, buf), 0);  // no layer 1
    EXPECT_EQ(GetTag(path.c_str(), -1, 7, 4, buf), 0);
    EXPECT_EQ(GetTag(nullptr, 7, 4, buf), 0);

    // Stored lengths of the reserved tags: a 24-byte layer header, a 10-byte pixel payload (4 + 3
    // x 2) and 1064 bytes of statistics. An absent preview gives 0, and so does a layer that does
    // not exist.
    EXPECT_EQ(GetSizeTag(path.c_str(), kTagLayerHeader), 24);
    EXPECT_EQ(GetSizeTag(path.c_str(), kTagPixels), 10);
    EXPECT_EQ(GetSizeTag(path.c_str(), kTagStatistics), 1064);
    EXPECT_EQ(GetSizeTag(path.c_str(), 0, 7), 15);
    EXPECT_EQ(GetSizeTag(path.c_str(), kTagPreview), 0);
    EXPECT_EQ(GetSizeTag(path.c_str(), 1, 0), 0);
}

TEST_F(RDPFileTest, LayersAreSeparateChains)
{
    auto b = RdpFileBuilder::Fresh(3, 2, UINT8);
    b.AddLayer(1, 1, FLOAT32);
    b.AddTag(1, 300, UserPayload(1, "layer one"));
    b.AddTag(0, 300, UserPayload(1, "layer zero"));
    b.AddLayer(1, 1, UINT8);
    const std::string path = Save(b);
    EXPECT_EQ(ReadTag(path, 0, 300), UserPayload(1, "layer zero"));
    EXPECT_EQ(ReadTag(path, 1, 300), UserPayload(1, "layer one"));
    EXPECT_EQ(GetSizeTag(path.c_str(), 2, 300), 0);
    // GetNumTag counts headers including tag 0. Layers 0 and 1 hold 0, 1, 2 and 300; layer 2 holds
    // only the three reserved tags.
    EXPECT_EQ(GetNumTag(path.c_str(), 0), 4);
    EXPECT_EQ(GetNumTag(path.c_str(), 1), 4);
    EXPECT_EQ(GetNumTag(path.c_str(), 2), 3);
    EXPECT_EQ(GetNumTag(path.c_str(), 3), 0);
    EXPECT_EQ(GetNumTag(path.c_str(), -1), 0);
    EXPECT_EQ(Chain(path, 1), (std::vector<int>{0, 1, 2, 300}));
}

TEST_F(RDPFileTest, Version2FileHoldsOnlyLayerZero)
{
    auto b = RdpFileBuilder::Version2(3, 2, SINT8);
    b.AddTag(0, 9, UserPayload(1, "v2 tag"));
    const std::string path = Save(b);
    // A version 2 file has a single layer: the count covers 0, 1, 2 and 9, and every request on
    // layer 1 finds nothing.
    EXPECT_EQ(GetNumTag(path.c_str()), 4);
    EXPECT_EQ(GetNumTag(path.c_str(), 1), 0);
    EXPECT_EQ(ReadTag(path, 0, 9), UserPayload(1, "v2 tag"));
    EXPECT_EQ(GetSizeTag(path.c_str(), 1, 9), 0);
    const Bytes more = UserPayload(1, "added");
    const std::int64_t before = FileSize(path);
    // SetTag on layer 1 is refused, and the size check shows nothing was appended.
    EXPECT_EQ(SetTag(path.c_str(), 1, 10, int(more.size()), more.data()), 0);
    EXPECT_EQ(FileSize(path), before);
    // The layer-less overload writes layer 0, appending 10 behind 9.
    EXPECT_EQ(SetTag(path.c_str(), 10, int(more.size()), more.data()), 1);
    EXPECT_EQ(ReadTag(path, 0, 10), more);
    EXPECT_EQ(Chain(path, 0), (std::vector<int>{0, 1, 2, 9, 10}));
}

// A stored length below 4, or a payload that runs past the end, is no tag at all.
TEST_F(RDPFileTest, BadPayloadsCountAsAbsent)
{
    struct Case {
        const char* name;
        std::int32_t payloadOffset;  // 0: keep
        std::int32_t length;         // stored length word
    };
    // Each case damages only tag 7: either its payload's length word or the payload offset in its
    // header (h + 4).
    const Case kCases[] = {
        {"length 0", 0, 0},
        {"length 3", 0, 3},
        {"negative length", 0, -20},
        {"runs past the end", 0, 1000},
        {"payload offset beyond the file", 1 << 30, 0},
        {"payload offset negative", -8, 0},
        {"payload offset 0", -1, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto b = Tagged();
        const std::int64_t h = b.TagHeader(0, 7);
        const std::int64_t payload = b.Get32(h + 4);
        // A payloadOffset of -1 writes 0 into the header, because 0 in this table already means
        // "rewrite the length word".
        if (c.payloadOffset == 0)
            b.Put32(payload, c.length);
        else
            b.Put32(h + 4, c.payloadOffset == -1 ? 0 : c.payloadOffset);
        const std::string path = Save(b);
        char buf[64];
        // A damaged payload is absent to both GetTag and GetSizeTag.
        EXPECT_EQ(GetTag(path.c_str(), 7, sizeof buf, buf), 0);
        EXPECT_EQ(GetSizeTag(path.c_str(), 7), 0);
        const int list[] = {5, 7};
        const std::string dst = Save(RdpFileBuilder::Fresh(1, 1, UINT8), "dst.rdp");
        // CopyTag counts only tag 5 as copied; tag 7 is skipped, so the destination never gets
        // one.
        EXPECT_EQ(CopyTag(dst.c_str(), path.c_str(), list, 2), 1);
        EXPECT_EQ(GetSizeTag(dst.c_str(), 7), 0);
        // The chain itself is sound, so the other tags stay readable.
        EXPECT_EQ(ReadTag(path, 0, 5), UserPayload(1, "five"));
    }
}

// Every prefix of a file is read without fault; a tag is seen only when its header
// chain and its whole payload lie inside the prefix.
TEST_F(RDPFileTest, TruncatedFilesLoseTheTagsTheyCut)
{
    const auto full = Tagged();
    const std::int64_t end7 = full.Size();
    // Tag 5's payload is 12 bytes ("five" plus two words), so it is whole once the cut reaches its
    // offset + 12. Tag 7's payload ends the file.
    const std::int64_t end5 = full.Get32(full.TagHeader(0, 5) + 4) + 12;
    // Every cut through the headers and user tags; inside the statistics payload all
    // cuts are alike, so a stride does.
    std::vector<std::int64_t> cuts;
    // The cuts are every length below 120, every length from tag 2's header offset + 1064 (94 +
    // 1064 = 1158) to the full size, and each 97th length in between.
    for (std::int64_t cut = 0; cut <= full.Size(); ++cut)
        if (cut < 120 || cut >= full.TagHeader(0, 2) + 1064 || cut % 97 == 0)
            cuts.push_back(cut);
    for (std::int64_t cut : cuts) {
        SCOPED_TRACE(cut);
        RdpFileBuilder b;
        b.bytes.assign(full.bytes.begin(), full.bytes.begin() + cut);
        const std::string path = Save(b);
        // A tag counts only once its whole payload lies inside the prefix.
        EXPECT_EQ(GetSizeTag(path.c_str(), 5) != 0, cut >= end5);
        EXPECT_EQ(GetSizeTag(path.c_str(), 7) != 0, cut >= end7);
        // GetNumTag is nonzero only once tag 7's 12-byte header, the last one, is whole. A chain
        // cut anywhere counts as a broken link and gives 0.
        EXPECT_EQ(GetNumTag(path.c_str()) != 0, cut >= full.TagHeader(0, 7) + 12);
        char buf[16];
        EXPECT_EQ(GetTag(path.c_str(), 7, sizeof buf, buf), cut >= end7 ? 1 : 0);
        // The results are ignored: these two calls only need to finish without fault on every
        // prefix.
        GetNextTag(path.c_str(), 6);
        GetNextNoReservedTag(path.c_str(), 5);
    }
}

// ---- chain walking --------------------------------------------------------------

TEST_F(RDPFileTest, NextTagAndCountFollowTheChain)
{
    const std::string fresh = Save(RdpFileBuilder::Fresh(3, 2, UINT8), "fresh.rdp");
    // Stepping a fresh layer goes 0, 1, 2, then 0. A number not on the chain, such as 3, also
    // gives 0.
    EXPECT_EQ(GetNextTag(fresh.c_str(), 0), 1);
    EXPECT_EQ(GetNextTag(fresh.c_str(), 1), 2);
    EXPECT_EQ(GetNextTag(fresh.c_str(), 2), 0);
    EXPECT_EQ(GetNextTag(fresh.c_str(), 3), 0);
    EXPECT_EQ(GetNumTag(fresh.c_str()), 3);
    // A complex layer with preview holds five headers: 0, 1, 2, phase statistics and preview.
    EXPECT_EQ(GetNumTag(Save(RdpFileBuilder::Fresh(2, 2, CUINT16, true), "c.rdp").c_str()), 5);

    const std::string tagged = Save(Tagged());
    EXPECT_EQ(Chain(tagged, 0), (std::vector<int>{0, 1, 2, 5, 6, 7}));
    EXPECT_EQ(GetNumTag(tagged.c_str()), 6);
    // GetNextNoReservedTag skips reserved tags and user tags with copy flag 0. From a number not
    // on the chain (42) it gives 0, and on a fresh layer there is nothing to find.
    EXPECT_EQ(GetNextNoReservedTag(tagged.c_str(), 0), 5);
    EXPECT_EQ(GetNextNoReservedTag(tagged.c_str(), 5), 7);  // 6 has copy flag 0
    EXPECT_EQ(GetNextNoReservedTag(tagged.c_str(), 6), 7);
    EXPECT_EQ(GetNextNoReservedTag(tagged.c_str(), 7), 0);
    EXPECT_EQ(GetNextNoReservedTag(tagged.c_str(), 42), 0);
    EXPECT_EQ(GetNextNoReservedTag(fresh.c_str(), 0), 0);
}

// GetNextTags gives in one walk what stepping with GetNextTag from tag 0 gives: at most
// GetNumTag numbers, ending at a number met before on the chain.
TEST_F(RDPFileTest, GetNextTagsWalksOnceToWhatGetNextTagSteps)
{
    // Reference walk: step GetNextTag from 0 and stop at 0, after GetNumTag numbers, or at a
    // number already listed. When GetNumTag is 0 (a broken chain), the list stays empty at once.
    const auto stepped = [](const std::string& path, int layer) {
        std::vector<int> tags;
        const int most = GetNumTag(path.c_str(), layer);
        std::set<int> listed{0};
        for (int t = most > 0 ? GetNextTag(path.c_str(), layer, 0) : 0;
             t != 0 && int(tags.size()) < most && listed.insert(t).second; t = GetNextTag(path.c_str(), layer, t))
            tags.push_back(t);
        return tags;
    };
    // Header 9 in front of the layer's tag 0.
    const auto nineFirst = [] {
        auto b = Tagged();
        const std::int64_t payload = b.AppendBytes(UserPayload(1, "nine").data(), 12);
        // Header 9 links to the old first header, tag 0, and the record's first-header word at
        // record + 4 is then pointed at header 9.
        const std::int64_t nine = b.AppendHeader(9, std::int32_t(payload), std::int32_t(b.FirstTagHeader(0)));
        b.Put32(b.RecordOffset(0) + 4, std::int32_t(nine));
        return b;
    };
    struct Case {
        const char* name;
        std::function<RdpFileBuilder()> build;
        int layer;
        std::vector<int> want;
    };
    // Expected lists never hold 0. Stepping starts after tag 0, so a header 9 ahead of it is never
    // listed, yet its number still ends the walk when it is met again behind tag 0. A repeat of 6,
    // or of 0, ends the walk at the repeat.
    const Case cases[] = {
        {"a fresh layer", [] { return RdpFileBuilder::Fresh(3, 2, UINT8); }, 0, {1, 2}},
        {"user tags", [] { return Tagged(); }, 0, {1, 2, 5, 6, 7}},
        {"a number met again",
         [] {
             auto b = Tagged();
             b.AddTag(0, 6, UserPayload(1, "again"));
             b.AddTag(0, 9, UserPayload(1, "after"));
             return b;
         },
         0, {1, 2, 5, 6, 7}},
        {"tag 0 met again",
         [] {
             auto b = Tagged();
             b.AddTag(0, 0, ZeroPayload(24));
             return b;
         },
         0, {1, 2, 5, 6, 7}},
        {"a header in front of tag 0", nineFirst, 0, {1, 2, 5, 6, 7}},
        {"its number met again after tag 0",
         [&] {
             auto b = nineFirst();
             b.AddTag(0, 8, UserPayload(1, "eight"));
             b.AddTag(0, 9, UserPayload(1, "nine again"));
             return b;
         },
         0, {1, 2, 5, 6, 7, 8}},
        {"a loop",
         [] {
             // Tag 7 links back to tag 1. GetNumTag reports 0 for a looping chain, so both walks
             // list nothing.
             auto b = Tagged();
             b.Put32(b.TagHeader(0, 7) + 8, std::int32_t(b.TagHeader(0, 1)));
             return b;
         },
         0, {}},
        {"a link beyond the end",
         [] {
             auto b = Tagged();
             // A link 4 bytes past the end breaks the chain and gives the same empty result.
             b.Put32(b.TagHeader(0, 7) + 8, std::int32_t(b.Size() + 4));
             return b;
         },
         0, {}},
        {"the second layer",
         [] {
             auto b = Tagged();
             b.AddLayer(2, 2, SINT16);
             b.AddTag(1, 12, UserPayload(1, "twelve"));
             return b;
         },
         1, {1, 2, 12}},
        {"no such layer", [] { return Tagged(); }, 3, {}},
        {"a version 2 file", [] { return RdpFileBuilder::Version2(2, 2, UINT8); }, 0, {1, 2}},
    };
    for (const Case& c : cases) {
        const std::string path = Save(c.build());
        // GetNextTags must equal the reference walk, and the layer-less overload must match layer
        // 0.
        EXPECT_EQ(GetNextTags(path.c_str(), c.layer), c.want) << c.name;
        EXPECT_EQ(stepped(path, c.layer), c.want) << c.name;
        if (c.layer == 0) {
            EXPECT_EQ(GetNextTags(path.c_str()), c.want) << c.name;
        }
    }
    EXPECT_TRUE(GetNextTags(dir.File("absent.rdp").c_str()).empty());
    EXPECT_TRUE(GetNextTags(nullptr).empty());
}

// Broken links end every walk with 0 (or no change for SetTag); loops are found.
TEST_F(RDPFileTest, BrokenAndLoopingChainsEndAsNotFound)
{
    struct Case {
        const char* name;
        void (*corrupt)(RdpFileBuilder&);
    };
    // Each case rewrites only tag 7's link at header + 8.
    const Case kCases[] = {
        {"last header leads back to the first",
         [](RdpFileBuilder& b) { b.Put32(b.TagHeader(0, 7) + 8, std::int32_t(b.FirstTagHeader(0))); }},
        {"last header leads to itself",
         [](RdpFileBuilder& b) { b.Put32(b.TagHeader(0, 7) + 8, std::int32_t(b.TagHeader(0, 7))); }},
        {"middle header leads back to tag 1",
         [](RdpFileBuilder& b) { b.Put32(b.TagHeader(0, 7) + 8, std::int32_t(b.TagHeader(0, 1))); }},
        {"last header leads beyond the end",
         [](RdpFileBuilder& b) { b.Put32(b.TagHeader(0, 7) + 8, std::int32_t(b.Size() + 4)); }},
        {"last header leads to a short read",
         [](RdpFileBuilder& b) { b.Put32(b.TagHeader(0, 7) + 8, std::int32_t(b.Size() - 4)); }},
        {"negative link", [](RdpFileBuilder& b) { b.Put32(b.TagHeader(0, 7) + 8, -12); }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto b = Tagged();
        c.corrupt(b);
        const std::string path = Save(b);
        const Bytes before = Load(path);

        // Tag 8 is absent, so each lookup walks the whole chain into the damage and reports not
        // found.
        EXPECT_EQ(GetNumTag(path.c_str()), 0);
        EXPECT_EQ(GetSizeTag(path.c_str(), 8), 0);
        char buf[16];
        EXPECT_EQ(GetTag(path.c_str(), 8, sizeof buf, buf), 0);
        EXPECT_EQ(GetNextTag(path.c_str(), 7), 0);
        EXPECT_EQ(GetNextNoReservedTag(path.c_str(), 7), 0);
        const Bytes payload = UserPayload(1, "new");
        // To link a new tag, SetTag walks to the chain's end, meets the damage and writes nothing,
        // as the byte comparison confirms.
        EXPECT_EQ(SetTag(path.c_str(), 8, int(payload.size()), payload.data()), 0);
        EXPECT_EQ(Load(path), before);
        // Stepping by number ends, and every header is met at most once.
        const auto chain = Chain(path, 0);
        // At most six entries, 0 plus the five headers Tagged builds, so no header is listed
        // twice.
        EXPECT_LE(chain.size(), 6u);
        const std::string dst = Save(RdpFileBuilder::Fresh(1, 1, UINT8), "dst.rdp");
        EXPECT_EQ(CopyTag(dst.c_str(), path.c_str()), 0);
    }
}

TEST_F(RDPFileTest, LoopingLayerRecordsEndAsNotFound)
{
    auto b = RdpFileBuilder::Fresh(1, 1, UINT8);
    const std::int64_t second = b.AddLayer(1, 1, UINT8);
    // Record 1's link leads back to record 0 at offset 12.
    b.Put32(second + 8, 12);
    const std::string path = Save(b);
    const Bytes before = Load(path);
    // GetNumLayer reports 0. Layer 5 could only be reached by going round the loop, so lookups
    // there find nothing and SetTag there is refused without writing.
    EXPECT_EQ(GetNumLayer(path.c_str()), 0);
    EXPECT_EQ(GetNumTag(path.c_str(), 5), 0);
    EXPECT_EQ(GetSizeTag(path.c_str(), 5, 0), 0);
    const Bytes payload = UserPayload(1, "x");
    EXPECT_EQ(SetTag(path.c_str(), 5, 9, int(payload.size()), payload.data()), 0);
    EXPECT_EQ(Load(path), before);
    // The layers before the loop are still reached.
    EXPECT_EQ(GetNumTag(path.c_str(), 1), 3);
}

// A chain that repeats a tag number (no loop in its offsets) would make a caller that
// steps by number go round for ever; the repeat ends the stepping instead.
TEST_F(RDPFileTest, RepeatedTagNumberEndsStepping)
{
    auto b = Tagged();
    b.AddTag(0, 5, UserPayload(1, "second five"));
    b.AddTag(0, 9, UserPayload(1, "nine"));
    const std::string path = Save(b);
    // GetNumTag counts all eight headers (0, 1, 2, 5, 6, 7, 5, 9), since the offsets themselves
    // form no loop.
    EXPECT_EQ(GetNumTag(path.c_str()), 8);
    // Stepping ends at 7 because the header after it carries 5, which is already listed.
    EXPECT_EQ(Chain(path, 0), (std::vector<int>{0, 1, 2, 5, 6, 7}));
    EXPECT_EQ(GetNextNoReservedTag(path.c_str(), 7), 0);
    EXPECT_EQ(ReadTag(path, 0, 5), UserPayload(1, "five"));  // the first one counts
    // Lookup by number still reaches tag 9 behind the repeated 5.
    EXPECT_EQ(ReadTag(path, 0, 9), UserPayload(1, "nine"));

    // A repeat among the skipped headers also counts.
    auto c = RdpFileBuilder::Fresh(1, 1, UINT8);
    c.AddTag(0, 6, UserPayload(1, "six"));
    c.AddTag(0, 5, UserPayload(0, "hidden five"));
    c.AddTag(0, 5, UserPayload(1, "shown five"));
    const std::string p2 = Save(c, "c.rdp");
    // The chain is 0, 1, 2, 6, 5 (flag 0), 5 (flag 1). From 6, the first 5 is skipped for its flag
    // and the second 5 repeats it, so stepping ends with 0.
    EXPECT_EQ(GetNextNoReservedTag(p2.c_str(), 0), 6);
    EXPECT_EQ(GetNextNoReservedTag(p2.c_str(), 6), 0);
}

// ---- writing tags ---------------------------------------------------------------

TEST_F(RDPFileTest, SetTagAppendsANewTagBehindTheLayersLastHeader)
{
    auto b = Tagged();
    const std::string path = Save(b);
    const std::int64_t size = FileSize(path);
    const Bytes payload = UserPayload(1, "appended");
    // Tag 300 is new, so a 12-byte header and the payload are appended and tag 7's link is pointed
    // at that header.
    EXPECT_EQ(SetTag(path.c_str(), 0, 300, int(payload.size()), payload.data()), 1);
    EXPECT_EQ(FileSize(path), size + 12 + std::int64_t(payload.size()));

    RdpFileBuilder want = b;
    want.AddTag(0, 300, payload);
    // The appended bytes and the rewritten link match what AddTag builds, byte for byte.
    EXPECT_EQ(Load(path), want.bytes);
    EXPECT_EQ(Chain(path, 0), (std::vector<int>{0, 1, 2, 5, 6, 7, 300}));

    // The first word of the caller's buffer is never used: len is the length word.
    Bytes odd = UserPayload(1, "abc");
    odd[0] = 99;
    // The buffer's first word claims 99, yet the stored length reads back as 11 (8 + "abc").
    EXPECT_EQ(SetTag(path.c_str(), 301, int(odd.size()), odd.data()), 1);
    EXPECT_EQ(GetSizeTag(path.c_str(), 301), int(odd.size()));
    // A bare length word is a valid, empty payload.
    const std::int32_t four = 4;
    // The smallest accepted len, 4, is the length word alone.
    EXPECT_EQ(SetTag(path.c_str(), 302, 4, &four), 1);
    EXPECT_EQ(GetSizeTag(path.c_str(), 302), 4);
}

TEST_F(RDPFileTest, SetTagRefusalsLeaveTheFileUnchanged)
{
    auto b = Tagged();
    b.AddLayer(1, 1, UINT8);
    const std::string path = Save(b);
    const Bytes before = Load(path);
    const Bytes payload = UserPayload(1, "x");
    const std::int32_t three = 3;
    struct Case {
        const char* name;
        const char* file;
        int layer, tag, len;
        const void* buf;
    };
    const std::string missing = dir.File("missing.rdp");
    // Refused cases: a layer out of range, a null buffer, len under 4, len 0 even on an existing
    // tag, a negative len, a missing file and a null path.
    const Case kCases[] = {
        {"no layer 2", path.c_str(), 2, 300, int(payload.size()), payload.data()},
        {"negative layer", path.c_str(), -1, 300, int(payload.size()), payload.data()},
        {"null buffer", path.c_str(), 0, 300, 12, nullptr},
        {"len below 4", path.c_str(), 0, 300, 3, &three},
        {"len 0 on an existing tag", path.c_str(), 0, 5, 0, payload.data()},
        {"negative len", path.c_str(), 0, 300, -8, payload.data()},
        {"missing file", missing.c_str(), 0, 300, int(payload.size()), payload.data()},
        {"null path", nullptr, 0, 300, int(payload.size()), payload.data()},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SetTag(c.file, c.layer, c.tag, c.len, c.buf), 0);
        EXPECT_EQ(Load(path), before);
    }
    EXPECT_EQ(FileSize(missing), -1);  // never created
}

// A write that would land on another part of the file's structure, or bytes appended
// where a link or payload of a chain reaches past the end (and would take them in),
// is refused: the same call on the undamaged file succeeds. A writable binding of the
// layer writes a tag in place under the same rule.
TEST_F(RDPFileTest, SetTagWritesNothingOverTheFileStructure)
{
    struct Case {
        const char* name;
        int tag;
        std::function<void(RdpFileBuilder&)> damage;
    };
    // In each case the write would touch structure: a chain end inside the file header, tag 7's
    // payload sharing bytes with layer 1's statistics or spanning tag headers or layer 1's record,
    // or a link or payload of layer 1 running past the end that an append would extend.
    const Case kCases[] = {
        {"last header of the chain over the file header", 300,
         [](RdpFileBuilder& b) { b.Put32(b.LastTagHeader(0) + 8, 4); }},
        {"payload over the next layer's statistics", 7,
         [](RdpFileBuilder& b) { b.Put32(b.TagHeader(0, 7) + 4, b.Get32(b.TagHeader(1, 2) + 4)); }},
        // Tag 5 renumbered 64: its header reads as a payload of 64 bytes.
        {"payload over tag headers", 7,
         [](RdpFileBuilder& b) {
             const std::int64_t header5 = b.TagHeader(0, 5);
             b.Put32(header5, 64);
             // Overwriting tag 7 in place would now write over header 5 and the bytes after it.
             b.Put32(b.TagHeader(0, 7) + 4, std::int32_t(header5));
         }},
        // The next layer's record read as a payload of 64 bytes from 4 bytes before it.
        {"payload over the next layer's record", 7,
         [](RdpFileBuilder& b) {
             const std::int64_t at = b.RecordOffset(1) - 4;
             b.Put32(at, 64);
             // Pointing tag 7 here means an in-place write of 64 bytes would reach over record 1.
             b.Put32(b.TagHeader(0, 7) + 4, std::int32_t(at));
         }},
        {"another layer's link past the end", 300,
         [](RdpFileBuilder& b) { b.Put32(b.LastTagHeader(1) + 8, std::int32_t(b.Size() + 40)); }},
        {"another layer's payload past the end", 300,
         [](RdpFileBuilder& b) {
             b.AddTag(1, 301, UserPayload(1, "note"));
             // Layer 1's new 12-byte tag ends the file, so its length word sits 12 bytes before
             // the end and now claims 4000.
             b.Put32(b.Size() - 12, 4000);
         }},
    };
    const Bytes payload = UserPayload(1, "abcd");
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto b = Tagged();
        b.AddLayer(1, 1, UINT8);
        const std::string clean = Save(b, "clean.rdp");
        // Writing the clean copy first also makes tag c.tag present there, so the CRDPLayer write
        // on it below overwrites in place.
        EXPECT_EQ(SetTag(clean.c_str(), 0, c.tag, int(payload.size()), payload.data()), 1);
        c.damage(b);
        const std::string path = Save(b);
        // Refused, and the file still equals the damaged image.
        EXPECT_EQ(SetTag(path.c_str(), 0, c.tag, int(payload.size()), payload.data()), 0);
        EXPECT_EQ(Load(path), b.bytes);

        for (const std::string& file : {clean, path}) {
            CRDPLayer layer;
            // Layer 0 is opened with 1 as the last argument; CloseLayer runs before the file is
            // compared.
            ASSERT_NE(layer.OpenLayerEx(file.c_str(), 0, 1), nullptr);
            const Bytes was = Load(file);
            const int wrote = layer.SetTag(c.tag, int(payload.size()), payload.data());
            layer.CloseLayer();
            // The clean file holds the tag now, written by the call above.
            EXPECT_EQ(wrote, file == clean ? 1 : 0);
            if (file != clean) {
                EXPECT_EQ(Load(file), was);
            }
        }
    }
}

// Overwriting reads only the caller's len bytes: a shorter payload is written and the
// rest cleared (stored length kept), a longer one moves to the end of the file.
TEST_F(RDPFileTest, SetTagOverwritesInPlaceOrMovesALongerPayload)
{
    auto b = Tagged();
    const std::string path = Save(b);
    const std::int64_t header7 = b.TagHeader(0, 7);
    const std::int64_t old7 = b.Get32(header7 + 4);

    // Same length: in place.
    auto same = std::make_unique<Bytes>(UserPayload(1, "SEVEN??"));
    // Same length, 15: overwritten in place with the file size unchanged.
    EXPECT_EQ(SetTag(path.c_str(), 7, int(same->size()), same->data()), 1);
    EXPECT_EQ(FileSize(path), b.Size());
    EXPECT_EQ(ReadTag(path, 0, 7), *same);

    // Shorter: caller's bytes, then zeros; the stored length stays 15.
    auto shorter = std::make_unique<Bytes>(UserPayload(1, "ab"));
    EXPECT_EQ(SetTag(path.c_str(), 7, int(shorter->size()), shorter->data()), 1);
    EXPECT_EQ(FileSize(path), b.Size());
    // "ab" makes a 10-byte payload. The five bytes up to the stored 15 are zeros, and the length
    // word still reads 15.
    Bytes expect = UserPayload(1, std::string("ab\0\0\0\0\0", 7));
    EXPECT_EQ(ReadTag(path, 0, 7), expect);
    // Even a bare length word clears the payload behind it.
    const std::int32_t four = 4;
    EXPECT_EQ(SetTag(path.c_str(), 7, 4, &four), 1);
    // With len 4 the caller's buffer holds only a length word. The stored 15 is kept, and the copy
    // flag and letters are cleared.
    EXPECT_EQ(ReadTag(path, 0, 7), Bytes({15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    // Longer: appended at the end, header re-pointed, old bytes left as they were.
    auto longer = std::make_unique<Bytes>(UserPayload(1, "a much longer seven"));
    const Bytes beforeLonger = Load(path);
    EXPECT_EQ(SetTag(path.c_str(), 7, int(longer->size()), longer->data()), 1);
    const Bytes after = Load(path);
    // The file grows by exactly the new 27-byte payload (19 letters + 8); no header is added.
    ASSERT_EQ(std::int64_t(after.size()), b.Size() + std::int64_t(longer->size()));
    EXPECT_EQ(ReadTag(path, 0, 7), *longer);
    RdpFileBuilder check;
    check.bytes = after;
    // Header 7's payload offset is now the old end of file.
    EXPECT_EQ(check.Get32(header7 + 4), b.Size());
    // Everything from the old payload onward is unchanged; the old payload is left where it was.
    EXPECT_TRUE(std::equal(beforeLonger.begin() + old7, beforeLonger.end(), after.begin() + old7));
    // The chain and count stay the same, since only the offset in header 7 changed.
    EXPECT_EQ(Chain(path, 0), (std::vector<int>{0, 1, 2, 5, 6, 7}));
    EXPECT_EQ(GetNumTag(path.c_str()), 6);
}

// A tag whose stored payload is unreadable is repaired by a write rather than
// given a second header with the same number.
TEST_F(RDPFileTest, SetTagOnABrokenPayloadPointsTheHeaderAtANewOne)
{
    auto b = Tagged();
    // Tag 5's length word becomes 2, below the minimum of 4, so the tag reads as absent.
    b.Put32(b.Get32(b.TagHeader(0, 5) + 4), 2);
    const std::string path = Save(b);
    EXPECT_EQ(GetSizeTag(path.c_str(), 5), 0);
    const Bytes payload = UserPayload(1, "fixed");
    EXPECT_EQ(SetTag(path.c_str(), 5, int(payload.size()), payload.data()), 1);
    EXPECT_EQ(ReadTag(path, 0, 5), payload);
    // Still six headers: header 5 was re-pointed at a new payload instead of a second header 5
    // being appended.
    EXPECT_EQ(GetNumTag(path.c_str()), 6);
}

// Offsets are 32-bit: a file may not grow to 2^31 bytes.
TEST_F(RDPFileTest, SetTagRefusesToGrowPastThirtyTwoBitOffsets)
{
    const std::string path = Save(Tagged());
    ASSERT_EQ(::truncate(path.c_str(), kRDPMaxFileSize - 20), 0);  // sparse
    const Bytes before = ReadTag(path, 0, 7);
    const Bytes small = UserPayload(1, "");  // 8 bytes + 12 of header: fits exactly
    const Bytes big = UserPayload(1, "x");
    // A 9-byte payload plus a 12-byte header needs 21 bytes, one more than remains, so it is
    // refused.
    EXPECT_EQ(SetTag(path.c_str(), 300, int(big.size()), big.data()), 0);
    EXPECT_EQ(FileSize(path), kRDPMaxFileSize - 20);
    auto longer7 = UserPayload(1, std::string(30, 'y'));
    // Moving tag 7 to a 38-byte payload at the end is refused as well, and tag 7 keeps its old
    // contents.
    EXPECT_EQ(SetTag(path.c_str(), 7, int(longer7.size()), longer7.data()), 0);
    EXPECT_EQ(FileSize(path), kRDPMaxFileSize - 20);
    EXPECT_EQ(ReadTag(path, 0, 7), before);
    // 8 + 12 = 20 bytes fit exactly, so the file ends at kRDPMaxFileSize.
    EXPECT_EQ(SetTag(path.c_str(), 300, int(small.size()), small.data()), 1);
    EXPECT_EQ(FileSize(path), kRDPMaxFileSize);
    EXPECT_EQ(ReadTag(path, 0, 300), small);
}

TEST_F(RDPFileTest, DeleteTagDoesNothing)
{
    const std::string path = Save(Tagged());
    const Bytes before = Load(path);
    // Both overloads return 0, and tag 5 keeps its 12-byte payload.
    EXPECT_EQ(DeleteTag(path.c_str(), 5), 0);
    EXPECT_EQ(DeleteTag(path.c_str(), 0, 7), 0);
    EXPECT_EQ(GetSizeTag(path.c_str(), 5), 12);
    EXPECT_EQ(Load(path), before);
}

// ---- copying tags ----------------------------------------------------------------

TEST_F(RDPFileTest, CopyTagCopiesUserTagsWithTheCopyFlag)
{
    const std::string src = Save(Tagged(), "src.rdp");
    const std::string dst = Save(RdpFileBuilder::Fresh(2, 2, UINT16), "dst.rdp");
    // Only user tags with copy flag 1 are copied: 5 and 7, but not 6 and none of the reserved
    // tags.
    EXPECT_EQ(CopyTag(dst.c_str(), src.c_str()), 2);
    EXPECT_EQ(Chain(dst, 0), (std::vector<int>{0, 1, 2, 5, 7}));
    EXPECT_EQ(ReadTag(dst, 0, 5), UserPayload(1, "five"));
    EXPECT_EQ(ReadTag(dst, 0, 7), UserPayload(1, "seven!!"));
    LayerHeaderTag head{};
    EXPECT_EQ(GetTag(dst.c_str(), kTagLayerHeader, sizeof head, &head), 1);
    EXPECT_EQ(head.type, UINT16);  // reserved tags stay the destination's

    // Again: both exist now and are overwritten in place.
    const std::int64_t size = FileSize(dst);
    // The second copy overwrites same-length payloads in place, so the size stays the same.
    EXPECT_EQ(CopyTag(dst.c_str(), src.c_str()), 2);
    EXPECT_EQ(FileSize(dst), size);

    const std::string none = Save(RdpFileBuilder::Fresh(1, 1, UINT8), "none.rdp");
    // A source without user tags copies nothing, and a missing source or destination gives 0.
    EXPECT_EQ(CopyTag(dst.c_str(), none.c_str()), 0);
    EXPECT_EQ(CopyTag(dst.c_str(), dir.File("missing.rdp").c_str()), 0);
    EXPECT_EQ(CopyTag(dir.File("missing.rdp").c_str(), src.c_str()), 0);
}

TEST_F(RDPFileTest, CopyTagBetweenLayers)
{
    auto s = RdpFileBuilder::Fresh(1, 1, UINT8);
    s.AddLayer(1, 1, UINT8);
    s.AddTag(1, 300, UserPayload(1, "from layer one"));
    s.AddTag(0, 301, UserPayload(1, "from layer zero"));
    const std::string src = Save(s, "src.rdp");
    auto d = RdpFileBuilder::Fresh(1, 1, UINT8);
    d.AddLayer(1, 1, UINT8);
    d.AddLayer(1, 1, UINT8);
    const std::string dst = Save(d, "dst.rdp");
    // User tags of source layer 1 go into destination layer 2 only.
    EXPECT_EQ(CopyTag(dst.c_str(), 2, src.c_str(), 1), 1);
    EXPECT_EQ(ReadTag(dst, 2, 300), UserPayload(1, "from layer one"));
    EXPECT_EQ(GetSizeTag(dst.c_str(), 0, 300), 0);
    EXPECT_EQ(CopyTag(dst.c_str(), 3, src.c_str(), 0), 0);  // no layer 3
    // Within one file.
    EXPECT_EQ(CopyTag(src.c_str(), 1, src.c_str(), 0), 1);
    EXPECT_EQ(ReadTag(src, 1, 301), UserPayload(1, "from layer zero"));
}

TEST_F(RDPFileTest, CopyTagListCopiesWhateverIsListed)
{
    auto s = Tagged();
    auto stats = ZeroPayload(sizeof(StatisticsTag));
    stats[4] = 1;  // computed
    stats[8] = 0x55;
    // The changed statistics are appended and tag 2's header is re-pointed at them, so reading
    // them back in the destination proves the reserved tag was copied.
    s.Put32(s.TagHeader(0, 2) + 4, std::int32_t(s.AppendBytes(stats.data(), stats.size())));
    const std::string src = Save(s, "src.rdp");
    const std::string dst = Save(RdpFileBuilder::Fresh(3, 2, UINT8), "dst.rdp");
    // The list names a flag-0 tag, a reserved tag, an absent number and 5 twice.
    const int list[] = {6, 2, 42, 5, 5};
    // Four copies count: 6, 2 and both 5s, the second 5 overwriting the first in place.
    EXPECT_EQ(CopyTag(dst.c_str(), src.c_str(), list, 5), 4);  // 42 is absent
    EXPECT_EQ(ReadTag(dst, 0, 6), UserPayload(0, "six, not copied"));
    EXPECT_EQ(ReadTag(dst, 0, 2), stats);
    // Tag 2 already existed and was overwritten in place; 6 and 5 were appended in list order.
    EXPECT_EQ(Chain(dst, 0), (std::vector<int>{0, 1, 2, 6, 5}));
    // A null list, a count of 0 and a negative count copy nothing.
    EXPECT_EQ(CopyTag(dst.c_str(), src.c_str(), nullptr, 3), 0);
    EXPECT_EQ(CopyTag(dst.c_str(), src.c_str(), list, 0), 0);
    EXPECT_EQ(CopyTag(dst.c_str(), src.c_str(), list, -1), 0);
}

// Copying a payload over a tag of the same number follows SetTag: shorter ones are
// zero-filled to the stored length, longer ones move to the end.
TEST_F(RDPFileTest, CopyTagOverTagsOfOtherLengths)
{
    const std::string src = Save(Tagged(), "src.rdp");
    auto d = RdpFileBuilder::Fresh(1, 1, UINT8);
    d.AddTag(0, 5, UserPayload(1, "a longer five in the destination"));
    d.AddTag(0, 7, UserPayload(1, "7"));
    const std::string dst = Save(d, "dst.rdp");
    EXPECT_EQ(CopyTag(dst.c_str(), src.c_str()), 2);
    Bytes five = UserPayload(1, "five");
    // The destination's 5 holds 40 bytes (32 letters + 8), more than the source's 12. The source
    // payload is written in place and zero-filled to 40, and the stored length stays 40.
    five.resize(size_t(UserPayload(1, "a longer five in the destination").size()), 0);
    five[0] = std::uint8_t(five.size());
    EXPECT_EQ(ReadTag(dst, 0, 5), five);
    // The destination's 7 holds only 9 bytes, fewer than the source's 15, so the copy moved to the
    // end.
    EXPECT_EQ(ReadTag(dst, 0, 7), UserPayload(1, "seven!!"));
    // Five headers (0, 1, 2, 5, 7): the copies added no duplicates.
    EXPECT_EQ(GetNumTag(dst.c_str()), 5);
}

TEST_F(RDPFileTest, EveryFileFunctionRefusesAFifoAtOnce)
{
    const std::string fifo = dir.File("fifo.rdp");
    // Opening a FIFO for reading waits for a writer, so every function must turn this path down
    // and return 0.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string good = Save(Tagged());
    const Bytes kept = Load(good);
    const char* f = fifo.c_str();
    const char* g = good.c_str();
    char buf[64] = {};
    const int tags[] = {5, 7};
    // Each case names one overload, with the FIFO as the only file, the source or the destination;
    // every case must return 0.
    const struct {
        const char* name;
        std::function<int()> call;
    } cases[] = {
        {"GetVersion", [&] { return GetVersion(f); }},
        {"GetNumLayer", [&] { return GetNumLayer(f); }},
        {"GetTag", [&] { return GetTag(f, 0, 5, sizeof buf, buf); }},
        {"GetTag file", [&] { return GetTag(f, 5, sizeof buf, buf); }},
        {"SetTag", [&] { return SetTag(f, 0, 9, 4, "abcd"); }},
        {"SetTag file", [&] { return SetTag(f, 9, 4, "abcd"); }},
        {"GetSizeTag", [&] { return GetSizeTag(f, 0, 5); }},
        {"GetSizeTag file", [&] { return GetSizeTag(f, 5); }},
        {"GetNextTag", [&] { return GetNextTag(f, 0, 0); }},
        {"GetNextTag file", [&] { return GetNextTag(f, 0); }},
        {"GetNextNoReservedTag", [&] { return GetNextNoReservedTag(f, 0, 0); }},
        {"GetNextNoReservedTag file", [&] { return GetNextNoReservedTag(f, 0); }},
        {"GetNumTag", [&] { return GetNumTag(f, 0); }},
        {"GetNumTag file", [&] { return GetNumTag(f); }},
        {"CopyTag from", [&] { return CopyTag(g, 0, f, 0); }},
        {"CopyTag to", [&] { return CopyTag(f, 0, g, 0); }},
        {"CopyTag file from", [&] { return CopyTag(g, f); }},
        {"CopyTag file to", [&] { return CopyTag(f, g); }},
        {"CopyTag list from", [&] { return CopyTag(g, 0, f, 0, tags, 2); }},
        {"CopyTag list to", [&] { return CopyTag(f, 0, g, 0, tags, 2); }},
        {"CopyTag file list to", [&] { return CopyTag(f, g, tags, 2); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // In a child: an open that waits for the FIFO's writer would hang the test.
        const int status = testsupport::RunInChild([&] { return c.call() == 0 ? 0 : 1; }, 3);
        EXPECT_TRUE(testsupport::ExitedWith(status, 0)) << "wait status " << status;
    }
    // The regular file used as the other side of the CopyTag cases is unchanged.
    EXPECT_EQ(Load(good), kept);
}

}  // namespace
