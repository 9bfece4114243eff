/*
 * Implements a grid widget that draws itself from a CListFrameModel, which holds the cells,
 * widths, scroll position and active row. Mouse, wheel, key and scroll-bar handlers turn events
 * into model calls, then repaint and call SyncBars so the two Qt scroll bars mirror the model.
 * Notices go through Post to the nearest ancestor with a platform handle, with lParam the grid.
 * InitList creates the in-place editor on its first call; OpenEditor shows it over one cell,
 * CommitEditor writes each change back, and scrolling, a press or the editor's own focus loss hide
 * it.
 */
#include "controls/ListFrame.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>
#include <algorithm>
#include <cstdlib>

#include "platform/dialogs/Dialog.h"
#include "platform/windows/VirtualKey.h"
#include "controls/ControlMessages.h"
#include "controls/DisEdit.h"

namespace {

// The style's scroll-bar width; GridRect and PlaceBars both use it, so the bars and the drawing
// area do not overlap.
int BarExtent()
{
    return QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
}

// The first window from w up that has a handle.
plat::WindowHandle NoticeTarget(const QWidget* w)
{
    // A widget without a handle defers to its parent.
    for (; w; w = w->parentWidget())
        if (plat::WindowHandle h = plat::WindowHandle::Of(w))
            return h;
    // Reached when no widget on the chain has a handle.
    return {};
}

}  // namespace

CListFrame::CListFrame(QWidget* parent) : plat::BufferedWindow(parent)
{
    // The attached procedure answers every message with 0; the handle is closed in the destructor.
    m_hWnd = plat::WindowHandle::Attach(this, [](unsigned, plat::WParam, plat::LParam) { return plat::LResult(0); });
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    // Both bars are built alike; index 0 is horizontal and 1 vertical, as in m_pBar and Bar().
    for (plat::ScrollBar bar : {plat::SB_HORZ, plat::SB_VERT}) {
        auto* sb = new QScrollBar(bar == plat::SB_HORZ ? Qt::Horizontal : Qt::Vertical, this);
        // The bars take no focus, so keys keep reaching the grid.
        sb->setFocusPolicy(Qt::NoFocus);
        // Every user action on a bar goes through OnBarAction, which lets the model decide the new
        // position.
        QObject::connect(sb, &QAbstractSlider::actionTriggered, this, [this, bar](int a) { OnBarAction(bar, a); });
        m_pBar[bar == plat::SB_VERT] = sb;
    }
    // Fills the square where the two bars meet.
    m_pBarCorner = new QWidget(this);
    m_pBarCorner->setBackgroundRole(QPalette::Button);
    m_pBarCorner->setAutoFillBackground(true);
    // The model is not ready yet, so SyncBars leaves both bars disabled.
    PlaceBars();
    SyncBars();
}

CListFrame::~CListFrame()
{
    m_hWnd.Close();
}

CListFrame* CListFrame::SubclassDlgItem(unsigned id, plat::Dialog* dialog)
{
    // Null without a dialog or without control id in it; otherwise the new grid, parented to the
    // dialog, takes the control's place.
    if (!dialog || !dialog->Control(id))
        return nullptr;
    auto* grid = new CListFrame(dialog);
    dialog->ReplaceControl(id, grid);
    return grid;
}

plat::Rect CListFrame::GridRect() const
{
    const int ext = BarExtent();
    // Clamped at zero, so a widget smaller than a bar gives an empty rectangle: width 10 with a
    // 16-pixel bar gives right 0.
    return plat::Rect{0, 0, std::max(width() - ext, 0), std::max(height() - ext, 0)};
}

void CListFrame::Post(unsigned msg, plat::WParam wParam) const
{
    // lParam carries the grid's own address so the receiver can tell grids apart; the search
    // starts at the parent.
    NoticeTarget(parentWidget()).PostMessage(msg, wParam, plat::LParam(this));
}

// ---- set-up --------------------------------------------------------------------------

int CListFrame::InitList(QWidget* owner, int columns, int noHeader, int noGrid)
{
    // Hides any open editor first, since the model is about to drop its cells.
    CloseEditor();
    // The editor is made only once and reused; the event filter lets eventFilter close it on focus
    // loss, and each text change commits at once.
    if (!m_pEditor) {
        m_pEditor = new CDisEdit(this);
        m_pEditor->Create(0, plat::Rect{0, 0, 50, 20}, this, kEditorId);
        m_pEditor->hide();
        m_pEditor->SetFont(font(), false);
        m_pEditor->SetChangeHandler([this] { CommitEditor(); });
        m_pEditor->installEventFilter(this);
    }
    m_pOwner = owner;
    m_bDragging = false;
    m_nDragCol = -1;
    // The model derives default column widths and rows per page from this area without the bars.
    const plat::Rect grid = GridRect();
    // Fewer than one column leaves the model not ready and returns 0.
    if (!m_model.InitList(columns, noHeader != 0, noGrid != 0, grid.Width(), grid.Height()))
        return 0;
    // Sets the visible row count, which depends on whether the columns overflow the width.
    m_model.UpdateBars();
    return 1;
}

int CListFrame::SetColName(int col, const std::string& title, int width)
{
    return m_model.SetColName(col, title, width);
}

int CListFrame::SetItem(int col, int row, const std::string& text)
{
    // 0 for a cell out of range or a model not ready, leaving the editor untouched.
    if (!m_model.SetItem(col, row, text))
        return 0;
    // Only the cell being edited goes into the editor: another cell's text would flow
    // through it into the edited cell.
    if (m_bEditorShown && col == m_nEditCol && row == m_nEditRow)
        m_pEditor->SetWindowText(text);
    return 1;
}

int CListFrame::GetEditItem(int* col, int* row) const
{
    // Answers only while the editor is shown; a null out-pointer is skipped.
    if (!m_bEditorShown)
        return 0;
    if (col)
        *col = m_nEditCol;
    if (row)
        *row = m_nEditRow;
    return 1;
}

int CListFrame::GetLastEditItem(int* col, int* row) const
{
    // The edit coordinates stay set after the editor closes, so this answers until the cell no
    // longer exists.
    if (!m_model.InRange(m_nEditCol, m_nEditRow))
        return 0;
    if (col)
        *col = m_nEditCol;
    if (row)
        *row = m_nEditRow;
    return 1;
}

int CListFrame::EnableWindow(int enable)
{
    // m_bEnabled picks the white or light fill when painting; the result is 1 when the widget was
    // disabled before this call.
    m_bEnabled = enable != 0;
    const bool wasDisabled = !isEnabled();
    setEnabled(m_bEnabled);
    Invalidate();
    return wasDisabled ? 1 : 0;
}

// ---- painting ------------------------------------------------------------------------

void CListFrame::OnPaint(plat::DeviceContext& dc)
{
    // Before InitList only the background is filled, clipped to the dirty area.
    if (!m_model.Ready()) {
        dc.FillRect(dc.GetClipBox(), m_bEnabled ? 0xFFFFFF : m_crLight);
        SyncBars();
        return;
    }
    UpdateList(&dc, true);
}

int CListFrame::RectPaint(plat::DeviceContext& dc, const plat::Rect& rc)
{
    // Draws a raised box: black bottom and right, light top and left, then an inner shadow bottom
    // and right and white top and left, and fills the inside with the grid colour.
    const int l = rc.left, t = rc.top, r = rc.right, b = rc.bottom;
    const plat::Pen old = dc.SelectPen(plat::Pen{plat::Pen::Solid, 1, 0});
    dc.MoveTo(l, b);
    dc.LineTo(r, b);
    dc.LineTo(r, t);
    dc.SelectPen(plat::Pen{plat::Pen::Solid, 1, m_crLight});
    dc.LineTo(l, t);
    dc.LineTo(l, b);
    dc.SelectPen(plat::Pen{plat::Pen::Solid, 1, m_crShadow});
    dc.MoveTo(l + 1, b - 1);
    dc.LineTo(r - 1, b - 1);
    dc.LineTo(r - 1, t + 1);
    dc.SelectPen(plat::Pen{plat::Pen::Solid, 1, 0xFFFFFF});
    dc.LineTo(l + 1, t + 1);
    dc.LineTo(l + 1, b - 1);
    dc.FillRect(plat::Rect{l + 2, t + 2, r - 1, b - 1}, m_crGrid);
    // Restores the caller's pen, which UpdateList relies on for grid lines.
    dc.SelectPen(old);
    return 1;
}

void CListFrame::DrawRow(plat::DeviceContext& dc, int row, bool active)
{
    const CListFrameModel& m = m_model;
    const plat::Rect grid = GridRect();
    const int y = m.RowY(row), rh = m.RowHeight();
    // The active row uses m_crActive, which the focus handlers switch, and white text.
    const plat::ColorRef back = active ? m_crActive : (m_bEnabled ? 0xFFFFFF : m_crLight);
    const plat::ColorRef ink = active ? 0xFFFFFF : 0;
    // The fill spans all columns up to one pixel before TotalWidth, even past the grid's right
    // edge.
    dc.FillRect(plat::Rect{0, y, m.TotalWidth() - 1, y + rh}, back);
    dc.SetBkMode(plat::TRANSPARENT);
    for (int col = 0; col < m.Columns(); ++col) {
        const int x = m.ColumnX(col), w = m.Width(col);
        plat::ColorRef textColour = ink;
        // A cell with its own colour fills its area and its text takes the inverted colour: a fill
        // of 0x0000FF gets text 0xFFFF00.
        if (m.ColorIsNoWhite(col, row)) {
            const plat::ColorRef colour = m.ItemColor(col, row);
            dc.FillRect(plat::Rect{x, y, x + w, y + rh}, colour);
            textColour = colour ^ 0xFFFFFF;
        }
        dc.SetTextColor(textColour);
        const plat::Rect cell{x + 1, y, x + w - 1, y + rh};
        // The clip keeps text inside its cell and the grid; the grid clip is restored right after.
        dc.SelectClipRect(plat::Rect{std::max(cell.left, 0), cell.top, std::min(cell.right, grid.right),
                                     std::min(cell.bottom, grid.bottom)});
        dc.DrawText(m.GetItem(col, row), cell, plat::DT_LEFT);
        dc.SelectClipRect(grid);
        if (!m.NoGrid()) {
            // The column's right line, drawn with the pen the caller selected.
            dc.MoveTo(x + w, y);
            dc.LineTo(x + w, y + rh);
        }
        // Columns after the one reaching the grid's right edge are not drawn.
        if (x + w + 1 >= grid.right)
            break;
    }
    // Line under the row.
    if (!m.NoGrid()) {
        dc.MoveTo(0, y + rh);
        dc.LineTo(m.TotalWidth() - 1, y + rh);
    }
}

void CListFrame::UpdateList(plat::DeviceContext* given, bool erase, int a, int b)
{
    // Visible rows are recomputed first, since they depend on column widths and client size.
    m_model.UpdateBars();
    // Draws only when ready and when a or b is -1; otherwise only the bars are synced.
    if (m_model.Ready() && (a == -1 || b == -1)) {
        std::unique_ptr<plat::DeviceContext> own;
        // Without a given context one is made for the widget and freed at the end of this block.
        if (!given)
            own = std::make_unique<plat::DeviceContext>(*this);
        plat::DeviceContext& dc = given ? *given : *own;
        const CListFrameModel& m = m_model;
        const plat::Rect grid = GridRect();
        dc.SelectClipRect(grid);
        const plat::Pen oldPen = dc.SelectPen(plat::Pen{plat::Pen::Solid, 1, m_crGrid});
        const QFont oldFont = dc.SelectFont(font());
        if (erase)
            dc.FillRect(grid, m_bEnabled ? 0xFFFFFF : m_crLight);
        if (!m.NoHeader()) {
            dc.SetBkMode(plat::TRANSPARENT);
            dc.SetTextColor(0);
            // Each title gets a raised box and text inset by 2 pixels; RectPaint leaves its pen,
            // so the grid pen is selected again after each title.
            for (int col = 0; col < m.Columns(); ++col) {
                const int x = m.ColumnX(col), w = m.Width(col);
                RectPaint(dc, plat::Rect{x, 0, x + w, m.HeaderHeight() - 1});
                const plat::Rect title{x + 2, 2, x + w - 2, m.HeaderHeight() - 3};
                dc.SelectClipRect(plat::Rect{std::max(title.left, 0), title.top, std::min(title.right, grid.right),
                                             title.bottom});
                dc.DrawText(m.Title(col), title, plat::DT_LEFT);
                dc.SelectClipRect(grid);
                dc.SelectPen(plat::Pen{plat::Pen::Solid, 1, m_crGrid});
                if (x + w + 1 >= grid.right)
                    break;
            }
        }
        // Rows from the top one down, stopping once the next row would start at or below the
        // grid's bottom.
        for (int row = m.TopRow(); row < m.Rows(); ++row) {
            DrawRow(dc, row, row == m.ActiveRow());
            if (m.RowY(row + 1) >= grid.bottom)
                break;
        }
        dc.SelectPen(oldPen);
        dc.SelectFont(oldFont);
        dc.SelectClipNone();
    }
    SyncBars();
}

int CListFrame::SetActiveIndex(int row)
{
    const int old = m_model.ActiveRow();
    bool invalidate = false;
    // PlanActive clamps row to the last row and may move the top row into view, setting invalidate
    // when it does; it fails when not ready, without rows or for a negative row.
    if (!m_model.PlanActive(row, invalidate))
        return 0;
    // When the old active row sits just above the top row and grid lines are drawn, the whole
    // widget repaints instead of two rows.
    if (old == m_model.TopRow() - 1 && !m_model.NoGrid()) {
        m_model.SetActiveRow(row);
        Invalidate();
        return 1;
    }
    {
        // Repaints only the old row plain and the new one active, inside the grid area; the model
        // still holds the old active row while this draws.
        plat::DeviceContext dc(*this, GridRect());
        dc.SelectPen(plat::Pen{plat::Pen::Solid, 1, m_crGrid});
        dc.SelectFont(font());
        if (old >= 0 && old < m_model.Rows())
            DrawRow(dc, old, false);
        DrawRow(dc, row, true);
    }
    m_model.SetActiveRow(row);
    // A scroll made by PlanActive shifted every row, so all must repaint.
    if (invalidate)
        Invalidate();
    // The editor repaints itself on top of the rows just drawn.
    if (m_bEditorShown)
        m_pEditor->update();
    SyncBars();
    return 1;
}

int CListFrame::VisibleActiveIndex()
{
    // 0 without an active row; otherwise the model may move the top row and the widget repaints at
    // once.
    if (!m_model.VisibleActiveIndex())
        return 0;
    Invalidate();
    UpdateWindow();
    return 1;
}

// ---- scroll bars ---------------------------------------------------------------------

void CListFrame::PlaceBars()
{
    // Horizontal bar along the bottom, vertical along the right, corner square where they meet;
    // sizes clamp at 0 for tiny widgets.
    const int ext = BarExtent();
    const int w = width(), h = height();
    m_pBar[0]->setGeometry(0, std::max(h - ext, 0), std::max(w - ext, 0), ext);
    m_pBar[1]->setGeometry(std::max(w - ext, 0), 0, ext, std::max(h - ext, 0));
    m_pBarCorner->setGeometry(std::max(w - ext, 0), std::max(h - ext, 0), ext, ext);
}

void CListFrame::SyncBars()
{
    for (plat::ScrollBar bar : {plat::SB_HORZ, plat::SB_VERT}) {
        QScrollBar* sb = m_pBar[bar == plat::SB_VERT];
        // The model's bars count from 1: the position is the top row + 1 or the offset + 1.
        const CListFrameModel::Bar b = bar == plat::SB_VERT ? m_model.VertBar() : m_model.HorzBar();
        // The last position the handlers allow: the page may not run past the end.
        const int last = bar == plat::SB_VERT ? std::max(b.nMin, m_model.Rows() - m_model.VisibleRows() + 1)
                                              : std::max(b.nMin, m_model.TotalWidth() - m_model.ClientWidth() + 1);
        // Setting range and value must not emit signals back into the handlers.
        const QSignalBlocker block(sb);
        sb->setRange(b.nMin, last);
        sb->setPageStep(std::max(b.nPage, 1));
        // Vertical steps by rows, horizontal by 5 pixels, as the model's line steps do.
        sb->setSingleStep(bar == plat::SB_VERT ? 1 : 5);
        sb->setValue(b.nPos);
        // A bar is disabled while the model is not ready or when there is nothing to scroll.
        sb->setEnabled(m_model.Ready() && last > b.nMin);
        sb->show();
    }
}

void CListFrame::OnBarAction(plat::ScrollBar bar, int action)
{
    QScrollBar* sb = m_pBar[bar == plat::SB_VERT];
    // Maps the slider action to the model's scroll code; any other action returns without
    // scrolling.
    int code = -1;
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub: code = CListFrameModel::SB_LINEUP; break;
    case QAbstractSlider::SliderSingleStepAdd: code = CListFrameModel::SB_LINEDOWN; break;
    case QAbstractSlider::SliderPageStepSub: code = CListFrameModel::SB_PAGEUP; break;
    case QAbstractSlider::SliderPageStepAdd: code = CListFrameModel::SB_PAGEDOWN; break;
    case QAbstractSlider::SliderToMinimum: code = CListFrameModel::SB_TOP; break;
    case QAbstractSlider::SliderToMaximum: code = CListFrameModel::SB_BOTTOM; break;
    case QAbstractSlider::SliderMove: code = CListFrameModel::SB_THUMBTRACK; break;
    default: return;
    }
    // sliderPosition already reflects the action; only thumb tracking uses it, as the 1-based
    // target.
    const int pos = sb->sliderPosition();
    bar == plat::SB_HORZ ? OnHScroll(code, pos) : OnVScroll(code, pos);
    // Only the handler moves the position; the bar shows where it went.
    sb->setSliderPosition(bar == plat::SB_VERT ? m_model.TopRow() + 1 : m_model.Offset() + 1);
}

void CListFrame::OnVScroll(int code, int pos)
{
    // Any scroll hides the editor, whose cell would otherwise move from under it.
    CloseEditor();
    if (m_model.VScroll(code, pos)) {
        // Vertical scrolls repaint at once; horizontal ones only schedule a repaint.
        Invalidate();
        UpdateWindow();
    }
    SyncBars();
}

void CListFrame::OnHScroll(int code, int pos)
{
    CloseEditor();
    if (m_model.HScroll(code, pos))
        Invalidate();
    SyncBars();
}

void CListFrame::resizeEvent(QResizeEvent* event)
{
    plat::BufferedWindow::resizeEvent(event);
    // Bars move first so GridRect agrees with them; the model then recomputes rows per page and
    // clamps its top row and offset to the new size.
    PlaceBars();
    if (m_model.Ready()) {
        const plat::Rect grid = GridRect();
        m_model.SetClientSize(grid.Width(), grid.Height());
        Invalidate();
    }
    SyncBars();
}

void CListFrame::wheelEvent(QWheelEvent* event)
{
    // Not ready: the event goes on to the parent.
    if (!m_model.Ready()) {
        event->ignore();
        return;
    }
    event->accept();
    // A notch is 120 eighths of a degree; finer wheels add up to one.
    m_nWheelRest += event->angleDelta().y();
    // A rest of 200 gives one notch and keeps 80 for the next event; negative turns round toward
    // zero the same way.
    const int notches = m_nWheelRest / 120;
    m_nWheelRest -= notches * 120;
    if (notches == 0)
        return;
    // Each notch scrolls the system's wheel line count, at least one.
    const int lines = std::abs(notches) * std::max(1, QApplication::wheelScrollLines());
    CloseEditor();
    bool moved = false;
    for (int i = 0; i < lines; ++i)
        moved = m_model.VScroll(notches > 0 ? CListFrameModel::SB_LINEUP : CListFrameModel::SB_LINEDOWN, 0) || moved;
    if (moved)
        Invalidate();
    SyncBars();
}

// ---- mouse ---------------------------------------------------------------------------

void CListFrame::DrawDragLine(int x)
{
    // The inverting raster operation means drawing the same x twice erases the line, which
    // mouseMoveEvent uses to move it; it runs from the top to the last row's bottom, clipped to
    // the grid.
    plat::DeviceContext dc(*this, GridRect());
    dc.SelectPen(plat::Pen{plat::Pen::Solid, 1, 0});
    dc.SetROP2(plat::R2_NOT);
    dc.MoveTo(x, 0);
    dc.LineTo(x, m_model.DragLineBottom());
}

void CListFrame::mousePressEvent(QMouseEvent* event)
{
    // Other buttons, or a model not ready, go to the base class.
    if (!m_model.Ready() || event->button() != Qt::LeftButton) {
        plat::BufferedWindow::mousePressEvent(event);
        return;
    }
    const QPoint at = event->position().toPoint();
    // Remembered so mouseDoubleClickEvent can tell whether its press already arrived.
    m_ptLastPress = at;
    Press(at.x(), at.y());
}

void CListFrame::Press(int x, int y)
{
    CloseEditor();
    setFocus(Qt::MouseFocusReason);
    if (!m_bDragging) {
        // A press within one pixel of a column's right border starts a width drag instead of
        // choosing a row.
        const int col = m_model.BorderAt(x);
        if (col >= 0) {
            // The press holds the mouse until its release.
            m_bDragging = true;
            m_nDragCol = col;
            m_nStartX = m_nLastX = x;
            DrawDragLine(x);
            return;
        }
    }
    // The column is recorded even for header presses; a double click opens the editor in it.
    m_nLastActiveCol = m_model.ColumnAt(x);
    // Header presses and presses during a drag change no row.
    if (!m_bDragging && y >= m_model.HeaderHeight()) {
        // RowAt may return a row past the last; SetActiveIndex then clamps to the last row.
        const int r = m_model.RowAt(y);
        // Pressing the active row posts SAMEROW; any other row posts ROW before the selection
        // moves.
        if (r == m_model.ActiveRow()) {
            Post(WM_LISTFRAME_SAMEROW, 38);
        } else {
            Post(WM_LISTFRAME_ROW, 38);
            SetActiveIndex(r);
        }
    }
}

void CListFrame::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_model.Ready() || m_model.Columns() == 0)
        return;
    const int x = event->position().toPoint().x();
    // While dragging, the old line is erased by drawing it again and the new one drawn.
    if (m_bDragging) {
        DrawDragLine(m_nLastX);
        DrawDragLine(x);
        m_nLastX = x;
        return;
    }
    // Otherwise the cursor shows where a press would start a width drag.
    setCursor(m_model.BorderAt(x) >= 0 ? Qt::SizeHorCursor : Qt::ArrowCursor);
}

void CListFrame::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_bDragging && event->button() == Qt::LeftButton) {
        setCursor(Qt::ArrowCursor);
        m_bDragging = false;
        // The width changes by the whole horizontal travel since the press; the model may pull the
        // offset back if the columns shrank.
        m_model.EndDrag(m_nDragCol, event->position().toPoint().x() - m_nStartX);
        m_nDragCol = -1;
        Invalidate();
        SyncBars();
    }
    plat::BufferedWindow::mouseReleaseEvent(event);
}

void CListFrame::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (!m_model.Ready() || event->button() != Qt::LeftButton)
        return;
    // A double click whose second press did not come first (synthesized input) acts
    // as that press.
    const QPoint at = event->position().toPoint();
    if (at != m_ptLastPress) {
        m_ptLastPress = at;
        Press(at.x(), at.y());
        // A double click landing on a border only starts the drag.
        if (m_bDragging)
            return;
    }
    // Posts 13, as Enter does, then opens the editor on the column last pressed in the active row;
    // a column with edit mode 0 stays closed.
    Post(WM_LISTFRAME_ROW, 13);
    OpenEditor(m_nLastActiveCol, m_model.ActiveRow());
}

// ---- keys and focus ------------------------------------------------------------------

void CListFrame::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    // Tab and Escape belong to the dialog.
    if (!m_model.Ready() || key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Escape) {
        event->ignore();
        return;
    }
    const int vk = plat::VirtualKeyOf(event);
    if (vk == plat::VK_RETURN) {
        // One notice per press, and the dialog's OK does not run.
        Post(WM_LISTFRAME_ROW, 13);
        event->accept();
        return;
    }
    // A key without a virtual-key code goes on to the parent.
    if (vk == 0) {
        event->ignore();
        return;
    }
    // The model picks the row to activate and the notice to post; a key it does not handle is
    // posted with its own code as wParam.
    const CListFrameModel::KeyAction a = m_model.Key(vk);
    if (a.activate >= 0)
        SetActiveIndex(a.activate);
    if (a.notice != 0)
        Post(WM_LISTFRAME_ROW, plat::WParam(a.notice));
    event->accept();
}

void CListFrame::focusInEvent(QFocusEvent* event)
{
    // With focus the active fill is 0; focusOutEvent sets 0x909090.
    m_crActive = 0;
    RepaintActiveRow();
    plat::BufferedWindow::focusInEvent(event);
}

void CListFrame::focusOutEvent(QFocusEvent* event)
{
    m_crActive = 0x909090;
    RepaintActiveRow();
    plat::BufferedWindow::focusOutEvent(event);
}

// The focus changes the active row's fill, never the rows shown: the click that brings
// the focus (before or after its press arrives) acts on the row under the mouse.
void CListFrame::RepaintActiveRow()
{
    const int row = m_model.ActiveRow();
    // A visible active row is redrawn through SetActiveIndex on itself; otherwise the whole widget
    // is scheduled for repaint.
    if (row >= m_model.TopRow() && row < m_model.TopRow() + m_model.VisibleRows())
        SetActiveIndex(row);
    else
        Invalidate();
}

// ---- editor --------------------------------------------------------------------------

void CListFrame::OpenEditor(int col, int row)
{
    // Ignored for a column out of range, a column with edit mode 0 or a row out of range.
    if (col < 0 || col >= m_model.Columns() || m_model.EditMode(col) == 0 || row < 0 || row >= m_model.Rows())
        return;
    m_bEditorShown = true;
    Post(WM_LISTFRAME_EDITOPEN, 0);
    m_nEditCol = col;
    m_nEditRow = row;
    // m_strEditorText keeps the cell's text as it was when the editor opened.
    m_strEditorText = m_model.GetItem(col, row);
    m_pEditor->EnableMode(m_model.EditMode(col), 0);
    m_pEditor->SetWindowText(m_strEditorText);
    // Placed over the cell, one pixel smaller in each direction so its grid lines stay visible.
    m_pEditor->setGeometry(m_model.ColumnX(col), m_model.RowY(row), m_model.Width(col) - 1,
                           m_model.RowHeight() - 1);
    m_pEditor->show();
    m_pEditor->raise();
    m_pEditor->setFocus(Qt::OtherFocusReason);
    // Caret at the end of the text.
    m_pEditor->SetCurPos(int(m_pEditor->text().size()));
}

void CListFrame::CloseEditor()
{
    // Only the first call after opening hides the editor and posts EDITCLOSE; the text already
    // reached the cell through CommitEditor.
    if (!m_bEditorShown)
        return;
    m_bEditorShown = false;
    Post(WM_LISTFRAME_EDITCLOSE, 0);
    m_pEditor->hide();
}

void CListFrame::CommitEditor()
{
    // Only a cell that still exists takes the text.
    if (!m_bEditorShown || !m_model.InRange(m_nEditCol, m_nEditRow))
        return;
    // Writes the editor's current value on each change, not m_strEditorText.
    m_model.SetItem(m_nEditCol, m_nEditRow, m_pEditor->GetValue());
    Post(WM_LISTFRAME_EDITCHANGE, 0);
}

bool CListFrame::eventFilter(QObject* watched, QEvent* event)
{
    // Focus leaving the editor closes it; the event still goes on to the base class.
    if (watched == m_pEditor && event->type() == QEvent::FocusOut)
        CloseEditor();
    return plat::BufferedWindow::eventFilter(watched, event);
}
