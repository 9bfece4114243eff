/*
 * Draws the statistics window's histogram chart and turns left-button drags over it into a
 * selected value range. Create puts a custom control in the place of a placeholder, and that
 * control's paint and mouse callbacks call back into this object. Each paint builds the whole
 * picture off screen through DrawPicture: it sizes the plot, works out the vertical scales from
 * the owner's maximum counts, moves the plot's left edge to fit the count labels, then draws the
 * columns, the frame and the axis texts. The mouse handlers turn x into a level and a value with
 * BoundAt against the owner's current range, and write read-outs back through the owner. m_rcPlot,
 * m_dBinWidth and the scales come from the last picture, so the mouse arithmetic depends on a
 * paint having run first.
 */
#include "dialogs/HistogramWnd.h"

#include <QFontMetrics>
#include <algorithm>
#include <vector>

#include "platform/paint/DeviceContext.h"
#include "platform/dialogs/Dialog.h"
#include "ViewerStrings.h"
#include "dialogs/HistogramMath.h"
#include "dialogs/StatisticsState.h"
#include "util/MathHelpers.h"

// Built afresh on each call. PlaceLeftSide measures with this face and DrawAxes draws with it, so
// both must get it from here for the measured widths to match the drawn ones.
QFont HistogramAxisFont()
{
    // A light sans-serif face 13 pixels high.
    QFont font(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(13);
    font.setWeight(QFont::Light);
    return font;
}

// The control is a child of the dialog and can outlive this object. Clearing both callbacks stops
// it from calling through a stale this. The QPointer becomes null once the control is destroyed,
// and then nothing is touched.
CHistogramWnd::~CHistogramWnd()
{
    if (m_pWnd) {
        m_pWnd->SetPaintHandler(nullptr);
        m_pWnd->SetMouseHandler(nullptr);
    }
}

// m_pOwner is set even when dialog is null, so the drawing code can still read the owner. With a
// null dialog no control is made and false comes back.
bool CHistogramWnd::Create(StatisticsState* owner, plat::Dialog* dialog, unsigned id)
{
    m_pOwner = owner;
    if (!dialog)
        return false;
    auto* control = new plat::CustomControl(dialog);
    control->setObjectName(QStringLiteral("histogram"));
    control->setFrameStyle(QFrame::NoFrame);
    // The placeholder is swapped out before the control is shown. The callbacks below capture
    // this, and the destructor clears them.
    dialog->ReplaceControl(id, control);
    control->show();
    control->SetPaintHandler([this](plat::DeviceContext& dc) { OnPaint(dc); });
    // Only a left press, a left release and a move reach the chart. Any other action falls through
    // the switch unhandled.
    control->SetMouseHandler([this](plat::CustomControl::MouseAction action, int x, int y) {
        switch (action) {
        case plat::CustomControl::MouseAction::LeftDown:
            OnLButtonDown(x, y);
            break;
        case plat::CustomControl::MouseAction::LeftUp:
            OnLButtonUp(x, y);
            break;
        case plat::CustomControl::MouseAction::Move:
            OnMouseMove(x, y);
            break;
        }
    });
    // Stored last, after the callbacks are in place. Invalidate and OnPaint both go through
    // m_pWnd.
    m_pWnd = control;
    return true;
}

void CHistogramWnd::Invalidate()
{
    if (m_pWnd)
        m_pWnd->Invalidate();
}

void CHistogramWnd::OnPaint(plat::DeviceContext& dc)
{
    // m_pWnd is set only by Create, so a paint can arrive only once the control exists.
    const plat::Rect client = m_pWnd->ClientRect();
    // The whole picture is built aside and copied in one piece: no flicker.
    plat::DeviceContext memory(std::max(1, client.Width()), std::max(1, client.Height()));
    DrawPicture(memory, client.Width(), client.Height());
    dc.BitBlt(0, 0, client.Width(), client.Height(), memory, 0, 0);
}

// Order matters: the plot rectangle and bin width first, then the scales, then PlaceLeftSide
// (which reads LabelScale and moves the left edge), then the drawing. The width and height are
// kept for OnMouseMove's bounds test and for the background fill in DrawHistogram.
void CHistogramWnd::DrawPicture(plat::DeviceContext& dc, int width, int height)
{
    m_nClientWidth = width;
    m_nClientHeight = height;
    dc.FillRect(plat::Rect{0, 0, width, height}, m_crBack);
    m_rcPlot = HistogramPlotRect(width, height);
    m_dPlotWidth = m_rcPlot.Width();
    // A level's width in pixels, as a double. For example, with a 512-pixel plot and
    // kHistogramLevels of 256, each level is 2 pixels wide. PlaceLeftSide works it out again after
    // it moves the left edge.
    m_dBinWidth = m_dPlotWidth / kHistogramLevels;
    // Without an owner only the background is drawn, but the geometry above is still brought up to
    // date.
    if (!m_pOwner)
        return;
    const StatisticsState& owner = *m_pOwner;
    const int h = m_rcPlot.Height();
    // Colour mode 1 has one histogram and one scale. Mode 2 works out a scale for the channel on
    // show, or for all three when m_nChannelShown is 0. Any other mode leaves the scales as they
    // were.
    if (owner.m_nColorMode == 1) {
        m_dScale = HistogramScale(h, owner.m_nMaxCount);
    } else if (owner.m_nColorMode == 2) {
        const int shown = owner.m_nChannelShown;
        if (shown == 0 || shown == 1)
            m_dScaleRed = HistogramScale(h, owner.m_nMaxRed);
        if (shown == 0 || shown == 2)
            m_dScaleGreen = HistogramScale(h, owner.m_nMaxGreen);
        if (shown == 0 || shown == 3)
            m_dScaleBlue = HistogramScale(h, owner.m_nMaxBlue);
    }
    // Must come after the scales, because the count labels it measures are placed with LabelScale.
    PlaceLeftSide();
    DrawHistogram(dc);
    DrawAxes(dc);
}

void CHistogramWnd::PlaceLeftSide()
{
    // The count labels beside the plot that share the rows of the count title.
    const QFontMetrics metrics(HistogramAxisFont());
    // With -1 the count title sits in its usual place. The title is the vector's last element.
    const std::vector<HistogramLabel> labels = AxisLabels(-1);
    const HistogramLabel& title = labels.back();
    // The title is drawn turned upright, so its text width runs down the rows. The test below
    // treats it as covering title.y - titleHalf to title.y + titleHalf, with half the width
    // rounded up.
    const int titleHalf = (metrics.horizontalAdvance(QString::fromStdString(title.text)) + 1) / 2;
    int reach = 0;
    for (const HistogramLabel& label : labels) {
        // Only horizontal, right-aligned labels that end at or left of the plot's left edge can
        // push the plot. Masking with TA_CENTER keeps just the horizontal alignment bits.
        if (label.vertical || (label.align & plat::TA_CENTER) != plat::TA_RIGHT || label.x > m_rcPlot.left)
            continue;
        // For a baseline-aligned label, the top is its y less the ascent. Any other label is taken
        // as top-aligned.
        const int top = (label.align & plat::TA_BASELINE) == plat::TA_BASELINE ? label.y - metrics.ascent() : label.y;
        // A label whose rows do not overlap the title's span is skipped.
        if (top + metrics.height() <= title.y - titleHalf || top >= title.y + titleHalf)
            continue;
        // reach is how far the widest overlapping label extends left of the plot edge. For
        // example, a label right-aligned at left - 4 with 30 pixels of text gives a reach of 34.
        reach = std::max(reach, m_rcPlot.left - label.x + metrics.horizontalAdvance(QString::fromStdString(label.text)));
    }
    const HistogramLeftSide side = HistogramLeftSideFor(reach, metrics.ascent(), metrics.descent());
    // The plot's width and bin width change with its left edge, so both are worked out again.
    m_rcPlot.left = side.plotLeft;
    m_nCountTitleX = side.countTitleX;
    m_dPlotWidth = m_rcPlot.Width();
    m_dBinWidth = m_dPlotWidth / kHistogramLevels;
}

// Assumes m_pOwner is set. When a single channel is shown, the labels follow that channel's scale.
// When all three are shown, or in mode 1, they follow m_dScale.
double CHistogramWnd::LabelScale() const
{
    if (m_pOwner->m_nColorMode != 2)
        return m_dScale;
    switch (m_pOwner->m_nChannelShown) {
    case 1:
        return m_dScaleRed;
    case 2:
        return m_dScaleGreen;
    case 3:
        return m_dScaleBlue;
    default:
        return m_dScale;
    }
}

// Fill mode draws each column as a line with the given raster operation. Otherwise the outline is
// drawn with a plain copy, and rop is selected afterwards for what comes next.
void CHistogramWnd::DrawCounts(plat::DeviceContext& dc, const std::uint32_t* counts, double scale,
                               plat::ColorRef colour, int rop)
{
    dc.SelectPen(plat::Pen{plat::Pen::Solid, 1, colour});
    // The outline's first segment starts at the bottom-left corner. The fill path moves again for
    // each column.
    dc.MoveTo(m_rcPlot.left, m_rcPlot.bottom);
    if (m_pOwner->m_bFill) {
        dc.SetROP2(plat::Rop2(rop));
        for (const HistogramLine& line : HistogramColumns(counts, scale, m_rcPlot)) {
            dc.MoveTo(line.x0, line.y0);
            dc.LineTo(line.x1, line.y1);
        }
        return;
    }
    // The outline overwrites what lies under it.
    dc.SetROP2(plat::R2_COPYPEN);
    const std::vector<CPoint> points = HistogramOutline(counts, scale, m_rcPlot);
    for (const CPoint& p : points)
        dc.LineTo(p.x, p.y);
    dc.SetROP2(plat::Rop2(rop));
}

void CHistogramWnd::DrawHistogram(plat::DeviceContext& dc)
{
    StatisticsState& owner = *m_pOwner;
    const CRect& plot = m_rcPlot;
    // Worked out from the two level positions on every paint. For example, anchor 10, moving 20,
    // bin width 2 and left 40 give x from 60 to 80. A leftward drag gives a reversed rectangle,
    // hence the min and max below.
    m_rcSelection = CRect(Round(m_dAnchor * m_dBinWidth + plot.left), plot.top,
                          Round(m_dMoving * m_dBinWidth + plot.left), plot.bottom);
    // The band is drawn only while a selection is on and one histogram is shown. Otherwise the
    // whole area is cleared, and the selection and its share go back to zero.
    if (m_bSelecting && owner.ShowsOne()) {
        const int left = std::min(m_rcSelection.left, m_rcSelection.right);
        const int right = std::max(m_rcSelection.left, m_rcSelection.right);
        dc.FillRect(plat::Rect{left, plot.top, right, plot.bottom}, m_crSelection);
    } else {
        dc.FillRect(plat::Rect{0, 0, m_nClientWidth, m_nClientHeight}, m_crBack);
        m_dAnchor = m_dMoving = m_dSelectedPercent = 0.0;
    }

    // Grid dots are set as they are; the histogram then combines with them.
    dc.SetROP2(plat::R2_COPYPEN);
    // Held to at least 1 so that the loops always advance.
    const int s = std::max(1, m_nGridStep);
    // The first pair sets a dot every s pixels along every fourth row. The second pair sets a dot
    // every s pixels up every fourth column.
    for (int y = plot.top; y <= plot.bottom; y += 4)
        for (int x = plot.left; x < plot.right; x += s)
            dc.SetPixel(x, y, m_crGrid);
    for (int x = plot.left; x <= plot.right; x += 4)
        for (int y = plot.bottom; y >= plot.top; y -= s)
            dc.SetPixel(x, y, m_crGrid);
    // With exclusive-or, a column drawn over a grid dot changes the dot's colour rather than
    // hiding it.
    dc.SetROP2(plat::R2_XORPEN);

    if (owner.m_nColorMode == 1) {
        DrawCounts(dc, owner.Hist(), m_dScale, m_crHist, plat::R2_XORPEN);
    } else if (owner.m_nColorMode == 2) {
        switch (owner.m_nChannelShown) {
        case 0: {
            // With all three channels no single level can be read. The read-outs are therefore
            // shown as zero without being stored, so the stored texts survive.
            for (unsigned id : {IDC_HIST_VALUE, IDC_HIST_OCCURENCIES, IDC_HIST_PERCENTAGE, IDC_HIST_SELECTED,
                                IDC_HIST_LEFT_VALUE, IDC_HIST_RIGHT_VALUE})
                owner.SetReadout(id, "0.0", false);
            owner.SetReadout(IDC_HIST_Y, "0", false);
            // Exclusive-or: where the channels overlap their colours add up.
            const plat::ColorRef colours[3] = {m_crRed, m_crGreen, m_crBlue};
            const double scales[3] = {m_dScaleRed, m_dScaleGreen, m_dScaleBlue};
            for (int c = 0; c < 3; ++c) {
                // m_dScale is left holding the blue scale after the loop.
                m_dScale = scales[c];
                DrawCounts(dc, owner.HistOf(StatisticsState::ChannelOf(c + 1)), m_dScale, colours[c], plat::R2_XORPEN);
            }
            break;
        }
        case 1:
            // Each single channel copies its scale into m_dScale, which OnMouseMove passes to
            // ReadoutAt.
            m_dScale = m_dScaleRed;
            DrawCounts(dc, owner.HistOf(3), m_dScale, m_crRed, plat::R2_MERGEPEN);
            break;
        case 2:
            m_dScale = m_dScaleGreen;
            DrawCounts(dc, owner.HistOf(4), m_dScale, m_crGreen, plat::R2_XORPEN);
            break;
        case 3:
            m_dScale = m_dScaleBlue;
            DrawCounts(dc, owner.HistOf(5), m_dScale, m_crBlue, plat::R2_XORPEN);
            break;
        default:
            break;
        }
    }

    // The frame is drawn with a plain copy, so it shows whole over whatever the histogram left at
    // the edges.
    dc.SetROP2(plat::R2_COPYPEN);
    dc.SelectPen(plat::Pen{plat::Pen::Solid, 1, m_crGrid});
    dc.MoveTo(plot.left, plot.top);
    dc.LineTo(plot.left, plot.bottom);
    dc.LineTo(plot.right, plot.bottom);
    dc.LineTo(plot.right, plot.top);
    dc.LineTo(plot.left, plot.top);
}

std::vector<HistogramLabel> CHistogramWnd::AxisLabels(int countTitleX)
{
    StatisticsState& owner = *m_pOwner;
    std::vector<HistogramLabel> labels;
    if (owner.m_nColorMode == 1) {
        labels = HistogramValueLabels(m_rcPlot, m_nGridStep, LabelScale(), owner.m_nMaxCount, owner.m_dRangeLow,
                                      owner.m_dRangeHigh);
    } else if (owner.m_nColorMode == 2) {
        // Writes the owner's m_nMaxCount. With all channels shown, the label gives the largest of
        // the three maxima; a single channel then overrides it with its own maximum, which
        // OnMouseMove later passes to ReadoutAt.
        owner.m_nMaxCount = std::max({owner.m_nMaxRed, owner.m_nMaxGreen, owner.m_nMaxBlue});
        const int shown = owner.m_nChannelShown;
        if (shown == 0) {
            labels.push_back(HistogramMaxLabel(m_rcPlot, owner.m_nMaxCount));
        } else if (shown >= 1 && shown <= 3) {
            owner.m_nMaxCount = owner.MaxOf(shown);
            labels = HistogramValueLabels(m_rcPlot, m_nGridStep, LabelScale(), owner.m_nMaxCount, owner.ShownLow(),
                                          owner.ShownHigh());
        }
    }
    // The count title comes last.
    const std::vector<HistogramLabel> titles =
        HistogramTitles(m_rcPlot, m_nClientHeight, LoadViewerString(IDS_HISTOGRAM_LEVEL),
                        LoadViewerString(IDS_HISTOGRAM_COUNT), countTitleX);
    // PlaceLeftSide takes back() as the count title, so nothing may be appended after the titles.
    labels.insert(labels.end(), titles.begin(), titles.end());
    return labels;
}

void CHistogramWnd::DrawAxes(plat::DeviceContext& dc)
{
    // The previous font is selected again at the end, leaving the context as it was found.
    const QFont previous = dc.SelectFont(HistogramAxisFont());
    dc.SetBkColor(m_crBack);
    // The opaque background in the chart's colour blanks the grid dots under each label.
    dc.SetBkMode(plat::OPAQUE);
    for (const HistogramLabel& label : AxisLabels(m_nCountTitleX)) {
        dc.SetTextColor(label.colour == HistogramLabel::White ? plat::Rgb(255, 255, 255) : m_crGrid);
        dc.SetTextAlign(label.align);
        // Escapement is in tenths of a degree, so 900 turns vertical labels a quarter turn. It is
        // reset after the loop so that later text is drawn level.
        dc.SetTextEscapement(label.vertical ? 900 : 0);
        dc.TextOut(label.x, label.y, label.text);
    }
    dc.SetTextEscapement(0);
    dc.SelectFont(previous);
}

bool CHistogramWnd::InPlot(int x, int y) const
{
    // The edges count as inside.
    return x >= m_rcPlot.left && x <= m_rcPlot.right && y >= m_rcPlot.top && y <= m_rcPlot.bottom;
}

void CHistogramWnd::OnLButtonDown(int x, int y)
{
    // The control keeps the mouse until the release (the platform's grab).
    m_bButtonDown = 1;
    m_bSelecting = 1;
    // The two flags above are set before this test, so OnMouseMove sees the button as held even
    // when no anchor is placed.
    if (!m_pOwner || !m_pOwner->ShowsOne())
        return;
    const StatisticsState& owner = *m_pOwner;
    if (InPlot(x, y)) {
        // A press inside the plot over an earlier selection first clears it and its three stored
        // read-outs.
        if (m_dAnchor != 0.0 || m_dMoving != 0.0) {
            m_dAnchor = m_dMoving = 0.0;
            Invalidate();
            m_dSelectedPercent = 0.0;
            owner.SetReadout(IDC_HIST_SELECTED, LabelNumber(0.0) + "%", true);
            owner.SetReadout(IDC_HIST_LEFT_VALUE, LabelNumber(0.0), true);
            owner.SetReadout(IDC_HIST_RIGHT_VALUE, LabelNumber(0.0), true);
        }
        // The anchor and the moving end both start at the level under x. m_dAnchorValue holds that
        // level's data value in the owner's current range.
        const HistogramBound bound = BoundAt(m_rcPlot, owner.m_dCurLow, owner.m_dCurHigh, x);
        m_dAnchor = m_dMoving = bound.level;
        m_dAnchorValue = bound.value;
    }
    // A press on or beyond the plot's left or right edge also sets the anchor from BoundAt with
    // that x, whatever y is.
    if (x <= m_rcPlot.left || x >= m_rcPlot.right) {
        const HistogramBound bound = BoundAt(m_rcPlot, owner.m_dCurLow, owner.m_dCurHigh, x);
        m_dAnchor = m_dMoving = bound.level;
        m_dAnchorValue = bound.value;
    }
    Invalidate();
}

void CHistogramWnd::OnLButtonUp(int x, int y)
{
    // The release keeps the selection. m_bSelecting stays set, so the next paint still draws the
    // band.
    m_bButtonDown = 0;
    if (m_pOwner && m_pOwner->ShowsOne() && InPlot(x, y) && m_bSelecting)
        Invalidate();
}

void CHistogramWnd::OnMouseMove(int x, int y)
{
    if (!m_pOwner)
        return;
    const StatisticsState& owner = *m_pOwner;
    // While dragging, the moving end follows x. The share is the owner's counts summed between the
    // two levels, taken as a percentage of m_dTotal.
    if (m_bButtonDown && m_bHasHistogram) {
        const HistogramBound bound = BoundAt(m_rcPlot, owner.m_dCurLow, owner.m_dCurHigh, x);
        m_dMoving = bound.level;
        if (m_bSelecting)
            m_dSelectedPercent = SelectionPercent(SelectionSum(owner.Hist(), m_dAnchor, m_dMoving), owner.m_dTotal);
        owner.SetReadout(IDC_HIST_SELECTED, SelectedText(m_dSelectedPercent), true);
        // The left and right read-outs are ordered by value, so a leftward drag still shows the
        // lower value on the left.
        owner.SetReadout(IDC_HIST_LEFT_VALUE, ValueText(std::min(m_dAnchorValue, bound.value)), true);
        owner.SetReadout(IDC_HIST_RIGHT_VALUE, ValueText(std::max(m_dAnchorValue, bound.value)), true);
    }
    // While one histogram is shown, the level read-outs follow the pointer anywhere in the client
    // area, whether the button is held or not.
    if (owner.ShowsOne() && x >= 0 && x <= m_nClientWidth && y >= 0 && y <= m_nClientHeight) {
        const HistogramReadout r = ReadoutAt(owner.Hist(), m_rcPlot, m_dScale, owner.m_nMaxCount, owner.m_dTotal,
                                             owner.ShownLow(), owner.ShownHigh(), x, y);
        // Off the levels, the four fields are shown as 0 without being stored, so the last stored
        // texts come back on the next full update.
        if (!r.inLevels) {
            for (unsigned id : {IDC_HIST_VALUE, IDC_HIST_OCCURENCIES, IDC_HIST_Y, IDC_HIST_PERCENTAGE})
                owner.SetReadout(id, "0", false);
        } else {
            owner.SetReadout(IDC_HIST_OCCURENCIES, r.countText, true);
            owner.SetReadout(IDC_HIST_Y, r.yText, true);
            owner.SetReadout(IDC_HIST_PERCENTAGE, r.percentText, true);
            owner.SetReadout(IDC_HIST_VALUE, r.valueText, true);
        }
    }
    // Every move asks for a paint, so the band follows the drag.
    Invalidate();
}
