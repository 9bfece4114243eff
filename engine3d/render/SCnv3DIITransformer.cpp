/*
 * Keeps an ordered table of integer (X, Y) points behind m_lock. Callers can insert, delete and
 * move points while the X order holds. Evaluate reads the piecewise-linear curve through the
 * points with InterpolatePairs. The table is read and written as a 4-byte count followed by 4-byte
 * X, Y pairs. m_count is the number of live points and m_points may be longer. Every resize goes
 * through SetCount, which also fills any new slots.
 */
#include "engine3d/render/SCanvas3D.h"

#include "engine3d/model/GeneralProc.h"
#include "engine3d/render/SCanvas3DParts.h"

#include <algorithm>

using canvas3d::RoundUp;

// ---------------------------------------------------------------------------
// TSCnv3DIITransformer

constinit const TSClassInfo TSCnv3DIITransformer::ClassInfo{"TSCnv3DIITransformer", &TPersistent::ClassInfo, nullptr};

// Negative counts become 0 and counts above MaxCount are ignored. Storage follows RoundUp(N, 4),
// so counts that round alike keep the vector's size. New slots copy the point before them, or get
// a default pair at slot 0, so growing from 2 to 4 repeats point 1 twice. If allocation fails, the
// table is emptied before EOutOfMemory is thrown.
void TSCnv3DIITransformer::SetCount(std::int32_t N)
{
    N = std::max(N, 0);
    std::lock_guard guard(m_lock);
    if (N == m_count || N > MaxCount)
        return;
    try {
        const std::size_t capacity = static_cast<std::size_t>(RoundUp(N, 4));
        if (capacity != m_points.size()) {
            m_points.resize(capacity);
            m_points.shrink_to_fit();
        }
    } catch (const std::bad_alloc&) {
        Clear();
        throw EOutOfMemory();
    }
    for (std::int32_t i = m_count; i < N; ++i)
        m_points[i] = i > 0 ? m_points[i - 1] : TSIntPair{};
    m_count = N;
}

void TSCnv3DIITransformer::Clear()
{
    std::lock_guard guard(m_lock);
    m_points.clear();
    m_points.shrink_to_fit();
    m_count = 0;
}

// A null source empties the table, and a source of another class goes to TPersistent::Assign.
// std::scoped_lock takes both locks without deadlock when two objects assign to each other.
void TSCnv3DIITransformer::Assign(TPersistent* Source)
{
    if (Source == nullptr) {
        Clear();
        return;
    }
    if (!Source->InheritsFrom(&TSCnv3DIITransformer::ClassInfo)) {
        TPersistent::Assign(Source);
        return;
    }
    auto* source = static_cast<TSCnv3DIITransformer*>(Source);
    if (source == this)
        return;
    std::scoped_lock guard(m_lock, source->m_lock);
    try {
        m_points = source->m_points;
    } catch (const std::bad_alloc&) {
        Clear();
        throw EOutOfMemory();
    }
    m_count = source->m_count;
}

// Returns where X belongs: 0 at or before the first point, count past the last point. Otherwise it
// returns the index of an equal X met by the search, or of the first point above X. It reads
// without the lock; AddPoint and MovePoint call it while holding it.
std::int32_t TSCnv3DIITransformer::FindIndex(std::int32_t X) const
{
    const std::int32_t count = m_count;
    const TSIntPair* p = m_points.data();
    if (count == 0 || X <= p[0].X)
        return 0;
    if (X == p[count - 1].X)
        return count - 1;
    if (X > p[count - 1].X)
        return count;
    std::int32_t lo = 0;
    std::int32_t hi = count - 1;
    while (hi - lo > 1) {
        const std::int32_t mid = lo + (hi - lo) / 2;
        if (p[mid].X == X)
            return mid;
        if (p[mid].X < X)
            lo = mid;
        else
            hi = mid;
    }
    return hi;
}

// Returns the new index, or -1 when MaxCount points exist. An X equal to the first point's X is
// placed after it. SetCount raises m_count first, so the shift moves the old points from i on up
// by one.
std::int32_t TSCnv3DIITransformer::AddPoint(std::int32_t X, std::int32_t Y)
{
    std::lock_guard guard(m_lock);
    std::int32_t i = 0;
    if (m_count > 0) {
        i = FindIndex(X);
        if (i == 0 && X == m_points[0].X)
            i = 1;
    }
    if (m_count >= MaxCount)
        return -1;
    SetCount(m_count + 1);
    std::copy_backward(m_points.begin() + i, m_points.begin() + m_count - 1, m_points.begin() + m_count);
    m_points[i] = {X, Y};
    return i;
}

void TSCnv3DIITransformer::DeletePoint(std::int32_t Index)
{
    std::lock_guard guard(m_lock);
    if (Index < 0 || Index >= m_count)
        return;
    std::copy(m_points.begin() + Index + 1, m_points.begin() + m_count, m_points.begin() + Index);
    SetCount(m_count - 1);
}

// Returns the new index, or -1 for a bad Index. When the point moves right, one is taken off
// FindIndex's answer because the point leaves its old slot. For X {0, 10, 20, 30}, moving index 0
// to 25 gives FindIndex 3 and n 2, and the table becomes {10, 20, 25, 30}.
std::int32_t TSCnv3DIITransformer::MovePoint(std::int32_t Index, std::int32_t X, std::int32_t Y)
{
    std::lock_guard guard(m_lock);
    if (Index < 0 || Index >= m_count)
        return -1;
    if (X == m_points[Index].X) {
        m_points[Index].Y = Y;
        return Index;
    }
    std::int32_t n = FindIndex(X);
    if (X > m_points[Index].X)
        n -= 1;
    else if (n < m_count && X == m_points[n].X)
        n += 1;
    // A table loaded out of order must not send the point past the end.
    n = std::clamp(n, 0, m_count - 1);
    if (n > Index)
        std::copy(m_points.begin() + Index + 1, m_points.begin() + n + 1, m_points.begin() + Index);
    else if (n < Index)
        std::copy_backward(m_points.begin() + n, m_points.begin() + Index, m_points.begin() + Index + 1);
    m_points[n] = {X, Y};
    return n;
}

// An out-of-range index clamps to the nearest point, and an empty table gives 0.
std::int32_t TSCnv3DIITransformer::GetPointX(std::int32_t Index) const
{
    if (m_count == 0)
        return 0;
    return m_points[std::clamp(Index, 0, m_count - 1)].X;
}

std::int32_t TSCnv3DIITransformer::GetPointY(std::int32_t Index) const
{
    if (m_count == 0)
        return 0;
    return m_points[std::clamp(Index, 0, m_count - 1)].Y;
}

std::int32_t TSCnv3DIITransformer::Evaluate(std::int32_t X) const
{
    return InterpolatePairs(X, m_points.data(), m_count);
}

// Returns the byte size 4 + 8 * count; with a null Stream nothing is written but the size is still
// returned.
std::int32_t TSCnv3DIITransformer::SaveToStream(TSObjectsStream* Stream) const
{
    std::lock_guard guard(m_lock);
    const std::int32_t count = m_count;
    if (Stream != nullptr) {
        Stream->Write(&count, 4);
        for (std::int32_t i = 0; i < count; ++i) {
            Stream->Write(&m_points[i].X, 4);
            Stream->Write(&m_points[i].Y, 4);
        }
    }
    return 4 + 8 * count;
}

// The count is checked against MaxCount, and against the bytes left when Remaining is not
// negative, before any storage changes. A bad header therefore throws with the table untouched.
// Points are stored as read, without sorting.
std::int32_t TSCnv3DIITransformer::LoadFromStream(TSObjectsStream* Stream)
{
    if (Stream == nullptr)
        return 0;
    std::int32_t count = 0;
    Stream->Read(&count, 4);
    const std::int64_t remaining = Stream->Remaining();
    if (count < 0 || count > MaxCount || (remaining >= 0 && remaining < std::int64_t(count) * 8))
        throw EStreamError(ObjectErrorText(this, sCantLoad, sInvalidValue));
    std::lock_guard guard(m_lock);
    SetCount(count);
    for (std::int32_t i = 0; i < count; ++i) {
        Stream->Read(&m_points[i].X, 4);
        Stream->Read(&m_points[i].Y, 4);
    }
    return 4 + 8 * count;
}
