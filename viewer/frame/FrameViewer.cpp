/*
 * Runs the viewer frame's lifetime around a CViewRect image window. Create sets the geometry,
 * builds the menu, bars, tool dialogs and image window in OnCreate, places and shows the frame,
 * announces it to the main window and only then starts the optional file load. Notices from the
 * image window and the tool dialogs reach the callback attached to m_hWnd, which hands them to the
 * On handlers; these update the status bar, progress bar and command states and post outcomes to
 * the host. DestroyWindow closes the layers, posts the closed notice, closes m_hWnd and schedules
 * deletion; m_bCreated and m_bDestroyed keep it from running twice or before a successful Create.
 */
#include "frame/FrameViewer.h"

#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QPixmap>
#include <QResizeEvent>
#include <QScreen>
#include <QShortcut>
#include <cstdio>
#include <cstdlib>

#include "platform/dialogs/FailureBox.h"
#include "platform/windows/ClientEdge.h"
#include "platform/windows/CommandBars.h"
#include "FileProblems.h"
#include "GuardedCall.h"
#include "platform/windows/MainWindow.h"
#include "platform/dialogs/WindowFit.h"
#include "platform/windows/StatusBar.h"
#include "ViewerStrings.h"
#include "bars/ToolBarEx.h"
#include "bars/ViewerBars.h"
#include "frame/FramePlacement.h"
#include "dialogs/FileMasks.h"
#include "settings/HelpSystem.h"
#include "view/VirtualView.h"
#include "window/Frame.h"
#include "window/ViewRect.h"
#include "window/ViewerMessages.h"

namespace {

#include "frame/art/icon247.xpm"

// The caption handed to GuardedViewerCallWithText for a load that throws.
constexpr const char* kLoadGuardCaption = "Viewer";
// The vector-layer button, hidden: tool bar 234 does not have it.
constexpr unsigned ID_BUTTON_VECTOR = 34785;
// A border drag has ended once the size has held this long.
constexpr int kSizingSettleMs = 200;
// The size of a viewer that is given no placement.
constexpr int kDefaultWidth = 640;
constexpr int kDefaultHeight = 480;
// Cascade step where the window system does not tell the height of a title bar.
constexpr int kCascadeStep = 24;

// The next cascade position of a viewer without a placement (GUI thread only).
int g_nNextCascade = 0;

// The frame the window manager gives the viewer, from another window of the
// program while the viewer has none yet.
FrameMargins KnownFrameMargins(const QWidget* self)
{
    // All four margins are zero when nothing is known, and PlaceOnScreen reads that as an unknown
    // frame.
    const QMargins m = plat::KnownFrameMargins(self);
    return FrameMargins{m.left(), m.top(), m.right(), m.bottom()};
}

}  // namespace

// m_dlgStatistics gets m_statQueries' address, which is already built because that member is
// declared first. The query's lambda checks m_wndViewRect because it stays null until OnCreate.
CFrameViewer::CFrameViewer()
    : m_statQueries([this] { return m_wndViewRect ? m_wndViewRect->GetActiveView() : nullptr; }),
      m_dlgStatistics(&m_statQueries),
      m_dlgPalette(this)
{
    MenuPainter().LoadToolbarImages(IDR_MENU_IMAGES);
    // Single-shot, and each resize restarts it, so OnCaptureChanged runs once, 200 ms after the
    // last resize of a drag.
    m_SizingTimer.setSingleShot(true);
    m_SizingTimer.setInterval(kSizingSettleMs);
    connect(&m_SizingTimer, &QTimer::timeout, this, [this] { OnCaptureChanged(); });
}

CFrameViewer::~CFrameViewer()
{
    // As in DestroyWindow, closing m_hWnd first drops notices that would otherwise reach handlers
    // during the teardown.
    m_hWnd.Close();
    // The layers go before the windows their jobs report to.
    if (m_wndViewRect)
        m_wndViewRect->CloseAll();
}

// ---- creation ---------------------------------------------------------------------

int CFrameViewer::Create(plat::WindowHandle owner, int id, int phaseMode, double sigma, int stretchType,
                         const char* file, const RECT* placement)
{
    m_pOwner = std::move(owner);
    m_nID = id;
    m_nFlags |= FF_CREATED;
    setWindowIcon(QIcon(QPixmap(kIcon247Xpm)));
    setWindowTitle(QString::fromStdString(LoadViewerString(IDS_VIEWER_TITLE)));
    // RECT has exclusive right and bottom edges, so {100, 50, 740, 530} gives a 640 x 480 window
    // at (100, 50).
    if (placement != nullptr)
        setGeometry(placement->left, placement->top, placement->right - placement->left,
                    placement->bottom - placement->top);
    else
        resize(kDefaultWidth, kDefaultHeight);
    // Returning here leaves m_bCreated false, so DestroyWindow refuses and the caller deletes the
    // viewer.
    if (!OnCreate())
        return 0;
    // Only a viewer without a placement cascades; one with a placement is only fitted onto the
    // screen under its centre.
    PlaceOnScreen(placement == nullptr);
    show();
    // The placement used zero margins, so after show() the window is handed to
    // plat::KeepOnScreenOnceFramed.
    if (m_bFrameUnknown)
        plat::KeepOnScreenOnceFramed(this);
    // From here on the viewer is the window's: it goes when the window goes.
    m_bCreated = true;
    // The main window hears of the viewer before the load below can produce any notice.
    plat::MainWindow().SendMessage(WM_VIEWER_NOTIFY, plat::WParam(this), VN_CREATED);
    m_wndToolBar->update();
    // A null or empty file name leaves the viewer empty.
    if (file != nullptr && *file != '\0')
        LoadNewFile(file, phaseMode, sigma, stretchType, 1);
    return 1;
}

void CFrameViewer::PlaceOnScreen(bool cascade)
{
    // A cascading viewer goes on the primary screen. Otherwise it goes on the screen under its
    // centre, or the primary screen when the centre is on none. With no screen at all the geometry
    // stays as Create set it.
    const QScreen* screen = cascade ? nullptr : QGuiApplication::screenAt(geometry().center());
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    const QRect free = screen->availableGeometry();
    const CRect area(free.left(), free.top(), free.left() + free.width(), free.top() + free.height());
    const FrameMargins frame = KnownFrameMargins(this);
    m_bFrameUnknown = frame.left == 0 && frame.top == 0 && frame.right == 0 && frame.bottom == 0;
    // The step is the title bar's height when it is known: with frame.top 30, each new viewer lies
    // 30 px further right and down than the last.
    const CRect client =
        cascade ? CascadeOnScreen(area, CSize{width(), height()}, frame, frame.top > 0 ? frame.top : kCascadeStep,
                                  g_nNextCascade)
                : FitOnScreen(area, CRect(x(), y(), x() + width(), y() + height()), frame);
    setGeometry(client.left, client.top, client.Width(), client.Height());
}

bool CFrameViewer::OnCreate()
{
    // Only the viewer's own messages and WM_COMMAND are handled; everything else answers 0.
    m_hWnd = plat::WindowHandle::Attach(this, [this](unsigned msg, plat::WParam w, plat::LParam l) -> plat::LResult {
        switch (msg) {
        case WM_VIEWER_NOTIFY:
            return OnViewer(w, l);
        case WM_VIEWER_DLGCMD:
            return OnDlgMessage(w, l);
        case WM_VIEWER_POINTER:
            return OnPointerMove(w, l);
        case WM_VIEWER_STATUS:
            return OnViewRect(w, l);
        case plat::WM_COMMAND:
            // The image window's context menu.
            OnCommand(unsigned(w));
            return 0;
        default:
            return 0;
        }
    });
    // Any failure here makes Create return 0, before the window is shown or announced.
    if (!LoadMenu(IDR_VIEWER_MENU))
        return false;
    m_wndToolBar = new CToolBarEx(this);
    if (!m_wndToolBar->LoadToolBar(IDR_VIEWER_TOOLBAR, [this](unsigned command) { OnCommand(command); }))
        return false;
    AttachToolBar(m_wndToolBar);
    m_wndStatusBar = new plat::StatusBar(this);
    setStatusBar(m_wndStatusBar);
    m_wndProgress = m_wndStatusBar->Progress();
    // A provisional geometry; ShowProgressBar recomputes it from the status bar's size each time
    // the bar is shown.
    m_wndProgress->setGeometry(200, 3, 200, 12);
    m_wndProgress->hide();

    m_dlgBrightContrast.Create(this, m_hWnd);
    m_dlgRGBLevels.Create(this, m_hWnd);
    m_dlgStatistics.Create(m_hWnd);
    m_dlgCursorPos.Create(this, m_hWnd);
    m_dlgPalette.Create(this, m_hWnd);

    // No layer yet, so the commands start in the Empty state, and the vector button is hidden for
    // good.
    SetCommandState(CommandState::Empty);
    for (QAction* a : plat::CommandActions(m_wndToolBar, ID_BUTTON_VECTOR))
        a->setVisible(false);

    // The image window sits in a sunken edge; its client area, bars included, lies inside.
    m_wndViewRect = new CViewRect(m_hWnd, this);
    setCentralWidget(plat::ClientEdge::Around(m_wndViewRect));
    // Loads report their progress through m_StatusMeter into this control.
    m_StatusMeter.SetProgressCtrl(m_wndProgress->Handle());

    auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(help, &QShortcut::activated, this, [this] { OnHelpInfo(); });
    // Create's resize came before the status bar existed, so OnSize returned early then; the parts
    // are laid out here.
    OnSize();
    return true;
}

int CFrameViewer::DestroyWindow()
{
    // Before a successful Create the caller owns the object and deletes it.
    if (m_bDestroyed || !m_bCreated)
        return 0;
    // Set before anything else, so that a re-entry from the notices or closeEvent below returns 0.
    m_bDestroyed = true;
    // CloseAll resets every layer (index -1) while the image window still exists.
    CloseAll();
    PostToHost(plat::WParam(this), VN_CLOSED);
    // A main window that keeps the viewers it was told of learns of the closing too,
    // also of a viewer whose host is someone else or no one.
    const plat::WindowHandle main = plat::MainWindow();
    // When the main window is the host it already got the notice from PostToHost, so it is not
    // posted twice.
    if (main && !(main == m_pOwner))
        main.PostMessage(WM_VIEWER_NOTIFY, plat::WParam(this), VN_CLOSED);
    // Late notices of the image window and the tool dialogs are dropped from here on.
    m_hWnd.Close();
    // Stopping the timer keeps OnCaptureChanged from redrawing a viewer that is being destroyed.
    m_SizingTimer.stop();
    hide();
    // deleteLater rather than delete, because this often runs inside one of the viewer's own
    // handlers, such as OnViewer after a failure.
    deleteLater();
    return 1;
}

void CFrameViewer::closeEvent(QCloseEvent* event)
{
    // The close is always accepted. Before a successful Create, DestroyWindow does nothing and the
    // caller still owns the object.
    event->accept();
    DestroyWindow();
}

// ---- loading ----------------------------------------------------------------------

void CFrameViewer::PostToHost(plat::WParam wParam, plat::LParam code) const
{
    if (m_pOwner)
        m_pOwner.PostMessage(WM_VIEWER_NOTIFY, wParam, code);
}

int CFrameViewer::GuardedLoad(const std::function<int()>& load)
{
    // An empty result means the guard caught an exception. In that case the host is told of the
    // failure, the progress bar is hidden and the commands fall back to what the active view
    // allows.
    const std::optional<int> result = GuardedViewerCallWithText(kLoadGuardCaption, load);
    if (result)
        return *result;
    PostToHost(plat::WParam(m_nID), VN_FAILED);
    ShowProgressBar(plat::SW_HIDE);
    // The commands follow what is still shown.
    const CVirtualView* active = m_wndViewRect->GetActiveView();
    SetCommandState(active != nullptr && active->IsShown() ? CommandState::Ready : CommandState::Empty);
    return -1;
}

void CFrameViewer::LoadNewFile(const char* file, int phaseMode, double sigma, int stretchType, int)
{
    // The active view is closed first, so the file replaces it instead of adding a layer; the last
    // parameter is ignored.
    m_wndViewRect->CloseActiveView();
    LoadNewLayer(file, phaseMode, sigma, stretchType);
}

int CFrameViewer::LoadNewLayer(const char* file, int phaseMode, double sigma, int stretchType)
{
    // The lambda captures the arguments by reference, which holds because GuardedLoad runs it
    // before returning.
    return GuardedLoad([&] {
        ShowProgressBar(plat::SW_SHOW);
        const int n =
            m_wndViewRect->LoadNewLayer(file, phaseMode, sigma, stretchType, &m_StatusMeter, m_wndStatusBar->Handle());
        // Every command is disabled while the load runs; OnViewer sets them again on the ready or
        // failed notice.
        EnableMenuItems(0, kAllCommands);
        return n;
    });
}

int CFrameViewer::LoadNewLayer(const char* red, const char* green, const char* blue)
{
    return GuardedLoad([&] {
        ShowProgressBar(plat::SW_SHOW);
        const int n = m_wndViewRect->LoadNewLayer(red, green, blue, &m_StatusMeter, m_wndStatusBar->Handle());
        EnableMenuItems(0, kAllCommands);
        return n;
    });
}

int CFrameViewer::LoadNewLayer(const char* name, void* samples, int width, int height, int type, unsigned char* levels,
                               PalitraTag* palette, double min, double max, CMeterInfoBase* meter,
                               plat::StatusBar* statusBar)
{
    // The progress bar is shown only when the frame's own meter is used. A caller's meter without
    // a status bar gets an empty handle.
    return GuardedLoad([&] {
        plat::WindowHandle status = statusBar ? statusBar->Handle() : plat::WindowHandle();
        if (meter == nullptr) {
            ShowProgressBar(plat::SW_SHOW);
            meter = &m_StatusMeter;
            status = m_wndStatusBar->Handle();
        }
        const int n =
            m_wndViewRect->LoadNewLayer(name, samples, width, height, type, levels, palette, min, max, meter, status);
        EnableMenuItems(0, kAllCommands);
        return n;
    });
}

// Vector layers bypass the guard, the progress bar and the command states.
int CFrameViewer::LoadNewLayer(CVectorImage* image)
{
    return m_wndViewRect->LoadNewLayer(image);
}

int CFrameViewer::SetActiveView(int index, int show)
{
    return m_wndViewRect->SetActiveView(index, show);
}

void CFrameViewer::CloseView(int index)
{
    Reset(index);
}

void CFrameViewer::CloseAll()
{
    Reset(-1);
}

// ---- command states and bars ------------------------------------------------------

void CFrameViewer::EnableMenuItems(int enable, int mask)
{
    // Each bit may name a tool bar button, a menu item or both; a zero id or a bar not built yet
    // is skipped. Only enable == 1 enables; any other value disables.
    ForEachCommandBit(mask, [&](const CommandBit& bit) {
        if (bit.button != 0 && m_wndToolBar)
            plat::EnableCommand(m_wndToolBar, bit.button, enable == 1);
        if (bit.menu != 0 && menuWidget())
            plat::EnableCommand(menuWidget(), bit.menu, enable == 1);
    });
}

void CFrameViewer::SetCommandState(CommandState state)
{
    // The steps are applied in order, so a later step can override an earlier one.
    for (const EnableStep& step : CommandStateSteps(state))
        EnableMenuItems(step.enable, step.mask);
}

int CFrameViewer::ClientWidth() const
{
    return width();
}

void CFrameViewer::ShowProgressBar(int showCmd)
{
    // Showing reflows the status bar into its progress layout and sets FF_PROGRESS, so OnSize
    // keeps the bar shown on resizes.
    if (showCmd == plat::SW_SHOW) {
        m_wndStatusBar->SetParts(ProgressStatusParts(ClientWidth()));
        const BarRect r = ProgressBarRect(m_wndStatusBar->width(), m_wndStatusBar->height());
        m_wndProgress->setGeometry(r.x, r.y, r.width, r.height);
        m_nFlags |= FF_PROGRESS;
        m_wndProgress->show();
        m_wndProgress->raise();
    } else {
        m_nFlags &= ~FF_PROGRESS;
        // Any command other than SW_HIDE leaves the bar visible, but FF_PROGRESS is cleared either
        // way.
        m_wndProgress->setVisible(showCmd != plat::SW_HIDE);
    }
}

void CFrameViewer::OnSize()
{
    if (m_wndStatusBar == nullptr)
        return;
    // While the progress bar is up, the parts stay in the progress layout and only the bar is
    // shown again.
    if (!(m_nFlags & FF_PROGRESS))
        m_wndStatusBar->SetParts(StatusParts(ClientWidth()));
    else
        m_wndProgress->show();
}

void CFrameViewer::resizeEvent(QResizeEvent* event)
{
    // The base class handles the resize first, so the status bar's new width is in place before
    // OnSize.
    CSpawnFrameWnd::resizeEvent(event);
    OnSize();
    // Each resize of a drag restarts the wait; when the size settles the drag is over.
    if (m_wndViewRect != nullptr && !m_bDestroyed) {
        m_bSizing = 1;
        m_SizingTimer.start();
    }
}

void CFrameViewer::OnCaptureChanged()
{
    // m_bSizing makes one redraw per settled drag, even if the timer fires without a resize before
    // it.
    if (!m_bSizing)
        return;
    m_bSizing = 0;
    // Without a layer there is nothing to extract anew.
    if (m_wndViewRect->GetActiveView() != nullptr)
        RedrawView();
}

bool CFrameViewer::event(QEvent* event)
{
    // The base result is returned unchanged; activating a shown frame also redraws it.
    const bool done = CSpawnFrameWnd::event(event);
    if (event->type() == QEvent::WindowActivate && m_wndViewRect && m_wndViewRect->GetFrame().IsShown())
        RedrawView();
    return done;
}

// ---- notices ----------------------------------------------------------------------

plat::LResult CFrameViewer::OnViewer(plat::WParam, plat::LParam lParam)
{
    // Every notice ends the progress display, whatever its code.
    ShowProgressBar(plat::SW_HIDE);
    if (lParam == VN_READY) {
        SetCommandState(CommandState::Ready);
        m_wndStatusBar->SetText(0, "100 %");
        m_wndStatusBar->SetParts(StatusParts(ClientWidth()));
        // The title becomes the loaded layer's name, and the host is told the viewer's id.
        setWindowTitle(QString::fromStdString(m_wndViewRect->GetLayerName()));
        PostToHost(plat::WParam(m_nID), VN_READY);
    } else if (lParam == VN_FAILED) {
        SetCommandState(CommandState::Failed);
        const plat::WindowHandle self = m_hWnd;
        const FileFailure failure = m_wndViewRect->LastFailure();
        plat::ShowFailureBox(plat::FailureText(LoadViewerString(IDS_ERROR_OPENING_FILE), failure.file, failure.reason), AppName,
                       m_hWnd);
        // The viewer may have been closed while the box was up.
        if (!self.IsWindow())
            return 1;
        // The host learns of the failure only after the box is dismissed.
        PostToHost(plat::WParam(m_nID), VN_FAILED);
        // A viewer left with nothing to show goes with its failure.
        if (m_wndViewRect->GetCount() == 0)
            DestroyWindow();
    }
    // Other codes are answered with 1 and only hide the progress bar.
    return 1;
}

plat::LResult CFrameViewer::OnViewRect(plat::WParam wParam, plat::LParam)
{
    // Only wParam 1 carries texts: at most four, one per status part, each cut to 255 characters.
    if (wParam == 1) {
        const std::vector<std::string> texts = m_wndViewRect->GetStatusTexts();
        for (int i = 0; i < 4 && i < int(texts.size()); ++i)
            m_wndStatusBar->SetText(i, texts[size_t(i)].substr(0, 255));
    }
    return 1;
}

void CFrameViewer::WritePointer(int x, int y)
{
    // Off the layer there is no pixel to read out.
    if (x < 0 || y < 0 || x >= m_wndViewRect->ImageWidth() || y >= m_wndViewRect->ImageHeight()) {
        for (const int id : {IDC_CURSOR_X, IDC_CURSOR_Y, IDC_CURSOR_VALUE})
            m_dlgCursorPos.SetText(id, {});
        return;
    }
    // x and y are image pixel coordinates, already checked against the layer's size above.
    m_dlgCursorPos.SetText(IDC_CURSOR_X, std::to_string(x));
    m_dlgCursorPos.SetText(IDC_CURSOR_Y, std::to_string(y));
    m_dlgCursorPos.SetText(IDC_CURSOR_VALUE, m_wndViewRect->GetValueString(x, y));
}

plat::LResult CFrameViewer::OnPointerMove(plat::WParam wParam, plat::LParam lParam)
{
    // wParam carries x and lParam carries y.
    WritePointer(int(wParam), int(lParam));
    return 1;
}

int CFrameViewer::OnHelpInfo()
{
    // Reached through the F1 shortcut made in OnCreate.
    return OnMenuHelp();
}

int CFrameViewer::OnMenuHelp()
{
    const std::string topic = LoadViewerString(IDS_HELP_TOPIC);
    return CallHelpSystem(this, topic.c_str());
}

// ---- queries ----------------------------------------------------------------------

int CFrameViewer::ImageWidth()
{
    // These queries dereference m_wndViewRect without a check, so they may be called only after
    // OnCreate has succeeded.
    return m_wndViewRect->ImageWidth();
}

int CFrameViewer::ImageHeight()
{
    return m_wndViewRect->ImageHeight();
}

double CFrameViewer::Min(int channel)
{
    return m_wndViewRect->Min(channel);
}

double CFrameViewer::Max(int channel)
{
    return m_wndViewRect->Max(channel);
}

double CFrameViewer::Mean(int channel)
{
    return m_wndViewRect->Mean(channel);
}

double CFrameViewer::StDev(int channel)
{
    return m_wndViewRect->StDev(channel);
}

std::string CFrameViewer::GetStringSizePixel(int channel)
{
    return m_wndViewRect->GetStringSizePixel(channel);
}

std::string CFrameViewer::GetStringTypeData(int channel)
{
    return m_wndViewRect->GetStringTypeData(channel);
}

std::string CFrameViewer::GetFileName(int channel)
{
    return m_wndViewRect->GetFileName(channel);
}

std::uint32_t* CFrameViewer::GetHistAddr(int channel)
{
    return m_wndViewRect->GetHistAddr(channel);
}

int CFrameViewer::GetColorMode()
{
    return m_wndViewRect->GetColorMode();
}

void CFrameViewer::GetPalitra(PalitraTag* out)
{
    m_wndViewRect->GetPalitra(out);
}

void CFrameViewer::SetPalitra(PalitraTag* in)
{
    m_wndViewRect->SetPalitra(in);
}

CFrame* CFrameViewer::GetFrame() const
{
    // Unlike the queries above, this one is null before OnCreate.
    return m_wndViewRect ? &m_wndViewRect->GetFrame() : nullptr;
}

void CFrameViewer::RedrawView()
{
    // The active view's region is invalidated first, so the window repaint that follows draws it
    // anew; without a layer only the window is repainted.
    if (CVirtualView* v = m_wndViewRect->GetActiveView())
        v->InvalidateRegion();
    m_wndViewRect->Invalidate();
    m_wndViewRect->UpdateWindow();
}
