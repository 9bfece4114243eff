/*
 * Tests the main shell dialog: its bars and menus, the viewer list, the exit questions,
 * command-line opens, the converter dialogs, the 3D viewer launch and help. Most tests install
 * FakeViewers through SetViewerLink, so a viewer is a plain QWidget that announces itself and its
 * end to the main window with WM_VIEWER_NOTIFY. The main window must therefore be set before
 * OnInitDialog and before any open. Some tests instead use the real viewer frame and background
 * jobs run through Run and counted by GlobalThreadList. Stopping jobs leaves TerminateAllFlag set,
 * so those tests clear it once no job remains.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <QMouseEvent>

#include "BarPage.h"
#include "FlatButton.h"
#include "MenuBarButton.h"
#include "platform/windows/BarResources.h"

#include "platform/resources/DesktopOpen.h"
#include "platform/dialogs/Dialog.h"
#include "platform/errors/Exception.h"
#include "FormatTable.h"
#include "ImportExportDlg.h"
#include "platform/windows/MainWindow.h"
#include "platform/dialogs/MessageBox.h"
#include "PumpUntil.h"
#include "QuorvexDlg.h"
#include "QuorvexStrings.h"
#include "ScopedEnvFolder.h"
#include "ShellLinks.h"
#include "SmallLayer.h"
#include "platform/resources/Splash.h"
#include "TempDir.h"
#include "VarnokApp.h"
#include "WritingJob.h"
#include "frame/FrameViewer.h"
#include "jobs/MeterInfo.h"
#include "jobs/Run.h"
#include "jobs/ThreadList.h"
#include "settings/SNRegKey.h"
#include "view/DisplayCache.h"
#include "window/ViewerMessages.h"

using namespace std::chrono_literals;
using testsupport::PumpUntil;
namespace fs = std::filesystem;

namespace {

// A viewer as the viewer frame makes one: it announces itself to the application's main
// window, tells its host and the main window when it closes, and is gone with its window.
struct FakeViewers {
    // Every open request, in order; tests read the ids, paths and placements from here.
    std::vector<ViewerOpenRequest> requests;
    // These are QPointers, so a window that deletes itself on close shows up as null, and the
    // teardown's delete of a null pointer does nothing.
    std::vector<QPointer<QWidget>> windows;
    // The ids passed to destroy, in call order, so tests can check which viewers the dialog
    // closed.
    std::vector<std::uintptr_t> destroyed;

    ViewerLink Link()
    {
        ViewerLink link;
        // The window's address doubles as the viewer id, and Id computes it the same way.
        link.open = [this](const ViewerOpenRequest& request) {
            requests.push_back(request);
            auto* window = new QWidget;
            window->setAttribute(Qt::WA_DeleteOnClose);
            windows.push_back(window);
            const auto viewer = reinterpret_cast<std::uintptr_t>(window);
            const plat::WindowHandle host = request.host;
            // The notices are posted, not sent, so the dialog's list shrinks only after events are
            // pumped. A viewer whose host is not the main window also notifies the main window,
            // which is how viewers opened for another host leave the list.
            QObject::connect(window, &QObject::destroyed, [host, viewer] {
                host.PostMessage(WM_VIEWER_NOTIFY, viewer, 1);
                if (!(plat::MainWindow() == host))
                    plat::MainWindow().PostMessage(WM_VIEWER_NOTIFY, viewer, 1);
            });
            // This is sent synchronously, so the dialog lists the viewer as soon as open returns.
            plat::MainWindow().SendMessage(WM_VIEWER_NOTIFY, viewer, 5);
            window->show();
            return true;
        };
        // Deleting the window fires destroyed, which posts the end notices above.
        link.destroy = [this](std::uintptr_t viewer) {
            destroyed.push_back(viewer);
            delete reinterpret_cast<QWidget*>(viewer);
        };
        return link;
    }
};

// A click on a bar button as the mouse makes it.
void Click(QWidget* button)
{
    // The press and release go to the button's centre, so both land inside it.
    const QPointF at(button->width() / 2, button->height() / 2);
    QMouseEvent press(QEvent::MouseButtonPress, at, button->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(button, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, button->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(button, &release);
    // The command is posted up the bars.
    QCoreApplication::processEvents();
    // One processEvents call is made for each step the posted command takes.
    QCoreApplication::processEvents();
}

std::uintptr_t Id(QWidget* window)
{
    return reinterpret_cast<std::uintptr_t>(window);
}

// SetUp installs the fake link before the dialog exists, so every open reaches the fakes. TearDown
// deletes surviving fake windows while the dialog still exists, then the dialog, then clears the
// main window and restores the link.
class QuorvexDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The previous link is kept so TearDown can hand it back.
        m_previous = SetViewerLink(m_fakes.Link());
        m_dlg = std::make_unique<CQuorvexDlg>();
        // The fake open messages plat::MainWindow(), so this must come before OnInitDialog and any
        // open.
        plat::SetMainWindow(m_dlg->Handle());
        m_dlg->OnInitDialog();
        m_dlg->show();
    }
    void TearDown() override
    {
        // Windows already closed are null here; the rest are deleted before the dialog so their
        // posted notices find it alive.
        for (QPointer<QWidget>& window : m_fakes.windows)
            delete window.data();
        m_dlg.reset();
        plat::SetMainWindow({});
        SetViewerLink(m_previous);
    }

    // Declared first so the settings folder outlives the dialog.
    ScopedEnvFolder m_config{"XDG_CONFIG_HOME"};
    FakeViewers m_fakes;
    ViewerLink m_previous;
    std::unique_ptr<CQuorvexDlg> m_dlg;
};

}  // namespace

// The tool buttons all take the layout's button width. Equal minimum and maximum heights, together
// with no maximise hint, keep the window's height fixed.
TEST_F(QuorvexDlgTest, BarsComeFromTheMenuTables)
{
    QStringList titles;
    for (CMenuBarButton* button : m_dlg->MenuPage()->MenuButtons())
        titles << QString::fromStdString(button->Caption());
    EXPECT_EQ(titles, QStringList({"File", "Preferences", "?"}));
    std::vector<std::string> texts;
    for (CFlatButton* button : m_dlg->ToolButtons()) {
        texts.push_back(button->Caption());
        EXPECT_EQ(button->width(), m_dlg->Layout().buttonWidth);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"View", "3D Viewer", "Import Export"}));
    EXPECT_EQ(m_dlg->windowTitle(), "Quorvex");
    EXPECT_EQ(m_dlg->height(), m_dlg->Layout().windowHeight);
    EXPECT_EQ(m_dlg->minimumHeight(), m_dlg->maximumHeight());  // the height is fixed
    EXPECT_FALSE(m_dlg->windowFlags() & Qt::WindowMaximizeButtonHint);
}

TEST_F(QuorvexDlgTest, OpenCountsViewersAndTheListFollowsTheirEnds)
{
    // Menu Open and tool bar View each request a viewer with the next counter id, 1 then 2, and
    // the same defaults.
    m_dlg->OnCommand(ID_FILE_OPEN);
    Click(m_dlg->ToolButtons()[0]);  // tool bar: View
    ASSERT_EQ(m_fakes.requests.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const ViewerOpenRequest& r = m_fakes.requests[i];
        EXPECT_EQ(r.id, i + 1);
        EXPECT_TRUE(r.host == m_dlg->Handle());
        EXPECT_EQ(r.phaseMode, 0);
        EXPECT_EQ(r.sigma, 2.0);
        EXPECT_EQ(r.stretchType, 2);
        EXPECT_EQ(r.path, "");
        EXPECT_FALSE(r.placement.has_value());
    }
    // Both viewers are listed at once, because their announcement is sent and not posted.
    EXPECT_EQ(m_dlg->Viewers(), (std::vector<std::uintptr_t>{Id(m_fakes.windows[0]), Id(m_fakes.windows[1])}));

    // A viewer of another host (one the conversion library opens) is listed too.
    ViewerOpenRequest foreign;
    // This request has no host of the dialog's own, so only the fake's extra notice to the main
    // window keeps the list in step.
    foreign.path = "x.rdp";
    CurrentViewerLink().open(foreign);
    ASSERT_EQ(m_dlg->Viewers().size(), 3u);

    // The user closes the first viewer and the foreign one.
    m_fakes.windows[0]->close();
    // Windows are pushed in open order, so index 2 is the foreign viewer.
    m_fakes.windows[2]->close();
    // Closing posts the notices, so the list is pumped until only the second viewer is left.
    ASSERT_TRUE(PumpUntil([&] { return m_dlg->Viewers().size() == 1; }, 60s));
    EXPECT_EQ(m_dlg->Viewers(), (std::vector<std::uintptr_t>{Id(m_fakes.windows[1])}));
    // Closing viewers does not reduce the counter, so the next menu open gets id 3.
    m_dlg->OnCommand(ID_FILE_OPEN);
    EXPECT_EQ(m_fakes.requests.back().id, 3);  // the ids keep counting
}

TEST_F(QuorvexDlgTest, CloseAskedNoKeepsAllYesDestroysTheListedViewers)
{
    m_dlg->OnCommand(ID_FILE_OPEN);
    m_dlg->OnCommand(ID_FILE_OPEN);
    m_dlg->OnCommand(ID_FILE_OPEN);
    // The second viewer closes on its own first, to check that Yes destroys only viewers still
    // listed.
    m_fakes.windows[1]->close();
    ASSERT_TRUE(PumpUntil([&] { return m_dlg->Viewers().size() == 2; }, 60s));
    {
        // No keeps the dialog visible and the list at its two entries.
        plat::ScopedMessageBoxAnswerer no(plat::IDNO);
        m_dlg->close();
        ASSERT_EQ(no.Calls().size(), 1u);
        EXPECT_EQ(no.Calls()[0].text, "Exit Quorvex ?");
        EXPECT_EQ(no.Calls()[0].caption, "Tolvek Quorvex");
        EXPECT_EQ(no.Calls()[0].type, unsigned(plat::MB_YESNO | plat::MB_ICONQUESTION));
    }
    EXPECT_TRUE(m_dlg->isVisible());
    EXPECT_EQ(m_dlg->Viewers().size(), 2u);
    EXPECT_TRUE(m_fakes.destroyed.empty());

    // The destroy calls are expected in list order, the closed middle viewer left out.
    const std::vector<std::uintptr_t> listed = {Id(m_fakes.windows[0]), Id(m_fakes.windows[2])};
    plat::ScopedMessageBoxAnswerer yes(plat::IDYES);
    m_dlg->close();
    EXPECT_EQ(m_fakes.destroyed, listed);
    EXPECT_FALSE(m_dlg->isVisible());
    // Leaving through the close box gives Rejected.
    EXPECT_EQ(m_dlg->result(), int(QDialog::Rejected));
    // Destroying a viewer posts its end notice, so the list empties only after pumping.
    ASSERT_TRUE(PumpUntil([&] { return m_dlg->Viewers().empty(); }, 60s));
}

TEST_F(QuorvexDlgTest, EnterDoesNothingEscAsksAndKeepsTheViewers)
{
    m_dlg->OnCommand(ID_FILE_OPEN);
    // Return neither closes the dialog nor asks anything.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(m_dlg.get(), &enter);
    EXPECT_TRUE(m_dlg->isVisible());

    // Esc asks the same question as the close box, but unlike it Yes leaves destroy uncalled.
    plat::ScopedMessageBoxAnswerer yes(plat::IDYES);
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(m_dlg.get(), &esc);
    ASSERT_EQ(yes.Calls().size(), 1u);
    EXPECT_EQ(yes.Calls()[0].text, "Exit Quorvex ?");
    EXPECT_FALSE(m_dlg->isVisible());
    EXPECT_TRUE(m_fakes.destroyed.empty());  // Esc ends without closing them one by one
}

TEST_F(QuorvexDlgTest, CommandLineOpensAtTheViewersDefaultPlace)
{
    // A command-line open does not use the counter that menu opens use (see ids 1, 2, 3 above).
    m_dlg->OpenFileInViewer("/data/a b.rdp");
    ASSERT_EQ(m_fakes.requests.size(), 1u);
    const ViewerOpenRequest& r = m_fakes.requests[0];
    EXPECT_EQ(r.path, "/data/a b.rdp");
    // The request's id, sigma and stretch type are all zero.
    EXPECT_EQ(r.id, 0);
    EXPECT_EQ(r.sigma, 0.0);
    EXPECT_EQ(r.stretchType, 0);
    EXPECT_FALSE(r.placement.has_value());  // no splash window saw the start-up end
    EXPECT_EQ(m_dlg->ViewerCounter(), 0);
}

TEST_F(QuorvexDlgTest, AfterASplashWindowSawTheEndFilesOpenBelowTheShell)
{
    std::vector<std::string> notices;
    // The listener is told on the first paint only; it is restored before the expectations so a
    // failure cannot leak it.
    const plat::SplashListener previous = plat::SetSplashListener(
        [&](unsigned long code, const std::string& text, QWidget*) { notices.push_back(std::to_string(code) + text); });
    m_dlg->grab();  // paints the window
    m_dlg->grab();  // told once only
    plat::SetSplashListener(previous);
    EXPECT_EQ(notices, std::vector<std::string>{"0Main Dialog Initialized..."});

    // Once that notice has been given, opens are placed under the shell.
    m_dlg->OpenFileInViewer("a.rdp");
    ASSERT_EQ(m_fakes.requests.size(), 1u);
    ASSERT_TRUE(m_fakes.requests[0].placement.has_value());
    // CRect edges are exclusive and QRect's right() and bottom() are inclusive, hence the +1s. A
    // frame whose QRect spans x 100 to 499 gives left 100 and right 500, and the placement runs
    // from just under the frame down to the screen's bottom.
    const CRect placed = *m_fakes.requests[0].placement;
    const QRect frame = m_dlg->frameGeometry();
    EXPECT_EQ(placed.left, frame.left());
    EXPECT_EQ(placed.right, frame.right() + 1);
    EXPECT_EQ(placed.top, frame.bottom() + 1);
    EXPECT_EQ(placed.bottom, m_dlg->screen()->geometry().bottom() + 1);
}

TEST_F(QuorvexDlgTest, TheFileMenuReachesEveryConverter)
{
    // Finds the visible top-level plat::Dialogs with this title, so each test counts the dialogs
    // it opened.
    auto shown = [](const char* title) {
        std::vector<plat::Dialog*> dialogs;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = dynamic_cast<plat::Dialog*>(w); d && d->isVisible() && d->windowTitle() == title)
                dialogs.push_back(d);
        return dialogs;
    };
    // "Import / Export" from the menu and the tool bar: the full list, CEOS included.
    m_dlg->OnCommand(ID_FILE_IMPORTEXPORT);
    // The menu command and the tool button each open a modeless dialog without a parent, hence
    // two.
    Click(m_dlg->ToolButtons()[2]);
    const std::vector<plat::Dialog*> dialogs = shown("Import / Export");
    ASSERT_EQ(dialogs.size(), 2u);
    for (plat::Dialog* d : dialogs) {
        EXPECT_EQ(d->parentWidget(), nullptr);
        EXPECT_FALSE(d->isModal());
        auto* inputs = d->ControlAs<QComboBox>(CImportExportDlg::IDC_INPUT_FORMAT);
        ASSERT_NE(inputs, nullptr);
        std::vector<int> codes;
        for (int i = 0; i < inputs->count(); ++i)
            codes.push_back(inputs->itemData(i).toInt());
        // The full input list is BuildInputList(true), and it includes the three CEOS formats.
        EXPECT_EQ(codes, BuildInputList(true).codes);
        for (int ceos : {FORMAT_CEOS_RADARSAT, FORMAT_CEOS_ERS, FORMAT_CEOS_SIRC})
            EXPECT_NE(std::find(codes.begin(), codes.end(), ceos), codes.end()) << ceos;
        d->close();
    }
    EXPECT_TRUE(PumpUntil([&] { return shown("Import / Export").empty(); }, 60s));

    // The File menu's entries, in order, and the two dialogs they open.
    std::vector<std::string> items;
    // Entry 0 is the File title. Collecting stops at the first entry that is not at depth 1, so
    // only the File menu's own entries are gathered, and an entry with no text counts as "".
    const plat::MenuResource* menu = plat::FindMenu(IDR_MENU_BAR, kQuorvexModule);
    ASSERT_NE(menu, nullptr);
    for (std::size_t i = 1; i < menu->count && menu->entries[i].depth == 1; ++i)
        items.push_back(menu->entries[i].text ? menu->entries[i].text : "");
    EXPECT_EQ(items, (std::vector<std::string>{"Open", "3D Viewer", "Import / Export", "Complex Files...",
                                               "Change Data Type...", "Exit"}));
    const std::pair<unsigned, const char*> entries[] = {{ID_FILE_COMPLEX, "Operations with complex files"},
                                                        {ID_FILE_TYPECHANGE, "Change data type"}};
    for (const auto& [id, title] : entries) {
        m_dlg->OnCommand(id);
        const std::vector<plat::Dialog*> opened = shown(title);
        ASSERT_EQ(opened.size(), 1u) << title;
        EXPECT_EQ(opened[0]->parentWidget(), nullptr);
        EXPECT_FALSE(opened[0]->isModal());
        opened[0]->close();
        // Each dialog closes before the next command, so shown finds exactly one.
        EXPECT_TRUE(PumpUntil([&] { return shown(title).empty(); }, 60s)) << title;
    }
}

TEST_F(QuorvexDlgTest, Halcyte3DMissingIsReportedPresentStarts)
{
    testsupport::TempDir empty;
    // No 3D viewer executable exists in this folder, so the command reports the error box.
    m_dlg->SetProgramFolder(empty.Path());
    {
        plat::ScopedMessageBoxAnswerer ok(plat::IDOK);
        m_dlg->OnCommand(ID_FILE_3DVIEWER);
        ASSERT_EQ(ok.Calls().size(), 1u);
        EXPECT_EQ(ok.Calls()[0].text, "Unable load 3D Viwer");
        EXPECT_EQ(ok.Calls()[0].caption, "Quorvex");
        EXPECT_TRUE(ok.Calls()[0].type & plat::MB_ICONERROR);
    }

    // The suite's build folder holds the real executable.
    m_dlg->SetProgramFolder(SUITE_BIN_DIR);
    plat::ScopedMessageBoxAnswerer none(plat::IDOK);
    // Launch3DViewer returns the child's pid, and /proc/<pid>/exe names the program it runs. The
    // child is killed at the end so it does not outlive the test.
    const std::optional<long long> pid = m_dlg->Launch3DViewer();
    ASSERT_TRUE(pid.has_value());
    EXPECT_TRUE(none.Calls().empty());
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/" + std::to_string(*pid) + "/exe", ec);
    EXPECT_EQ(exe.filename(), "Halcyte3D");
    ::kill(static_cast<pid_t>(*pid), SIGKILL);
}

TEST_F(QuorvexDlgTest, HelpThatCannotOpenSaysWhichFileAndWhy)
{
    testsupport::TempDir dir;
    const std::string present = dir.File("Guide.chm"), missing = dir.File("Missing.chm");
    std::ofstream(present) << "help";
    bool handlerStarts = false;
    // The opener returns handlerStarts, captured by reference, so each case sets what the desktop
    // reports.
    const plat::DesktopOpener previous = plat::SetDesktopOpener([&](const std::string&) { return handlerStarts; });
    struct Case {
        std::string file;
        bool starts;
        std::string text;  // "" for no box
    };
    // A missing file gives the system's errno text. An existing file with no handler gives the
    // dialog's own reason. An existing file whose handler starts shows no box.
    const Case cases[] = {
        {missing, false, "Unable to open the help file\n" + missing + "\nNo such file or directory"},
        {present, false, "Unable to open the help file\n" + present + "\nNo program opens files of this kind"},
        {present, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        {
            // The key is closed at the end of this scope, before the help command reads the
            // setting.
            CSNRegKey key;
            ASSERT_TRUE(key.Create(HKEY_CURRENT_USER, GetGeneralSettingsKey().c_str()));
            ASSERT_TRUE(key.SetStringValue(c.file.c_str(), "HelpFile"));
        }
        handlerStarts = c.starts;
        plat::ScopedMessageBoxAnswerer ok(plat::IDOK);
        m_dlg->OnCommand(ID_HELP_CONTENTS);
        if (c.text.empty()) {
            EXPECT_TRUE(ok.Calls().empty());
            continue;
        }
        ASSERT_EQ(ok.Calls().size(), 1u);
        EXPECT_EQ(ok.Calls()[0].text, c.text);
        EXPECT_EQ(ok.Calls()[0].caption, "Quorvex");
        // The box has an owner window.
        EXPECT_TRUE(ok.Calls()[0].owned);
    }
    plat::SetDesktopOpener(previous);
}

TEST_F(QuorvexDlgTest, HelpOpensTheHelpFileByItsSetting)
{
    std::vector<std::string> opened;
    // The opener is stubbed, so no program is actually launched.
    const plat::DesktopOpener previous = plat::SetDesktopOpener([&](const std::string& path) {
        opened.push_back(path);
        return true;
    });
    // Without a HelpFile setting, both the menu command and F1 open the default help file.
    m_dlg->OnCommand(ID_HELP_CONTENTS);
    QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    QApplication::sendEvent(m_dlg.get(), &f1);
    {
        CSNRegKey key;
        ASSERT_TRUE(key.Create(HKEY_CURRENT_USER, GetGeneralSettingsKey().c_str()));
        ASSERT_TRUE(key.SetStringValue("Guide.chm", "HelpFile"));
    }
    // After the setting is written, the command opens the file it names.
    m_dlg->OnCommand(ID_HELP_CONTENTS);
    plat::SetDesktopOpener(previous);
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(fs::path(opened[0]).filename(), "Velmora.chm");
    EXPECT_EQ(fs::path(opened[1]).filename(), "Velmora.chm");
    EXPECT_EQ(fs::path(opened[2]).filename(), "Guide.chm");
}

// The viewers the program really opens: the viewer frame.
TEST(QuorvexViewerFrameTest, OpenShowsViewersAndClosingDestroysThem)
{
    ScopedEnvFolder config("XDG_CONFIG_HOME");
    testsupport::TempDir scratch;
    const std::string layer = scratch.File("small.rdp");
    // A small layer file gives the real viewer frame something to load.
    WriteSmallLayer(layer);
    // An earlier exit that stopped running jobs leaves every new job refused, as in a
    // program that is ending; this one must start afresh.
    ASSERT_TRUE(PumpUntil([] { return GlobalThreadList().GetCount() == 0; }, 10s));
    // The flag is cleared only once no job remains, so no job from an earlier test sees it
    // cleared.
    TerminateAllFlag = 0;
    auto dlg = std::make_unique<CQuorvexDlg>();
    plat::SetMainWindow(dlg->Handle());
    dlg->OnInitDialog();
    dlg->show();

    // This test installs no fake link, so the real viewer frame opens these viewers. The menu open
    // gets id 1 and the file open id 0.
    dlg->OnCommand(ID_FILE_OPEN);
    dlg->OpenFileInViewer(layer);
    ASSERT_EQ(dlg->Viewers().size(), 2u);
    // List entries are CFrameViewer addresses, so they cast back directly.
    auto* empty = reinterpret_cast<CFrameViewer*>(dlg->Viewers()[0]);
    auto* loaded = reinterpret_cast<CFrameViewer*>(dlg->Viewers()[1]);
    EXPECT_EQ(empty->GetID(), 1);
    EXPECT_TRUE(empty->Handle().IsWindow());
    EXPECT_EQ(loaded->GetID(), 0);
    // Loading the file makes its display cache beside it.
    EXPECT_TRUE(PumpUntil([&] { return std::filesystem::exists(CacheNameBeside(layer, 0)); }, 60s));
    // Closing while the load still runs would ask to stop it; this test closes viewers only.
    ASSERT_TRUE(PumpUntil([] { return GlobalThreadList().GetCount() == 0; }, 60s));

    plat::ScopedMessageBoxAnswerer yes(plat::IDYES);
    dlg->close();
    // The Yes answer destroys the empty viewer's window during close itself. The list empties only
    // after pumping.
    EXPECT_FALSE(empty->Handle().IsWindow());
    ASSERT_TRUE(PumpUntil([&] { return dlg->Viewers().empty(); }, 10s));
    // The dialog is released before the main window is cleared, as in the fixture's teardown.
    dlg.reset();
    plat::SetMainWindow({});
}

// Every way out asks before it stops a running job: the close box, Esc and File > Exit
// from its menu. No keeps the shell, the job and the viewers; Yes stops the job, which
// removes its half-written output, and closes the viewers, as the close box does.
TEST(QuorvexExitTest, EveryWayOutAsksBeforeItStopsARunningJob)
{
    // Each road builds its own dialog and fakes, so the test needs its own settings folder.
    ScopedEnvFolder config("XDG_CONFIG_HOME");
    const std::string jobs = "Some operations are still running.\nStop them and exit Quorvex ?";
    // Finds Exit in the first popup menu and triggers it as a user would.
    const auto fileExit = [](CQuorvexDlg& dlg) {
        QMenu* file = dlg.MenuPage()->PopupMenu(0);
        ASSERT_NE(file, nullptr);
        QAction* exit = nullptr;
        for (QAction* action : file->actions())
            if (action->text() == "Exit")
                exit = action;
        ASSERT_NE(exit, nullptr);
        exit->trigger();
        // The command is posted up the bars.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    };
    // One way out: how to take it, the questions expected in order, and the dialog result it
    // should end with.
    struct Road {
        const char* what;
        std::function<void(CQuorvexDlg&)> take;
        std::vector<std::string> asked;  // the questions, in order
        int result;
    };
    // The close box and Esc ask about leaving and then about the jobs. File > Exit asks only about
    // the jobs and ends as Accepted.
    const Road roads[] = {
        {"the close box", [](CQuorvexDlg& dlg) { dlg.close(); }, {"Exit Quorvex ?", jobs}, int(QDialog::Rejected)},
        {"Esc",
         [](CQuorvexDlg& dlg) {
             QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(&dlg, &esc);
         },
         {"Exit Quorvex ?", jobs}, int(QDialog::Rejected)},
        {"File > Exit", fileExit, {jobs}, int(QDialog::Accepted)},
    };
    // Reduces the recorded boxes to their texts so the question order can be compared.
    const auto texts = [](const std::vector<plat::MessageBoxCall>& calls) {
        std::vector<std::string> out;
        for (const plat::MessageBoxCall& call : calls)
            out.push_back(call.text);
        return out;
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.what);
        // A way out that stopped the jobs leaves new ones refused; each road starts afresh.
        ASSERT_TRUE(PumpUntil([] { return GlobalThreadList().GetCount() == 0; }, 10s));
        TerminateAllFlag = 0;
        FakeViewers fakes;
        // The previous link is kept so it can be restored at the end of the road.
        const ViewerLink previous = SetViewerLink(fakes.Link());
        auto dlg = std::make_unique<CQuorvexDlg>();
        plat::SetMainWindow(dlg->Handle());
        dlg->OnInitDialog();
        dlg->show();
        dlg->OnCommand(ID_FILE_OPEN);
        ASSERT_EQ(dlg->Viewers().size(), 1u);

        testsupport::TempDir scratch;
        testsupport::Writer w;
        // The job writes to this file, which a stopped job is expected to remove.
        w.output = scratch.File("half.txt");
        ::Run("Writing", testsupport::WriteRows, &w);
        // The exit must find the job running, so the road waits until it is writing.
        ASSERT_TRUE(PumpUntil([&] { return w.writing.load(); }, 10s));
        {
            // Yes to leaving, No to stopping the job.
            plat::ScopedMessageBoxAnswerer no(plat::IDNO, [&](const plat::MessageBoxCall& call) {
                // No is given only to the job question, so the first pass gets past "leave?" and
                // then refuses to stop the job.
                return call.text == jobs ? plat::IDNO : plat::IDYES;
            });
            road.take(*dlg);
            EXPECT_EQ(texts(no.Calls()), road.asked);
        }
        // After that refusal the dialog, the job, its output and the viewer all remain.
        EXPECT_TRUE(dlg->isVisible());
        EXPECT_EQ(GlobalThreadList().GetCount(), 1);
        EXPECT_FALSE(w.removed);
        EXPECT_TRUE(fakes.destroyed.empty());

        {
            // Yes to every question: the dialog hides, the job stops, its output is removed and
            // the one fake viewer is destroyed.
            plat::ScopedMessageBoxAnswerer yes(plat::IDYES);
            road.take(*dlg);
            EXPECT_EQ(texts(yes.Calls()), road.asked);
        }
        EXPECT_FALSE(dlg->isVisible());
        EXPECT_EQ(dlg->result(), road.result);
        EXPECT_TRUE(PumpUntil([] { return GlobalThreadList().GetCount() == 0; }, 10s));
        EXPECT_TRUE(w.removed);
        EXPECT_FALSE(fs::exists(w.output));
        EXPECT_EQ(fakes.destroyed.size(), 1u);

        // This lets a job that is still blocked finish, so the pump below and the next road do not
        // wait on it.
        w.release = true;  // a job still running when the checks failed ends now
        ASSERT_TRUE(PumpUntil([] { return GlobalThreadList().GetCount() == 0; }, 10s));
        // Fake windows still open are deleted before the dialog, while it can take their notices.
        for (QPointer<QWidget>& window : fakes.windows)
            delete window.data();
        dlg.reset();
        plat::SetMainWindow({});
        SetViewerLink(previous);
    }
    // The last road stopped the jobs, so the flag is cleared for the tests after this one.
    TerminateAllFlag = 0;
}

// Stops every job of the program for good, so it runs last in this file.
TEST_F(QuorvexDlgTest, ZzExitWhileAJobWritesAsksAndStopsIt)
{
    // The job's output is created in scratch so its removal can be checked.
    testsupport::TempDir scratch;
    testsupport::Writer w;
    w.output = scratch.File("half.txt");
    ::Run("Writing", testsupport::WriteRows, &w);
    ASSERT_TRUE(PumpUntil([&] { return w.writing.load(); }, 10s));
    {
        plat::ScopedMessageBoxAnswerer no(plat::IDNO);
        // ID_EXIT asks only the job question, like File > Exit, and No keeps both the dialog and
        // the half-written output.
        m_dlg->OnCommand(ID_EXIT);
        ASSERT_EQ(no.Calls().size(), 1u);
        EXPECT_EQ(no.Calls()[0].text, "Some operations are still running.\nStop them and exit Quorvex ?");
    }
    EXPECT_TRUE(m_dlg->isVisible());
    EXPECT_TRUE(fs::exists(w.output));

    // Yes ends the dialog as Accepted. The output is gone only once the stopped job has ended,
    // hence the pump before the last check.
    plat::ScopedMessageBoxAnswerer yes(plat::IDYES);
    m_dlg->OnCommand(ID_EXIT);
    EXPECT_FALSE(m_dlg->isVisible());
    EXPECT_EQ(m_dlg->result(), int(QDialog::Accepted));
    ASSERT_TRUE(PumpUntil([] { return GlobalThreadList().GetCount() == 0; }, 10s));
    EXPECT_FALSE(fs::exists(w.output));
}
