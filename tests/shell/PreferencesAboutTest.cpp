/*
 * Tests the Preferences dialog, the About box and the hyperlink rules behind its mail link. The
 * Preferences tests seed the general settings key, open the dialog with DoModal and drive it from
 * inside its modal loop through WhenModal. Afterwards they read the stored values back and check
 * the current folder. The About tests swap the link services (open, the browser's Exec line,
 * process start) for recording lambdas in SetUp and restore them in TearDown. They then check
 * colours, fallbacks and message texts. The last tests call LinkErrorMessage, LinkTarget and
 * GotoURL directly.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AboutDlg.h"
#include "HyperLink.h"
#include "LinkRules.h"
#include "PlacedControls.h"
#include "PreferencesDlg.h"
#include "PumpUntil.h"
#include "QuorvexDlg.h"
#include "QuorvexStrings.h"
#include "ScopedEnvFolder.h"
#include "ShellApp.h"
#include "TempDir.h"
#include "VarnokApp.h"
#include "platform/dialogs/Dialog.h"
#include "platform/dialogs/FileDialog.h"
#include "platform/dialogs/MessageBox.h"
#include "platform/windows/MainWindow.h"
#include "settings/SNRegKey.h"

using namespace std::chrono_literals;
using testsupport::PumpUntil;

namespace {

// Reads one string from the general settings key. The placeholder tells a value that was never
// written apart from an empty one: the second Preferences test expects it for TempDir, while the
// first expects an empty HelpFile.
std::string Setting(const char* name)
{
    CSNRegKey key;
    std::string value = "<missing>";
    if (key.Open(HKEY_CURRENT_USER, GetGeneralSettingsKey().c_str()))
        key.GetStringValue(value, name);
    return value;
}

// An ASSERT failure here returns from this helper only, as gtest ASSERTs do in void functions; the
// test goes on and fails on its own expectations.
void SetSettings(const std::string& temp, const std::string& work, const std::string& help)
{
    CSNRegKey key;
    ASSERT_TRUE(key.Create(HKEY_CURRENT_USER, GetGeneralSettingsKey().c_str()));
    key.SetStringValue(temp.c_str(), "TempDir");
    key.SetStringValue(work.c_str(), "WorkDir");
    key.SetStringValue(help.c_str(), "HelpFile");
}

// Runs step once the modal dialog is up, from inside its loop; never after the answer
// is gone.
[[nodiscard]] std::unique_ptr<QTimer> WhenModal(std::function<void(plat::Dialog*)> step)
{
    // The caller must keep the returned timer alive until DoModal returns, which is why the result
    // is nodiscard and held in driver. Timeouts are delivered only while an event loop runs, so
    // the first useful tick comes from inside DoModal's loop.
    auto timer = std::make_unique<QTimer>();
    QTimer* t = timer.get();
    // The timer polls every 10 ms. If no dialog turns up within 10 s it stops without running
    // step, so the test fails on its expectations instead of polling for ever.
    const auto end = std::chrono::steady_clock::now() + 10s;
    QObject::connect(t, &QTimer::timeout, [t, step, end] {
        // A modal widget that is not a plat::Dialog counts as no dialog, and polling continues.
        auto* dialog = dynamic_cast<plat::Dialog*>(QApplication::activeModalWidget());
        if (!dialog && std::chrono::steady_clock::now() < end)
            return;
        // Stopping before step matters: step clicks buttons that can run nested loops such as a
        // file dialog, and a live timer could enter step a second time.
        t->stop();
        if (dialog)
            step(dialog);
    });
    t->start(10);
    return timer;
}

// click() emits clicked synchronously, so clicking OK or Cancel ends the modal loop before this
// returns to step. The ASSERT fails when the id names no push button.
void Click(plat::Dialog* dialog, unsigned id)
{
    auto* button = qobject_cast<QPushButton*>(dialog->Control(id));
    ASSERT_NE(button, nullptr);
    button->click();
}

// Each test gets its own XDG_CONFIG_HOME through m_config; the second test depends on this to find
// no settings at all.
class PreferencesTest : public ::testing::Test {
protected:
    // Pressing OK changes the process's current folder, so it is put back for later tests.
    void TearDown() override { QDir::setCurrent(QString::fromStdString(m_cwd)); }

    ScopedEnvFolder m_config{"XDG_CONFIG_HOME"};
    // This is captured when the fixture is built, before any dialog runs.
    std::string m_cwd = QDir::currentPath().toStdString();
};

}  // namespace

// Pressing OK writes all three fields, the untouched TempDir included, and switches the current
// folder to the work folder.
TEST_F(PreferencesTest, ReadsTheSettingsAndOkWritesThemAndChangesFolder)
{
    // The work folder has to exist, because the test expects the process's current path to become
    // it.
    testsupport::TempDir work;
    SetSettings("/tmp/t", "/nowhere", "Guide.chm");
    CPreferencesDlg dlg;
    std::vector<std::string> shown;
    // The edits are read before anything is typed, so shown holds what the dialog loaded from the
    // settings.
    const auto driver = WhenModal([&](plat::Dialog* d) {
        EXPECT_EQ(d->windowTitle(), "Preferences");
        for (unsigned id :
             {CPreferencesDlg::IDC_TEMP_DIR, CPreferencesDlg::IDC_WORK_DIR, CPreferencesDlg::IDC_HELP_FILE})
            shown.push_back(d->ControlText(id));
        d->SetControlText(CPreferencesDlg::IDC_WORK_DIR, work.Path());
        d->SetControlText(CPreferencesDlg::IDC_HELP_FILE, "");
        Click(d, plat::IDOK);
    });
    // DoModal blocks until the step clicks OK, so every value step recorded is in place for the
    // checks below.
    EXPECT_EQ(dlg.DoModal(), plat::IDOK);
    EXPECT_EQ(shown, (std::vector<std::string>{"/tmp/t", "/nowhere", "Guide.chm"}));
    EXPECT_EQ(Setting("TempDir"), "/tmp/t");
    EXPECT_EQ(Setting("WorkDir"), work.Path());
    EXPECT_EQ(Setting("HelpFile"), "");  // an empty value is written too
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(work.Path()));
}

TEST_F(PreferencesTest, WithoutSettingsTheEditsStartEmptyAndCancelWritesNothing)
{
    CPreferencesDlg dlg;
    // A value other than "" proves that the step ran and read an empty edit.
    std::string temp = "?";
    const auto driver = WhenModal([&](plat::Dialog* d) {
        temp = d->ControlText(CPreferencesDlg::IDC_TEMP_DIR);
        d->SetControlText(CPreferencesDlg::IDC_TEMP_DIR, "/typed");
        Click(d, plat::IDCANCEL);
    });
    EXPECT_EQ(dlg.DoModal(), plat::IDCANCEL);
    EXPECT_EQ(temp, "");
    EXPECT_EQ(Setting("TempDir"), "<missing>");
    EXPECT_EQ(QDir::currentPath().toStdString(), m_cwd);
}

// Every browse button puts typed text back to the stored value, even when its file dialog is
// cancelled. A chosen folder loses its trailing slash, so "/data/new/" becomes "/data/new", but
// the root "/" stays "/" rather than turning empty.
TEST_F(PreferencesTest, BrowseChoosesAFolderAndRevertsTypedText)
{
    SetSettings("/old/temp", "/old/work", "old.chm");
    plat::FileDialogResult chosen;
    chosen.ok = true;
    chosen.paths = {"/data/new/"};
    // Only folder requests get chosen, so the help file browse counts as cancelled. chosen is
    // captured by reference, so changing its paths later changes the answer to the next folder
    // request.
    plat::ScopedFileDialogAnswerer answerer(chosen, [&](const plat::FileDialogRequest& r) {
        if (r.kind == "Folder")
            return chosen;
        return plat::FileDialogResult{};  // the help file dialog is cancelled
    });
    std::vector<std::string> after;
    const auto driver = WhenModal([&](plat::Dialog* d) {
        d->SetControlText(CPreferencesDlg::IDC_TEMP_DIR, "/typed");
        Click(d, CPreferencesDlg::IDC_BROWSE_WORK);
        after.push_back(d->ControlText(CPreferencesDlg::IDC_TEMP_DIR));
        after.push_back(d->ControlText(CPreferencesDlg::IDC_WORK_DIR));
        d->SetControlText(CPreferencesDlg::IDC_TEMP_DIR, "/typed again");
        Click(d, CPreferencesDlg::IDC_BROWSE_HELP);  // cancelled, and still reverts
        after.push_back(d->ControlText(CPreferencesDlg::IDC_TEMP_DIR));
        // This makes the next folder answer the root, to check that removing the slash keeps "/".
        chosen.paths = {"/"};
        Click(d, CPreferencesDlg::IDC_BROWSE_TEMP);
        after.push_back(d->ControlText(CPreferencesDlg::IDC_TEMP_DIR));
        Click(d, plat::IDCANCEL);
    });
    CPreferencesDlg dlg;
    dlg.DoModal();
    EXPECT_EQ(after, (std::vector<std::string>{"/old/temp", "/data/new", "/old/temp", "/"}));
    const std::vector<plat::FileDialogRequest> calls = answerer.Calls();
    // In order the requests are the work folder browse, the help file browse and the temp folder
    // browse.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].kind, "Folder");
    EXPECT_EQ(calls[0].title, "Select WORK FOLDER name");
    EXPECT_EQ(calls[0].folder, "");  // the current folder
    EXPECT_EQ(calls[1].kind, "");
    EXPECT_EQ(calls[1].filter, "Help Files *.chm|*.chm||");
    EXPECT_FALSE(calls[1].save);
    EXPECT_EQ(calls[2].title, "Select TEMP FOLDER name");
    // Cancel after browsing wrote nothing.
    EXPECT_EQ(Setting("WorkDir"), "/old/work");
}

namespace {

// The fixture installs fake link services: open records the URL and returns openResult, the second
// returns webExec as the browser's Exec line (empty means no browser), and start records the
// argument words and reports success. SetLinkServices returns the set it replaced, and TearDown
// restores it.
class AboutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_previous = SetLinkServices({
            [this](const std::string& url) {
                opened.push_back(url);
                return openResult;
            },
            [this] { return webExec; },
            [this](const std::vector<std::string>& words) {
                started.push_back(words);
                return true;
            },
        });
    }
    void TearDown() override { SetLinkServices(m_previous); }

    std::vector<std::string> opened;
    std::vector<std::vector<std::string>> started;
    // The About box test's click leaves the link visited with this default. The failure tests set
    // 31, which the rule table pairs with the no-association and no-mail messages.
    int openResult = 33;
    std::string webExec;
    LinkServices m_previous;
};

// The alpha byte is masked off so this compares equal to pixels that Shows masks the same way.
QRgb ToRgb(plat::ColorRef c)
{
    return qRgb(plat::GetRValue(c), plat::GetGValue(c), plat::GetBValue(c)) & 0xFFFFFF;
}

// The widget as painted is scanned for one pixel of exactly this colour, stopping at the first
// match. Anti-aliased text passes as long as at least one pixel carries the pure colour.
bool Shows(QWidget* w, plat::ColorRef colour)
{
    const QImage image = w->grab().toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) == ToRgb(colour))
                return true;
    return false;
}

// sendEvent delivers the move synchronously, so the hover colour is set when this returns.
void Move(QWidget* w, QPoint at)
{
    QMouseEvent e(QEvent::MouseMove, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::NoButton, Qt::NoButton,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// A press followed by a release at the same point, with the button state after release set to
// none, as a real click produces.
void ClickAt(QWidget* w, QPoint at)
{
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

}  // namespace

TEST_F(AboutTest, TheBoxShowsItsLinkWhichColoursAndOpens)
{
    // AboutTest has no settings folder of its own, and the main dialog reads settings.
    ScopedEnvFolder config("XDG_CONFIG_HOME");
    auto main = std::make_unique<CQuorvexDlg>();
    main->OnInitDialog();
    std::vector<std::string> delivered;
    bool droppedDuringAbout = false;
    std::vector<plat::ColorRef> colours;
    bool hoverShown = false, visitedShown = false;
    std::string tip;
    const auto driver = WhenModal([&](plat::Dialog* d) {
        EXPECT_EQ(d->windowTitle(), "About");
        testsupport::ExpectPlacedControlsVisible(d, CAboutDlg::Template());
        auto* link = dynamic_cast<CHyperLink*>(d->Control(CAboutDlg::IDC_EMAIL));
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->text(), "quorvex@tolvek.example");
        EXPECT_EQ(link->URL(), "quorvex@tolvek.example");
        EXPECT_TRUE(link->font().underline());
        EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
        tip = link->toolTip().toStdString();
        // Fitted to its text.
        EXPECT_EQ(link->width(), QFontMetrics(link->font()).horizontalAdvance(link->text()));
        colours.push_back(link->TextColor());
        EXPECT_TRUE(Shows(link, CHyperLink::kLinkColor));
        // The point (2,2) lies inside the link, because the link is exactly as wide as its text.
        Move(link, {2, 2});
        colours.push_back(link->TextColor());
        hoverShown = Shows(link, plat::GetSysColor(plat::COLOR_HIGHLIGHT));
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(link, &leave);
        colours.push_back(link->TextColor());
        // The click follows the link through the fake open. LinkTarget turns the bare address into
        // a mailto URL first.
        ClickAt(link, {2, 2});
        // The click happens while the pointer hovers, so a second leave is needed before the
        // visited colour can show in place of the hover colour.
        QEvent leave2(QEvent::Leave);
        QApplication::sendEvent(link, &leave2);
        colours.push_back(link->TextColor());
        visitedShown = Shows(link, CHyperLink::kVisitedColor);
        // A command from another start while the box is up is dropped.
        droppedDuringAbout =
            !DeliverShellCommand("[Open(\"x.rdp\")]", [&](const std::string& p) { delivered.push_back(p); });
        Click(d, plat::IDOK);
    });
    // This returns only after the step clicks OK, so the expectations below see everything
    // recorded inside the box.
    main->OnCommand(ID_ABOUT);
    EXPECT_EQ(tip, "quorvex@tolvek.example");
    EXPECT_EQ(colours, (std::vector<plat::ColorRef>{CHyperLink::kLinkColor, plat::GetSysColor(plat::COLOR_HIGHLIGHT),
                                                    CHyperLink::kLinkColor, CHyperLink::kVisitedColor}));
    EXPECT_TRUE(hoverShown);
    EXPECT_TRUE(visitedShown);
    // The address opens the mail program.
    EXPECT_EQ(opened, std::vector<std::string>{"mailto:quorvex@tolvek.example"});
    EXPECT_TRUE(droppedDuringAbout);
    EXPECT_TRUE(delivered.empty());
    // After the box, commands run again.
    EXPECT_TRUE(DeliverShellCommand("[Open(\"y.rdp\")]", [&](const std::string& p) { delivered.push_back(p); }));
}

TEST_F(AboutTest, AFailedOpeningFallsBackOnTheBrowserOrShowsTheBox)
{
    // Nothing opens it and no browser: the box with the reason; the link stays unvisited.
    openResult = 31;
    // A link used without any dialog, to drive Follow directly.
    CHyperLink link;
    link.PreSubclassWindow("mailto:someone@tolvek.example");
    {
        plat::ScopedMessageBoxAnswerer ok(plat::IDOK);
        // With openResult 31 and an empty webExec, opening fails and no browser is tried, so the
        // reason box appears and the link stays unvisited.
        link.Follow();
        ASSERT_EQ(ok.Calls().size(), 1u);
        EXPECT_EQ(ok.Calls()[0].text, "Unable to open hyperlink:\n\nNo mail program is set up.\nWrite to this address "
                                      "from your mail program:\nsomeone@tolvek.example");
        EXPECT_TRUE(ok.Calls()[0].type & plat::MB_ICONEXCLAMATION);
    }
    EXPECT_FALSE(link.Visited());
    EXPECT_TRUE(started.empty());

    // The desktop's browser: its Exec line cut at the placeholder, the target as a word.
    webExec = "\"/opt/my browser/web\" --new-window %u";
    // The answerer is kept active only to catch a box that should not appear.
    plat::ScopedMessageBoxAnswerer none(plat::IDOK);
    link.Follow();
    EXPECT_TRUE(none.Calls().empty());
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0],
              (std::vector<std::string>{"/opt/my browser/web", "--new-window", "mailto:someone@tolvek.example"}));
    EXPECT_TRUE(link.Visited());
}

// The About box's address with no mail program and no browser: the box names it.
TEST_F(AboutTest, TheAddressThatNothingOpensIsNamedInTheBox)
{
    // With a failing open and no browser, clicking the About box's own link shows the reason box
    // naming the bare address.
    ScopedEnvFolder config("XDG_CONFIG_HOME");
    openResult = 31;
    std::vector<plat::MessageBoxCall> boxes;
    // It starts as true, so the false expected below proves the link was actually read.
    bool visited = true;
    const auto driver = WhenModal([&](plat::Dialog* d) {
        auto* link = dynamic_cast<CHyperLink*>(d->Control(CAboutDlg::IDC_EMAIL));
        ASSERT_NE(link, nullptr);
        {
            plat::ScopedMessageBoxAnswerer ok(plat::IDOK);
            ClickAt(link, {2, 2});
            // The calls are copied out before the answerer's scope ends.
            boxes = ok.Calls();
        }
        visited = link->Visited();
        Click(d, plat::IDOK);
    });
    CAboutDlg dialog;
    dialog.DoModal();
    EXPECT_EQ(opened, std::vector<std::string>{"mailto:quorvex@tolvek.example"});
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Unable to open hyperlink:\n\nNo mail program is set up.\nWrite to this address from "
                             "your mail program:\nquorvex@tolvek.example");
    EXPECT_FALSE(visited);
}

// Worked cases: with 31, a mailto target gives the no-mail text plus the address with its ?subject
// query cut off, while an https target gives the no-association text. Result 2 gives the not-found
// text even for a mailto target.
TEST(HyperLinkRulesTest, AMailLinkThatNothingOpensNamesItsAddress)
{
    const std::string noMail = "Unable to open hyperlink:\n\nNo mail program is set up.\nWrite to this address from "
                               "your mail program:\n";
    struct Case {
        int result;
        const char* target;
        std::string message;
    };
    const Case cases[] = {
        {31, "mailto:quorvex@tolvek.example", noMail + "quorvex@tolvek.example"},
        {31, "mailto:a@b.example?subject=Radar", noMail + "a@b.example"},
        {31, "https://tolvek.example/",
         "Unable to open hyperlink:\n\nThere is no application associated\nwith the given filename extension."},
        {2, "mailto:a@b.example", "Unable to open hyperlink:\n\nThe specified file was not found."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LinkErrorMessage(c.result, c.target), c.message) << c.target;
}

TEST(HyperLinkRulesTest, AnAddressIsAMailLinkAnythingElseStaysAsItIs)
{
    const std::pair<const char*, const char*> cases[] = {
        {"quorvex@tolvek.example", "mailto:quorvex@tolvek.example"},
        {"mailto:a@b.example", "mailto:a@b.example"},
        {"https://tolvek.example/@team", "https://tolvek.example/@team"},
        {"/home/user/a@b.htm", "/home/user/a@b.htm"},
        {"@tolvek.example", "@tolvek.example"},
        {"user@", "user@"},
        {"user@host", "user@host"},
        {"two@at@tolvek.example", "two@at@tolvek.example"},
        {"help.htm", "help.htm"},
    };
    for (const auto& [text, target] : cases)
        EXPECT_EQ(LinkTarget(text), target) << text;
}

TEST(HyperLinkDesktopTest, AMissingLocalPathCountsAsFileNotFound)
{
    testsupport::TempDir dir;
    // Open and start are left empty and there is no browser, so a local file that does not exist
    // must be judged not found (2) by GotoURL itself. EXPECT does not return, so the services are
    // always restored below.
    const LinkServices previous = SetLinkServices({{}, [] { return std::string(); }, {}});
    EXPECT_EQ(CHyperLink::GotoURL(dir.File("missing.htm")), 2);
    SetLinkServices(previous);
}
