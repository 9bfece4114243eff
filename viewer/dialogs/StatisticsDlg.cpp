/*
 * Builds and runs the statistics window: the active layer's file figures, a channel choice, a fill
 * check box, the read-outs and the histogram chart beneath. Texts reach the screen through
 * m_texts, keyed by control id; SetText stores a text there and ShowText writes it to the control
 * only when it changes. The chart's read-outs come in through m_state.m_setReadout.
 * RefreshStatistics, run on every show, queries the viewer and fills m_state and the per-channel
 * cache m_channels; OnPaint then puts the chosen channel's figures in the file fields and sets
 * m_dTotal from the image size. Resizing goes through m_layout, and closing restores the starting
 * layout and clears the selection.
 */
#include "dialogs/StatisticsDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPainter>
#include <QPixmap>

#include "platform/dialogs/Dialog.h"
#include "dialogs/HistogramMath.h"
#include "view/VirtualView.h"
#include "window/ViewerMessages.h"

namespace {

using plat::ControlKind;
using plat::CS_DISABLED;
using plat::CS_HIDDEN;
using plat::CS_NONE;
using plat::CS_READONLY;
using plat::IDC_STATIC;
using D = CStatisticsDlg;

// Ids with no name are plain labels. The channel list's four entries are indices 0 to 3: 0 shows
// all three channels, 1 to 3 one channel each. The chart's entry is a hidden, disabled placeholder
// that CHistogramWnd::Create replaces.
const plat::ControlTemplate kControls[] = {
    {IDC_HIST_VALUE, ControlKind::Edit, 55, 131, 40, 14, "", CS_READONLY},
    {IDC_HIST_OCCURENCIES, ControlKind::Edit, 146, 94, 40, 14, "", CS_READONLY},
    {1007, ControlKind::Static, 14, 131, 21, 8, "Value:", CS_NONE},
    {1008, ControlKind::Static, 100, 94, 45, 8, "Occurencies:", CS_NONE},
    {D::IDC_CHANNEL, ControlKind::DropDownList, 14, 94, 73, 49, "3 Канала\nКрасный Канал\nЗеленый Канал\nСиний Канал",
     CS_NONE},
    {1000, ControlKind::Static, 14, 12, 33, 10, "Size:", CS_NONE},
    {1001, ControlKind::Static, 14, 25, 46, 10, "Data Type:", CS_NONE},
    {1002, ControlKind::Static, 14, 42, 37, 10, "Min:", CS_NONE},
    {1003, ControlKind::Static, 14, 58, 42, 10, "Max:", CS_NONE},
    {1004, ControlKind::Static, 138, 42, 34, 10, "Mean:", CS_NONE},
    {1005, ControlKind::Static, 138, 58, 56, 10, "St. Dev:", CS_NONE},
    {D::IDC_FILL, ControlKind::CheckBox, 14, 112, 50, 10, "Fill", CS_NONE},
    {IDC_HIST_Y, ControlKind::Edit, 117, 131, 40, 14, "", CS_READONLY},
    {IDC_STATIC, ControlKind::Static, 100, 131, 8, 8, "Y:", CS_NONE},
    {IDC_HIST_PERCENTAGE, ControlKind::Edit, 145, 112, 40, 14, "", CS_READONLY},
    {IDC_STATIC, ControlKind::Static, 100, 112, 41, 8, "Percentage:", CS_NONE},
    {D::IDC_SIZE, ControlKind::Edit, 48, 12, 71, 14, "", CS_READONLY},
    {D::IDC_DATA_TYPE, ControlKind::Edit, 62, 25, 185, 14, "", CS_READONLY},
    {D::IDC_MIN, ControlKind::Edit, 54, 42, 79, 14, "", CS_READONLY},
    {D::IDC_MAX, ControlKind::Edit, 60, 58, 75, 14, "", CS_READONLY},
    {D::IDC_MEAN, ControlKind::Edit, 176, 42, 79, 14, "", CS_READONLY},
    {D::IDC_STDEV, ControlKind::Edit, 194, 58, 73, 12, "", CS_READONLY},
    {D::IDC_HIST_GROUP, ControlKind::GroupBox, 7, 82, 280, 65, "Parameters of Histogram", CS_NONE},
    {D::IDC_GRIP, ControlKind::SizeGrip, 280, 234, 15, 12, nullptr, CS_NONE},
    {D::IDC_CHART, ControlKind::Static, 7, 153, 280, 86, "Static", CS_HIDDEN | CS_DISABLED},
    {D::IDC_FILE_GROUP, ControlKind::GroupBox, 7, 3, 280, 73, "Parameters of File", CS_NONE},
    {IDC_HIST_SELECTED, ControlKind::Edit, 231, 94, 38, 14, "", CS_READONLY},
    {IDC_STATIC, ControlKind::Static, 188, 94, 37, 8, "Selected:", CS_NONE},
    {IDC_STATIC, ControlKind::Static, 188, 112, 44, 8, "Left value:", CS_NONE},
    {IDC_HIST_LEFT_VALUE, ControlKind::Edit, 235, 112, 40, 14, "", CS_READONLY},
    {IDC_STATIC, ControlKind::Static, 188, 130, 48, 8, "Right Value:", CS_NONE},
    {IDC_HIST_RIGHT_VALUE, ControlKind::Edit, 237, 130, 40, 14, "", CS_READONLY},
};

// The size line of a large layer of wide samples.
const plat::ControlSample kSamples[] = {
    {D::IDC_SIZE, " 20000 x 20000 x 64 bits"},
};

const plat::DialogTemplate kTemplate = {
    CStatisticsDlg::IDD, "Statistics", "MS Sans Serif", 8, 295, 246, kControls, std::size(kControls),
    kSamples,           std::size(kSamples),
};

// kFileFields are the fields OnPaint writes back from m_texts. kReadouts are the chart's fields,
// set to "0.0" when the channel changes.
constexpr unsigned kFileFields[] = {D::IDC_SIZE, D::IDC_DATA_TYPE, D::IDC_MIN, D::IDC_MAX, D::IDC_MEAN, D::IDC_STDEV};
constexpr unsigned kReadouts[] = {IDC_HIST_VALUE,    IDC_HIST_OCCURENCIES, IDC_HIST_Y,          IDC_HIST_PERCENTAGE,
                                  IDC_HIST_SELECTED, IDC_HIST_LEFT_VALUE,  IDC_HIST_RIGHT_VALUE};

std::string Number(double value)
{
    // Appended, not prefixed: g++ 12 takes " " + string for an overlapping copy (-Wrestrict).
    return std::string(" ").append(FixedText(value, 6));
}

// For example, 640, 480 and "8 bits" give " 640 x 480 x 8 bits".
std::string SizeText(int width, int height, const std::string& bits)
{
    // Appended, not prefixed: g++ 12 takes " " + string for an overlapping copy (-Wrestrict).
    return std::string(" ").append(std::to_string(width)) + " x " + std::to_string(height) + " x " + bits;
}

// QRect::right() is left + width - 1, so the right edge is built from the width instead. For
// example, x 10 with width 20 gives right 30.
CRect FromQt(const QRect& r)
{
    return CRect(r.left(), r.top(), r.left() + r.width(), r.top() + r.height());
}

QRect ToQt(const CRect& r)
{
    // The inverse of FromQt: the width and height come from the exclusive edges.
    return QRect(r.left, r.top, r.Width(), r.Height());
}

}  // namespace

const plat::DialogTemplate& CStatisticsDlg::Template()
{
    return kTemplate;
}

QIcon CStatisticsDlg::Icon()
{
    // Icon 233: histogram columns over a black plot in a cyan frame.
    QPixmap art(32, 32);
    art.fill(Qt::black);
    QPainter p(&art);
    p.setPen(QColor(55, 255, 255));
    p.drawRect(2, 2, 27, 27);
    // Twelve columns, each 2 pixels wide, start at x 4 and stand on row 29. For example, the
    // fourth column, height 18, sits at x 10 and fills rows 11 to 28.
    const int heights[] = {3, 6, 11, 18, 23, 20, 14, 9, 6, 4, 2, 1};
    for (int i = 0; i < int(std::size(heights)); ++i)
        p.fillRect(4 + 2 * i, 29 - heights[i], 2, heights[i], QColor(255, 128, 255));
    p.end();
    return QIcon(art);
}

std::uint32_t CStatisticsDlg::MaxCount(const std::uint32_t* counts, int n)
{
    return ::MaxCount(counts, n);
}

CStatisticsDlg::CStatisticsDlg(CStatisticsQueries* viewer)
{
    m_state.m_pViewer = viewer;
    // The chart writes its read-outs through this. With store set, the text is kept in m_texts so
    // that UpdateData(false) can write it back; otherwise it is only shown.
    m_state.m_setReadout = [this](unsigned id, const std::string& text, bool store) {
        if (store)
            m_texts[id] = text;
        ShowText(id, text);
    };
    // operator[] creates an empty entry for each id, so UpdateData(false) writes every field,
    // blanks included.
    for (unsigned id : kFileFields)
        m_texts[id];
    for (unsigned id : kReadouts)
        m_texts[id];
    // The selection read-out starts as "0.0", like the cleared read-outs after a channel change.
    m_texts[IDC_HIST_SELECTED] = "0.0";
    m_hIcon = Icon();
}

CStatisticsDlg::~CStatisticsDlg()
{
    if (m_wnd)
        m_wnd->DestroyWindow();
}

int CStatisticsDlg::Create(plat::WindowHandle parent)
{
    // A second call does nothing and still reports 1.
    if (m_wnd)
        return 1;
    m_parent = std::move(parent);
    m_wnd = new plat::Dialog(kTemplate, m_parent.Widget());
    m_wnd->AllowGrowth();
    // An empty OK handler, so OK does nothing. Cancel goes through OnClose.
    m_wnd->SetOkHandler([] {});
    m_wnd->SetCancelHandler([this] { OnClose(); });
    m_wnd->OnSelChange(IDC_CHANNEL, [this] { OnSelchangeChannel(); });
    m_wnd->OnClicked(IDC_FILL, [this] { OnFill(); });
    m_wnd->SetPaintHandler([this](plat::DeviceContext&) { OnPaint(); });
    m_wnd->SetShowHandler([this](bool shown) {
        // The place the window first appears at is the one it comes back to.
        if (shown && !m_bPlaced) {
            m_rcWindowInit.moveTopLeft(m_wnd->geometry().topLeft());
            m_bPlaced = true;
        }
        // Every show, first or not, reads the viewer's figures again.
        RefreshStatistics();
    });
    m_wnd->SetSizeHandler([this](int cx, int cy) { OnSize(cx, cy); });
    // Runs last, once every handler is in place.
    OnInitDialog();
    return 1;
}

void CStatisticsDlg::OnInitDialog()
{
    // The placeholder's geometry must be read before m_chart.Create replaces it.
    const CRect chart = FromQt(m_wnd->Control(IDC_CHART)->geometry());
    m_layout.m_rcChart = m_rcChartInit = chart;
    m_chart.Create(&m_state, m_wnd.data(), IDC_CHART);
    // The grip stays usable over the chart's corner.
    m_wnd->Control(IDC_GRIP)->raise();
    // The window's size as built is recorded both as m_nMinWidth and m_nMinHeight and as the place
    // OnClose brings the window back to.
    m_rcWindowInit = m_wnd->geometry();
    m_nMinWidth = m_wnd->width();
    m_nMinHeight = m_wnd->height();
    m_layout.m_rcGrip = m_rcGripInit = FromQt(m_wnd->Control(IDC_GRIP)->geometry());
    m_layout.m_rcHistGroup = m_rcHistGroupInit = FromQt(m_wnd->Control(IDC_HIST_GROUP)->geometry());
    m_layout.m_rcFileGroup = m_rcFileGroupInit = FromQt(m_wnd->Control(IDC_FILE_GROUP)->geometry());
    // Growth is measured from the size the window was built with.
    m_layout.m_cx = m_nMinWidth;
    m_layout.m_cy = m_nMinHeight;
    // The grid step depends only on the chart's starting height.
    m_chart.m_nGridStep = HistogramGridStep(chart.Height());
    // Starts on the all-channels entry.
    m_state.m_nChannel = 0;
    // Writes every stored text and the channel and fill choices to the controls.
    UpdateData(false);
    m_wnd->setWindowIcon(m_hIcon);
}

std::string CStatisticsDlg::Text(unsigned id) const
{
    auto it = m_texts.find(id);
    return it == m_texts.end() ? std::string() : it->second;
}

void CStatisticsDlg::ShowText(unsigned id, const std::string& text)
{
    // Only a change is written: an unchanged field must not ask for another paint.
    if (m_wnd && m_wnd->ControlText(id) != text)
        m_wnd->SetControlText(id, text);
}

void CStatisticsDlg::SetText(unsigned id, const std::string& text)
{
    // Stored and shown, so the text survives the next UpdateData(false) or paint.
    m_texts[id] = text;
    ShowText(id, text);
}

void CStatisticsDlg::ClearFileTexts()
{
    for (unsigned id : kFileFields)
        SetText(id, "");
}

// With save set, the channel choice and the fill box are read into m_state and nothing is written.
// Otherwise m_texts and the state are written to the controls, each control changing only when it
// differs.
void CStatisticsDlg::UpdateData(bool save)
{
    if (!m_wnd)
        return;
    auto* combo = m_wnd->ControlAs<QComboBox>(IDC_CHANNEL);
    auto* fill = m_wnd->ControlAs<QCheckBox>(IDC_FILL);
    if (save) {
        if (combo)
            m_state.m_nChannel = combo->currentIndex();
        if (fill)
            m_state.m_bFill = fill->isChecked() ? 1 : 0;
        return;
    }
    for (const auto& [id, text] : m_texts)
        ShowText(id, text);
    if (combo && combo->currentIndex() != m_state.m_nChannel)
        combo->setCurrentIndex(m_state.m_nChannel);
    if (fill && fill->isChecked() != bool(m_state.m_bFill))
        fill->setChecked(m_state.m_bFill);
}

void CStatisticsDlg::ReadChannel(int shown)
{
    CStatisticsQueries* viewer = m_state.m_pViewer;
    // shown is 1 to 3 and indexes m_channels one lower. ChannelOf maps it to the viewer's channel
    // number.
    Channel& channel = m_channels[shown - 1];
    const int number = StatisticsState::ChannelOf(shown);
    const std::uint32_t* counts = viewer->GetHistAddr(number);
    channel.hasHistogram = counts != nullptr;
    CVirtualView* view = viewer->GetActiveView();
    // Without a histogram or a view the cached figures stay as they were, but the current range
    // below is still taken from the state's stored low and high.
    if (counts && view) {
        channel.low = view->GetRangeMin(number);
        channel.high = view->GetRangeMax(number);
        channel.mean = view->Mean(number);
        channel.stdev = view->StDev(number);
        channel.type = view->GetStringTypeData(number);
        // The state's maximum, low and high for this channel are stored for the chart's scale and
        // labels and for a later change of channel.
        m_state.MaxRef(shown) = MaxCount(counts, kHistogramLevels);
        m_state.LowRef(shown) = channel.low;
        m_state.HighRef(shown) = channel.high;
        // The size line uses image 1's width and height with this channel's sample size.
        m_nWidth = viewer->ImageWidth(1);
        m_nHeight = viewer->ImageHeight(1);
        m_strSize = SizeText(m_nWidth, m_nHeight, view->GetStringSizePixel(number));
        SetText(IDC_SIZE, m_strSize);
    }
    m_state.m_dCurLow = m_state.LowOf(shown);
    m_state.m_dCurHigh = m_state.HighOf(shown);
}

void CStatisticsDlg::RefreshStatistics()
{
    if (!m_wnd || !m_state.m_pViewer)
        return;
    CStatisticsQueries* viewer = m_state.m_pViewer;
    // The file fields first describe channel 1. In mode 2, OnPaint replaces them with the chosen
    // channel's cached figures.
    m_strSize = SizeText(viewer->ImageWidth(1), viewer->ImageHeight(1), viewer->GetStringSizePixel(1));
    SetText(IDC_SIZE, m_strSize);
    // Appended, not prefixed: g++ 12 takes " " + string for an overlapping copy (-Wrestrict).
    SetText(IDC_DATA_TYPE, std::string(" ").append(viewer->GetStringTypeData(1)));
    SetText(IDC_MIN, Number(viewer->Min(1)));
    SetText(IDC_MAX, Number(viewer->Max(1)));
    SetText(IDC_MEAN, Number(viewer->Mean(1)));
    SetText(IDC_STDEV, Number(viewer->StDev(1)));
    m_state.m_nColorMode = viewer->GetColorMode();
    if (m_state.m_nColorMode == 1) {
        CVirtualView* view = viewer->GetActiveView();
        // Without an active view the range is 0 to 0.
        m_state.m_dRangeLow = view ? view->GetRangeMin(1) : 0.0;
        m_state.m_dRangeHigh = view ? view->GetRangeMax(1) : 0.0;
        m_nWidth = viewer->ImageWidth(1);
        m_nHeight = viewer->ImageHeight(1);
        // m_nMaxCount keeps its earlier value when there is no histogram.
        if (const std::uint32_t* counts = viewer->GetHistAddr(1))
            m_state.m_nMaxCount = MaxCount(counts, kHistogramLevels);
        m_state.m_dCurLow = m_state.m_dRangeLow;
        m_state.m_dCurHigh = m_state.m_dRangeHigh;
        m_chart.m_bHasHistogram = 1;
    } else if (m_state.m_nColorMode == 2) {
        if (m_state.m_nChannel == 0) {
            // With all channels shown there is no single histogram to select in.
            m_chart.m_bHasHistogram = 0;
            ClearFileTexts();
            // The last channel with a histogram decides Size and the current range.
            for (int shown = 1; shown <= 3; ++shown)
                if (viewer->GetHistAddr(StatisticsState::ChannelOf(shown)))
                    ReadChannel(shown);
        } else {
            ReadChannel(m_state.m_nChannel);
            m_chart.m_bHasHistogram = 1;
        }
    }
    m_chart.Invalidate();
}

// Runs on each paint of the dialog. It also sets m_dTotal, the divisor of the chart's shares, from
// the size last read.
void CStatisticsDlg::OnPaint()
{
    if (!m_wnd || !m_state.m_pViewer)
        return;
    if (QWidget* combo = m_wnd->Control(IDC_CHANNEL)) {
        // The channel choice means something only in mode 2. It is enabled or disabled only when
        // its state differs.
        if (m_state.m_nColorMode == 1 && combo->isEnabled())
            combo->setEnabled(false);
        else if (m_state.m_nColorMode == 2 && !combo->isEnabled())
            combo->setEnabled(true);
    }
    if (m_state.m_nColorMode == 2) {
        // Three channels show what the refresh kept: Size alone.
        const int shown = m_state.m_nChannel;
        if (shown >= 1 && shown <= 3) {
            const Channel& channel = m_channels[shown - 1];
            // The cached figures are used only if ReadChannel found a histogram and the state
            // still has one for that channel.
            if (channel.hasHistogram && m_state.HistOf(StatisticsState::ChannelOf(shown))) {
                SetText(IDC_MIN, Number(channel.low));
                SetText(IDC_MAX, Number(channel.high));
                SetText(IDC_MEAN, Number(channel.mean));
                SetText(IDC_STDEV, Number(channel.stdev));
                SetText(IDC_DATA_TYPE, " " + channel.type);
                SetText(IDC_SIZE, m_strSize);
            }
        }
    }
    // The read-outs are the chart's: a paint brings back the file fields and the choices.
    for (unsigned id : kFileFields)
        ShowText(id, Text(id));
    auto* combo = m_wnd->ControlAs<QComboBox>(IDC_CHANNEL);
    if (combo && combo->currentIndex() != m_state.m_nChannel)
        combo->setCurrentIndex(m_state.m_nChannel);
    // Counted in 64 bits: a layer of more than 2^32 pixels keeps its true total.
    m_state.m_dTotal = double(std::int64_t(m_nWidth) * std::int64_t(m_nHeight));
}

void CStatisticsDlg::OnSelchangeChannel()
{
    // The new choice is read into m_state before anything uses it.
    UpdateData(true);
    const int channel = m_state.m_nChannel;
    m_chart.m_dAnchor = m_chart.m_dMoving = 0.0;
    // Only stored here. The UpdateData(false) below shows them.
    for (unsigned id : kReadouts)
        m_texts[id] = "0.0";
    if (channel == 0) {
        // m_nChannelShown is the channel the chart draws.
        m_state.m_nChannelShown = 0;
        ClearFileTexts();
        m_chart.m_bHasHistogram = 0;
    } else if (channel >= 1 && channel <= 3) {
        m_state.m_nChannelShown = channel;
        m_chart.m_bHasHistogram = 1;
        // The range comes from what the last ReadChannel stored for this channel, not from the
        // viewer.
        m_state.m_dCurLow = m_state.LowOf(channel);
        m_state.m_dCurHigh = m_state.HighOf(channel);
    }
    UpdateData(false);
    m_wnd->update();
    m_chart.Invalidate();
}

void CStatisticsDlg::OnFill()
{
    // The box is read so that the repaint uses the new m_bFill. The controls are then written
    // back.
    UpdateData(true);
    m_chart.Invalidate();
    UpdateData(false);
}

void CStatisticsDlg::PlaceControls(bool repaintChart)
{
    if (!m_wnd || !m_chart.Window())
        return;
    // Places the grip, both group boxes and the chart at m_layout's rectangles.
    m_wnd->Control(IDC_GRIP)->setGeometry(ToQt(m_layout.m_rcGrip));
    m_wnd->Control(IDC_HIST_GROUP)->setGeometry(ToQt(m_layout.m_rcHistGroup));
    m_wnd->Control(IDC_FILE_GROUP)->setGeometry(ToQt(m_layout.m_rcFileGroup));
    m_chart.Window()->setGeometry(ToQt(m_layout.m_rcChart));
    // repaintChart also asks the chart widget for an update.
    if (repaintChart)
        m_chart.Window()->update();
    m_chart.Invalidate();
}

void CStatisticsDlg::OnSize(int cx, int cy)
{
    // m_layout.OnSize returns the change in size. A shrink in either direction repaints the chart
    // fully.
    const CSize d = m_layout.OnSize(cx, cy);
    PlaceControls(d.cx < 0 || d.cy < 0);
}

void CStatisticsDlg::OnClose()
{
    if (!m_wnd)
        return;
    // The frame answers by hiding the window; without a frame it hides itself.
    if (m_parent.IsWindow())
        m_parent.SendMessage(WM_VIEWER_DLGCMD, kClosed, 0);
    else
        m_wnd->hide();
    // The next show starts from the template's layout with no selection.
    m_wnd->setWindowState(Qt::WindowNoState);
    // The geometry, the layout rectangles and the size history are reset together, so the next
    // OnSize measures from the starting size.
    m_wnd->setGeometry(m_rcWindowInit);
    m_layout.m_rcChart = m_rcChartInit;
    m_layout.m_rcGrip = m_rcGripInit;
    m_layout.m_rcHistGroup = m_rcHistGroupInit;
    m_layout.m_rcFileGroup = m_rcFileGroupInit;
    m_layout.m_cx = m_layout.m_cxPrev = m_rcWindowInit.width();
    m_layout.m_cy = m_layout.m_cyPrev = m_rcWindowInit.height();
    PlaceControls(true);
    // The selection is cleared so that the next paint draws none.
    m_chart.m_dAnchor = m_chart.m_dMoving = m_chart.m_dSelectedPercent = 0.0;
    UpdateData(false);
}
