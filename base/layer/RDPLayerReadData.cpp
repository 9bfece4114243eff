// Window copy between layers with sample type conversion.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>
#include <string>

#include "platform/files/MappedFile.h"
#include "platform/threads/ParallelFor.h"
#include "files/MemoryMap.h"
#include "format/RowConvert.h"
#include "jobs/MeterInfoBase.h"
#include "layer/RDPExcept.h"
#include "layer/RDPLayer.h"

namespace {

constexpr std::int64_t kChunkBytes = 256 * 1024;  // bytes of a buffer copied through a file at a time

std::atomic<bool> g_copiesFromViewsForBench{false};

}  // namespace

void CRDPLayer::SetCopiesFromViewsForBench(bool on)
{
    g_copiesFromViewsForBench = on;
}

int CRDPLayer::ReadData(CRDPLayer* src, CPoint srcPos, CPoint dstPos, CSize size)
{
    if (m_bEmpty || src == nullptr || src->m_bEmpty)
        AfxThrowRDPExcept(RDP_EMPTY_LAYER);

    // Inclusive ends, in 64 bits so that no position or size can overflow them.
    const bool whole = size.cx == -1;
    const std::int64_t w = whole ? m_nWidth : size.cx;
    const std::int64_t h = whole ? m_nHeight : size.cy;
    const std::int64_t srcX = srcPos.x, srcY = srcPos.y, dstX = dstPos.x, dstY = dstPos.y;
    std::int64_t lastCol = srcX + w - 1, lastRow = srcY + h - 1;
    std::int64_t dstLastCol = dstX + w - 1, dstLastRow = dstY + h - 1;
    // Cut at the destination's edges, then at the source's.
    const auto cut = [](std::int64_t& last, std::int64_t& other, std::int64_t limit) {
        if (last >= limit) {
            other -= last - (limit - 1);
            last = limit - 1;
        }
    };
    cut(dstLastCol, lastCol, m_nWidth);
    cut(dstLastRow, lastRow, m_nHeight);
    cut(lastCol, dstLastCol, src->m_nWidth);
    cut(lastRow, dstLastRow, src->m_nHeight);
    if (srcX < 0 || srcY < 0 || dstX < 0 || dstY < 0)
        AfxThrowRDPExcept(RDP_NEGATIVE_COORD);
    if (lastCol < srcX || lastRow < srcY)
        return 1;
    RequireWritable();

    const auto convert = sample::GetRowConverter(src->m_nType, m_nType);
    const std::int64_t n = lastCol - srcX + 1;
    const std::int64_t rows = lastRow - srcY + 1;
    const int srcSize = src->m_nSampleSize;
    const int dstSize = m_nSampleSize;
    auto from = [&](std::int64_t i) { return src->m_pPixels + (srcY + i) * src->m_nRowSize + srcX * srcSize; };
    auto to = [&](std::int64_t i) { return m_pPixels + (dstY + i) * m_nRowSize + dstX * dstSize; };
    // A window moved within the same pixels is copied from its far end when it
    // lies behind its source, so no row is overwritten before it is read.
    const bool backwards = to(0) > from(0) && to(0) <= from(rows - 1) + n * srcSize;

    CMeterInfoBase* meter = m_pMeter;
    double oldLo = 0, oldHi = 0, oldPos = 0;
    try {
        if (meter) {
            meter->GetRange(&oldLo, &oldHi);
            meter->GetPos(&oldPos);
            if (lastRow != srcY)
                meter->SetRange(double(srcY), double(lastRow));
        }
        // Rows whose bytes meet no source byte may be written in any order, so a
        // large copy into another layer runs on the parallel loop, reporting rows
        // on this thread as they complete.
        const unsigned char* srcEnd = from(rows - 1) + n * srcSize;
        const unsigned char* dstEnd = to(rows - 1) + n * dstSize;
        const bool apart = dstEnd <= from(0) || srcEnd <= to(0);
        if (backwards || !apart) {
            for (std::int64_t k = 0; k < rows; ++k) {
                const std::int64_t i = backwards ? rows - 1 - k : k;
                convert(from(i), to(i), n);
                if (meter)
                    meter->SetPos(double(srcY + i));
            }
        } else {
            const int threads = plat::ParallelThreadsFor(rows * n * std::max(srcSize, dstSize));
            // A destination not in memory (a new layer; its middle page tells) is
            // written through its file from a buffer each thread keeps, its rows
            // read into another: the first touch of each page of a fresh mapping
            // costs, under some virtual machines, tens of times a copy of the page.
            // Rows in memory already are converted in place.
            const unsigned char* middle = to(rows / 2) + n * dstSize / 2;
            const bool through = !plat::IsInMemory(middle);
            // Pixels a piece of the buffers holds, rows that lie one after another
            // in a file taken together.
            const std::int64_t pixels = std::max<std::int64_t>(1, kChunkBytes / std::max(srcSize, dstSize));
            const std::int64_t segment = std::min(n, pixels);
            const bool srcBlock = srcX == 0 && n * srcSize == src->m_nRowSize;
            const bool dstBlock = dstX == 0 && n * dstSize == m_nRowSize;
            const bool same = src->m_nType == m_nType;  // the converter is a copy
            const std::int64_t together = n == segment ? std::max<std::int64_t>(1, pixels / n) : 1;
            // A piece holds at least a buffer's rows: a call per row costs more in
            // the file system than the copy of its bytes.
            std::int64_t grain = threads > 1 ? std::max<std::int64_t>(1, (std::int64_t(1) << 16) / n) : 1;
            if (through)
                grain = std::max(grain, together);
            plat::ParallelFor(
                rows, grain, threads,
                [&](std::int64_t first, std::int64_t end, int) {
                    if (!through && g_copiesFromViewsForBench.load(std::memory_order_relaxed)) {
                        for (std::int64_t i = first; i < end; ++i)
                            convert(from(i), to(i), n);
                        return;
                    }
                    // The source is read through its file whatever the destination:
                    // zeros that another thread's failed read left in its view are
                    // not its bytes, and a read that fails here is thrown, named.
                    if (!through && same) {
                        // A copy: the file's bytes go straight into the rows.
                        if (srcBlock && dstBlock)
                            plat::ReadMapped(to(first), from(first), (end - first) * n * srcSize);
                        else
                            for (std::int64_t i = first; i < end; ++i)
                                plat::ReadMapped(to(i), from(i), n * srcSize);
                        return;
                    }
                    unsigned char* in = ThreadBuffer(0, pixels * srcSize);
                    if (!through) {
                        for (std::int64_t i = first; i < end; ++i)
                            for (std::int64_t x = 0; x < n; x += segment) {
                                const std::int64_t len = std::min(segment, n - x);
                                plat::ReadMapped(in, from(i) + x * srcSize, len * srcSize);
                                convert(in, to(i) + x * dstSize, len);
                            }
                        return;
                    }
                    unsigned char* out = ThreadBuffer(1, pixels * dstSize);
                    // A copy reads the file straight into what is written.
                    unsigned char* read = same ? out : in;
                    for (std::int64_t i = first; i < end; i += together) {
                        const std::int64_t m = std::min(together, end - i);
                        for (std::int64_t x = 0; x < n; x += segment) {
                            const std::int64_t len = std::min(segment, n - x);
                            if (srcBlock && len == n)
                                plat::ReadMapped(read, from(i), m * n * srcSize);
                            else
                                for (std::int64_t r = 0; r < m; ++r)
                                    plat::ReadMapped(read + r * len * srcSize, from(i + r) + x * srcSize,
                                                     len * srcSize);
                            if (!same)
                                for (std::int64_t r = 0; r < m; ++r)
                                    convert(in + r * len * srcSize, out + r * len * dstSize, len);
                            if (dstBlock && len == n)
                                plat::WriteMapped(to(i), out, m * n * dstSize);
                            else
                                for (std::int64_t r = 0; r < m; ++r)
                                    plat::WriteMapped(to(i + r) + x * dstSize, out + r * len * dstSize, len * dstSize);
                        }
                    }
                },
                [&](std::int64_t done) {
                    if (meter)
                        meter->SetPos(double(srcY + done - 1));
                });
        }
        if (meter) {
            meter->SetRange(oldLo, oldHi);
            meter->SetPos(oldPos);
        }
    } catch (plat::Exception* e) {
        // A source that failed to read stays the failure of its file, named.
        if (dynamic_cast<plat::FileException*>(e) != nullptr)
            throw;
        RethrowAsRDPExcept(e);
    } catch (const std::bad_alloc&) {  // a thread's buffers
        AfxThrowRDPExcept(RDP_MEMORY);
    }
    return 1;
}
