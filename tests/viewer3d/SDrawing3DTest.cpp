// The standard drawing system: vertices to canvas points, colour tables per
// pixel format, presenting into the bitmap, set-up and its stream record.

#include "Viewer3DTestSupport.h"

#include "TempDir.h"

#include "viewer3d/drawing/SDrawing3D.h"

#include "engine3d/model/SRTDRegistry.h"
#include "engine3d/model/SThreads.h"
#include "engine3d/scene/SClasses3D.h"
#include "engine3d/scene/SCustom3DLists.h"
#include "engine3d/scene/SSurfaces3D.h"
#include "engine3d/render/SMemBitmapView.h"
#include "platform/threads/ParallelFor.h"

#include <QImage>

#include <cmath>
#include <cstring>
#include <functional>
#include <fstream>
#include <memory>
#include <vector>

namespace {

// An in-memory stream over a byte vector: writes grow it as needed, and reads past the end throw
// EStreamError, like a truncated file.
class BytesStream final : public TSObjectsStream {
public:
    std::vector<unsigned char> Bytes;
    std::int32_t Pos = 0;

    void SetPosition(std::int32_t Position) override { Pos = Position; }
    std::int32_t GetPosition() override { return Pos; }
    // Negative when the position has been set past the end.
    std::int64_t Remaining() const override { return std::int64_t(Bytes.size()) - Pos; }
    void Read(void* Buffer, std::int32_t Count) override
    {
        // A negative count or a read past the end throws before any byte is copied, so Pos is not
        // moved.
        if (Count < 0 || std::size_t(Pos) + std::size_t(Count) > Bytes.size())
            throw EStreamError("read past the end");
        std::memcpy(Buffer, Bytes.data() + Pos, std::size_t(Count));
        Pos += Count;
    }
    void Write(const void* Buffer, std::int32_t Count) override
    {
        const auto* p = static_cast<const unsigned char*>(Buffer);
        // Writing past the end grows the vector; writing before the end overwrites in place.
        if (std::size_t(Pos) + std::size_t(Count) > Bytes.size())
            Bytes.resize(std::size_t(Pos) + std::size_t(Count));
        std::memcpy(Bytes.data() + Pos, p, std::size_t(Count));
        Pos += Count;
    }
};

// Owns an offscreen drawing system made with no viewer; operator-> lets tests write s->.
struct Offscreen {
    std::unique_ptr<TSDrawingSystem3D> System{TSDrawingSystem3D::CreateOffscreen(nullptr)};
    TSDrawingSystem3D* operator->() const { return System.get(); }
};

// Counts the events of a drawing system.
struct EventLog {
    std::vector<std::int32_t> Codes;
    // The signature matches what TSEventHandler::Of binds, so the log can be added to and removed
    // from Events.
    void Event(TObject*, std::int32_t Code, TSParam) { Codes.push_back(Code); }
    int Count(std::int32_t Code) const { return int(std::count(Codes.begin(), Codes.end(), Code)); }
};

// Every vertex sits at depth 100; only position and colour vary.
TSVertex3D V(double X, double Y, double R, double G, double B)
{
    return {X, Y, 100, R, G, B};
}

// A square of side 2 * Half around the centre in one colour, as two triangles.
void DrawSquare(TSDrawingSystem3D& S, double Half, double R, double G, double B)
{
    // Both triangles share the diagonal from (-Half, -Half) to (Half, Half); with Half 10 the
    // filled square is 21 x 21 pixels, as the bitmap test counts.
    S.BeginDraw(0);
    S.DrawTriangle(V(-Half, -Half, R, G, B), V(Half, -Half, R, G, B), V(Half, Half, R, G, B));
    S.DrawTriangle(V(-Half, -Half, R, G, B), V(Half, Half, R, G, B), V(-Half, Half, R, G, B));
    S.EndDraw(0);
}

// The bitmap's pixel at (X, Y) in bitmap rows (row 0 first in memory).
std::uint32_t Pixel(const TSDrawingSystem3D& S, int X, int Y)
{
    const TSMemoryBitmap& b = *S.Bitmap();
    const int bytes = PixelFormatBytes(b.PixelFormat());
    // Rows are stepped by GetRowBytes, so row padding is honoured; bytes per pixel come from the
    // format.
    const auto* at = static_cast<const unsigned char*>(b.Bits()) + Y * b.GetRowBytes() + X * bytes;
    std::uint32_t v = 0;
    // Only the format's bytes are copied into a zeroed word, so 1-, 2- and 3-byte pixels leave the
    // high bytes zero.
    std::memcpy(&v, at, std::size_t(bytes));
    return v;
}

}  // namespace

class DrawingSystemTest : public Viewer3DTest {};

TEST_F(DrawingSystemTest, NewOneHasTheDefaultsAndPresentsNothingInFormatZero)
{
    Offscreen s;
    EXPECT_EQ(s->Width(), 128);
    EXPECT_EQ(s->Height(), 128);
    EXPECT_EQ(s->CenterX(), 64);
    EXPECT_EQ(s->CenterY(), 64);
    EXPECT_EQ(s->ColorDepth(), 0);
    // Channels 1 to 3 take their own source, are enabled, and have a two-point curve whose point 1
    // is (32768, 65535).
    for (int o = 1; o <= 3; ++o) {
        EXPECT_EQ(s->ColorSource(o), o);
        EXPECT_TRUE(s->GetChannelEnabled(o));
        ASSERT_EQ(s->Curve(o)->Count(), 2);
        EXPECT_EQ(s->Curve(o)->GetPointX(1), 32768);
        EXPECT_EQ(s->Curve(o)->GetPointY(1), 65535);
    }
    // Channels 0 and 4 are outside 1..3 and report disabled.
    EXPECT_FALSE(s->GetChannelEnabled(0));
    EXPECT_FALSE(s->GetChannelEnabled(4));
    EXPECT_EQ(s->BackgroundColor(), (TSColor3{0, 0, 0}));
    EXPECT_EQ(s->StartPaletteColor(), (TSColor3{0, 0, 0}));
    EXPECT_EQ(s->EndPaletteColor(), (TSColor3{1, 1, 1}));
    EXPECT_EQ(s->Viewer(), nullptr);
    EventLog log;
    s->Events.Add(TSEventHandler::Of<&EventLog::Event>(&log));
    // Format 0 has no pixel layout, so presenting sends no ecPresented event.
    s->Present();
    EXPECT_EQ(log.Count(ecPresented), 0);
    // The palette is there in every format: ramp black to white, background black.
    const TSPalette* pal = s->Bitmap()->Palette();
    ASSERT_NE(pal, nullptr);
    EXPECT_EQ(pal->Entries[64].Red, 0);
    EXPECT_EQ(pal->Entries[191].Red, 255);
    EXPECT_EQ(pal->Entries[128].Green, 129);
    EXPECT_EQ(pal->Entries[192].Blue, 0);
    s->Events.Remove(TSEventHandler::Of<&EventLog::Event>(&log));
}

TEST_F(DrawingSystemTest, VertexToCanvasRoundsClampsAndShifts)
{
    struct Case {
        double In;
        std::int32_t Coordinate;  // x in, canvas x - centre out
        double Colour;
        std::int32_t Index;
    };
    // Coordinates round halves to even (1.5 to 2, 2.5 to 2, -1.5 to -2) and clamp to plus or minus
    // 2^30; colours scale by 32768, clamp to 0..32768, and 0.9999999 * 32768 rounds up to 32768.
    const Case cases[] = {
        {0, 0, 0.5, 16384},
        {1.5, 2, 1.0, 32768},
        {2.5, 2, 1.7, 32768},
        {-1.5, -2, -1.0, 0},  // below 0 is dark, not bright
        {5e9, 0x40000000, -1.0 / 32768, 0},
        {-5e9, -0x40000000, 0.25, 8192},
        {1073741824.0, 0x40000000, 0.9999999, 32768},
    };
    for (const Case& c : cases) {
        TSCanvasPoint p;
        // The centre 64, 32 is added to x and y only; z is the rounded coordinate itself.
        TSDrawingSystem3D::VertexToCanvas(TSVertex3D{c.In, c.In, c.In, c.Colour, c.Colour, c.Colour}, 64, 32, p);
        SCOPED_TRACE(c.In);
        // The expected sum is taken in unsigned so that adding the centre to 2^30 cannot overflow
        // a signed int.
        EXPECT_EQ(p.X, std::int32_t(std::uint32_t(c.Coordinate) + 64u));
        EXPECT_EQ(p.Y, std::int32_t(std::uint32_t(c.Coordinate) + 32u));
        EXPECT_EQ(p.Z, c.Coordinate);
        EXPECT_EQ(p.C1, c.Index);
        EXPECT_EQ(p.C2, c.Index);
        EXPECT_EQ(p.C3, c.Index);
    }
}

TEST_F(DrawingSystemTest, LayoutsPerFormat)
{
    struct Run {
        std::int32_t Channel, From, Count;
    };
    struct Case {
        TSPixelFormat Format;
        std::vector<Run> Runs;
        int Bytes;
    };
    const Case cases[] = {
        {0, {}, 0},
        {1, {{1, 8, 8}}, 1},
        {2, {{3, 11, 5}, {2, 11, 5}, {1, 11, 5}}, 2},
        {3, {{3, 11, 5}, {2, 10, 6}, {1, 11, 5}}, 2},
        {4, {{3, 8, 8}, {2, 8, 8}, {1, 8, 8}}, 3},
        {5, {{3, 8, 8}, {2, 8, 8}, {1, 8, 8}}, 4},
        {6, {{3, 6, 10}, {2, 5, 11}, {1, 5, 11}}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Format);
        // The layout lists, from the lowest pixel bit up, which channel and which bit of that
        // channel's value fills each pixel bit; format 5 packs bits 8..15 of channel 3, then 2,
        // then 1, into its three low bytes.
        TSBitLayout want{};
        std::size_t at = 0;
        // Format 3 gives channel 2 six bits against five for the others (5-6-5), and format 6
        // gives 10, 11 and 11 bits, filling 32.
        for (const Run& r : c.Runs)
            for (int i = 0; i < r.Count; ++i)
                want[at++] = {r.Channel, r.From + i};
        const TSBitLayout got = PixelFormatLayout(c.Format);
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].Channel, want[i].Channel) << i;
            EXPECT_EQ(got[i].Bit, want[i].Bit) << i;
        }
        EXPECT_EQ(PixelFormatBytes(c.Format), c.Bytes);
    }
}

// Background (0, 0, 1) and a white, a (0.5, 0.25, 1) and a grey square per
// format: the pixel words at the centre and in a corner.
TEST_F(DrawingSystemTest, PresentsPixelsAndBackgroundPerFormat)
{
    struct Case {
        TSPixelFormat Format;
        double R, G, B;
        std::uint32_t Drawn;
        std::uint32_t Background;
    };
    const Case cases[] = {
        {5, 1, 1, 1, 0x00FFFFFF, 0x000000FF},
        {5, 0.5, 0.25, 1, 0x008040FF, 0x000000FF},
        {5, 0.5, 0.5, 0.5, 0x00808080, 0x000000FF},
        {4, 0.5, 0.5, 0.5, 0x00808080, 0x000000FF},
        {3, 0.5, 0.5, 0.5, 0x8410, 0x001F},
        {2, 1, 1, 1, 0x7FFF, 0x001F},
        {6, 0.5, 0.5, 0.5, 0x80100200, 0x000003FF},
        {1, 0.5, 0.5, 0.5, 128, 192},
        {1, 1, 1, 1, 191, 192},
        {1, 0, 0, 0, 64, 192},
    };
    // In format 3, grey 0.5 is 0x8410, the top bit of each of the 5, 6 and 5-bit fields, and the
    // blue background is 0x001F; in format 1, values are palette indices: 64 black, 191 white, 128
    // grey, and 192 the background.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Format << " " << c.R);
        Offscreen s;
        s->SetSize(64, 64);
        s->SetBackgroundColor({0, 0, 1});
        s->SetColorDepth(c.Format);
        // Planes 2 and 3 add nothing in format 1 but the background.
        s->Canvas()->SetChannelEnabled(2, true);
        s->Canvas()->SetChannelEnabled(3, true);
        // The canvas channel switches are applied here, before drawing.
        s->ApplyChannelSetup();
        EXPECT_EQ(s->ColorDepth(), c.Format);
        DrawSquare(*s.System, 10, c.R, c.G, c.B);
        EXPECT_EQ(Pixel(*s.System, 32, 32), c.Drawn);
        // (1, 1) lies outside the square, so it shows the background.
        EXPECT_EQ(Pixel(*s.System, 1, 1), c.Background);
    }
}

TEST_F(DrawingSystemTest, DisabledChannelsGiveOnlyTheirBackground)
{
    Offscreen s;
    s->SetSize(64, 64);
    s->SetColorDepth(5);
    s->Canvas()->SetChannelEnabled(2, true);
    s->Canvas()->SetChannelEnabled(3, true);
    // With channels 2 and 3 off, only channel 1 (red) shows, at 0x80 in the third byte, and the
    // black background adds nothing.
    s->SetChannelEnabled(2, false);
    s->SetChannelEnabled(3, false);
    DrawSquare(*s.System, 10, 0.5, 0.5, 0.5);
    EXPECT_EQ(Pixel(*s.System, 32, 32), 0x00800000u);
    // A source outside 0..3 counts as none.
    s->SetColorSource(coRed, 7);
    EXPECT_EQ(s->ColorSource(coRed), 0);
    DrawSquare(*s.System, 10, 0.5, 0.5, 0.5);
    EXPECT_EQ(Pixel(*s.System, 32, 32), 0u);
}

TEST_F(DrawingSystemTest, SetSizeResizesPresentsAndAsksForOneRedraw)
{
    Offscreen s;
    s->SetColorDepth(5);
    EventLog log;
    s->Events.Add(TSEventHandler::Of<&EventLog::Event>(&log));
    // One SetSize recentres at half the size, resizes bitmap and canvas, and sends one invalidate,
    // one present and one update begin and end pair.
    s->SetSize(200, 100);
    EXPECT_EQ(s->CenterX(), 100);
    EXPECT_EQ(s->CenterY(), 50);
    EXPECT_EQ(s->Bitmap()->GetDimension(0), 200);
    EXPECT_EQ(s->Bitmap()->GetDimension(1), 100);
    EXPECT_EQ(s->Canvas()->Width(), 200);
    EXPECT_EQ(log.Count(ecInvalidate), 1);
    EXPECT_EQ(log.Count(ecPresented), 1);
    EXPECT_EQ(log.Count(ecDrawUpdateBegin), 1);
    EXPECT_EQ(log.Count(ecDrawUpdateEnd), 1);
    // Negative, or a bitmap or depth buffer past 2^31 - 1 bytes: ignored.
    const std::pair<int, int> refused[] = {{-1, 10}, {10, -1}, {32768, 16384}, {1 << 30, 2}};
    for (auto [w, h] : refused) {
        s->SetSize(w, h);
        EXPECT_EQ(s->Width(), 200);
        EXPECT_EQ(s->Height(), 100);
    }
    s->Events.Remove(TSEventHandler::Of<&EventLog::Event>(&log));
}

TEST_F(DrawingSystemTest, ColoursAreClampedAndFeedThePalette)
{
    Offscreen s;
    // Each component is clamped to 0..1 on its own.
    s->SetBackgroundColor({1.2, -0.1, 0.5});
    EXPECT_EQ(s->BackgroundColor(), (TSColor3{1.0, 0.0, 0.5}));
    s->SetStartPaletteColor({1, 0, 0});
    s->SetEndPaletteColor({0, 0, 2});
    EXPECT_EQ(s->EndPaletteColor(), (TSColor3{0, 0, 1}));
    // With start (1, 0, 0) and end (0, 0, 1), entry 64 is full red and entry 191 full blue; entry
    // 192, the background (1, 0, 0.5), has blue 128, that is 0.5 of 255 rounded.
    const TSPalette* pal = s->Bitmap()->Palette();
    EXPECT_EQ(pal->Entries[64].Red, 255);
    EXPECT_EQ(pal->Entries[191].Blue, 255);
    EXPECT_EQ(pal->Entries[191].Red, 0);
    EXPECT_EQ(pal->Entries[192].Red, 255);
    EXPECT_EQ(pal->Entries[192].Blue, 128);
}

TEST_F(DrawingSystemTest, DrawQuadDrawsOnlyItsFirstTriangle)
{
    Offscreen s;
    s->SetSize(64, 64);
    s->SetColorDepth(5);
    s->BeginDraw(0);
    // Only the triangle of the first three vertices is drawn, so half the square stays black.
    s->DrawQuad(V(-10, -10, 1, 1, 1), V(10, -10, 1, 1, 1), V(10, 10, 1, 1, 1), V(-10, 10, 1, 1, 1));
    s->EndDraw(0);
    // Only plane 1, which feeds red, exists in a new canvas.
    EXPECT_EQ(Pixel(*s.System, 40, 26), 0x00FF0000u);  // below the diagonal
    EXPECT_EQ(Pixel(*s.System, 24, 38), 0u);           // above it
}

TEST_F(DrawingSystemTest, StreamRecordRoundTripsAndRefusesBadValues)
{
    Offscreen a;
    a->SetName("View");
    a->SetSize(80, 60);
    a->SetColorDepth(3);
    a->SetColorSource(coBlue, 1);
    a->SetChannelEnabled(2, false);
    a->Canvas()->SetChannelEnabled(3, true);
    a->SetBackgroundColor({0.25, 0.5, 0.75});
    a->Curve(coGreen)->AddPoint(16384, 1000);
    BytesStream stream;
    // Save returns the count of bytes it wrote, which here is the whole stream.
    const std::int32_t saved = a->Save(&stream);
    EXPECT_EQ(saved, std::int32_t(stream.Bytes.size()));

    Offscreen b;
    // The stream is rewound so b reads from the first byte.
    stream.Pos = 0;
    EXPECT_EQ(b->Load(&stream), saved);
    EXPECT_EQ(b->Name(), "View");
    EXPECT_EQ(b->Width(), 80);
    EXPECT_EQ(b->Height(), 60);
    EXPECT_EQ(b->ColorDepth(), 3);
    EXPECT_EQ(b->ColorSource(coBlue), 1);
    EXPECT_FALSE(b->GetChannelEnabled(2));
    EXPECT_TRUE(b->Canvas()->GetChannelEnabled(3));
    EXPECT_FALSE(b->Canvas()->GetChannelEnabled(2));
    EXPECT_EQ(b->BackgroundColor(), (TSColor3{0.25, 0.5, 0.75}));
    EXPECT_EQ(b->Curve(coGreen)->Count(), 3);

    // Width at 4 + name, height, format after it.
    const std::size_t fields = 4 + a->Name().size() + 4 + 12;
    struct Bad {
        std::size_t Offset;
        std::int32_t Value;
    };
    // Each case corrupts one field: format 7 or -1, a negative width or height, and a width of
    // 2^25; each must throw the stream error with "Invalid Value".
    const Bad bads[] = {{fields + 8, 7}, {fields + 8, -1}, {fields, -1}, {fields + 4, -1}, {fields, 1 << 25}};
    for (const Bad& bad : bads) {
        SCOPED_TRACE(bad.Offset);
        BytesStream broken;
        broken.Bytes = stream.Bytes;
        // The bad value is written in the machine's byte order, the same as Save used for the
        // original.
        std::memcpy(broken.Bytes.data() + bad.Offset, &bad.Value, 4);
        broken.Pos = 0;
        Offscreen c;
        try {
            c->Load(&broken);
            // Reaching this line means Load accepted the bad value.
            ADD_FAILURE() << "loaded";
        } catch (const EStreamError& e) {
            EXPECT_NE(std::string(e.what()).find("Can't load : Invalid Value"), std::string::npos) << e.what();
        }
    }
}

TEST_F(DrawingSystemTest, ClassIsRegisteredWithItsCaption)
{
    // The registry finds the class by the name it was registered under.
    EXPECT_EQ(FindRTDClass("TSDrawingSystem3D"), &TSDrawingSystem3D::ClassInfo);
}

// The picture in a bitmap file, read by the outside tools: a white 21 x 21
// square on blue, in each format.
TEST_F(DrawingSystemTest, SavedBitmapReadsBackInOutsideTools)
{
    testsupport::TempDir dir;
    // Formats 0 and 2 are left out of this check.
    const TSPixelFormat formats[] = {1, 3, 4, 5, 6};
    for (TSPixelFormat format : formats) {
        SCOPED_TRACE(format);
        Offscreen s;
        s->SetSize(64, 64);
        s->SetBackgroundColor({0, 0, 1});
        s->SetColorDepth(format);
        s->Canvas()->SetChannelEnabled(2, true);
        s->Canvas()->SetChannelEnabled(3, true);
        s->ApplyChannelSetup();
        DrawSquare(*s.System, 10, 1, 1, 1);
        const std::string path = dir.Path() + "/pic" + std::to_string(format) + ".bmp";
        s->Bitmap()->SaveToFile(path);
        // Expected channel values, top row first (bitmap row 0 is the bottom).
        static constexpr int kBits[7][3] = {{0, 0, 0}, {8, 8, 8}, {5, 5, 5},   {5, 6, 5},
                                            {8, 8, 8}, {8, 8, 8}, {11, 11, 10}};
        const int* bits = kBits[format];
        // The expected file starts with width, height and the three channel bit counts as int32
        // values.
        std::vector<std::int32_t> head{64, 64, bits[0], bits[1], bits[2]};
        std::vector<std::uint16_t> px;
        int drawn = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                // Pixel (0, 0) is background, so any pixel that differs is drawn; y is flipped
                // because bitmap row 0 is the bottom.
                const bool in = Pixel(*s.System, x, 63 - y) != Pixel(*s.System, 0, 0);
                drawn += in;
                for (int k = 0; k < 3; ++k) {
                    const int full = (1 << bits[k]) - 1;
                    // Drawn pixels are full in all channels; background pixels are full only in
                    // the third, blue, channel.
                    px.push_back(std::uint16_t(in ? full : (k == 2 ? full : 0)));
                }
            }
        EXPECT_EQ(drawn, 21 * 21);
        const std::string expected = dir.Path() + "/want" + std::to_string(format);
        {
            // The expected file is written raw in the machine's byte order, five int32 values and
            // then three uint16 values per pixel.
            std::ofstream out(expected, std::ios::binary);
            out.write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size() * 4));
            out.write(reinterpret_cast<const char*>(px.data()), std::streamsize(px.size() * 2));
        }
        const std::string cmd = "/usr/bin/python3 " SUITE_SOURCE_DIR "/tests/engine3d/bmp_check.py '" + path + "' '" +
                                expected + "' " + std::to_string(format) + " 2>&1";
        // The script's output, stderr included, must be exactly "ok".
        FILE* p = ::popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        char line[512] = {};
        std::string answer;
        while (std::fgets(line, sizeof line, p))
            answer += line;
        ::pclose(p);
        EXPECT_EQ(answer, "ok\n");
    }
}

namespace {

// Wraps a std::function as a thread job, so a test's lambda can run on a TSThread.
struct StopJob {
    std::function<void(TSThread*)> Body;
    void Run(TSThread* Thread, TSThreadParams*) { Body(Thread); }
    TSThreadJob Handle() { return TSThreadJob::Of<&StopJob::Run>(this); }
};

}  // namespace

TEST_F(DrawingSystemTest, StopDuringTheLastFlushEndsThePictureAndPassesOn)
{
    // On one core triangles are drawn at once, so there is no queued flush left to stop.
    if (plat::ParallelThreads() < 2)
        GTEST_SKIP() << "one core: pictures are drawn at once";
    Offscreen s;
    s->SetSize(200, 200);
    s->SetColorDepth(5);
    // Queued triangles over the whole picture; the stop comes before the
    // end, where they are drawn: the first tiles' end drops the rest.
    auto draw = [&](TSThread* Thread, bool Stop) {
        s->BeginDraw(0);
        for (int i = 0; i < 400; ++i) {
            s->DrawTriangle(TSVertex3D{-300, -300, 100.0 - i / 8.0, 1, 1, 1}, TSVertex3D{300, -300, 100, 1, 1, 1},
                            TSVertex3D{0, 600, 100, 1, 1, 1});
        }
        if (Stop)
            Thread->RequestTerminate();
        s->EndDraw(0);
    };
    std::unique_ptr<TSThread> thread(TSObject::Create<TSThread>());
    bool ended = false;
    StopJob whole{[&](TSThread* Thread) {
        draw(Thread, false);
        ended = true;
    }};
    // The canvas's own picture, painted past the drawing system.
    auto canvasPixels = [&] {
        std::vector<std::uint32_t> pixels(200 * 200);
        const TSPaintTarget target{pixels.data(), 200, 200, 4, 200 * 4};
        s->Canvas()->PaintTo(&target, 0, 0, 0, 0, 200, 200);
        return pixels;
    };
    // The first, unstopped run gives the reference bitmap and canvas.
    ASSERT_TRUE(thread->RunSynchronously(nullptr, whole.Handle()));
    EXPECT_TRUE(ended);
    EXPECT_EQ(thread->State(), tsDone);
    const QImage full = MemoryBitmapImage(*s->Bitmap());
    const std::vector<std::uint32_t> fullCanvas = canvasPixels();

    ended = false;
    StopJob stopped{[&](TSThread* Thread) {
        draw(Thread, true);
        ended = true;
    }};
    ASSERT_TRUE(thread->RunSynchronously(nullptr, stopped.Handle()));
    // After the stop the body never gets past EndDraw, so ended stays false and the thread reports
    // tsAborted.
    EXPECT_FALSE(ended);
    EXPECT_EQ(thread->State(), tsAborted);
    // The rest of the picture was dropped on the canvas; the bitmap keeps the
    // last whole picture.
    const std::vector<std::uint32_t> partCanvas = canvasPixels();
    int same = 0;
    for (std::size_t i = 0; i < partCanvas.size(); ++i)
        same += partCanvas[i] == fullCanvas[i];
    // Fewer than half the canvas pixels match the full picture, so most of the queued work was
    // dropped.
    EXPECT_LT(same, 200 * 200 / 2);
    // The aborted picture leaves the system still marked as drawing.
    EXPECT_TRUE(s->IsDrawing());
    EXPECT_EQ(MemoryBitmapImage(*s->Bitmap()), full);
    // The next picture is whole again.
    ASSERT_TRUE(thread->RunSynchronously(nullptr, whole.Handle()));
    EXPECT_TRUE(ended);
    EXPECT_EQ(MemoryBitmapImage(*s->Bitmap()), full);
}

namespace {

// A law of its own class: the surface asks it per node, on one thread, as
// every law was asked before the lighting pass shared its rows.
class TLawAskedPerNode final : public TSSimpleDiffuseReflection {
    S_CLASS(TLawAskedPerNode)
};
// Registers the subclass under its own name, with the diffuse law as its base.
constinit const TSClassInfo TLawAskedPerNode::ClassInfo{"TLawAskedPerNode", &TSSimpleDiffuseReflection::ClassInfo,
                                                        &TSNewObject<TLawAskedPerNode>};

}  // namespace

TEST_F(DrawingSystemTest, LitSurfaceIsTheSamePictureOnAnyThreadCount)
{
    // Wavy surfaces lit by ambient, head-on and spot light, in a picture
    // smaller than them so that triangles cross the tiles and leave the
    // canvas. The larger one is lit on several threads.
    std::unique_ptr<TSCustomLightSystem3DList> lights(TSObject::Create<TSCustomLightSystem3DList>());
    auto* light = TSObject::Create<TSFlatSpringLight3D>();
    // The spring light's frame gets a rotation and no offset; the spot light at 888 gets the same
    // rotation placed at (20, -10, 0).
    light->Frame()->SetPlacement({{0, 0, 1, 0, 1, 0, -1, 0, 0}}, {});
    lights->Add(light);
    auto* ambient = TSObject::Create<TSAmbientLight3D>();
    ambient->SetColor({0.05, 0.1, 0.02});
    lights->Add(ambient);
    auto* spot = TSObject::Create<TSPointSpringLight3D>();
    spot->Frame()->SetPlacement({{0, 0, 1, 0, 1, 0, -1, 0, 0}}, {20, -10, 0});
    spot->SetColor(0.6, 0.5, 0.4);
    spot->SetAttenuation(0.8, 0.002, 0);
    spot->SetSpot(3, 0.2);
    lights->Add(spot);
    std::unique_ptr<TSEyeSystem3D> camera(TSObject::Create<TSEyeSystem3D>());
    camera->SetScreenDistance(100);
    Offscreen s;
    s->SetSize(131, 97);
    s->SetColorDepth(5);
    s->Canvas()->SetChannelEnabled(2, true);
    s->Canvas()->SetChannelEnabled(3, true);
    s->ApplyChannelSetup();
    std::unique_ptr<TSSimpleDiffuseReflection> law(TSObject::Create<TSSimpleDiffuseReflection>());
    std::unique_ptr<TSSimpleDiffuseReflection> perNode(TSObject::Create<TLawAskedPerNode>());
    struct Grid {
        int Width, Height;
    };
    // The second, larger grid is the one lit on several threads.
    for (const Grid grid : {Grid{120, 90}, Grid{420, 310}}) {
        SCOPED_TRACE(testing::Message() << grid.Width << " x " << grid.Height);
        std::unique_ptr<TSSurface3D> surface(TSObject::Create<TSSurface3D>());
        surface->SetGridSize(grid.Width, grid.Height);
        // scale makes both grids span x from 0 to just under 120 (for 420 columns, 0.2857 per
        // step), so both surfaces have the same shape and differ only in node count.
        const float scale = 120.0f / float(grid.Width);
        surface->BeginUpdate();
        for (int j = 0; j < grid.Height; ++j)
            for (int i = 0; i < grid.Width; ++i) {
                const float x = float(i) * scale, y = float(j) * scale;
                // Nodes spread to roughly plus or minus 78 by 58 around depth -100 with a ripple
                // of up to 6, so at screen distance 100 the surface overfills the 131 x 97
                // picture.
                surface->Node(i, j).Position = {(x - 60) * 1.3f, (y - 45) * 1.3f,
                                                -100 + 6 * std::sin(x / 7.0f) * std::cos(y / 5.0f)};
                surface->Node(i, j).Color = {0.9f, 0.6f, 0.3f};
            }
        surface->EndUpdate();
        // Each picture sets the thread limit, draws the surface with the given law and smoothing,
        // then sets the limit back to 0 before reading the bitmap.
        auto picture = [&](int Threads, bool Smooth, TSSimpleDiffuseReflection* Law) {
            plat::SetParallelThreadLimit(Threads);
            surface->SetReflectionLaw(Law);
            surface->SetSmooth(Smooth);
            TSRenderContext context;
            context.Camera = camera.get();
            context.Lights = lights.get();
            context.DrawSystem = s.System.get();
            s->BeginDraw(0);
            surface->Draw(context);
            s->EndDraw(0);
            plat::SetParallelThreadLimit(0);
            return MemoryBitmapImage(*s->Bitmap());
        };
        for (bool smooth : {false, true}) {
            // The reference is the per-node law on one thread.
            const QImage asked = picture(1, smooth, perNode.get());
            int drawn = 0;
            for (int y = 0; y < asked.height(); ++y)
                for (int x = 0; x < asked.width(); ++x)
                    drawn += (asked.pixel(x, y) & 0xFFFFFF) != 0;
            // More than half the pixels are lit, so the reference is not an empty picture.
            EXPECT_GT(drawn, 131 * 97 / 2);
            // The shared law must give exactly the reference picture on 1, 2, 3 and all threads.
            for (int threads : {1, 2, 3, plat::ParallelThreads()})
                EXPECT_EQ(picture(threads, smooth, law.get()), asked) << "threads " << threads << ", smooth " << smooth;
        }
        // Detaches the law before the surface is destroyed at the end of the iteration.
        surface->SetReflectionLaw(nullptr);
    }
    // Empties the light list before it is destroyed.
    lights->Clear();
}
