/*
 * Holds a resizable array of point records with a bounding box and a centre frame kept at the
 * box's middle. At render time it projects each record through the context's camera, attenuates
 * its colour by distance and, when lighting is on, shades it with a simple diffuse reflection law
 * before drawing it. The ties construction adds point, line and triangle ties that refer to points
 * by index and draw their projected vertices, filtered by a kind mask. Both write and read object
 * streams in one fixed field order. The ties construction can also be filled from a labelled text
 * model. BeginUpdate and EndUpdate calls nest, and the bounds are refreshed when the outermost one
 * ends.
 */
#include "engine3d/scene/SClasses3DPoints.h"

#include "engine3d/scene/SCustom3DLists.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

namespace {

// Throws a stream error carrying the object's cannot-load and invalid-value text, so it never
// returns.
[[noreturn]] void InvalidValue(const TObject* Object)
{
    throw EStreamError(ObjectErrorText(Object, sCantLoad, sInvalidValue));
}

// A count of records of Bytes each that the stream cannot hold is refused before
// anything is allocated for it.
void CheckCount(const TObject* Object, TSObjectsStream* Stream, std::int32_t Count, std::int64_t Bytes)
{
    if (Count < 0)
        InvalidValue(Object);
    const std::int64_t left = Stream->Remaining();
    // Remaining is treated as unknown when negative, and then only the sign is checked. Dividing
    // instead of multiplying keeps the test free of overflow: with 100 bytes left and 40-byte
    // records, 100 / 40 = 2, so a count of 3 is refused.
    if (left >= 0 && Count > left / Bytes)
        InvalidValue(Object);
}

// Each channel is multiplied by the attenuation factor K and the matching intensity channel, then
// narrowed back to float.
void Scale(TSVector3DSingle& Colour, double K, const TSVector3DSingle& Intensity)
{
    Colour.X = static_cast<float>(Colour.X * K * Intensity.X);
    Colour.Y = static_cast<float>(Colour.Y * K * Intensity.Y);
    Colour.Z = static_cast<float>(Colour.Z * K * Intensity.Z);
}

// Rounds up to whole blocks: N = 0 gives 0, N from 1 to BlockPoints gives 1, and BlockPoints + 1
// gives 2.
std::int32_t Blocks(std::int32_t N)
{
    return (N + TSCustomPointConstruction3D::BlockPoints - 1) / TSCustomPointConstruction3D::BlockPoints;
}

}  // namespace

// ---------------------------------------------------------------------------
// TSCustomPointConstruction3D

constinit const TSClassInfo TSCustomPointConstruction3D::ClassInfo{
    "TSCustomPointConstruction3D", &TSCustomConstruction3D::ClassInfo, &TSNewObject<TSCustomPointConstruction3D>};

// By default lighting is on (1) and attenuation is constant 1 with no linear or quadratic term, so
// the distance factor stays 1. The centre frame is created owned by this object and is hung under
// the construction's frame when one exists.
void TSCustomPointConstruction3D::Initialize()
{
    TSCustomConstruction3D::Initialize();
    m_lighting = 1;
    m_attenuation[0] = 1;
    m_attenuation[1] = 0;
    m_attenuation[2] = 0;
    m_center = TSObject::Create<TSBasis3D>(this);
    m_center->SetName("Center Point");
    if (TSBasis3D* frame = Frame())
        frame->AddChild(m_center);
}

TSCustomPointConstruction3D::~TSCustomPointConstruction3D()
{
    Finalize();
    // Nothing may leave a destructor; the points and frames go anyway.
    try {
        SetCount(0);
    } catch (...) {
    }
    // The centre frame is deleted only after the points are gone.
    delete std::exchange(m_center, nullptr);
}

// BeginChange runs before the lock is taken. Only the outermost call (count going from 0 to 1)
// sends ecPointsUpdateBegin, and not while the object is being destroyed. Each call is paired with
// EndUpdate.
void TSCustomPointConstruction3D::BeginUpdate(TSParam Param)
{
    BeginChange(false, 0);
    TSObjectLock guard(*this);
    if (++m_updateCount == 1 && !IsDestroying())
        DoPointsUpdateBegin(Param);
}

void TSCustomPointConstruction3D::EndUpdate(TSParam Param)
{
    {
        TSObjectLock guard(*this);
        // A surplus EndUpdate with the count already at 0 is ignored and does not drive the count
        // negative. On the outermost end the bounds and centre are recomputed before
        // ecPointsUpdateEnd goes out, so listeners see the new box.
        if (m_updateCount > 0 && --m_updateCount == 0 && !IsDestroying()) {
            RecomputeBounds();
            DoPointsUpdateEnd(Param);
        }
    }
    // EndChange runs outside the lock, mirroring BeginChange in BeginUpdate.
    EndChange(false, 0);
}

void TSCustomPointConstruction3D::DoPointsUpdateBegin(TSParam Param)
{
    Events.Notify(this, ecPointsUpdateBegin, Param);
}

void TSCustomPointConstruction3D::DoPointsUpdateEnd(TSParam Param)
{
    Events.Notify(this, ecPointsUpdateEnd, Param);
}

// The returned pointer goes into m_points and holds only until SetCount resizes the vector.
// Indices from Count up to Capacity give null even though storage exists there.
TSPoint3DRecord* TSCustomPointConstruction3D::GetPoint(std::int32_t Index)
{
    TSObjectLock guard(*this);
    return Index >= 0 && Index < m_count ? &m_points[static_cast<std::size_t>(Index)] : nullptr;
}

std::int32_t TSCustomPointConstruction3D::Count() const
{
    TSObjectLock guard(*this);
    return m_count;
}

// Storage is a whole number of blocks, so Capacity is at least Count.
std::int32_t TSCustomPointConstruction3D::Capacity() const
{
    TSObjectLock guard(*this);
    return static_cast<std::int32_t>(m_points.size());
}

std::int32_t TSCustomPointConstruction3D::UpdateCount() const
{
    TSObjectLock guard(*this);
    return m_updateCount;
}

std::int32_t TSCustomPointConstruction3D::Lighting() const
{
    // m_lighting is atomic, so it is read without taking the object lock.
    return m_lighting.load();
}

void TSCustomPointConstruction3D::GetAttenuation(double& Constant, double& Linear, double& Quadratic) const
{
    TSObjectLock guard(*this);
    Constant = m_attenuation[0];
    Linear = m_attenuation[1];
    Quadratic = m_attenuation[2];
}

TSCustomReflectionLaw* TSCustomPointConstruction3D::ReflectionLaw() const
{
    TSObjectLock guard(*this);
    return m_law.Law();
}

TSBasis3D* TSCustomPointConstruction3D::CenterFrame() const
{
    TSObjectLock guard(*this);
    return m_center;
}

void TSCustomPointConstruction3D::SetCount(std::int32_t N)
{
    // Negative counts clamp to 0.
    N = std::max<std::int32_t>(N, 0);
    TSObjectLock guard(*this);
    if (N == m_count)
        return;
    const std::int64_t points = static_cast<std::int64_t>(Blocks(N)) * BlockPoints;
    // Oversized storage is refused with EOutOfMemory before any change or update bracket begins.
    if (points * static_cast<std::int64_t>(sizeof(TSPoint3DRecord)) > std::numeric_limits<std::int32_t>::max())
        throw EOutOfMemory();
    // If anything inside throws, EndUpdate still runs before the exception is rethrown, so the
    // update count stays balanced.
    BeginUpdate(0);
    try {
        if (static_cast<std::int64_t>(m_points.size()) != points)
            m_points.resize(static_cast<std::size_t>(points));
        // Points past the count are zero, so that a grown count shows new zero points.
        for (std::size_t i = static_cast<std::size_t>(N); i < m_points.size(); ++i)
            m_points[i] = {};
        m_count = N;
        // The bounds are recomputed here as well as in EndUpdate, because EndUpdate recomputes
        // only when it closes the outermost update.
        RecomputeBounds();
        if (Enabled() && !IsDestroying())
            Invalidate(0);
    } catch (...) {
        EndUpdate(0);
        throw;
    }
    EndUpdate(0);
}

void TSCustomPointConstruction3D::RecomputeBounds()
{
    // An empty construction gets the fixed box from -1 to 1 on each axis.
    if (m_count == 0) {
        m_lower = {-1, -1, -1};
        m_upper = {1, 1, 1};
    } else {
        const TSVector3DSingle& first = m_points[0].Position;
        m_lower = {first.X, first.Y, first.Z};
        m_upper = m_lower;
        for (std::int32_t i = 1; i < m_count; ++i) {
            const TSVector3DSingle& p = m_points[static_cast<std::size_t>(i)].Position;
            const double v[3] = {p.X, p.Y, p.Z};
            double* lo[3] = {&m_lower.X, &m_lower.Y, &m_lower.Z};
            double* hi[3] = {&m_upper.X, &m_upper.Y, &m_upper.Z};
            for (int a = 0; a < 3; ++a) {
                // The first point seeds both bounds, so lower never exceeds upper and a coordinate
                // below the lower bound cannot also be above the upper one; else-if is enough.
                if (v[a] < *lo[a])
                    *lo[a] = v[a];
                else if (v[a] > *hi[a])
                    *hi[a] = v[a];
            }
        }
    }
    TSBasis3D* frame = Frame();
    if (frame == nullptr || m_center == nullptr)
        return;
    // The midpoint of the box in local coordinates: lower (0,-2,4) and upper (2,2,6) give (1,0,5),
    // which is then carried into world coordinates.
    const TSVector3D centre{(m_lower.X + m_upper.X) / 2, (m_lower.Y + m_upper.Y) / 2, (m_lower.Z + m_upper.Z) / 2};
    TSVector3D world;
    frame->PointToWorld(centre, world);
    // A frame whose matrix cannot be inverted (a damaged record) cannot lend it: the
    // centre frame then stays at the world origin, as SetPlacement leaves it.
    try {
        m_center->SetPlacement(frame->Matrix(), world);
    } catch (const ELibraryError&) {
    }
}

void TSCustomPointConstruction3D::GetLowerBound(TSVector3D& B)
{
    TSObjectLock guard(*this);
    B = m_lower;
}

void TSCustomPointConstruction3D::GetUpperBound(TSVector3D& B)
{
    TSObjectLock guard(*this);
    B = m_upper;
}

void TSCustomPointConstruction3D::SetLighting(std::int32_t Mode)
{
    // Modes above 1 are ignored entirely, while negatives clamp to 0: SetLighting(5) leaves the
    // mode unchanged and SetLighting(-3) sets 0.
    if (Mode > 1)
        return;
    Mode = std::max<std::int32_t>(Mode, 0);
    TSObjectLock guard(*this);
    if (m_lighting == Mode)
        return;
    InChange(*this, [&] {
        m_lighting = Mode;
        if (Enabled())
            Invalidate(0);
    });
}

void TSCustomPointConstruction3D::SetAttenuation(double Constant, double Linear, double Quadratic)
{
    TSObjectLock guard(*this);
    // Exact comparison: setting the same triple sends no change and does not invalidate.
    if (m_attenuation[0] == Constant && m_attenuation[1] == Linear && m_attenuation[2] == Quadratic)
        return;
    InChange(*this, [&] {
        m_attenuation[0] = Constant;
        m_attenuation[1] = Linear;
        m_attenuation[2] = Quadratic;
        if (Enabled())
            Invalidate(0);
    });
}

void TSCustomPointConstruction3D::SetReflectionLaw(TSCustomReflectionLaw* Law)
{
    // No construction lock is taken here; Load calls this before it locks.
    m_law.Set(Law);
}

// Works only while Draw has set m_camera and a frame exists. Otherwise the record is left as it
// was.
void TSCustomPointConstruction3D::ProcessPoint(TSPoint3DRecord& Point)
{
    TSBasis3D* frame = Frame();
    TSCustomProjectionSystem3D* camera = m_camera;
    if (frame == nullptr || camera == nullptr)
        return;
    TSVector3DSingle world;
    frame->PointToWorldSingle(Point.Position, world);
    TSVector3DSingle projected;
    camera->ProjectWorldPoint(world, projected);
    Point.Vertex.X = projected.X;
    Point.Vertex.Y = projected.Y;
    Point.Vertex.Z = projected.Z;
    TSVector3DSingle view;
    camera->ViewVector(world, view);
    // The returned length is the point's distance d along the view vector.
    const double d = NormalizeVector3DSingle(view, view);
    // Constant + linear·d + quadratic·d² in nested form. With attenuation (1, 0.5, 0) and d = 4, a
    // = 3 and the factor is 1/3.
    const double a = (m_attenuation[2] * d + m_attenuation[1]) * d + m_attenuation[0];
    // The factor is capped at 1: any a ≤ 1, including the default 1, leaves the colour
    // unattenuated, so attenuation never brightens a point.
    const double factor = a > 1 ? 1 / a : 1;
    // Starts white, so without shading the final colour is the intensity times the factor.
    TSVector3DSingle colour{1, 1, 1};
    auto* law = dynamic_cast<TSSimpleDiffuseReflection*>(m_law.Law());
    // Shading happens only in mode 1 with a law of the simple diffuse class; any other law type is
    // skipped.
    if (Lighting() == 1 && law != nullptr) {
        TSVector3DSingle normal;
        frame->DirectionToWorldSingle(Point.Normal, normal);
        NormalizeVector3DSingle(normal, normal);
        // The law's inputs point at locals of this call. They are reset to null right after
        // shading so the law keeps no pointers into this stack frame.
        law->VertexPosition = &world;
        law->VertexNormal = &normal;
        law->ViewDirection = &view;
        law->VertexColor = &colour;
        law->ShadeVertex();
        law->VertexPosition = nullptr;
        law->VertexNormal = nullptr;
        law->ViewDirection = nullptr;
        law->VertexColor = nullptr;
    }
    Scale(colour, factor, Point.Intensity);
    Point.Vertex.R = colour.X;
    Point.Vertex.G = colour.Y;
    Point.Vertex.B = colour.Z;
}

void TSCustomPointConstruction3D::DrawPoints(TSCustomDrawSystem3D* DrawSystem)
{
    if (DrawSystem == nullptr)
        return;
    // Only the first m_count vertices are drawn, not the zeroed padding of the last block.
    for (std::int32_t i = 0; i < m_count; ++i)
        DrawSystem->DrawPoint(m_points[static_cast<std::size_t>(i)].Vertex);
}

void TSCustomPointConstruction3D::Draw(TSRenderContext& Context)
{
    if (!Enabled())
        return;
    // The points stay where they are while they are drawn. A change holds the
    // lock while it announces itself and may wait for this render.
    TSLockable lock{*this};
    LockForRender(lock, Context.Thread);
    TSObjectLock guard;
    guard.Adopt(*this);
    // The diffuse law gets the context's lights and objects, and normals are switched on, before
    // any point is shaded.
    if (auto* law = dynamic_cast<TSSimpleDiffuseReflection*>(m_law.Law())) {
        law->UseNormals = true;
        law->Lights = Context.Lights;
        law->Occluders = Context.Objects;
    }
    // The camera is held only for this pass and is cleared at the end, so ProcessPoint does
    // nothing when called outside Draw.
    m_camera = Context.Camera;
    // Without a camera nothing can be placed on the picture.
    if (m_camera == nullptr)
        return;
    for (std::int32_t i = 0; i < m_count; ++i)
        ProcessPoint(m_points[static_cast<std::size_t>(i)]);
    // Points are projected even when the construction is not visible; only drawing is skipped.
    if (Context.DrawSystem != nullptr && Visible())
        DrawPoints(Context.DrawSystem);
    m_camera = nullptr;
}

void TSCustomPointConstruction3D::DoUpdateEnd()
{
    if (Enabled())
        Invalidate(0);
    TSCustomConstruction3D::DoUpdateEnd();
}

void TSCustomPointConstruction3D::Assign(TPersistent* Source)
{
    // Other types and self-assignment are ignored.
    auto* source = dynamic_cast<TSCustomPointConstruction3D*>(Source);
    if (source == nullptr || source == this)
        return;
    std::vector<TSPoint3DRecord> points;
    {
        // Only the used points are copied, under the source's lock. That lock is released before
        // this object's lock is taken, so the two are never held together.
        TSObjectLock other(*source);
        points.assign(source->m_points.begin(), source->m_points.begin() + source->m_count);
    }
    TSObjectLock guard(*this);
    InChange(*this, true, [&] {
        SetCount(static_cast<std::int32_t>(points.size()));
        // SetCount has just sized the storage to hold these points, and the copy overwrites its
        // first entries.
        std::copy(points.begin(), points.end(), m_points.begin());
        RecomputeBounds();
        if (Enabled())
            Invalidate(0);
    });
}

std::int32_t TSCustomPointConstruction3D::Save(TSObjectsStream* Stream)
{
    if (Stream == nullptr)
        return -1;
    std::int32_t bytes = 0;
    TSReflectionLawUse law;
    {
        TSObjectLock guard(*this);
        // Saving is refused while an update bracket is open.
        if (m_updateCount > 0)
            throw EInvalidOperation(ObjectErrorText(this, sCantSave, sBusy));
        // Field order: base data, count, raw records, lighting, three attenuation doubles, law
        // object, centre frame. Load reads them in the same order.
        bytes = TSCustomConstruction3D::Save(Stream);
        Stream->WriteInt32(m_count);
        if (m_count > 0)
            Stream->Write(m_points.data(), m_count * static_cast<std::int32_t>(sizeof(TSPoint3DRecord)));
        Stream->WriteInt32(m_lighting);
        Stream->Write(m_attenuation, sizeof m_attenuation);
        // The 32 bytes are 4 for the count, 4 for lighting and 24 for three doubles.
        bytes += 32 + m_count * static_cast<std::int32_t>(sizeof(TSPoint3DRecord));
        // The use keeps the law alive after the lock is released, until End.
        law = m_law.Use();
    }
    // The law saves under its own lock, never inside the construction's; let go
    // meanwhile, it goes when the use ends.
    bytes += Stream->WriteObject(law.Law());
    law.End();
    TSObjectLock guard(*this);
    // The centre frame is written under the lock again.
    bytes += Stream->WriteObject(m_center);
    return bytes;
}

std::int32_t TSCustomPointConstruction3D::Load(TSObjectsStream* Stream)
{
    if (Stream == nullptr)
        return -1;
    // The old law goes first, outside the construction's lock.
    SetReflectionLaw(nullptr);
    TSObjectLock guard(*this);
    std::int32_t bytes = TSCustomConstruction3D::Load(Stream);
    const std::int32_t count = Stream->ReadInt32();
    // The count is checked before SetCount allocates, so a corrupt count cannot force a huge
    // allocation.
    CheckCount(this, Stream, count, sizeof(TSPoint3DRecord));
    SetCount(count);
    if (count > 0)
        Stream->Read(m_points.data(), count * static_cast<std::int32_t>(sizeof(TSPoint3DRecord)));
    const std::int32_t lighting = Stream->ReadInt32();
    // Out-of-range stored modes are clamped: a stored 7 becomes 1 and -2 becomes 0.
    m_lighting = std::clamp<std::int32_t>(lighting, 0, 1);
    double attenuation[3] = {};
    Stream->Read(attenuation, sizeof attenuation);
    std::copy(std::begin(attenuation), std::end(attenuation), m_attenuation);
    bytes += 32 + count * static_cast<std::int32_t>(sizeof(TSPoint3DRecord));

    TSObject* law = nullptr;
    bytes += Stream->ReadObject(law, &TSSimpleDiffuseReflection::ClassInfo);
    auto* diffuse = dynamic_cast<TSSimpleDiffuseReflection*>(law);
    // A missing law is accepted and leaves the construction without one. An object of another
    // class is deleted and loading fails.
    if (law != nullptr && diffuse == nullptr) {
        delete law;
        throw EStreamError(ObjectErrorText(this, sCantLoad, sInvalidObject));
    }
    m_law.Take(diffuse);

    TSObject* centre = nullptr;
    bytes += Stream->ReadObject(centre, &TSBasis3D::ClassInfo);
    auto* frame = dynamic_cast<TSBasis3D*>(centre);
    // A centre frame is required: a missing one or one of another class fails loading.
    if (frame == nullptr) {
        delete centre;
        throw EStreamError(ObjectErrorText(this, sCantLoad, sInvalidObject));
    }
    // The old centre frame is deleted and replaced by the loaded one.
    delete std::exchange(m_center, frame);
    RecomputeBounds();
    return bytes;
}

std::int32_t TSCustomPointConstruction3D::Link(TSObjectsStream* Stream)
{
    if (Stream == nullptr)
        return -1;
    // Negative results from the base or the law count as 0. When nothing was linked the result is
    // -1: a base result of -1 and a law result of 3 give 3.
    std::int32_t total = std::max(0, TSCustomConstruction3D::Link(Stream));
    if (const TSReflectionLawUse law = m_law.Use(); law.Law() != nullptr)
        total += std::max(0, law.Law()->Process(ocLink, reinterpret_cast<TSParam>(Stream)));
    return total == 0 ? -1 : total;
}

// ---------------------------------------------------------------------------
// Ties

constinit const TSClassInfo TSCustomTie3D::ClassInfo{"TSCustomTie3D", &TPersistent::ClassInfo, nullptr};
constinit const TSClassInfo TSSimplePointTie3D::ClassInfo{"TSSimplePointTie3D", &TSCustomTie3D::ClassInfo, nullptr};
constinit const TSClassInfo TSSimpleLineTie3D::ClassInfo{"TSSimpleLineTie3D", &TSCustomTie3D::ClassInfo, nullptr};
constinit const TSClassInfo TSSimpleTriangleTie3D::ClassInfo{"TSSimpleTriangleTie3D", &TSCustomTie3D::ClassInfo,
                                                             nullptr};

void TSCustomTie3D::SetIndex(int I, std::int32_t Value)
{
    // Slots beyond the tie's index count are ignored.
    if (I >= 0 && I < Indices())
        m_index[I] = Value;
}

int TSCustomTie3D::Indices() const
{
    // Kinds are single bits: 1 is a point with one index, 2 a line with two, and 4 a triangle with
    // three. Any other kind has no indices.
    switch (m_kind) {
    case 1:
        return 1;
    case 2:
        return 2;
    case 4:
        return 3;
    default:
        return 0;
    }
}

void TSCustomTie3D::Draw(TSCustomDrawSystem3D*) {}

// Fails when the tie has no owner or when any index lies outside 0..Count-1, so a tie naming a
// dropped point is not drawn. Entries of Out beyond Indices() are left untouched.
bool TSCustomTie3D::Vertices(const TSVertex3DSingle* (&Out)[3]) const
{
    if (m_owner == nullptr)
        return false;
    for (int i = 0; i < Indices(); ++i) {
        const TSPoint3DRecord* point = m_owner->GetPoint(m_index[i]);
        if (point == nullptr)
            return false;
        Out[i] = &point->Vertex;
    }
    return true;
}

void TSSimplePointTie3D::Draw(TSCustomDrawSystem3D* DrawSystem)
{
    const TSVertex3DSingle* v[3] = {};
    if (DrawSystem != nullptr && Vertices(v))
        DrawSystem->DrawPoint(*v[0]);
}

void TSSimpleLineTie3D::Draw(TSCustomDrawSystem3D* DrawSystem)
{
    const TSVertex3DSingle* v[3] = {};
    if (DrawSystem != nullptr && Vertices(v))
        DrawSystem->DrawLine(*v[0], *v[1]);
}

void TSSimpleTriangleTie3D::Draw(TSCustomDrawSystem3D* DrawSystem)
{
    const TSVertex3DSingle* v[3] = {};
    if (DrawSystem != nullptr && Vertices(v))
        DrawSystem->DrawTriangle(*v[0], *v[1], *v[2]);
}

namespace {

// Makes a tie for kinds 1, 2 and 4 and returns null for every other kind; Load and LoadFromText
// skip null ties.
TSCustomTie3D* NewTie(std::int32_t Kind)
{
    switch (Kind) {
    case 1:
        return new TSSimplePointTie3D;
    case 2:
        return new TSSimpleLineTie3D;
    case 4:
        return new TSSimpleTriangleTie3D;
    default:
        return nullptr;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// TSTiesConstruction3D

constinit const TSClassInfo TSTiesConstruction3D::ClassInfo{
    "TSTiesConstruction3D", &TSCustomPointConstruction3D::ClassInfo, &TSNewObject<TSTiesConstruction3D>};

void TSTiesConstruction3D::Initialize()
{
    TSCustomPointConstruction3D::Initialize();
    m_smooth = false;
    // Mask 7 is 1|2|4, so every tie kind is drawn.
    m_tieMask = 7;
}

TSTiesConstruction3D::~TSTiesConstruction3D()
{
    Finalize();
    try {
        SetTieCount(0);
    } catch (...) {
        // If clearing throws, the ties are deleted directly, since nothing may leave the
        // destructor.
        for (TSCustomTie3D*& tie : m_ties)
            delete std::exchange(tie, nullptr);
    }
}

std::int32_t TSTiesConstruction3D::TieCount() const
{
    TSObjectLock guard(*this);
    return static_cast<std::int32_t>(m_ties.size());
}

TSCustomTie3D* TSTiesConstruction3D::GetTie(std::int32_t Index) const
{
    TSObjectLock guard(*this);
    return Index >= 0 && Index < static_cast<std::int32_t>(m_ties.size()) ? m_ties[static_cast<std::size_t>(Index)]
                                                                          : nullptr;
}

void TSTiesConstruction3D::SetTieCount(std::int32_t N)
{
    // Negative counts clamp to 0. Shrinking deletes the dropped ties; growing adds null slots.
    N = std::max<std::int32_t>(N, 0);
    TSObjectLock guard(*this);
    const auto n = static_cast<std::size_t>(N);
    if (n == m_ties.size())
        return;
    InChange(*this, [&] {
        for (std::size_t i = n; i < m_ties.size(); ++i)
            delete std::exchange(m_ties[i], nullptr);
        // Blocks of 16 entries.
        m_ties.reserve((n + 15) / 16 * 16);
        m_ties.resize(n, nullptr);
        if (Enabled() && !IsDestroying())
            Invalidate(0);
    });
}

void TSTiesConstruction3D::SetSmooth(bool Value)
{
    TSObjectLock guard(*this);
    if (m_smooth == Value)
        return;
    InChange(*this, [&] {
        m_smooth = Value;
        if (Enabled() && Visible())
            Invalidate(0);
    });
}

void TSTiesConstruction3D::SetTieMask(std::int32_t Mask)
{
    TSObjectLock guard(*this);
    if (m_tieMask == Mask)
        return;
    InChange(*this, [&] {
        m_tieMask = Mask;
        if (Enabled() && Visible())
            Invalidate(0);
    });
}

std::int32_t TSTiesConstruction3D::AddTie(TSCustomTie3D* Tie)
{
    if (Tie == nullptr)
        return -1;
    TSObjectLock guard(*this);
    // A tie already owned here returns its current index. A tie owned by another construction is
    // refused with -1.
    if (Tie->m_owner != nullptr)
        return Tie->m_owner == this ? IndexOfTie(Tie) : -1;
    std::int32_t index = -1;
    InChange(*this, true, [&] {
        m_ties.push_back(Tie);
        Tie->m_owner = this;
        index = static_cast<std::int32_t>(m_ties.size()) - 1;
    });
    return index;
}

std::int32_t TSTiesConstruction3D::IndexOfTie(const TSCustomTie3D* Tie) const
{
    TSObjectLock guard(*this);
    // Searches from the end; -1 means the tie is absent.
    for (auto i = static_cast<std::int32_t>(m_ties.size()) - 1; i >= 0; --i)
        if (m_ties[static_cast<std::size_t>(i)] == Tie)
            return i;
    return -1;
}

void TSTiesConstruction3D::DrawPoints(TSCustomDrawSystem3D* DrawSystem)
{
    if (DrawSystem == nullptr)
        return;
    const std::int32_t mask = TieMask();
    // With mask 0 the plain points are drawn. Otherwise only ties whose kind bit is in the mask
    // are drawn, and no single points: mask 6 draws lines and triangles.
    if (mask == 0) {
        TSCustomPointConstruction3D::DrawPoints(DrawSystem);
        return;
    }
    DrawSystem->SetSmooth(Smooth());
    TSObjectLock guard(*this);
    for (TSCustomTie3D* tie : m_ties)
        if (tie != nullptr && (tie->Kind() & mask) != 0)
            tie->Draw(DrawSystem);
}

std::int32_t TSTiesConstruction3D::Save(TSObjectsStream* Stream)
{
    if (Stream == nullptr)
        return -1;
    // The points' part writes the law outside the lock.
    std::int32_t bytes = TSCustomPointConstruction3D::Save(Stream);
    TSObjectLock guard(*this);
    // After the points' data come the smooth flag, the mask and the tie count (12 bytes), then for
    // each tie 4 bytes of kind plus 4 bytes per index. A triangle costs 16 bytes. A null tie is
    // written as kind 0 with no indices.
    Stream->WriteInt32(Smooth() ? 1 : 0);
    Stream->WriteInt32(TieMask());
    Stream->WriteInt32(static_cast<std::int32_t>(m_ties.size()));
    bytes += 12;
    for (TSCustomTie3D* tie : m_ties) {
        Stream->WriteInt32(tie != nullptr ? tie->Kind() : 0);
        bytes += 4;
        if (tie == nullptr)
            continue;
        for (int i = 0; i < tie->Indices(); ++i)
            Stream->WriteInt32(tie->Index(i));
        bytes += 4 * tie->Indices();
    }
    return bytes;
}

std::int32_t TSTiesConstruction3D::Load(TSObjectsStream* Stream)
{
    if (Stream == nullptr)
        return -1;
    // The old law goes first, outside the construction's lock.
    SetReflectionLaw(nullptr);
    TSObjectLock guard(*this);
    // The old ties are cleared before the base part is read.
    SetTieCount(0);
    std::int32_t bytes = TSCustomPointConstruction3D::Load(Stream);
    // Only the low byte of the stored flag is tested.
    m_smooth = (Stream->ReadInt32() & 0xFF) != 0;
    m_tieMask = Stream->ReadInt32();
    const std::int32_t count = Stream->ReadInt32();
    bytes += 12;
    // Each tie takes at least its 4-byte kind, which bounds the count before slots are allocated.
    CheckCount(this, Stream, count, 4);
    SetTieCount(count);
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t kind = Stream->ReadInt32();
        bytes += 4;
        TSCustomTie3D* tie = NewTie(kind);
        // An unknown kind reads no indices and leaves the slot null, matching Save's kind 0 for a
        // null tie.
        if (tie == nullptr)
            continue;
        tie->m_owner = this;
        m_ties[static_cast<std::size_t>(i)] = tie;
        for (int k = 0; k < tie->Indices(); ++k)
            tie->m_index[k] = Stream->ReadInt32();
        bytes += 4 * tie->Indices();
    }
    return bytes;
}

// ---------------------------------------------------------------------------
// Text models

bool FindModelText(const std::string& Pattern, const std::string& Text, std::size_t& Pos)
{
    // A start past the end fails. On success Pos is moved to the start of the match, not past it;
    // on failure it is left unchanged.
    if (Pos > Text.size())
        return false;
    const std::size_t at = Text.find(Pattern, Pos);
    if (at == std::string::npos)
        return false;
    Pos = at;
    return true;
}

namespace {

// The next token at Pos or later (empty when the text ends first); Pos behind it.
std::string ModelToken(const std::string& Text, std::size_t& Pos)
{
    auto code = [&](std::size_t i) { return static_cast<unsigned char>(Text[i]); };
    // Control characters, spaces and bytes of 128 or more all act as separators, so non-ASCII
    // bytes split tokens.
    while (Pos < Text.size() && (code(Pos) <= 32 || code(Pos) >= 128))
        ++Pos;
    const std::size_t start = Pos;
    while (Pos < Text.size() && code(Pos) > 32 && code(Pos) < 128)
        ++Pos;
    return Text.substr(start, Pos - start);
}

// The token without a leading '+' that stands before a digit or a point.
std::string_view Unsigned(const std::string& Token)
{
    std::string_view view(Token);
    // "+5" becomes "5", a lone "+" is kept as is, and "+-5" or "++5" keep their sign so conversion
    // rejects them.
    if (view.size() > 1 && view[0] == '+' && view[1] != '-' && view[1] != '+')
        view.remove_prefix(1);
    return view;
}

}  // namespace

std::int32_t ModelStrToInt(const std::string& Token)
{
    const std::string_view view = Unsigned(Token);
    std::int32_t value = 0;
    // The whole token must parse: "12a" and values outside the int32 range throw EConvertError.
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value, 10);
    if (view.empty() || error != std::errc() || end != view.data() + view.size())
        throw EConvertError("'" + Token + "' is not a valid integer value");
    return value;
}

double ModelStrToFloat(const std::string& Token)
{
    const std::string_view view = Unsigned(Token);
    double value = 0;
    const auto [end, error] =
        std::from_chars(view.data(), view.data() + view.size(), value, std::chars_format::general);
    // Infinite and NaN results are refused as well: "1e400" fails with an out-of-range error and
    // "inf" fails the finiteness test.
    if (view.empty() || error != std::errc() || end != view.data() + view.size() || !std::isfinite(value))
        throw EConvertError("'" + Token + "' is not a valid floating point value");
    return value;
}

std::int32_t ReadModelInt(const std::string& Text, std::size_t& Pos)
{
    const std::string token = ModelToken(Text, Pos);
    // An empty token, meaning the text ended, reads as 0 instead of throwing.
    return token.empty() ? 0 : ModelStrToInt(token);
}

double ReadModelFloat(const std::string& Text, std::size_t& Pos)
{
    const std::string token = ModelToken(Text, Pos);
    return token.empty() ? 0 : ModelStrToFloat(token);
}

namespace {

constexpr char kPointsCount[] = "Points Count :";
constexpr char kTiesCount[] = "Ties Count :";

TSVector3DSingle ReadModelVector(const std::string& Text, std::size_t& Pos)
{
    TSVector3DSingle v;
    v.X = static_cast<float>(ReadModelFloat(Text, Pos));
    v.Y = static_cast<float>(ReadModelFloat(Text, Pos));
    v.Z = static_cast<float>(ReadModelFloat(Text, Pos));
    return v;
}

// Finds Label and moves past it.
bool PassLabel(const std::string& Label, const std::string& Text, std::size_t& Pos)
{
    if (!FindModelText(Label, Text, Pos))
        return false;
    Pos += Label.size();
    return true;
}

}  // namespace

void TSTiesConstruction3D::LoadFromText(const std::string& Text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Splits on '\n' and drops a trailing '\r'. A final newline adds no empty line, because the
    // loop stops once start reaches the size.
    while (start < Text.size()) {
        std::size_t end = Text.find('\n', start);
        if (end == std::string::npos)
            end = Text.size();
        std::string line = Text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    LoadFromStrings(lines);
}

void TSTiesConstruction3D::LoadFromStrings(const std::vector<std::string>& Lines)
{
    std::string text;
    // The lines are rejoined with "\r\n", so the tie parser can rely on that line ending.
    for (const std::string& line : Lines)
        text += line + "\r\n";
    TSObjectLock guard(*this);
    BeginUpdate(0);
    try {
        std::size_t pos = 0;
        SetCount(0);
        SetTieCount(0);
        // Without the points label the construction stays empty.
        if (PassLabel(kPointsCount, text, pos)) {
            const std::int32_t n = ReadModelInt(text, pos);
            // Every point takes far more than a character of the text.
            if (n > static_cast<std::int64_t>(text.size() - pos))
                InvalidValue(this);
            SetCount(n);
            bool whole = true;
            for (std::int32_t i = 0; i < n && whole; ++i) {
                // GetPoint cannot be null here, because i < n and SetCount(n) has just run.
                TSPoint3DRecord& point = *GetPoint(i);
                // Each point needs "Point" followed by "p :", "n :" and "i :" vectors. The first
                // missing label stops reading, leaves the remaining points zero and skips the
                // ties.
                whole = FindModelText("Point", text, pos) && PassLabel("p :", text, pos);
                if (whole)
                    point.Position = ReadModelVector(text, pos);
                whole = whole && PassLabel("n :", text, pos);
                if (whole)
                    point.Normal = ReadModelVector(text, pos);
                whole = whole && PassLabel("i :", text, pos);
                if (whole)
                    point.Intensity = ReadModelVector(text, pos);
            }
            if (whole && PassLabel(kTiesCount, text, pos)) {
                const std::int32_t m = ReadModelInt(text, pos);
                if (m > static_cast<std::int64_t>(text.size() - pos))
                    InvalidValue(this);
                for (std::int32_t j = 0; j < m; ++j) {
                    // A tie starts after "Tie" and a line end. The first non-blank letter picks
                    // its kind, and three characters (such as "p :") are skipped before the
                    // indices.
                    if (!FindModelText("Tie", text, pos) || !PassLabel("\r\n", text, pos))
                        break;
                    while (pos < text.size() && static_cast<unsigned char>(text[pos]) <= 32)
                        ++pos;
                    // A text that ends here holds no tie.
                    if (pos >= text.size())
                        break;
                    const char letter = text[pos];
                    pos = std::min(pos + 3, text.size());
                    // An unrecognised letter gives kind 0, so no tie is made and that entry is
                    // skipped.
                    const std::int32_t kind = letter == 'p' ? 1 : letter == 'l' ? 2 : letter == 't' ? 4 : 0;
                    TSCustomTie3D* tie = NewTie(kind);
                    if (tie == nullptr)
                        continue;
                    try {
                        for (int k = 0; k < tie->Indices(); ++k)
                            tie->m_index[k] = ReadModelInt(text, pos);
                    } catch (...) {
                        // The tie is not yet owned, so it is deleted here when its indices fail to
                        // parse.
                        delete tie;
                        throw;
                    }
                    // Indices are not checked against the point count here; Vertices skips
                    // out-of-range ties when drawing.
                    AddTie(tie);
                }
            }
        }
    } catch (...) {
        // On failure the update bracket is closed and whatever was read so far remains.
        EndUpdate(0);
        throw;
    }
    EndUpdate(0);
}
