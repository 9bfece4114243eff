// Tiled drawing of the canvas: the same picture as drawing at once, at any tile
// size and thread count, and a stop that drops the rest of the queue.

#include "engine3d/render/SCanvas3D.h"
#include "engine3d/model/SClassLib.h"
#include "platform/threads/ParallelFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// An odd width and height, so tile sizes such as 2, 16 or 64 leave a short last tile at the right
// and bottom edges.
constexpr std::int32_t kWidth = 203;
constexpr std::int32_t kHeight = 157;

// One recorded drawing call, so the same scene can be replayed on several canvases; a point uses
// only P[0] and a line only P[0] and P[1].
struct Primitive {
    int Kind;  // 1 point, 2 line, 3 triangle
    bool Smooth;
    TSCanvasPoint P[3];
};

// Small triangles, triangles across the canvas and far outside it, lines and
// points; a quarter of the vertices at one depth, so ties decide pixels.
std::vector<Primitive> RandomScene(unsigned Seed, int Count)
{
    // A fixed seed per scene makes every failure reproducible from the name in its trace.
    std::mt19937 rng(Seed);
    // One value in ten takes the full 32-bit range, two in ten fall within ±1000, and the rest
    // fall within 20 pixels beyond either edge; with Limit 203 that last range is -20 to 222.
    auto coordinate = [&](int Limit) -> std::int32_t {
        const unsigned k = rng() % 10;
        if (k == 0)
            return std::int32_t(rng());
        if (k < 3)
            return std::int32_t(rng() % 2000) - 1000;
        return std::int32_t(rng() % unsigned(Limit + 40)) - 20;
    };
    std::vector<Primitive> out;
    for (int i = 0; i < Count; ++i) {
        Primitive p{};
        // Anchor for a small primitive: each of its vertices lands within 4 pixels of it.
        const std::int32_t bx = std::int32_t(rng() % (kWidth + 40)) - 20;
        const std::int32_t by = std::int32_t(rng() % (kHeight + 40)) - 20;
        // Two primitives in three are small; the rest take their vertices from coordinate and may
        // span or miss the canvas entirely.
        const bool small = rng() % 3 != 0;
        for (auto& q : p.P) {
            q.X = small ? bx + std::int32_t(rng() % 9) - 4 : coordinate(kWidth);
            q.Y = small ? by + std::int32_t(rng() % 9) - 4 : coordinate(kHeight);
            // A quarter of the vertices sit at exactly 5000, so equal depths must be settled
            // identically however the canvas is split; one vertex in fifty can go down to -10.
            q.Z = rng() % 4 == 0 ? 5000 : std::int32_t(rng() % 100000) + (rng() % 50 == 0 ? -10 : 1);
            q.C1 = std::int32_t(rng() % 40000);
            q.C2 = std::int32_t(rng() % 40000);
            q.C3 = std::int32_t(rng());
        }
        p.Smooth = rng() % 2 != 0;
        const unsigned kind = rng() % 10;
        // One primitive in ten is a point, two are lines and seven are triangles.
        p.Kind = kind == 0 ? 1 : kind < 3 ? 2 : 3;
        out.push_back(p);
    }
    return out;
}

// Rows far taller and wider than the canvas, each crossing every band.
std::vector<Primitive> CrossingScene()
{
    // Forty triangles and forty lines, each reaching past all four edges. For example, the first
    // triangle runs from (-50, -30) to (263, 20) to (10, 237). Smooth alternates so that both
    // shading paths are exercised.
    std::vector<Primitive> out;
    for (int i = 0; i < 40; ++i) {
        Primitive t{3, i % 2 == 0, {}};
        t.P[0] = {-50 + i, -30, 100 + i, 1000, 2000, 3000};
        t.P[1] = {kWidth + 60, 20 + 3 * i, 100, 30000, 200, 7};
        t.P[2] = {10 + 4 * i, kHeight + 80, 900 - i, 5, 60000, 12345};
        out.push_back(t);
        Primitive l{2, i % 3 == 0, {}};
        l.P[0] = {-100 + 7 * i, -40, 50, 100, 200, 300};
        l.P[1] = {kWidth + 100 - 9 * i, kHeight + 40, 50, 32768, 0, 9};
        out.push_back(l);
    }
    return out;
}

// Depth and three 16-bit planes are copied row by row at the canvas width. Any RowBytes padding is
// left out, so the defaulted == compares only visible pixels.
struct Picture {
    std::vector<std::int32_t> Depth;
    std::vector<std::uint16_t> Planes[3];
    bool operator==(const Picture&) const = default;
};

// Smooth is set on the canvas before each primitive. The tiled canvas must therefore keep each
// primitive's Smooth from the moment it is queued for its picture to match.
void Draw(TSCanvas3D& C, const std::vector<Primitive>& Scene)
{
    for (const Primitive& p : Scene) {
        C.Smooth = p.Smooth ? 1 : 0;
        if (p.Kind == 1)
            C.DrawPoint(p.P[0]);
        else if (p.Kind == 2)
            C.DrawLine(p.P[0], p.P[1]);
        else
            C.DrawTriangle(p.P[0], p.P[1], p.P[2]);
    }
}

// Every canvas gets the same size, the same enabled channels and a fresh Clear, so the only
// difference between two pictures is how they were drawn.
std::unique_ptr<TSCanvas3D> NewCanvas()
{
    auto c = std::make_unique<TSCanvas3D>();
    c->Resize(kWidth, kHeight);
    c->SetChannelEnabled(2, true);
    c->SetChannelEnabled(3, true);
    c->Clear();
    return c;
}

Picture Read(const TSCanvas3D& C)
{
    Picture p;
    for (int y = 0; y < C.Height(); ++y) {
        // Rows lie RowBytes apart, which may be more than Width times 4; each row is read as int32
        // values and only Width of them are kept.
        const auto* z = reinterpret_cast<const std::int32_t*>(C.ZBuffer().Data + y * C.ZBuffer().RowBytes);
        p.Depth.insert(p.Depth.end(), z, z + C.Width());
        for (int k = 0; k < 3; ++k) {
            const auto* v = reinterpret_cast<const std::uint16_t*>(C.Plane(k + 1).Data + y * C.Plane(k + 1).RowBytes);
            p.Planes[k].insert(p.Planes[k].end(), v, v + C.Width());
        }
    }
    return p;
}

// The reference picture is drawn straight into the buffers with no tiling.
Picture AtOnce(const std::vector<Primitive>& Scene)
{
    auto c = NewCanvas();
    Draw(*c, Scene);
    return Read(*c);
}

// Tiling is expected to be on unless there is a single thread and both sizes are zero. After
// EndTiles it must be off again, with everything queued already in the buffers that Read sees.
Picture Tiled(const std::vector<Primitive>& Scene, int Threads, std::int32_t TileWidth, std::int32_t TileHeight)
{
    auto c = NewCanvas();
    c->BeginTiles(Threads, TileWidth, TileHeight);
    EXPECT_EQ(c->IsTiled(), Threads > 1 || TileWidth != 0 || TileHeight != 0);
    Draw(*c, Scene);
    c->EndTiles();
    EXPECT_FALSE(c->IsTiled());
    return Read(*c);
}

}  // namespace

TEST(SCanvasTiles, SamePictureAtEveryTileSizeAndThreadCount)
{
    // With 1, 2, 3 and all of these threads, each scene is compared seven tilings times four
    // thread counts.
    const int all = plat::ParallelThreads();
    struct Tiling {
        std::int32_t Width, Height;
    };
    // Full-width bands (an odd count with a short last one, and single rows),
    // small and large tiles, one row of tiles, the automatic size.
    const Tiling tilings[] = {{-1, 13}, {-1, 1}, {7, 5}, {2, 3}, {64, 64}, {16, -1}, {0, 0}};
    const struct {
        const char* Name;
        std::vector<Primitive> Scene;
    } scenes[] = {{"random 1", RandomScene(1, 2000)},
                  {"random 2", RandomScene(2, 2000)},
                  {"crossing", CrossingScene()}};
    for (const auto& scene : scenes) {
        // Each scene's reference is drawn only once and shared by all of its tiled runs.
        const Picture reference = AtOnce(scene.Scene);
        for (int threads : {1, 2, 3, all})
            for (const Tiling& t : tilings) {
                // The trace names the scene, thread count and tile size, so a mismatch points at
                // one exact combination.
                SCOPED_TRACE(std::string(scene.Name) + ", threads " + std::to_string(threads) + ", tile " +
                             std::to_string(t.Width) + " x " + std::to_string(t.Height));
                EXPECT_TRUE(Tiled(scene.Scene, threads, t.Width, t.Height) == reference);
            }
    }
}

TEST(SCanvasTiles, TriangleListsDrawLikeSingleTriangles)
{
    std::vector<TSCanvasPoint> points;
    std::vector<std::uint32_t> indices;
    std::vector<Primitive> single;
    // Only triangles are kept. Their vertices are appended in order, so triangle t names points
    // 3t, 3t+1 and 3t+2.
    for (const Primitive& p : RandomScene(3, 3000)) {
        if (p.Kind != 3)
            continue;
        for (const TSCanvasPoint& q : p.P) {
            indices.push_back(std::uint32_t(points.size()));
            points.push_back(q);
        }
        single.push_back(p);
        // The list is drawn with the canvas Smooth at 1 for every triangle, so the reference must
        // use smooth shading throughout.
        single.back().Smooth = true;
    }
    const Picture reference = AtOnce(single);
    for (int threads : {1, 3, plat::ParallelThreads()})
        for (std::int32_t side : {0, 5}) {
            SCOPED_TRACE("threads " + std::to_string(threads) + ", tile side " + std::to_string(side));
            auto c = NewCanvas();
            c->Smooth = 1;
            c->BeginTiles(threads, side, side);
            // The count passed is in triangles, not indices.
            c->DrawTriangles(points.data(), indices.data(), std::int64_t(indices.size() / 3));
            c->EndTiles();
            EXPECT_TRUE(Read(*c) == reference);
        }
}

TEST(SCanvasTiles, MeshListsDrawLikeSingleTriangles)
{
    // A grid whose nodes each serve up to six triangles, the list drawn in
    // pieces; and the same triangles naming points scattered through a much
    // longer array.
    constexpr int kColumns = 41, kRows = 33;
    // Nodes step across the canvas plus 10 pixels on each side, with 0 to 2 pixels of jitter. Node
    // i = 40 lands at x 213 to 215. One depth in five is exactly 7000, which creates ties.
    std::mt19937 rng(4);
    std::vector<TSCanvasPoint> grid;
    for (int j = 0; j < kRows; ++j)
        for (int i = 0; i < kColumns; ++i)
            grid.push_back({i * (kWidth + 20) / (kColumns - 1) - 10 + std::int32_t(rng() % 3),
                            j * (kHeight + 20) / (kRows - 1) - 10 + std::int32_t(rng() % 3),
                            rng() % 5 == 0 ? 7000 : std::int32_t(rng() % 20000) + 1, std::int32_t(rng() % 40000),
                            std::int32_t(rng() % 40000), std::int32_t(rng())});
    std::vector<std::uint32_t> cells;
    for (std::uint32_t j = 0; j + 1 < kRows; ++j)
        for (std::uint32_t i = 0; i + 1 < kColumns; ++i) {
            const std::uint32_t q = j * kColumns + i;
            // Two triangles per cell share the cell's diagonal. For the cell at q = 0 they are (0,
            // 1, 41) and (42, 1, 41), so neighbouring triangles meet along shared edges.
            cells.insert(cells.end(), {q, q + 1, q + kColumns, q + kColumns + 1, q + 1, q + kColumns});
        }
    // The array is seventeen times the grid, 1353 × 17 = 23001 points. Most slots are never named
    // by any index.
    std::vector<TSCanvasPoint> scattered(grid.size() * 17);
    std::vector<std::uint32_t> scatteredCells;
    for (std::uint32_t k : cells) {
        // Node k goes to slot 23000 − 17k: node 0 to 23000, node 1 to 22983. The indices therefore
        // run backwards through the array with gaps between them.
        const std::uint32_t at = std::uint32_t(scattered.size() - 1 - k * 17);
        scattered[at] = grid[k];
        scatteredCells.push_back(at);
    }
    for (const bool smooth : {false, true}) {
        const Primitive dot{1, false, {{5, 5, 1, 100, 200, 300}}};
        std::vector<Primitive> single{dot};
        // The reference draws the same triangles one at a time, in list order, after the dot.
        for (std::size_t t = 0; t < cells.size(); t += 3)
            single.push_back({3, smooth, {grid[cells[t]], grid[cells[t + 1]], grid[cells[t + 2]]}});
        const Picture reference = AtOnce(single);
        const struct {
            const char* Name;
            // These are references to the vectors above, so neither list is copied.
            const std::vector<TSCanvasPoint>& Points;
            const std::vector<std::uint32_t>& Indices;
        } lists[] = {{"grid", grid, cells}, {"scattered", scattered, scatteredCells}};
        for (const auto& list : lists)
            for (int threads : {1, 3, plat::ParallelThreads()})
                for (std::int32_t side : {0, 5}) {
                    SCOPED_TRACE(std::string(list.Name) + (smooth ? ", smooth" : ", flat") + ", threads " +
                                 std::to_string(threads) + ", tile side " + std::to_string(side));
                    auto c = NewCanvas();
                    c->Smooth = smooth ? 1 : 0;
                    c->BeginTiles(threads, side, side);
                    // A point first: what is queued draws before the list.
                    c->DrawPoint(dot.P[0]);
                    const std::int64_t triangles = std::int64_t(list.Indices.size() / 3);
                    // The list goes in pieces of 500 triangles. The 2560 triangles give five full
                    // pieces and a last piece of 60, each piece indexing into the same point
                    // array.
                    for (std::int64_t from = 0; from < triangles; from += 500)
                        c->DrawTriangles(list.Points.data(), list.Indices.data() + 3 * from,
                                         std::min<std::int64_t>(500, triangles - from));
                    c->EndTiles();
                    EXPECT_TRUE(Read(*c) == reference);
                }
    }
}

TEST(SCanvasTiles, OneThreadWithoutTileSizeDrawsAtOnce)
{
    auto c = NewCanvas();
    // With no tile size, one thread draws directly. The point reaches the depth buffer at once,
    // with no EndTiles call.
    c->BeginTiles(1);
    EXPECT_FALSE(c->IsTiled());
    const TSCanvasPoint p{5, 6, 10, 100, 200, 300};
    c->DrawPoint(p);
    // A pixel's depth is at row y times kWidth plus x, because Read packs rows at the canvas
    // width.
    EXPECT_EQ(Read(*c).Depth[6 * kWidth + 5], 10);
}

TEST(SCanvasTiles, QueueReachesTheBuffersAtFlushAndResizeDropsIt)
{
    auto c = NewCanvas();
    c->BeginTiles(2, 16, 16);
    const TSCanvasPoint p{5, 6, 10, 100, 200, 300};
    c->DrawPoint(p);
    // Before the flush the point is only queued, so the depth buffer still holds the Far limit
    // written by Clear.
    EXPECT_EQ(Read(*c).Depth[6 * kWidth + 5], c->Limits().Far);
    c->FlushTiles();
    EXPECT_EQ(Read(*c).Depth[6 * kWidth + 5], 10);

    // Queued before a resize: dropped; the tiles follow the new size.
    const TSCanvasPoint q{7, 8, 10, 100, 200, 300};
    c->DrawPoint(q);
    // The point queued at (7, 8) must be gone after the resize. The point at (223, 167) exists
    // only on the larger canvas, so drawing it checks that the tiles cover the new size.
    c->Resize(kWidth + 30, kHeight + 20);
    c->Clear();
    const TSCanvasPoint r{kWidth + 20, kHeight + 10, 10, 1, 2, 3};
    c->DrawPoint(r);
    c->EndTiles();
    const auto& z = c->ZBuffer();
    // Pixels are read through the new RowBytes, since Read packs rows differently once the width
    // has changed.
    auto depth = [&](int X, int Y) { return reinterpret_cast<const std::int32_t*>(z.Data + Y * z.RowBytes)[X]; };
    EXPECT_EQ(depth(7, 8), c->Limits().Far);
    EXPECT_EQ(depth(kWidth + 20, kHeight + 10), 10);
}

TEST(SCanvasTiles, StopCheckEndsAFlushAndDropsTheRest)
{
    // Every triangle covers the whole canvas; the check stops the flush at
    // its first call, so most tiles stay untouched.
    auto c = NewCanvas();
    // This counts how many times the stop check runs; Check throws EAbort on its very first call.
    int calls = 0;
    struct Stop {
        static void Check(void* Data)
        {
            ++*static_cast<int*>(Data);
            throw EAbort();
        }
    };
    c->SetStopCheck(&Stop::Check, &calls);
    c->BeginTiles(2, 8, 8);
    for (int i = 0; i < 50; ++i) {
        // Each triangle covers the canvas and lies nearer than the one before (depth 100 − i), so
        // every triangle that is drawn changes pixels.
        const TSCanvasPoint a{-10, -10, 100 - i, 1, 1, 1}, b{kWidth + 10, -10, 100 - i, 1, 1, 1},
            d{kWidth / 2, kHeight * 3, 100 - i, 1, 1, 1};
        c->DrawTriangle(a, b, d);
    }
    // The abort passes out of FlushTiles, and a count of one shows that no further checks ran
    // after the throw.
    EXPECT_THROW(c->FlushTiles(), EAbort);
    EXPECT_EQ(calls, 1);
    // The check is removed so EndTiles cannot throw. A queue emptied by the abort leaves EndTiles
    // nothing to draw.
    c->SetStopCheck(nullptr, nullptr);
    c->EndTiles();  // nothing left to draw
    const Picture p = Read(*c);
    const auto untouched = std::count(p.Depth.begin(), p.Depth.end(), c->Limits().Far);
    // More than half of the 203 × 157 = 31871 pixels must still hold Far, showing the stopped
    // flush dropped the remaining work rather than finishing it.
    EXPECT_GT(untouched, std::int64_t(kWidth) * kHeight / 2);
}
