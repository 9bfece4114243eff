#pragma once

// Rows of a layer handed to an output writer: contiguous or not, with meter
// reports in fixed steps.

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "jobs/MeterInfo.h"
#include "platform/errors/Exception.h"
#include "platform/files/MappedFile.h"

namespace exportrows {

// Reports rows to the meter in steps of about 4 MB of output, each step once,
// whatever pieces the threads finish together: every run makes the same reports.
class RowReports {
public:
    RowReports(CMeterInfoBase* meter, std::int64_t rowBytes, int height)
        : m_meter(meter),
          m_rowBytes(rowBytes),
          m_height(height),
          m_step(int(std::clamp<std::int64_t>((std::int64_t(4) << 20) / rowBytes, 1, std::max(height, 1))))
    {}
    void operator()(std::int64_t done)
    {
        const int rows = int(std::min<std::int64_t>(done / m_rowBytes, m_height));
        while (m_meter && m_shown < m_height && (rows >= m_shown + m_step || rows == m_height)) {
            m_shown = std::min(m_shown + m_step, m_height);
            m_meter->SetPos(m_shown - 1);
        }
    }

private:
    CMeterInfoBase* m_meter;
    std::int64_t m_rowBytes;
    int m_height;
    int m_step;
    int m_shown = 0;
};

// Whether the rows lie one after another in memory.
inline bool RowsAreContiguous(void* const* rows, int height, std::int64_t rowBytes)
{
    for (int y = 1; y < height; ++y)
        if (static_cast<const unsigned char*>(rows[y]) != static_cast<const unsigned char*>(rows[0]) + y * rowBytes)
            return false;
    return true;
}

// Bytes [b, e) of the rows laid end to end, into to; rows of a view are read
// through its file, no page of the view touched.
inline void CopyRows(void* const* rows, std::int64_t rowBytes, std::int64_t b, std::int64_t e, unsigned char* to)
{
    while (b < e) {
        const std::int64_t y = b / rowBytes, x = b % rowBytes;
        const std::int64_t n = std::min(e - b, rowBytes - x);
        plat::ReadMapped(to, static_cast<const unsigned char*>(rows[y]) + x, n);
        to += n;
        b += n;
    }
}

// Runs write, which copies bytes [data, data + length) into an output through the
// system. Where the system could not take them from data ("Bad address", said of the
// output), the rows' file is what failed: its failure is thrown, naming it.
template <class Write>
void WriteFromRows(const void* data, std::int64_t length, Write write)
{
    try {
        write();
    } catch (plat::FileException* e) {
        if (e->m_lOsError == EFAULT) {
            try {
                plat::ThrowIfViewUnreadable(data, length);
            } catch (...) {
                e->Delete();
                throw;
            }
        }
        throw;
    }
}

}  // namespace exportrows
