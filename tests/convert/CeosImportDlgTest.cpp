// The CEOS import dialog and its leader information dialog, offscreen: the
// launchers' refusals, the fields, Execute's window check and the imports with
// their job titles, the preview and its frame, the leader's "...", Information.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Command.h"
#include "ImportExportDlg.h"
#include "ModalDriver.h"
#include "PumpUntil.h"
#include "ResultViewers.h"
#include "ScopedEnvFolder.h"
#include "TempDir.h"
#include "ceos/CeosImportDlg.h"
#include "ceos/CeosInfoDlg.h"
#include "jobs/MeterDialog.h"
#include "layer/RDPFileTags.h"
#include "layer/RDPLayer.h"
#include "platform/dialogs/Dialog.h"
#include "platform/dialogs/FileDialog.h"
#include "platform/dialogs/MessageBox.h"
#include "platform/dialogs/SpinButton.h"
#include "preview/PreviewParamDlg.h"
#include "preview/PreviewViewer.h"

using namespace std::chrono_literals;
using D = CCeosImportDlg;

namespace {

class FakeViewer final : public PreviewViewer {
public:
    // Takes the place of the preview viewer, installed through OpenFake in SetUp. Each instance
    // records its request in opened, joins live and at once posts VIEWER_READY to the request's
    // host, so the dialog sees a ready viewer without any real window.
    explicit FakeViewer(PreviewViewerRequest r) : request(std::move(r))
    {
        live.push_back(this);
        opened.push_back(request);
        request.host.PostMessage(WM_VIEWER_NOTIFY, 0, VIEWER_READY);
    }
    // Leaves live on deletion. TearDown expects live to be empty, so a viewer the dialog never
    // destroys fails the test.
    ~FakeViewer() { live.erase(std::find(live.begin(), live.end(), this)); }
    plat::WParam ClosedKey() const override { return m_key; }
    void Activate() override {}
    // The VIEWER_CLOSED notice carries this viewer's key, so it is posted before the
    // self-deletion. Reading ClosedKey() after delete would touch a freed object.
    void DestroyWindow() override
    {
        request.host.PostMessage(WM_VIEWER_NOTIFY, ClosedKey(), VIEWER_CLOSED);
        delete this;
    }
    void EnableMenuItems(int, int) override {}
    // Records the window that frame moves are reported to. The preview test waits until this is
    // set before it calls MoveFrame, because a move posted to an empty handle reaches nobody.
    void ShowDefaultFrame(const plat::WindowHandle& window) override { frameNotices = window; }
    PreviewFrame Frame() const override { return frame; }
    // Stores the new frame, then posts VIEWER_FRAME_MOVED to the window from ShowDefaultFrame. The
    // frame is stored first so that Frame() already returns it when the notice is handled.
    void MoveFrame(PreviewFrame f)
    {
        frame = f;
        frameNotices.PostMessage(WM_VIEWER_NOTIFY, plat::WParam(-1), VIEWER_FRAME_MOVED);
    }

    PreviewViewerRequest request;
    PreviewFrame frame;
    plat::WindowHandle frameNotices;
    // Shared by all tests through static inline storage. Construction adds to it and the
    // destructor removes from it, so it holds exactly the viewers not yet deleted.
    static inline std::vector<FakeViewer*> live;
    static inline plat::WParam keys = 0;
    // Each instance takes the next value of keys, starting at 1, so the closed notices of
    // different viewers carry different keys.
    const plat::WParam m_key = ++keys;
    // Every request ever opened, in order. SetUp clears it, and the preview test compares its size
    // before and after clicking Preview.
    static inline std::vector<PreviewViewerRequest> opened;
};

// The viewer is heap-allocated and owned by nobody here. It is freed only by its own
// DestroyWindow.
PreviewViewer* OpenFake(const PreviewViewerRequest& request)
{
    return new FakeViewer(request);
}

// Installed as the result opener, so pressing View on a finished job opens nothing.
void IgnoreResult(const std::string&, int) {}

// Matches only visible plat::Dialog top-level widgets with exactly this title. A hidden or closed
// dialog drops out, which the tests use to check that windows went away.
std::vector<plat::Dialog*> FindWindows(const std::string& title)
{
    std::vector<plat::Dialog*> found;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* d = dynamic_cast<plat::Dialog*>(w);
        if (d && d->isVisible() && d->windowTitle() == QString::fromStdString(title))
            found.push_back(d);
    }
    return found;
}

// Returns the first matching dialog that owns control needs, or any matching dialog when needs is
// 0. This tells a job's meter from other windows with the same title, and the untitled information
// dialog from other untitled ones.
plat::Dialog* FindWindow(const std::string& title, unsigned needs = 0)
{
    for (plat::Dialog* d : FindWindows(title))
        if (needs == 0 || d->Control(needs))
            return d;
    return nullptr;
}

void Click(plat::Dialog* d, unsigned id)
{
    // An ASSERT in a void helper ends only this helper. The calling test records the fatal failure
    // but keeps running.
    ASSERT_NE(d->Control(id), nullptr);
    qobject_cast<QAbstractButton*>(d->Control(id))->click();
}

// The progress window of a job once it offers View; null when none does in time.
plat::Dialog* FinishedJob(const std::string& title)
{
    plat::Dialog* meter = nullptr;
    // Pumps events for up to 30 s. A meter that exists but has not yet shown its View button does
    // not count as finished.
    const bool ended = testsupport::PumpUntil(
        [&] {
            meter = FindWindow(title, CMeterDialog::IDC_VIEW);
            return meter && meter->Control(CMeterDialog::IDC_VIEW)->isVisible();
        },
        30s);
    return ended ? meter : nullptr;
}

// The data and leader paths that the generator script printed for one mission.
struct Product {
    std::string data, leader;
};

class CeosImportDlgTest : public ::testing::Test {
protected:
    // Installs the fake viewer opener and the empty result opener before any dialog exists. It
    // then runs ceos_world.py to make the products in the temporary directory. Each output line
    // gives a mission, its data path, its leader path and two counts; the counts are read only to
    // step past them.
    void SetUp() override
    {
        SetPreviewViewerOpener(OpenFake);
        SetResultOpener(IgnoreResult);
        FakeViewer::opened.clear();
        std::istringstream lines(testsupport::CommandOutput("/usr/bin/python3 " + std::string(SUITE_SOURCE_DIR) +
                                                            "/tests/convert/ceos_world.py make " + m_dir.Path()));
        std::string mission, data, leader;
        int records = 0, pixels = 0;
        // Reading stops at the first line that fails to parse. A repeated mission name overwrites
        // the earlier entry, which would then fail the size check below.
        while (lines >> mission >> data >> leader >> records >> pixels)
            m_products[mission] = {data, leader};
        // The tests use the missions radarsat, ers, sirc and sirc_compressed.
        ASSERT_EQ(m_products.size(), 4u);
    }
    // Closes every import dialog still shown, then pumps events for 50 ms so that deferred closing
    // and the viewers' VIEWER_CLOSED posts are handled before live is checked. Finally it resets
    // both openers to null.
    void TearDown() override
    {
        for (plat::Dialog* d : FindWindows("Import CEOS"))
            Click(d, D::IDC_CLOSE);
        // A predicate that is never true turns PumpUntil into a plain event pump for the whole
        // span.
        testsupport::PumpUntil([] { return false; }, 50ms);
        EXPECT_TRUE(FakeViewer::live.empty());
        SetPreviewViewerOpener(nullptr);
        SetResultOpener(nullptr);
    }
    // A launcher returns 1 when it opened a dialog. The new dialog is found by comparing the shown
    // "Import CEOS" windows before and after the call. Null comes back when none is new; the
    // EXPECT does not stop the test, so callers ASSERT on the result.
    plat::Dialog* Launch(int (*launcher)(const char*, const char*), const std::string& in, const std::string& out)
    {
        const std::vector<plat::Dialog*> before = FindWindows("Import CEOS");
        EXPECT_EQ(launcher(in.c_str(), out.c_str()), 1);
        for (plat::Dialog* d : FindWindows("Import CEOS"))
            if (std::find(before.begin(), before.end(), d) == before.end())
                return d;
        return nullptr;
    }
    // Writes the offset first and then the size, as the text of the four window edits.
    static void SetWindow(plat::Dialog* d, int x, int y, int w, int h)
    {
        d->SetControlText(D::IDC_DELTA_X, std::to_string(x));
        d->SetControlText(D::IDC_DELTA_Y, std::to_string(y));
        d->SetControlText(D::IDC_WIN_WIDTH, std::to_string(w));
        d->SetControlText(D::IDC_WIN_HEIGHT, std::to_string(h));
    }

    // Declared before m_dir, so it is constructed before the temporary directory and destroyed
    // after it.
    ScopedEnvFolder m_tmp{"TMPDIR"};
    testsupport::TempDir m_dir;
    std::map<std::string, Product> m_products;
};

}  // namespace

TEST_F(CeosImportDlgTest, LaunchersRefuseFilesTheyCannotRead)
{
    // Builds a 720-byte record of spaces and writes right-aligned decimal text fields at fixed
    // offsets. The expected messages name byte 224 as the pixel size and byte 440 as the maximum
    // sample value.
    auto write = [&](const std::string& name, const std::string& maxValue, const std::string& group) {
        std::string bytes(720, ' ');
        bytes[8] = 0, bytes[9] = 0, bytes[10] = 2, bytes[11] = char(0xd0);
        bytes.replace(180, 6, "    10");
        bytes.replace(186, 6, "   100");
        bytes.replace(224, 8, group);
        bytes.replace(248, 8, "       8");
        bytes.replace(440, 8, maxValue);
        std::ofstream(m_dir.File(name), std::ios::binary) << bytes;
        return m_dir.File(name);
    };
    struct Case {
        const char* name;
        int (*launcher)(const char*, const char*);
        std::string file;
        std::string text;
    } cases[] = {
        {"no file", LaunchCeosErsImport, m_dir.File("none.dat"),
         "Unable to open file " + m_dir.File("none.dat") + "\nNo such file or directory"},
        {"maximum 1023", LaunchCeosErsImport, write("a.dat", "    1023", "       2"),
         "Unsupported data type\n" + m_dir.File("a.dat") +
             "\nThe maximum sample value at byte 440 is 1023; the import knows 255, 127, 65535 and 32767."},
        {"compressed groups of 8", LaunchCeosSirCImport, write("b.dat", "       0", "       8"),
         "Unsupported data type\n" + m_dir.File("b.dat") +
             "\nThe maximum sample value at byte 440 is 0, which marks compressed SIR-C data, but its pixels of 8 "
             "bytes (byte 224) are not its groups of 4 bytes."},
        {"pixels of 3 bytes", LaunchCeosErsImport, write("d.dat", "     255", "       3"),
         "Unsupported data type\n" + m_dir.File("d.dat") +
             "\nPixels of 3 bytes (byte 224) hold no real or complex samples of 1 bytes."},
        {"a text file", LaunchCeosRadarsatImport,
         [&] {
             std::ofstream text(m_dir.File("notes.txt"));
             for (int i = 0; i < 40; ++i)
                 text << "Line " << i << " of an ordinary text file, no radar data in it.\n";
             return m_dir.File("notes.txt");
         }(),
         "Unsupported data type\n" + m_dir.File("notes.txt") +
             "\nThe maximum sample value at byte 440 is 0, as only compressed SIR-C data of 4 bytes per pixel has "
             "it: this is no data file of the mission chosen."},
        {"descriptor cut short", LaunchCeosRadarsatImport,
         [&] {
             std::ofstream(m_dir.File("c.dat")) << std::string(300, ' ');
             return m_dir.File("c.dat");
         }(),
         "Invalid format of the input file\n" + m_dir.File("c.dat") +
             "\nThe file is cut short at byte 300: a CEOS data file's descriptor record holds 448 bytes at least."},
    };
    for (const Case& c : cases) {
        // A fresh answerer for each case, so Calls() holds only that case's boxes. Each one is
        // answered with OK.
        plat::ScopedMessageBoxAnswerer boxes(plat::IDOK);
        // Each refusal must return 0, show exactly one message and leave no import dialog open.
        EXPECT_EQ(c.launcher(c.file.c_str(), m_dir.File("out.rdp").c_str()), 0) << c.name;
        const auto calls = boxes.Calls();
        ASSERT_EQ(calls.size(), 1u) << c.name;
        EXPECT_EQ(calls[0].text, c.text) << c.name;
        // The low four bits of the box type hold its button set, so this requires an OK button
        // with no Cancel.
        EXPECT_EQ(calls[0].type & 0xF, plat::MB_OK) << c.name << ": OK alone";
        EXPECT_TRUE(FindWindows("Import CEOS").empty()) << c.name;
    }
}

TEST_F(CeosImportDlgTest, FieldsShowTheFileAndTheWindow)
{
    plat::ScopedMessageBoxAnswerer boxes(plat::IDOK);
    const Product& ers = m_products["ers"];
    plat::Dialog* d = Launch(LaunchCeosErsImport, ers.data, m_dir.File("out.rdp"));
    ASSERT_NE(d, nullptr);
    // The ers product is 29 by 37 complex SINT16, while the window starts at 200 by 200, larger
    // than the image.
    EXPECT_EQ(d->ControlText(D::IDC_IMAGE_WIDTH), "29");
    EXPECT_EQ(d->ControlText(D::IDC_IMAGE_HEIGHT), "37");
    EXPECT_EQ(d->ControlText(D::IDC_DATA_TYPE), "complex SINT16 ");
    EXPECT_EQ(d->ControlText(D::IDC_DELTA_X), "0");
    EXPECT_EQ(d->ControlText(D::IDC_DELTA_Y), "0");
    EXPECT_EQ(d->ControlText(D::IDC_WIN_WIDTH), "200");
    EXPECT_EQ(d->ControlText(D::IDC_WIN_HEIGHT), "200");
    // The size follows the window edits and not the image. For example, 200 × 200 × 4 bytes per
    // complex SINT16 pixel is 160000 bytes, and 160000 / 1024 = 156.25, shown as 156.2 Kb.
    EXPECT_EQ(d->ControlText(D::IDC_NEW_SIZE), "156.2 Kb");
    EXPECT_EQ(d->ControlText(D::IDC_DAT_FILE), ers.data);
    EXPECT_EQ(d->ControlText(D::IDC_LEADER_FILE), ers.leader);  // found without regard to case
    // The data file comes fixed from the launcher, so its browse button is disabled and its edit
    // is read-only.
    EXPECT_FALSE(d->Control(D::IDC_DAT_BROWSE)->isEnabled());
    EXPECT_TRUE(d->ControlAs<QLineEdit>(D::IDC_DAT_FILE)->isReadOnly());
    for (unsigned id : {D::IDC_INFORMATION, D::IDC_PREVIEW, D::IDC_EXECUTE, D::IDC_CLOSE, D::IDC_HELP})
        EXPECT_TRUE(d->Control(id)->isEnabled()) << id;
    EXPECT_EQ(d->ControlText(D::IDC_INFORMATION), "Information");
    // The spins step the window's edits within 0 to 30000.
    d->SetControlText(D::IDC_WIN_WIDTH, "10");
    // 10 × 200 × 4 = 8000 bytes, and 8000 / 1024 = 7.8125, shown as 7.8 Kb.
    EXPECT_EQ(d->ControlText(D::IDC_NEW_SIZE), "7.8 Kb");
    std::vector<plat::SpinButton*> spins;
    for (QWidget* w : d->findChildren<QWidget*>())
        if (auto* s = dynamic_cast<plat::SpinButton*>(w))
            spins.push_back(s);
    ASSERT_EQ(spins.size(), 4u);
    // Relies on findChildren returning the spins in creation order, with the height's last.
    plat::SpinButton* spin = spins[3];  // the height's
    EXPECT_EQ(spin->Lower(), 0);
    EXPECT_EQ(spin->Upper(), 30000);
    spin->Step(1);
    EXPECT_EQ(d->ControlText(D::IDC_WIN_HEIGHT), "201");
    // One step takes the height from 200 to 201. 10 × 201 × 4 = 8040 bytes, and 8040 / 1024 gives
    // 7.9 Kb.
    EXPECT_EQ(d->ControlText(D::IDC_NEW_SIZE), "7.9 Kb");
    // Compressed SIR-C shows its decoded type.
    plat::Dialog* sirc = Launch(LaunchCeosSirCImport, m_products["sirc_compressed"].data, m_dir.File("c.rdp"));
    ASSERT_NE(sirc, nullptr);
    EXPECT_EQ(sirc->ControlText(D::IDC_DATA_TYPE), "complex FLOAT64 ");
    // A complex FLOAT64 pixel takes 16 bytes, so 200 × 200 × 16 = 640000 bytes, and 640000 / 1024
    // = 625.0 Kb.
    EXPECT_EQ(sirc->ControlText(D::IDC_NEW_SIZE), "625.0 Kb");
    // Both dialogs stay open here; TearDown closes them.
    EXPECT_TRUE(boxes.Calls().empty());
    // A screenshot is saved only when SUITE_SHOT_DIR is set.
    if (const char* shots = std::getenv("SUITE_SHOT_DIR"))
        d->grab().save(QString::fromStdString(std::string(shots) + "/ceos_import_dialog.png"));
}

TEST_F(CeosImportDlgTest, ExecuteChecksTheWindowThenImportsUnderTheMissionsTitle)
{
    struct Case {
        const char* mission;
        int (*launcher)(const char*, const char*);
        const char* title;
        int type;
        int tags;
    } cases[] = {
        {"radarsat", LaunchCeosRadarsatImport, "CEOS to RDP", 3, 8},
        {"ers", LaunchCeosErsImport, "CEOS to RDP", 14, 8},
        {"sirc", LaunchCeosSirCImport, "CEOS to RDP", 11, 4},
        {"sirc_compressed", LaunchCeosSirCImport, "SIR-C to RDP", 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mission);
        const std::string out = m_dir.File(std::string(c.mission) + ".rdp");
        plat::Dialog* d = Launch(c.launcher, m_products[c.mission].data, out);
        ASSERT_NE(d, nullptr);
        struct Refusal {
            int x, y, w, h;
        };
        // For a 29 by 37 image like ers, each window below leaves the image. 200 × 200 is too
        // large; offset x 1 with width 29 reaches column 30; offset y 1 with height 37 reaches row
        // 38; width 0 is empty; x 28 with width 2 ends at 30. The same five are refused for every
        // mission.
        for (const Refusal& r : {Refusal{0, 0, 200, 200}, Refusal{1, 0, 29, 37}, Refusal{0, 1, 29, 37},
                                 Refusal{0, 0, 0, 5}, Refusal{28, 0, 2, 1}}) {
            plat::ScopedMessageBoxAnswerer boxes(plat::IDOK);
            SetWindow(d, r.x, r.y, r.w, r.h);
            Click(d, D::IDC_EXECUTE);
            const auto calls = boxes.Calls();
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].text, "Window parameters \ndo not correspond to image parameters ");
        }
        // No refused window may create the output file.
        EXPECT_FALSE(std::ifstream(out).good());
        // 2 + 27 = 29 and 3 + 34 = 37, so an accepted window may end exactly at the image's far
        // edges.
        SetWindow(d, 2, 3, 27, 34);
        {
            plat::ScopedMessageBoxAnswerer boxes(plat::IDOK);
            Click(d, D::IDC_EXECUTE);
            // Compressed SIR-C runs under the job title "SIR-C to RDP"; the other missions run
            // under "CEOS to RDP".
            plat::Dialog* meter = FinishedJob(c.title);
            ASSERT_NE(meter, nullptr);
            Click(meter, CMeterDialog::IDC_VIEW);
            EXPECT_TRUE(boxes.Calls().empty());
        }
        CRDPLayer layer;
        ASSERT_NE(layer.OpenLayer(out.c_str(), 0), nullptr);
        EXPECT_EQ(layer.Width(), 27);
        EXPECT_EQ(layer.Height(), 34);
        EXPECT_EQ(layer.Type(), c.type);
        layer.CloseLayer();
        // Each mission writes at least its case's count of tags, and tag 303 is present only for
        // the missions whose count is above zero.
        EXPECT_EQ(GetNumTag(out.c_str()) >= c.tags, true);
        EXPECT_EQ(GetSizeTag(out.c_str(), 303) > 0, c.tags > 0);
        // Importing does not close the dialog, so the same dialog serves the next case only
        // through its own loop pass; TearDown closes them all.
        EXPECT_TRUE(d->isVisible());  // the dialog stays open
    }
}

TEST_F(CeosImportDlgTest, PreviewAtTheDialogsStepSetsTheWindowFromTheFrame)
{
    plat::ScopedMessageBoxAnswerer boxes(plat::IDOK);
    for (const char* mission : {"ers", "sirc_compressed"}) {
        SCOPED_TRACE(mission);
        plat::Dialog* d = Launch(mission[0] == 'e' ? LaunchCeosErsImport : LaunchCeosSirCImport,
                                 m_products[mission].data, m_dir.File("p.rdp"));
        ASSERT_NE(d, nullptr);
        const std::size_t before = FakeViewer::opened.size();
        int offered = 0;
        const auto rateDialog = [] { return FindWindow("Parameters of Preview"); };
        // The click on Preview opens the modal rate dialog. Once it becomes the active modal, the
        // single action reads the offered rate, sets 2 and confirms with OK.
        testsupport::RunModal([&] { return testsupport::IsActiveModal(rateDialog()); },
                              {testsupport::Once([&] {
                                  plat::Dialog* r = rateDialog();
                                  offered = std::atoi(r->ControlText(CPreviewParamDlg::IDC_RATE).c_str());
                                  r->SetControlText(CPreviewParamDlg::IDC_RATE, "2");
                                  Click(r, plat::IDOK);
                              })},
                              [&] {
                                  Click(d, D::IDC_PREVIEW);
                                  return 0;
                              });
        EXPECT_EQ(offered, 10);
        // Waits for a new viewer that ShowDefaultFrame has already given a notice window. Without
        // that window, MoveFrame's notice would reach nobody.
        ASSERT_TRUE(testsupport::PumpUntil(
            [&] {
                return FakeViewer::opened.size() > before && !FakeViewer::live.empty() &&
                       FakeViewer::live.back()->frameNotices;
            },
            30s));
        const std::string preview = FakeViewer::opened.back().file;
        CRDPLayer layer;
        ASSERT_NE(layer.OpenLayer(preview.c_str(), 0), nullptr);
        // At rate 2 the 29 by 37 image gives 14 by 18: 29 / 2 and 37 / 2 with the halves dropped.
        EXPECT_EQ(layer.Width(), 14);
        EXPECT_EQ(layer.Height(), 18);
        layer.CloseLayer();
        // The frame's edges are inclusive: columns 1 to 5 are five columns.
        FakeViewer::live.back()->MoveFrame(PreviewFrame{1, 2, 5, 8});
        // The frame maps back at the rate of 2. Left 1 gives offset x 2 and top 2 gives offset y
        // 4. Columns 1 to 5 make a width of 5 × 2 = 10, and rows 2 to 8 make a height of 7 × 2 =
        // 14.
        ASSERT_TRUE(testsupport::PumpUntil([&] { return d->ControlText(D::IDC_WIN_WIDTH) == "10"; }, 10s));
        EXPECT_EQ(d->ControlText(D::IDC_DELTA_X), "2");
        EXPECT_EQ(d->ControlText(D::IDC_DELTA_Y), "4");
        EXPECT_EQ(d->ControlText(D::IDC_WIN_HEIGHT), "14");
        Click(d, D::IDC_CLOSE);
        // Closing the dialog must remove the preview file within 10 s.
        ASSERT_TRUE(testsupport::PumpUntil([&] { return !std::ifstream(preview).good(); }, 10s));
    }
    EXPECT_TRUE(boxes.Calls().empty());
}

TEST_F(CeosImportDlgTest, LeaderBrowseAndInformation)
{
    const Product& radarsat = m_products["radarsat"];
    plat::Dialog* d = Launch(LaunchCeosRadarsatImport, radarsat.data, m_dir.File("i.rdp"));
    ASSERT_NE(d, nullptr);
    // The information dialog has an empty title, so it is found by that title together with its
    // text control.
    auto info = [] { return FindWindows("").empty() ? nullptr : FindWindow("", CCeosInfoDlg::IDC_TEXT); };
    auto text = [&] { return info()->ControlAs<QPlainTextEdit>(CCeosInfoDlg::IDC_TEXT)->toPlainText().toStdString(); };
    Click(d, D::IDC_INFORMATION);
    ASSERT_NE(info(), nullptr);
    const std::string shown = text();
    // The leader's information fills 88 lines, and the first line shows the scene identifier.
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 88);
    EXPECT_EQ(shown.substr(0, shown.find('\n')), "Scene identifier : SCENE-radarsat    ");
    EXPECT_NE(shown.find("Ellipsoid parameters :    1.5000000E-03    -2.2500000E-06     7.0000000E+00  \n"),
              std::string::npos);
    auto* edit = info()->ControlAs<QPlainTextEdit>(CCeosInfoDlg::IDC_TEXT);
    EXPECT_TRUE(edit->isReadOnly());
    EXPECT_EQ(edit->lineWrapMode(), QPlainTextEdit::NoWrap);
    if (const char* shots = std::getenv("SUITE_SHOT_DIR"))
        info()->grab().save(QString::fromStdString(std::string(shots) + "/ceos_info_dialog.png"));

    // "..." takes the chosen leader through the platform's dialog.
    const std::string other = m_dir.File("none_such");
    plat::FileDialogResult answer;
    answer.ok = true;
    answer.paths = {other};
    {
        // The answerer returns a path that names no file, so the later rebuild must fail.
        plat::ScopedFileDialogAnswerer answerer(answer);
        Click(d, D::IDC_LEADER_BROWSE);
        const auto calls = answerer.Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].filter, "Все файлы|*.*||");
        // The leader is chosen through an open dialog, not a save dialog.
        EXPECT_FALSE(calls[0].save);
    }
    EXPECT_EQ(d->ControlText(D::IDC_LEADER_FILE), other);
    // Information again while shown: the same text, not read again.
    Click(d, D::IDC_INFORMATION);
    // A second press while the dialog is shown opens no second window and keeps the text, even
    // though the leader path has changed.
    EXPECT_EQ(FindWindows("").size(), 1u);
    EXPECT_EQ(text(), shown);
    // Closed and pressed again: rebuilt from the new path, which names no file.
    Click(info(), CCeosInfoDlg::IDC_OK);
    // The pump gives the closing time to take effect before the check below.
    testsupport::PumpUntil([] { return false; }, 20ms);
    EXPECT_EQ(info(), nullptr);
    Click(d, D::IDC_INFORMATION);
    ASSERT_NE(info(), nullptr);
    // The text is rebuilt from the new leader path, and that path names no file.
    EXPECT_EQ(text(), "Невозможно прочитать данные...\nПроверьте правильность имени Leader-файла");
    // The import dialog's close takes its information dialog along.
    Click(d, D::IDC_CLOSE);
    testsupport::PumpUntil([] { return false; }, 20ms);
    EXPECT_EQ(info(), nullptr);
}

TEST_F(CeosImportDlgTest, TheFullListOfTheImportDialogStartsEachMissionsDialog)
{
    // The input codes 2, 3 and 4 stand for radarsat, ers and sirc, as the selection of data below
    // shows.
    for (int code : {2, 3, 4}) {
        SCOPED_TRACE(code);
        // Any message box that appears during this case is answered with Yes.
        plat::ScopedMessageBoxAnswerer boxes(plat::IDYES);
        const std::string data = m_products[code == 2 ? "radarsat" : code == 3 ? "ers" : "sirc"].data;
        auto* host = new CImportExportDlg;
        host->SetFullList(1);
        ASSERT_TRUE(host->Create(nullptr));
        auto* inputs = host->Window()->ControlAs<QComboBox>(CImportExportDlg::IDC_INPUT_FORMAT);
        const int position = inputs->findData(code);
        ASSERT_GE(position, 0);
        inputs->setCurrentIndex(position);
        // setCurrentIndex does not emit activated, since Qt emits it only for user choices. It is
        // emitted here by hand so that the host reacts to the chosen format.
        emit inputs->activated(position);
        plat::FileDialogResult answer;
        answer.ok = true;
        answer.paths = {data};
        // The answer's filter index is the combo position plus one.
        answer.filterIndex = position + 1;
        {
            plat::ScopedFileDialogAnswerer answerer(answer);
            host->InputFile().OnBrowse();
            testsupport::PumpUntil([] { return false; }, 20ms);
        }
        // The output folder, with its trailing slash, and the file name are set separately.
        host->OutputFile().SetOnlyPath((m_dir.Path() + "/").c_str());
        host->OutputFile().SetFileName(("full" + std::to_string(code) + ".rdp").c_str());
        const std::vector<plat::Dialog*> before = FindWindows("Import CEOS");
        // Executing must open exactly one new import dialog, showing the chosen data file. That
        // dialog stays open until TearDown closes it.
        host->OnExecute();
        std::vector<plat::Dialog*> added;
        for (plat::Dialog* d : FindWindows("Import CEOS"))
            if (std::find(before.begin(), before.end(), d) == before.end())
                added.push_back(d);
        ASSERT_EQ(added.size(), 1u);
        EXPECT_EQ(added[0]->ControlText(D::IDC_DAT_FILE), data);
        host->OnClose();
    }
}
