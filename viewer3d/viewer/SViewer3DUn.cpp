/*
 * Shows a drawing system's memory bitmap in a tool window below a caption strip and keeps the
 * window size and the image size in step both ways: FitToImage sizes the window to the image, and
 * FollowWindow sizes the image to a window the user resized or maximised, with m_fitting stopping
 * each from feeding back into the other. The drawing system's events arrive as WM_USER messages on
 * the window handle and lead to a fit, a caption update or a repaint. Each viewer owns a set-up
 * form whose visibility and state it saves after its own 24 bytes of placement. The unit's
 * initialisation installs one shared click object, a popup-menu handler adding Setup and Select
 * Camera, and a factory building viewers on the GUI thread.
 */
#include "viewer3d/viewer/SViewer3DUn.h"

#include "viewer3d/admin/SCameraSelectUn.h"
#include "viewer3d/caption/SFlatCaption.h"
#include "viewer3d/forms/FormParts.h"
#include "viewer3d/project/HcProject3D.h"
#include "viewer3d/viewer/SViewer3DSetupUn.h"

#include "engine3d/render/SMemBitmapView.h"
#include "platform/dialogs/FailureBox.h"
#include "platform/dialogs/FileDialog.h"
#include "platform/threads/GuiThread.h"
#include "platform/dialogs/MessageBox.h"

#include <QAction>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <utility>

namespace {

constexpr char kDefaultCaption[] = "Viewer3D";
constexpr char kSetupSuffix[] = " : Setup";
constexpr char kSaveTitle[] = "Save As Bitmap";
constexpr char kSaveFilter[] = "Bitmap file (*.bmp)|*.bmp";
constexpr char kBusyText[] = "The picture is being updated. Save it again when the update has ended.";
constexpr char kErrorCaption[] = "Error";

enum TSViewerFlag : std::int32_t {
    vfVisible = 1,
    vfSetupVisible = 2,
    vfNormal = 4,
    vfMaximized = 8,
};

// One object serves every viewer's popup menu: each menu that is built overwrites its Viewer and
// Project, so the entries act on the last menu shown. It is null before initialisation and after
// finalisation, which the menu lambdas check.
std::atomic<TInternal_SetupMenuClickObject*> gClickObject{nullptr};

// New drawing systems may come from a loading thread; their windows live on
// the GUI thread.
TSViewerLink* MakeViewer(TSDrawingSystem3D* DrawingSystem)
{
    TSViewer3D* viewer = nullptr;
    plat::CallOnGuiThread([&] {
        viewer = new TSViewer3D();
        viewer->SetDrawingSystem(DrawingSystem);
    });
    return viewer;
}

}  // namespace

TSViewer3D::TSViewer3D() : QWidget(nullptr, Qt::Tool)
{
    // Painted whole from the bitmap: no erasing, no flicker.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    m_caption = new TSFlatCaption(this);
    m_caption->SetText(kDefaultCaption);
    m_caption->ShowButtons({fccClose, fccMaximize});
    m_saveAction = new QAction(QStringLiteral("Sa&ve as Bitmap..."), this);
    m_saveAction->setShortcut(Qt::Key_F2);
    m_setupAction = new QAction(QStringLiteral("&Setup..."), this);
    m_setupAction->setShortcut(Qt::Key_F3);
    for (QAction* action : {m_saveAction, m_setupAction}) {
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
    }
    connect(m_saveAction, &QAction::triggered, this, [this] { SaveBitmap(); });
    connect(m_setupAction, &QAction::triggered, this, [this] { ShowSetup(); });
    // The set-up form has no parent, so it is a separate top-level window; the destructor deletes
    // it.
    m_setupForm = new TSViewer3DSetup();
    resize(130, 149);
    CentreOnScreen(this);
    // The handle's callback passes WM_USER messages to WMDrawingSystemEvent with wParam as the
    // event code; every other message returns 0 untouched.
    m_handle = plat::WindowHandle::Attach(this, [this](unsigned Msg, plat::WParam W, plat::LParam L) -> plat::LResult {
        if (Msg == plat::WM_USER)
            WMDrawingSystemEvent(static_cast<std::int32_t>(W), L);
        return 0;
    });
    UpdateCaption();
}

TSViewer3D::~TSViewer3D()
{
    // Set first, so events or SetDrawingSystem calls reaching the window during teardown return at
    // once.
    m_destroying = true;
    m_handle.Close();
    delete std::exchange(m_setupForm, nullptr);
    // The drawing system gets an empty window handle in place of this window's.
    if (TSDrawingSystem3D* old = std::exchange(m_drawingSystem, nullptr))
        old->SetViewerWindow({});
}

void TSViewer3D::SetDrawingSystem(TSDrawingSystem3D* DrawingSystem)
{
    // The same drawing system again leaves the window, its picture and its caption as they are.
    if (m_destroying || DrawingSystem == m_drawingSystem)
        return;
    if (m_drawingSystem != nullptr)
        m_drawingSystem->SetViewerWindow({});
    m_drawingSystem = DrawingSystem;
    // The old system's picture is dropped so it is not painted for the new one.
    m_shown = QImage();
    if (m_drawingSystem != nullptr)
        m_drawingSystem->SetViewerWindow(m_handle);
    m_setupForm->SetDrawingSystem(DrawingSystem);
    // Both events are posted as if the drawing system had sent them, so the window first fits the
    // new image and then repaints once the current event has finished.
    m_handle.PostMessage(plat::WM_USER, ecEndChange, 0);
    m_handle.PostMessage(plat::WM_USER, ecPresented, 0);
    UpdateCaption();
}

void TSViewer3D::WMDrawingSystemEvent(std::int32_t Code, TSParam)
{
    if (m_destroying)
        return;
    switch (Code) {
    case ecEndChange:
        FitToImage();
        break;
    case ecChanged:
        UpdateCaption();
        break;
    case ecPresented:
        if (isVisible())
            repaint();
        break;
    default:
        break;
    }
}

void TSViewer3D::FitToImage()
{
    // m_fitting is set while FitToImage or FollowWindow runs; the resize that a fit causes then
    // reaches FollowWindow, which returns instead of sending the window size back to the image.
    if (m_fitting || m_drawingSystem == nullptr)
        return;
    const QSize image(m_drawingSystem->Width(), m_drawingSystem->Height());
    // A maximised or minimised window keeps the window system's size; the
    // image follows it unless another side gave the image a size of its own.
    if ((windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)) && image == m_windowImage)
        return;
    const QSize want = FitSize(image);
    if (want == size())
        return;
    m_fitting = true;
    // The window leaves the maximised, minimised or full-screen state so that the new size applies
    // to a normal window.
    setWindowState(windowState() & ~(Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen));
    // Kept on the screen as a placed window is.
    PlaceWindow(this, x(), y(), want.width(), want.height(), (windowFlags() & Qt::WindowStaysOnTopHint) != 0,
                isVisible());
    m_fitting = false;
}

QSize TSViewer3D::FitSize(QSize Image) const
{
    // The screen PlaceWindow keeps the window on.
    QScreen* screen = QGuiApplication::screenAt(pos());
    // screenAt gives null when the window's top-left corner lies on no screen; then the widget's
    // own screen or the primary one is used, and with none at all the size is not bounded.
    if (screen == nullptr)
        screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    // Example: a screen whose available area equals its whole area and an image 1920 wide and the
    // screen height minus kCaptionHeight tall give the whole screen size, which the check below
    // shrinks by one row.
    QSize want(Image.width(), Image.height() + kCaptionHeight);
    if (screen != nullptr) {
        want = want.boundedTo(screen->availableGeometry().size());
        // Window managers take a window without a frame that covers the whole screen for a
        // full-screen one and keep it above the program's other windows.
        if (want == screen->geometry().size())
            want.rheight() -= 1;
    }
    return want;
}

void TSViewer3D::FollowWindow()
{
    if (m_fitting || m_drawingSystem == nullptr)
        return;
    // The size a fit gave: the image keeps its own, even where the screen
    // bounds the window to a part of it.
    if (windowState() == Qt::WindowNoState &&
        size() == FitSize(QSize(m_drawingSystem->Width(), m_drawingSystem->Height())))
        return;
    // A window shorter than the caption strip asks for an image height of 0 rather than a negative
    // one.
    m_windowImage = QSize(width(), std::max(0, height() - kCaptionHeight));
    m_fitting = true;
    try {
        m_drawingSystem->SetSize(m_windowImage.width(), m_windowImage.height());
    } catch (const std::exception& e) {
        // Cleared before the box: a flag left set would make every later fit and follow return
        // early.
        m_fitting = false;
        plat::MessageBox(m_handle, e.what(), kErrorCaption, plat::MB_OK | plat::MB_ICONEXCLAMATION);
        return;
    }
    m_fitting = false;
}

void TSViewer3D::resizeEvent(QResizeEvent* Event)
{
    QWidget::resizeEvent(Event);
    // A hidden window's size is ours, not the user's (Qt delivers it on show).
    if (isVisible())
        FollowWindow();
}

void TSViewer3D::TakePicture()
{
    if (m_drawingSystem == nullptr) {
        m_shown = QImage();
        return;
    }
    const TSMemoryBitmap& bitmap = *m_drawingSystem->Bitmap();
    // The bitmap object is locked before its canvas; the picture is copied only when the drawing
    // system holds one, and otherwise the last copy stays.
    TSObjectLock guard(bitmap);
    std::lock_guard paint(bitmap.Canvas());
    if (m_drawingSystem->HoldsPicture())
        m_shown = MemoryBitmapImage(bitmap);
}

void TSViewer3D::paintEvent(QPaintEvent*)
{
    if (isVisible())
        TakePicture();
    QPainter painter(this);
    const QImage& image = m_shown;
    const QRect client(0, kCaptionHeight, width(), std::max(0, height() - kCaptionHeight));
    if (!image.isNull())
        painter.drawImage(QPoint(0, kCaptionHeight), image);
    // What the image does not cover (no picture yet, or a resize under way).
    const QRegion rest = QRegion(client) - QRegion(QRect(QPoint(0, kCaptionHeight), image.size()));
    for (const QRect& r : rest)
        painter.fillRect(r, Qt::black);
}

void TSViewer3D::showEvent(QShowEvent* Event)
{
    QWidget::showEvent(Event);
    if (!isMaximized())
        FitToImage();
    else if (size() != normalGeometry().size())
        FollowWindow();  // maximised while hidden; else the window system's resize follows
    // Brings back the set-up form if it was open when the viewer was hidden, or if LoadState
    // marked it visible.
    m_setupForm->setVisible(m_setupVisible);
}

void TSViewer3D::changeEvent(QEvent* Event)
{
    QWidget::changeEvent(Event);
    // A window the screen already bounds keeps its size when maximised: no
    // resize tells the image to follow it.
    if (Event->type() == QEvent::WindowStateChange && isVisible() && isMaximized())
        FollowWindow();
}

void TSViewer3D::hideEvent(QHideEvent* Event)
{
    QWidget::hideEvent(Event);
    // Read before HideSetup, which would otherwise always record the form as hidden.
    m_setupVisible = m_setupForm->isVisible();
    HideSetup();
}

void TSViewer3D::closeEvent(QCloseEvent* Event)
{
    // Closing only hides; the window goes with its drawing system.
    Event->ignore();
    hide();
}

void TSViewer3D::contextMenuEvent(QContextMenuEvent* Event)
{
    // The menu reuses the window's actions, so its entries and the F2 and F3 shortcuts run the
    // same slots.
    QMenu menu(this);
    menu.addAction(m_saveAction);
    menu.addAction(m_setupAction);
    menu.exec(Event->globalPos());
}

void TSViewer3D::ShowSetup()
{
    m_setupForm->show();
    m_setupForm->raise();
}

void TSViewer3D::HideSetup()
{
    m_setupForm->hide();
}

void TSViewer3D::ShowViewer()
{
    // The first opening widens a narrow picture until its title shows whole.
    if (!std::exchange(m_opened, true) && m_drawingSystem != nullptr) {
        const int want = m_caption->WidthShowingText();
        if (m_drawingSystem->Width() < want) {
            try {
                m_drawingSystem->SetSize(want, m_drawingSystem->Height());
            } catch (const std::exception& e) {
                plat::MessageBox(m_handle, e.what(), kErrorCaption, plat::MB_OK | plat::MB_ICONEXCLAMATION);
            }
        }
    }
    show();
    raise();
    activateWindow();
}

std::string TSViewer3D::CaptionText() const
{
    return m_caption->Text();
}

void TSViewer3D::UpdateCaption()
{
    const std::string caption = m_drawingSystem != nullptr ? m_drawingSystem->Name() : kDefaultCaption;
    setWindowTitle(QString::fromStdString(caption));
    m_caption->SetText(caption);
    // The set-up form's title is the viewer's title followed by " : Setup".
    m_setupForm->SetCaptionText(caption + kSetupSuffix);
}

void TSViewer3D::SaveBitmap()
{
    if (m_drawingSystem == nullptr)
        return;
    plat::FileDialogRequest request;
    request.save = true;
    request.title = kSaveTitle;
    request.filter = kSaveFilter;
    request.flags = plat::OFN_HIDEREADONLY | plat::OFN_PATHMUSTEXIST;
    const plat::FileDialogResult answer = plat::FileDialog(m_handle, request);
    // The dialog runs between the two null checks, so the second catches a drawing system cleared
    // while it was open.
    if (!answer.ok || answer.Path().empty() || m_drawingSystem == nullptr)
        return;
    const std::string name = plat::WithDefaultExtension(answer.Path(), "bmp");
    std::string error;
    bool busy = false;
    try {
        // Asked before the drawing system is locked: the projects' locks come first.
        const std::vector<std::string> layers = LiveProjectsLayerFiles();
        TSObjectLock guard(*m_drawingSystem);
        busy = m_drawingSystem->IsUpdating();
        TSMemoryBitmap* bitmap = m_drawingSystem->Bitmap();
        // The bitmap is saved as it is only when it has pixel memory and a pixel format of at
        // least 1.
        if (!busy && bitmap->Bits() != nullptr && bitmap->PixelFormat() >= 1) {
            bitmap->SaveToFile(name, layers);
        } else if (!busy) {
            // Nothing drawn: the window shows black below the strip, and so does the file.
            std::unique_ptr<TSMemoryBitmap> black(TSObject::Create<TSMemoryBitmap>());
            black->SetPixelFormat(PixelFormatOfDepth(24));
            // Example: a 130 by 149 window gives a black picture 130 wide and 149 minus
            // kCaptionHeight tall; neither side falls below 1.
            black->SetSize(std::max(1, width()), std::max(1, height() - kCaptionHeight));
            if (black->Bits() != nullptr)
                std::memset(black->Bits(), 0, std::size_t(black->GetImageSize()));
            black->SaveToFile(name, layers);
        }
    } catch (const std::exception& e) {
        error = e.what();
    }
    // The boxes wait until the drawing system's lock is free again.
    if (busy)
        plat::MessageBox(m_handle, kBusyText, kSaveTitle, plat::MB_OK | plat::MB_ICONWARNING);
    else if (!error.empty())
        plat::ShowFailureBox(FailedActionText("save the picture", name, error), kSaveTitle, m_handle);
}

std::int32_t TSViewer3D::SaveState(TSObjectsStream* Stream)
{
    // A null stream asks only for the size of the record.
    if (Stream == nullptr)
        return kViewerStateBytes;
    std::int32_t total = 0;
    plat::CallOnGuiThread([&] {
        // Placement moves the frame and sizes the client area.
        const QRect client =
            windowState() == Qt::WindowNoState || !normalGeometry().isValid() ? geometry() : normalGeometry();
        // geometry().topLeft() minus pos() is the frame's offset from the client area. Example: a
        // frame at (100, 100) with its client at (108, 131) stores the left and top as (100, 100)
        // and the client's width and height.
        const QRect r(client.topLeft() - (geometry().topLeft() - pos()), client.size());
        std::int32_t flags = 0;
        if (isVisible())
            flags |= vfVisible;
        // While the viewer is hidden the form has already been hidden by hideEvent, so the
        // remembered visibility counts.
        if (m_setupForm->isVisible() || (!isVisible() && m_setupVisible))
            flags |= vfSetupVisible;
        // A minimised window sets neither vfNormal nor vfMaximized, and LoadState minimises it
        // again.
        if (windowState() & Qt::WindowMinimized)
            ;
        else if (windowState() & Qt::WindowMaximized)
            flags |= vfMaximized;
        else
            flags |= vfNormal;
        // Six 32-bit values, 24 bytes in all: left, top, right, bottom, flags and stacking order;
        // the set-up form's record follows them.
        const std::int32_t values[6] = {
            r.left(), r.top(), r.left() + r.width(), r.top() + r.height(), flags, WindowStackOrder(this)};
        Stream->Write(values, 24);
        total = 24 + m_setupForm->SaveState(Stream);
    });
    return total;
}

std::int32_t TSViewer3D::LoadState(TSObjectsStream* Stream)
{
    if (Stream == nullptr)
        return -1;
    std::int32_t total = 0;
    plat::CallOnGuiThread([&] {
        std::int32_t values[6] = {};
        Stream->Read(values, 24);
        // The form's record is read straight after the 24 bytes, the order SaveState wrote them
        // in.
        total = 24 + m_setupForm->LoadState(Stream);
        const std::int32_t flags = values[4];
        if (m_drawingSystem != nullptr)
            m_windowImage = QSize(m_drawingSystem->Width(), m_drawingSystem->Height());
        PlaceWindow(this, values[0], values[1], values[2] - values[0], values[3] - values[1], false, false);
        m_setupVisible = (flags & vfSetupVisible) != 0;
        // Anything other than a normal window is restored maximised when vfMaximized is set and
        // minimised otherwise.
        if ((flags & vfNormal) == 0)
            setWindowState((flags & vfMaximized) != 0 ? Qt::WindowMaximized : Qt::WindowMinimized);
        UpdateCaption();
        // Only a window saved as visible is handed to the project, together with its stacking
        // order.
        if ((flags & vfVisible) != 0)
            if (auto* project = dynamic_cast<THalcyte3DProject*>(Stream->GetProject()))
                project->RegisterWindow(this, values[5]);
    });
    return total;
}

// ---------------------------------------------------------------------------
// The popup entries

TInternal_SetupMenuClickObject* SetupMenuClickObject()
{
    return gClickObject.load();
}

void TInternal_SetupMenuClickObject::SetupClick()
{
    if (Viewer != nullptr)
        Viewer->ShowSetup();
}

void TInternal_SetupMenuClickObject::SelectCameraClick()
{
    auto* project = dynamic_cast<THalcyte3DProject*>(Project);
    if (Viewer == nullptr || project == nullptr || Viewer->DrawingSystem() == nullptr)
        return;
    TSDrawingSystem3D* drawingSystem = Viewer->DrawingSystem();
    // The project's camera for this drawing system changes only when SelectCamera returns true.
    TSCustomProjectionSystem3D* camera = project->GetCamera(drawingSystem);
    if (SelectCamera("Select Camera", project, camera))
        project->SetCamera(drawingSystem, camera);
}

std::int32_t DrawingSystemCommand(TSCommandRecord* Record)
{
    // Returns 0 for a command it handled and -1 otherwise.
    if (Record == nullptr || Record->Object == nullptr)
        return -1;
    auto* drawingSystem = dynamic_cast<TSDrawingSystem3D*>(Record->Object);
    // The viewer is null when the object is not a drawing system or its viewer is not a
    // TSViewer3D; icOpen then still returns 0 without opening anything.
    auto* viewer = drawingSystem != nullptr ? dynamic_cast<TSViewer3D*>(drawingSystem->Viewer()) : nullptr;
    switch (Record->Command) {
    case icOpen:
        if (viewer != nullptr)
            viewer->ShowViewer();
        return 0;
    case icPopupMenu: {
        auto* menu = reinterpret_cast<QMenu*>(Record->Param);
        if (menu == nullptr)
            return -1;
        // The default entries are added first, so the new entries can be placed among them.
        DefaultInterfaceHandler(Record);
        TInternal_SetupMenuClickObject* click = gClickObject.load();
        if (click != nullptr) {
            click->Viewer = viewer;
            click->Project = Record->Project;
        }
        auto* setup = new QAction(QStringLiteral("Setup..."), menu);
        auto* camera = new QAction(QStringLiteral("Select Camera..."), menu);
        // The click object is loaded at click time, so a menu clicked after finalisation does
        // nothing.
        QObject::connect(setup, &QAction::triggered, menu, [] {
            if (TInternal_SetupMenuClickObject* c = gClickObject.load())
                c->SetupClick();
        });
        QObject::connect(camera, &QAction::triggered, menu, [] {
            if (TInternal_SetupMenuClickObject* c = gClickObject.load())
                c->SelectCameraClick();
        });
        const QList<QAction*> actions = menu->actions();
        // Both entries go before the second existing entry. Example: entries A, B, C become A,
        // Setup, Select Camera, B, C; with fewer than two entries both go at the end.
        menu->insertAction(actions.size() > 1 ? actions[1] : nullptr, setup);
        menu->insertAction(actions.size() > 1 ? actions[1] : nullptr, camera);
        return 0;
    }
    default:
        return -1;
    }
}

// ---------------------------------------------------------------------------
// The unit

void SViewer3DUnInitialization()
{
    // The click object exists before the handler that fills it can be called.
    gClickObject = new TInternal_SetupMenuClickObject();
    RegisterInterfaceHandler(&TSDrawingSystem3D::ClassInfo, &DrawingSystemCommand);
    SetViewerFactory(&MakeViewer);
}

void SViewer3DUnFinalization()
{
    // The factory and the handler go before the click object is deleted, so no menu built
    // afterwards can fill a deleted object.
    SetViewerFactory(nullptr);
    UnregisterInterfaceHandler(&TSDrawingSystem3D::ClassInfo, &DrawingSystemCommand);
    delete gClickObject.exchange(nullptr);
}
