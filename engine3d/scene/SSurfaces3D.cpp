/*
 * Holds a rectangular grid of surface nodes in one padded, zero-initialised block and draws it as
 * points, lines or triangles. Draw runs its passes in a fixed order: TransformNodes writes world
 * coordinates into each sampled node's vertex, LightNodes colours the vertex from that world
 * position, ProjectNodes overwrites the coordinates with projected ones, and EmitPrimitives hands
 * the result to the drawing system. RecomputeSteps derives the sampling steps and progress pacing
 * that all passes share. Resizing, settings changes and persistence go through the object lock,
 * and the update nesting keeps the bounds and centre point current.
 */
#include "engine3d/scene/SSurfaces3D.h"

#include "engine3d/scene/SCustom3DLists.h"
#include "engine3d/model/SInterface.h"
#include "engine3d/model/SRTDRegistry.h"
#include "engine3d/model/SThreads.h"

#include "platform/threads/ParallelFor.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

namespace {

// Unit of all byte arithmetic on the grid: offsets are counted in whole nodes times this size.
constexpr std::int64_t kNodeSize = sizeof(TSSurfaceNode);

// Padded to a multiple of 16 nodes.
std::int64_t Padded(std::int32_t N)
{
    // Example: 17 gives 32, 16 gives 16 and 0 gives 0.
    return (std::int64_t(N) + 15) / 16 * 16;
}

std::int64_t RowStrideFor(std::int32_t Width)
{
    return Padded(Width) * kNodeSize;
}

// Sizes above TSSurface3D::MaxArraySize answer MaxArraySize + 1, so that the
// product never overflows.
std::int64_t ArraySizeFor(std::int32_t Width, std::int32_t Height)
{
    // Checked by division before multiplying. Example: width 100 and height 50 pad to 112 and 64,
    // so the size is 64 * 112 * kNodeSize bytes.
    const std::int64_t stride = RowStrideFor(Width);
    const std::int64_t rows = Padded(Height);
    if (stride > 0 && rows > TSSurface3D::MaxArraySize / stride)
        return TSSurface3D::MaxArraySize + 1;
    return rows * stride;
}

// Reads the vertex coordinates, which hold world coordinates only between TransformNodes and
// ProjectNodes.
TSVector3DSingle WorldOf(const TSSurfaceNode& N)
{
    return {N.Vertex.X, N.Vertex.Y, N.Vertex.Z};
}

// SVectors3D's arithmetic, the same operations in the same order, in line
// for the passes over every node.
inline TSVector3D Widened(const TSVector3DSingle& A)
{
    return {A.X, A.Y, A.Z};
}

inline TSVector3D Times(const TSMatrix3D& M, const TSVector3D& V)
{
    return {M(0, 0) * V.X + M(0, 1) * V.Y + M(0, 2) * V.Z, M(1, 0) * V.X + M(1, 1) * V.Y + M(1, 2) * V.Z,
            M(2, 0) * V.X + M(2, 1) * V.Y + M(2, 2) * V.Z};
}

// Returns the length. A zero vector yields a zero result rather than a division by zero, and A and
// R may be the same object because the result is built before it is assigned.
inline float Normalized(const TSVector3DSingle& A, TSVector3DSingle& R)
{
    const float length = std::sqrt(A.X * A.X + A.Y * A.Y + A.Z * A.Z);
    if (length > 0)
        R = {A.X / length, A.Y / length, A.Z / length};
    else
        R = {};
    return length;
}

}  // namespace

constinit const TSClassInfo TSSurface3D::ClassInfo{"TSSurface3D", &TSCustomConstruction3D::ClassInfo,
                                                   &TSNewObject<TSSurface3D>};

// Starts with an empty grid, step 1, bounds from -1 to 1, and a centre point basis hung under the
// frame when one exists.
void TSSurface3D::Initialize()
{
    TSCustomConstruction3D::Initialize();
    m_gridStep = 1;
    m_rowsPerProgressStep = 1;
    m_progressSteps = 1;
    m_lower = {-1, -1, -1};
    m_upper = {1, 1, 1};
    m_center = TSObject::Create<TSBasis3D>(this);
    m_center->SetName("Center Point");
    if (TSBasis3D* frame = Frame())
        frame->AddChild(m_center);
}

TSSurface3D::~TSSurface3D()
{
    Finalize();
    ReleaseNodes();
    delete std::exchange(m_center, nullptr);
}

// Empty when there is no array or either dimension is below 1. The passes and the bounds check
// this first.
bool TSSurface3D::IsEmpty() const
{
    return m_nodes == nullptr || m_arraySize < 1 || m_width < 1 || m_height < 1;
}

void TSSurface3D::DoBeginUpdate(TSParam Param)
{
    Events.Notify(this, ecNodesUpdateBegin, Param);
}

void TSSurface3D::DoEndUpdate(TSParam Param)
{
    Events.Notify(this, ecNodesUpdateEnd, Param);
}

// Nested: only the outermost call announces ecNodesUpdateBegin. Each call also pairs with one
// BeginChange, so every call must be matched by EndUpdate.
void TSSurface3D::BeginUpdate(TSParam Param)
{
    BeginChange(false, 0);
    TSObjectLock guard(*this);
    if (++m_updateNesting == 1 && !IsDestroying())
        DoBeginUpdate(Param);
}

// The outermost EndUpdate recomputes the bounds before announcing the end. EndChange runs once per
// call even when that throws.
void TSSurface3D::EndUpdate(TSParam Param)
{
    try {
        TSObjectLock guard(*this);
        if (m_updateNesting > 0 && --m_updateNesting == 0 && !IsDestroying()) {
            RecomputeBounds();
            DoEndUpdate(Param);
        }
    } catch (...) {
        EndChange(false, 0);
        throw;
    }
    EndChange(false, 0);
}

// ---------------------------------------------------------------------------
// Grid

void TSSurface3D::ReleaseNodes()
{
    std::free(std::exchange(m_nodes, nullptr));
    m_arraySize = 0;
    m_rowStride = 0;
    m_width = 0;
    m_height = 0;
}

// Allocates the new zeroed array first, so a failed allocation releases the old grid and leaves it
// empty before throwing. A zero width or height leaves no array at all. The caller has already
// checked the size against MaxArraySize, so the narrowing casts hold.
void TSSurface3D::Resize(std::int32_t Width, std::int32_t Height)
{
    const std::int64_t stride = RowStrideFor(Width);
    const std::int64_t size = ArraySizeFor(Width, Height);
    unsigned char* nodes = nullptr;
    if (size > 0) {
        nodes = static_cast<unsigned char*>(std::calloc(static_cast<std::size_t>(size), 1));
        if (nodes == nullptr) {
            ReleaseNodes();
            throw EOutOfMemory();
        }
        // Only nodes inside both grids move; everything else stays zero, so a
        // node left over from a wider grid never comes back.
        const std::int32_t rows = std::min(m_height, Height);
        const std::int64_t bytes = std::min(m_width, Width) * kNodeSize;
        if (m_nodes != nullptr && bytes > 0)
            for (std::int32_t j = 0; j < rows; ++j)
                std::memcpy(nodes + j * stride, m_nodes + std::int64_t(j) * m_rowStride,
                            static_cast<std::size_t>(bytes));
    }
    std::free(std::exchange(m_nodes, nodes));
    m_arraySize = static_cast<std::int32_t>(size);
    m_rowStride = static_cast<std::int32_t>(stride);
    m_width = Width;
    m_height = Height;
}

// Negative sizes count as 0, and an unchanged size does nothing. A size that is too large throws
// before anything is touched. The resize runs inside an update, so the bounds and steps follow the
// new grid.
void TSSurface3D::SetGridSize(std::int32_t Width, std::int32_t Height)
{
    Width = std::max(Width, 0);
    Height = std::max(Height, 0);
    TSObjectLock guard(*this);
    if (Width == m_width && Height == m_height)
        return;
    if (ArraySizeFor(Width, Height) > MaxArraySize)
        throw EOutOfMemory();
    BeginUpdate(0);
    try {
        Resize(Width, Height);
        if (Enabled())
            Invalidate(0);
        RecomputeSteps();
    } catch (...) {
        EndUpdate(0);
        throw;
    }
    EndUpdate(0);
}

// Releases the grid under the object lock. An update is announced, and the surface repainted, only
// when there was an array to release.
void TSSurface3D::FreeNodes()
{
    TSObjectLock guard(*this);
    // Nothing to release: no node update is announced.
    if (m_nodes == nullptr) {
        ReleaseNodes();
        RecomputeSteps();
        return;
    }
    BeginUpdate(0);
    ReleaseNodes();
    RecomputeSteps();
    EndUpdate(0);
    if (Enabled() && !IsDestroying())
        Invalidate(0);
}

// Derives the sampling steps, their byte offsets and the progress pacing. Example: width 20 with
// step 4 gives 32 > 20, so stepX becomes (20 + 7) / 8 = 3. With width and height 100 and step 4,
// there are 25 sampled columns, 40 rows per progress step and a single step in all.
void TSSurface3D::RecomputeSteps()
{
    TSObjectLock guard(*this);
    if (IsEmpty()) {
        m_stepX = m_stepY = 1;
        m_byteStepX = m_byteStepY = 0;
        return;
    }
    // A step below 1 (from a file or a drawing record) counts as 1.
    const std::int32_t step = std::max(m_gridStep, 1);
    // A large step is cut so that about eight nodes stay along each direction.
    m_stepX = std::int64_t(step) * 8 > m_width ? (m_width + 7) / 8 : step;
    m_stepY = std::int64_t(step) * 8 > m_height ? (m_height + 7) / 8 : step;
    m_byteStepX = m_stepX * kNodeSize;
    m_byteStepY = std::int64_t(m_stepY) * m_rowStride;
    const std::int64_t columns = std::max<std::int64_t>(1, (std::int64_t(m_width) + m_stepX - 1) / m_stepX);
    // (columns + 999) / columns rows give each step roughly 1000 sampled nodes, and at least one
    // row.
    m_rowsPerProgressStep = static_cast<std::int32_t>(std::max<std::int64_t>(1, (columns + 999) / columns));
    const std::int64_t rowsPerStep = std::int64_t(m_rowsPerProgressStep) * m_stepY;
    m_progressSteps = static_cast<std::int32_t>((m_height + rowsPerStep - 1) / rowsPerStep);
}

// Scans every node's Position, not only the sampled ones. The else-if is enough because the box
// starts at the first node, so a value can extend only one side. The centre point is then placed
// at the box centre in world coordinates with the frame's orientation.
void TSSurface3D::RecomputeBounds()
{
    if (IsDestroying())
        return;
    TSObjectLock guard(*this);
    if (IsEmpty()) {
        m_lower = {-1, -1, -1};
        m_upper = {1, 1, 1};
    } else {
        const TSVector3DSingle& first = Node(0, 0).Position;
        double lower[3] = {first.X, first.Y, first.Z};
        double upper[3] = {first.X, first.Y, first.Z};
        for (std::int32_t j = 0; j < m_height; ++j)
            for (std::int32_t i = 0; i < m_width; ++i) {
                const TSVector3DSingle& p = Node(i, j).Position;
                const double v[3] = {p.X, p.Y, p.Z};
                for (int a = 0; a < 3; ++a) {
                    if (v[a] < lower[a])
                        lower[a] = v[a];
                    else if (v[a] > upper[a])
                        upper[a] = v[a];
                }
            }
        m_lower = {lower[0], lower[1], lower[2]};
        m_upper = {upper[0], upper[1], upper[2]};
    }
    TSBasis3D* frame = Frame();
    if (frame == nullptr || m_center == nullptr)
        return;
    const TSVector3D centre{(m_lower.X + m_upper.X) * 0.5, (m_lower.Y + m_upper.Y) * 0.5,
                            (m_lower.Z + m_upper.Z) * 0.5};
    TSVector3D world;
    frame->PointToWorld(centre, world);
    m_center->SetPlacement(frame->Matrix(), world);
}

void TSSurface3D::GetLowerBound(TSVector3D& B)
{
    TSObjectLock guard(*this);
    B = m_lower;
}

void TSSurface3D::GetUpperBound(TSVector3D& B)
{
    TSObjectLock guard(*this);
    B = m_upper;
}

// ---------------------------------------------------------------------------
// Settings

template <class T>
void TSSurface3D::ChangeSetting(std::atomic<T>& Field, T Value, bool NeedsVisible)
{
    // Shared by the atomic settings: an equal value changes nothing, otherwise the store and
    // repaint happen inside InChange. With NeedsVisible true, the repaint is skipped while the
    // surface is hidden.
    TSObjectLock guard(*this);
    if (Value == Field.load())
        return;
    InChange(*this, false, [&] {
        Field = Value;
        if (Enabled() && (Visible() || !NeedsVisible) && !IsDestroying())
            Invalidate(0);
    });
}

// Values above slSceneLight are ignored, and negative ones are stored as 0.
void TSSurface3D::SetLighting(std::int32_t Value)
{
    if (Value <= slSceneLight)
        ChangeSetting(m_lighting, std::max(Value, 0), false);
}

void TSSurface3D::SetDrawMode(std::int32_t Value)
{
    if (Value <= sdTriangles)
        ChangeSetting(m_drawMode, std::max(Value, 0), true);
}

void TSSurface3D::SetSmooth(bool Value)
{
    ChangeSetting(m_smooth, Value, true);
}

// All three coefficients are compared first, so an unchanged triple triggers no change or repaint.
void TSSurface3D::SetAttenuation(double Constant, double Linear, double Quadratic)
{
    TSObjectLock guard(*this);
    if (Constant == m_attenuation[0].load() && Linear == m_attenuation[1].load() &&
        Quadratic == m_attenuation[2].load())
        return;
    InChange(*this, false, [&] {
        m_attenuation[0] = Constant;
        m_attenuation[1] = Linear;
        m_attenuation[2] = Quadratic;
        if (Enabled())
            Invalidate(0);
    });
}

// Writes a drawing record's settings straight into the fields, clamping lighting and draw mode
// into range. It then recomputes the steps, because the grid step may differ, and repaints
// unconditionally.
void TSSurface3D::ApplyDrawSettings(const TSSurfaceDrawSettings* Settings)
{
    if (Settings == nullptr || IsDestroying())
        return;
    InChange(*this, true, [&] {
        SetEnabled(Settings->Enabled);
        SetVisible(Settings->Visible);
        m_smooth = Settings->Smooth;
        m_gridStep = Settings->GridStep;
        m_lighting = std::clamp<std::int32_t>(Settings->Lighting, slNoLight, slSceneLight);
        m_drawMode = std::clamp<std::int32_t>(Settings->DrawMode, sdPoints, sdTriangles);
        RecomputeSteps();
        Invalidate(0);
    });
}

// ---------------------------------------------------------------------------
// Reflection law

void TSSurface3D::SetReflectionLaw(TSCustomReflectionLaw* Law)
{
    m_law.Set(Law);
}

// ---------------------------------------------------------------------------
// Drawing

void TSSurface3D::DoUpdateEnd()
{
    if (Enabled())
        Invalidate(0);
    TSCustomConstruction3D::DoUpdateEnd();
}

void TSSurface3D::Refresh()
{
    Invalidate(0);
}

void TSSurface3D::RefreshIfEnabled()
{
    if (Enabled())
        Invalidate(0);
}

// Sets the thread's range to m_progressSteps and starts the row countdown that RowDone decrements.
void TSSurface3D::StartProgress(TSThread* Thread)
{
    if (Thread == nullptr)
        return;
    Thread->SetRange(0, m_progressSteps, 0);
    m_countdown = m_rowsPerProgressStep;
}

// Counts one progress step each m_rowsPerProgressStep rows, then restarts the countdown.
void TSSurface3D::RowDone(TSThread* Thread)
{
    if (Thread == nullptr)
        return;
    if (--m_countdown <= 0) {
        Thread->Step(1);
        m_countdown = m_rowsPerProgressStep;
    }
}

// Runs Visit_ on every sampled node in parallel, 16 sampled rows per piece. Sampled row r is grid
// row r * stepY, and columns go 0, stepX, 2*stepX up to the width, so each piece writes only its
// own nodes.
template <class Visit>
void TSSurface3D::ForSampledInParallel(TSThread* Thread, Visit&& Visit_)
{
    const std::int64_t rows = (std::int64_t(m_height) + m_stepY - 1) / m_stepY;
    const std::int64_t columns = (std::int64_t(m_width) + m_stepX - 1) / m_stepX;
    // The thread count follows the number of bytes the pass touches.
    const int threads = plat::ParallelThreadsFor(rows * columns * kNodeSize);
    plat::ParallelFor(
        rows, 16, threads,
        [&](std::int64_t begin, std::int64_t end, int) {
            for (std::int64_t r = begin; r < end; ++r) {
                const auto j = static_cast<std::int32_t>(r * m_stepY);
                for (std::int32_t i = 0; i < m_width; i += m_stepX)
                    Visit_(Node(i, j));
            }
        },
        [&](std::int64_t) {
            // A stop unwinds on the calling thread once the running pieces end.
            if (Thread != nullptr)
                Thread->CheckTerminated();
        });
}

// Writes world coordinates into each sampled node's vertex: the frame matrix times Position plus
// the frame origin, computed in double and stored as float.
void TSSurface3D::TransformNodes(TSThread* Thread)
{
    // One look at the frame for the whole pass, in the frame's own arithmetic.
    TSMatrix3D matrix;
    IdentityMatrix3D(matrix);
    TSVector3D origin;
    if (TSBasis3D* frame = Frame()) {
        matrix = frame->Matrix();
        origin = frame->Origin();
    }
    ForSampledInParallel(Thread, [&](TSSurfaceNode& n) {
        TSVector3D world = Times(matrix, Widened(n.Position));
        world = {world.X + origin.X, world.Y + origin.Y, world.Z + origin.Z};
        n.Vertex.X = static_cast<float>(world.X);
        n.Vertex.Y = static_cast<float>(world.Y);
        n.Vertex.Z = static_cast<float>(world.Z);
    });
}

// Moves each vertex's world coordinates into the camera frame (subtract the origin, apply the
// inverse matrix) and overwrites them with ProjectPoint's result. It must therefore run after
// LightNodes, which reads world coordinates. Without a camera it does nothing.
void TSSurface3D::ProjectNodes(TSThread* Thread)
{
    if (m_camera == nullptr)
        return;
    // The camera's frame is read once; ProjectPoint itself only reads.
    TSMatrix3D inverse;
    IdentityMatrix3D(inverse);
    TSVector3D origin;
    if (TSBasis3D* frame = m_camera->Frame()) {
        inverse = frame->InverseMatrix();
        origin = frame->Origin();
    }
    TSCustomProjectionSystem3D* camera = m_camera;
    ForSampledInParallel(Thread, [&](TSSurfaceNode& n) {
        TSVector3D world = Widened(WorldOf(n));
        world = {world.X - origin.X, world.Y - origin.Y, world.Z - origin.Z};
        const TSVector3D local = Times(inverse, world);
        const TSVector3DSingle narrowed{static_cast<float>(local.X), static_cast<float>(local.Y),
                                        static_cast<float>(local.Z)};
        TSVector3DSingle projected;
        camera->ProjectPoint(narrowed, projected);
        n.Vertex.X = projected.X;
        n.Vertex.Y = projected.Y;
        n.Vertex.Z = projected.Z;
    });
}

// What lighting a node needs, read once for the pass.
struct TSSurface3D::LightPass {
    // The camera origin in world coordinates, read once; HasCamera tells whether it was set.
    TSVector3DSingle CameraOrigin;
    bool HasCamera = false;
    // Copied from the atomics, so every node of a pass uses one set of coefficients.
    double Attenuation[3] = {};
    // Null: the colours are only dimmed with the distance.
    TSSimpleDiffuseReflection* Law = nullptr;
    // When complete the law is not asked; else one thread asks it per node.
    std::optional<TSDiffuseShading> Shading;
};

// Colours one sampled node. The attenuation a = C + L*d + Q*d*d dims the colour by 1/a only when a
// exceeds 1: C 1, L 0.1 and Q 0 at distance 10 give a = 2 and halve the colour. Without a camera
// the view vector is zero, so d is 0 and a equals C.
void TSSurface3D::LightNode(std::int32_t I, std::int32_t J, const LightPass& Pass)
{
    TSSurfaceNode& n = Node(I, J);
    const TSVector3DSingle world = WorldOf(n);
    TSVector3DSingle view{};
    if (Pass.HasCamera)
        view = {world.X - Pass.CameraOrigin.X, world.Y - Pass.CameraOrigin.Y, world.Z - Pass.CameraOrigin.Z};
    const float d = Normalized(view, view);
    const double a = (d * Pass.Attenuation[2] + Pass.Attenuation[1]) * d + Pass.Attenuation[0];
    const double k = a > 1 ? 1 / a : 1;

    if (Pass.Law == nullptr) {
        n.Vertex.R = static_cast<float>(k * n.Color.X);
        n.Vertex.G = static_cast<float>(k * n.Color.Y);
        n.Vertex.B = static_cast<float>(k * n.Color.Z);
        return;
    }
    // Border nodes stand in for their missing neighbours: a one-sided difference.
    const TSSurfaceNode& l = I - m_stepX >= 0 ? Node(I - m_stepX, J) : n;
    const TSSurfaceNode& r = I + m_stepX < m_width ? Node(I + m_stepX, J) : n;
    const TSSurfaceNode& u = J - m_stepY >= 0 ? Node(I, J - m_stepY) : n;
    const TSSurfaceNode& w = J + m_stepY < m_height ? Node(I, J + m_stepY) : n;
    const TSVector3DSingle du{r.Vertex.X - l.Vertex.X, r.Vertex.Y - l.Vertex.Y, r.Vertex.Z - l.Vertex.Z};
    const TSVector3DSingle dv{w.Vertex.X - u.Vertex.X, w.Vertex.Y - u.Vertex.Y, w.Vertex.Z - u.Vertex.Z};
    // The cross product of the two world-space differences across the sampled neighbours gives the
    // normal.
    TSVector3DSingle normal{du.Y * dv.Z - du.Z * dv.Y, du.Z * dv.X - du.X * dv.Z, du.X * dv.Y - du.Y * dv.X};
    Normalized(normal, normal);

    // Lit starts from the vertex colour as it stands; the law's result is then scaled by k and the
    // node's own Color.
    TSVector3DSingle lit{n.Vertex.R, n.Vertex.G, n.Vertex.B};
    if (Pass.Shading) {
        Pass.Shading->Shade(world, normal, view, lit);
    } else {
        TSSimpleDiffuseReflection* law = Pass.Law;
        law->VertexPosition = &world;
        law->VertexNormal = &normal;
        law->ViewDirection = &view;
        law->VertexColor = &lit;
        law->ShadeVertex();
        // The law keeps no address of this frame's locals.
        law->VertexPosition = law->VertexNormal = law->ViewDirection = nullptr;
        law->VertexColor = nullptr;
    }
    n.Vertex.R = static_cast<float>(lit.X * k * n.Color.X);
    n.Vertex.G = static_cast<float>(lit.Y * k * n.Color.Y);
    n.Vertex.B = static_cast<float>(lit.Z * k * n.Color.Z);
}

// Gathers the per-pass data once, then lights all sampled rows. Several threads are used only when
// no law applies or the precomputed shading is complete. A law asked node by node is fed through
// its own fields, so that case runs on one thread.
void TSSurface3D::LightNodes(TSThread* Thread)
{
    if (IsEmpty())
        return;
    LightPass pass;
    if (m_camera != nullptr) {
        pass.HasCamera = true;
        if (TSBasis3D* frame = m_camera->Frame())
            frame->GetOriginSingle(pass.CameraOrigin);
    }
    for (int i = 0; i < 3; ++i)
        pass.Attenuation[i] = m_attenuation[i].load();
    // The surface draws without its lock: the law is used for the whole pass.
    const TSReflectionLawUse law = m_law.Use();
    if (Lighting() != slNoLight)
        pass.Law = dynamic_cast<TSSimpleDiffuseReflection*>(law.Law());
    if (pass.Law != nullptr) {
        pass.Shading.emplace(*pass.Law);
        // Incomplete shading is dropped, so each node asks the law itself.
        if (!pass.Shading->Complete())
            pass.Shading.reset();
    }
    const bool shared = pass.Law == nullptr || pass.Shading;
    const std::int64_t rows = (std::int64_t(m_height) + m_stepY - 1) / m_stepY;
    const std::int64_t columns = (std::int64_t(m_width) + m_stepX - 1) / m_stepX;
    const int threads = shared ? plat::ParallelThreadsFor(rows * columns * kNodeSize) : 1;
    // Pieces of one progress step each, so that a stop leaves whole steps lit.
    const std::int64_t perStep = std::max(1, m_rowsPerProgressStep);
    std::int64_t stepped = 0;
    plat::ParallelFor(
        rows, perStep, threads,
        [&](std::int64_t Begin, std::int64_t End, int) {
            for (std::int64_t r = Begin; r < End; ++r) {
                const auto j = static_cast<std::int32_t>(r * m_stepY);
                for (std::int32_t i = 0; i < m_width; i += m_stepX)
                    LightNode(i, j, pass);
            }
        },
        [&](std::int64_t Done) {
            if (Thread == nullptr)
                return;
            // A stop unwinds here, on the calling thread, once the running pieces end.
            for (; stepped < Done / perStep; ++stepped)
                Thread->Step(1);
            Thread->CheckTerminated();
        });
}

// Runs the passes in order, checking for a stop between them, after giving the diffuse law the
// scene's lights and objects. m_camera is set only for this call; ForgetCamera clears it on any
// exit, including a stop thrown by CheckTerminated.
void TSSurface3D::Draw(TSRenderContext& Context)
{
    if (IsEmpty() || !Enabled())
        return;
    const std::int32_t mode = DrawMode();
    // A draw mode outside the known range is left to the base class.
    if (mode < sdPoints || mode > sdTriangles) {
        TSCustomConstruction3D::Draw(Context);
        return;
    }
    if (Context.Camera == nullptr)
        return;
    if (const TSReflectionLawUse law = m_law.Use();
        auto* diffuse = dynamic_cast<TSSimpleDiffuseReflection*>(law.Law())) {
        diffuse->UseNormals = true;
        diffuse->Lights = Context.Lights;
        diffuse->Occluders = Context.Objects;
    }
    m_camera = Context.Camera;
    struct ForgetCamera {
        TSSurface3D* Self;
        ~ForgetCamera() { Self->m_camera = nullptr; }
    } forget{this};
    TSThread* thread = Context.Thread;
    // Progress is started here for the lighting pass, and EmitPrimitives starts it again for
    // emitting.
    StartProgress(thread);

    if (thread != nullptr)
        thread->CheckTerminated();
    TransformNodes(thread);
    if (thread != nullptr)
        thread->CheckTerminated();

    LightNodes(thread);

    if (thread != nullptr)
        thread->CheckTerminated();
    ProjectNodes(thread);
    if (thread != nullptr)
        thread->CheckTerminated();

    if (Visible() && Context.DrawSystem != nullptr)
        EmitPrimitives(Context);
}

// Points go out one by one. Lines are drawn as the right and lower edge of each cell, plus the
// verticals of the last column and the horizontals of the last row. Other modes go to
// EmitTriangles. Example: width 10 with stepX 4 uses columns 0, 4 and 8, so column 8 closes the
// rows and column 9 is never drawn.
void TSSurface3D::EmitPrimitives(TSRenderContext& Context)
{
    TSCustomDrawSystem3D* ds = Context.DrawSystem;
    TSThread* thread = Context.Thread;
    if (ds == nullptr || IsEmpty())
        return;
    const std::int32_t mode = DrawMode();
    auto vertex = [this](std::int32_t I, std::int32_t J) -> const TSVertex3DSingle& { return Node(I, J).Vertex; };

    if (mode == sdPoints) {
        StartProgress(thread);
        for (std::int32_t j = 0; j < m_height; j += m_stepY) {
            for (std::int32_t i = 0; i < m_width; i += m_stepX)
                ds->DrawPoint(vertex(i, j));
            RowDone(thread);
        }
        return;
    }

    ds->SetSmooth(Smooth());
    StartProgress(thread);
    if (mode != sdLines) {
        EmitTriangles(ds, thread);
        return;
    }
    std::int32_t j = 0;
    for (; j < m_height - m_stepY; j += m_stepY) {
        std::int32_t i = 0;
        for (; i < m_width - m_stepX; i += m_stepX) {
            const TSVertex3DSingle& q1 = vertex(i, j);
            ds->DrawLine(q1, vertex(i + m_stepX, j));
            ds->DrawLine(q1, vertex(i, j + m_stepY));
        }
        ds->DrawLine(vertex(i, j), vertex(i, j + m_stepY));
        RowDone(thread);
    }
    for (std::int32_t i = 0; i < m_width - m_stepX; i += m_stepX)
        ds->DrawLine(vertex(i, j), vertex(i + m_stepX, j));
    // The closing row gets no RowDone; if it would have completed a progress step, that step is
    // counted here.
    if (thread != nullptr && m_countdown <= 1)
        thread->Step(1);
}

// Hands triangles over in blocks of about 2^18 indices, with block rows = 262144 / (columns * 6)
// and at least one. Example: 3 cells per row give 18 indices per row and blocks of 14563 rows. A
// block's node list holds its rows plus the next row, which is shared.
void TSSurface3D::EmitTriangles(TSCustomDrawSystem3D* Ds, TSThread* Thread)
{
    // Rows of cells in blocks, each block handed over at once as its nodes
    // and their triangles in the order of a cell-by-cell walk.
    std::int64_t rows = 0, columns = 0;
    for (std::int32_t j = 0; j < m_height - m_stepY; j += m_stepY)
        ++rows;
    for (std::int32_t i = 0; i < m_width - m_stepX; i += m_stepX)
        ++columns;
    // With no cells nothing is drawn, but the closing step is still counted, as in the line mode.
    if (rows == 0 || columns == 0) {
        if (Thread != nullptr && m_countdown <= 1)
            Thread->Step(1);
        return;
    }
    const std::int64_t perRow = columns * 6;
    const std::int64_t block = std::max<std::int64_t>(1, (std::int64_t(1) << 18) / perRow);
    const std::int64_t nodesPerRow = columns + 1;
    const std::int64_t blockRows = std::min(block, rows);
    // Kept by the drawing thread from picture to picture: the block's nodes,
    // and the triangles of a whole block, one list for each parity of its
    // first row (the diagonals alternate like a checkerboard); a shorter last
    // block takes the start of its list.
    struct Lists {
        std::vector<const TSVertex3DSingle*> Nodes;
        std::vector<std::uint32_t> Indices[2];
        std::int64_t Columns = -1;
        std::int64_t Rows = -1;
        bool Busy = false;
    };
    // The cached index lists depend only on the columns, the block rows and the parity, so they
    // are reused until either count changes.
    thread_local Lists keptLists;
    // A drawing system that draws another surface from inside a block gets
    // lists of its own.
    Lists ownLists;
    Lists& kept = keptLists.Busy ? ownLists : keptLists;
    struct Release {
        Lists& L;
        ~Release() { L.Busy = false; }
    } release{kept};
    kept.Busy = true;
    if (kept.Columns != columns || kept.Rows != blockRows) {
        kept.Indices[0].clear();
        kept.Indices[1].clear();
        kept.Columns = columns;
        kept.Rows = blockRows;
    }
    std::vector<const TSVertex3DSingle*>& nodes = kept.Nodes;
    try {
        nodes.resize(std::size_t((blockRows + 1) * nodesPerRow));
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
    auto listTriangles = [&](std::vector<std::uint32_t>& Out, std::int64_t Parity) {
        try {
            Out.resize(std::size_t(blockRows * perRow));
        } catch (const std::bad_alloc&) {
            throw EOutOfMemory();
        }
        plat::ParallelFor(blockRows, 8, plat::ParallelThreads(), [&](std::int64_t Begin, std::int64_t End, int) {
            for (std::int64_t t = Begin; t < End; ++t) {
                std::uint32_t* out = Out.data() + t * perRow;
                for (std::int64_t c = 0; c < columns; ++c) {
                    const auto q1 = std::uint32_t(t * nodesPerRow + c);
                    const std::uint32_t q2 = q1 + 1;
                    const auto q3 = std::uint32_t(q1 + nodesPerRow);
                    const std::uint32_t q4 = q3 + 1;
                    // The checkerboard split: even cells cut along q2-q3 and odd ones along q1-q4,
                    // where q2 is the next column, q3 the next row and q4 both.
                    if ((Parity + t + c) % 2 == 0) {
                        *out++ = q1, *out++ = q2, *out++ = q3;
                        *out++ = q4, *out++ = q2, *out++ = q3;
                    } else {
                        *out++ = q1, *out++ = q2, *out++ = q4;
                        *out++ = q1, *out++ = q3, *out++ = q4;
                    }
                }
            }
        });
    };
    // Fills the block's node pointers in parallel, then draws, building the index list for the
    // block's starting parity on first use. Using r0 % 2 keeps the checkerboard continuous across
    // blocks. A shorter last block draws only (r1 - r0) * columns * 2 triangles from its list.
    for (std::int64_t r0 = 0; r0 < rows; r0 += block) {
        const std::int64_t r1 = std::min(rows, r0 + block);
        plat::ParallelFor(r1 - r0 + 1, 16, plat::ParallelThreads(), [&](std::int64_t Begin, std::int64_t End, int) {
            for (std::int64_t t = Begin; t < End; ++t) {
                const auto j = static_cast<std::int32_t>((r0 + t) * m_stepY);
                const TSVertex3DSingle** out = nodes.data() + t * nodesPerRow;
                std::int32_t i = 0;
                for (std::int64_t c = 0; c < nodesPerRow; ++c, i += m_stepX)
                    out[c] = &Node(i, j).Vertex;
            }
        });
        std::vector<std::uint32_t>& list = kept.Indices[r0 % 2];
        if (list.empty())
            listTriangles(list, r0 % 2);
        Ds->DrawIndexedTriangles(nodes.data(), (r1 - r0 + 1) * nodesPerRow, list.data(), (r1 - r0) * columns * 2);
        for (std::int64_t r = r0; r < r1; ++r)
            RowDone(Thread);
    }
    if (Thread != nullptr && m_countdown <= 1)
        Thread->Step(1);
}

// ---------------------------------------------------------------------------
// Persistence

std::int32_t TSSurface3D::Save(TSObjectsStream* Stream)
{
    // Layout after the base: six ints (width, height, grid step, lighting, draw mode, and flags
    // with bit 0 smooth and bit 1 stored nodes), three attenuation doubles, the reflection law
    // object, the centre point object and, with bit 1, the array size and the raw padded array.
    // Saving during an update throws.
    if (Stream == nullptr)
        return -1;
    std::int32_t total = 0;
    TSReflectionLawUse law;
    {
        TSObjectLock guard(*this);
        if (m_updateNesting > 0)
            throw EInvalidOperation(ObjectErrorText(this, sCantSave, sBusy));
        total = TSCustomConstruction3D::Save(Stream);
        const std::int32_t ints[6] = {m_width,    m_height,   m_gridStep,
                                      Lighting(), DrawMode(), (Smooth() ? 1 : 0) | (m_storeNodes ? 2 : 0)};
        Stream->Write(ints, sizeof ints);
        const double attenuation[3] = {AttenuationConstant(), AttenuationLinear(), AttenuationQuadratic()};
        Stream->Write(attenuation, sizeof attenuation);
        total += sizeof ints + sizeof attenuation;
        // The use taken here keeps the law alive after the lock is released.
        law = m_law.Use();
    }
    // The law saves under its own lock, never inside the surface's; let go
    // meanwhile, it goes when the use ends.
    total += Stream->WriteObject(law.Law());
    law.End();
    TSObjectLock guard(*this);
    total += Stream->WriteObject(m_center);
    if (m_storeNodes) {
        Stream->Write(&m_arraySize, 4);
        if (m_arraySize > 0)
            Stream->Write(m_nodes, m_arraySize);
        total += 4 + m_arraySize;
    }
    return total;
}

std::int32_t TSSurface3D::Load(TSObjectsStream* Stream)
{
    // Reads Save's layout. SetGridSize sizes the array before the nodes are read, and with an
    // unchanged size it keeps the current nodes.
    if (Stream == nullptr)
        return -1;
    // The old law goes first, outside the surface's lock.
    SetReflectionLaw(nullptr);
    TSObjectLock guard(*this);
    std::int32_t total = TSCustomConstruction3D::Load(Stream);
    std::int32_t size[2] = {};
    Stream->Read(size, sizeof size);
    if (size[0] < 0 || size[1] < 0 || ArraySizeFor(size[0], size[1]) > MaxArraySize)
        throw EStreamError(ObjectErrorText(this, sCantLoad, sInvalidValue));
    SetGridSize(size[0], size[1]);
    // The grid step is read raw; RecomputeSteps treats values below 1 as 1.
    Stream->Read(&m_gridStep, 4);
    RecomputeSteps();
    std::int32_t ints[3] = {};
    Stream->Read(ints, sizeof ints);
    m_lighting = ints[0];
    m_drawMode = ints[1];
    m_smooth = (ints[2] & 1) != 0;
    m_storeNodes = (ints[2] & 2) != 0;
    double attenuation[3] = {};
    Stream->Read(attenuation, sizeof attenuation);
    for (int k = 0; k < 3; ++k)
        m_attenuation[k] = attenuation[k];
    // 8 bytes are for the size pair and 4 for the grid step.
    total += 8 + 4 + sizeof ints + sizeof attenuation;

    TSObject* object = nullptr;
    total += Stream->ReadObject(object, &TSSimpleDiffuseReflection::ClassInfo);
    auto* law = dynamic_cast<TSSimpleDiffuseReflection*>(object);
    // A law of another type is dropped, leaving the surface with no law, whereas a missing centre
    // point fails the load.
    if (law == nullptr)
        delete object;
    m_law.Take(law);

    object = nullptr;
    total += Stream->ReadObject(object, &TSBasis3D::ClassInfo);
    auto* center = dynamic_cast<TSBasis3D*>(object);
    if (center == nullptr) {
        delete object;
        throw EStreamError(ObjectErrorText(this, sCantLoad, sInvalidObject));
    }
    delete std::exchange(m_center, center);

    if (m_storeNodes) {
        std::int32_t stored = 0;
        Stream->Read(&stored, 4);
        const std::int64_t remaining = Stream->Remaining();
        const std::int64_t start = Stream->GetPosition();
        // SetPosition takes a 32-bit position, so the end of the stored array must fit in one.
        // Nodes past the stored bytes keep their current contents.
        if (stored < 0 || (remaining >= 0 && stored > remaining) || start + stored > INT32_MAX)
            throw EStreamError(ObjectErrorText(this, sCantLoad, sInvalidValue));
        // Only as many bytes as the current array holds are read.
        const std::int32_t kept = std::min(m_arraySize, stored);
        if (kept > 0)
            Stream->Read(m_nodes, kept);
        // The surplus of a larger stored array is skipped.
        if (stored > kept)
            Stream->SetPosition(static_cast<std::int32_t>(start + stored));
        total += 4 + stored;
        // The bounds so far are those of the empty grid.
        RecomputeBounds();
    }
    return total;
}

std::int32_t TSSurface3D::Link(TSObjectsStream* Stream)
{
    if (Stream == nullptr)
        return -1;
    // Adds the base's and the law's link counts, counting negatives as 0, and answers -1 when both
    // gave nothing.
    std::int32_t total = std::max(0, TSCustomConstruction3D::Link(Stream));
    if (const TSReflectionLawUse law = m_law.Use(); law.Law() != nullptr)
        total += std::max(0, law.Law()->Process(ocLink, reinterpret_cast<TSParam>(Stream)));
    return total > 0 ? total : -1;
}

// ---------------------------------------------------------------------------
// Unit start and end

void SSurfaces3DInitialization()
{
    // Registers the class for creation by ClassInfo, gives it a caption, and files it under its
    // category branch of the construction list while holding the tree lock.
    RegisterRTDClass(&TSSurface3D::ClassInfo);
    SetInterfaceCaption(&TSSurface3D::ClassInfo, "Surface 3D");
    std::lock_guard guard(TreeLock());
    if (TSDataBranch* tree = GetInterfaceEntry(&TSCustomConstruction3DList::ClassInfo, ikCategories, true))
        tree->ForceChild("Standart Objects", true)->ForceChild("Surface 3D", true)->SetData(&TSSurface3D::ClassInfo);
}

void SSurfaces3DFinalization()
{
    // Removes the registration made at start.
    UnregisterRTDClass(&TSSurface3D::ClassInfo);
}
