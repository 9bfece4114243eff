// The viewer window of a drawing system: fitting the image, resizing it,
// captions, saving the picture, its state record, the popup entries and the
// camera picker.

#include "Viewer3DTestSupport.h"

#include "ModalDriver.h"
#include "PumpUntil.h"
#include "ReadOnlyFolder.h"
#include "TempDir.h"

#include "viewer3d/admin/SCameraSelectUn.h"
#include "viewer3d/caption/SFlatCaption.h"
#include "viewer3d/editors/SSurface3DUn.h"
#include "viewer3d/project/HcProject3D.h"
#include "viewer3d/viewer/SViewer3DSetupUn.h"
#include "viewer3d/viewer/SViewer3DUn.h"

#include "engine3d/scene/SClasses3D.h"
#include "engine3d/render/SMemBitmapView.h"
#include "engine3d/scene/SSurfaces3D.h"

#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QTreeWidget>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <tuple>

using namespace std::chrono_literals;

namespace {

// A stream on a byte vector, used to run SaveState and LoadState without a file. One Pos serves
// both directions: a test writes, sets Pos back to 0 and reads the same bytes.
class StateStream final : public TSObjectsStream {
public:
    std::vector<unsigned char> Bytes;
    std::int32_t Pos = 0;

    void Read(void* Buffer, std::int32_t Count) override
    {
        // Checked in size_t after ruling out a negative Count, so Pos + Count cannot wrap. With 40
        // bytes and Pos at 36, reading 8 needs 44 and throws EStreamError.
        if (Count < 0 || std::size_t(Pos) + std::size_t(Count) > Bytes.size())
            throw EStreamError("read past the end");
        std::memcpy(Buffer, Bytes.data() + Pos, std::size_t(Count));
        Pos += Count;
    }
    void Write(const void* Buffer, std::int32_t Count) override
    {
        // The vector is set to exactly Pos + Count bytes. Writing before the end therefore drops
        // whatever followed, and appending grows it.
        Bytes.resize(std::size_t(Pos) + std::size_t(Count));
        std::memcpy(Bytes.data() + Pos, Buffer, std::size_t(Count));
        Pos += Count;
    }
    // Counts the bytes left between Pos and the end.
    std::int64_t Remaining() const override { return std::int64_t(Bytes.size()) - Pos; }
};

// Once the camera picker runs modally, Act gets it.
void WhenPicker(std::function<void(TSSelectCameraForm&)> Act)
{
    // The finder returns null while the active modal widget is missing or is not the camera
    // picker, so Act runs only on the picker.
    testsupport::WhenShown<TSSelectCameraForm>(
        [] { return dynamic_cast<TSSelectCameraForm*>(QApplication::activeModalWidget()); }, std::move(Act));
}

void DrawSquare(TSDrawingSystem3D& S, double Half, double R, double G, double B)
{
    // Every vertex is at depth 100 with the same colour, so the square is flat and a single
    // colour.
    auto v = [&](double X, double Y) { return TSVertex3D{X, Y, 100, R, G, B}; };
    S.BeginDraw(0);
    // The two triangles share the diagonal from (-Half,-Half) to (Half,Half). Together they cover
    // the square of side 2·Half around the origin.
    S.DrawTriangle(v(-Half, -Half), v(Half, -Half), v(Half, Half));
    S.DrawTriangle(v(-Half, -Half), v(Half, Half), v(-Half, Half));
    S.EndDraw(0);
}

}  // namespace

// Each test gets a fresh drawing system and its viewer window, found through Viewer() and checked
// to be a TSViewer3D.
class ViewerWindow : public Viewer3DTest {
protected:
    void SetUp() override
    {
        Viewer3DTest::SetUp();
        System.reset(TSObject::Create<TSDrawingSystem3D>());
        ASSERT_NE(System, nullptr);
        View = dynamic_cast<TSViewer3D*>(System->Viewer());
        ASSERT_NE(View, nullptr);
    }
    void TearDown() override
    {
        // The drawing system is freed before the base fixture's teardown runs. View is reached
        // only through it.
        System.reset();
        Viewer3DTest::TearDown();
    }
    bool Fitted()
    {
        // The window is the image plus a 24-pixel strip on top, so a 128 × 128 image fits in a 128
        // × 152 window. Waits up to 5 seconds for that size.
        return testsupport::PumpUntil([this] { return View->size() == QSize(System->Width(), System->Height() + 24); },
                                      5s);
    }

    std::unique_ptr<TSDrawingSystem3D> System;
    TSViewer3D* View = nullptr;
};

TEST_F(ViewerWindow, FitsTheImageBelowItsStripAndFollowsAUserResize)
{
    // The viewer is a tool window and stays hidden until shown.
    EXPECT_TRUE(View->windowFlags().testFlag(Qt::Tool));
    EXPECT_FALSE(View->isVisible());
    View->show();
    ASSERT_TRUE(Fitted());
    EXPECT_EQ(View->size(), QSize(128, 128 + 24));
    // A resize by the user works the other way: a 300 × 224 window gives the image 300 × 200, with
    // the strip's 24 rows taken off.
    View->resize(300, 224);
    QCoreApplication::processEvents();
    EXPECT_EQ(System->Width(), 300);
    EXPECT_EQ(System->Height(), 200);
    ASSERT_TRUE(Fitted());
    EXPECT_EQ(View->size(), QSize(300, 224));
    // A new size of the drawing system fits the window again.
    System->SetSize(64, 32);
    ASSERT_TRUE(Fitted());
    // 64 × 32 plus the 24 strip rows gives 64 × 56.
    EXPECT_EQ(View->size(), QSize(64, 56));
}

// A new image size that would take the window past the screen's edge brings
// it back onto the screen.
TEST_F(ViewerWindow, AFitThatWouldLeaveTheScreenPullsTheWindowBack)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    View->show();
    ASSERT_TRUE(Fitted());
    // Placed 200 pixels from the bottom-right corner, the window has room for less than 300 × 300
    // there.
    View->move(screen.right() - 200, screen.bottom() - 200);
    QCoreApplication::processEvents();
    // 300 × 276 plus the strip needs a 300 × 300 window, more than the 200 pixels left to the
    // edge.
    System->SetSize(300, 276);
    ASSERT_TRUE(Fitted());
    EXPECT_TRUE(screen.contains(View->frameGeometry()))
        << View->x() << "," << View->y() << " " << View->width() << "x" << View->height();
}

// A picture larger than the screen keeps its size; the window stays within
// the screen's available area, its caption buttons on the screen, and shows
// the picture's top-left part. A resize of the user's is still followed.
TEST_F(ViewerWindow, APictureLargerThanTheScreenKeepsTheWindowAndItsButtonsOnTheScreen)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    View->show();
    ASSERT_TRUE(Fitted());
    const QSize pictures[] = {
        {screen.width() + 300, screen.height() + 200},
        {screen.width() / 2, screen.height()},  // the strip takes the window past the bottom
        {screen.width() + 1, 100},
        {screen.width(), screen.height() - 24},  // the window would be the screen's size
        {200, 150},  // back within the screen: the window fits it exactly
    };
    // A window without a frame exactly as large as its screen is taken for a full-screen
    // one by window managers, which then keep it above every other window: one pixel less.
    const QRect whole = QGuiApplication::primaryScreen()->geometry();
    // Gives the window size the test expects: the size clipped to the available area, then one row
    // shorter if it equals the whole screen. With a 1920 × 1080 screen and no panels, the first
    // picture (2220 × 1280) asks for 2220 × 1304, which is clipped to 1920 × 1080 and ends at 1920
    // × 1079.
    const auto bounded = [&](QSize window) {
        window = window.boundedTo(screen.size());
        if (window == whole.size())
            window.rheight() -= 1;
        return window;
    };
    for (const QSize& picture : pictures) {
        SCOPED_TRACE(std::to_string(picture.width()) + "x" + std::to_string(picture.height()));
        System->SetSize(picture.width(), picture.height());
        // The image asks for the picture's own size. The window to expect is that size plus the
        // strip, bounded.
        const QSize want = bounded(QSize(picture.width(), picture.height() + 24));
        ASSERT_TRUE(testsupport::PumpUntil([&] { return View->size() == want; }, 60s))
            << View->width() << "x" << View->height();
        // Further events check that the window does not change again once the size is reached.
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        EXPECT_EQ(View->size(), want);
        // The image keeps the size asked for even when the window is smaller, so only part of it
        // is shown.
        EXPECT_EQ(System->Width(), picture.width());
        EXPECT_EQ(System->Height(), picture.height());
        EXPECT_TRUE(screen.contains(View->frameGeometry()))
            << View->x() << "," << View->y() << " " << View->width() << "x" << View->height();
        // The close and maximize buttons' rectangles, mapped from the caption to screen
        // coordinates, must lie on the screen too.
        for (TSFlatCaptionCommand command : {fccClose, fccMaximize}) {
            const plat::Rect r = View->Caption()->ButtonOf(command)->Rect;
            const QRect button(View->Caption()->mapToGlobal(QPoint(r.left, r.top)), QSize(r.Width(), r.Height()));
            EXPECT_TRUE(screen.contains(button)) << command;
        }
    }
    // Oversized again, the window takes the whole available area, unless that area equals the full
    // screen.
    System->SetSize(screen.width() + 300, screen.height() + 200);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return View->size() == bounded(screen.size()); }, 60s));
    EXPECT_NE(View->size(), whole.size());
    // Maximised, the image follows the window, though its size stays.
    View->showMaximized();
    // Waits until the image is resized to the maximised window less its 24 strip rows.
    ASSERT_TRUE(testsupport::PumpUntil(
        [&] { return View->isMaximized() && System->Width() == View->width() && System->Height() == View->height() - 24; },
        5s))
        << System->Width() << "x" << System->Height();
    View->showNormal();
    ASSERT_TRUE(testsupport::PumpUntil([&] { return !View->isMaximized(); }, 60s));
    // Back in the normal state, a resize by the user sets the image again: 300 × 224 gives 300 ×
    // 200.
    View->resize(300, 224);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return System->Width() == 300 && System->Height() == 200; }, 60s));
    EXPECT_EQ(View->size(), QSize(300, 224));
}

TEST_F(ViewerWindow, CaptionsFollowTheName)
{
    // The caption starts as the drawing system's name and follows it when it changes. The setup
    // form's caption does the same, with " : Setup" added.
    EXPECT_EQ(View->CaptionText(), System->Name());
    System->SetName("Front view");
    ASSERT_TRUE(testsupport::PumpUntil([this] { return View->CaptionText() == "Front view"; }, 60s));
    EXPECT_EQ(View->windowTitle().toStdString(), "Front view");
    EXPECT_EQ(View->SetupForm()->CaptionText(), "Front view : Setup");
    // Without a drawing system the caption falls back to "Viewer3D". The system is attached again
    // for the rest of the fixture.
    View->SetDrawingSystem(nullptr);
    EXPECT_EQ(View->CaptionText(), "Viewer3D");
    View->SetDrawingSystem(System.get());
}

TEST_F(ViewerWindow, TheFirstOpeningWidensANarrowPictureUntilItsTitleShowsWhole)
{
    struct Case {
        const char* name;
        bool widened;
    };
    // A one-letter name fits the 128-pixel default. The long name does not, so the first opening
    // must widen the image.
    for (const Case& c : {Case{"V", false}, Case{"Drawing system of the northern test site, lit from the west", true}}) {
        SCOPED_TRACE(c.name);
        // A fresh drawing system per case, so each case opens a viewer for the first time.
        System.reset(TSObject::Create<TSDrawingSystem3D>());
        View = dynamic_cast<TSViewer3D*>(System->Viewer());
        ASSERT_NE(View, nullptr);
        System->SetName(c.name);
        // The caption must show the new name before the first opening measures it.
        ASSERT_TRUE(testsupport::PumpUntil([this, &c] { return View->CaptionText() == c.name; }, 60s));
        View->ShowViewer();
        ASSERT_TRUE(Fitted());
        // The width the caption needs to show its whole text. The window must be at least that
        // wide, while the height stays at 128.
        const int need = View->Caption()->WidthShowingText();
        EXPECT_EQ(System->Width() > 128, c.widened);
        EXPECT_GE(View->width(), need);
        EXPECT_EQ(System->Height(), 128);
        // Only the first opening: a narrower size chosen later stays.
        System->SetSize(100, 100);
        ASSERT_TRUE(Fitted());
        View->close();
        View->ShowViewer();
        ASSERT_TRUE(Fitted());
        EXPECT_EQ(System->Width(), 100);
    }
}

TEST_F(ViewerWindow, ClosingHidesTheWindowAndItsSetup)
{
    View->show();
    // The setup form is shown with the window, hides with it, and comes back when the window is
    // shown again.
    View->ShowSetup();
    EXPECT_TRUE(View->SetupForm()->isVisible());
    View->close();
    EXPECT_FALSE(View->isVisible());
    EXPECT_FALSE(View->SetupForm()->isVisible());
    View->show();
    EXPECT_TRUE(View->SetupForm()->isVisible());
}

TEST_F(ViewerWindow, ShowsThePictureBelowTheStrip)
{
    System->SetSize(64, 64);
    // Sets a blue background: channel values 0, 0, 1 show as 0x0000FF.
    System->SetBackgroundColor({0, 0, 1});
    System->SetColorDepth(5);
    System->Canvas()->SetChannelEnabled(2, true);
    System->Canvas()->SetChannelEnabled(3, true);
    System->ApplyChannelSetup();
    // Draws a 20-pixel square in the middle of the 64 × 64 image, coloured 0.5, 0.25, 1, which
    // shows as 0x80, 0x40, 0xFF.
    DrawSquare(*System, 10, 0.5, 0.25, 1);
    View->show();
    ASSERT_TRUE(Fitted());
    QCoreApplication::processEvents();
    const QImage shot = View->grab().toImage();
    const QImage picture = MemoryBitmapImage(*System->Bitmap());
    ASSERT_EQ(picture.size(), QSize(64, 64));
    // Every seventh pixel of the grab, taken 24 rows down to skip the strip, must equal the
    // drawing system's bitmap.
    for (int y = 0; y < 64; y += 7)
        for (int x = 0; x < 64; x += 7)
            ASSERT_EQ(shot.pixel(x, y + 24) & 0xFFFFFF, picture.pixel(x, y) & 0xFFFFFF) << x << "," << y;
    EXPECT_EQ(shot.pixel(32, 24 + 32) & 0xFFFFFF, 0x8040FFu);
    EXPECT_EQ(shot.pixel(2, 24 + 2) & 0xFFFFFF, 0x0000FFu);
    // With VIEWER_SHOT set, the grab is also saved to that path so it can be looked at by hand.
    if (const char* where = std::getenv("VIEWER_SHOT"))
        View->grab().save(QString::fromLocal8Bit(where));
}

TEST_F(ViewerWindow, SavesThePictureAddingBmpToANameWithoutExtension)
{
    testsupport::TempDir dir;
    System->SetColorDepth(5);
    struct Case {
        std::string Chosen;
        std::string Written;
    };
    // A name without an extension gets .bmp, and pic.img keeps its own. In dot.dir/name the dot is
    // in the folder, not the file name, so .bmp is still added.
    const Case cases[] = {
        {"pic", "pic.bmp"},
        {"pic.img", "pic.img"},
        {"dot.dir/name", "dot.dir/name.bmp"},
    };
    std::filesystem::create_directory(dir.File("dot.dir"));
    for (const Case& c : cases) {
        // The file dialog is answered in advance with the chosen path.
        AnswerFileDialog(dir.File(c.Chosen));
        View->SaveBitmap();
        EXPECT_TRUE(std::filesystem::exists(dir.File(c.Written))) << c.Written;
        ASSERT_EQ(FileRequests().size(), 1u);
        EXPECT_EQ(FileRequests()[0].title, "Save As Bitmap");
        EXPECT_EQ(FileRequests()[0].filter, "Bitmap file (*.bmp)|*.bmp");
        // The save asks without the overwrite prompt flag.
        EXPECT_EQ(FileRequests()[0].flags & plat::OFN_OVERWRITEPROMPT, 0u);
    }
    // While the drawing system updates, the user is told and nothing is written.
    AnswerFileDialog(dir.File("busy"));
    // Saving while the drawing system is between BeginUpdate and EndUpdate shows one box and
    // writes nothing.
    System->BeginUpdate();
    const std::size_t boxes = Boxes().size();
    View->SaveBitmap();
    System->EndUpdate();
    EXPECT_FALSE(std::filesystem::exists(dir.File("busy.bmp")));
    ASSERT_EQ(Boxes().size(), boxes + 1);
}

// A picture the system refuses to write (a folder missing, a folder in the file's
// place, a read-only file system) is told in one box under the save's own title:
// that the picture was not saved, which file and why. Nothing is left behind.
TEST_F(ViewerWindow, APictureThatCannotBeSavedIsToldWithItsFileAndReason)
{
    testsupport::TempDir dir;
    System->SetColorDepth(5);
    const std::string readOnly = dir.File("read-only");
    std::filesystem::create_directory(readOnly);
    std::filesystem::create_directory(dir.File("folder.bmp"));
    // The boxes of one save, each as "caption|text|icon".
    const auto save = [&](const std::string& Chosen) {
        AnswerBoxes(plat::IDOK);
        AnswerFileDialog(Chosen);
        View->SaveBitmap();
        return BoxLines();
    };
    // The cases are a parent folder that does not exist, folder.bmp made as a folder so its name
    // (already ending in .bmp) is kept, and a folder mounted read-only. Reason is the system's
    // error text for each.
    const struct {
        const char* What;
        std::string Chosen, Written;
        const char* Reason;
        bool ReadOnly;
    } cases[] = {
        {"a folder missing", dir.File("none/pic"), dir.File("none/pic.bmp"), "No such file or directory", false},
        {"a folder in the file's place", dir.File("folder.bmp"), dir.File("folder.bmp"), "Is a directory", false},
        {"a read-only file system", readOnly + "/pic", readOnly + "/pic.bmp", "Read-only file system", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        std::string boxes;
        if (c.ReadOnly) {
            // The read-only case runs inside OnReadOnlyFolder, which returns nothing where it
            // cannot make the folder read-only. That case is then skipped.
            const std::optional<std::string> told =
                testsupport::OnReadOnlyFolder(readOnly, [&] { return save(c.Chosen); });
            if (!told) {
                std::printf("skipped: the system makes no mount namespace here\n");
                continue;
            }
            boxes = *told;
        } else {
            boxes = save(c.Chosen);
        }
        // Expects one box with the save's title, the message naming the file in full with the
        // reason on a second line, and the exclamation icon, joined by |.
        EXPECT_EQ(boxes, "Save As Bitmap|Can't save the picture \"" + c.Written + "\":\n" + c.Reason + "|" +
                             std::to_string(plat::MB_ICONEXCLAMATION) + "\n");
        // Nothing is left where the picture would have gone.
        EXPECT_FALSE(std::filesystem::is_regular_file(c.Written));
    }
    // The read-only folder stays empty after all cases.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(readOnly), std::filesystem::directory_iterator()), 0);
}

// A drawing system that drew nothing shows black below the strip: Save as
// Bitmap writes that, with no error.
TEST_F(ViewerWindow, APictureOfNothingIsSavedAsTheBlackItShows)
{
    testsupport::TempDir dir;
    View->show();
    ASSERT_TRUE(Fitted());
    QCoreApplication::processEvents();
    // Nothing was drawn, so the bitmap has no bits yet.
    ASSERT_EQ(System->Bitmap()->Bits(), nullptr);
    const std::size_t boxes = Boxes().size();
    AnswerFileDialog(dir.File("nothing"));
    View->SaveBitmap();
    // No box appears: saving an empty picture is not an error.
    EXPECT_EQ(Boxes().size(), boxes);
    const QImage file(QString::fromStdString(dir.File("nothing.bmp")));
    ASSERT_FALSE(file.isNull());
    const QImage shot = View->grab().toImage();
    // The file matches the window's picture area, which is the grab less its 24 strip rows. Every
    // fifth pixel is compared, and the top-left corner must be black.
    ASSERT_EQ(file.size(), QSize(shot.width(), shot.height() - 24));
    for (int y = 0; y < file.height(); y += 5)
        for (int x = 0; x < file.width(); x += 5)
            ASSERT_EQ(file.pixel(x, y) & 0xFFFFFF, shot.pixel(x, y + 24) & 0xFFFFFF) << x << "," << y;
    EXPECT_EQ(file.pixel(0, 0) & 0xFFFFFF, 0u);
}

TEST_F(ViewerWindow, StateRecordKeepsPlaceAndWindowState)
{
    struct Case {
        const char* Name;
        bool Visible;
        Qt::WindowStates State;
        std::int32_t Flags;
    };
    // The flags are masked with 13 (1 | 4 | 8). Bit 1 shows in the visible cases and 8 only when
    // maximised. Bit 4 shows in the normal and hidden cases, so the minimised case keeps only 1.
    const Case cases[] = {
        {"normal", true, Qt::WindowNoState, 1 | 4},
        {"maximised", true, Qt::WindowMaximized, 1 | 8},
        {"minimised", true, Qt::WindowMinimized, 1},
        {"hidden", false, Qt::WindowNoState, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case starts from a normal window before its visibility and state are set.
        View->setWindowState(Qt::WindowNoState);
        View->setVisible(c.Visible);
        View->setWindowState(c.State);
        QCoreApplication::processEvents();
        StateStream stream;
        // The record is 40 bytes, and the flags are the 32-bit value at offset 16.
        ASSERT_EQ(View->SaveState(&stream), 40);
        std::int32_t flags = 0;
        std::memcpy(&flags, stream.Bytes.data() + 16, 4);
        EXPECT_EQ(flags & 13, c.Flags);

        // The record is loaded into a second drawing system's viewer, reading the same bytes from
        // the start.
        std::unique_ptr<TSDrawingSystem3D> other(TSObject::Create<TSDrawingSystem3D>());
        auto* view = dynamic_cast<TSViewer3D*>(other->Viewer());
        stream.Pos = 0;
        ASSERT_EQ(view->LoadState(&stream), 40);
        // Only the maximised and minimised bits must come back; the rest of the state is not
        // compared.
        EXPECT_EQ(view->windowState() & (Qt::WindowMaximized | Qt::WindowMinimized),
                  c.State & (Qt::WindowMaximized | Qt::WindowMinimized));
        // Shown only by the project after a load.
        EXPECT_FALSE(view->isVisible());
    }
}

class ViewerInProject : public Project3DTest {
protected:
    // Builds a project with a drawing system and a camera, and sets the camera as the one the
    // system uses.
    void SetUp() override
    {
        Viewer3DTest::SetUp();
        Project.reset(TSObject::Create<THalcyte3DProject>());
        System = Make<TSDrawingSystem3D>();
        Camera = Make<TSEyeSystem3D>();
        ASSERT_NE(System, nullptr);
        ASSERT_NE(Camera, nullptr);
        Project->SetCamera(System, Camera);
    }
    void TearDown() override
    {
        // The project goes before the base fixture's teardown.
        Project.reset();
        Viewer3DTest::TearDown();
    }
    // The popup of the drawing system's node.
    std::unique_ptr<QMenu> Popup()
    {
        auto menu = std::make_unique<QMenu>();
        TSCommandRecord record;
        record.Project = Project.get();
        record.Object = System;
        record.Command = icPopupMenu;
        record.Param = reinterpret_cast<TSParam>(menu.get());
        EXPECT_EQ(DispatchInterfaceCommand(System->ClassType(), record), 0);
        return menu;
    }
    // Returns the first action of Menu with that text, or nullptr when none has it.
    static QAction* Entry(QMenu& Menu, const QString& Text)
    {
        for (QAction* a : Menu.actions())
            if (a->text() == Text)
                return a;
        return nullptr;
    }

    TSDrawingSystem3D* System = nullptr;
    TSEyeSystem3D* Camera = nullptr;
};

TEST_F(ViewerInProject, PopupOffersSetupAndCameraAfterOpen)
{
    auto menu = Popup();
    QStringList texts;
    for (QAction* a : menu->actions())
        texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
    // Separators are listed as "-" so the whole layout compares as one list.
    EXPECT_EQ(texts, (QStringList{"Open", "Setup...", "Select Camera...", "-", "Cut", "Copy", "Paste"}));
    Entry(*menu, "Setup...")->trigger();
    auto* view = dynamic_cast<TSViewer3D*>(System->Viewer());
    EXPECT_TRUE(view->SetupForm()->isVisible());

    // icOpen on the drawing system shows its viewer. With no object, DrawingSystemCommand returns
    // -1.
    TSCommandRecord open;
    open.Object = System;
    open.Command = icOpen;
    EXPECT_EQ(DispatchInterfaceCommand(System->ClassType(), open), 0);
    EXPECT_TRUE(view->isVisible());
    TSCommandRecord none;
    none.Command = icOpen;
    EXPECT_EQ(DrawingSystemCommand(&none), -1);
}

TEST_F(ViewerInProject, PickerCancelKeepsTheCameraAndTheListNodeRemovesIt)
{
    auto menu = Popup();
    QAction* pick = Entry(*menu, "Select Camera...");
    ASSERT_NE(pick, nullptr);

    bool selected = false;
    WhenPicker([&](TSSelectCameraForm& Form) {
        // The current camera comes selected.
        selected = Form.Tree()->currentItem() != nullptr && Form.Tree()->currentItem()->parent() != nullptr;
        Form.CancelButton()->click();
    });
    pick->trigger();
    EXPECT_TRUE(selected);
    EXPECT_EQ(Project->GetCamera(System), Camera);

    WhenPicker([](TSSelectCameraForm& Form) {
        ASSERT_GE(Form.Tree()->topLevelItemCount(), 1);
        // Ok on the "Cameras" node itself, which is not a camera, leaves the drawing system with
        // no camera.
        Form.Tree()->setCurrentItem(Form.Tree()->topLevelItem(0));  // "Cameras"
        Form.OkButton()->click();
    });
    pick->trigger();
    EXPECT_EQ(Project->GetCamera(System), nullptr);

    WhenPicker([](TSSelectCameraForm& Form) {
        QTreeWidgetItem* cameras = Form.Tree()->topLevelItem(0);
        ASSERT_GE(cameras->childCount(), 1);
        // The first camera under "Cameras" is picked, which gives back the old camera.
        Form.Tree()->setCurrentItem(cameras->child(0));
        Form.OkButton()->click();
    });
    pick->trigger();
    EXPECT_EQ(Project->GetCamera(System), Camera);

    TSCustomProjectionSystem3D* kept = Camera;
    // With nullptr as its second argument, SelectCamera returns false and leaves kept as it was.
    EXPECT_FALSE(SelectCamera("Select Camera", nullptr, kept));
    EXPECT_EQ(kept, Camera);
}

// A lit surface rendered by the project into its viewer, saved as a bitmap
// through the window, and the viewer, camera and window state through the
// project file.
// A layer file a surface is built from is never replaced by a picture or the
// project, whatever name the user gives it.
TEST_F(ViewerInProject, NeitherPictureNorProjectIsSavedOverALayerTheSceneReads)
{
    testsupport::TempDir dir;
    const std::string layer = dir.File("shown.rdp");
    // Makes four spellings of one file: its path, a relative path, a symbolic link and a hard
    // link.
    std::ofstream(layer, std::ios::binary) << "layer bytes";
    ASSERT_EQ(::symlink(layer.c_str(), dir.File("symbolic.rdp").c_str()), 0);
    ASSERT_EQ(::link(layer.c_str(), dir.File("hard.rdp").c_str()), 0);
    auto* surface = Make<TSSurface3D>();
    ASSERT_NE(surface, nullptr);
    auto* depository = dynamic_cast<TSSurface3D_Depository*>(Project->FindDepository(surface));
    ASSERT_NE(depository, nullptr);
    // The surface's channel 2 reads from the layer file, which makes it a file that the live
    // project reads.
    depository->Channels[2].FromFile = 1;
    depository->Channels[2].FileName = layer;
    EXPECT_EQ(LiveProjectsLayerFiles(), std::vector<std::string>{layer});
    auto* view = dynamic_cast<TSViewer3D*>(System->Viewer());
    ASSERT_NE(view, nullptr);
    // Lists the folder's names in sorted order. The listing is compared before and after to show
    // that a refused save leaves no file and adds none.
    const auto listing = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> before = listing();
    const std::filesystem::path back = std::filesystem::current_path();
    // The folder becomes the working folder so "./shown.rdp" names the layer. The old working
    // folder is put back after the loop.
    std::filesystem::current_path(dir.Path());
    for (const std::string& spelling :
         {layer, std::string("./shown.rdp"), dir.File("symbolic.rdp"), dir.File("hard.rdp")}) {
        SCOPED_TRACE(spelling);
        AnswerFileDialog(spelling);
        const std::size_t boxes = Boxes().size();
        view->SaveBitmap();
        // One box appears per refused picture, naming the file as the user spelled it.
        ASSERT_EQ(Boxes().size(), boxes + 1);
        EXPECT_NE(Boxes().back().text.find(spelling), std::string::npos) << Boxes().back().text;
        // Stays "saved" only if SaveToFileName does not throw. The check below then fails, since
        // "saved" names no file.
        std::string error = "saved";
        try {
            Project->SaveToFileName(spelling);
        } catch (const std::exception& e) {
            error = e.what();
        }
        EXPECT_NE(error.find(spelling), std::string::npos) << error;
        std::ifstream in(layer, std::ios::binary);
        // The layer's bytes are unchanged whatever the spelling.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "layer bytes");
        EXPECT_EQ(listing(), before);
    }
    std::filesystem::current_path(back);
    // Other names are written.
    AnswerFileDialog(dir.File("picture.bmp"));
    view->SaveBitmap();
    EXPECT_TRUE(std::filesystem::exists(dir.File("picture.bmp")));
    Project->SaveToFileName(dir.File("scene.hcp"));
    EXPECT_TRUE(std::filesystem::exists(dir.File("scene.hcp")));
}

TEST_F(ViewerInProject, RendersSavesAndKeepsItsStateInTheProjectFile)
{
    testsupport::TempDir dir;
    auto* light = Make<TSFlatSpringLight3D>();
    auto* surface = Make<TSSurface3D>();
    ASSERT_NE(light, nullptr);
    ASSERT_NE(surface, nullptr);
    std::unique_ptr<TSSimpleDiffuseReflection> law(TSObject::Create<TSSimpleDiffuseReflection>());
    surface->SetReflectionLaw(law.get());
    surface->SetGridSize(2, 2);
    surface->BeginUpdate();
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
            // Four nodes at depth -1000 make one white square from -10 to 10 on each axis.
            surface->Node(i, j).Position = {i == 0 ? -10.0f : 10.0f, j == 0 ? -10.0f : 10.0f, -1000.0f};
            surface->Node(i, j).Color = {1, 1, 1};
        }
    surface->EndUpdate();
    System->SetName("Main view");
    System->BeginChange();
    System->SetSize(64, 64);
    System->SetBackgroundColor({0, 0, 1});
    System->SetColorDepth(5);
    System->Canvas()->SetChannelEnabled(2, true);
    System->Canvas()->SetChannelEnabled(3, true);
    System->EndChange();
    auto* view = dynamic_cast<TSViewer3D*>(System->Viewer());
    view->show();
    // The light at +X lights the surface half.
    ASSERT_TRUE(testsupport::PumpUntil(
        [&] {
            // Settled means no worker, the project not dirty, the window at 64 × 88, and the
            // centre lit to grey 0x808080.
            return !Project->Thread()->HasWorker() && !Project->IsDirty() && view->size() == QSize(64, 64 + 24) &&
                   MemoryBitmapImage(*System->Bitmap()).pixel(32, 32) == 0xFF808080u;
        },
        20s));
    // shot gets .bmp added, as in the window tests.
    AnswerFileDialog(dir.File("shot"));
    view->SaveBitmap();
    const QImage file(QString::fromStdString(dir.File("shot.bmp")));
    ASSERT_EQ(file.size(), QSize(64, 64));
    const QImage shot = view->grab().toImage();
    // Top row first: the square's canvas rows 22..42 are rows 41..21 here.
    for (auto [x, y, rgb] : {std::tuple{32, 32, 0x808080u},
                             {22, 21, 0x808080u},
                             {42, 41, 0x808080u},
                             {21, 32, 0x0000FFu},
                             {43, 32, 0x0000FFu},
                             {32, 42, 0x0000FFu},
                             {2, 2, 0x0000FFu}}) {
        // The file and the window's picture, 24 rows down, must give the same colours.
        EXPECT_EQ(file.pixel(x, y) & 0xFFFFFF, rgb) << x << "," << y;
        EXPECT_EQ(shot.pixel(x, y + 24) & 0xFFFFFF, rgb) << x << "," << y;
    }

    // The moved position must be stored in the project file and restored with the viewer.
    view->move(100, 120);
    QCoreApplication::processEvents();
    const QPoint at = view->pos();
    const std::string path = dir.File("p.hcp");
    std::unique_ptr<THalcyte3DProject> loaded = SaveAndLoad(*Project, path);
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->ViewerCount(), 1);
    auto* again = dynamic_cast<TSDrawingSystem3D*>(loaded->GetViewer(0));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->Name(), "Main view");
    EXPECT_EQ(again->Width(), 64);
    EXPECT_EQ(again->ColorDepth(), 5);
    EXPECT_TRUE(again->Canvas()->GetChannelEnabled(3));
    ASSERT_NE(loaded->GetCamera(again), nullptr);
    // The loaded camera is the first of the loaded project's cameras.
    EXPECT_EQ(loaded->Cameras()->IndexOf(loaded->GetCamera(again)), 0);
    auto* loadedView = dynamic_cast<TSViewer3D*>(again->Viewer());
    ASSERT_NE(loadedView, nullptr);
    EXPECT_TRUE(loadedView->isVisible());
    EXPECT_EQ(loadedView->pos(), at);
    EXPECT_EQ(loadedView->CaptionText(), "Main view");
    // Drawn once by the load (the surface's nodes come from its layer file, not the project's).
    EXPECT_EQ(MemoryBitmapImage(*again->Bitmap()).pixel(2, 2), 0xFF0000FFu);
}

// A viewer saved maximised comes back maximised and on the screen; restoring
// it gives back the place and size it had before it was maximised.
TEST_F(ViewerInProject, AViewerSavedMaximisedComesBackMaximisedOnTheScreen)
{
    testsupport::TempDir dir;
    System->SetSize(200, 150);
    auto* view = dynamic_cast<TSViewer3D*>(System->Viewer());
    view->show();
    // 200 × 150 plus the 24-row strip gives 200 × 174.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return view->size() == QSize(200, 174); }, 60s));
    view->move(330, 60);
    QCoreApplication::processEvents();
    // The normal geometry, which restoring after the load must give back.
    const QRect normal = view->geometry();
    view->showMaximized();
    const QRect screen = view->screen()->availableGeometry();
    ASSERT_TRUE(testsupport::PumpUntil(
        [&] { return view->isMaximized() && System->Width() == view->width() && System->Width() > 200; }, 5s));

    std::unique_ptr<THalcyte3DProject> loaded = SaveAndLoad(*Project, dir.File("max.hcp"));
    ASSERT_NE(loaded, nullptr);
    auto* again = dynamic_cast<TSDrawingSystem3D*>(loaded->GetViewer(0));
    ASSERT_NE(again, nullptr);
    auto* loadedView = dynamic_cast<TSViewer3D*>(again->Viewer());
    ASSERT_NE(loadedView, nullptr);
    // Messages of the load (the image's size, the picture) come after the load.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_TRUE(loadedView->isVisible());
    EXPECT_TRUE(loadedView->isMaximized());
    // The loaded maximised window lies within the available area of the screen the first one was
    // on.
    EXPECT_TRUE(screen.contains(loadedView->frameGeometry())) << loadedView->frameGeometry().x() << ","
                                                               << loadedView->frameGeometry().y() << " "
                                                               << loadedView->width() << "x" << loadedView->height();
    // Still maximised, the image is the window less its strip.
    EXPECT_EQ(QSize(again->Width(), again->Height() + 24), loadedView->size());
    loadedView->showNormal();
    // Restored, the window returns to its normal geometry and the image to 200 × 150.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return loadedView->geometry() == normal; }, 60s))
        << loadedView->geometry().x() << "," << loadedView->geometry().y() << " " << loadedView->width() << "x"
        << loadedView->height();
    ASSERT_TRUE(testsupport::PumpUntil([&] { return again->Width() == 200 && again->Height() == 150; }, 60s));
}

// While the project draws a new picture, the window goes on showing the last
// whole one: a render that a change breaks off shows nothing of what it drew.
TEST_F(ViewerInProject, ARedrawShowsThePreviousPictureUntilTheNewOneIsWhole)
{
    auto* light = Make<TSFlatSpringLight3D>();
    auto* surface = Make<TSSurface3D>();
    ASSERT_NE(light, nullptr);
    ASSERT_NE(surface, nullptr);
    std::unique_ptr<TSSimpleDiffuseReflection> law(TSObject::Create<TSSimpleDiffuseReflection>());
    surface->SetReflectionLaw(law.get());
    // Enough triangles that a picture takes a while.
    constexpr int kNodes = 600;
    // 600 × 600 nodes make 599 × 599 squares of two triangles each, which is 717,602 triangles.
    surface->SetGridSize(kNodes, kNodes);
    surface->BeginUpdate();
    for (int j = 0; j < kNodes; ++j)
        for (int i = 0; i < kNodes; ++i) {
            // x and y run evenly from -30 to 30 over the grid, and z ripples by at most 3 around
            // -1000.
            const float x = -30.0f + 60.0f * float(i) / (kNodes - 1);
            const float y = -30.0f + 60.0f * float(j) / (kNodes - 1);
            surface->Node(i, j).Position = {x, y, -1000.0f + 3.0f * std::sin(x / 4) * std::cos(y / 5)};
            surface->Node(i, j).Color = {1, 1, 1};
        }
    surface->EndUpdate();
    System->BeginChange();
    System->SetSize(96, 96);
    System->SetBackgroundColor({0, 0, 1});
    System->SetColorDepth(5);
    System->EndChange();
    auto* view = dynamic_cast<TSViewer3D*>(System->Viewer());
    view->show();
    // Settled means no worker running, nothing dirty, and the window at 96 × 120.
    const auto settled = [&] {
        return !Project->Thread()->HasWorker() && !Project->IsDirty() && view->size() == QSize(96, 96 + 24);
    };
    ASSERT_TRUE(testsupport::PumpUntil(settled, 60s));
    QCoreApplication::processEvents();
    const QImage whole = view->grab().toImage();
    // The centre is not the blue background, so a partly drawn picture would differ from whole.
    ASSERT_NE(whole.pixel(48, 24 + 48) & 0xFFFFFF, 0x0000FFu) << "the surface covers the middle";

    // Each change asks for the same picture again and breaks off the render
    // the one before started.
    int frames = 0;
    for (int change = 0; change < 12; ++change) {
        Project->Invalidate(nullptr);
        // Each change is watched for 15, 25, 35 or 45 ms in turn; change 5 gives 15 + 10 × 1 = 25
        // ms. Every grab in between must still equal the whole picture.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(15 + 10 * (change % 4));
        while (std::chrono::steady_clock::now() < until) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            ASSERT_EQ(view->grab().toImage(), whole) << "change " << change;
            ++frames;
        }
    }
    ASSERT_TRUE(testsupport::PumpUntil(
        [&] {
            if (!settled())
                return false;
            QCoreApplication::processEvents();
            return true;
        },
        60s));
    EXPECT_EQ(view->grab().toImage(), whole);
    // At least one grab was compared, so the loop really tested something.
    EXPECT_GT(frames, 0);

    // A new size: the old picture stays where it was until the new one is whole.
    std::vector<QImage> shown;
    // A 130 × 148 window asks for a 130 × 124 image.
    view->resize(130, 124 + 24);
    const auto redrawn = [&] { return !Project->Thread()->HasWorker() && !Project->IsDirty() && System->Width() == 130; };
    const auto limit = std::chrono::steady_clock::now() + 60s;
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        // Every grab is kept until the new picture is drawn, so each can be checked afterwards.
        shown.push_back(view->grab().toImage());
    } while (!redrawn() && std::chrono::steady_clock::now() < limit);
    ASSERT_TRUE(redrawn());
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    const QImage after = view->grab().toImage();
    // The new picture differs in the old 96 × 96 area, so an unchanged area can only mean the old
    // picture is still showing.
    ASSERT_NE(after.copy(0, 24, 96, 96), whole.copy(0, 24, 96, 96)) << "the new picture is another";
    // Each grab is either the final window or still shows the old picture's 96 × 96 area, so no
    // partly drawn frame appears.
    for (const QImage& frame : shown)
        ASSERT_TRUE(frame == after || frame.copy(0, 24, 96, 96) == whole.copy(0, 24, 96, 96));
}
