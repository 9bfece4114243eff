/*
 * Keeps coordinate frames: each TSBasis3D has an origin, a matrix and its inverse, plus a tree of
 * attached child frames. One process-wide recursive lock, never destroyed, guards every frame's
 * parent and child links, while each frame's placement lock guards only its own origin and
 * matrices. A transform updates the placement under the placement lock, then applies the same
 * motion to a snapshot of the children, with begin and end announcements bracketing it through a
 * nesting counter. Frames are saved with their placement and their children's identities; Load
 * keeps those identities and Link turns them into attachments once all objects exist.
 */
#include "engine3d/geometry/SBasis3D.h"

#include "engine3d/model/GeneralProc.h"
#include "engine3d/model/SRTDRegistry.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>

namespace {

std::recursive_mutex& FramesLock()
{
    // Never destroyed: frames held by other units may be freed after this unit ended.
    static auto* lock = new std::recursive_mutex;
    return *lock;
}

// Created by SBasis3DInitialization and taken out and deleted by SBasis3DFinalization.
std::atomic<TSObjectsList*> gFrames{nullptr};

using FramesGuard = std::lock_guard<std::recursive_mutex>;

TSMatrix3D Identity()
{
    TSMatrix3D m;
    IdentityMatrix3D(m);
    return m;
}

// Widen and Narrow convert between float and double vectors; narrowing may lose precision.
TSVector3D Widen(const TSVector3DSingle& V)
{
    TSVector3D r;
    SingleToDoubleVector3D(V, r);
    return r;
}

TSVector3DSingle Narrow(const TSVector3D& V)
{
    return {static_cast<float>(V.X), static_cast<float>(V.Y), static_cast<float>(V.Z)};
}

}  // namespace

// Exposes the tree lock so that callers can hold it across several calls; each LockFrames needs a
// matching UnlockFrames.
void LockFrames()
{
    FramesLock().lock();
}

void UnlockFrames()
{
    FramesLock().unlock();
}

TSObjectsList* GlobalBasis3DList()
{
    return gFrames.load();
}

void SBasis3DInitialization()
{
    // Called only so that the lock exists before any frame is made.
    FramesLock();
    if (gFrames.load() == nullptr) {
        auto* frames = new TSObjectsList("Global List of SBasis3D");
        TSObjectsList* expected = nullptr;
        // If another thread published a list first, this one is deleted, so only one list is ever
        // installed.
        if (!gFrames.compare_exchange_strong(expected, frames))
            delete frames;
    }
    RegisterRTDClass(&TSBasis3D::ClassInfo);
}

void SBasis3DFinalization()
{
    UnregisterRTDClass(&TSBasis3D::ClassInfo);
    // Taken out before deletion, so frames destroyed later find no list and skip removal.
    delete gFrames.exchange(nullptr);
}

// ---------------------------------------------------------------------------
// TSBasis3D

constinit const TSClassInfo TSBasis3D::ClassInfo{"TSBasis3D", &TSCustomChangeObject::ClassInfo,
                                                 &TSNewObject<TSBasis3D>};

void TSBasis3D::Initialize()
{
    TSCustomChangeObject::Initialize();
    m_origin = {};
    m_matrix = Identity();
    m_inverse = Identity();
    // Frames made while no list exists are never entered in it.
    if (TSObjectsList* frames = GlobalBasis3DList())
        frames->Add(this);
}

TSBasis3D::~TSBasis3D()
{
    Finalize();
    if (TSObjectsList* frames = GlobalBasis3DList())
        frames->Remove(this);
    // Held across detaching from the parent and dropping every child, so that no other tree change
    // falls between them.
    FramesGuard guard(FramesLock());
    SetParent(nullptr);
    // Clears each child's parent link, leaving the children unattached rather than pointing at
    // this frame.
    SetChildCount(0);
}

// ---------------------------------------------------------------------------
// Tree

TSBasis3D* TSBasis3D::Parent() const
{
    FramesGuard guard(FramesLock());
    return m_parent;
}

std::int32_t TSBasis3D::ChildCount() const
{
    FramesGuard guard(FramesLock());
    return static_cast<std::int32_t>(m_children.size());
}

TSBasis3D* TSBasis3D::GetChild(std::int32_t Index) const
{
    FramesGuard guard(FramesLock());
    // An out-of-range index answers null, just as an empty slot does.
    if (Index < 0 || static_cast<std::size_t>(Index) >= m_children.size())
        return nullptr;
    return m_children[static_cast<std::size_t>(Index)];
}

std::int32_t TSBasis3D::IndexOfChild(const TSBasis3D* Child) const
{
    if (Child == nullptr)
        return -1;
    FramesGuard guard(FramesLock());
    for (std::size_t i = 0; i < m_children.size(); ++i)
        if (m_children[i] == Child)
            return static_cast<std::int32_t>(i);
    return -1;
}

bool TSBasis3D::IsDescendantOf(const TSBasis3D* Frame) const
{
    if (Frame == nullptr)
        return false;
    FramesGuard guard(FramesLock());
    // Starts at the parent, so a frame is not its own descendant.
    for (const TSBasis3D* p = m_parent; p != nullptr; p = p->m_parent)
        if (p == Frame)
            return true;
    return false;
}

void TSBasis3D::SetParent(TSBasis3D* NewParent)
{
    FramesGuard guard(FramesLock());
    // Ignored silently: the current parent, itself, or one of its descendants, which would close a
    // cycle.
    if (NewParent == m_parent || NewParent == this || (NewParent != nullptr && NewParent->IsDescendantOf(this)))
        return;
    if (m_parent != nullptr)
        m_parent->RemoveChild(m_parent->IndexOfChild(this));
    if (NewParent != nullptr)
        NewParent->AddChild(this);
}

std::int32_t TSBasis3D::AddChild(TSBasis3D* Child)
{
    FramesGuard guard(FramesLock());
    if (Child == nullptr) {
        // A null child appends an empty slot and returns its index.
        m_children.push_back(nullptr);
        return static_cast<std::int32_t>(m_children.size()) - 1;
    }
    // Attaching an ancestor would close a cycle, so -1 is returned.
    if (Child == this || IsDescendantOf(Child))
        return -1;
    // An existing child answers its current index instead of being added twice.
    if (Child->m_parent == this) {
        const std::int32_t known = IndexOfChild(Child);
        if (known >= 0)
            return known;
    }
    return Attach(Child);
}

std::int32_t TSBasis3D::Attach(TSBasis3D* Child)
{
    // Takes no lock itself; every caller holds the tree lock. Removing from the old parent first
    // keeps a frame in one child list only.
    if (TSBasis3D* old = Child->m_parent)
        old->RemoveChild(old->IndexOfChild(Child));
    m_children.push_back(Child);
    Child->m_parent = this;
    return static_cast<std::int32_t>(m_children.size()) - 1;
}

TSBasis3D* TSBasis3D::RemoveChild(std::int32_t Index)
{
    FramesGuard guard(FramesLock());
    const auto count = static_cast<std::int32_t>(m_children.size());
    if (Index < 0 || Index >= count)
        return nullptr;
    TSBasis3D* child = m_children[static_cast<std::size_t>(Index)];
    // The child is moved to the last slot so that a single pop removes it.
    Move(Index, count - 1);
    m_children.pop_back();
    // The link is cleared only if it still points here.
    if (child != nullptr && child->m_parent == this)
        child->m_parent = nullptr;
    return child;
}

void TSBasis3D::SetChildCount(std::int32_t N)
{
    if (N < 0)
        return;
    FramesGuard guard(FramesLock());
    // Shrinking removes from the end and detaches each child; growing pads with empty slots.
    while (static_cast<std::int32_t>(m_children.size()) > N)
        RemoveChild(static_cast<std::int32_t>(m_children.size()) - 1);
    if (static_cast<std::int32_t>(m_children.size()) < N)
        m_children.resize(static_cast<std::size_t>(N), nullptr);
}

void TSBasis3D::Exchange(std::int32_t I, std::int32_t J)
{
    FramesGuard guard(FramesLock());
    ExchangeItems(m_children, I, J);
}

void TSBasis3D::Move(std::int32_t From, std::int32_t To)
{
    FramesGuard guard(FramesLock());
    MoveItem(m_children, From, To);
}

// ---------------------------------------------------------------------------
// Placement

TSVector3D TSBasis3D::Origin() const
{
    // Each copy is taken under the lock, so a reader never sees a placement half-updated.
    std::lock_guard placement(m_placementLock);
    return m_origin;
}

TSMatrix3D TSBasis3D::Matrix() const
{
    std::lock_guard placement(m_placementLock);
    return m_matrix;
}

TSMatrix3D TSBasis3D::InverseMatrix() const
{
    std::lock_guard placement(m_placementLock);
    return m_inverse;
}

std::int32_t TSBasis3D::TransformNesting() const
{
    return m_transformNesting.load();
}

void TSBasis3D::DoBeginTransform()
{
    Events.Notify(this, ecBeginTransform, 0);
}

void TSBasis3D::DoEndTransform()
{
    Events.Notify(this, ecEndTransform, 0);
}

void TSBasis3D::BeginTransform()
{
    // Only the outermost call announces: nesting going from 0 to 1 announces, 1 to 2 does not.
    if (++m_transformNesting == 1 && !IsDestroying())
        DoBeginTransform();
}

void TSBasis3D::EndTransform()
{
    std::int32_t nesting = m_transformNesting.load();
    // Decrements without going below zero; nesting keeps the value from before the decrement.
    // Going from 1 to 0 announces the end, while an unmatched call at 0 changes nothing.
    while (nesting > 0 && !m_transformNesting.compare_exchange_weak(nesting, nesting - 1)) {
    }
    if (nesting == 1 && !IsDestroying())
        DoEndTransform();
}

void TSBasis3D::Transform(const TSMatrix3D& A, const TSVector3D& B)
{
    // Relative: the new matrix is A times the matrix, and the new origin is A times the origin
    // plus B.
    RunTransform(TSMove::Relative, A, B);
}

// The announcements run without any lock of this frame: whoever they reach may
// wait for a render, and the render reads this frame's placement meanwhile.
void TSBasis3D::RunTransform(TSMove How, const TSMatrix3D& A, const TSVector3D& B)
{
    std::exception_ptr failure;
    try {
        BeginTransform();
        // What the attached frames follow.
        TSMatrix3D a = A;
        TSVector3D b = B;
        bool placed = false;
        {
            std::lock_guard placement(m_placementLock);
            TSMatrix3D matrix;
            TSVector3D origin;
            switch (How) {
            case TSMove::Relative:
                break;
            case TSMove::Exact: {
                // The frame lands on the placement itself rather than on
                // a·Matrix, which rounding may put a little beside it.
                MulMatrix3D(A, m_inverse, a);
                TSVector3D moved;
                MulMatrixVector3D(a, m_origin, moved);
                SubVector3D(B, moved, b);
                break;
            }
            case TSMove::AboutOrigin: {
                TSVector3D turned;
                MulMatrixVector3D(A, m_origin, turned);
                // b = origin − A·origin, so A·origin + b returns the origin itself and the frame
                // turns in place.
                SubVector3D(m_origin, turned, b);
                break;
            }
            }
            if (How == TSMove::Exact) {
                matrix = A;
                origin = B;
            } else {
                MulMatrix3D(a, m_matrix, matrix);
                MulMatrixVector3D(a, m_origin, origin);
                AddVector3D(origin, b, origin);
            }
            TSMatrix3D inverse;
            // If inversion throws, the frame is reset to identity at the world origin, the
            // children are not moved, and the failure is rethrown after EndTransform.
            try {
                InverseMatrix3D(matrix, inverse);
                m_matrix = matrix;
                m_origin = origin;
                m_inverse = inverse;
                placed = true;
            } catch (...) {
                m_origin = {};
                m_matrix = Identity();
                m_inverse = Identity();
                failure = std::current_exception();
            }
        }
        if (placed) {
            // A snapshot taken under the frames lock: the attached frames are
            // transformed without it, so that their own announcements run
            // without it, and a concurrent reparenting cannot resize the
            // array being walked.
            std::vector<TSBasis3D*> children;
            {
                FramesGuard frames(FramesLock());
                children = m_children;
            }
            for (TSBasis3D* child : children)
                if (child != nullptr) {
                    try {
                        // Children receive the relative form (a, b), whichever mode moved this
                        // frame.
                        child->Transform(a, b);
                    } catch (...) {
                        // One attached frame failing does not stop the others.
                    }
                }
        }
    } catch (...) {
        // The first failure is kept; later ones are dropped.
        if (!failure)
            failure = std::current_exception();
    }
    // Always runs, balancing BeginTransform even when the transform failed.
    EndTransform();
    if (failure)
        std::rethrow_exception(failure);
}

void TSBasis3D::SetPlacement(const TSMatrix3D& NewMatrix, const TSVector3D& NewOrigin)
{
    RunTransform(TSMove::Exact, NewMatrix, NewOrigin);
}

void TSBasis3D::RotateAboutOrigin(const TSMatrix3D& A)
{
    RunTransform(TSMove::AboutOrigin, A, TSVector3D{});
}

void TSBasis3D::GetOrigin(TSVector3D& V) const
{
    V = Origin();
}

void TSBasis3D::GetOriginSingle(TSVector3DSingle& V) const
{
    V = Narrow(Origin());
}

void TSBasis3D::PointToWorld(const TSVector3D& P, TSVector3D& R) const
{
    std::lock_guard placement(m_placementLock);
    TSVector3D turned;
    // world = matrix · P + origin.
    MulMatrixVector3D(m_matrix, P, turned);
    AddVector3D(turned, m_origin, R);
}

void TSBasis3D::PointToWorldSingle(const TSVector3DSingle& P, TSVector3DSingle& R) const
{
    TSVector3D world;
    PointToWorld(Widen(P), world);
    R = Narrow(world);
}

void TSBasis3D::DirectionToWorldSingle(const TSVector3DSingle& D, TSVector3DSingle& R) const
{
    std::lock_guard placement(m_placementLock);
    TSVector3D turned;
    // A direction is turned but not moved by the origin.
    MulMatrixVector3D(m_matrix, Widen(D), turned);
    R = Narrow(turned);
}

void TSBasis3D::PointFromWorld(const TSVector3D& Q, TSVector3D& R) const
{
    std::lock_guard placement(m_placementLock);
    TSVector3D relative;
    SubVector3D(Q, m_origin, relative);
    // local = inverse · (Q − origin), which undoes PointToWorld.
    MulMatrixVector3D(m_inverse, relative, R);
}

void TSBasis3D::PointFromWorldSingle(const TSVector3DSingle& Q, TSVector3DSingle& R) const
{
    TSVector3D local;
    PointFromWorld(Widen(Q), local);
    R = Narrow(local);
}

// ---------------------------------------------------------------------------
// Browsing, copying, streaming

void TSBasis3D::BuildBranch(TSDataBranch* Branch)
{
    if (Branch == nullptr)
        return;
    // The branch is emptied and rebuilt from a snapshot of the children; empty slots get no node.
    Branch->SetCount(0);
    Branch->SetName(Name());
    Branch->SetData(this);
    std::vector<TSBasis3D*> children;
    {
        FramesGuard guard(FramesLock());
        children = m_children;
    }
    for (TSBasis3D* child : children)
        if (child != nullptr) {
            TSDataBranch* node = TSDataBranch::Create("");
            Branch->AddChild(node);
            child->BuildBranch(node);
        }
}

void TSBasis3D::Assign(TPersistent* Source)
{
    if (auto* frame = dynamic_cast<TSBasis3D*>(Source)) {
        // Assigning a frame to itself changes nothing; a source that is not a frame resets the
        // placement to identity at the origin.
        if (frame == this)
            return;
        const TSMatrix3D matrix = frame->Matrix();
        const TSVector3D origin = frame->Origin();
        SetPlacement(matrix, origin);
    } else {
        SetPlacement(Identity(), TSVector3D{});
    }
}

std::int32_t TSBasis3D::Save(TSObjectsStream* Stream)
{
    if (Stream == nullptr)
        return -1;
    TSObjectLock guard(*this);
    // Refused while a transform is under way.
    if (m_transformNesting.load() > 0)
        throw EInvalidOperation(ObjectErrorText(this, sCantSave, sBusy));
    std::int32_t written = TSCustomChangeObject::Save(Stream);
    std::vector<TSBasis3D*> children;
    {
        FramesGuard frames(FramesLock());
        children = m_children;
    }
    TSVector3D origin;
    TSMatrix3D matrix;
    TSMatrix3D inverse;
    {
        std::lock_guard placement(m_placementLock);
        origin = m_origin;
        matrix = m_matrix;
        inverse = m_inverse;
    }
    // Layout: origin, matrix, inverse, child count, then one identity per child slot.
    Stream->Write(&origin, sizeof origin);
    Stream->Write(&matrix, sizeof matrix);
    Stream->Write(&inverse, sizeof inverse);
    const auto count = static_cast<std::int32_t>(children.size());
    Stream->Write(&count, 4);
    for (TSBasis3D* child : children) {
        // Empty slots are saved as identity 0.
        const std::uint32_t id = child ? Stream->ObjectIdentity(child) : 0;
        Stream->Write(&id, 4);
    }
    // The answer adds a fixed 172 bytes plus 4 per child, which must equal what these writes moved
    // for WriteObject's check to pass. Example: three children add 184.
    written += 172 + 4 * count;
    return written;
}

std::int32_t TSBasis3D::Load(TSObjectsStream* Stream)
{
    if (Stream == nullptr)
        return -1;
    TSObjectLock guard(*this);
    {
        // Detached and emptied before anything is read, so a failed load leaves no stale links.
        FramesGuard frames(FramesLock());
        SetParent(nullptr);
        SetChildCount(0);
        m_savedChildren.clear();
    }
    std::int32_t read = TSCustomChangeObject::Load(Stream);
    TSVector3D origin;
    TSMatrix3D matrix;
    TSMatrix3D inverse;
    Stream->Read(&origin, sizeof origin);
    Stream->Read(&matrix, sizeof matrix);
    Stream->Read(&inverse, sizeof inverse);
    std::int32_t count = 0;
    Stream->Read(&count, 4);
    const std::int64_t left = Stream->Remaining();
    // Guards against a damaged count: 1000 children with 40 bytes left in the record are refused
    // before any allocation.
    if (count < 0 || (left >= 0 && 4 * static_cast<std::int64_t>(count) > left))
        throw EStreamError(ObjectErrorText(this, sCantLoad, sInvalidValue));
    std::vector<std::uint32_t> saved(static_cast<std::size_t>(count));
    if (count > 0)
        Stream->Read(saved.data(), 4 * count);
    {
        // The inverse is taken as stored, not recomputed.
        std::lock_guard placement(m_placementLock);
        m_origin = origin;
        m_matrix = matrix;
        m_inverse = inverse;
    }
    // Kept for Link, which runs once every object has been loaded.
    m_savedChildren = std::move(saved);
    read += 172 + 4 * count;
    return read;
}

std::int32_t TSBasis3D::Link(TSObjectsStream* Stream)
{
    if (Stream == nullptr)
        return -1;
    std::vector<std::uint32_t> saved;
    {
        TSObjectLock guard(*this);
        // Swapped out, so a second Link finds nothing to resolve.
        saved.swap(m_savedChildren);
    }
    // Looked up first: FindObject may refuse an identity of another class.
    std::vector<TSBasis3D*> found(saved.size(), nullptr);
    // All identities are resolved before the tree lock is taken.
    for (std::size_t i = 0; i < saved.size(); ++i)
        found[i] = dynamic_cast<TSBasis3D*>(Stream->FindObject(saved[i], &TSBasis3D::ClassInfo));
    FramesGuard frames(FramesLock());
    // With no saved identities the current children stay as they are.
    if (!saved.empty()) {
        SetChildCount(0);
        for (TSBasis3D* child : found) {
            // Attached as AddChild would, but never taken from another parent:
            // a file must not build a cycle or give a frame two parents.
            const bool fits = child != nullptr && child != this && child->m_parent == nullptr && !IsDescendantOf(child);
            if (fits)
                Attach(child);
            else
                m_children.push_back(nullptr);
        }
    }
    // Counts every slot, including the empty ones left for unusable identities.
    return static_cast<std::int32_t>(m_children.size());
}
