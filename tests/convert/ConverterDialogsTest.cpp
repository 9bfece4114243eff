// The ASCII import, ASCII export and bitmap import dialogs, driven offscreen: their
// controls, refusals told in boxes (answered, never shown), and jobs to the end; and
// every conversion dialog that puts controls of its own in a template's places shows
// all of them.

#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "TextsVisible.h"
#include "ExternFunction.h"
#include "FuseFolder.h"
#include "ImportExportDlg.h"
#include "PlacedControls.h"
#include "PumpUntil.h"
#include "ResultViewers.h"
#include "TempDir.h"
#include "ascii/AsciiExportDlg.h"
#include "ascii/AsciiImportDlg.h"
#include "bmp/BmpImportDlg.h"
#include "ceos/CeosInfoDlg.h"
#include "complex/ComplexDlg.h"
#include "dialogs/FileMasks.h"
#include "dialogs/FileParamsDialog.h"
#include "dialogs/InFileCtrl.h"
#include "dialogs/InfoFileDialog.h"
#include "jobs/MeterDialog.h"
#include "layer/DataTypes.h"
#include "layer/RDPLayer.h"
#include "platform/dialogs/Dialog.h"
#include "platform/dialogs/MessageBox.h"
#include "typechange/TypeChangeDlg.h"

using namespace std::chrono_literals;

namespace {

// Each call to the result opener is recorded here as a file and its stretch value, so tests can
// check what a finished job asked to open.
std::mutex g_openedMutex;
std::vector<std::pair<std::string, int>> g_opened;

// Installed as the result opener in SetUp. Appends under the mutex so the recording and the test's
// reads of the list do not race.
void RecordOpen(const std::string& file, int stretch)
{
    std::lock_guard<std::mutex> lock(g_openedMutex);
    g_opened.push_back({file, stretch});
}

// Returns a copy taken under the lock, so callers compare a snapshot rather than the live list.
std::vector<std::pair<std::string, int>> Opened()
{
    std::lock_guard<std::mutex> lock(g_openedMutex);
    return g_opened;
}

bool Exists(const std::string& path)
{
    // F_OK only checks existence, so a folder counts as existing too.
    return ::access(path.c_str(), F_OK) == 0;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Walks every top-level widget and keeps the last visible plat::Dialog whose title passes
// TitleShows for title. With needs nonzero, the dialog must also have a control with that id; 0
// means any id is acceptable.
plat::Dialog* FindWindow(const std::string& title, unsigned needs = 0)
{
    plat::Dialog* found = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* d = dynamic_cast<plat::Dialog*>(w);
        if (d && d->isVisible() && testsupport::TitleShows(d->windowTitle(), title) && (needs == 0 || d->Control(needs)))
            found = d;
    }
    return found;
}

void Click(plat::Dialog* d, unsigned id)
{
    // ASSERT_NE only returns from Click, so the calling test carries on after a missing control,
    // with the failure recorded.
    ASSERT_NE(d->Control(id), nullptr);
    qobject_cast<QAbstractButton*>(d->Control(id))->click();
}

void Shot(QWidget* w, const char* name)
{
    // Screenshots are written only when SUITE_SHOT_DIR is set. Otherwise nothing is saved.
    if (const char* shots = std::getenv("SUITE_SHOT_DIR"))
        w->grab().save(QString::fromStdString(std::string(shots) + "/" + name));
}

// Waits for the progress window titled title to finish, then presses button.
bool FinishJob(const std::string& title, unsigned button)
{
    plat::Dialog* meter = nullptr;
    // The window is searched again on every pass because the progress window appears only after
    // the job starts. Success requires that the window exists and that its button has become
    // visible. After 20 seconds without that, FinishJob returns false without clicking.
    const bool done = testsupport::PumpUntil(
        [&] {
            meter = FindWindow(title, button);
            return meter && meter->Control(button)->isVisible();
        },
        20s);
    if (!done)
        return false;
    Click(meter, button);
    return true;
}

// Routes result openings into g_opened for each test. TearDown closes any converter dialog a test
// left open, so later tests find only their own windows.
class ConverterDialogsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetResultOpener(RecordOpen);
        std::lock_guard<std::mutex> lock(g_openedMutex);
        // Cleared after the opener is set, so each test starts with an empty record.
        g_opened.clear();
    }
    void TearDown() override
    {
        // Clicks control 2 on each visible dialog with one of these titles until none is found.
        // Dialogs that a failed assertion left open are closed this way too.
        for (const char* title : {"Import ASCII", "Export ASCII", "BMP Import"})
            while (plat::Dialog* d = FindWindow(title))
                Click(d, 2);
        // The predicate never holds, so this simply pumps events for 50 ms to let the closes take
        // effect before the opener is reset.
        testsupport::PumpUntil([] { return false; }, 50ms);
        SetResultOpener(nullptr);
    }
    std::string Write(const std::string& name, const std::string& bytes)
    {
        const std::string path = m_dir.File(name);
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    testsupport::TempDir m_dir;
};

// A 24-bit (or 8-bit) bitmap of width x height, bottom-up, 40-byte header.
std::string Bitmap(int bits, int width, int height)
{
    // Rows are padded to a multiple of 4 bytes. For example, 3 pixels at 24 bits is 9 bytes, and
    // (9 + 3) / 4 * 4 gives 12.
    const int row = (width * bits / 8 + 3) / 4 * 4;
    // An 8-bit bitmap carries a 256-entry palette of 4 bytes each, 1024 bytes in total, between
    // the headers and the pixels.
    const int table = bits == 8 ? 1024 : 0;
    // 54 bytes cover the 14-byte file header and the 40-byte information header.
    std::string b(std::size_t(54 + table + row * height), '\0');
    // Writes v little-endian into n bytes starting at offset at.
    auto put = [&](std::size_t at, std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            b[at + std::size_t(i)] = char(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put(2, std::uint32_t(b.size()), 4);
    put(10, std::uint32_t(54 + table), 4);
    put(14, 40, 4);
    put(18, std::uint32_t(width), 4);
    // A positive height marks the rows as stored bottom-up.
    put(22, std::uint32_t(height), 4);
    put(26, 1, 2);
    // Offset 28 holds the bits per pixel. Offset 30, the compression field, stays zero here; the
    // refusal test changes both bytes.
    put(28, std::uint32_t(bits), 2);
    // The palette and the pixels get a varying pattern so the data is not all zeros; char(i * 7)
    // wraps around.
    for (std::size_t i = 54; i < b.size(); ++i)
        b[i] = char(i * 7);
    return b;
}

}  // namespace

TEST_F(ConverterDialogsTest, AsciiImportRefusalsStatisticsAndJob)
{
    // Two points, (1, 1, 5.0) and (3, 2, 7.5), give X from 1 to 3, Y from 1 to 2 and Z from 5.0 to
    // 7.5.
    const std::string in = Write("points.txt", "1 1 5.0\n3 2 7.5\n"), out = m_dir.File("grid.rdp");
    plat::ScopedMessageBoxAnswerer boxes(plat::IDOK);
    // A return value of 1 means the dialog opened. The BMP refusals further down expect 0 and no
    // dialog.
    ASSERT_EQ(LaunchAsciiImport(out.c_str(), in.c_str()), 1);
    plat::Dialog* d = FindWindow("Import ASCII");
    ASSERT_NE(d, nullptr);
    const unsigned combos[3] = {CAsciiImportDlg::IDC_COLUMN_A, CAsciiImportDlg::IDC_COLUMN_B,
                                CAsciiImportDlg::IDC_COLUMN_C};
    for (unsigned id : combos) {
        auto* box = d->ControlAs<QComboBox>(id);
        // Each column combo starts with no selection and offers the roles X, Y and Z in that
        // order.
        EXPECT_EQ(box->currentIndex(), -1);
        ASSERT_EQ(box->count(), 3);
        EXPECT_EQ(box->itemText(0).toStdString(), "X");
        EXPECT_EQ(box->itemText(2).toStdString(), "Z");
    }
    // Before Statistics is pressed the figures are still zero. The label is checked with its
    // spelling exactly as shown.
    EXPECT_EQ(d->ControlText(CAsciiImportDlg::IDC_MAX_C), "0");
    EXPECT_EQ(d->ControlText(CAsciiImportDlg::IDC_STATISTICS), "Statictics");
    Click(d, CAsciiImportDlg::IDC_STATISTICS);
    EXPECT_EQ(d->ControlText(CAsciiImportDlg::IDC_MIN_A), "1");
    EXPECT_EQ(d->ControlText(CAsciiImportDlg::IDC_MAX_A), "3");
    EXPECT_EQ(d->ControlText(CAsciiImportDlg::IDC_MAX_C), "7.5");
    EXPECT_TRUE(d->ControlAs<QLineEdit>(CAsciiImportDlg::IDC_MIN_B)->isReadOnly());
    Shot(d, "ascii_import_dialog.png");

    // roles holds the index chosen in each of the three column combos, with -1 meaning none
    // selected.
    struct Case {
        int roles[3];
        const char* text;
    };
    // Each refusal must raise exactly one box with an empty caption. Repeated roles, even repeated
    // -1, give the different-columns message, one unselected role gives "Unable convert", and X
    // taken from column C is refused by its minimum.
    const Case refusals[] = {
        {{0, 0, 2}, "It is neccesary to select different columns"},
        {{-1, -1, 2}, "It is neccesary to select different columns"},
        {{0, 1, -1}, "Unable convert"},
        {{2, 1, 0}, "Invalid MinX"},  // X is column C: 5.0 at least
    };
    for (const Case& c : refusals) {
        SCOPED_TRACE(c.text);
        for (int i = 0; i < 3; ++i)
            d->ControlAs<QComboBox>(combos[i])->setCurrentIndex(c.roles[i]);
        const std::size_t before = boxes.Calls().size();
        Click(d, CAsciiImportDlg::IDC_EXECUTE);
        ASSERT_EQ(boxes.Calls().size(), before + 1);
        EXPECT_EQ(boxes.Calls().back().text, c.text);
        EXPECT_EQ(boxes.Calls().back().caption, "");
    }
    EXPECT_FALSE(Exists(out));

    // Index i in combo i maps column A to X, B to Y and C to Z.
    for (int i = 0; i < 3; ++i)
        d->ControlAs<QComboBox>(combos[i])->setCurrentIndex(i);
    Click(d, CAsciiImportDlg::IDC_EXECUTE);
    // The progress window has a title of its own, different from the dialog's, and the job must
    // end with a View button.
    ASSERT_TRUE(FinishJob("Импорт ASCII", CMeterDialog::IDC_VIEW));
    // The committed output is opened once, with stretch value 2.
    EXPECT_EQ(Opened(), (std::vector<std::pair<std::string, int>>{{out, 2}}));
    CRDPLayer layer;
    ASSERT_NE(layer.OpenLayer(out.c_str(), 0), nullptr);
    // A width of 3 and a height of 2 match X spanning 1 to 3 and Y spanning 1 to 2 in steps of
    // one.
    EXPECT_EQ(layer.Width(), 3);
    EXPECT_EQ(layer.Height(), 2);
    EXPECT_EQ(layer.Type(), FLOAT32);
    // The dialog stays open for another import.
    EXPECT_EQ(FindWindow("Import ASCII"), d);
}

// The points file on a file system whose reads fail with EIO from its middle for a
// while (a network or a removable disk), then read again. While they fail, Statistics
// and Execute tell the file and the reason in a box, the figures shown stay, and no job
// starts: the layer the import was to replace stays. Once the file reads again, the
// import makes the whole grid.
TEST_F(ConverterDialogsTest, AsciiImportTellsAScanThatFailsAndBuildsNothingFromIt)
{
    const std::string root = m_dir.File("served"), failing = m_dir.File("reads-fail");
    std::filesystem::create_directory(root);
    // 30,000 lines of "x y z" make the file large enough that byte 200000 lies within it.
    const int columns = 200, rows = 150;  // about 400 kB of points
    std::string points;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x)
            points += std::to_string(x) + " " + std::to_string(y) + " " + std::to_string((x + y) % 7) + ".5\n";
    std::ofstream(root + "/points.txt", std::ios::binary) << points;
    // The root folder is served through FUSE at the mount point. Reads of points.txt past byte
    // 200000 fail with EIO while the file named failing exists.
    testsupport::FuseFolder fuse(root, m_dir.File("mount"), {.eio = {"points.txt:200000"}, .eioWhen = failing});
    if (!fuse.Mounted())
        GTEST_SKIP() << "no FUSE file system here: " << fuse.Why();
    // The output already holds "old layer", so any job that started would show up as a changed
    // file.
    const std::string in = fuse.Path() + "/points.txt", out = Write("grid.rdp", "old layer");
    plat::ScopedMessageBoxAnswerer boxes(plat::IDOK);
    ASSERT_EQ(LaunchAsciiImport(out.c_str(), in.c_str()), 1);
    plat::Dialog* d = FindWindow("Import ASCII");
    ASSERT_NE(d, nullptr);
    const unsigned combos[3] = {CAsciiImportDlg::IDC_COLUMN_A, CAsciiImportDlg::IDC_COLUMN_B,
                                CAsciiImportDlg::IDC_COLUMN_C};
    for (int i = 0; i < 3; ++i)
        d->ControlAs<QComboBox>(combos[i])->setCurrentIndex(i);
    // Joins the six min and max fields into one string, so that one comparison covers every figure
    // shown.
    const auto figures = [&] {
        std::string all;
        for (unsigned id : {CAsciiImportDlg::IDC_MIN_A, CAsciiImportDlg::IDC_MAX_A, CAsciiImportDlg::IDC_MIN_B,
                            CAsciiImportDlg::IDC_MAX_B, CAsciiImportDlg::IDC_MIN_C, CAsciiImportDlg::IDC_MAX_C})
            all += d->ControlText(id) + " ";
        return all;
    };
    const std::string shown = figures();
    // Creating the marker file starts the failing reads.
    std::ofstream(failing).close();
    for (unsigned button : {CAsciiImportDlg::IDC_STATISTICS, CAsciiImportDlg::IDC_EXECUTE}) {
        SCOPED_TRACE(button == CAsciiImportDlg::IDC_EXECUTE ? "Execute" : "Statistics");
        const std::size_t before = boxes.Calls().size();
        Click(d, button);
        ASSERT_EQ(boxes.Calls().size(), before + 1);
        const plat::MessageBoxCall box = boxes.Calls().back();
        // The box names the file and gives the EIO text from strerror, ending with a full stop.
        EXPECT_EQ(box.text, "File \"" + in + "\": " + std::strerror(EIO) + ".");
        // The low four bits of the box type hold the button set, which must be OK alone.
        EXPECT_EQ(box.type & 0xF, plat::MB_OK);
        EXPECT_EQ(figures(), shown);
    }
    // Pumps events for 200 ms so that a job wrongly started would have time to open its progress
    // window.
    testsupport::PumpUntil([] { return false; }, 200ms);
    EXPECT_EQ(FindWindow("Импорт ASCII"), nullptr) << "a job started from a scan that failed";
    EXPECT_EQ(ReadAll(out), "old layer");

    // Removing the marker lets reads succeed again for the next Execute.
    std::filesystem::remove(failing);
    Click(d, CAsciiImportDlg::IDC_EXECUTE);
    ASSERT_TRUE(FinishJob("Импорт ASCII", CMeterDialog::IDC_VIEW));
    // Execute scans the file again: x runs 0 to 199, y runs 0 to 149, and z is (x + y) % 7 plus
    // .5, so it runs 0.5 to 6.5.
    EXPECT_EQ(figures(), "0 199 0 149 0.5 6.5 ");
    CRDPLayer layer;
    ASSERT_NE(layer.OpenLayer(out.c_str(), 0), nullptr);
    EXPECT_EQ(layer.Width(), columns);
    EXPECT_EQ(layer.Height(), rows);
}

TEST_F(ConverterDialogsTest, AsciiExportLayoutsAndDelimiters)
{
    const std::string in = m_dir.File("layer.rdp"), out = m_dir.File("out.txt");
    {
        CRDPLayer layer;
        // A 2 x 2 UINT8 layer holding 1, 2 on row 0 and 3, 4 on row 1.
        ASSERT_NE(layer.CreateLayer(in.c_str(), 2, 2, UINT8, 0), nullptr);
        const unsigned char values[4] = {1, 2, 3, 4};
        for (int y = 0; y < 2; ++y)
            std::memcpy(layer.Rows()[y], values + 2 * y, 2);
        layer.CloseLayer();
    }
    plat::ScopedMessageBoxAnswerer boxes(plat::IDOK);
    ASSERT_EQ(LaunchAsciiExport(out.c_str(), in.c_str()), 1);
    plat::Dialog* d = FindWindow("Export ASCII");
    ASSERT_NE(d, nullptr);
    auto radio = [&](unsigned id) { return d->ControlAs<QRadioButton>(id); };
    // The defaults are the three-column layout with a space delimiter.
    EXPECT_TRUE(radio(CAsciiExportDlg::IDC_COLUMNS)->isChecked());
    EXPECT_TRUE(radio(CAsciiExportDlg::IDC_SPACE)->isChecked());
    EXPECT_EQ(radio(CAsciiExportDlg::IDC_OTHER)->text().toStdString(), "Other...");
    EXPECT_EQ(radio(CAsciiExportDlg::IDC_COLUMNS)->text().toStdString(), "Three columns ( X Y Z)");
    Shot(d, "ascii_export_dialog.png");
    struct Case {
        unsigned layout, delimiter;
        const char* other;
        const char* text;
    };
    // The column layout writes one "x y z" line per cell with x varying fastest. The matrix layout
    // writes one line per row, and "Other..." puts the typed text between the values.
    const Case cases[] = {
        {CAsciiExportDlg::IDC_COLUMNS, CAsciiExportDlg::IDC_SPACE, "", "0 0 1\n1 0 2\n0 1 3\n1 1 4\n"},
        {CAsciiExportDlg::IDC_MATRIX, CAsciiExportDlg::IDC_TAB, "", "1\t2\n3\t4\n"},
        {CAsciiExportDlg::IDC_MATRIX, CAsciiExportDlg::IDC_COMMA, "", "1,2\n3,4\n"},
        {CAsciiExportDlg::IDC_COLUMNS, CAsciiExportDlg::IDC_OTHER, "; ", "0; 0; 1\n1; 0; 2\n0; 1; 3\n1; 1; 4\n"},
    };
    const std::string title = "Export into ASCII: " + in + " -> " + out;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ::unlink(out.c_str());
        radio(c.layout)->setChecked(true);
        radio(c.delimiter)->setChecked(true);
        d->SetControlText(CAsciiExportDlg::IDC_OTHER_TEXT, c.other);
        Click(d, CAsciiExportDlg::IDC_EXECUTE);
        // An export ends with an OK button rather than View, and Opened() stays empty.
        ASSERT_TRUE(FinishJob(title, CMeterDialog::IDC_OK));
        EXPECT_EQ(ReadAll(out), c.text);
    }
    EXPECT_TRUE(boxes.Calls().empty());

    // "Other..." with nothing typed would run the values together: refused, nothing written.
    ::unlink(out.c_str());
    // The refusal box has the export caption and is owned by the dialog. No progress window
    // appears, no file is written, and the dialog stays open.
    radio(CAsciiExportDlg::IDC_OTHER)->setChecked(true);
    d->SetControlText(CAsciiExportDlg::IDC_OTHER_TEXT, "");
    Click(d, CAsciiExportDlg::IDC_EXECUTE);
    ASSERT_EQ(boxes.Calls().size(), 1u);
    EXPECT_EQ(boxes.Calls()[0].text,
              "Enter the delimiter beside \"Other...\":\nvalues without one would run together.");
    EXPECT_EQ(boxes.Calls()[0].caption, "Export into ASCII");
    EXPECT_TRUE(boxes.Calls()[0].owned);
    testsupport::PumpUntil([] { return false; }, 100ms);
    EXPECT_EQ(FindWindow(title), nullptr);
    EXPECT_FALSE(Exists(out));
    EXPECT_EQ(FindWindow("Export ASCII"), d);
    EXPECT_TRUE(Opened().empty());
}

// The launching dialog asked about the output once: a second Execute, which would
// replace what the first wrote, asks again.
TEST_F(ConverterDialogsTest, ASecondExecuteAsksBeforeReplacingTheFirstOnesFile)
{
    // The output exists before launch, and the first Execute must still write it without asking,
    // even though the answerer would say No.
    const std::string in = m_dir.File("layer.rdp"), out = Write("out.txt", "old text");
    {
        CRDPLayer layer;
        ASSERT_NE(layer.CreateLayer(in.c_str(), 2, 1, UINT8, 0), nullptr);
        layer.CloseLayer();
    }
    const std::string title = "Export into ASCII: " + in + " -> " + out;
    ASSERT_EQ(LaunchAsciiExport(out.c_str(), in.c_str()), 1);
    plat::Dialog* d = FindWindow("Export ASCII");
    ASSERT_NE(d, nullptr);
    {
        plat::ScopedMessageBoxAnswerer boxes(plat::IDNO);
        Click(d, CAsciiExportDlg::IDC_EXECUTE);
        ASSERT_TRUE(FinishJob(title, CMeterDialog::IDC_OK));
        EXPECT_TRUE(boxes.Calls().empty());
        // A 2 x 1 layer created without data exports as zeros: "0 0 0" and "1 0 0".
        EXPECT_EQ(ReadAll(out), "0 0 0\n1 0 0\n");
    }
    // The file is rewritten so that a second export which replaced it would be seen.
    std::ofstream(out, std::ios::binary) << "the first export";
    {
        plat::ScopedMessageBoxAnswerer boxes(plat::IDNO);
        Click(d, CAsciiExportDlg::IDC_EXECUTE);
        // The second Execute asks with a yes/no question box. Answering No starts nothing, and the
        // file keeps its contents.
        ASSERT_EQ(boxes.Calls().size(), 1u);
        EXPECT_EQ(boxes.Calls()[0].text, "File with name " + out + " already exists.\nReplace it?");
        EXPECT_EQ(boxes.Calls()[0].type, plat::MB_YESNO | plat::MB_ICONQUESTION);
    }
    testsupport::PumpUntil([] { return false; }, 200ms);
    EXPECT_EQ(ReadAll(out), "the first export");
    {
        // Answering Yes lets the job run and replace the file with a fresh export.
        plat::ScopedMessageBoxAnswerer boxes(plat::IDYES);
        Click(d, CAsciiExportDlg::IDC_EXECUTE);
        ASSERT_TRUE(FinishJob(title, CMeterDialog::IDC_OK));
        EXPECT_EQ(boxes.Calls().size(), 1u);
    }
    EXPECT_EQ(ReadAll(out), "0 0 0\n1 0 0\n");
}

TEST_F(ConverterDialogsTest, BmpImportRefusals)
{
    // Byte 28 holds the bits per pixel; setting it to 4 makes a 4-bit bitmap.
    std::string four = Bitmap(24, 3, 2);
    four[28] = 4;
    // Byte 30 is the compression field; 1 in an 8-bit file asks for RLE8.
    std::string rle = Bitmap(8, 3, 2);
    rle[30] = 1;
    struct Case {
        const char* name;
        std::string file;
        std::string text;
    };
    const std::string missing = m_dir.File("missing.bmp");
    const std::vector<Case> cases = {
        {"missing", missing, "Unable to open file " + missing + "\nNo such file or directory"},
        {"not a bitmap", Write("text.bmp", "hello, world, this is no bitmap at all........................"),
         "Invalid format of the input file\n" + m_dir.File("text.bmp") +
             "\nThe file does not begin with \"BM\": it is not a bitmap."},
        {"4 bits", Write("four.bmp", four),
         "Unsupported data type\n" + m_dir.File("four.bmp") + "\n4 bits per pixel are not supported."},
        {"run-length", Write("rle.bmp", rle),
         "Unsupported data type\n" + m_dir.File("rle.bmp") + "\nRun-length compression (RLE8) is not supported."},
        {"truncated", Write("short.bmp", Bitmap(24, 3, 2).substr(0, 60)),
         "Invalid format of the input file\n" + m_dir.File("short.bmp") +
             "\nThe file is cut short at byte 60, inside its pixel rows (2 rows of 12 bytes from byte 54)."},
        {"headers cut short", Write("head.bmp", Bitmap(24, 3, 2).substr(0, 30)),
         "Invalid format of the input file\n" + m_dir.File("head.bmp") +
             "\nThe file is cut short at byte 30, inside its information header."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plat::ScopedMessageBoxAnswerer boxes(plat::IDOK);
        // A refused file gives a return value of 0, exactly one box, and no dialog.
        EXPECT_EQ(LaunchBmpImport(c.file.c_str(), m_dir.File("out.rdp").c_str()), 0);
        ASSERT_EQ(boxes.Calls().size(), 1u);
        EXPECT_EQ(boxes.Calls()[0].text, c.text);
        EXPECT_EQ(boxes.Calls()[0].caption, "Importing bitmap");
        // Every refusal in the form of every converter's failure.
        EXPECT_EQ(boxes.Calls()[0].type, plat::MB_OK | plat::MB_ICONEXCLAMATION);
        EXPECT_EQ(FindWindow("BMP Import"), nullptr);
    }
}

TEST_F(ConverterDialogsTest, BmpImportEightBitAndColour)
{
    plat::ScopedMessageBoxAnswerer boxes(plat::IDOK);
    {
        SCOPED_TRACE("8 bits");
        const std::string in = Write("pal.bmp", Bitmap(8, 5, 2)), out = m_dir.File("pal.rdp");
        ASSERT_EQ(LaunchBmpImport(in.c_str(), out.c_str()), 1);
        plat::Dialog* d = FindWindow("BMP Import");
        ASSERT_NE(d, nullptr);
        // An 8-bit file is reported as 256 colours and is imported into the single named output,
        // opened with stretch value 0.
        EXPECT_EQ(d->ControlText(CBmpImportDlg::IDC_FILE_SIZE), "5 x 2");
        EXPECT_EQ(d->ControlText(CBmpImportDlg::IDC_FILE_TYPE), "8 bit, 256 Colors");
        Shot(d, "bmp_import_8bit.png");
        Click(d, CBmpImportDlg::IDC_EXECUTE);
        ASSERT_TRUE(FinishJob("Importing bitmap", CMeterDialog::IDC_VIEW));
        EXPECT_EQ(Opened(), (std::vector<std::pair<std::string, int>>{{out, 0}}));
        Click(d, CBmpImportDlg::IDC_CLOSE);
    }
    {
        SCOPED_TRACE("24 bits");
        {
            // Clears the 8-bit run's opening so the 24-bit check compares only its own openings.
            std::lock_guard<std::mutex> lock(g_openedMutex);
            g_opened.clear();
        }
        const std::string in = Write("rgb.bmp", Bitmap(24, 4, 3)), out = m_dir.File("scene.rdp");
        ASSERT_EQ(LaunchBmpImport(in.c_str(), out.c_str()), 1);
        plat::Dialog* d = FindWindow("BMP Import");
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->ControlText(CBmpImportDlg::IDC_FILE_SIZE), "4 x 3");
        EXPECT_EQ(d->ControlText(CBmpImportDlg::IDC_FILE_TYPE), "24 bit, 16M True Color");
        Shot(d, "bmp_import_24bit.png");
        // The blue file is renamed by the user before Execute.
        const std::vector<std::string> want = {m_dir.File("scene_R.rdp"), m_dir.File("scene_G.rdp"),
                                               m_dir.File("blue.rdp")};
        // Finds the blue output's field by the name derived from the output, scene_B.rdp, since no
        // control id is used for it.
        QList<QLineEdit*> edits = d->findChildren<QLineEdit*>();
        QLineEdit* blue = nullptr;
        for (QLineEdit* e : edits)
            if (e->text() == "scene_B.rdp")
                blue = e;
        ASSERT_NE(blue, nullptr);
        blue->setText("blue.rdp");
        Click(d, CBmpImportDlg::IDC_EXECUTE);
        ASSERT_TRUE(FinishJob("Importing bitmap", CMeterDialog::IDC_VIEW))
            << (boxes.Calls().empty() ? std::string("no box") : boxes.Calls().back().text);
        std::vector<std::pair<std::string, int>> opened;
        for (const std::string& name : want)
            opened.push_back({name, 0});
        // Three layers are written and opened in R, G, B order, using the renamed blue file, while
        // the output name itself is never created.
        EXPECT_EQ(Opened(), opened);
        for (const std::string& name : want) {
            CRDPLayer layer;
            ASSERT_NE(layer.OpenLayer(name.c_str(), 0), nullptr) << name;
            EXPECT_EQ(layer.Width(), 4);
            EXPECT_EQ(layer.Height(), 3);
        }
        EXPECT_FALSE(Exists(out));
    }
}

TEST_F(ConverterDialogsTest, EveryPlaceholderIsFilledWithAShownControl)
{
    plat::ScopedMessageBoxAnswerer boxes(plat::IDOK);
    // Clicks control 2 when a dialog was found, then pumps for 20 ms so the window is gone before
    // the next launch.
    const auto close = [](plat::Dialog* d) {
        if (d)
            Click(d, 2);
        testsupport::PumpUntil([] { return false; }, 20ms);
    };

    // Both the full and the short Import / Export launches are checked against the same template.
    for (int full : {0, 1}) {
        if (full)
            ExternFunction().LaunchImport(nullptr);
        else
            ExternFunction().LaunchImportShort(nullptr);
        plat::Dialog* d = FindWindow("Import / Export");
        testsupport::ExpectPlacedControlsVisible(d, CImportExportDlg::Template());
        close(d);
    }

    // The BMP dialog is checked with an 8-bit input and with a 24-bit input.
    for (int bits : {8, 24}) {
        const std::string bmp = Write("in" + std::to_string(bits) + ".bmp", Bitmap(bits, 2, 2));
        ASSERT_EQ(LaunchBmpImport(bmp.c_str(), m_dir.File("out.rdp").c_str()), 1);
        plat::Dialog* d = FindWindow("BMP Import");
        testsupport::ExpectPlacedControlsVisible(d, CBmpImportDlg::Template());
        close(d);
    }

    ExternFunction().LaunchComplex();
    plat::Dialog* complex = FindWindow("Operations with complex files");
    testsupport::ExpectPlacedControlsVisible(complex, CComplexDlg::Template());
    close(complex);

    ExternFunction().LaunchTypeChange();
    plat::Dialog* typeChange = FindWindow("Change data type");
    testsupport::ExpectPlacedControlsVisible(typeChange, CTypeChangeDlg::Template());
    close(typeChange);

    // This dialog is checked by showing it and testing its tree and list directly, not against a
    // template.
    CFileParamsDialog params;
    params.Create(nullptr);
    params.Window()->show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(params.LayerTree()->isVisible());
    EXPECT_TRUE(params.ParamList()->isVisible());
    params.Destroy();

    CInfoFileDialog files(1, nullptr, nullptr, 0, DefaultLayerFilter().c_str(), {});
    files.Create(nullptr);
    files.Window()->show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(files.Browser()->isVisible());
    files.Destroy();

    // The CEOS information dialog is shown with a leader file name set, then its placed controls
    // are checked.
    CCeosInfoDlg info;
    info.SetLeaderFile(m_dir.File("lea_01.001"));
    info.Show();
    testsupport::ExpectPlacedControlsVisible(info.Window(), CCeosInfoDlg::Template());
}
