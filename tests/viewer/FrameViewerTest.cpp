// The viewer frame window end to end, offscreen: creation and its notices to the main
// window and the host, the command states through loading, failing and closing, the
// tool toggles and requests, and the result openers.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QFrame>
#include <QImage>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolBar>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FuseFolder.h"
#include "ModalDriver.h"
#include "PlacedControls.h"
#include "RasterViewTestSupport.h"
#include "bars/ToolBarEx.h"
#include "bars/ViewerBars.h"
#include "dialogs/RGBChannelsDlg.h"
#include "format/RDPFileWalker.h"
#include "format/RDPLayerLayout.h"
#include "frame/CommandStates.h"
#include "frame/FrameViewer.h"
#include "frame/ViewResult.h"
#include "platform/dialogs/Dialog.h"
#include "platform/dialogs/FileDialog.h"
#include "platform/dialogs/MessageBox.h"
#include "platform/resources/DesktopOpen.h"
#include "platform/windows/CommandBars.h"
#include "platform/windows/MainWindow.h"
#include "platform/windows/StatusBar.h"
#include "view/RGBView.h"
#include "view/RasterView.h"
#include "window/Frame.h"
#include "window/ViewRect.h"

namespace {

using namespace rvtest;

// A grey level per pixel that tests can predict, e.g. (7,3) gives 35 + 33 = 68 and (60,45) gives
// 795 % 256 = 27.
int Sample(int x, int y)
{
    return (x * 5 + y * 11) % 256;
}

// Every command of the menu and the tool bar with the bit that selects it.
struct Command {
    // The command id of a tool-bar button or a menu item.
    unsigned id;
    // True when id names a tool-bar button, so Enabled looks in the tool bar instead of the menu.
    bool onToolBar;
};

// Each entry of kCommandBits adds its button and its menu item, skipping zero ids and one button
// id, so ids appear once per bar they sit on.
std::vector<Command> AllCommands()
{
    std::vector<Command> all;
    for (const CommandBit& bit : kCommandBits) {
        if (bit.button != 0 && bit.button != 34785)
            all.push_back({bit.button, true});
        if (bit.menu != 0)
            all.push_back({bit.menu, false});
    }
    return all;
}

bool Enabled(CFrameViewer& v, const Command& c)
{
    // The tool bar and the menu widget are searched apart, so a command present on both is checked
    // on each.
    QWidget* root = c.onToolBar ? static_cast<QWidget*>(v.ToolBar()) : v.menuWidget();
    const QList<QAction*> actions = plat::CommandActions(root, c.id);
    // A command absent from its bar fails the test and counts as disabled.
    EXPECT_FALSE(actions.isEmpty()) << c.id;
    return !actions.isEmpty() && actions.front()->isEnabled();
}

// Chooses command id as the user would, from the menu or the tool bar.
void Choose(CFrameViewer* v, unsigned id)
{
    // Searches the whole frame, menu and tool bar together, and triggers the first action found.
    const QList<QAction*> actions = plat::CommandActions(v, id);
    ASSERT_FALSE(actions.isEmpty()) << id;
    // A disabled command would be ignored by trigger, so it fails here rather than leaving the
    // test to check a state that never changed.
    ASSERT_TRUE(actions.front()->isEnabled()) << id;
    actions.front()->trigger();
}

bool Pressed(CFrameViewer& v, unsigned button)
{
    const QList<QAction*> actions = plat::CommandActions(v.ToolBar(), button);
    // A missing button counts as not pressed.
    return !actions.isEmpty() && actions.front()->isChecked();
}

// Only the commands in `on` enabled (Help inquiry always is).
void ExpectEnabledOnly(CFrameViewer& v, const std::vector<unsigned>& on, const char* what)
{
    // Every command is checked both ways: those in on must be enabled and all others disabled.
    for (const Command& c : AllCommands()) {
        const bool want = std::find(on.begin(), on.end(), c.id) != on.end();
        EXPECT_EQ(Enabled(v, c), want) << what << ": command " << c.id;
    }
    // The Help menu item is checked on its own, whatever on holds.
    EXPECT_TRUE(Enabled(v, {ID_MENU_HELP, false})) << what;
}

// The main window: keeps whole viewer addresses.
class MainWindow final {
public:
    // Records each WM_VIEWER_NOTIFY as (wparam, notice code) and answers every message with 0;
    // tests compare the wparam with the viewer's address.
    MainWindow()
    {
        handle = plat::WindowHandle::Attach(&widget, [this](unsigned msg, plat::WParam w, plat::LParam l) {
            if (msg == WM_VIEWER_NOTIFY)
                notices.emplace_back(w, int(l));
            return plat::LResult(0);
        });
    }
    QWidget widget;
    plat::WindowHandle handle;
    std::vector<std::pair<plat::WParam, int>> notices;
};

// The commands an empty viewer enables: the plain and the three-channel open, each on the tool bar
// and in the menu.
const std::vector<unsigned> kEmptyState = {ID_BUTTON_LOAD, ID_MENU_OPEN, ID_BUTTON_LOAD_RGB, ID_MENU_OPEN_TRUECOLOR};

class FrameViewerTest : public ViewFixture {
protected:
    // Viewers send their created and closed notices to the main window registered here; the
    // destructor clears it again.
    FrameViewerTest() { plat::SetMainWindow(m_main.handle); }
    // Destroys the viewers still alive, then flushes so their deferred deletes and closed notices
    // run before the main window and host go.
    ~FrameViewerTest() override
    {
        for (QPointer<CFrameViewer>& v : m_viewers)
            if (v)
                v->DestroyWindow();
        Flush();
        plat::SetMainWindow({});
    }

    // A UINT8 layer: with stretch None the display level is the sample.
    std::string Layer(const char* name, int w, int h)
    {
        // The file lies in the fixture's folder; the sample function ignores the band.
        const std::string path = File(name);
        WriteLayer(path, w, h, UINT8, [](int x, int y, int) { return double(Sample(x, y)); });
        return path;
    }

    // Opens a viewer on file with a 480 x 360 client at (10,10); id comes back in the host's ready
    // and failed notices; an empty host means the fixture's host window.
    CFrameViewer* Open(const std::string& file, int id = 7, plat::WindowHandle host = {})
    {
        auto* v = new CFrameViewer();
        const RECT place{10, 10, 10 + 480, 10 + 360};
        EXPECT_EQ(v->Create(host ? host : m_host.handle, id, 0, 2.0, 1, file.c_str(), &place), 1);
        m_viewers.emplace_back(v);
        return v;
    }

    // Runs what is queued, deferred deletes too.
    static void Flush()
    {
        // Background jobs are waited for first, so results they post are among the events run
        // next.
        EXPECT_TRUE(WaitForNoJobs());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    // Answers every message box with OK and records each call, so tests can count boxes and read
    // their texts.
    plat::ScopedMessageBoxAnswerer m_boxes{plat::IDOK};
    MainWindow m_main;
    NoticeWindow m_host;
    std::vector<QPointer<CFrameViewer>> m_viewers;
};

TEST_F(FrameViewerTest, CreateAnnouncesLoadsAndShowsTheLayer)
{
    const std::string path = Layer("grey.rdp", 120, 90);
    CFrameViewer* v = Open(path, 7);
    // The created notice goes out during Create, before loading finishes; ready comes later.
    ASSERT_EQ(m_main.notices.size(), 1u) << "created is sent at once";
    EXPECT_EQ(m_main.notices[0], std::make_pair(plat::WParam(v), int(VN_CREATED)));
    EXPECT_TRUE(v->isVisible());
    // While loading, every command is disabled.
    ExpectEnabledOnly(*v, {}, "loading");
    EXPECT_TRUE(v->GetFlags() & FF_PROGRESS);
    // During loading the status bar has three parts with the progress bar placed in the middle
    // one; once ready it has four.
    EXPECT_EQ(v->StatusBar()->PartCount(), 3);
    const plat::ProgressCtrl* bar = v->StatusBar()->Progress();
    EXPECT_TRUE(bar->isVisible());
    const BarRect r = ProgressBarRect(v->StatusBar()->width(), v->StatusBar()->height());
    EXPECT_EQ(bar->geometry(), QRect(r.x, r.y, r.width, r.height));

    // Ready reaches the host asynchronously, carrying the id given to Open.
    ASSERT_TRUE(m_host.WaitFor(1));
    EXPECT_EQ(m_host.notices[0], std::make_pair(7, int(VN_READY)));
    EXPECT_EQ(v->windowTitle().toStdString(), v->GetViewRect()->GetLayerName());
    EXPECT_FALSE(v->windowTitle().isEmpty());
    std::vector<unsigned> all;
    for (const Command& c : AllCommands())
        all.push_back(c.id);
    // A loaded layer enables every command of both bars.
    ExpectEnabledOnly(*v, all, "ready");
    EXPECT_FALSE(v->GetFlags() & FF_PROGRESS);
    EXPECT_EQ(v->StatusBar()->PartCount(), 4);
    // The first pane shows the zoom, 100 % at scale 1.
    EXPECT_EQ(v->StatusBar()->Text(0), "100 %");
    EXPECT_EQ(v->ImageWidth(), 120);
    EXPECT_EQ(v->ImageHeight(), 90);
    EXPECT_EQ(v->GetColorMode(), 1);

    // The picture: the samples as grey at 1:1.
    v->RedrawView();
    // OR-ing in 0xFF000000 ignores the buffer's alpha so only the grey level is compared.
    const QImage shot = v->GetViewRect()->Buffer().copy();
    for (auto [x, y] : {std::pair{0, 0}, {7, 3}, {60, 45}, {119, 89}})
        EXPECT_EQ(shot.pixel(x, y) | 0xFF000000u, qRgb(Sample(x, y), Sample(x, y), Sample(x, y))) << x << "," << y;
    // Saves a screenshot to the suite's build folder for inspection.
    const std::string artefact = std::string(SUITE_BIN_DIR) + "/viewer_frame_ready.png";
    EXPECT_TRUE(v->grab().save(QString::fromStdString(artefact)));
}

// "Open RGB": the dialog shows its three file fields, the user browses to the three
// channels, and the viewer shows them as one colour picture.
TEST_F(FrameViewerTest, OpenRgbShowsTheFileFieldsAndOpensTheChannels)
{
    std::string channels[3];
    const char* names[3] = {"r.rdp", "g.rdp", "b.rdp"};
    for (int c = 0; c < 3; ++c) {
        channels[c] = File(names[c]);
        WriteLayer(channels[c], 40, 30, UINT8, [c](int x, int y, int) { return double((x * (c + 1) + y) % 256); });
    }
    CFrameViewer* v = Open("");
    bool shown = false;
    // The handler must be set up before the command, as the dialog runs modally and the command
    // returns only after it closes.
    testsupport::WhenShown<plat::Dialog>(
        [] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = dynamic_cast<plat::Dialog*>(w); d && d->isVisible() && d->windowTitle() == "RGB Channels")
                    return d;
            return static_cast<plat::Dialog*>(nullptr);
        },
        [&](plat::Dialog& d) {
            shown = true;
            testsupport::ExpectPlacedControlsVisible(&d, CRGBChannelsDlg::Template());
            const unsigned ids[3] = {CRGBChannelsDlg::IDC_RED_FILE, CRGBChannelsDlg::IDC_GREEN_FILE,
                                     CRGBChannelsDlg::IDC_BLUE_FILE};
            for (int c = 0; c < 3; ++c) {
                auto* browse = d.Control(ids[c])->findChild<QPushButton*>();
                ASSERT_NE(browse, nullptr) << c;
                ASSERT_TRUE(browse->isVisible()) << c;
                // Each browse click is answered with one channel's path; the answerer's scope ends
                // after its click, so each field gets its own file.
                plat::FileDialogResult answer;
                answer.ok = true;
                answer.paths = {channels[c]};
                plat::ScopedFileDialogAnswerer answerer(answer);
                browse->click();
            }
            // OK may be enabled only after the three fields are read, so the pump waits for it.
            testsupport::PumpUntil([&] { return d.Control(plat::IDOK)->isEnabled(); }, std::chrono::seconds(5));
            EXPECT_TRUE(d.Control(plat::IDOK)->isEnabled());
            qobject_cast<QPushButton*>(d.Control(plat::IDOK))->click();
        });
    Choose(v, ID_BUTTON_LOAD_RGB);
    EXPECT_TRUE(shown);
    // Colour mode 2 marks a three-channel view; the progress flag clearing shows loading ended.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return v->GetColorMode() == 2 && !(v->GetFlags() & FF_PROGRESS); },
                                       std::chrono::seconds(30)));
    EXPECT_EQ(v->ImageWidth(), 40);
    EXPECT_EQ(v->ImageHeight(), 30);
}

TEST_F(FrameViewerTest, EmptyViewerWithoutHostReportsOnlyToTheMainWindow)
{
    auto* v = new CFrameViewer();
    // A null file name and no host: the viewer opens empty.
    ASSERT_EQ(v->Create({}, 3, 0, 2.0, 0, nullptr, nullptr), 1);
    QPointer<CFrameViewer> alive(v);
    EXPECT_EQ(v->windowTitle().toStdString(), "Viewer: File not found");
    ExpectEnabledOnly(*v, kEmptyState, "empty");
    ASSERT_EQ(m_main.notices.size(), 1u);
    // Closing through the close box, not DestroyWindow.
    v->close();  // the close box
    Flush();
    // The viewer deletes itself after the flush, so the QPointer becomes null.
    EXPECT_TRUE(alive.isNull()) << "the viewer deletes itself";
    // A viewer without host sends nothing to the fixture's host.
    EXPECT_TRUE(m_host.notices.empty());
    // The main window lists viewers from their created notice: it hears of the closing.
    ASSERT_EQ(m_main.notices.size(), 2u);
    EXPECT_EQ(m_main.notices[1], std::make_pair(plat::WParam(v), int(VN_CLOSED)));
}

// A file that cannot be shown: one box naming the file and the reason on lines of
// their own, and the viewer that was to show it goes; none is left per failure.
TEST_F(FrameViewerTest, FilesThatCannotBeShownFailAndTheirViewerGoes)
{
    const std::string notLayer = File("text.rdp");
    {
        // A file whose contents are not layer records.
        FILE* f = std::fopen(notLayer.c_str(), "w");
        std::fputs("no raster layer here\n", f);
        std::fclose(f);
    }
    const std::string folder = File("folder.rdp");
    // A folder named like a layer file.
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    // A layer whose file ends half way through its samples, its header whole.
    const std::string cut = File("cut.rdp");
    WriteLayer(cut, 40, 30, UINT8, [](int x, int y, int) { return double(Sample(x, y)); });
    {
        // CheckLayer gives where the samples start; the file is cut to keep the header and end
        // part way through the 1200 one-byte samples.
        std::vector<unsigned char> bytes = ReadAll(cut);
        RDPFileWalker walk(bytes.data(), std::int64_t(bytes.size()));
        const auto layout = CheckLayer(walk, 0);
        ASSERT_TRUE(layout.has_value());
        ASSERT_EQ(truncate(cut.c_str(), layout->pixels + 4 + 40 * 30 / 2), 0);
    }
    // A layer on a disk that cannot read it, from its first byte.
    const std::string served = File("served");
    ASSERT_EQ(mkdir(served.c_str(), 0755), 0);
    WriteLayer(served + "/unreadable.rdp", 40, 30, UINT8, [](int x, int y, int) { return double(Sample(x, y)); });
    // Mounts the folder through FUSE so that reading unreadable.rdp fails with EIO.
    testsupport::FuseFolder fuse(served, File("mount"), {.eio = {"unreadable.rdp"}});
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {File("missing.rdp"), "No such file or directory"},
        {notLayer, "Not a raster layer file, or its layer records are broken"},
        {folder, "Is a directory"},
        {cut, "The file is cut short before the end of the layer's samples"},
        {fuse.Path() + "/unreadable.rdp", "Input/output error"},
    };
    int id = 20;
    for (const auto& c : cases) {
        // Without FUSE the mount fails and only the case through it is skipped.
        if (c.path.rfind(fuse.Path(), 0) == 0 && !fuse.Mounted()) {
            std::printf("skipped: no FUSE file system here: %s\n", fuse.Why().c_str());
            continue;
        }
        // Notices and boxes are counted per case, so one case's leftovers cannot pass the next.
        m_host.notices.clear();
        m_main.notices.clear();
        const size_t boxes = m_boxes.Calls().size();
        QPointer<CFrameViewer> v = Open(c.path, id);
        // Two host notices are waited for: failed, then closed.
        ASSERT_TRUE(m_host.WaitFor(2)) << c.path;
        Flush();
        EXPECT_TRUE(v.isNull()) << c.path << ": the failed viewer closes";
        ASSERT_EQ(m_host.notices.size(), 2u) << c.path;
        EXPECT_EQ(m_host.notices[0], std::make_pair(id, int(VN_FAILED))) << c.path;
        EXPECT_EQ(m_host.notices[1].second, int(VN_CLOSED)) << c.path;
        ASSERT_EQ(m_main.notices.size(), 2u) << c.path;
        EXPECT_EQ(m_main.notices[1].second, int(VN_CLOSED)) << c.path;
        const auto calls = m_boxes.Calls();
        // Exactly one box per failure, with the prefix, the path and the reason each on a line of
        // its own.
        ASSERT_EQ(calls.size(), boxes + 1) << c.path;
        EXPECT_EQ(calls.back().text, "Error opening file !\n" + c.path + "\n" + c.reason);
        // The box has the viewer as its owner.
        EXPECT_TRUE(calls.back().owned);
        int viewers = 0;
        // No visible viewer window may stay behind after a failure.
        for (QWidget* w : QApplication::topLevelWidgets())
            viewers += qobject_cast<CFrameViewer*>(w) != nullptr && w->isVisible();
        EXPECT_EQ(viewers, 0) << c.path;
        ++id;
    }
}

TEST_F(FrameViewerTest, ClosedWhileItsErrorBoxIsUpItReportsOnlyTheClosing)
{
    QPointer<CFrameViewer> viewer;
    // The box callback destroys the viewer while the failure box is up.
    plat::ScopedMessageBoxAnswerer closer(plat::IDOK, [&](const plat::MessageBoxCall&) {
        // The host closes the viewer while the user reads the box.
        if (viewer)
            viewer->DestroyWindow();
        return plat::IDOK;
    });
    // A missing file makes the viewer show a box after loading fails.
    viewer = Open(File("missing.rdp"), 8);
    const CFrameViewer* address = viewer.data();
    ASSERT_TRUE(m_host.WaitFor(1));
    Flush();
    // Runs events for a while more so any late notice would arrive before the count is checked.
    testsupport::PumpUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_TRUE(viewer.isNull());
    ASSERT_EQ(m_host.notices.size(), 1u);
    // The host hears only closed, with the viewer's address compared through int, and no failed
    // notice.
    EXPECT_EQ(m_host.notices[0], std::make_pair(int(plat::WParam(address)), int(VN_CLOSED)));
    ASSERT_EQ(closer.Calls().size(), 1u);
}

TEST_F(FrameViewerTest, CloseResetsAndDestroyPostsClosed)
{
    CFrameViewer* v = Open(Layer("a.rdp", 64, 48), 9);
    ASSERT_TRUE(m_host.WaitFor(1));
    // Turning on the histogram, pointer, mark and adjust tools sets the low four flag bits.
    Choose(v, ID_BUTTON_HIST);
    Choose(v, ID_BUTTON_POINTER);
    Choose(v, ID_BUTTON_MARK);
    Choose(v, ID_BUTTON_ADJUST);
    EXPECT_EQ(v->GetFlags() & 15, 15);
    // Close empties the viewer but keeps the window: the view holds no layer and the status panes
    // are blank.
    Choose(v, ID_MENU_CLOSE);
    EXPECT_EQ(v->GetViewRect()->GetCount(), 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(v->StatusBar()->Text(i), "") << i;
    EXPECT_EQ(v->windowTitle().toStdString(), "Viewer: File not found");
    ExpectEnabledOnly(*v, kEmptyState, "closed");
    // Close also turns each tool off, releasing its button and hiding its dialog.
    EXPECT_EQ(v->GetFlags() & 15, 0) << "every tool toggled off";
    for (unsigned b : {ID_BUTTON_HIST, ID_BUTTON_POINTER, ID_BUTTON_MARK, ID_BUTTON_ADJUST})
        EXPECT_FALSE(Pressed(*v, b)) << b;
    EXPECT_FALSE(v->StatisticsDlg().Window()->isVisible());
    EXPECT_FALSE(v->CursorPosDlg().IsShown());
    EXPECT_FALSE(v->BrightContrastDlg().IsShown());

    QPointer<CFrameViewer> alive(v);
    // DestroyWindow returns 1 and the deletion runs during the flush.
    EXPECT_EQ(v->DestroyWindow(), 1);
    Flush();
    EXPECT_TRUE(alive.isNull());
    ASSERT_EQ(m_host.notices.size(), 2u);
    // After ready, the host's second notice is closed, with the viewer's address compared through
    // int.
    EXPECT_EQ(m_host.notices[1], std::make_pair(int(plat::WParam(v)), int(VN_CLOSED)));
}

// The read-out names a pixel only while the mouse is over the layer: beside and below
// it there is no position and no value; a layer or view that replaces the one shown
// starts without a read-out until the mouse moves over it.
TEST_F(FrameViewerTest, StatusReadOutOnlyOverTheLayer)
{
    CFrameViewer* v = Open(Layer("small.rdp", 64, 48), 5);
    ASSERT_TRUE(m_host.WaitFor(1));
    CViewRect* view = v->GetViewRect();
    const auto hover = [&](QPoint at) {
        QMouseEvent move(QEvent::MouseMove, at, view->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &move);
        QCoreApplication::processEvents();
    };
    const auto pane = [&](int i) { return v->StatusBar()->Text(i); };
    // at is a point in view pixels; x and y are the layer pixel expected when on, e.g. scale 0.5
    // maps (127,95) to (63,47) and scale 2.0 maps (31,23) to (62,46).
    const struct {
        double scale;
        QPoint at;
        bool on;
        int x, y;
    } cases[] = {
        {1.0, {10, 20}, true, 10, 20},  {1.0, {0, 0}, true, 0, 0},      {1.0, {63, 47}, true, 63, 47},
        {1.0, {64, 20}, false, 0, 0},   {1.0, {10, 48}, false, 0, 0},   {1.0, {64, 48}, false, 0, 0},
        {1.0, {30, 130}, false, 0, 0},  {0.5, {127, 95}, true, 63, 47}, {0.5, {128, 95}, false, 0, 0},
        {0.5, {-1, 10}, false, 0, 0},   {2.0, {31, 23}, true, 62, 46},  {2.0, {32, 10}, false, 0, 0},
        {2.0, {10, 24}, false, 0, 0},   {1.0, {5, 6}, true, 5, 6},
    };
    // The window must exceed 140 pixels so points like (30,130) or (128,95) lie inside it but off
    // the layer.
    ASSERT_GT(view->GetClientSize().cx, 140);
    ASSERT_GT(view->GetClientSize().cy, 140);
    for (const auto& c : cases) {
        view->SetScale(c.scale);
        ASSERT_EQ(view->GetScale(), c.scale);
        hover(c.at);
        const std::string where = std::to_string(c.scale) + " at " + std::to_string(c.at.x()) + "," +
                                  std::to_string(c.at.y());
        // The zoom pane shows int(100 / scale) percent, e.g. 200 % at scale 0.5 and 50 % at scale
        // 2.0.
        EXPECT_EQ(pane(0), std::to_string(int(100 / c.scale)) + " %") << where;
        EXPECT_EQ(pane(1), c.on ? "( " + std::to_string(c.x) + ", " + std::to_string(c.y) + " )" : "") << where;
        // The third pane shows the sample, which Sample predicts for a UINT8 layer.
        EXPECT_EQ(pane(2), c.on ? std::to_string(Sample(c.x, c.y)) : "") << where;
        EXPECT_EQ(pane(3), "") << where;
    }

    // Replaced: first by a larger layer, then by a larger three-channel view; the
    // mouse stays where it was, over a pixel of both.
    std::string channels[3];
    for (int c = 0; c < 3; ++c) {
        channels[c] = File("rgb" + std::to_string(c) + ".rdp");
        WriteLayer(channels[c], 100, 80, UINT8, [c](int x, int y, int) { return double((x + y + c) % 256); });
    }
    const struct {
        const char* what;
        std::function<void()> replace;
    } replacements[] = {
        {"a layer", [&] { v->LoadNewFile(Layer("big.rdp", 100, 80).c_str(), 0, 2.0, 1, 1); }},
        {"a three-channel view",
         [&] {
             view->CloseActiveView();
             v->LoadNewLayer(channels[0].c_str(), channels[1].c_str(), channels[2].c_str());
         }},
    };
    // The host's notice count so far, so each replacement waits for exactly one more notice.
    size_t ready = m_host.notices.size();
    for (const auto& r : replacements) {
        // The mouse is placed over a pixel before the replacement so a stale read-out would show
        // afterwards.
        hover({40, 30});
        ASSERT_EQ(pane(1), "( 40, 30 )") << r.what;
        r.replace();
        ASSERT_TRUE(m_host.WaitFor(ready + 1)) << r.what;
        ready = m_host.notices.size();
        ASSERT_EQ(m_host.notices.back().second, int(VN_READY)) << r.what;
        QCoreApplication::processEvents();
        EXPECT_EQ(view->ImageWidth(), 100) << r.what;
        // After the replacement only the zoom pane is filled, until the mouse moves again.
        EXPECT_EQ(pane(0), "100 %") << r.what;
        for (int i = 1; i < 4; ++i)
            EXPECT_EQ(pane(i), "") << r.what << ": pane " << i;
        hover({40, 30});
        EXPECT_EQ(pane(1), "( 40, 30 )") << r.what;
        // The value string comes from the active view, whatever kind it is.
        EXPECT_EQ(pane(2), view->GetView(view->GetActive())->GetValueString(40, 30)) << r.what;
        EXPECT_FALSE(pane(2).empty()) << r.what;
    }
    // The last replacement left a three-channel view.
    EXPECT_EQ(v->GetColorMode(), 2);
}

TEST_F(FrameViewerTest, ClosingWhilePreparingIsSafeAndQuiet)
{
    const std::string path = File("large.rdp");
    // A 3000 x 2500 layer so its preparation is still running when the viewer is destroyed.
    WriteLayer(path, 3000, 2500, UINT8, [](int x, int y, int) { return double((x ^ y) & 255); });
    CFrameViewer* v = Open(path, 11);
    QPointer<CFrameViewer> alive(v);
    EXPECT_GT(GlobalThreadList().GetCount(), 0) << "the layer is being prepared";
    v->DestroyWindow();
    Flush();
    testsupport::PumpUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_TRUE(alive.isNull());
    // Destroyed during preparation, the viewer sends only closed and no ready or failed
    // afterwards.
    ASSERT_EQ(m_host.notices.size(), 1u) << "nothing after closed";
    EXPECT_EQ(m_host.notices[0].second, int(VN_CLOSED));
}

TEST_F(FrameViewerTest, MouseToolsPressOneButtonAndZoomCommandsScale)
{
    CFrameViewer* v = Open(Layer("z.rdp", 200, 150), 1);
    ASSERT_TRUE(m_host.WaitFor(1));
    const struct {
        // command is what is chosen, button the tool-bar button expected pressed and tool the
        // value of GetMouseTool.
        unsigned command;
        unsigned button;
        int tool;
    } tools[] = {
        {ID_BUTTON_PLUS, ID_BUTTON_PLUS, 3},      {ID_BUTTON_MINUS, ID_BUTTON_MINUS, 2},
        {ID_MENU_PROFILE_X, ID_BUTTON_SREZ_X, 4}, {ID_BUTTON_SREZ_Y, ID_BUTTON_SREZ_Y, 5},
        {ID_MENU_CENTER, ID_BUTTON_ARROW, 1},
    };
    for (const auto& t : tools) {
        // By click on the tool bar where the command has a button, else through the menu.
        QList<QAction*> button = plat::CommandActions(v->ToolBar(), t.command);
        // A command with a button is clicked on the tool bar, so both ways of choosing are
        // exercised.
        if (!button.isEmpty())
            QTest::mouseClick(v->ToolBar()->widgetForAction(button.front()), Qt::LeftButton);
        else
            Choose(v, t.command);
        EXPECT_EQ(v->GetViewRect()->GetMouseTool(), t.tool) << t.command;
        // Exactly one of the five mouse-tool buttons stays pressed.
        for (unsigned b : {ID_BUTTON_ARROW, ID_BUTTON_PLUS, ID_BUTTON_MINUS, ID_BUTTON_SREZ_X, ID_BUTTON_SREZ_Y})
            EXPECT_EQ(Pressed(*v, b), b == t.button) << t.command << " button " << b;
    }
    CViewRect* view = v->GetViewRect();
    EXPECT_EQ(view->GetScale(), 1.0);
    // The image window fills a sunken edge in the middle of the frame.
    auto* edge = qobject_cast<QFrame*>(v->centralWidget());
    ASSERT_NE(edge, nullptr);
    EXPECT_EQ(view->parentWidget(), edge);
    EXPECT_EQ(edge->frameShadow(), QFrame::Sunken);
    EXPECT_EQ(view->geometry(), edge->contentsRect());
    EXPECT_LT(view->width(), edge->width());
    // The picture follows image sample = trunc((client pixel + scroll) x scale).
    const auto expectPicture = [&](const char* what) {
        v->RedrawView();
        const QImage shot = view->Buffer().copy();
        const double s = view->GetScale();
        for (auto [x, y] : {std::pair{0, 0}, {9, 4}, {33, 21}, {int(199 / s) - 1, int(149 / s) - 1}}) {
            const int sx = int(x * s), sy = int(y * s);
            EXPECT_EQ(shot.pixel(x, y) | 0xFF000000u, qRgb(Sample(sx, sy), Sample(sx, sy), Sample(sx, sy)))
                << what << " at " << x << "," << y;
        }
    };
    expectPicture("1:1");
    Choose(v, ID_MENU_ZOOM_IN);
    EXPECT_EQ(view->GetScale(), viewrect::ZoomInScale(1.0));
    // The first zoom-out is expected to undo the zoom-in back to 1.0, the second to go one step
    // below.
    Choose(v, ID_MENU_ZOOM_OUT);
    Choose(v, ID_MENU_ZOOM_OUT);
    EXPECT_EQ(view->GetScale(), viewrect::ZoomOutScale(1.0));
    // A whole fitted factor, so that the stretch meets the coordinate rule exactly:
    // 200 x 150 in 600 x 450 is 1/3.
    const auto before = view->GetClientSize();
    // Resizes the frame by the client's difference so the view's client becomes 600 x 450, where a
    // 200 x 150 layer fits at 3 times.
    v->resize(v->width() + 600 - before.cx, v->height() + 450 - before.cy);
    QCoreApplication::processEvents();
    ASSERT_EQ(view->GetClientSize().cx, 600);
    ASSERT_EQ(view->GetClientSize().cy, 450);
    Choose(v, ID_BUTTON_FIT);
    EXPECT_TRUE(view->IsFit());
    const auto client = view->GetClientSize();
    EXPECT_DOUBLE_EQ(view->GetScale(), viewrect::FitScale(200, 150, client.cx, client.cy));
    expectPicture("fitted");
    // The default zoom returns to 1.0 and ends fit mode.
    Choose(v, ID_MENU_DEFAULT_ZOOM);
    EXPECT_EQ(view->GetScale(), 1.0);
    EXPECT_FALSE(view->IsFit());
    expectPicture("1:1 again");
    // The image window's context menu reaches the frame as WM_COMMAND.
    v->Handle().SendMessage(plat::WM_COMMAND, ID_VR_CM_FIT, 0);
    EXPECT_TRUE(view->IsFit());
    v->Handle().SendMessage(plat::WM_COMMAND, ID_VR_CM_REAL_SCALE, 0);
    EXPECT_EQ(view->GetScale(), 1.0);
}

TEST_F(FrameViewerTest, TogglesAndToolRequests)
{
    CFrameViewer* v = Open(Layer("t.rdp", 100, 80), 1);
    ASSERT_TRUE(m_host.WaitFor(1));
    const struct {
        unsigned command;
        unsigned button;
        int flag;
        // The dialog the toggle shows, read once before the loop.
        plat::Dialog* dialog;
        // The close-request code of each dialog.
        int closeCode;
    } toggles[] = {
        {ID_BUTTON_HIST, ID_BUTTON_HIST, FF_STATISTICS, v->StatisticsDlg().Window(), REQ_STATISTICS_CLOSED},
        {ID_MENU_ADJUST, ID_BUTTON_ADJUST, FF_ADJUST, v->BrightContrastDlg().Window(), REQ_ADJUST_CLOSED},
        {ID_BUTTON_POINTER, ID_BUTTON_POINTER, FF_POINTER, v->CursorPosDlg().Window(), REQ_CURSOR_CLOSED},
    };
    for (const auto& t : toggles) {
        Choose(v, t.command);
        EXPECT_TRUE(v->GetFlags() & t.flag) << t.command;
        EXPECT_TRUE(Pressed(*v, t.button)) << t.command;
        EXPECT_TRUE(t.dialog->isVisible()) << t.command;
        if (t.flag == FF_STATISTICS) {
            // The statistics dialog describes the active layer: 100 x 80 with 8 bits per sample.
            EXPECT_EQ(v->StatisticsDlg().Text(CStatisticsDlg::IDC_SIZE), " 100 x 80 x 8 bits") << "the active layer's";
        }
        // Closing the dialog with its close box releases the button.
        t.dialog->close();
        EXPECT_FALSE(v->GetFlags() & t.flag) << t.command;
        EXPECT_FALSE(Pressed(*v, t.button)) << t.command;
        EXPECT_FALSE(t.dialog->isVisible()) << t.command;
    }
    // A single band adjusts brightness and contrast, so the RGB levels dialog stays hidden.
    EXPECT_FALSE(v->RGBLevelsDlg().IsShown()) << "a single band shows brightness and contrast";
    // The selection frame is toggled on through the menu and off through the mark button.
    Choose(v, ID_MENU_FRAME);
    EXPECT_TRUE(v->GetFlags() & FF_SELECTION);
    EXPECT_TRUE(Pressed(*v, ID_BUTTON_MARK));
    EXPECT_TRUE(v->GetFrame()->IsFrameShown());
    Choose(v, ID_BUTTON_MARK);
    EXPECT_FALSE(v->GetFrame()->IsFrameShown());
    EXPECT_FALSE(Pressed(*v, ID_BUTTON_MARK));

    auto* raster = dynamic_cast<CRasterView*>(v->GetViewRect()->GetView(v->GetViewRect()->GetActive()));
    ASSERT_NE(raster, nullptr);
    const plat::WindowHandle& h = v->Handle();
    // Each WM_VIEWER_DLGCMD is answered with 1, and contrast and brightness reach the active
    // raster view.
    EXPECT_EQ(h.SendMessage(WM_VIEWER_DLGCMD, REQ_CONTRAST, 40), 1);
    EXPECT_EQ(raster->GetContrast(), 40);
    EXPECT_EQ(h.SendMessage(WM_VIEWER_DLGCMD, REQ_BRIGHTNESS, -25), 1);
    EXPECT_EQ(raster->GetBrightness(), -25);
    EXPECT_EQ(h.SendMessage(WM_VIEWER_DLGCMD, 99, 1), 1) << "unknown codes are answered too";

    // Skip to pixel: the typed position, texts that are no numbers as 0.
    Choose(v, ID_BUTTON_POINTER);
    const struct {
        const char* x;
        const char* y;
        int wantX, wantY;
    } skips[] = {{"30", "20", 30, 20}, {"abc", "x1", 0, 0}};
    // Each skip moves the cross-hair to the typed position and fills the dialog with the position
    // and its value.
    for (const auto& s : skips) {
        v->CursorPosDlg().SetText(IDC_CURSOR_X, s.x);
        v->CursorPosDlg().SetText(IDC_CURSOR_Y, s.y);
        EXPECT_EQ(h.SendMessage(WM_VIEWER_DLGCMD, REQ_SKIP_TO_PIXEL, 0), 1);
        EXPECT_EQ(v->CursorPosDlg().Text(IDC_CURSOR_X), std::to_string(s.wantX));
        EXPECT_EQ(v->CursorPosDlg().Text(IDC_CURSOR_Y), std::to_string(s.wantY));
        EXPECT_EQ(v->CursorPosDlg().Text(IDC_CURSOR_VALUE), raster->GetValueString(s.wantX, s.wantY));
    }
}

// The cursor-position window reads out only pixels of the layer: the cross-hair shown in
// the middle of a window larger than its layer, or moved off it, leaves it empty.
TEST_F(FrameViewerTest, TheCursorPositionShowsNothingOffTheLayer)
{
    CFrameViewer* v = Open(Layer("small.rdp", 64, 48), 5);
    ASSERT_TRUE(m_host.WaitFor(1));
    CViewRect* view = v->GetViewRect();
    ASSERT_GT(view->GetClientSize().cx, 140);
    ASSERT_GT(view->GetClientSize().cy, 140);
    CCursorPosDlg& dlg = v->CursorPosDlg();
    const auto shown = [&] {
        return dlg.Text(IDC_CURSOR_X) + "|" + dlg.Text(IDC_CURSOR_Y) + "|" + dlg.Text(IDC_CURSOR_VALUE);
    };
    // Showing the pointer tool puts the cross-hair in the window's middle, beyond 70 pixels and so
    // off the 64 x 48 layer.
    Choose(v, ID_BUTTON_POINTER);
    EXPECT_EQ(shown(), "||") << "the cross-hair in the middle of the window, off the layer";
    const struct {
        int x, y;
        bool on;
    } moves[] = {{10, 20, true}, {64, 20, false}, {63, 47, true}, {10, 48, false}, {-1, 5, false}, {0, 0, true}};
    for (const auto& m : moves) {
        // WM_VIEWER_POINTER carries x in wparam and y in lparam.
        v->Handle().SendMessage(WM_VIEWER_POINTER, plat::WParam(m.x), plat::LParam(m.y));
        const std::string want = m.on ? std::to_string(m.x) + "|" + std::to_string(m.y) + "|" +
                                            view->GetView(view->GetActive())->GetValueString(m.x, m.y)
                                      : "||";
        EXPECT_EQ(shown(), want) << m.x << "," << m.y;
    }
}

TEST_F(FrameViewerTest, OpenCommandLoadsWhatTheDialogChose)
{
    const std::string path = Layer("chosen.rdp", 50, 40);
    {
        // Stores the fixture folder as WorkDir in the general settings key, so the file dialog
        // starts there.
        CSNRegKey key;
        ASSERT_EQ(key.Create(HKEY_CURRENT_USER, GetGeneralSettingsKey().c_str()), 1);
        ASSERT_EQ(key.SetStringValue(m_dir.Path().c_str(), "WorkDir"), 1);
    }
    plat::FileDialogResult answer;
    answer.ok = true;
    answer.paths = {path};
    // Options the dialog returns along with the chosen path.
    answer.options = {{"mode", "0"}, {"sigma", "3"}, {"trim", "1"}};
    plat::ScopedFileDialogAnswerer dialogs(answer);
    // Opens an empty viewer, so loading starts only with the command.
    CFrameViewer* v = Open("", 4);
    Choose(v, ID_BUTTON_LOAD);
    ASSERT_TRUE(m_host.WaitFor(1));
    EXPECT_EQ(m_host.notices[0], std::make_pair(4, int(VN_READY)));
    ASSERT_EQ(dialogs.Calls().size(), 1u);
    const plat::FileDialogRequest r = dialogs.Calls()[0];
    EXPECT_FALSE(r.save);
    EXPECT_EQ(r.folder, m_dir.Path()) << "starts in the work folder";
    // The filter keeps pairs of label and pattern separated by bars.
    EXPECT_EQ(r.filter, "Velmora Files (*.rdp)|*.rdp|All Files (*.*)|*.*||");
    EXPECT_TRUE(r.owned);
    auto* raster = dynamic_cast<CRasterView*>(v->GetViewRect()->GetView(v->GetViewRect()->GetActive()));
    ASSERT_NE(raster, nullptr);
    EXPECT_EQ(r.kind, "InfoFile");
    // The chosen path becomes the viewer's first file name.
    EXPECT_EQ(v->GetFileName(1), path);
}

// Three channels of which one cannot be read, or of different sizes: the box names
// the channel's file and the reason, and the viewer left empty goes.
TEST_F(FrameViewerTest, ThreeChannelsThatCannotBeShownNameTheirFile)
{
    const std::string red = Layer("r.rdp", 60, 40), blue = Layer("b.rdp", 60, 40);
    const std::string small = Layer("small.rdp", 30, 20), missing = File("g.rdp");
    const struct {
        std::string green;
        std::string text;
    } cases[] = {
        {missing, "Error opening file !\n" + missing + "\nNo such file or directory"},
        {small, "Error opening file !\n" + small + "\nIts size differs from the red channel's"},
    };
    int id = 30;
    for (const auto& c : cases) {
        m_host.notices.clear();
        const size_t boxes = m_boxes.Calls().size();
        QPointer<CFrameViewer> v = Open("", id);
        // A missing green channel or one of another size than red makes loading fail.
        v->LoadNewLayer(red.c_str(), c.green.c_str(), blue.c_str());
        ASSERT_TRUE(m_host.WaitFor(2)) << c.green;
        Flush();
        // Failed, then closed, as with a single layer, and the box names the green channel's file.
        EXPECT_EQ(m_host.notices[0], std::make_pair(id, int(VN_FAILED)));
        EXPECT_EQ(m_host.notices[1].second, int(VN_CLOSED));
        EXPECT_TRUE(v.isNull());
        const auto calls = m_boxes.Calls();
        ASSERT_EQ(calls.size(), boxes + 1);
        EXPECT_EQ(calls.back().text, c.text);
        ++id;
    }
}

TEST_F(FrameViewerTest, ThreeChannelLayerTakesTheLevelRequests)
{
    std::string files[3];
    const char* names[3] = {"r.rdp", "g.rdp", "b.rdp"};
    for (int c = 0; c < 3; ++c)
        files[c] = Layer(names[c], 60, 40);
    CFrameViewer* v = Open("", 6);
    // Three equal 60 x 40 layers load as one three-channel view.
    EXPECT_GE(v->LoadNewLayer(files[0].c_str(), files[1].c_str(), files[2].c_str()), 0);
    ASSERT_TRUE(m_host.WaitFor(1));
    EXPECT_EQ(m_host.notices[0], std::make_pair(6, int(VN_READY)));
    EXPECT_EQ(v->GetColorMode(), 2);
    // For a three-channel view the adjust tool shows the RGB levels dialog instead of brightness
    // and contrast.
    Choose(v, ID_BUTTON_ADJUST);
    EXPECT_TRUE(v->RGBLevelsDlg().IsShown());
    EXPECT_FALSE(v->BrightContrastDlg().IsShown());
    auto* rgb = dynamic_cast<CRGBView*>(v->GetViewRect()->GetView(v->GetViewRect()->GetActive()));
    ASSERT_NE(rgb, nullptr);
    const struct {
        int request, channel, level;
    } levels[] = {{REQ_RED_LEVEL, 3, 100}, {REQ_GREEN_LEVEL, 4, 150}, {REQ_BLUE_LEVEL, 5, 200}};
    for (const auto& l : levels) {
        // Each level request sets its channel's level in the RGB view.
        EXPECT_EQ(v->Handle().SendMessage(WM_VIEWER_DLGCMD, plat::WParam(l.request), l.level), 1);
        EXPECT_EQ(rgb->GetLevel(l.channel), l.level) << l.request;
    }
    // The levels dialog's close box hides it and releases the button.
    v->RGBLevelsDlg().Window()->close();
    EXPECT_FALSE(v->RGBLevelsDlg().IsShown());
    EXPECT_FALSE(Pressed(*v, ID_BUTTON_ADJUST));
}

TEST_F(FrameViewerTest, HelpOpensTheHelpFile)
{
    std::vector<std::string> opened;
    // Records each path opened on the desktop instead of opening it.
    plat::SetDesktopOpener([&](const std::string& p) {
        opened.push_back(p);
        return true;
    });
    auto* v = new CFrameViewer();
    ASSERT_EQ(v->Create({}, 0, 0, 2.0, 0, "", nullptr), 1);
    m_viewers.emplace_back(v);
    // Help from the menu and OnHelpInfo each open the help file, hence two opened paths.
    Choose(v, ID_MENU_HELP);
    EXPECT_EQ(v->OnHelpInfo(), 1);
    // Resets the opener before the checks so no later test keeps the recorder.
    plat::SetDesktopOpener({});
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_NE(opened[0].find("Velmora.chm"), std::string::npos) << opened[0];
}

// ---- command bits -------------------------------------------------------------

TEST_F(FrameViewerTest, EnableMenuItemsFollowsTheBitTable)
{
    auto* v = new CFrameViewer();
    ASSERT_EQ(v->Create({}, 0, 0, 2.0, 0, "", nullptr), 1);
    m_viewers.emplace_back(v);
    // EnableMenuItems takes 1 to enable or 0 to disable and a bit mask of commands.
    v->EnableMenuItems(0, 0x4000);
    ExpectEnabledOnly(*v, kEmptyState, "the vector bit has no menu item");
    // Enabling only the save-as bit enables its menu item.
    v->EnableMenuItems(1, 0x20000);
    std::vector<unsigned> on = kEmptyState;
    on.push_back(ID_MENU_SAVEAS);
    ExpectEnabledOnly(*v, on, "save as bitmap only");
    v->EnableMenuItems(1, 0x800);
    on.push_back(ID_BUTTON_POINTER);
    ExpectEnabledOnly(*v, on, "the cross-hair has a button only");
    // Disabling these bits turns off every command but the three-channel open, a state like a
    // preview's.
    v->EnableMenuItems(0, 0x1003 | 0x20000 | 0x800);
    ExpectEnabledOnly(*v, {ID_BUTTON_LOAD_RGB, ID_MENU_OPEN_TRUECOLOR}, "a preview's state");
    v->EnableMenuItems(1, int(0xFFFC0000u));
    ExpectEnabledOnly(*v, {ID_BUTTON_LOAD_RGB, ID_MENU_OPEN_TRUECOLOR}, "bits 18 to 31 do nothing");
}

TEST(FrameLayout, StatusPartsAndProgressPlace)
{
    // StatusParts gives each part's right edge at a 640 width.
    EXPECT_EQ(StatusParts(640), (std::vector<int>{50, 150, 240, 640}));
    // The progress layout splits the width less one into thirds, 639 into 213, 426 and 639; a 2
    // width gives three empty parts.
    EXPECT_EQ(ProgressStatusParts(640), (std::vector<int>{213, 426, 639}));
    EXPECT_EQ(ProgressStatusParts(2), (std::vector<int>{0, 0, 0}));
    // The progress bar sits in the middle part: x 215, width 210, and 16 high at y 3 in a bar 20
    // high.
    const BarRect r = ProgressBarRect(640, 20);
    EXPECT_EQ(r.x, 215);
    EXPECT_EQ(r.y, 3);
    EXPECT_EQ(r.width, 210);
    EXPECT_EQ(r.height, 16);
    // The failed state takes three steps: the first clears every bit, the others between them
    // re-enable both open commands.
    const auto steps = CommandStateSteps(CommandState::Failed);
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].mask, -1);
    EXPECT_EQ(steps[0].enable, 0);
    EXPECT_EQ(steps[1].mask | steps[2].mask, kOpenBit | kOpenRGBBit);
}

// ---- result records and openers ------------------------------------------------

TEST(ViewMultiResultParamTest, EntriesCountAndMoves)
{
    ViewMultiResultParam p;
    EXPECT_EQ(p.GetCount(), 0);
    EXPECT_EQ(p[0], nullptr);
    // MakeParam(0) succeeds without adding an entry.
    EXPECT_EQ(p.MakeParam(0), 1);
    EXPECT_EQ(p.GetCount(), 0);
    ASSERT_EQ(p.MakeParam(2), 1);
    ASSERT_NE(p[1], nullptr);
    // An index equal to the count, or negative, gives nullptr instead of an entry.
    EXPECT_EQ(p[2], nullptr) << "index equal to the count";
    EXPECT_EQ(p[-1], nullptr);
    p[1]->strFileName = "x.rdp";
    p[1]->nID = 5;
    // A second MakeParam starts over with default entries, dropping what was set.
    ASSERT_EQ(p.MakeParam(3), 1);
    EXPECT_EQ(p.GetCount(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(p[i]->strFileName.empty()) << "a second MakeParam leaves default entries";
        EXPECT_EQ(p[i]->nID, 0);
        EXPECT_FLOAT_EQ(p[i]->fSigma, 2.0f);
        EXPECT_EQ(p[i]->nStretchType, 0);
        EXPECT_FALSE(p[i]->pOwner);
        EXPECT_EQ(p[i]->pRect, nullptr);
    }
    // The move leaves the source empty, and MakeParam with a negative count returns 0.
    ViewMultiResultParam q(std::move(p));
    EXPECT_EQ(q.GetCount(), 3);
    EXPECT_EQ(p.GetCount(), 0);
    EXPECT_EQ(p[0], nullptr);
    EXPECT_EQ(p.MakeParam(-1), 0);
}

TEST_F(FrameViewerTest, MultiResultOpensOneViewerPerEntry)
{
    auto* none = new ViewMultiResultParam;
    // A record with no entries opens no viewer.
    ASSERT_EQ(none->MakeParam(0), 1);
    ViewMultiResultFunction(none);
    EXPECT_TRUE(m_main.notices.empty());

    auto* p = new ViewMultiResultParam;
    ASSERT_EQ(p->MakeParam(2), 1);
    (*p)[0]->strFileName = Layer("r.rdp", 40, 30);
    // Each entry opens a viewer, the one with an empty name as an empty viewer.
    ViewMultiResultFunction(p);
    ASSERT_EQ(m_main.notices.size(), 2u);
    std::vector<CFrameViewer*> made;
    for (auto [w, code] : m_main.notices) {
        EXPECT_EQ(code, int(VN_CREATED));
        // The created notice's wparam is the viewer's address.
        made.push_back(reinterpret_cast<CFrameViewer*>(w));
        m_viewers.emplace_back(made.back());
    }
    EXPECT_TRUE(WaitForNoJobs());
    EXPECT_TRUE(testsupport::PumpUntil(
        [&] { return made[0]->GetViewRect()->GetCount() == 1 && made[0]->windowTitle() != "Viewer: File not found"; },
        std::chrono::seconds(30)));
    EXPECT_EQ(made[1]->GetViewRect()->GetCount(), 0) << "an empty name: an empty viewer";
    EXPECT_EQ(made[1]->windowTitle().toStdString(), "Viewer: File not found");
    EXPECT_TRUE(m_host.notices.empty()) << "result viewers have no host";

    // One record with a host: the viewer reports to it; the opener frees the record.
    auto* one = new ViewResultParam;
    one->pOwner = m_host.handle;
    one->nID = 12;
    one->nStretchType = 1;
    one->strFileName = Layer("one.rdp", 20, 10);
    ViewResultFunction(one);
    ASSERT_EQ(m_main.notices.size(), 3u);
    m_viewers.emplace_back(reinterpret_cast<CFrameViewer*>(m_main.notices[2].first));
    ASSERT_TRUE(m_host.WaitFor(1));
    EXPECT_EQ(m_host.notices[0], std::make_pair(12, int(VN_READY)));

    // ViewerCreate leaves the record to its caller.
    ViewResultParam kept;
    // Returns the created viewer; the record is on the stack and stays with the test.
    CFrameViewer* made2 = ViewerCreate(&kept);
    ASSERT_NE(made2, nullptr);
    m_viewers.emplace_back(made2);
    EXPECT_EQ(made2->GetViewRect()->GetCount(), 0);
}

}  // namespace
