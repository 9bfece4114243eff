/*
 * Implements the camera, the ambient, flat and point lights, the diffuse reflection law and the
 * registration of these classes. The law's ShadeVertex calls LightVertex on its Lights, and each
 * light reports back through the law's AddAmbient, AddRed, AddGreen and AddBlue callbacks.
 * TSDiffuseShading copies a law and the lights it reaches into a plain list, then repeats the same
 * arithmetic without locks. Each class guards its values with a private mutex for readers, while
 * setters also take the object lock and wrap changes in InChange. Save and Load append raw doubles
 * after the base class's data through shared templates.
 */
#include "engine3d/scene/SClasses3D.h"

#include "engine3d/scene/SCustom3DLists.h"
#include "engine3d/model/SInterface.h"
#include "engine3d/model/SRTDRegistry.h"

#include <array>
#include <cmath>
#include <iterator>
#include <mutex>
#include <typeinfo>

namespace {

// Writes Count doubles as raw 8-byte values and reports the byte count, e.g. 24 for three colour
// components; SaveDoubles adds this to the base's count.
std::int32_t WriteDoubles(TSObjectsStream* Stream, const double* Values, int Count)
{
    Stream->Write(Values, 8 * Count);
    return 8 * Count;
}

void ReadDoubles(TSObjectsStream* Stream, double* Values, int Count)
{
    Stream->Read(Values, 8 * Count);
}

// Save of a class whose part after Base's is N doubles, taken by Take under
// the object's lock.
template <class Base, int N, class Object, class Values>
std::int32_t SaveDoubles(Object& Self, TSObjectsStream* Stream, Values&& Take)
{
    // A missing stream yields -1 before any lock is taken or base data is written.
    if (Stream == nullptr)
        return -1;
    // The object lock spans the base save and Take, the same lock the setters hold, so both parts
    // come from one state.
    TSObjectLock guard(Self);
    // The qualified call runs the named base's Save rather than the virtual override, so base data
    // is written once and then this class's doubles follow.
    const std::int32_t base = Self.Base::Save(Stream);
    const std::array<double, N> values = Take();
    return base + WriteDoubles(Stream, values.data(), N);
}

// Load of the same: the N doubles read go to Store under the object's lock.
template <class Base, int N, class Object, class Values>
std::int32_t LoadDoubles(Object& Self, TSObjectsStream* Stream, Values&& Store)
{
    if (Stream == nullptr)
        return -1;
    TSObjectLock guard(Self);
    // Base data is read first because Save wrote it first.
    const std::int32_t base = Self.Base::Load(Stream);
    double values[N] = {};
    ReadDoubles(Stream, values, N);
    Store(values);
    // Reports 8·N bytes for this class's part, e.g. 64 for a point light's eight doubles, the same
    // figure SaveDoubles returns.
    return base + 8 * N;
}

// The unit X axis of Frame in world coordinates, or X itself when the frame
// has none.
TSVector3D FrameAxis(const TSBasis3D* Frame)
{
    // A light without a frame keeps the world X axis.
    if (Frame == nullptr)
        return {1, 0, 0};
    // Column 0 of the frame matrix is where the frame's X axis lands; with an identity matrix that
    // is (1, 0, 0).
    const TSMatrix3D m = Frame->Matrix();
    TSVector3D axis{m(0, 0), m(1, 0), m(2, 0)};
    // Normalised so a scaled frame still yields a unit direction, which the cosines in the
    // reflection law rely on.
    NormalizeVector3D(axis, axis);
    return axis;
}

// Rounds each component to float; TSDiffuseShading stores a point light's position this way so it
// equals what the single-precision LightVertex uses.
TSVector3DSingle Narrow(const TSVector3D& V)
{
    return {static_cast<float>(V.X), static_cast<float>(V.Y), static_cast<float>(V.Z)};
}

TSVector3D Widen(const TSVector3DSingle& V)
{
    return {V.X, V.Y, V.Z};
}

// Products are formed in double, so the cosine matches what AddChannel computes from
// single-precision vectors.
double Dot(const TSVector3DSingle& A, const TSVector3DSingle& B)
{
    return static_cast<double>(A.X) * B.X + static_cast<double>(A.Y) * B.Y + static_cast<double>(A.Z) * B.Z;
}

double Dot(const TSVector3D& A, const TSVector3DSingle& B)
{
    return A.X * B.X + A.Y * B.Y + A.Z * B.Z;
}

// Horner form of C0 + C1·X + C2·X², clamped to 0 .. 1; the attenuation defaults (0.5, 0.5, 0) give
// 1 at X = 1, 0.5 at X = 0 and 0 at X = -1. A NaN fails both tests and comes back unchanged.
double Polynomial(double C0, double C1, double C2, double X)
{
    const double value = (C2 * X + C1) * X + C0;
    if (value < 0)
        return 0;
    if (value > 1)
        return 1;
    return value;
}

double Polynomial(const std::atomic<double> (&C)[3], double X)
{
    return Polynomial(C[0].load(), C[1].load(), C[2].load(), X);
}

// V rounded to float, as a float parameter rounds it. Out of line: g++ 12's
// vectoriser drops such a rounding in the lanes it packs together.
[[gnu::noinline]] double ThroughFloat(double V)
{
    return static_cast<float>(V);
}

// TSPointSpringLight3D::SpotFactor on copied values.
double SpotFactorOf(double Cos, double Exponent, double CutOff)
{
    // With the default cut-off -1, no cosine of two unit vectors falls below it.
    if (Cos < CutOff)
        return 0;
    // E.g. Cos = 0.9 and Exponent = 10 give t = 1 and a factor exp(-1) ≈ 0.37; at Cos = 1 the
    // factor is 1.
    if (Exponent > 0) {
        const double t = (1 - Cos) * Exponent;
        return std::exp(-t * t);
    }
    // A zero or negative exponent gives full light everywhere above the cut-off.
    return 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// TSEyeSystem3D

constinit const TSClassInfo TSEyeSystem3D::ClassInfo{"TSEyeSystem3D", &TSCustomProjectionSystem3D::ClassInfo,
                                                     &TSNewObject<TSEyeSystem3D>};

// A new camera gets distance and depth scale 1000, and its frame is mirrored in Z, so the camera's
// +Z runs along the world's -Z.
void TSEyeSystem3D::Initialize()
{
    TSCustomProjectionSystem3D::Initialize();
    m_screenDistance = 1000.0;
    m_depthScale = 1000.0;
    TSMatrix3D flip;
    IdentityMatrix3D(flip);
    // Identity with Z negated: a reflection, applied through RotateAboutOrigin.
    flip(2, 2) = -1;
    if (TSBasis3D* frame = Frame())
        frame->RotateAboutOrigin(flip);
}

// Callers hold the object lock; Store and the invalidation run inside the same InChange, and a
// disabled camera stores without invalidating.
template <class Body>
void TSEyeSystem3D::ChangeValues(Body&& Store)
{
    InChange(*this, [&] {
        Store();
        if (Enabled())
            Invalidate(reinterpret_cast<TSParam>(this));
    });
}

void TSEyeSystem3D::SetScreenDistance(double D)
{
    TSObjectLock guard(*this);
    // Equal values return early with no change announced; the comparison is exact.
    if (ScreenDistance() == D)
        return;
    ChangeValues([&] { m_screenDistance = D; });
}

void TSEyeSystem3D::SetDepthScale(double S)
{
    TSObjectLock guard(*this);
    if (DepthScale() == S)
        return;
    ChangeValues([&] { m_depthScale = S; });
}

void TSEyeSystem3D::Assign(TPersistent* Source)
{
    auto* source = dynamic_cast<TSEyeSystem3D*>(Source);
    if (source == nullptr)
        return;
    // The source's values are read through its atomic getters before this object's lock is taken.
    const double d = source->ScreenDistance();
    const double s = source->DepthScale();
    TSObjectLock guard(*this);
    InChange(*this, true, [&] {
        m_screenDistance = d;
        m_depthScale = s;
        if (Enabled())
            Invalidate(reinterpret_cast<TSParam>(this));
    });
}

// E.g. with D = 1000 and S = 1000, the point (2, 4, 10) gives k = 100 and lands at (200, 400,
// 10000); a point with negative Z comes out mirrored through the centre.
void TSEyeSystem3D::ProjectPoint(const TSVector3DSingle& Local, TSVector3DSingle& Projected)
{
    // Z = 0 would divide by zero, so such a point goes to the origin.
    if (Local.Z == 0) {
        Projected = {};
        return;
    }
    // k and the products are computed in double; each component is rounded to float once.
    const double k = ScreenDistance() / Local.Z;
    Projected = {static_cast<float>(Local.X * k), static_cast<float>(Local.Y * k),
                 static_cast<float>(Local.Z * DepthScale())};
}

void TSEyeSystem3D::ProjectPoint(const TSVector3D& Local, TSVector3D& Projected)
{
    if (Local.Z == 0) {
        Projected = {};
        return;
    }
    const double k = ScreenDistance() / Local.Z;
    Projected = {Local.X * k, Local.Y * k, Local.Z * DepthScale()};
}

void TSEyeSystem3D::GetLowerBound(TSVector3D& B)
{
    // The bounds form a cube of half-width D around the origin, e.g. -1000 .. 1000 on every axis
    // by default.
    const double d = ScreenDistance();
    B = {-d, -d, -d};
}

void TSEyeSystem3D::GetUpperBound(TSVector3D& B)
{
    const double d = ScreenDistance();
    B = {d, d, d};
}

void TSEyeSystem3D::DoUpdateEnd()
{
    if (Enabled())
        Invalidate(Visible() ? 0 : reinterpret_cast<TSParam>(this));
    TSCustomProjectionSystem3D::DoUpdateEnd();
}

// Stream layout after the base: ScreenDistance, then DepthScale, 16 bytes.
std::int32_t TSEyeSystem3D::Save(TSObjectsStream* Stream)
{
    return SaveDoubles<TSCustomProjectionSystem3D, 2>(*this, Stream, [this] {
        return std::array<double, 2>{ScreenDistance(), DepthScale()};
    });
}

std::int32_t TSEyeSystem3D::Load(TSObjectsStream* Stream)
{
    // Fields are written directly, so loading neither compares the values nor invalidates.
    return LoadDoubles<TSCustomProjectionSystem3D, 2>(*this, Stream, [this](const double* Values) {
        m_screenDistance = Values[0];
        m_depthScale = Values[1];
    });
}

// ---------------------------------------------------------------------------
// TSAmbientLight3D

constinit const TSClassInfo TSAmbientLight3D::ClassInfo{"TSAmbientLight3D", &TSCustomLightSystem3D::ClassInfo,
                                                        &TSNewObject<TSAmbientLight3D>};

void TSAmbientLight3D::Initialize()
{
    TSCustomLightSystem3D::Initialize();
    // m_values is separate from the object lock; LightVertex reads the colour through it alone.
    std::lock_guard values(m_values);
    m_color = {};
}

TSVector3D TSAmbientLight3D::Color() const
{
    std::lock_guard values(m_values);
    return m_color;
}

void TSAmbientLight3D::SetColor(const TSVector3D& Color)
{
    TSObjectLock guard(*this);
    // SameVector3D decides equality; an equal colour skips InChange and the invalidation.
    if (SameVector3D(this->Color(), Color))
        return;
    InChange(*this, [&] {
        {
            std::lock_guard values(m_values);
            m_color = Color;
        }
        if (Enabled())
            Invalidate(0);
    });
}

void TSAmbientLight3D::LightVertex(TSLightingRequestSingle& Request)
{
    // A disabled light or a request without a law adds nothing; ambient light needs no position.
    if (!Enabled() || Request.Law == nullptr)
        return;
    // The double-precision AddAmbient is called even for single-precision requests, which
    // TSDiffuseShading's ambient case reproduces.
    Request.Law->AddAmbient(Color());
}

void TSAmbientLight3D::LightVertex(TSLightingRequest& Request)
{
    if (!Enabled() || Request.Law == nullptr)
        return;
    Request.Law->AddAmbient(Color());
}

std::int32_t TSAmbientLight3D::Save(TSObjectsStream* Stream)
{
    return SaveDoubles<TSCustomLightSystem3D, 3>(*this, Stream, [this] {
        const TSVector3D color = Color();
        return std::array<double, 3>{color.X, color.Y, color.Z};
    });
}

std::int32_t TSAmbientLight3D::Load(TSObjectsStream* Stream)
{
    return LoadDoubles<TSCustomLightSystem3D, 3>(*this, Stream, [this](const double* Values) {
        // The colour is set directly under m_values, with no invalidation.
        std::lock_guard lock(m_values);
        m_color = {Values[0], Values[1], Values[2]};
    });
}

// ---------------------------------------------------------------------------
// TSFlatSpringLight3D

constinit const TSClassInfo TSFlatSpringLight3D::ClassInfo{"TSFlatSpringLight3D", &TSCustomLightSystem3D::ClassInfo,
                                                           &TSNewObject<TSFlatSpringLight3D>};

void TSFlatSpringLight3D::Initialize()
{
    TSCustomLightSystem3D::Initialize();
    {
        std::lock_guard values(m_values);
        m_color = {1, 1, 1};
    }
    // The direction comes from the frame, not from a stored value, so it is taken again here.
    TakeFrame();
}

// The frame matrix is read before m_values is locked; only the store happens under it.
void TSFlatSpringLight3D::TakeFrame()
{
    const TSVector3D direction = FrameAxis(Frame());
    std::lock_guard values(m_values);
    m_direction = direction;
}

TSVector3D TSFlatSpringLight3D::Color() const
{
    std::lock_guard values(m_values);
    return m_color;
}

TSVector3D TSFlatSpringLight3D::Direction() const
{
    std::lock_guard values(m_values);
    return m_direction;
}

void TSFlatSpringLight3D::SetColor(double R, double G, double B)
{
    TSObjectLock guard(*this);
    const TSVector3D color{R, G, B};
    if (SameVector3D(Color(), color))
        return;
    InChange(*this, [&] {
        {
            std::lock_guard values(m_values);
            m_color = color;
        }
        if (Enabled())
            Invalidate(0);
    });
}

void TSFlatSpringLight3D::DoUpdateEnd()
{
    // The frame moved, so the cached direction is refreshed before lighting is invalidated.
    TakeFrame();
    if (Enabled())
        Invalidate(0);
    TSCustomLightSystem3D::DoUpdateEnd();
}

void TSFlatSpringLight3D::LightVertex(TSLightingRequestSingle& Request)
{
    // Without a position there is no point to test shadows from, so the light gives nothing.
    if (!Enabled() || Request.Law == nullptr || Request.Position == nullptr)
        return;
    TSVector3D color;
    TSVector3D direction;
    {
        // Colour and direction are copied under one lock so a concurrent SetColor or TakeFrame
        // cannot mix old and new values.
        std::lock_guard values(m_values);
        color = m_color;
        direction = m_direction;
    }
    float factor = 1;
    // Shadows are tested only when the light casts them and the request carries occluders;
    // otherwise factor stays 1.
    if (CastsShadows() && Request.Occluders != nullptr) {
        const TSVector3DSingle& p = *Request.Position;
        // The occlusion query runs from a point 1,000,000 units back along the direction of travel
        // to the vertex; direction (1, 0, 0) and vertex (5, 0, 0) give (-999995, 0, 0), rounded to
        // float here.
        const TSVector3DSingle far =
            Narrow({p.X - 1000000.0 * direction.X, p.Y - 1000000.0 * direction.Y, p.Z - 1000000.0 * direction.Z});
        TSOcclusionQuerySingle query{&far, Request.Position, &factor};
        Request.Occluders->TestOcclusion(query);
    }
    // Direction and intensity are double, so the law's double overloads are called even for
    // single-precision requests.
    Request.Law->AddRed(direction, color.X * factor);
    Request.Law->AddGreen(direction, color.Y * factor);
    Request.Law->AddBlue(direction, color.Z * factor);
}

void TSFlatSpringLight3D::LightVertex(TSLightingRequest& Request)
{
    if (!Enabled() || Request.Law == nullptr || Request.Position == nullptr)
        return;
    TSVector3D color;
    TSVector3D direction;
    {
        std::lock_guard values(m_values);
        color = m_color;
        direction = m_direction;
    }
    double factor = 1;
    if (CastsShadows() && Request.Occluders != nullptr) {
        TSVector3D far;
        // The same far point, computed in double with the vector helpers.
        ScaleVector3D(direction, far, -1000000.0);
        AddVector3D(*Request.Position, far, far);
        TSOcclusionQuery query{&far, Request.Position, &factor};
        Request.Occluders->TestOcclusion(query);
    }
    Request.Law->AddRed(direction, color.X * factor);
    Request.Law->AddGreen(direction, color.Y * factor);
    Request.Law->AddBlue(direction, color.Z * factor);
}

std::int32_t TSFlatSpringLight3D::Save(TSObjectsStream* Stream)
{
    return SaveDoubles<TSCustomLightSystem3D, 3>(*this, Stream, [this] {
        const TSVector3D color = Color();
        return std::array<double, 3>{color.X, color.Y, color.Z};
    });
}

std::int32_t TSFlatSpringLight3D::Load(TSObjectsStream* Stream)
{
    return LoadDoubles<TSCustomLightSystem3D, 3>(*this, Stream, [this](const double* Values) {
        {
            std::lock_guard lock(m_values);
            m_color = {Values[0], Values[1], Values[2]};
        }
        // The direction is not in the stream, so it is taken from the frame after the colour is
        // stored.
        TakeFrame();
    });
}

// ---------------------------------------------------------------------------
// TSPointSpringLight3D

constinit const TSClassInfo TSPointSpringLight3D::ClassInfo{"TSPointSpringLight3D", &TSCustomLightSystem3D::ClassInfo,
                                                            &TSNewObject<TSPointSpringLight3D>};

// Resets to the Values defaults (white, constant attenuation 1, no spot), then fills Position and
// Axis from the frame.
void TSPointSpringLight3D::Initialize()
{
    TSCustomLightSystem3D::Initialize();
    {
        std::lock_guard values(m_values);
        m_v = Values{};
    }
    TakeFrame();
}

void TSPointSpringLight3D::TakeFrame()
{
    TSBasis3D* frame = Frame();
    const TSVector3D axis = FrameAxis(frame);
    // Without a frame the light sits at the world origin.
    const TSVector3D position = frame ? frame->Origin() : TSVector3D{};
    std::lock_guard values(m_values);
    // Axis and position are stored under one lock so Snapshot always sees a matching pair.
    m_v.Axis = axis;
    m_v.Position = position;
}

TSPointSpringLight3D::Values TSPointSpringLight3D::Snapshot() const
{
    std::lock_guard values(m_values);
    return m_v;
}

template <class Body>
void TSPointSpringLight3D::ChangeValues(Body&& Store)
{
    TSObjectLock guard(*this);
    // Store edits a private copy; the second Snapshot supplies the current values to compare
    // against.
    Values next = Snapshot();
    Store(next);
    const Values now = Snapshot();
    // Only the six settable values are compared, so SetColor(1, 1, 1) on a new light does nothing.
    if (SameVector3D(next.Color, now.Color) && next.Constant == now.Constant && next.Linear == now.Linear &&
        next.Quadratic == now.Quadratic && next.SpotExponent == now.SpotExponent && next.SpotCutOff == now.SpotCutOff)
        return;
    InChange(*this, [&] {
        {
            // Position and Axis follow the frame, not the setters.
            std::lock_guard values(m_values);
            m_v.Color = next.Color;
            m_v.Constant = next.Constant;
            m_v.Linear = next.Linear;
            m_v.Quadratic = next.Quadratic;
            m_v.SpotExponent = next.SpotExponent;
            m_v.SpotCutOff = next.SpotCutOff;
        }
        if (Enabled())
            Invalidate(0);
    });
}

void TSPointSpringLight3D::SetColor(double R, double G, double B)
{
    ChangeValues([&](Values& v) { v.Color = {R, G, B}; });
}

void TSPointSpringLight3D::SetAttenuation(double Constant, double Linear, double Quadratic)
{
    ChangeValues([&](Values& v) {
        v.Constant = Constant;
        v.Linear = Linear;
        v.Quadratic = Quadratic;
    });
}

void TSPointSpringLight3D::SetSpot(double Exponent, double CutOff)
{
    ChangeValues([&](Values& v) {
        v.SpotExponent = Exponent;
        v.SpotCutOff = CutOff;
    });
}

// SpotFactor is virtual, so a derived light may reshape the spot; the values it uses are read
// under m_values.
double TSPointSpringLight3D::SpotFactor(double Cos)
{
    double exponent = 0;
    double cutOff = 0;
    {
        std::lock_guard values(m_values);
        exponent = m_v.SpotExponent;
        cutOff = m_v.SpotCutOff;
    }
    return SpotFactorOf(Cos, exponent, cutOff);
}

void TSPointSpringLight3D::DoUpdateEnd()
{
    // Position and axis are refreshed from the moved frame before lighting is invalidated.
    TakeFrame();
    if (Enabled())
        Invalidate(0);
    TSCustomLightSystem3D::DoUpdateEnd();
}

void TSPointSpringLight3D::LightVertex(TSLightingRequestSingle& Request)
{
    if (!Enabled() || Request.Law == nullptr || Request.Position == nullptr)
        return;
    // One snapshot serves the whole vertex, so every term uses the same values.
    const Values v = Snapshot();
    // The light position is rounded to float before subtracting; TSDiffuseShading stores the same
    // rounded position.
    const TSVector3DSingle position = Narrow(v.Position);
    const TSVector3DSingle& p = *Request.Position;
    // u runs from the light to the vertex, the direction in which the light travels.
    TSVector3DSingle u{p.X - position.X, p.Y - position.Y, p.Z - position.Z};
    // A vertex at the light's own position gets a zero direction, not NaNs.
    const float d = NormalizeVector3DSingle(u, u);
    // d is the distance; at d = 0 the spot factor is taken as if the vertex lay on the axis.
    double s = d > 0 ? SpotFactor(Dot(v.Axis, u)) : SpotFactor(1);
    // E.g. Constant 1, Linear 0.5 and Quadratic 0.25 at d = 2 give a = (0.5 + 0.5)·2 + 1 = 3,
    // dividing the light by 3.
    const double a = (v.Quadratic * d + v.Linear) * d + v.Constant;
    // Also no light from coefficients that give no number.
    if (!(a > 0))
        return;
    s /= a;
    if (CastsShadows() && Request.Occluders != nullptr) {
        float factor = 1;
        // The shadow query runs from the rounded light position to the vertex, and its result
        // scales s.
        TSOcclusionQuerySingle query{&position, Request.Position, &factor};
        Request.Occluders->TestOcclusion(query);
        s *= factor;
    }
    // The float parameter rounds each intensity, which TSDiffuseShading reproduces with
    // ThroughFloat.
    Request.Law->AddRed(u, static_cast<float>(s * v.Color.X));
    Request.Law->AddGreen(u, static_cast<float>(s * v.Color.Y));
    Request.Law->AddBlue(u, static_cast<float>(s * v.Color.Z));
}

void TSPointSpringLight3D::LightVertex(TSLightingRequest& Request)
{
    if (!Enabled() || Request.Law == nullptr || Request.Position == nullptr)
        return;
    const Values v = Snapshot();
    TSVector3D u;
    SubVector3D(*Request.Position, v.Position, u);
    const double d = NormalizeVector3D(u, u);
    double s = d > 0 ? SpotFactor(DotProduct3D(u, v.Axis)) : SpotFactor(1);
    const double a = (v.Quadratic * d + v.Linear) * d + v.Constant;
    if (!(a > 0))
        return;
    s /= a;
    if (CastsShadows() && Request.Occluders != nullptr) {
        double factor = 1;
        TSOcclusionQuery query{&v.Position, Request.Position, &factor};
        Request.Occluders->TestOcclusion(query);
        s *= factor;
    }
    Request.Law->AddRed(u, s * v.Color.X);
    Request.Law->AddGreen(u, s * v.Color.Y);
    Request.Law->AddBlue(u, s * v.Color.Z);
}

std::int32_t TSPointSpringLight3D::Save(TSObjectsStream* Stream)
{
    // Eight doubles, 64 bytes: colour, the three attenuation coefficients, spot exponent and
    // cut-off.
    return SaveDoubles<TSCustomLightSystem3D, 8>(*this, Stream, [this] {
        const Values v = Snapshot();
        return std::array<double, 8>{v.Color.X, v.Color.Y,   v.Color.Z,      v.Constant,
                                     v.Linear,  v.Quadratic, v.SpotExponent, v.SpotCutOff};
    });
}

std::int32_t TSPointSpringLight3D::Load(TSObjectsStream* Stream)
{
    return LoadDoubles<TSCustomLightSystem3D, 8>(*this, Stream, [this](const double* Values) {
        {
            std::lock_guard lock(m_values);
            m_v.Color = {Values[0], Values[1], Values[2]};
            m_v.Constant = Values[3];
            m_v.Linear = Values[4];
            m_v.Quadratic = Values[5];
            m_v.SpotExponent = Values[6];
            m_v.SpotCutOff = Values[7];
        }
        // Position and Axis are not in the stream, so they come from the frame after the values
        // are stored.
        TakeFrame();
    });
}

// ---------------------------------------------------------------------------
// TSSimpleDiffuseReflection

constinit const TSClassInfo TSSimpleDiffuseReflection::ClassInfo{
    "TSSimpleDiffuseReflection", &TSCustomReflectionLaw::ClassInfo, &TSNewObject<TSSimpleDiffuseReflection>};

// Defaults: attenuation 0.5 + 0.5·c, so grazing light at c = 0 still gives half; radiation is the
// constant 1, so the viewing angle has no effect.
void TSSimpleDiffuseReflection::Initialize()
{
    TSCustomReflectionLaw::Initialize();
    UseNormals = true;
    m_attenuation[0] = 0.5;
    m_attenuation[1] = 0.5;
    m_attenuation[2] = 0.0;
    m_radiation[0] = 1.0;
    m_radiation[1] = 0.0;
    m_radiation[2] = 0.0;
}

double TSSimpleDiffuseReflection::Attenuate(double X)
{
    return Polynomial(m_attenuation, X);
}

double TSSimpleDiffuseReflection::Radiate(double X)
{
    return Polynomial(m_radiation, X);
}

// Returns the negated dot product of A and B, or 1 when normals are off or B is missing.
double TSSimpleDiffuseReflection::Cosine(const TSVector3DSingle& A, const TSVector3DSingle* B) const
{
    if (!UseNormals || B == nullptr)
        return 1;
    return -Dot(A, *B);
}

template <class Vector>
void TSSimpleDiffuseReflection::AddChannel(int Channel, const Vector& Direction, double Intensity)
{
    if (VertexColor == nullptr)
        return;
    double c = 1;
    // The cosine between the reversed light direction and the normal: light travelling (0, 0, -1)
    // onto normal (0, 0, 1) gives c = 1 and, with the defaults, full intensity.
    if (UseNormals && VertexNormal != nullptr)
        c = -Dot(Direction, *VertexNormal);
    // Picks the channel's component by reference so one routine serves red, green and blue.
    float& target = Channel == 0 ? VertexColor->X : Channel == 1 ? VertexColor->Y : VertexColor->Z;
    // Accumulated in double and rounded to float once per addition, so the order of the lights
    // affects the rounding.
    target = static_cast<float>(target + Attenuate(c) * Intensity);
}

void TSSimpleDiffuseReflection::AddAmbient(const TSVector3DSingle& Colour)
{
    AddAmbient(Widen(Colour));
}

void TSSimpleDiffuseReflection::AddAmbient(const TSVector3D& Colour)
{
    if (VertexColor == nullptr)
        return;
    // Ambient light counts as arriving head-on, with weight Attenuate(1), which is 1 by default.
    const double k = Attenuate(1);
    VertexColor->X = static_cast<float>(VertexColor->X + Colour.X * k);
    VertexColor->Y = static_cast<float>(VertexColor->Y + Colour.Y * k);
    VertexColor->Z = static_cast<float>(VertexColor->Z + Colour.Z * k);
}

void TSSimpleDiffuseReflection::AddRed(const TSVector3DSingle& Direction, float Intensity)
{
    AddChannel(0, Direction, Intensity);
}

void TSSimpleDiffuseReflection::AddRed(const TSVector3D& Direction, double Intensity)
{
    AddChannel(0, Direction, Intensity);
}

void TSSimpleDiffuseReflection::AddGreen(const TSVector3DSingle& Direction, float Intensity)
{
    AddChannel(1, Direction, Intensity);
}

void TSSimpleDiffuseReflection::AddGreen(const TSVector3D& Direction, double Intensity)
{
    AddChannel(1, Direction, Intensity);
}

void TSSimpleDiffuseReflection::AddBlue(const TSVector3DSingle& Direction, float Intensity)
{
    AddChannel(2, Direction, Intensity);
}

void TSSimpleDiffuseReflection::AddBlue(const TSVector3D& Direction, double Intensity)
{
    AddChannel(2, Direction, Intensity);
}

void TSSimpleDiffuseReflection::ShadeVertex()
{
    // The colour is cleared, the lights add to it through the Add callbacks, then the sum is
    // scaled once by the viewing term.
    if (VertexColor == nullptr)
        return;
    *VertexColor = {};
    if (Lights != nullptr) {
        // The request names this law, so the lights call back into its Add methods; flat and point
        // lights add nothing when VertexPosition is null, ambient light still does.
        TSLightingRequestSingle request{VertexPosition, this, Occluders};
        Lights->LightVertex(request);
    }
    // E.g. normal (0, 0, 1) seen along (0, 0, -1) gives cosine 1; with radiation (1, 0, 0) the
    // factor is 1 at any angle.
    const double v = VertexNormal != nullptr ? Cosine(*VertexNormal, ViewDirection) : 1;
    const double k = Radiate(v);
    VertexColor->X = static_cast<float>(VertexColor->X * k);
    VertexColor->Y = static_cast<float>(VertexColor->Y * k);
    VertexColor->Z = static_cast<float>(VertexColor->Z * k);
}

// ---------------------------------------------------------------------------
// TSDiffuseShading

TSDiffuseShading::TSDiffuseShading(const TSSimpleDiffuseReflection& Law)
{
    // Coefficients are loaded once, so later setter calls do not reach this copy.
    for (int i = 0; i < 3; ++i) {
        m_attenuation[i] = Law.m_attenuation[i].load();
        m_radiation[i] = Law.m_radiation[i].load();
    }
    m_useNormals = Law.UseNormals;
    // The type check is exact because a subclass could override Attenuate, Radiate or ShadeVertex.
    // With no Lights the copy is complete, and Shade gives black.
    m_complete = typeid(Law) == typeid(TSSimpleDiffuseReflection) &&
                 (Law.Lights == nullptr || Collect(Law.Lights, Law.Occluders != nullptr));
    // An incomplete copy holds no lights.
    if (!m_complete)
        m_lights.clear();
}

// Appends what Source adds, in the order LightVertex visits; Occluded says
// whether the occluders reach it.
bool TSDiffuseShading::Collect(TSCustomLightSystem3D* Source, bool Occluded)
{
    // Dispatch is on the exact dynamic type, so subclasses of the known lights reach the final
    // false; they may override LightVertex or SpotFactor.
    const std::type_info& type = typeid(*Source);
    if (type == typeid(TSCustomLightSystem3DList)) {
        auto* list = static_cast<TSCustomLightSystem3DList*>(Source);
        // A disabled list adds nothing but does not make the copy incomplete.
        if (!list->Enabled())
            return true;
        // A list that casts no shadows turns occlusion off for every light beneath it, nested
        // lists included.
        Occluded = Occluded && list->CastsShadows();
        // Members are visited in index order, and items that are not lights are skipped.
        for (std::int32_t i = 0, n = list->Count(); i < n; ++i)
            if (auto* member = dynamic_cast<TSCustomLightSystem3D*>(list->GetItem(i)))
                if (!Collect(member, Occluded))
                    return false;
        return true;
    }
    if (type == typeid(TSCustomLightSystem3D) || !Source->Enabled())
        return true;
    // Ambient light is copied before the shadow check because its LightVertex never uses the
    // occluders.
    if (type == typeid(TSAmbientLight3D)) {
        Light l;
        l.Type = Kind::Ambient;
        l.Color = static_cast<TSAmbientLight3D*>(Source)->Color();
        m_lights.push_back(l);
        return true;
    }
    // The copy holds no occluders, so a shadowing light that the occluders reach makes it
    // incomplete.
    if (Occluded && Source->CastsShadows())
        return false;
    if (type == typeid(TSFlatSpringLight3D)) {
        auto* flat = static_cast<TSFlatSpringLight3D*>(Source);
        Light l;
        l.Type = Kind::Flat;
        l.Color = flat->Color();
        l.Direction = flat->Direction();
        m_lights.push_back(l);
        return true;
    }
    if (type == typeid(TSPointSpringLight3D)) {
        const TSPointSpringLight3D::Values v = static_cast<TSPointSpringLight3D*>(Source)->Snapshot();
        Light l;
        l.Type = Kind::Point;
        l.Color = v.Color;
        l.Direction = v.Axis;
        l.Position = Narrow(v.Position);
        l.Constant = v.Constant;
        l.Linear = v.Linear;
        l.Quadratic = v.Quadratic;
        l.SpotExponent = v.SpotExponent;
        l.SpotCutOff = v.SpotCutOff;
        m_lights.push_back(l);
        return true;
    }
    return false;
}

inline double TSDiffuseShading::Attenuate(double X) const
{
    return Polynomial(m_attenuation[0], m_attenuation[1], m_attenuation[2], X);
}

inline double TSDiffuseShading::Radiate(double X) const
{
    return Polynomial(m_radiation[0], m_radiation[1], m_radiation[2], X);
}

template <class Vector>
void TSDiffuseShading::AddChannels(TSVector3DSingle& Colour, const Vector& Direction, const TSVector3DSingle& Normal,
                                   double R, double G, double B) const
{
    // The law weighs each channel by the same cosine: worked out once.
    const double k = Attenuate(m_useNormals ? -Dot(Direction, Normal) : 1);
    Colour.X = static_cast<float>(Colour.X + k * R);
    Colour.Y = static_cast<float>(Colour.Y + k * G);
    Colour.Z = static_cast<float>(Colour.Z + k * B);
}

// The steps and the arithmetic of ShadeVertex and the lights' LightVertex.
void TSDiffuseShading::Shade(const TSVector3DSingle& Position, const TSVector3DSingle& Normal,
                             const TSVector3DSingle& View, TSVector3DSingle& Colour) const
{
    Colour = {};
    for (const Light& light : m_lights) {
        switch (light.Type) {
        case Kind::Ambient: {
            const double k = Attenuate(1);
            Colour.X = static_cast<float>(Colour.X + light.Color.X * k);
            Colour.Y = static_cast<float>(Colour.Y + light.Color.Y * k);
            Colour.Z = static_cast<float>(Colour.Z + light.Color.Z * k);
            break;
        }
        case Kind::Flat:
            AddChannels(Colour, light.Direction, Normal, light.Color.X, light.Color.Y, light.Color.Z);
            break;
        case Kind::Point: {
            TSVector3DSingle u{Position.X - light.Position.X, Position.Y - light.Position.Y,
                               Position.Z - light.Position.Z};
            const float d = NormalizeVector3DSingle(u, u);
            // SpotFactorOf stands in for the virtual SpotFactor, which holds because only exact
            // TSPointSpringLight3D objects are collected.
            double s = d > 0 ? SpotFactorOf(Dot(light.Direction, u), light.SpotExponent, light.SpotCutOff)
                             : SpotFactorOf(1, light.SpotExponent, light.SpotCutOff);
            const double a = (light.Quadratic * d + light.Linear) * d + light.Constant;
            // Same rule as LightVertex: a zero, negative or NaN attenuation adds nothing.
            if (!(a > 0))
                break;
            s /= a;
            AddChannels(Colour, u, Normal, ThroughFloat(s * light.Color.X), ThroughFloat(s * light.Color.Y),
                        ThroughFloat(s * light.Color.Z));
            break;
        }
        }
    }
    // Normal and View are always given here, so only m_useNormals can turn the cosine off.
    const double k = Radiate(m_useNormals ? -Dot(Normal, View) : 1);
    Colour.X = static_cast<float>(Colour.X * k);
    Colour.Y = static_cast<float>(Colour.Y * k);
    Colour.Z = static_cast<float>(Colour.Z * k);
}

void TSSimpleDiffuseReflection::SetCoefficients(std::atomic<double> (&Target)[3], double Constant, double Linear,
                                                double Quadratic)
{
    // The atomics are compared exactly; equal values skip InChange and the notification.
    TSObjectLock guard(*this);
    if (Target[0] == Constant && Target[1] == Linear && Target[2] == Quadratic)
        return;
    InChange(*this, [&] {
        Target[0] = Constant;
        Target[1] = Linear;
        Target[2] = Quadratic;
        // The notification is sent inside InChange, after all three coefficients are stored.
        Events.Notify(this, ecInvalidate, 0);
    });
}

void TSSimpleDiffuseReflection::SetAttenuation(double Constant, double Linear, double Quadratic)
{
    SetCoefficients(m_attenuation, Constant, Linear, Quadratic);
}

void TSSimpleDiffuseReflection::SetRadiation(double Constant, double Linear, double Quadratic)
{
    SetCoefficients(m_radiation, Constant, Linear, Quadratic);
}

void TSSimpleDiffuseReflection::Assign(TPersistent* Source)
{
    if (Source == nullptr)
        return;
    // Sources of another class go to the base's Assign.
    auto* source = dynamic_cast<TSSimpleDiffuseReflection*>(Source);
    if (source == nullptr) {
        TSCustomReflectionLaw::Assign(Source);
        return;
    }
    if (source == this)
        return;
    // The source's coefficients and name are read before this object's lock is taken.
    double values[6];
    for (int i = 0; i < 3; ++i) {
        values[i] = source->m_attenuation[i];
        values[3 + i] = source->m_radiation[i];
    }
    const std::string name = source->Name();
    TSObjectLock guard(*this);
    InChange(*this, true, [&] {
        // The name is set even when every coefficient already matches.
        SetName(name);
        bool differs = false;
        for (int i = 0; i < 3; ++i)
            differs = differs || m_attenuation[i] != values[i] || m_radiation[i] != values[3 + i];
        if (differs) {
            for (int i = 0; i < 3; ++i) {
                m_attenuation[i] = values[i];
                m_radiation[i] = values[3 + i];
            }
            // Notifies only when a coefficient changed.
            Events.Notify(this, ecInvalidate, 0);
        }
    });
}

std::int32_t TSSimpleDiffuseReflection::Save(TSObjectsStream* Stream)
{
    // Six doubles, 48 bytes: attenuation constant, linear, quadratic, then radiation in the same
    // order.
    return SaveDoubles<TSCustomReflectionLaw, 6>(*this, Stream, [this] {
        std::array<double, 6> values;
        for (int i = 0; i < 3; ++i) {
            values[i] = m_attenuation[i];
            values[3 + i] = m_radiation[i];
        }
        return values;
    });
}

std::int32_t TSSimpleDiffuseReflection::Load(TSObjectsStream* Stream)
{
    return LoadDoubles<TSCustomReflectionLaw, 6>(*this, Stream, [this](const double* Values) {
        for (int i = 0; i < 3; ++i) {
            // Stored straight into the atomics, with no notification.
            m_attenuation[i] = Values[i];
            m_radiation[i] = Values[3 + i];
        }
    });
}

// ---------------------------------------------------------------------------
// The unit

namespace {

struct ClassRow {
    TSClass Class;
    const char* Caption;
};

// In registration order; unregistered in reverse.
const ClassRow kClasses[] = {
    {&TSEyeSystem3D::ClassInfo, "Eye System"},
    {&TSAmbientLight3D::ClassInfo, "Ambient Light"},
    {&TSFlatSpringLight3D::ClassInfo, "Flat Spring Light"},
    {&TSPointSpringLight3D::ClassInfo, "Point Spring Light"},
    {&TSSimpleDiffuseReflection::ClassInfo, "Simple Diffuse Reflection"},
};

struct CategoryRow {
    TSClass List;
    const char* Group;
    const char* Entry;
    TSClass Class;
};

// Each row puts Class under the path Group/Entry of List's category tree; the reflection law has
// no row.
const CategoryRow kCategories[] = {
    {&TSCustomProjectionSystem3DList::ClassInfo, "Standart Objects", "Eye System", &TSEyeSystem3D::ClassInfo},
    {&TSCustomLightSystem3DList::ClassInfo, "Standart Objects", "Ambient Light", &TSAmbientLight3D::ClassInfo},
    {&TSCustomLightSystem3DList::ClassInfo, "Standart Objects", "Flat Spring Light", &TSFlatSpringLight3D::ClassInfo},
    {&TSCustomLightSystem3DList::ClassInfo, "Standart Objects", "Point Spring Light", &TSPointSpringLight3D::ClassInfo},
};

}  // namespace

void RegisterSClasses3D()
{
    // Every class is registered before any caption is set.
    for (const ClassRow& row : kClasses)
        RegisterRTDClass(row.Class);
    for (const ClassRow& row : kClasses)
        SetInterfaceCaption(row.Class, row.Caption);
    // The tree lock is held across all category edits.
    std::lock_guard guard(TreeLock());
    // ForceChild with true makes missing branches; a list whose entry comes back null is skipped.
    for (const CategoryRow& row : kCategories)
        if (TSDataBranch* tree = GetInterfaceEntry(row.List, ikCategories, true))
            tree->ForceChild(row.Group, true)->ForceChild(row.Entry, true)->SetData(row.Class);
}

void UnregisterSClasses3D()
{
    // Classes are unregistered in the reverse of registration order.
    for (auto row = std::rbegin(kClasses); row != std::rend(kClasses); ++row)
        UnregisterRTDClass(row->Class);
}

void SClasses3DInitialization()
{
    RegisterSClasses3D();
}

void SClasses3DFinalization()
{
    UnregisterSClasses3D();
}
