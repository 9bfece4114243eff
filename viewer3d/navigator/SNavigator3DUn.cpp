/*
 * A tool window that edits the placement of a slave frame relative to a master frame, owned by a
 * container object that creates and deletes it on the GUI thread. The window mirrors a
 * TSNavigatorRelation into seven number fields, a report and an offscreen-rendered preview. Typed
 * values, stepper auto-repeat, distance buttons and preview drags change the relation, and
 * ApplyToSlave writes it onto the slave; while the project's render thread runs, the write is
 * deferred to a polling timer. Frame events from other threads reach the GUI thread by posted
 * messages. The container streams the choices as a TSNavigatorState record, and Link resolves the
 * frame identities that Load stored.
 */
#include "viewer3d/navigator/SNavigator3DUn.h"

#include "viewer3d/admin/SFinder3DUn.h"
#include "viewer3d/caption/SFlatCaption.h"
#include "viewer3d/drawing/SDrawing3D.h"
#include "viewer3d/forms/FormParts.h"
#include "viewer3d/navigator/NavigatorModels.h"
#include "viewer3d/project/HcProject3D.h"

#include "engine3d/geometry/SBasis3D.h"
#include "engine3d/model/SInterface.h"
#include "engine3d/model/SRTDRegistry.h"
#include "engine3d/model/SThreads.h"
#include "engine3d/render/SMemBitmapView.h"
#include "engine3d/scene/SClasses3D.h"
#include "engine3d/scene/SClasses3DPoints.h"
#include "engine3d/scene/SCustom3DLists.h"
#include "engine3d/scene/SScene3D.h"
#include "platform/dialogs/MessageBox.h"
#include "platform/dialogs/WindowFit.h"
#include "platform/threads/GuiThread.h"

#include <QButtonGroup>
#include <QFontDatabase>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSlider>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

// Holds the class name, the parent class info and the factory; the unit initialization registers
// it.
constinit const TSClassInfo TSNavigator3DContainerObject::ClassInfo{
    "TSNavigator3DContainerObject", &TSCustomChangeObject::ClassInfo, &TSNewObject<TSNavigator3DContainerObject>};

namespace {

constexpr char kNoObject[] = "- No Object -";
constexpr char kErrorCaption[] = "Error";
constexpr char kCaption[] = "Navigator 3D";
// Interval of the stepper auto-repeat.
constexpr int kRepeatMs = 100;
// How often a deferred slave move checks whether rendering has stopped.
constexpr int kPendingPollMs = 20;
// Event code that RedrawProject sends to the slave's listeners when a repeat or a drag ends.
constexpr std::int32_t ecFrameChanged = 4100;

// Whether a frame stands at a placement already, but for the rounding of the
// relation's round trip through the master's frame: moving it there would change
// nothing a save writes. The round trip rounds each coordinate by a few units in the
// last place of the largest coordinate it passed through, a small one as much as a
// large one.
bool StandsAt(const TSBasis3D& Frame, const TSMatrix3D& Matrix, const TSVector3D& Origin,
              const TSVector3D& MasterOrigin)
{
    // Matrix entries pass the scale 0, so only the relative test applies to them. For origins, for
    // example with a master origin near 1e6, 64 epsilon times 1e6 is about 1.4e-8, so a coordinate
    // near 0 that is off by 1e-10 still counts as standing there.
    constexpr double kRounding = 1e-12;
    constexpr double kPlaces = 64 * std::numeric_limits<double>::epsilon();
    const auto near = [](double A, double B, double Scale) {
        return std::abs(A - B) <= kRounding * std::max({1.0, std::abs(A), std::abs(B)}) ||
               std::abs(A - B) <= kPlaces * Scale;
    };
    const TSMatrix3D m = Frame.Matrix();
    const TSVector3D o = Frame.Origin();
    for (std::size_t i = 0; i < 9; ++i)
        if (!near(m.M[i], Matrix.M[i], 0))
            return false;
    double scale = 0;
    // The scale is the largest coordinate among the frame's origin, the target origin and the
    // master origin.
    for (const TSVector3D* v : {&o, &Origin, &MasterOrigin})
        scale = std::max({scale, std::abs(v->X), std::abs(v->Y), std::abs(v->Z)});
    return near(o.X, Origin.X, scale) && near(o.Y, Origin.Y, scale) && near(o.Z, Origin.Z, scale);
}

// Messages of the navigator's window besides the drawing system's WM_USER.
constexpr unsigned kFrameMessage = plat::WM_USER + 1;  // wParam event code, lParam frame
constexpr unsigned kCaptionMessage = plat::WM_USER + 2;

// Edit captions by tag, and where the rows lie (tags 1 to 3, then 7, then 4 to 6).
constexpr const char* kEditCaptions[TSNavigator3D::kEditCount] = {"X '", "Y '", "Z '", "X^X'", "Y^Y'", "Z^Z'", "D '"};
// The distance field (tag 7) sits in row 3, between the position rows 0 to 2 and the angle rows 4
// to 6.
constexpr int kEditRow[TSNavigator3D::kEditCount] = {0, 1, 2, 4, 5, 6, 3};

// Layout of the client area, in pixels from the window's top left.
constexpr int kTop = kCaptionHeight + 4;
constexpr int kRightColumn = 176;
constexpr int kNameWidth = 104;  // the frames' names beside their buttons
constexpr int kRowHeight = 26;
constexpr int kMemoLeft = 346;
constexpr int kMemoWidth = 330;
constexpr int kMemoHeight = 274;

// A missing master leaves identity matrices, so the relation is then taken against world axes.
struct RelationFrames {
    TSVector3D MasterOrigin;
    TSMatrix3D MasterMatrix;
    TSMatrix3D MasterInverse;
};

RelationFrames MasterFrames(const TSBasis3D* Master)
{
    RelationFrames r;
    IdentityMatrix3D(r.MasterMatrix);
    IdentityMatrix3D(r.MasterInverse);
    if (Master != nullptr) {
        r.MasterOrigin = Master->Origin();
        r.MasterMatrix = Master->Matrix();
        r.MasterInverse = Master->InverseMatrix();
    }
    return r;
}

QToolButton* MakeButton(QWidget* Parent, const char* Name, const QString& Text, QRect Geometry, bool Checkable = false)
{
    auto* button = new QToolButton(Parent);
    button->setObjectName(Name);
    button->setText(Text);
    button->setGeometry(Geometry);
    button->setCheckable(Checkable);
    return button;
}

// The small arrow of a stepper.
QIcon StepperIcon(bool Up)
{
    // A 9 by 5 transparent pixmap with a filled black triangle, pointing up or down.
    QPixmap image(9, 5);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    const QPolygonF triangle = Up ? QPolygonF({QPointF(0, 5), QPointF(9, 5), QPointF(4.5, 0)})
                                  : QPolygonF({QPointF(0, 0), QPointF(9, 0), QPointF(4.5, 5)});
    p.drawPolygon(triangle);
    return QIcon(image);
}

}  // namespace

// The preview box: the drawing system's picture; left-button drags turn the relation.
class TSNavigator3D::PreviewBox final : public QWidget {
public:
    // Mouse tracking delivers moves without a pressed button; DragTo ignores them while no drag
    // runs. The opaque-paint attribute fits PaintPreview, which covers every pixel itself.
    PreviewBox(TSNavigator3D* Form, QWidget* Parent) : QWidget(Parent), m_form(Form)
    {
        setObjectName("PaintBox1");
        setMouseTracking(true);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent*) override { m_form->PaintPreview(this); }
    void mousePressEvent(QMouseEvent* Event) override
    {
        // Only the left button starts and ends a drag. Moves are forwarded whatever button is
        // held.
        if (Event->button() == Qt::LeftButton)
            m_form->PreviewPress(Event->position().toPoint());
    }
    void mouseMoveEvent(QMouseEvent* Event) override { m_form->PreviewMove(Event->position().toPoint()); }
    void mouseReleaseEvent(QMouseEvent* Event) override
    {
        if (Event->button() == Qt::LeftButton)
            m_form->PreviewRelease();
    }

private:
    TSNavigator3D* m_form;
};

// ---------------------------------------------------------------------------
// The window

TSNavigator3D::TSNavigator3D(TSNavigator3DContainerObject* Container) : QWidget(nullptr, Qt::Tool), m_container(Container)
{
    // The handle is attached before BuildPreview, which passes it to the drawing system as its
    // viewer window. The callback serves ecPresented repaints, posted frame events and caption
    // refreshes, and ignores everything once destruction has begun.
    setObjectName("SNavigator3D");
    setWindowTitle(kCaption);
    m_reperData.SetData(&::ReperData());
    m_dialData.SetData(&::DialData());
    m_handle = plat::WindowHandle::Attach(this, [this](unsigned Msg, plat::WParam W, plat::LParam L) -> plat::LResult {
        if (m_destroying)
            return 0;
        if (Msg == plat::WM_USER && static_cast<std::int32_t>(W) == ecPresented) {
            if (isVisible())
                m_paintBox->update();
        } else if (Msg == kFrameMessage) {
            FrameMessage(static_cast<std::int32_t>(W), reinterpret_cast<TSBasis3D*>(L));
        } else if (Msg == kCaptionMessage && m_container != nullptr) {
            SetCaptionText(m_container->Name());
        }
        return 0;
    });
    BuildControls();
    BuildPreview();
    FitToMemo();
    // The starting choices count as already told, so the first real change is the first one
    // reported.
    m_toldChoices = CurrentChoices();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect s = screen->geometry();
        // The window starts centred on the primary screen.
        move(s.x() + (s.width() - width()) / 2, s.y() + (s.height() - height()) / 2);
    }
}

TSNavigator3D::~TSNavigator3D()
{
    // The timers stop first so no repeat or pending move fires during teardown. m_destroying is
    // set before the frames are dropped, so SetFrame's reread and report steps return at once
    // while the event handlers are still unhooked.
    m_timer->stop();
    m_pendingTimer->stop();
    m_destroying = true;
    SetSlave(nullptr);
    SetMaster(nullptr);
    m_handle.Close();
    // The drawing system forgets the window handle before the scene that owns it is deleted.
    if (m_drawing != nullptr)
        m_drawing->SetViewerWindow({});
    // The scene frees its lists, models, light, camera and drawing system.
    delete std::exchange(m_scene, nullptr);
    m_drawing = nullptr;
}

void TSNavigator3D::BuildControls()
{
    m_caption = new TSFlatCaption(this);
    m_caption->SetText(kCaption);
    // Only the close and screen-pin buttons are shown.
    m_caption->ShowButtons({fccClose, fccScreenPin});
    m_caption->setFixedHeight(kCaptionHeight);

    m_bevel = new QFrame(this);
    m_bevel->setObjectName("Bevel1");
    m_bevel->setFrameShape(QFrame::Panel);
    m_bevel->setFrameShadow(QFrame::Sunken);
    m_bevel->setLineWidth(2);
    // The sunken bevel is 4 pixels larger than the preview, which sits 2 pixels inside it.
    m_bevel->setGeometry(4, kTop, kPreviewSize + 4, kPreviewSize + 4);
    m_paintBox = new PreviewBox(this, m_bevel);
    m_paintBox->setGeometry(2, 2, kPreviewSize, kPreviewSize);

    // The frame pickers, conventions, mirror and step slider stack in the column below the
    // preview.
    int y = kTop + kPreviewSize + 8;
    m_masterBtn = MakeButton(this, "MasterBtn", "Master", QRect(4, y, 56, 22));
    m_masterBtn->setToolTip("Chose Master Basis");
    m_masterLabel = new QLabel(kNoObject, this);
    m_masterLabel->setObjectName("MasterLabel");
    m_masterLabel->setGeometry(64, y, kNameWidth, 22);
    y += 26;
    m_slaveBtn = MakeButton(this, "SlaveBtn", "Slave", QRect(4, y, 56, 22));
    m_slaveBtn->setToolTip("Chose Slave Basis");
    m_slaveLabel = new QLabel(kNoObject, this);
    m_slaveLabel->setObjectName("SlaveLabel");
    m_slaveLabel->setGeometry(64, y, kNameWidth, 22);
    y += 28;
    // The button ids 1 to 3 are the convention numbers that Convention() reads back.
    m_conventionGroup = new QButtonGroup(this);
    m_conventionGroup->setExclusive(true);
    const char* conventionNames[3] = {"ButtonA", "ButtonB", "ButtonC"};
    for (int i = 0; i < 3; ++i) {
        QToolButton* b = MakeButton(this, conventionNames[i], QString::number(i + 1), QRect(4 + 30 * i, y, 28, 22), true);
        b->setToolTip("Axis convention of the angles");
        m_conventionGroup->addButton(b, i + 1);
        m_convention[i] = b;
    }
    m_convention[0]->setChecked(true);
    m_inverseBtn = MakeButton(this, "InverseBtn", "Mirror", QRect(100, y, 68, 22), true);
    m_inverseBtn->setToolTip("Mirrored orientation");
    y += 28;
    m_incBar = new QSlider(Qt::Horizontal, this);
    m_incBar->setObjectName("IncBar");
    // The range 0 to 6 matches the step exponents that TSNavigatorState::Read accepts.
    m_incBar->setRange(0, 6);
    m_incBar->setPageStep(1);
    m_incBar->setTickPosition(QSlider::TicksBelow);
    m_incBar->setGeometry(4, y, 96, 22);
    m_incLabel = new QLabel(this);
    m_incLabel->setObjectName("IncLabel");
    m_incLabel->setGeometry(104, y, 68, 22);
    // Sets the label for the starting position; no signal is connected yet.
    IncBarChanged(0);

    const QIcon up = StepperIcon(true), down = StepperIcon(false);
    for (int tag = 1; tag <= kEditCount; ++tag) {
        const int rowY = kTop + kEditRow[tag - 1] * kRowHeight;
        auto* label = new QLabel(kEditCaptions[tag - 1], this);
        label->setGeometry(kRightColumn, rowY, 40, 22);
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QString("Edit") + "XYZABCD"[tag - 1]);
        edit->setGeometry(kRightColumn + 42, rowY, 96, 22);
        edit->setProperty("tag", tag);
        m_fields[tag - 1].Attach(edit);
        // Text set by RefreshControls does not count as typing. Text set by RepeatStep does count,
        // which TakeEdit needs in order to take it.
        connect(edit, &QLineEdit::textChanged, this, [this, tag] {
            if (!m_refreshing && !m_destroying)
                m_fields[tag - 1].SetTyped(true);
        });
        // Leaving a field or pressing Enter takes the field's whole group.
        connect(edit, &QLineEdit::editingFinished, this, [this, tag] { Guarded([&] { TakeEdit(tag); }); });
        for (int half = 0; half < 2; ++half) {
            // Each field gets an up stepper with an odd tag and a down stepper with an even tag.
            // For example, field 3 owns 5 and 6, and SpeedPressed maps both back to 3.
            const int speedTag = 2 * tag - 1 + half;
            auto* b = new QToolButton(this);
            b->setObjectName(QString("SpeedButton%1").arg(speedTag));
            b->setAutoRaise(true);
            b->setIcon(half == 0 ? up : down);
            b->setIconSize(QSize(9, 5));
            b->setGeometry(kRightColumn + 140, rowY + 11 * half, 18, 11);
            connect(b, &QToolButton::pressed, this, [this, speedTag] { Guarded([&] { SpeedPressed(speedTag); }); });
            // Releasing either stepper stops the auto-repeat.
            connect(b, &QToolButton::released, this, [this] { Guarded([&] { SetRepeat(0, false, 0); }); });
            m_speed[speedTag - 1] = b;
        }
    }
    // The distance, toggle and action buttons sit below the seven edit rows.
    y = kTop + kEditCount * kRowHeight + 4;
    m_minusBtn = MakeButton(this, "MinusBtn", "-", QRect(kRightColumn, y, 28, 22));
    m_minusBtn->setToolTip("Nearer");
    m_plusBtn = MakeButton(this, "PlusBtn", "+", QRect(kRightColumn + 30, y, 28, 22));
    m_plusBtn->setToolTip("Farther");
    m_msBtn = MakeButton(this, "MS_Btn", "Master in Slave", QRect(kRightColumn + 62, y, 96, 22), true);
    m_msBtn->setToolTip("Edit the master relative to the slave");
    y += 26;
    m_fixerBtn = MakeButton(this, "FixerBtn", "Fixer", QRect(kRightColumn, y, 78, 22), true);
    m_fixerBtn->setToolTip("Keep the view direction");
    m_applyBtn = MakeButton(this, "ApplyBtn", "Apply", QRect(kRightColumn + 80, y, 78, 22));
    y += 26;
    m_resetBtn = MakeButton(this, "ResetBtn", "Reset", QRect(kRightColumn, y, 78, 22));
    m_moreBtn = MakeButton(this, "MoreBtn", "More >>", QRect(kRightColumn + 80, y, 78, 22), true);

    m_paintBox2 = new QWidget(this);
    m_paintBox2->setObjectName("PaintBox2");
    // A narrow divider left of the report, painted by eventFilter.
    m_paintBox2->setGeometry(kMemoLeft - 6, kTop, 4, kMemoHeight);
    m_paintBox2->installEventFilter(this);

    m_memo = new QPlainTextEdit(this);
    m_memo->setObjectName("MoreMemo");
    m_memo->setReadOnly(true);
    m_memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_memo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_memo->setGeometry(kMemoLeft, kTop, kMemoWidth, kMemoHeight);

    m_timer = new QTimer(this);
    m_timer->setObjectName("Timer1");
    m_timer->setInterval(kRepeatMs);
    connect(m_timer, &QTimer::timeout, this, [this] { Guarded([&] { RepeatStep(); }); });
    m_pendingTimer = new QTimer(this);
    m_pendingTimer->setInterval(kPendingPollMs);
    // The pending timer runs only while a slave move waits for the render to finish.
    connect(m_pendingTimer, &QTimer::timeout, this, [this] { Guarded([&] { ApplyPending(false); }); });

    connect(m_masterBtn, &QToolButton::clicked, this, [this] { Guarded([&] { PickMaster(); }); });
    connect(m_slaveBtn, &QToolButton::clicked, this, [this] { Guarded([&] { PickSlave(); }); });
    connect(m_conventionGroup, &QButtonGroup::idClicked, this, [this] {
        Guarded([&] {
            RefreshControls();
            ChoicesChanged();
        });
    });
    connect(m_inverseBtn, &QToolButton::clicked, this, [this] { Guarded([&] { InverseClicked(); }); });
    // The step label updates outside Guarded because it cannot fail; the change report is guarded.
    connect(m_incBar, &QSlider::valueChanged, this, [this](int Position) {
        IncBarChanged(Position);
        Guarded([&] { ChoicesChanged(); });
    });
    // Minus scales the distance by 0.8 and plus by 1.25. For example, 10 becomes 8 or 12.5.
    connect(m_minusBtn, &QToolButton::clicked, this, [this] { Guarded([&] { ScaleDistance(1 / 1.25); }); });
    connect(m_plusBtn, &QToolButton::clicked, this, [this] { Guarded([&] { ScaleDistance(1.25); }); });
    connect(m_msBtn, &QToolButton::clicked, this, [this] { Guarded([&] { MSClicked(); }); });
    connect(m_fixerBtn, &QToolButton::clicked, this, [this] { Guarded([&] { FixerClicked(); }); });
    connect(m_applyBtn, &QToolButton::clicked, this, [this] { Guarded([&] { ApplyToSlave(); }); });
    // Reset rereads the relation from the frames, dropping untaken typing and any waiting move.
    connect(m_resetBtn, &QToolButton::clicked, this, [this] { Guarded([&] { ReadRelation(); }); });
    connect(m_moreBtn, &QToolButton::clicked, this, [this] { Guarded([&] { MoreClicked(); }); });
}

void TSNavigator3D::BuildPreview()
{
    m_scene = TSObject::Create<TSSimpleScene3D>();
    InChange(*m_scene, [&] {
        // All scene setup runs inside a single InChange of the scene.
        m_drawing = TSDrawingSystem3D::CreateOffscreen(nullptr);
        m_drawing->SetSize(kPreviewSize, kPreviewSize);
        m_drawing->SetColorDepth(1);
        m_drawing->SetViewerWindow(m_handle);
        m_drawing->SetSmooth(true);
        m_scene->SetDrawSystem(m_drawing);
        auto* light = TSObject::Create<TSAmbientLight3D>();
        light->SetColor({1, 1, 1});
        m_scene->Lights()->Add(light);
        BuildPreviewModels();
        auto* eye = TSObject::Create<TSEyeSystem3D>();
        // The screen distance is 1.25 times the preview size, rounded.
        eye->SetScreenDistance(std::round((kPreviewSize + kPreviewSize) * 3 / 4.8));
        TSMatrix3D look;
        IdentityMatrix3D(look);
        look(2, 2) = -1;
        // The camera frame stands at z = 3 with its third axis reversed.
        eye->Frame()->SetPlacement(look, {0, 0, 3});
        m_scene->Cameras()->Add(eye);
        m_scene->SetCamera(eye);
    });
}

void TSNavigator3D::BuildPreviewModels()
{
    // The frame of reference gets its own list, so UpdatePreviewFrame turns only it through that
    // list's frame, while the dial list stays put.
    m_dialList = TSObject::Create<TSCustomConstruction3DList>();
    m_scene->Objects()->Add(m_dialList);
    m_reperList = TSObject::Create<TSCustomConstruction3DList>();
    m_scene->Objects()->Add(m_reperList);

    auto* dial = TSObject::Create<TSTiesConstruction3D>();
    // A model not yet added to a list is ended, deleted and rethrown on failure. Only a loaded
    // model is handed to its list.
    dial->BeginUpdate(0);
    try {
        dial->SetLighting(0);
        dial->LoadFromStrings(m_dialData.Data());
    } catch (...) {
        dial->EndUpdate(0);
        delete dial;
        throw;
    }
    dial->EndUpdate(0);
    m_dialList->Add(dial);

    auto* reper = TSObject::Create<TSTiesConstruction3D>();
    reper->BeginUpdate(0);
    try {
        reper->SetLighting(0);
        reper->SetAttenuation(-0.25, 0, 0.27);
        reper->LoadFromStrings(m_reperData.Data());
        reper->SetSmooth(true);
    } catch (...) {
        reper->EndUpdate(0);
        delete reper;
        throw;
    }
    reper->EndUpdate(0);
    m_reperList->Add(reper);
}

void TSNavigator3D::Guarded(const std::function<void()>& Body)
{
    // EAbort is dropped silently and other standard exceptions show a message box. Anything else
    // passes through.
    try {
        Body();
    } catch (const EAbort&) {
    } catch (const std::exception& e) {
        plat::MessageBox(m_handle, e.what(), kErrorCaption, plat::MB_OK | plat::MB_ICONEXCLAMATION);
    }
}

THalcyte3DProject* TSNavigator3D::CurrentProject() const
{
    // Null when there is no container or when its project is not a THalcyte3DProject.
    return m_container != nullptr ? dynamic_cast<THalcyte3DProject*>(FindProjectOfObject(m_container)) : nullptr;
}

int TSNavigator3D::Convention() const
{
    const int id = m_conventionGroup->checkedId();
    // Falls back to convention 1 when no button is checked.
    return id >= 1 && id <= 3 ? id : 1;
}

void TSNavigator3D::SyncToggles()
{
    // Copies the three toggle buttons into the relation, so its methods read the same state the
    // user sees.
    m_relation.ShowMaster = m_msBtn->isChecked();
    m_relation.Fixer = m_fixerBtn->isChecked();
    m_relation.Mirror = m_inverseBtn->isChecked();
}

void TSNavigator3D::SetCaptionText(const std::string& Text)
{
    m_caption->SetText(Text);
    setWindowTitle(QString::fromStdString(Text));
}

void TSNavigator3D::FitToMemo()
{
    // With More off, the width ends just before the report, so the report is cut off outside the
    // window.
    const int w = m_moreBtn->isChecked() ? m_memo->x() + m_memo->width() + 1 : m_memo->x() - 1;
    resize(w, m_memo->y() + m_memo->height() + 1);
    plat::KeepOnScreen(this);
}

// ---------------------------------------------------------------------------
// Frames

void TSNavigator3D::SetFrame(TSBasis3D*& Field, TSBasis3D* Other, TSBasis3D* Frame)
{
    // Choosing the current frame again does nothing, and a frame already serving in the other role
    // is refused.
    if (Frame == Field || (Frame != nullptr && Frame == Other))
        return;
    const TSEventHandler handler = TSEventHandler::Of<&TSNavigator3D::FrameEvent>(this);
    // The event handler moves from the old frame to the new one, so only the current frames report
    // to the window.
    if (Field != nullptr)
        Field->Events.Remove(handler);
    Field = Frame;
    if (Field != nullptr)
        Field->Events.Add(handler);
    ShowFrameNames();
    ReadRelation();
    ChoicesChanged();
}

void TSNavigator3D::SetMaster(TSBasis3D* Frame)
{
    SetFrame(m_master, m_slave, Frame);
}

void TSNavigator3D::SetSlave(TSBasis3D* Frame)
{
    SetFrame(m_slave, m_master, Frame);
}

void TSNavigator3D::ShowFrameNames()
{
    // A long name shows whole in the label's hint.
    for (auto [label, frame] : {std::pair{m_masterLabel, m_master}, std::pair{m_slaveLabel, m_slave}}) {
        // An empty role shows "- No Object -".
        const QString name = QString::fromStdString(frame != nullptr ? frame->Name() : kNoObject);
        label->setText(name);
        label->setToolTip(name);
    }
    if (m_destroying)
        return;
    // A name wider than its label widens the column, as far as the screen allows: what
    // lies right of it moves over and the window widens.
    const int need = std::max(m_masterLabel->sizeHint().width(), m_slaveLabel->sizeHint().width());
    // Room is the screen space across minus the window width without the current shift.
    const int room = plat::ScreenRoomAcross(this) - (width() - m_namesShift);
    // For example, a name needing 150 pixels shifts everything by 46, if the room allows it.
    const int shift = std::clamp(need - kNameWidth, 0, std::max(0, room));
    if (shift == m_namesShift)
        return;
    for (QObject* child : children()) {
        auto* w = qobject_cast<QWidget*>(child);
        // The threshold includes the current shift, so widgets moved earlier are found again and
        // move only by the difference. For example, going from 0 to 46 moves every widget at x of
        // 172 or more right by 46.
        if (w != nullptr && !w->isWindow() && w->x() >= kRightColumn - 4 + m_namesShift)
            w->move(w->x() + shift - m_namesShift, w->y());
    }
    for (QLabel* label : {m_masterLabel, m_slaveLabel})
        label->resize(kNameWidth + shift, label->height());
    m_namesShift = shift;
    FitToMemo();
}

void TSNavigator3D::FrameEvent(TObject* Sender, std::int32_t Code, TSParam)
{
    // Only destruction, change and end-of-transform events are handled.
    if (Code != ecDestroying && Code != ecChanged && Code != ecEndTransform)
        return;
    // SetFrame adds this handler only to frames, so the sender is taken as one.
    auto* frame = static_cast<TSBasis3D*>(static_cast<TSObject*>(Sender));
    if (plat::IsGuiThread())
        FrameMessage(Code, frame);
    else if (Code == ecDestroying)
        // The frame must be forgotten before it goes.
        plat::CallOnGuiThread([&] { FrameMessage(Code, frame); });
    else
        m_handle.PostMessage(kFrameMessage, static_cast<plat::WParam>(Code), reinterpret_cast<plat::LParam>(frame));
}

void TSNavigator3D::FrameMessage(std::int32_t Code, TSBasis3D* Frame)
{
    // A posted message for a frame that has since been dropped is ignored.
    if (m_destroying || Frame == nullptr || (Frame != m_master && Frame != m_slave))
        return;
    switch (Code) {
    case ecDestroying:
        if (Frame == m_master)
            SetMaster(nullptr);
        else
            SetSlave(nullptr);
        break;
    case ecChanged:
        // A frame's change may be a rename, so the names and column width are refreshed.
        ShowFrameNames();
        break;
    case ecEndTransform:
        // The slave's end-of-transform during the navigator's own write is skipped, so the
        // relation just applied is not read back in rounded form. Master transforms always reread.
        if (Frame == m_master || !m_applyingToSlave)
            Guarded([&] { ReadRelation(); });
        break;
    default:
        break;
    }
}

void TSNavigator3D::PickMaster()
{
    THalcyte3DProject* project = CurrentProject();
    TSBasis3D* frame = m_master;
    // The finder may change frame; the pick is taken only when the finder returns true.
    if (project != nullptr && TSObject3DFinder::Execute("Chose Master Basis", project, frame))
        SetMaster(frame);
}

void TSNavigator3D::PickSlave()
{
    THalcyte3DProject* project = CurrentProject();
    TSBasis3D* frame = m_slave;
    if (project != nullptr && TSObject3DFinder::Execute("Chose Slave Basis", project, frame))
        SetSlave(frame);
}

// ---------------------------------------------------------------------------
// The relation

void TSNavigator3D::ReadRelation()
{
    if (m_destroying)
        return;
    // The toggles are synced first so Read captures the fixed direction on the side ShowMaster
    // selects.
    SyncToggles();
    const RelationFrames master = MasterFrames(m_master);
    TSVector3D slaveOrigin;
    TSMatrix3D slaveMatrix;
    IdentityMatrix3D(slaveMatrix);
    // A missing slave reads as identity axes with a default origin.
    if (m_slave != nullptr) {
        slaveOrigin = m_slave->Origin();
        slaveMatrix = m_slave->Matrix();
    }
    m_relation.Read(master.MasterOrigin, master.MasterInverse, slaveOrigin, slaveMatrix);
    // A kept move goes with the relation it was made of.
    DropPending();
    // What was typed and not taken goes with the re-read.
    for (TSNavigatorField& field : m_fields)
        field.SetTyped(false);
    {
        // The mirror button follows the determinant with its signals blocked, so no handler runs.
        const QSignalBlocker block(m_inverseBtn);
        m_inverseBtn->setChecked(m_relation.Mirror);
    }
    UpdatePreviewFrame();
    RefreshControls();
}

void TSNavigator3D::ApplyToSlave()
{
    if (m_destroying)
        return;
    // A waiting move is superseded by this write. Untaken typing is taken first so it counts in
    // the placement.
    DropPending();
    TakeEdits();
    if (m_slave != nullptr) {
        if (m_relation.Dragging() || Repeating())
            SetProjectMode(1);
        const RelationFrames master = MasterFrames(m_master);
        // A relation that is singular or not finite never reaches the slave.
        const auto placement = m_relation.SlavePlacement(master.MasterOrigin, master.MasterMatrix);
        // A slave already standing at the placement is not written at all.
        if (placement && !StandsAt(*m_slave, placement->Matrix, placement->Origin, master.MasterOrigin)) {
            // The flag is cleared on both paths, so a throwing SetPlacement does not leave the
            // slave's events ignored.
            m_applyingToSlave = true;
            try {
                m_slave->SetPlacement(placement->Matrix, placement->Origin);
            } catch (...) {
                m_applyingToSlave = false;
                throw;
            }
            m_applyingToSlave = false;
        }
    }
    UpdatePreviewFrame();
    RefreshControls();
}

void TSNavigator3D::MoveSlave()
{
    if (m_destroying)
        return;
    // Each write waits for the render to stop: moves that come faster than
    // pictures would queue behind it and run on after the release.
    if (m_slave == nullptr || !RenderBusy()) {
        ApplyToSlave();
        return;
    }
    TakeEdits();
    // Only the latest relation is written when the poll finds the render idle; moves in between
    // merge into it.
    m_slavePending = true;
    if (!m_pendingTimer->isActive())
        m_pendingTimer->start();
    UpdatePreviewFrame();
    RefreshControls();
}

bool TSNavigator3D::RenderBusy() const
{
    THalcyte3DProject* project = CurrentProject();
    // Busy only when the project has a thread and that thread is running.
    return project != nullptr && project->Thread() != nullptr && project->Thread()->State() == tsRunning;
}

void TSNavigator3D::ApplyPending(bool Force)
{
    // The poll stops itself once nothing waits.
    if (!m_slavePending) {
        m_pendingTimer->stop();
        return;
    }
    // Force writes even during rendering; stepper and drag releases use it.
    if (Force || !RenderBusy())
        ApplyToSlave();
}

void TSNavigator3D::DropPending()
{
    m_slavePending = false;
    m_pendingTimer->stop();
}

void TSNavigator3D::UpdatePreviewFrame()
{
    if (m_destroying || m_reperList == nullptr)
        return;
    // The preview shows orientation only. Columns are brought to unit length so scaling does not
    // distort it; for example, (2, 0, 0) becomes (1, 0, 0). Any zero or non-finite column leaves
    // the preview as it was.
    TSMatrix3D n = m_relation.RelativeMatrix;
    for (int c = 0; c < 3; ++c) {
        const double l = std::sqrt(n(0, c) * n(0, c) + n(1, c) * n(1, c) + n(2, c) * n(2, c));
        if (!(l > 0) || !std::isfinite(l))
            return;
        for (int r = 0; r < 3; ++r)
            n(r, c) /= l;
    }
    m_reperList->Frame()->SetPlacement(n, {0, 0, 0});
}

void TSNavigator3D::RefreshControls()
{
    if (m_destroying || m_refreshing)
        return;
    // The guard stops reentry through textChanged. The Reset struct clears the flag even when a
    // step throws.
    m_refreshing = true;
    struct Reset {
        bool& Flag;
        ~Reset() { Flag = false; }
    } reset{m_refreshing};
    SyncToggles();
    const TSVector3D p = m_relation.ShownPosition();
    // Positions and distance show with width 13 and 6 decimals; angles show with width 6 and 2
    // decimals.
    m_fields[0].Show(13, 6, p.X);
    m_fields[1].Show(13, 6, p.Y);
    m_fields[2].Show(13, 6, p.Z);
    m_fields[6].Show(13, 6, m_relation.Distance());
    double a = 0, b = 0, g = 0;
    m_relation.GetRelativeAngles(Convention(), m_relation.ShowMaster, a, b, g);
    // m_anglesLive is false only while EditChanged refreshes after typed angles, so the angle
    // fields keep what was typed.
    if (m_anglesLive) {
        m_fields[3].Show(6, 2, a);
        m_fields[4].Show(6, 2, b);
        m_fields[5].Show(6, 2, g);
    }
    QString memo = QString::fromStdString(m_relation.MemoText());
    // The report's CR LF line ends become LF for the plain text edit.
    memo.replace("\r\n", "\n");
    m_memo->setPlainText(memo);
}

void TSNavigator3D::EditChanged(int Tag)
{
    if (m_refreshing || m_destroying)
        return;
    SyncToggles();
    // A field that still shows what it was given stands for the value itself, not
    // for its rounding.
    auto value = [this](int T) { return m_fields[T - 1].Value().value_or(0); };
    if (Tag >= 1 && Tag <= 3) {
        // Position needs all three fields. Nothing is stored when the result would be singular or
        // not finite.
        if (m_relation.SetRelativePosition(m_relation.ShowMaster, m_relation.Fixer, value(1), value(2), value(3)))
            UpdatePreviewFrame();
    } else if (Tag >= 4 && Tag <= 6) {
        const double angles[3] = {value(4), value(5), value(6)};
        if (m_relation.SetRelativeAngles(Convention(), m_relation.ShowMaster, angles[0], angles[1], angles[2],
                                         m_relation.Mirror)) {
            // The angles stand as typed, not as another triple of the same turn.
            for (int i = 0; i < 3; ++i)
                m_fields[3 + i].Keep(angles[i]);
            UpdatePreviewFrame();
            m_anglesLive = false;
            struct Live {
                bool& Flag;
                ~Live() { Flag = true; }
            } live{m_anglesLive};
            RefreshControls();
            return;
        }
    } else if (Tag == 7) {
        // SetDistance refreshes on its own, so the shared refresh below is skipped.
        SetDistance(value(7));
        return;
    }
    // What the relation refused is not shown: the fields show where it stands.
    RefreshControls();
}

void TSNavigator3D::TakeEdit(int Tag)
{
    // Only a field marked as typed is taken. The others keep whatever RefreshControls shows.
    if (Tag < 1 || Tag > kEditCount || !m_fields[Tag - 1].Typed() || m_destroying)
        return;
    // A group is read whole.
    const int first = Tag <= 3 ? 1 : Tag <= 6 ? 4 : 7;
    const int last = Tag <= 3 ? 3 : Tag <= 6 ? 6 : 7;
    bool numbers = true;
    bool asShown = true;  // typed back as the fields show it: nothing changes
    for (int t = first; t <= last; ++t) {
        double v = 0;
        numbers = numbers && TryParseReal(m_fields[t - 1].Edit()->text().toStdString(), v);
        asShown = asShown && m_fields[t - 1].AsShown();
    }
    // Typed marks clear before the refresh, so Show can rewrite every field of the group.
    for (int t = first; t <= last; ++t)
        m_fields[t - 1].SetTyped(false);
    // The relation changes only when every field of the group parses and at least one differs from
    // what was shown. Otherwise the refresh puts back where the relation stands.
    if (numbers && !asShown)
        EditChanged(Tag);
    else
        RefreshControls();
}

void TSNavigator3D::TakeEdits()
{
    // Used before buttons, steppers and drags act, so text typed and not yet taken is applied
    // first.
    for (int tag = 1; tag <= kEditCount; ++tag)
        TakeEdit(tag);
}

void TSNavigator3D::SetDistance(double D)
{
    m_relation.SetDistance(D);
    UpdatePreviewFrame();
    RefreshControls();
}

void TSNavigator3D::ScaleDistance(double Factor)
{
    // SetDistance ignores distances of 0.01 or less, and the result reaches the slave at once.
    TakeEdits();
    SetDistance(m_relation.Distance() * Factor);
    ApplyToSlave();
}

void TSNavigator3D::InverseClicked()
{
    SyncToggles();
    double a = 0, b = 0, g = 0;
    const int convention = Convention();
    // The current angles are set again with the new mirror state, so the rotation stays and only
    // the reflection changes. A refusal puts the button back.
    m_relation.GetRelativeAngles(convention, m_relation.ShowMaster, a, b, g);
    if (!m_relation.SetRelativeAngles(convention, m_relation.ShowMaster, a, b, g, m_inverseBtn->isChecked())) {
        const QSignalBlocker block(m_inverseBtn);
        m_inverseBtn->setChecked(m_relation.Mirror);
    }
    UpdatePreviewFrame();
    RefreshControls();
}

void TSNavigator3D::FixerClicked()
{
    SyncToggles();
    // The direction is captured whether Fixer turns on or off, so it holds the view at the moment
    // of the click.
    m_relation.CaptureFixedDirection();
    ChoicesChanged();
}

void TSNavigator3D::MSClicked()
{
    SyncToggles();
    // The fixed direction is expressed on the side ShowMaster selects, so it is captured again
    // after the switch.
    m_relation.CaptureFixedDirection();
    RefreshControls();
    ChoicesChanged();
}

void TSNavigator3D::MoreClicked()
{
    FitToMemo();
    ChoicesChanged();
}

void TSNavigator3D::IncBarChanged(int Position)
{
    // Shows the step exponent, for example "Step : 1e-3".
    m_incLabel->setText(Position == 0 ? QStringLiteral("Step :  1") : QString("Step : 1e-%1").arg(Position));
}

// ---------------------------------------------------------------------------
// Auto-repeat

void TSNavigator3D::SpeedPressed(int Tag)
{
    // Untaken typing is applied before stepping from it.
    TakeEdits();
    double step = TSNavigatorRelation::StepSize(m_incBar->value());
    // Even tags are down steppers. For example, slider 2 with tag 6 steps by -0.01.
    if (Tag % 2 == 0)
        step = -step;
    // Maps a stepper tag to its field. For example, tags 5 and 6 both give 3.
    SetRepeat((Tag + 1) / 2, true, step);
}

bool TSNavigator3D::Repeating() const
{
    return m_timer->isActive();
}

void TSNavigator3D::SetRepeat(std::int32_t Index, bool On, double Step)
{
    // A press while a repeat runs does not restart it, and a release with no repeat running does
    // nothing.
    if (On == m_timer->isActive())
        return;
    if (On) {
        if (Index < 1 || Index > kEditCount)
            return;
        m_repeatDelta = Step;
        m_repeatIndex = Index;
        m_repeatCount = 0;
        m_timer->start();
        SetProjectMode(1);
        // The first step lands on the press; later steps come every kRepeatMs.
        RepeatStep();
    } else {
        m_timer->stop();
        // The last step lands now; nothing moves after the release.
        ApplyPending(true);
        // Takes the project out of mode 1 and tells the slave's listeners that it moved.
        RedrawProject();
    }
}

void TSNavigator3D::RepeatStep()
{
    // Steps the field's current text, which counts as 0 when it is not a number, and writes it
    // back with 6 decimals. For example, a step of 0.1 adds 0.1 ten times, then 0.2.
    if (m_repeatIndex < 1 || m_repeatIndex > kEditCount)
        return;
    QLineEdit* edit = m_fields[m_repeatIndex - 1].Edit();
    double value = 0;
    if (!TryParseReal(edit->text().toStdString(), value))
        value = 0;
    value += TSNavigatorRelation::RepeatFactor(m_repeatCount) * m_repeatDelta;
    edit->setText(QString::fromStdString(FormatReal(value, 13, 6)));
    // setText has marked the field as typed, so TakeEdit takes it into the relation.
    TakeEdit(m_repeatIndex);
    ++m_repeatCount;
    // The count rises before the move, so a thrown move still advances the schedule.
    MoveSlave();
}

void TSNavigator3D::SetProjectMode(std::uint8_t Mode)
{
    if (THalcyte3DProject* project = CurrentProject())
        project->SetMode(Mode);
}

void TSNavigator3D::RedrawProject()
{
    THalcyte3DProject* project = CurrentProject();
    if (project == nullptr)
        return;
    // Rendering resumes on both paths, including after a throw.
    project->PauseRendering();
    try {
        project->SetMode(0);
        // The slave gets its changed event after the mode returns to 0.
        if (m_slave != nullptr)
            m_slave->Events.Notify(m_slave, ecFrameChanged, reinterpret_cast<TSParam>(m_slave));
        project->Invalidate(nullptr);
    } catch (...) {
        project->ResumeRendering();
        throw;
    }
    project->ResumeRendering();
}

// ---------------------------------------------------------------------------
// Mouse in the preview

void TSNavigator3D::PreviewPress(QPoint At)
{
    Guarded([&] {
        // Untaken typing lands before the drag records its starting matrix.
        TakeEdits();
        m_relation.BeginDrag({At.x(), At.y()}, m_paintBox->width(), m_paintBox->height());
    });
}

void TSNavigator3D::PreviewMove(QPoint At)
{
    Guarded([&] {
        // The slave moves only when the relation actually turned.
        if (m_relation.DragTo({At.x(), At.y()}, m_paintBox->width(), m_paintBox->height()))
            MoveSlave();
    });
}

void TSNavigator3D::PreviewRelease()
{
    Guarded([&] { SetDragging(false); });
}

void TSNavigator3D::SetDragging(bool On)
{
    if (On == m_relation.Dragging())
        return;
    if (On) {
        // Begins a drag at the box's top left corner.
        m_relation.BeginDrag({}, m_paintBox->width(), m_paintBox->height());
        return;
    }
    // The last move lands now, inside the drag; nothing moves after the release.
    ApplyPending(true);
    m_relation.EndDrag();
    if (m_slave != nullptr)
        RedrawProject();
}

void TSNavigator3D::PaintPreview(QWidget* Box)
{
    QPainter painter(Box);
    QImage image;
    // The bitmap is drawn only while the window is visible; whatever it does not cover is filled
    // black.
    if (isVisible() && m_drawing != nullptr)
        image = MemoryBitmapImage(*m_drawing->Bitmap());
    if (!image.isNull())
        painter.drawImage(QPoint(0, 0), image);
    const QRegion rest = QRegion(Box->rect()) - QRegion(QRect(QPoint(0, 0), image.size()));
    for (const QRect& r : rest)
        painter.fillRect(r, Qt::black);
}

bool TSNavigator3D::eventFilter(QObject* Watched, QEvent* Event)
{
    // Draws the report divider as a white vertical line at x = 1.
    if (Watched == m_paintBox2 && Event->type() == QEvent::Paint) {
        QPainter p(m_paintBox2);
        p.setPen(Qt::white);
        p.drawLine(1, 0, 1, m_paintBox2->height());
        return true;
    }
    return QWidget::eventFilter(Watched, Event);
}

void TSNavigator3D::showEvent(QShowEvent* Event)
{
    QWidget::showEvent(Event);
    // The fit and refresh run on every show, since the frames may have moved while the window was
    // hidden.
    FitToMemo();
    Guarded([&] {
        UpdatePreviewFrame();
        RefreshControls();
    });
}

// ---------------------------------------------------------------------------
// State record

std::int32_t TSNavigator3D::StateFlags() const
{
    // Packs the four toggles into the flag bits of TSNavigatorState.
    return (m_caption->IsPinned() ? TSNavigatorState::Pinned : 0) |
           (m_moreBtn->isChecked() ? TSNavigatorState::More : 0) |
           (m_msBtn->isChecked() ? TSNavigatorState::ShowMaster : 0) |
           (m_fixerBtn->isChecked() ? TSNavigatorState::Fixer : 0);
}

TSNavigator3D::Choices TSNavigator3D::CurrentChoices() const
{
    // The pin keeps the window above others: stacking, not a choice of the navigator's.
    return {m_master, m_slave, Convention(), m_incBar->value(), StateFlags() & ~TSNavigatorState::Pinned};
}

void TSNavigator3D::ChoicesChanged()
{
    // Nothing is reported during load or teardown, or when there is no container. An empty
    // InChange on the container runs only when the choices differ from those last told.
    if (m_destroying || m_loadingState || m_container == nullptr || m_container->IsDestroying())
        return;
    const Choices now = CurrentChoices();
    if (now == m_toldChoices)
        return;
    m_toldChoices = now;
    InChange(*m_container, [] {});
}

// While a load sets the choices nothing is told; what it set is what was told.
class TSNavigator3D::LoadingChoices final {
public:
    // Scoped flag for loads: while it lives, ChoicesChanged stays silent, and on exit the choices
    // the load set are recorded as told.
    explicit LoadingChoices(TSNavigator3D& Form) : m_form(Form) { m_form.m_loadingState = true; }
    ~LoadingChoices()
    {
        m_form.m_loadingState = false;
        m_form.m_toldChoices = m_form.CurrentChoices();
    }
    LoadingChoices(const LoadingChoices&) = delete;
    LoadingChoices& operator=(const LoadingChoices&) = delete;

private:
    TSNavigator3D& m_form;
};

TSNavigatorState TSNavigator3D::SaveState()
{
    TSNavigatorState state;
    state.Convention = Convention();
    state.StepExponent = m_incBar->value();
    state.Flags = StateFlags();
    // A hidden window saves order 0, and the stored position and order are also kept for
    // LinkState.
    m_savedOrder = isVisible() ? WindowStackOrder(this) : 0;
    m_savedPosition = pos();
    state.Order = m_savedOrder;
    state.Left = m_savedPosition.x();
    state.Top = m_savedPosition.y();
    return state;
}

void TSNavigator3D::LoadState(const TSNavigatorState& State)
{
    const LoadingChoices loading(*this);
    // Frames are cleared here; LinkState sets them once the stream can resolve them.
    SetSlave(nullptr);
    SetMaster(nullptr);
    if (State.Convention >= 1 && State.Convention <= 3)
        m_convention[State.Convention - 1]->setChecked(true);
    // The slider's change signal reaches ChoicesChanged, which stays silent during the load.
    m_incBar->setValue(State.StepExponent);
    m_caption->SetPinned((State.Flags & TSNavigatorState::Pinned) != 0);
    m_moreBtn->setChecked((State.Flags & TSNavigatorState::More) != 0);
    m_msBtn->setChecked((State.Flags & TSNavigatorState::ShowMaster) != 0);
    m_fixerBtn->setChecked((State.Flags & TSNavigatorState::Fixer) != 0);
    SyncToggles();
    m_savedOrder = State.Order;
    m_savedPosition = QPoint(State.Left, State.Top);
}

void TSNavigator3D::LinkState(TSBasis3D* Master, TSBasis3D* Slave, TObject* Project)
{
    const LoadingChoices loading(*this);
    SetMaster(Master);
    SetSlave(Slave);
    ReadRelation();
    FitToMemo();
    // The window goes back to the position saved in the record.
    PlaceWindow(this, m_savedPosition.x(), m_savedPosition.y(), 0, 0, m_caption->IsPinned(), false);
    // Only a window that was visible when saved, meaning its order is not 0, is registered with
    // the project.
    if (auto* project = dynamic_cast<THalcyte3DProject*>(Project); project != nullptr && m_savedOrder != 0)
        project->RegisterWindow(this, m_savedOrder);
}

// ---------------------------------------------------------------------------
// The container

TSNavigator3DContainerObject::~TSNavigator3DContainerObject()
{
    // m_window is cleared before the deletion is queued onto the GUI thread.
    if (TSNavigator3D* window = std::exchange(m_window, nullptr))
        plat::CallOnGuiThread([window] { delete window; });
}

void TSNavigator3DContainerObject::Initialize()
{
    TSCustomChangeObject::Initialize();
    // The window is built on the GUI thread and named after the container.
    plat::CallOnGuiThread([this] {
        m_window = new TSNavigator3D(this);
        m_window->SetCaptionText(Name());
    });
}

void TSNavigator3DContainerObject::Changed()
{
    if (m_window != nullptr) {
        // Other threads post the caption update to the window instead of touching it.
        if (plat::IsGuiThread())
            m_window->SetCaptionText(Name());
        else
            m_window->Handle().PostMessage(kCaptionMessage);
    }
    TSCustomChangeObject::Changed();
}

std::int32_t TSNavigator3DContainerObject::Save(TSObjectsStream* Stream)
{
    if (Stream == nullptr)
        return -1;
    // The base data comes first, then the 32-byte record. Without a window, the default record is
    // written, with convention 1 and no frames.
    const std::int32_t base = TSCustomChangeObject::Save(Stream);
    TSNavigatorState state;
    if (m_window != nullptr)
        plat::CallOnGuiThread([&] { state = m_window->SaveState(); });
    if (m_window != nullptr) {
        state.Master = Stream->ObjectIdentity(m_window->Master());
        state.Slave = Stream->ObjectIdentity(m_window->Slave());
    }
    return base + state.Write(Stream);
}

std::int32_t TSNavigator3DContainerObject::Load(TSObjectsStream* Stream)
{
    if (Stream == nullptr)
        return -1;
    const std::int32_t base = TSCustomChangeObject::Load(Stream);
    // Read throws on a bad record before the window changes. The frame identities wait in
    // m_savedMaster and m_savedSlave until Link.
    const TSNavigatorState state = TSNavigatorState::Read(Stream, this);
    if (m_window != nullptr)
        plat::CallOnGuiThread([&] {
            m_window->LoadState(state);
            m_window->SetCaptionText(Name());
        });
    m_savedMaster = state.Master;
    m_savedSlave = state.Slave;
    return base + TSNavigatorState::Size;
}

std::int32_t TSNavigator3DContainerObject::Link(TSObjectsStream* Stream)
{
    const std::int32_t base = TSCustomChangeObject::Link(Stream);
    if (Stream == nullptr)
        return base;
    // The stored identities are reset to 0 as they are taken.
    auto* master = dynamic_cast<TSBasis3D*>(Stream->FindObject(std::exchange(m_savedMaster, 0), &TSBasis3D::ClassInfo));
    auto* slave = dynamic_cast<TSBasis3D*>(Stream->FindObject(std::exchange(m_savedSlave, 0), &TSBasis3D::ClassInfo));
    if (m_window != nullptr)
        plat::CallOnGuiThread([&] { m_window->LinkState(master, slave, Stream->GetProject()); });
    const std::int32_t sum = std::max(0, base) + 2;
    return sum == 0 ? -1 : sum;
}

std::int32_t TSNavigator3DContainerObject::Process(std::int32_t Code, TSParam Param)
{
    const std::int32_t result = TSCustomChangeObject::Process(Code, Param);
    // The window opens only when the base class left the call unhandled and the editor request
    // names this container.
    if (result < 0 && Code == ocOpenEditor && Param == reinterpret_cast<TSParam>(this) && m_window != nullptr) {
        plat::CallOnGuiThread([this] {
            m_window->show();
            m_window->raise();
            m_window->activateWindow();
        });
        return 0;
    }
    return result;
}

// ---------------------------------------------------------------------------
// The unit

void SNavigator3DUnInitialization()
{
    TSClass cls = &TSNavigator3DContainerObject::ClassInfo;
    // Registers the class, its interface caption and its entry in the category tree; the tree is
    // changed under TreeLock.
    RegisterRTDClass(cls);
    SetInterfaceCaption(cls, kCaption);
    std::lock_guard guard(TreeLock());
    if (TSDataBranch* tree = GetInterfaceEntry(&TSCustomChangeObjectList::ClassInfo, ikCategories, true))
        tree->ForceChild("Standart Objects", true)->ForceChild(kCaption, true)->SetData(cls);
}

void SNavigator3DUnFinalization()
{
    // Unregisters the class registered by the initialization above.
    UnregisterRTDClass(&TSNavigator3DContainerObject::ClassInfo);
}
