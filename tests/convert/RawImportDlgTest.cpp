// The raw import dialog and its preview-rate dialog, offscreen: fields and their
// derived values, Execute's checks and import, and the preview flow, both with a
// stand-in viewer that behaves as the image viewer does towards its host and with the
// image viewer itself.

#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ModalDriver.h"
#include "PumpUntil.h"
#include "ResultViewers.h"
#include "ScopedEnvFolder.h"
#include "TempDir.h"
#include "VarnokApp.h"
#include "frame/CommandStates.h"
#include "frame/FrameViewer.h"
#include "jobs/MeterDialog.h"
#include "jobs/MeterInfo.h"
#include "layer/RDPLayer.h"
#include "platform/dialogs/Dialog.h"
#include "platform/dialogs/MessageBox.h"
#include "platform/dialogs/SpinButton.h"
#include "platform/files/TempRegistry.h"
#include "platform/windows/CommandBars.h"
#include "preview/PreviewParamDlg.h"
#include "preview/PreviewViewer.h"
#include "raw/RawImportDlg.h"
#include "raw/RawImportJobs.h"
#include "settings/SNRegKey.h"
#include "window/Frame.h"
#include "window/ViewRect.h"

using namespace std::chrono_literals;
using D = CRawImportDlg;

namespace {

// True when anything exists at the path, a file or a folder; access() with F_OK returns 0 only
// then.
bool Exists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

// A viewer as the image viewer behaves towards its host: it reports that it is shown
// (or failed) by a posted notice, and its going with a key of its own. The key is a
// serial number: this viewer is freed at once, and a new one may take its address
// before the old one's closed notice arrives.
class FakeViewer final : public PreviewViewer {
public:
    // Each viewer enters live and opened as it is built and at once posts its state to the host.
    // failNext makes only the next viewer report VIEWER_FAILED, because it is cleared right after
    // use.
    explicit FakeViewer(PreviewViewerRequest r) : request(std::move(r))
    {
        live.push_back(this);
        opened.push_back(request);
        request.host.PostMessage(WM_VIEWER_NOTIFY, 0, failNext ? VIEWER_FAILED : VIEWER_READY);
        failNext = false;
    }
    // Every viewer was added to live by its constructor, so the find always hits.
    ~FakeViewer() { live.erase(std::find(live.begin(), live.end(), this)); }
    plat::WParam ClosedKey() const override { return m_key; }
    void Activate() override { ++activated; }
    // The closed notice is posted before delete, since request.host belongs to this object. Once
    // delete runs, the host has only the key to tell which viewer went.
    void DestroyWindow() override
    {
        request.host.PostMessage(WM_VIEWER_NOTIFY, ClosedKey(), VIEWER_CLOSED);
        delete this;
    }
    // Every call is kept as an (enable, mask) pair, in order, so a test can compare the whole
    // sequence.
    void EnableMenuItems(int enable, int mask) override { menus.push_back({enable, mask}); }
    // A set handle here is what WaitForViewers takes as the dialog having finished its part of
    // showing the viewer.
    void ShowDefaultFrame(const plat::WindowHandle& window) override { frameNotices = window; }
    PreviewFrame Frame() const override { return frame; }
    // The user moved the frame.
    void MoveFrame(PreviewFrame f)
    {
        // The wParam of -1 is not any viewer's key, since keys count up from 1.
        frame = f;
        frameNotices.PostMessage(WM_VIEWER_NOTIFY, plat::WParam(-1), VIEWER_FRAME_MOVED);
    }

    PreviewViewerRequest request;
    PreviewFrame frame;
    plat::WindowHandle frameNotices;
    std::vector<std::pair<int, int>> menus;
    int activated = 0;

    // Viewers not yet deleted, in creation order; live.back() is the newest.
    static inline std::vector<FakeViewer*> live;
    static inline plat::WParam keys = 0;
    // Set from the shared counter at construction, so the first viewer gets key 1, the next key 2,
    // and so on for the whole process.
    const plat::WParam m_key = ++keys;
    // Every request made since SetUp last cleared it. Unlike live, it keeps requests of viewers
    // already gone.
    static inline std::vector<PreviewViewerRequest> opened;
    static inline bool failNext = false;
};

// Installed as the preview viewer opener in SetUp. The viewer it returns owns itself and is freed
// by its own DestroyWindow.
PreviewViewer* OpenFake(const PreviewViewerRequest& request)
{
    return new FakeViewer(request);
}

// Each access to g_results, in RecordResult and in the tests that read it, takes this mutex.
std::mutex g_resultsMutex;
std::vector<std::pair<std::string, int>> g_results;

// Installed as the result opener: View records the file and stretch type it would open, and
// nothing is displayed.
void RecordResult(const std::string& file, int stretch)
{
    std::lock_guard<std::mutex> lock(g_resultsMutex);
    g_results.push_back({file, stretch});
}

// Only visible plat::Dialog windows whose title matches exactly are taken. With needs nonzero, the
// dialog must also have that control. When several match, the last in topLevelWidgets order is
// returned; null when none does.
plat::Dialog* FindWindow(const char* title, unsigned needs = 0)
{
    plat::Dialog* found = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* d = dynamic_cast<plat::Dialog*>(w);
        if (d && d->isVisible() && d->windowTitle() == QString::fromUtf8(title) && (needs == 0 || d->Control(needs)))
            found = d;
    }
    return found;
}

// The import's progress window once it offers View; null when none does in time.
plat::Dialog* FinishedImport()
{
    // The meter counts as found once it has a View control, and as finished once that control is
    // visible. After 20 s without both, null is returned.
    plat::Dialog* meter = nullptr;
    const bool ended = testsupport::PumpUntil(
        [&] {
            meter = FindWindow("Импортирование", CMeterDialog::IDC_VIEW);
            return meter && meter->Control(CMeterDialog::IDC_VIEW)->isVisible();
        },
        20s);
    return ended ? meter : nullptr;
}

// Every visible dialog with the title, in topLevelWidgets order; Launch and TearDown rely on it to
// see all open import dialogs.
std::vector<plat::Dialog*> FindWindows(const char* title)
{
    std::vector<plat::Dialog*> found;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* d = dynamic_cast<plat::Dialog*>(w);
        if (d && d->isVisible() && d->windowTitle() == QString::fromUtf8(title))
            found.push_back(d);
    }
    return found;
}

// A failed ASSERT_NE in a void helper returns only from this helper, and the test goes on. The
// control must be a button, or qobject_cast yields null.
void Click(plat::Dialog* d, unsigned id)
{
    ASSERT_NE(d->Control(id), nullptr);
    qobject_cast<QAbstractButton*>(d->Control(id))->click();
}

// setCurrentIndex alone does not emit activated, so the signal is emitted by hand to run the
// dialog's handlers as a user's choice would.
void Choose(plat::Dialog* d, unsigned id, int index)
{
    auto* box = d->ControlAs<QComboBox>(id);
    box->setCurrentIndex(index);
    emit box->activated(index);
}

class RawImportDlgTest : public ::testing::Test {
protected:
    // The fakes' statics and g_results live for the whole process, so each test starts by clearing
    // what earlier tests left there.
    void SetUp() override
    {
        SetPreviewViewerOpener(OpenFake);
        SetResultOpener(RecordResult);
        FakeViewer::opened.clear();
        FakeViewer::failNext = false;
        std::lock_guard<std::mutex> lock(g_resultsMutex);
        g_results.clear();
    }
    // Dialogs still open are closed first. The 50 ms pump then lets the posted closed notices and
    // deletions run before the check that no fake viewer outlived its dialog. The null openers
    // restore the default behaviour for other suites.
    void TearDown() override
    {
        for (plat::Dialog* d : FindWindows("Binary File Information"))
            Click(d, D::IDC_CLOSE);
        testsupport::PumpUntil([] { return false; }, 50ms);
        EXPECT_TRUE(FakeViewer::live.empty());
        SetPreviewViewerOpener(nullptr);
        SetResultOpener(nullptr);
    }

    // A 1000 x 600 UINT8 image whose pixel (x, y) is (x + 3 y) mod 256, with a
    // 100-byte header and records of 1010 bytes (prefix 4, padding 6).
    std::string Image()
    {
        // The file is 100 + 600 x 1010 = 606100 bytes. For example, pixel (999, 599) holds (999 +
        // 1797) mod 256 = 236.
        const std::string path = m_dir.File("in.raw");
        std::ofstream out(path, std::ios::binary);
        out << std::string(100, 'h');
        for (int y = 0; y < 600; ++y) {
            out << "pref";
            for (int x = 0; x < 1000; ++x)
                out.put(char((x + 3 * y) & 0xFF));
            out << "paddin";
        }
        return path;
    }
    // Comparing against the dialogs open before the call finds the new one even when others are
    // already open, as in TwoDialogsTwoPreviewFiles. Null when no new dialog appeared.
    plat::Dialog* Launch(const std::string& in, const std::string& out)
    {
        const std::vector<plat::Dialog*> before = FindWindows("Binary File Information");
        EXPECT_EQ(LaunchRawImport(in.c_str(), out.c_str()), 1);
        for (plat::Dialog* d : FindWindows("Binary File Information"))
            if (std::find(before.begin(), before.end(), d) == before.end())
                return d;
        return nullptr;
    }
    // Describes Image() in the dialog's fields.
    static void Describe(plat::Dialog* d)
    {
        d->SetControlText(D::IDC_PPR, "1000");
        d->SetControlText(D::IDC_RECORDS, "600");
        d->SetControlText(D::IDC_HEADER, "100");
        d->SetControlText(D::IDC_PREFIX, "4");
        d->SetControlText(D::IDC_RECORD_LENGTH, "1010");
        d->SetControlText(D::IDC_DELTA_X, "0");
        d->SetControlText(D::IDC_DELTA_Y, "0");
        d->SetControlText(D::IDC_WIN_WIDTH, "1000");
        d->SetControlText(D::IDC_WIN_HEIGHT, "600");
    }
    // Presses Preview and answers the rate dialog with rate (0: Cancel).
    static void Preview(plat::Dialog* d, int rate)
    {
        // The click runs inside RunModal because the rate dialog is modal. The Once step answers
        // it a single time, when it is the active modal.
        const auto rateDialog = [] { return FindWindow("Parameters of Preview"); };
        testsupport::RunModal([&] { return testsupport::IsActiveModal(rateDialog()); },
                              {testsupport::Once([&] {
                                  plat::Dialog* r = rateDialog();
                                  if (rate == 0) {
                                      Click(r, plat::IDCANCEL);
                                      return;
                                  }
                                  r->SetControlText(CPreviewParamDlg::IDC_RATE, std::to_string(rate));
                                  Click(r, plat::IDOK);
                              })},
                              [&] {
                                  Click(d, D::IDC_PREVIEW);
                                  return 0;
                              });
    }
    // Waits until at least the given number of requests were made and the newest live viewer has
    // its notice window. Returns false after 20 s, so callers wrap it in ASSERT_TRUE.
    static bool WaitForViewers(std::size_t opened)
    {
        return testsupport::PumpUntil(
            [&] {
                return FakeViewer::opened.size() >= opened && !FakeViewer::live.empty() &&
                       FakeViewer::live.back()->frameNotices;
            },
            20s);
    }

    // The settings and the list of temporaries of this test alone, outside TMPDIR.
    ScopedEnvFolder m_config{"XDG_CONFIG_HOME"};
    ScopedEnvFolder m_state{"XDG_STATE_HOME"};
    ScopedEnvFolder m_tmp{"TMPDIR"};
    // Declared after m_tmp, so it is created once TMPDIR points at this test's folder.
    // CloseDuringPreviewLeavesNoFile skips it when listing that folder.
    testsupport::TempDir m_dir;
};

// The temporaries this process has recorded.
std::vector<std::string> RecordedTemporaries()
{
    // The whole list file is read at once. Entries of other processes are dropped, so only this
    // test process's temporaries are compared.
    std::vector<std::string> paths;
    std::ifstream list(plat::TemporariesListPath());
    const std::string text((std::istreambuf_iterator<char>(list)), {});
    for (const plat::TemporaryEntry& e : plat::ParseTemporaries(text))
        if (e.pid == ::getpid())
            paths.push_back(e.path);
    return paths;
}

}  // namespace

TEST_F(RawImportDlgTest, FieldsAndTheirDerivedValues)
{
    // Every message box is answered with OK and recorded; this test expects none.
    plat::ScopedMessageBoxAnswerer boxes(plat::IDOK);
    plat::Dialog* d = Launch(m_dir.File("in.raw"), m_dir.File("out.rdp"));
    ASSERT_NE(d, nullptr);
    // A fresh dialog shows "0" in each of the nine numeric fields.
    for (unsigned id : {D::IDC_PPR, D::IDC_RECORDS, D::IDC_HEADER, D::IDC_PREFIX, D::IDC_RECORD_LENGTH, D::IDC_DELTA_X,
                        D::IDC_DELTA_Y, D::IDC_WIN_WIDTH, D::IDC_WIN_HEIGHT})
        EXPECT_EQ(d->ControlText(id), "0") << id;
    auto* kinds = d->ControlAs<QComboBox>(D::IDC_DATA_KIND);
    auto* components = d->ControlAs<QComboBox>(D::IDC_COMPONENT);
    ASSERT_EQ(kinds->count(), 2);
    EXPECT_EQ(kinds->itemText(0), "Scalar");
    EXPECT_EQ(kinds->itemText(1), "Complex");
    EXPECT_EQ(kinds->currentIndex(), 0);
    ASSERT_EQ(components->count(), 8);
    EXPECT_EQ(components->itemText(0), "Unsigned Integer, 8 bit.");
    EXPECT_EQ(components->itemText(7), "Float 64 bit.");
    EXPECT_EQ(components->currentIndex(), 0);
    EXPECT_TRUE(d->ControlAs<QRadioButton>(D::IDC_INTEL)->isChecked());
    EXPECT_EQ(d->ControlText(D::IDC_NEW_SIZE), "0 byte");
    EXPECT_EQ(d->ControlText(D::IDC_PREVIEW), "Preview");
    EXPECT_EQ(d->ControlText(D::IDC_EXECUTE), "Execute");
    EXPECT_EQ(d->ControlText(D::IDC_CLOSE), "Close");
    EXPECT_EQ(d->ControlText(D::IDC_HELP), "Help");

    // Pixels per record set the window width and the record length.
    d->SetControlText(D::IDC_PPR, "1000");
    EXPECT_EQ(d->ControlText(D::IDC_WIN_WIDTH), "1000");
    EXPECT_EQ(d->ControlText(D::IDC_RECORD_LENGTH), "1000");
    d->SetControlText(D::IDC_RECORDS, "600");
    EXPECT_EQ(d->ControlText(D::IDC_WIN_HEIGHT), "600");
    EXPECT_EQ(d->ControlText(D::IDC_NEW_SIZE), "585.9 Kb");
    // Complex SINT16 with a 12-byte prefix: 2 x 1000 x 2 + 12.
    Choose(d, D::IDC_DATA_KIND, 1);
    ASSERT_EQ(components->count(), 5);
    EXPECT_EQ(components->currentIndex(), 0);  // UINT8 goes to SINT8
    Choose(d, D::IDC_COMPONENT, 1);
    d->SetControlText(D::IDC_PREFIX, "12");
    EXPECT_EQ(d->ControlText(D::IDC_RECORD_LENGTH), "4012");
    EXPECT_EQ(d->ControlText(D::IDC_NEW_SIZE), "2.3 Mb");
    // The user may enlarge it; the window follows its own edits.
    d->SetControlText(D::IDC_RECORD_LENGTH, "5000");
    d->SetControlText(D::IDC_WIN_WIDTH, "10");
    EXPECT_EQ(d->ControlText(D::IDC_RECORD_LENGTH), "5000");
    EXPECT_EQ(d->ControlText(D::IDC_NEW_SIZE), "23.4 Kb");
    // FLOAT32 stays FLOAT32 through Scalar and back.
    Choose(d, D::IDC_DATA_KIND, 0);
    Choose(d, D::IDC_COMPONENT, 6);
    Choose(d, D::IDC_DATA_KIND, 1);
    EXPECT_EQ(components->currentText(), "Float, 32 bit.");
    Choose(d, D::IDC_DATA_KIND, 0);
    EXPECT_EQ(components->currentText(), "Float, 32 bit.");
    EXPECT_EQ(components->count(), 8);
    EXPECT_TRUE(boxes.Calls().empty());
    // A screenshot is saved only when SUITE_SHOT_DIR is set; it has no effect on the result.
    if (const char* shots = std::getenv("SUITE_SHOT_DIR"))
        d->grab().save(QString::fromStdString(std::string(shots) + "/raw_import_dialog.png"));
}

TEST_F(RawImportDlgTest, ExecuteRefusesThenImportsAndViews)
{
    plat::ScopedMessageBoxAnswerer boxes(plat::IDOK);
    const std::string out = m_dir.File("out.rdp");
    plat::Dialog* d = Launch(Image(), out);
    ASSERT_NE(d, nullptr);
    struct Case {
        const char* field;  // nullptr: the description alone
        unsigned id;
        const char* value;
        const char* text;
    };
    // Each case starts from Describe and changes one field, so exactly one check fails. A record
    // of 1003 is refused because the prefix of 4 and 1000 one-byte pixels need 1004. X 10 with
    // width 1000 reaches 1010, past 1000. Y 1 with height 600 reaches 601, past 600.
    const Case cases[] = {
        {"no width", D::IDC_PPR, "0", "It is neccesary to input the image width"},
        {"no window width", D::IDC_WIN_WIDTH, "0", "It is neccesary input width of window being cut"},
        {"no window height", D::IDC_WIN_HEIGHT, "0", "It is neccesary input height of window being cut"},
        {"short record", D::IDC_RECORD_LENGTH, "1003", "Invalid Record Length"},
        {"X at the end", D::IDC_DELTA_X, "1000",
         "Invalid position of window being cut: \nexceeding overall file width"},
        {"X 10, whole width", D::IDC_DELTA_X, "10",
         "Invalid width of window being cut: \nexceeding overall file width"},
        {"Y 1, whole height", D::IDC_DELTA_Y, "1",
         "Invalid height of window being cut: \nexceeding overall file height"},
        {"not a number", D::IDC_HEADER, "x", "Please enter an integer.\nFile Header Size: \"x\""},
        {"a number too long", D::IDC_DELTA_Y, "99999999999", "Please enter an integer.\nDelta Y: \"99999999999\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        Describe(d);
        d->SetControlText(c.id, c.value);
        // Every refused Execute must show exactly one box, with no second message behind it.
        const std::size_t before = boxes.Calls().size();
        Click(d, D::IDC_EXECUTE);
        ASSERT_EQ(boxes.Calls().size(), before + 1);
        EXPECT_EQ(boxes.Calls().back().text, c.text);
    }
    // After a 100 ms pump, neither a progress window nor the output file may exist, so none of the
    // refusals started an import.
    testsupport::PumpUntil([] { return false; }, 100ms);
    EXPECT_EQ(FindWindow("Импортирование"), nullptr);
    EXPECT_FALSE(Exists(out));

    // A window inside the data; the job ends with its text and View opens the result.
    Describe(d);
    d->SetControlText(D::IDC_DELTA_X, "10");
    d->SetControlText(D::IDC_DELTA_Y, "20");
    d->SetControlText(D::IDC_WIN_WIDTH, "990");
    d->SetControlText(D::IDC_WIN_HEIGHT, "580");
    Click(d, D::IDC_EXECUTE);
    plat::Dialog* meter = FinishedImport();
    ASSERT_NE(meter, nullptr);
    // View passes the output to the result opener with stretch type 2, which RecordResult
    // captures.
    Click(meter, CMeterDialog::IDC_VIEW);
    {
        std::lock_guard<std::mutex> lock(g_resultsMutex);
        EXPECT_EQ(g_results, (std::vector<std::pair<std::string, int>>{{out, 2}}));
    }
    CRDPLayer layer;
    ASSERT_NE(layer.OpenLayer(out.c_str(), 0), nullptr);
    ASSERT_EQ(layer.Width(), 990);
    ASSERT_EQ(layer.Height(), 580);
    // Output pixel (7, 5) comes from input pixel (7 + 10, 5 + 20) = (17, 25), whose value is 17 +
    // 75 = 92.
    const auto* row = static_cast<const unsigned char*>(layer.Rows()[5]);
    EXPECT_EQ(row[7], (17 + 3 * 25) & 0xFF);
    EXPECT_TRUE(d->isVisible());  // stays open for further imports
}

// The import job's last text says how it went: the data file may be shorter than
// described (the layer is kept, the missing samples 0).
TEST_F(RawImportDlgTest, ImportJobEndsWithWhatHappened)
{
    plat::ScopedMessageBoxAnswerer boxes(plat::IDOK);
    const std::string in = Image();
    // The worker runs here directly, without the dialog. The fields are filled as Describe fills
    // them, and Params turns them into job parameters.
    RawImportFields f;
    f.pixelsPerRecord = f.windowWidth = 1000;
    f.records = f.windowHeight = 600;
    f.headerSize = 100;
    f.prefixSize = 4;
    f.recordLength = 1010;
    struct Case {
        const char* name;
        long long cut;  // the data file's length; 0: as written
        int width;
        const char* text;
        bool closes;  // the progress window closes at the end rather than offering View
    };
    // The cut is 100 header bytes, 300 whole records and 500 more bytes. Those 500 are the 4-byte
    // prefix and pixels 0 to 495 of row 300. A width of 1001 exceeds the 1000 pixels per record
    // and is refused.
    const Case cases[] = {
        {"whole", 0, 1000, "Import successful.", false},
        {"short", 100 + 1010 * 300 + 500, 1000, "The input file is shorter than described: missing samples set to 0.",
         false},
        {"refused", 0, 1001, "Importing break", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // resize_file is not undone, so the "refused" case runs on the cut file; the order of the
        // cases matters.
        if (c.cut)
            std::filesystem::resize_file(in, std::uintmax_t(c.cut));
        auto* job = new ImportJob;
        job->params = f.Params(in);
        job->params.windowWidth = c.width;
        job->outputFile = m_dir.File(std::string(c.name) + ".rdp");
        // Create is called before the worker writes to the meter. The test deletes the meter after
        // reading its text and its delete-on-close flag.
        auto* meter = new CMeterInfo("test");
        meter->Create();
        RawImportWorker(job, meter);
        EXPECT_EQ(meter->GetText(), c.text);
        EXPECT_EQ(meter->IsDeleteOnClose(), c.closes);
        delete meter;
    }
    CRDPLayer layer;
    ASSERT_NE(layer.OpenLayer(m_dir.File("short.rdp").c_str(), 0), nullptr);
    // Row 300 keeps pixel 495, whose value is 495 + 900 = 1395 mod 256. From pixel 496 on, and in
    // every later row, samples are 0.
    EXPECT_EQ(static_cast<const unsigned char*>(layer.Rows()[300])[495], (495 + 900) & 0xFF);
    EXPECT_EQ(static_cast<const unsigned char*>(layer.Rows()[300])[496], 0);
    EXPECT_EQ(static_cast<const unsigned char*>(layer.Rows()[599])[0], 0);
    EXPECT_FALSE(Exists(m_dir.File("refused.rdp")));
    EXPECT_TRUE(boxes.Calls().empty());
}

// The progress window's last word: the usual completion after a whole input, the
// short-input warning (with View: the layer is there) after a short one. The second
// Execute replaces what the first wrote: it asks first.
TEST_F(RawImportDlgTest, ProgressWindowEndsWithTheShortInputWarning)
{
    // Yes answers the replace question that the second Execute asks about the output the first one
    // wrote.
    plat::ScopedMessageBoxAnswerer boxes(plat::IDYES);
    const std::string in = Image();
    plat::Dialog* d = Launch(in, m_dir.File("out.rdp"));
    ASSERT_NE(d, nullptr);
    Describe(d);
    struct Case {
        long long cut;  // the data file's length; 0: as written
        const char* text;
    };
    // The window's success text differs from the job's "Import successful.". Both runs still end
    // with the OK button shown.
    for (const Case& c : {Case{0, "Operation completed !"},
                          Case{100 + 1010 * 300 + 500,
                               "The input file is shorter than described: missing samples set to 0."}}) {
        SCOPED_TRACE(c.text);
        if (c.cut)
            std::filesystem::resize_file(in, std::uintmax_t(c.cut));
        Click(d, D::IDC_EXECUTE);
        plat::Dialog* meter = FinishedImport();
        ASSERT_NE(meter, nullptr);
        EXPECT_EQ(meter->ControlText(CMeterDialog::IDC_TEXT), c.text);
        EXPECT_TRUE(meter->Control(CMeterDialog::IDC_RES_OK)->isVisible());
        if (const char* shots = std::getenv("SUITE_SHOT_DIR"); shots && c.cut)
            meter->grab().save(QString::fromStdString(std::string(shots) + "/raw_import_short_end.png"));
        // OK closes the progress window. The wait makes sure the next Execute starts with none
        // open.
        Click(meter, CMeterDialog::IDC_RES_OK);
        ASSERT_TRUE(testsupport::PumpUntil([] { return FindWindow("Импортирование") == nullptr; }, 60s));
    }
    // Only the second Execute found an existing output, so only one question was asked.
    ASSERT_EQ(boxes.Calls().size(), 1u);
    EXPECT_EQ(boxes.Calls()[0].text, "File with name " + m_dir.File("out.rdp") + " already exists.\nReplace it?");
}

TEST_F(RawImportDlgTest, PreviewRateDialog)
{
    plat::ScopedMessageBoxAnswerer boxes(plat::IDOK);
    {
        // 1000 x 600 at step 20: steps 1 to 300, a preview of 50 x 30.
        CPreviewParamDlg dlg;
        // The initial size is 1000 x 600 x 2 = 1200000 bytes, or 1.1 Mb. The preview is 50 x 30 x
        // 2 = 3000 bytes, or 2.9 Kb. The spin's upper bound of 300 is half the height of 600, as
        // the upper bound of 2 below is half the height of 4.
        dlg.m_pixelSize = 2;
        dlg.m_width = 1000;
        dlg.m_height = 600;
        dlg.m_step = 20;
        std::vector<std::string> seen;
        const auto check = [&] {
            plat::Dialog* w = dlg.Window();
            EXPECT_EQ(dlg.Spin()->Lower(), 1);
            EXPECT_EQ(dlg.Spin()->Upper(), 300);
            for (unsigned id :
                 {CPreviewParamDlg::IDC_RATE, CPreviewParamDlg::IDC_INIT_WIDTH, CPreviewParamDlg::IDC_INIT_HEIGHT,
                  CPreviewParamDlg::IDC_INIT_SIZE, CPreviewParamDlg::IDC_NEW_WIDTH, CPreviewParamDlg::IDC_NEW_HEIGHT,
                  CPreviewParamDlg::IDC_NEW_SIZE})
                seen.push_back(w->ControlText(id));
            if (const char* shots = std::getenv("SUITE_SHOT_DIR"))
                w->grab().save(QString::fromStdString(std::string(shots) + "/preview_rate_dialog.png"));
            // No rate, or one leaving no row: refused, the dialog stays.
            for (const char* bad : {"0", "abc", "601"}) {
                w->SetControlText(CPreviewParamDlg::IDC_RATE, bad);
                EXPECT_EQ(w->ControlText(CPreviewParamDlg::IDC_NEW_WIDTH), "") << bad;
                Click(w, plat::IDOK);
                EXPECT_TRUE(w->isVisible());
            }
            // A value above the spin's range is taken as typed.
            w->SetControlText(CPreviewParamDlg::IDC_RATE, "400");
            EXPECT_EQ(w->ControlText(CPreviewParamDlg::IDC_NEW_WIDTH), "2");
            EXPECT_EQ(w->ControlText(CPreviewParamDlg::IDC_NEW_HEIGHT), "1");
            Click(w, plat::IDOK);
        };
        EXPECT_EQ(testsupport::RunModal([&] { return testsupport::IsActiveModal(dlg.Window()); },
                                        {testsupport::Once(check)}, [&] { return dlg.DoModal(); }),
                  plat::IDOK);
        EXPECT_EQ(dlg.m_step, 400);
        EXPECT_EQ(seen, (std::vector<std::string>{"20", "1000", "600", "1.1 Mb", "50", "30", "2.9 Kb"}));
        ASSERT_EQ(boxes.Calls().size(), 3u);
        for (const plat::MessageBoxCall& call : boxes.Calls()) {
            EXPECT_EQ(call.text, "Invalid sampling rate");
            EXPECT_EQ(call.caption, "");
        }
    }
    // 3 pixels high: senseless; 4 high: steps 1 and 2, the step kept within them.
    struct Case {
        int height;
        int result;
        int upper;
    };
    // For height 3 no step is given: DoModal returns Cancel after its box without showing a
    // window, so upper stays 0. For height 4 the initial step of 20 is lowered to 2.
    for (const Case& c : {Case{3, plat::IDCANCEL, 0}, Case{4, plat::IDOK, 2}}) {
        plat::ScopedMessageBoxAnswerer inner(plat::IDOK);
        CPreviewParamDlg dlg;
        dlg.m_pixelSize = 1;
        dlg.m_width = 1000;
        dlg.m_height = c.height;
        dlg.m_step = 20;
        int upper = 0;
        std::vector<testsupport::ModalSteps::Step> steps;
        if (c.result == plat::IDOK)
            steps.push_back(testsupport::Once([&] {
                upper = dlg.Spin()->Upper();
                Click(dlg.Window(), plat::IDOK);
            }));
        EXPECT_EQ(testsupport::RunModal([&] { return testsupport::IsActiveModal(dlg.Window()); }, std::move(steps),
                                        [&] { return dlg.DoModal(); }),
                  c.result);
        EXPECT_EQ(upper, c.upper);
        if (c.result == plat::IDCANCEL) {
            ASSERT_EQ(inner.Calls().size(), 1u);
            EXPECT_EQ(inner.Calls()[0].text, "Operation is senseless");
        } else {
            EXPECT_EQ(dlg.m_step, 2);
        }
    }
}

TEST_F(RawImportDlgTest, PreviewFlow)
{
    plat::ScopedMessageBoxAnswerer boxes(plat::IDOK);
    plat::Dialog* d = Launch(Image(), m_dir.File("out.rdp"));
    ASSERT_NE(d, nullptr);
    Describe(d);
    // Cancel in the rate dialog starts nothing.
    Preview(d, 0);
    testsupport::PumpUntil([] { return false; }, 50ms);
    EXPECT_TRUE(FakeViewer::opened.empty());

    // Step 20 turns 1000 x 600 into the 50 x 30 preview checked below.
    Preview(d, 20);
    ASSERT_TRUE(WaitForViewers(1));
    FakeViewer* viewer = FakeViewer::live.back();
    const std::string preview = viewer->request.file;
    EXPECT_EQ(std::filesystem::path(preview).parent_path(), m_tmp.Path());
    EXPECT_EQ(std::filesystem::path(preview).filename().string().rfind("#preview", 0), 0u);
    // Names the next start recognises, should this process be killed.
    for (const std::string& file : PreviewFileSet(preview))
        EXPECT_TRUE(plat::IsTemporaryName(std::filesystem::path(file).filename().string(), ::getpid())) << file;
    // The viewer reports to the dialog, and opens with stretch type 2 and sigma 2.0.
    EXPECT_EQ(viewer->request.host, d->Handle());
    EXPECT_EQ(viewer->request.stretchType, 2);
    EXPECT_EQ(viewer->request.sigma, 2.0);
    // Once made, and again once shown: the viewer's ready state enables its commands.
    EXPECT_EQ(viewer->menus, (std::vector<std::pair<int, int>>{{0, 0x1003}, {0, 0x1003}}));
    EXPECT_EQ(viewer->frameNotices, d->Handle());
    EXPECT_TRUE(d->Control(D::IDC_PREVIEW)->isEnabled());
    {
        CRDPLayer layer;
        ASSERT_NE(layer.OpenLayer(preview.c_str(), 0), nullptr);
        EXPECT_EQ(layer.Width(), 50);
        EXPECT_EQ(layer.Height(), 30);
        // Preview pixel (3, 2) is input pixel (60, 40) at step 20, whose value is 60 + 120 = 180.
        EXPECT_EQ(static_cast<const unsigned char*>(layer.Rows()[2])[3], (60 + 3 * 40) & 0xFF);
    }

    // The frame sets the window, both edges counted.
    viewer->MoveFrame({10, 5, 29, 19});
    ASSERT_TRUE(testsupport::PumpUntil([&] { return d->ControlText(D::IDC_DELTA_X) == "200"; }, 60s));
    EXPECT_EQ(d->ControlText(D::IDC_DELTA_Y), "100");
    EXPECT_EQ(d->ControlText(D::IDC_WIN_WIDTH), "400");
    EXPECT_EQ(d->ControlText(D::IDC_WIN_HEIGHT), "300");
    EXPECT_EQ(d->ControlText(D::IDC_NEW_SIZE), "117.2 Kb");
    EXPECT_EQ(d->ControlText(D::IDC_PPR), "1000");

    // The same rate shows the same preview again without reading the data.
    const auto written = std::filesystem::last_write_time(preview);
    std::filesystem::remove(m_dir.File("in.raw"));
    Preview(d, 20);
    EXPECT_EQ(viewer->activated, 1);
    viewer->DestroyWindow();
    testsupport::PumpUntil([] { return false; }, 50ms);
    Preview(d, 20);
    ASSERT_TRUE(WaitForViewers(2));
    EXPECT_EQ(FakeViewer::live.back()->request.file, preview);
    EXPECT_EQ(std::filesystem::last_write_time(preview), written);
    EXPECT_TRUE(boxes.Calls().empty());

    // Another rate reads again, into the same file: with the data gone it says so,
    // OK alone, and Preview comes back.
    Preview(d, 10);
    EXPECT_FALSE(d->Control(D::IDC_PREVIEW)->isEnabled());
    ASSERT_TRUE(testsupport::PumpUntil([&] { return d->Control(D::IDC_PREVIEW)->isEnabled(); }, 20s));
    EXPECT_EQ(FakeViewer::opened.size(), 2u);
    ASSERT_EQ(boxes.Calls().size(), 1u);
    EXPECT_EQ(boxes.Calls()[0].text, "Unable to open file " + m_dir.File("in.raw") + "\nNo such file or directory");
    EXPECT_EQ(boxes.Calls()[0].type & 0xF, plat::MB_OK);
    // The input is written again, so step 10 can read it; 1000 / 10 = 100 pixels wide.
    Image();
    Preview(d, 10);
    ASSERT_TRUE(WaitForViewers(3));
    EXPECT_EQ(FakeViewer::live.size(), 1u);  // the viewer of step 20 went
    {
        CRDPLayer layer;
        ASSERT_NE(layer.OpenLayer(preview.c_str(), 0), nullptr);
        EXPECT_EQ(layer.Width(), 100);
    }
    // A one-pixel frame at (1, 2) gives a width of 1 x 10 = 10 and a delta Y of 2 x 10 = 20.
    FakeViewer::live.back()->MoveFrame({1, 2, 1, 2});
    ASSERT_TRUE(testsupport::PumpUntil([&] { return d->ControlText(D::IDC_WIN_WIDTH) == "10"; }, 60s));
    EXPECT_EQ(d->ControlText(D::IDC_DELTA_Y), "20");

    // Close takes the viewer and the preview file with it.
    Click(d, D::IDC_CLOSE);
    testsupport::PumpUntil([] { return false; }, 50ms);
    EXPECT_TRUE(FakeViewer::live.empty());
    EXPECT_FALSE(Exists(preview));
}

TEST_F(RawImportDlgTest, ViewerThatFailsOrCannotOpen)
{
    // The failing viewer deletes itself after its notice is handled, leaving live empty. Preview
    // must be enabled again afterwards.
    plat::ScopedMessageBoxAnswerer boxes(plat::IDOK);
    plat::Dialog* d = Launch(Image(), m_dir.File("out.rdp"));
    ASSERT_NE(d, nullptr);
    Describe(d);
    FakeViewer::failNext = true;
    Preview(d, 20);
    ASSERT_TRUE(testsupport::PumpUntil([] { return !FakeViewer::opened.empty() && FakeViewer::live.empty(); }, 20s));
    ASSERT_TRUE(testsupport::PumpUntil([&] { return d->Control(D::IDC_PREVIEW)->isEnabled(); }, 60s));
    // No viewer at all: the box, and Preview stays usable.
    SetPreviewViewerOpener([](const PreviewViewerRequest&) -> PreviewViewer* { return nullptr; });
    Preview(d, 20);
    ASSERT_EQ(boxes.Calls().size(), 1u);
    EXPECT_EQ(boxes.Calls()[0].text, "Unable Open Viewer");
    EXPECT_EQ(boxes.Calls()[0].caption, "");
    EXPECT_TRUE(d->Control(D::IDC_PREVIEW)->isEnabled());
}

TEST_F(RawImportDlgTest, TwoDialogsTwoPreviewFiles)
{
    // Both dialogs read the same input, yet each gets its own preview file.
    plat::ScopedMessageBoxAnswerer boxes(plat::IDOK);
    const std::string in = Image();
    plat::Dialog* a = Launch(in, m_dir.File("a.rdp"));
    plat::Dialog* b = Launch(in, m_dir.File("b.rdp"));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    Describe(a);
    Describe(b);
    Preview(a, 20);
    ASSERT_TRUE(WaitForViewers(1));
    Preview(b, 20);
    ASSERT_TRUE(WaitForViewers(2));
    const std::string fileA = FakeViewer::opened[0].file, fileB = FakeViewer::opened[1].file;
    EXPECT_NE(fileA, fileB);
    // Closing a removes only its own preview and viewer; the one left reports to b.
    Click(a, D::IDC_CLOSE);
    testsupport::PumpUntil([] { return false; }, 50ms);
    EXPECT_FALSE(Exists(fileA));
    EXPECT_TRUE(Exists(fileB));
    ASSERT_EQ(FakeViewer::live.size(), 1u);
    EXPECT_EQ(FakeViewer::live[0]->request.host, b->Handle());
    Click(b, D::IDC_CLOSE);
    testsupport::PumpUntil([] { return false; }, 50ms);
    EXPECT_FALSE(Exists(fileB));
}

// The preview and its display caches live in the suite's Temp folder, are recorded as
// temporaries until the dialog closes, and go with it.
TEST_F(RawImportDlgTest, PreviewFilesLiveInTheTempFolderAndGoWithTheDialog)
{
    // This folder is stored as the TempDir setting, with a trailing slash, in the settings folder
    // redirected for this test.
    testsupport::TempDir temp;
    {
        CSNRegKey key;
        ASSERT_EQ(key.Create(HKEY_CURRENT_USER, GetGeneralSettingsKey().c_str()), 1);
        ASSERT_EQ(key.SetStringValue((temp.Path() + "/").c_str(), "TempDir"), 1);
    }
    plat::ScopedMessageBoxAnswerer boxes(plat::IDOK);
    plat::Dialog* d = Launch(Image(), m_dir.File("out.rdp"));
    ASSERT_NE(d, nullptr);
    Describe(d);
    Preview(d, 20);
    ASSERT_TRUE(WaitForViewers(1));
    const std::string preview = FakeViewer::live.back()->request.file;
    const std::filesystem::path name = std::filesystem::path(preview).filename();
    EXPECT_EQ(std::filesystem::path(preview).parent_path(), temp.Path());
    ASSERT_EQ(name.string().rfind("#preview", 0), 0u);
    // The first 8 characters are "#preview"; the rest of the stem must be 1 to 5 digits.
    const std::string number = name.stem().string().substr(8);
    EXPECT_TRUE(!number.empty() && number.size() <= 5 && number.find_first_not_of("0123456789") == std::string::npos)
        << name;
    // The preview is followed by its .tmp and .tmf caches with the same stem; PreviewFileSet
    // returns them in this order.
    const std::vector<std::string> files = {preview, temp.File(name.stem().string() + ".tmp"),
                                            temp.File(name.stem().string() + ".tmf")};
    EXPECT_EQ(PreviewFileSet(preview), files);
    // The layer is there; its caches are recorded before any viewer makes them (the
    // preview's commit took the empty ones the dialog had made).
    EXPECT_TRUE(Exists(preview));
    std::vector<std::string> recorded = RecordedTemporaries();
    for (const std::string& file : files)
        EXPECT_NE(std::find(recorded.begin(), recorded.end(), file), recorded.end()) << file;
    // The .tmp cache gets content, so Close must remove a file that is not empty.
    std::ofstream(files[1]) << "a viewer's cache";
    // Nothing in the system's temporary folder.
    for (const auto& entry : std::filesystem::directory_iterator(m_tmp.Path()))
        EXPECT_TRUE(entry.is_directory()) << entry.path();

    Click(d, D::IDC_CLOSE);
    testsupport::PumpUntil([] { return false; }, 50ms);
    recorded = RecordedTemporaries();
    for (const std::string& file : files) {
        EXPECT_FALSE(Exists(file)) << file;
        EXPECT_EQ(std::find(recorded.begin(), recorded.end(), file), recorded.end()) << file;
    }
    // Close removes the preview and both caches and drops them from the temporaries list, leaving
    // the folder empty.
    EXPECT_TRUE(std::filesystem::is_empty(temp.Path()));

    // A Temp folder that takes no file: the preview says where and why.
    {
        CSNRegKey key;
        ASSERT_EQ(key.Create(HKEY_CURRENT_USER, GetGeneralSettingsKey().c_str()), 1);
        ASSERT_EQ(key.SetStringValue(temp.File("gone").c_str(), "TempDir"), 1);
    }
    d = Launch(Image(), m_dir.File("out.rdp"));
    ASSERT_NE(d, nullptr);
    Describe(d);
    Preview(d, 20);
    ASSERT_EQ(boxes.Calls().size(), 1u);
    EXPECT_EQ(boxes.Calls()[0].text,
              "Unable to create the output file\n" + temp.File("gone") + "\nNo such file or directory");
    EXPECT_TRUE(d->Control(D::IDC_PREVIEW)->isEnabled());
}

// A dialog closed while its preview is being made leaves no preview file behind.
TEST_F(RawImportDlgTest, CloseDuringPreviewLeavesNoFile)
{
    // Step 1 makes a full-size preview, the slowest one, so Close arrives while it is still being
    // made.
    plat::ScopedMessageBoxAnswerer boxes(plat::IDOK);
    plat::Dialog* d = Launch(Image(), m_dir.File("out.rdp"));
    ASSERT_NE(d, nullptr);
    Describe(d);
    Preview(d, 1);
    Click(d, D::IDC_CLOSE);
    // The window titled "RAW to RDP: Preview" must go. Then, apart from m_dir, nothing may remain
    // in TMPDIR, and no viewer was requested.
    ASSERT_TRUE(testsupport::PumpUntil([] { return FindWindow("RAW to RDP: Preview") == nullptr; }, 20s));
    testsupport::PumpUntil([] { return false; }, 100ms);
    for (const auto& entry : std::filesystem::directory_iterator(m_tmp.Path()))
        if (entry.path() != m_dir.Path())
            ADD_FAILURE() << entry.path();
    EXPECT_TRUE(FakeViewer::opened.empty());
}

namespace {

// The preview in the image viewer itself.
class RawImportRealViewerTest : public RawImportDlgTest {
protected:
    // A null opener makes the dialog open CFrameViewer windows, which Viewers finds.
    void SetUp() override
    {
        RawImportDlgTest::SetUp();
        SetPreviewViewerOpener(nullptr);
    }
    // The base TearDown closes the dialogs; their image viewers may take up to 60 s to go.
    void TearDown() override
    {
        RawImportDlgTest::TearDown();
        EXPECT_TRUE(testsupport::PumpUntil([] { return Viewers().empty(); }, 60s));
    }
    // Visible CFrameViewer top-level windows, in topLevelWidgets order.
    static std::vector<CFrameViewer*> Viewers()
    {
        std::vector<CFrameViewer*> found;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* v = dynamic_cast<CFrameViewer*>(w); v && v->isVisible())
                found.push_back(v);
        return found;
    }
    // The viewer showing the preview of dialog d, once it is up with its frame.
    static CFrameViewer* ViewerOf(plat::Dialog* d)
    {
        // A viewer is taken only when its frame reports to dialog d and that frame is shown. Null
        // after 20 s.
        CFrameViewer* found = nullptr;
        testsupport::PumpUntil(
            [&] {
                for (CFrameViewer* v : Viewers())
                    if (v->GetViewRect()->GetFrame().m_pNotifyWnd == d->Handle() &&
                        v->GetViewRect()->GetFrame().IsFrameShown())
                        found = v;
                return found != nullptr;
            },
            20s);
        return found;
    }
    // Describes Image() in d and previews it at step 20.
    static CFrameViewer* PreviewAt20(plat::Dialog* d)
    {
        Describe(d);
        Preview(d, 20);
        return ViewerOf(d);
    }
};

}  // namespace

TEST_F(RawImportRealViewerTest, PreviewInTheImageViewer)
{
    plat::ScopedMessageBoxAnswerer boxes(plat::IDOK);
    const std::string in = Image();
    plat::Dialog* d = Launch(in, m_dir.File("out.rdp"));
    ASSERT_NE(d, nullptr);
    CFrameViewer* viewer = PreviewAt20(d);
    ASSERT_NE(viewer, nullptr);
    // The viewer's file 1 is the preview the dialog made.
    const std::string preview = viewer->GetFileName(1);
    EXPECT_EQ(std::filesystem::path(preview).filename().string().rfind("#preview", 0), 0u);
    // The viewer's display cache took the name the dialog made for it.
    EXPECT_GT(std::filesystem::file_size(PreviewFileSet(preview)[1]), 0u);
    EXPECT_EQ(viewer->ImageWidth(), 50);
    EXPECT_EQ(viewer->ImageHeight(), 30);
    EXPECT_TRUE(d->Control(D::IDC_PREVIEW)->isEnabled());
    // Open, Close and Frame selection are not the user's here.
    ForEachCommandBit(VIEWER_CMD_OPEN | VIEWER_CMD_CLOSE | VIEWER_CMD_FRAME, [&](const CommandBit& bit) {
        for (QAction* a : plat::CommandActions(viewer, bit.button ? bit.button : bit.menu))
            EXPECT_FALSE(a->isEnabled()) << bit.button << " " << bit.menu;
    });

    // The user moves the frame: the window follows at step 20, both edges counted.
    CFrame& frame = viewer->GetViewRect()->GetFrame();
    // The frame is moved by an offset, and the rectangle is read back rather than assumed. For
    // example, left 3 and right 12 would give a width of (12 - 3 + 1) x 20 = 200.
    frame.MoveFrame(CSize{3, 2});
    const CRect rc = frame.GetFrame();
    ASSERT_GT(rc.right, rc.left);
    if (const char* shots = std::getenv("SUITE_SHOT_DIR")) {
        testsupport::PumpUntil([] { return false; }, 100ms);
        viewer->grab().save(QString::fromStdString(std::string(shots) + "/raw_preview_viewer.png"));
    }
    const auto text = [](long long v) { return std::to_string(v); };
    ASSERT_TRUE(testsupport::PumpUntil([&] { return d->ControlText(D::IDC_DELTA_X) == text(20LL * rc.left); }, 60s));
    EXPECT_EQ(d->ControlText(D::IDC_DELTA_Y), text(20LL * rc.top));
    EXPECT_EQ(d->ControlText(D::IDC_WIN_WIDTH), text(20LL * (rc.right - rc.left + 1)));
    EXPECT_EQ(d->ControlText(D::IDC_WIN_HEIGHT), text(20LL * (rc.bottom - rc.top + 1)));

    // The same rate brings the viewer back, then reopens the preview without the data.
    const auto written = std::filesystem::last_write_time(preview);
    // With the input gone, the same step must only bring back the same viewer, and after it
    // closes, reopen the unchanged preview file.
    std::filesystem::remove(in);
    Preview(d, 20);
    EXPECT_EQ(Viewers(), std::vector<CFrameViewer*>{viewer});
    viewer->close();
    ASSERT_TRUE(testsupport::PumpUntil([] { return Viewers().empty(); }, 60s));
    Preview(d, 20);
    CFrameViewer* again = ViewerOf(d);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->GetFileName(1), preview);
    EXPECT_EQ(std::filesystem::last_write_time(preview), written);
    EXPECT_TRUE(boxes.Calls().empty());

    // A second dialog has a preview file of its own; closing the first takes only its
    // own viewer and file.
    Image();
    plat::Dialog* b = Launch(in, m_dir.File("b.rdp"));
    ASSERT_NE(b, nullptr);
    CFrameViewer* other = PreviewAt20(b);
    ASSERT_NE(other, nullptr);
    const std::string otherPreview = other->GetFileName(1);
    EXPECT_NE(otherPreview, preview);
    // Closing d removes only its viewer and all three of its files; b's viewer and preview remain.
    Click(d, D::IDC_CLOSE);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return Viewers().size() == 1; }, 60s));
    EXPECT_EQ(Viewers(), std::vector<CFrameViewer*>{other});
    for (const std::string& file : PreviewFileSet(preview))
        EXPECT_FALSE(Exists(file)) << file;
    EXPECT_TRUE(Exists(otherPreview));
    Click(b, D::IDC_CLOSE);
    ASSERT_TRUE(testsupport::PumpUntil([] { return Viewers().empty(); }, 60s));
    EXPECT_FALSE(Exists(otherPreview));
    EXPECT_TRUE(boxes.Calls().empty());
}

// A preview the viewer cannot load: its box, the viewer goes, Preview comes back.
TEST_F(RawImportRealViewerTest, PreviewTheViewerCannotLoad)
{
    plat::ScopedMessageBoxAnswerer boxes(plat::IDOK);
    plat::Dialog* d = Launch(Image(), m_dir.File("out.rdp"));
    ASSERT_NE(d, nullptr);
    CFrameViewer* viewer = PreviewAt20(d);
    ASSERT_NE(viewer, nullptr);
    const std::string preview = viewer->GetFileName(1);
    // The viewer is closed first, so the same step reopens the preview file rather than activating
    // the open viewer.
    viewer->close();
    ASSERT_TRUE(testsupport::PumpUntil([] { return Viewers().empty(); }, 60s));
    // The file is overwritten with text. The unchanged step reuses it without reading the data, so
    // the viewer must load the broken file.
    std::ofstream(preview, std::ios::binary | std::ios::trunc) << "no raster layer here\n";
    Preview(d, 20);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return !boxes.Calls().empty(); }, 20s));
    EXPECT_EQ(boxes.Calls()[0].text,
              "Error opening file !\n" + preview + "\nNot a raster layer file, or its layer records are broken");
    ASSERT_TRUE(testsupport::PumpUntil([&] { return Viewers().empty(); }, 60s));
    EXPECT_TRUE(d->Control(D::IDC_PREVIEW)->isEnabled());
    // Close still deletes the preview, even after the viewer failed to load it.
    Click(d, D::IDC_CLOSE);
    testsupport::PumpUntil([] { return false; }, 50ms);
    EXPECT_FALSE(Exists(preview));
}
