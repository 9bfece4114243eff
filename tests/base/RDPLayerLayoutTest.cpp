/*
 * Checks RDPLayoutMap and CheckLayer, which walk an RDP file through RDPFileWalker and either name
 * where a layer's header, pixel and statistics payloads lie or refuse the layer with an
 * RDPLayoutFault. Every case builds its bytes with RdpFileBuilder and edits them where the case
 * needs it. It then wraps them in a walker over memory or over a plat::File and asks for a layer
 * by index. Files of all 16 types must bind and match the builder's offsets, each corrupting edit
 * must give one named fault, and a file cut short must be told apart from a whole file whose
 * header asks for too much.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/files/File.h"
#include "RdpFileBuilder.h"
#include "format/RDPLayerLayout.h"

namespace {

using rdptest::RdpFileBuilder;
using rdptest::UserPayload;

// Files the suite writes bind, whatever their type, preview and layer count, and
// the layout names the payloads where the builder put them.
TEST(RDPLayerLayout, WrittenFilesBind)
{
    // Layer 0 gets a preview exactly when preview is set and layer 1 gets the opposite, so each
    // type is bound both with and without a preview tag.
    for (int type = 1; type <= 16; ++type) {
        for (bool preview : {false, true}) {
            SCOPED_TRACE(testing::Message() << type << (preview ? " with preview" : ""));
            auto b = RdpFileBuilder::Fresh(5, 3, type, preview);
            b.AddLayer(2, 7, type, !preview);
            // Layer 1 also carries user tag 300, which the layout must pass over without it
            // changing any offset named.
            b.AddTag(1, 300, UserPayload(1, "after"));
            RDPFileWalker walk(b.bytes.data(), b.Size());
            const RDPLayoutMap map(walk);
            EXPECT_EQ(map.Layers(), 2);
            for (int layer : {0, 1}) {
                // Seeded with a fault so that the None expected below proves Check writes its
                // reason on success too, not only on refusal.
                RDPLayoutFault why = RDPLayoutFault::Overlap;
                const auto l = map.Check(layer, &why);
                ASSERT_TRUE(l.has_value()) << layer;
                EXPECT_EQ(why, RDPLayoutFault::None);
                // The word 4 bytes into a tag's header holds its payload offset; tags 0, 1 and 2
                // are the layer header, the pixels and the statistics.
                EXPECT_EQ(l->header, b.Get32(b.TagHeader(layer, 0) + 4));
                EXPECT_EQ(l->pixels, b.Get32(b.TagHeader(layer, 1) + 4));
                EXPECT_EQ(l->statistics, b.Get32(b.TagHeader(layer, 2) + 4));
                EXPECT_EQ(l->phase != 0, IsComplexType(type) != 0);
                EXPECT_EQ(l->preview != 0, layer == 0 ? preview : !preview);
                EXPECT_EQ(l->fields.width, layer == 0 ? 5 : 2);
                EXPECT_EQ(l->sampleSize, GetDataTypeSize(type));
            }
            // An index past the last layer or below zero yields no layout.
            EXPECT_FALSE(map.Check(2).has_value());
            EXPECT_FALSE(map.Check(-1).has_value());
        }
    }
    // A version-2 file holds a single layer, so asking for layer 1 finds nothing.
    auto v2 = RdpFileBuilder::Version2(3, 2, SINT16);
    RDPFileWalker walk(v2.bytes.data(), v2.Size());
    EXPECT_TRUE(CheckLayer(walk, 0).has_value());
    EXPECT_FALSE(CheckLayer(walk, 1).has_value());
}

// Each refusal names its reason. Layer 0 of a fresh 4 x 3 UINT8 file with preview
// and a second layer behind it: tag 1's payload at 80, pixels 84 to 95, tag 2's
// header at 100.
TEST(RDPLayerLayout, RefusalsSayWhy)
{
    using Edit = std::function<void(RdpFileBuilder&)>;
    // Payload offset of layer 0's header tag; the edits below write its height at +8 and the
    // number of the tag holding the pixels at +20.
    const auto tag0 = [](RdpFileBuilder& b) { return b.Get32(b.TagHeader(0, 0) + 4); };
    const auto payload = [](RdpFileBuilder& b, int layer, int tag) { return b.Get32(b.TagHeader(layer, tag) + 4); };
    const struct {
        const char* name;
        Edit edit;
        RDPLayoutFault why;
    } kCases[] = {
        {"wrong magic", [](RdpFileBuilder& b) { b.bytes[1] = 'x'; }, RDPLayoutFault::NoLayer},
        {"looping records", [](RdpFileBuilder& b) { b.Put32(b.RecordOffset(1) + 8, 12); }, RDPLayoutFault::NoLayer},
        {"record cut off", [](RdpFileBuilder& b) { b.Put32(20, std::int32_t(b.Size() - 10)); },
         RDPLayoutFault::NoLayer},
        {"no tag 0", [](RdpFileBuilder& b) { b.Put32(b.TagHeader(0, 0), 99); }, RDPLayoutFault::NoHeader},
        {"zero height", [&](RdpFileBuilder& b) { b.Put32(tag0(b) + 8, 0); }, RDPLayoutFault::BadShape},
        {"more samples than bytes", [&](RdpFileBuilder& b) { b.Put32(tag0(b) + 8, 1 << 28); },
         RDPLayoutFault::BadShape},
        {"pixel tag absent", [&](RdpFileBuilder& b) { b.Put32(tag0(b) + 20, 77); }, RDPLayoutFault::NoPixels},
        {"pixels short", [&](RdpFileBuilder& b) { b.Put32(payload(b, 0, 1), 15); }, RDPLayoutFault::NoPixels},
        {"tag 2 short", [&](RdpFileBuilder& b) { b.Put32(payload(b, 0, 2), 1000); }, RDPLayoutFault::NoStatistics},
        {"tag 4 short", [&](RdpFileBuilder& b) { b.Put32(payload(b, 0, 4), 4000); }, RDPLayoutFault::BadPreview},
        {"pixel tag 0", [&](RdpFileBuilder& b) { b.Put32(tag0(b) + 20, 0); }, RDPLayoutFault::Overlap},
        {"pixel tag 2", [&](RdpFileBuilder& b) { b.Put32(tag0(b) + 20, 2); }, RDPLayoutFault::Overlap},
        {"pixel tag 4", [&](RdpFileBuilder& b) { b.Put32(tag0(b) + 20, 4); }, RDPLayoutFault::Overlap},
        {"pixels over the file header", [](RdpFileBuilder& b) { b.Put32(b.TagHeader(0, 1) + 4, 8), b.Put32(8, 16); },
         RDPLayoutFault::Overlap},
        {"pixels over tag 2's header", [](RdpFileBuilder& b) { b.Put32(b.TagHeader(0, 1) + 4, 88), b.Put32(88, 16); },
         RDPLayoutFault::Overlap},
        {"pixels over a user tag",
         [&](RdpFileBuilder& b) {
             // Two bytes into the user tag's payload, so a 16-byte pixel tag placed there covers
             // part of it.
             const std::int32_t at = payload(b, 0, 300) + 2;
             b.Put32(b.TagHeader(0, 1) + 4, at), b.Put32(at, 16);
         },
         RDPLayoutFault::Overlap},
        {"pixels over the next layer's record",
         [](RdpFileBuilder& b) {
             // Eight bytes before layer 1's record, so the 16 bytes written from there reach 8
             // bytes into it.
             const std::int32_t at = std::int32_t(b.RecordOffset(1)) - 8;
             b.Put32(b.TagHeader(0, 1) + 4, at), b.Put32(at, 16);
         },
         RDPLayoutFault::Overlap},
        {"next layer's pixels over this layer's statistics",
         [&](RdpFileBuilder& b) {
             // Layer 1's pixel tag, 2 x 2 UINT8 samples plus the 4-byte length word, moved 100
             // bytes into layer 0's statistics: a well-formed tag for layer 1 that checking layer
             // 0 must still catch.
             const std::int32_t at = payload(b, 0, 2) + 100;
             b.Put32(b.TagHeader(1, 1) + 4, at), b.Put32(at, 2 * 2 + 4);
         },
         RDPLayoutFault::Overlap},
        {"statistics over the preview",
         [&](RdpFileBuilder& b) {
             // Layer 0's statistics moved 8 bytes into its own preview payload with a length of
             // 1064, so the fault expected is the overlap and not a short tag.
             const std::int32_t at = payload(b, 0, 4) + 8;
             b.Put32(b.TagHeader(0, 2) + 4, at), b.Put32(at, 1064);
         },
         RDPLayoutFault::Overlap},
    };
    // One directory serves every case; each save replaces l.rdp.
    rdptest::TempDir dir;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto b = RdpFileBuilder::Fresh(4, 3, UINT8, true);
        // This user tag on layer 0 is what the "pixels over a user tag" case runs into.
        b.AddTag(0, 300, UserPayload(1, "a user tag of some length"));
        b.AddLayer(2, 2, UINT8);
        c.edit(b);
        RDPFileWalker inMemory(b.bytes.data(), b.Size());
        // Cleared so that each refusal has to set its own reason.
        RDPLayoutFault why = RDPLayoutFault::None;
        EXPECT_FALSE(CheckLayer(inMemory, 0, &why).has_value());
        EXPECT_EQ(why, c.why);
        // The same answer from the file itself.
        const std::string path = dir.File("l.rdp");
        b.Save(path);
        // Opened for reading; this walker reads through the handle instead of a buffer, and must
        // reach the same fault.
        plat::File file(path.c_str(), plat::File::modeRead);
        RDPFileWalker onFile(file);
        why = RDPLayoutFault::None;
        EXPECT_FALSE(CheckLayer(onFile, 0, &why).has_value());
        EXPECT_EQ(why, c.why);
    }
}

// A header whose shape a whole file is too short for is a wrong shape; a file cut
// short inside the samples is missing them, and its chain runs past its end. A
// version-2 file of 40 x 30 UINT8: tag 0 at 12, tag 1's payload at 60.
TEST(RDPLayerLayout, AFileCutShortMissesItsSamplesWhereAWholeOneHasTheWrongShape)
{
    const struct {
        const char* name;
        std::function<void(RdpFileBuilder&)> edit;
        RDPLayoutFault why;
        // False where the map finds the tag chain running past the end of the file.
        bool withinFile;
    } kCases[] = {
        {"cut in the samples", [](RdpFileBuilder& b) { b.bytes.resize(60 + 4 + 600); }, RDPLayoutFault::NoPixels,
         false},
        {"cut in the samples' length", [](RdpFileBuilder& b) { b.bytes.resize(62); }, RDPLayoutFault::NoPixels,
         false},
        {"whole, its height past the samples", [](RdpFileBuilder& b) { b.Put32(12 + 12 + 8, 3000); },
         RDPLayoutFault::BadShape, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto b = RdpFileBuilder::Version2(40, 30, UINT8);
        // The 1200 samples start at 64, after tag 1's length word at 60; a resize to 664 keeps 600
        // of them, one to 62 cuts the length word in half, and 12 + 12 + 8 is the height word 8
        // bytes into tag 0's payload, where 3000 rows of 40 bytes need 120000 bytes the intact
        // file lacks.
        c.edit(b);
        RDPFileWalker walk(b.bytes.data(), b.Size());
        const RDPLayoutMap map(walk);
        RDPLayoutFault why = RDPLayoutFault::None;
        EXPECT_FALSE(map.Check(0, &why).has_value());
        EXPECT_EQ(why, c.why);
        // Only the truncated files report a chain leaving the file.
        EXPECT_EQ(map.WithinFile(), c.withinFile);
    }
}

}  // namespace
