/*
 * Keeps the grid's data and geometry without drawing anything: texts stored column by column, cell
 * colours row by row, titles, widths, edit modes, the active row and the scroll state (top row and
 * horizontal pixel offset). Geometry queries turn indices into pixels and back, counting each
 * column as its width plus one grid line and each row as its height plus one. Scroll positions
 * arrive 1-based, as a scroll bar shows them, and are stored 0-based. Most calls return 0, -1 or
 * empty results until InitList has succeeded.
 */
#include "controls/ListFrameModel.h"

#include <algorithm>
#include <climits>

namespace {

// Returned by reference for a title out of range.
const std::string kEmpty;

// Saturates 64-bit sums to int, so huge widths or offsets do not wrap.
int Clamp(long long v)
{
    return int(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

}  // namespace

bool CListFrameModel::InitList(int columns, bool noHeader, bool noGrid, int clientWidth, int clientHeight,
                               int rowHeight)
{
    // Rows, colours, active row and scroll are reset first, so a failed call leaves the model
    // without rows and not ready.
    m_bReady = false;
    m_cols.clear();
    m_colours.clear();
    m_nRows = 0;
    m_nActive = -1;
    m_nTop = 0;
    m_nOffset = 0;
    if (columns < 1)
        return false;
    m_editModes.assign(std::size_t(columns), 0);
    m_cols.assign(std::size_t(columns), {});
    m_titles.assign(std::size_t(columns), std::string());
    m_bNoHeader = noHeader;
    m_bNoGrid = noGrid;
    m_nColumns = columns;
    m_nClientWidth = std::max(clientWidth, 0);
    m_nClientHeight = std::max(clientHeight, 0);
    // The client is split evenly, less 2 per column: 400 pixels over 3 columns gives 131 each and
    // a total of 396.
    m_widths.assign(std::size_t(columns), m_nClientWidth / columns - 2);
    SumWidths();
    m_nRowHeight = rowHeight > 0 ? rowHeight : kDefaultRowHeight;
    // The header is one row plus 3 pixels, or nothing without a header.
    m_nHeaderHeight = noHeader ? 0 : m_nRowHeight + 3;
    // Each row takes its height plus one line: client 200, header 19, row 16 gives 181 / 17 = 10
    // rows.
    m_nRowsPerPage = std::max(0, (m_nClientHeight - m_nHeaderHeight) / (m_nRowHeight + 1));
    m_nVisibleRows = m_nRowsPerPage;
    m_bReady = true;
    return true;
}

void CListFrameModel::SetClientSize(int clientWidth, int clientHeight)
{
    m_nClientWidth = std::max(clientWidth, 0);
    m_nClientHeight = std::max(clientHeight, 0);
    m_nRowsPerPage = std::max(0, (m_nClientHeight - m_nHeaderHeight) / (m_nRowHeight + 1));
    UpdateBars();
    // UpdateBars runs before the clamps, so the top row is limited by the new visible count; the
    // offset may not exceed how far the total width overflows the client.
    m_nTop = std::clamp(m_nTop, 0, std::max(0, m_nRows - m_nVisibleRows));
    m_nOffset = int(std::clamp<long long>(m_nOffset, 0, std::max(0LL, (long long)m_nTotalWidth - m_nClientWidth)));
}

void CListFrameModel::SumWidths()
{
    long long total = 0;
    // Each column adds its width plus one grid line.
    for (int w : m_widths)
        total += (long long)w + 1;
    m_nTotalWidth = Clamp(total);
}

int CListFrameModel::SetColName(int col, const std::string& title, int width)
{
    if (!m_bReady || col < 0 || col >= m_nColumns)
        return 0;
    m_titles[std::size_t(col)] = title;
    // The width is stored as given and the total recomputed.
    m_widths[std::size_t(col)] = width;
    SumWidths();
    return 1;
}

void CListFrameModel::SetEditMode(int col, int mode)
{
    // -1 sets every column; other columns out of range are ignored.
    if (col == -1)
        std::fill(m_editModes.begin(), m_editModes.end(), mode);
    else if (col >= 0 && col < int(m_editModes.size()))
        m_editModes[std::size_t(col)] = mode;
}

int CListFrameModel::EditMode(int col) const
{
    return col >= 0 && col < int(m_editModes.size()) ? m_editModes[std::size_t(col)] : 0;
}

const std::string& CListFrameModel::Title(int col) const
{
    return col >= 0 && col < int(m_titles.size()) ? m_titles[std::size_t(col)] : kEmpty;
}

int CListFrameModel::Width(int col) const
{
    return col >= 0 && col < int(m_widths.size()) ? m_widths[std::size_t(col)] : 0;
}

// ---- rows and cells ------------------------------------------------------------------

int CListFrameModel::AddRow()
{
    if (!m_bReady)
        return 0;
    for (auto& col : m_cols)
        col.push_back(" ");
    m_colours.emplace_back(std::size_t(m_nColumns));
    ++m_nRows;
    // The first row becomes active.
    if (m_nRows == 1)
        m_nActive = 0;
    return m_nRows;
}

int CListFrameModel::InsertRow(int row)
{
    if (!m_bReady || row < 0)
        return -1;
    // A row at or past the end appends through AddRow and returns its index; otherwise empty texts
    // are inserted and the active index is not shifted.
    if (row >= m_nRows) {
        AddRow();
        return m_nRows - 1;
    }
    for (auto& col : m_cols)
        col.insert(col.begin() + row, std::string());
    m_colours.insert(m_colours.begin() + row, std::vector<CellColour>(std::size_t(m_nColumns)));
    ++m_nRows;
    return row;
}

int CListFrameModel::DeleteRow(int row)
{
    if (!m_bReady || row < 0 || row >= m_nRows || m_nRows == 0)
        return 0;
    for (auto& col : m_cols)
        col.erase(col.begin() + row);
    m_colours.erase(m_colours.begin() + row);
    --m_nRows;
    // The active index drops by one unless it is 0 or no rows remain: active 5 becomes 4.
    if (m_nRows == 0)
        m_nActive = -1;
    else if (m_nActive != 0)
        --m_nActive;
    // The top row is pulled back so the last page stays full where rows allow.
    if (m_nTop > m_nRows - m_nRowsPerPage)
        m_nTop = std::max(0, m_nRows - m_nRowsPerPage);
    return 1;
}

int CListFrameModel::DeleteAllRows()
{
    // Returns 0 when already empty; the horizontal offset is kept.
    if (!m_bReady || m_nRows == 0)
        return 0;
    for (auto& col : m_cols)
        col.clear();
    m_colours.clear();
    m_nRows = 0;
    m_nActive = -1;
    m_nTop = 0;
    return 1;
}

bool CListFrameModel::InRange(int col, int row) const
{
    return m_bReady && col >= 0 && col < m_nColumns && row >= 0 && row < m_nRows;
}

int CListFrameModel::SetItem(int col, int row, const std::string& text)
{
    if (!InRange(col, row))
        return 0;
    m_cols[std::size_t(col)][std::size_t(row)] = text;
    return 1;
}

std::string CListFrameModel::GetItem(int col, int row) const
{
    return InRange(col, row) ? m_cols[std::size_t(col)][std::size_t(row)] : std::string();
}

int CListFrameModel::GetIndex(int col, const std::string& text) const
{
    if (!m_bReady || col < 0 || col >= m_nColumns)
        return -1;
    const auto& texts = m_cols[std::size_t(col)];
    // The first match only; -1 when absent.
    const auto it = std::find(texts.begin(), texts.end(), text);
    return it == texts.end() ? -1 : int(it - texts.begin());
}

const std::vector<std::string>* CListFrameModel::GetCol(int col) const
{
    // Points at the model's own column rather than a copy.
    return m_bReady && col >= 0 && col < m_nColumns ? &m_cols[std::size_t(col)] : nullptr;
}

void CListFrameModel::SetItemColor(int col, int row, ColorRef colour)
{
    if (InRange(col, row))
        m_colours[std::size_t(row)][std::size_t(col)] = CellColour{colour, true};
}

void CListFrameModel::ClearItemColor(int col, int row)
{
    if (InRange(col, row))
        m_colours[std::size_t(row)][std::size_t(col)].set = false;
}

int CListFrameModel::ColorIsNoWhite(int col, int row) const
{
    return InRange(col, row) && m_colours[std::size_t(row)][std::size_t(col)].set ? 1 : 0;
}

CListFrameModel::ColorRef CListFrameModel::ItemColor(int col, int row) const
{
    // Unset or out-of-range cells report 0xFFFFFF.
    return ColorIsNoWhite(col, row) ? m_colours[std::size_t(row)][std::size_t(col)].colour : 0xFFFFFF;
}

// ---- geometry ------------------------------------------------------------------------

int CListFrameModel::ColumnX(int col) const
{
    // Starts at minus the offset and adds width + 1 for each earlier column: widths 100 and 80
    // with offset 30 put column 2 at 152.
    long long x = -(long long)m_nOffset;
    for (int i = 0; i < col && i < m_nColumns; ++i)
        x += (long long)m_widths[std::size_t(i)] + 1;
    return Clamp(x);
}

int CListFrameModel::RowY(int row) const
{
    // Rows above the top one get negative y: header 19, row height 16, top 5 put row 7 at 19 + 2 *
    // 17 = 53.
    return Clamp((long long)m_nHeaderHeight + ((long long)row - m_nTop) * (m_nRowHeight + 1));
}

int CListFrameModel::Border(int col) const
{
    // The x just right of the column's grid line; col must be a valid column.
    return Clamp((long long)ColumnX(col) + m_widths[std::size_t(col)] + 1);
}

bool CListFrameModel::PlanActive(int& row, bool& invalidate)
{
    invalidate = false;
    if (!m_bReady)
        return false;
    // A row past the end clamps to the last; with no rows that is -1 and the call fails.
    if (row >= m_nRows)
        row = m_nRows - 1;
    if (row < 0)
        return false;
    // Scrolls minimally, so the row becomes the top or the last visible one: 10 visible, top 0,
    // row 15 gives top 6.
    if (row < m_nTop) {
        m_nTop = row;
        invalidate = true;
    } else if (row > m_nTop + m_nVisibleRows - 1 && row != 0) {
        m_nTop = std::max(0, row - m_nVisibleRows + 1);
        invalidate = true;
    }
    return true;
}

bool CListFrameModel::VisibleActiveIndex()
{
    if (m_nActive < 0)
        return false;
    // An active row out of view sets the top to active minus the visible count: active 30 with 10
    // visible gives top 20.
    if (m_nActive > m_nTop + m_nVisibleRows || m_nActive < m_nTop)
        m_nTop = std::max(0, m_nActive - m_nVisibleRows);
    return true;
}

// ---- scrolling -----------------------------------------------------------------------

bool CListFrameModel::VScroll(int code, int pos)
{
    // Works in 1-based positions and stores the top as position - 1.
    const int old = m_nTop + 1;
    long long p = old;
    switch (code) {
    case SB_LINEUP: p = old - 1LL; break;
    case SB_LINEDOWN: p = old + 1LL; break;
    case SB_PAGEUP: p = (long long)old - m_nRowsPerPage; break;
    case SB_PAGEDOWN: p = (long long)old + m_nRowsPerPage; break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: p = pos; break;
    // 0 clamps to position 1 below.
    case SB_TOP: p = 0; break;
    case SB_BOTTOM: p = m_nRows; break;
    default: break;
    }
    // Without rows the range is empty: the top row stays 0.
    p = std::clamp<long long>(p, 1, std::max(1, m_nRows));
    m_nTop = int(p - 1);
    // The top stays where a full page still fits: 50 rows with 10 visible allow at most 40.
    if (m_nTop > m_nRows - m_nVisibleRows)
        m_nTop = std::max(0, m_nRows - m_nVisibleRows);
    // True only when the top row changed, so callers repaint only then.
    return m_nTop + 1 != old;
}

bool CListFrameModel::HScroll(int code, int pos)
{
    const int old = m_nOffset + 1;
    long long p = old;
    switch (code) {
    // Line steps are 5 pixels and page steps the client width.
    case SB_LINEUP: p = old - 5LL; break;
    case SB_LINEDOWN: p = old + 5LL; break;
    case SB_PAGEUP: p = (long long)old - m_nClientWidth; break;
    case SB_PAGEDOWN: p = (long long)old + m_nClientWidth; break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: p = pos; break;
    case SB_TOP: p = 1; break;
    case SB_BOTTOM: p = m_nTotalWidth; break;
    default: break;
    }
    p = std::clamp<long long>(p, 1, std::max(1, m_nTotalWidth));
    // Columns narrower than the client leave nothing to scroll: the offset stays 0.
    m_nOffset = int(std::clamp<long long>(p - 1, 0, std::max(0LL, (long long)m_nTotalWidth - m_nClientWidth)));
    // True only when the offset changed.
    return m_nOffset + 1 != old;
}

void CListFrameModel::UpdateBars()
{
    // One row fewer counts as visible when the columns are wider than the client.
    m_nVisibleRows = std::max(0, m_nTotalWidth > m_nClientWidth ? m_nRowsPerPage - 1 : m_nRowsPerPage);
}

CListFrameModel::Bar CListFrameModel::VertBar() const
{
    // SyncBars narrows this maximum so a full page stays in view.
    return Bar{1, m_nRows, m_nVisibleRows, m_nTop + 1};
}

CListFrameModel::Bar CListFrameModel::HorzBar() const
{
    return Bar{1, Clamp((long long)m_nTotalWidth + 1), m_nClientWidth, m_nOffset + 1};
}

// ---- mouse ---------------------------------------------------------------------------

int CListFrameModel::BorderAt(int x) const
{
    for (int i = 0; i < m_nColumns; ++i) {
        const int border = Border(i);
        // A hit within one pixel either side of a border; the first matching column wins.
        if ((long long)border - 1 <= x && x <= (long long)border + 1)
            return i;
    }
    return -1;
}

int CListFrameModel::ColumnAt(int x) const
{
    // The first column whose border lies more than 3 pixels right of x; with a border at 101, x 97
    // gives column 0 and x 98 the next; points past every column fall to the last.
    for (int i = 0; i < m_nColumns; ++i)
        if ((long long)Border(i) - 3 > x)
            return i;
    return m_nColumns - 1;
}

int CListFrameModel::RowAt(int y) const
{
    if (y < m_nHeaderHeight)
        return -1;
    // Not limited to existing rows: header 19, row height 16, top 0 map y 53 to row 2.
    return m_nTop + (y - m_nHeaderHeight) / (m_nRowHeight + 1);
}

int CListFrameModel::DragLineBottom() const
{
    // The bottom of the last row, counted from the top row.
    return Clamp((long long)m_nHeaderHeight + (long long)(m_nRowHeight + 1) * (m_nRows - m_nTop));
}

int CListFrameModel::EndDrag(int col, int dx)
{
    if (col < 0 || col >= m_nColumns)
        return 0;
    int& w = m_widths[std::size_t(col)];
    const long long next = (long long)w + dx;
    // A width that would go negative becomes 2.
    w = next < 0 ? 2 : Clamp(next);
    SumWidths();
    // If the columns no longer reach the client's right, the offset falls by the gap, not below 0:
    // total 500, offset 200, client 400 gives shown 300 and offset 100.
    const long long shown = (long long)m_nTotalWidth - m_nOffset;
    if (m_nClientWidth > shown)
        m_nOffset = int(std::max(0LL, m_nOffset - (m_nClientWidth - shown)));
    return w;
}

// ---- keys ----------------------------------------------------------------------------

CListFrameModel::KeyAction CListFrameModel::Key(int vk) const
{
    KeyAction a;
    switch (vk) {
    case 13:
        break;
    case 33:
        // A page moves rows per page minus one, keeping one row of overlap; 0 bounds it below
        // here, PlanActive bounds it above.
        a.activate = std::max(0, m_nActive - m_nRowsPerPage + 1);
        a.notice = 38;
        break;
    case 34:
        a.activate = m_nActive + m_nRowsPerPage - 1;
        a.notice = 38;
        break;
    case 38:
        // At the first or last row these codes leave the action empty.
        if (m_nActive > 0) {
            a.activate = m_nActive - 1;
            a.notice = 38;
        }
        break;
    case 40:
        if (m_nActive < m_nRows - 1) {
            a.activate = m_nActive + 1;
            a.notice = 38;
        }
        break;
    default:
        // Any other code becomes the notice without choosing a row.
        a.notice = vk;
        break;
    }
    return a;
}
