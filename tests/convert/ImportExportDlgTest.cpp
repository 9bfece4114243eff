/*
 * Tests the Import / Export dialog: the launchers' short and full format lists, the output formats
 * each input offers, picking files through canned file-dialog answers, how the output name and
 * folder follow the chosen formats, and the checks and questions before a conversion starts. The
 * fixture swaps the raw-to-layer converter entry for Record, so pressing Execute only logs the
 * input and output paths in g_calls. TearDown puts the previous entry back and closes any dialog
 * still shown. Expected combo positions come from BuildInputList and BuildOutputList, so
 * reordering the format tables does not break the tests.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/dialogs/Dialog.h"
#include "platform/dialogs/FileDialog.h"
#include "FormatTable.h"
#include "ImpExpDispatch.h"
#include "ExternFunction.h"
#include "ImportExportDlg.h"
#include "platform/dialogs/MessageBox.h"
#include "ModalDriver.h"
#include "PumpUntil.h"
#include "TempDir.h"

using namespace std::chrono_literals;

namespace {

// One logged converter call: its two path arguments, held as strings so they outlive the caller's
// buffers.
struct Call {
    std::string first, second;
};
// Shared by Record and the tests. SetUp clears it, so each test counts only its own calls.
std::vector<Call> g_calls;

// Takes the converter's place for raw to layer. It logs the two paths and returns 1 on every call,
// and the "both fine" step expects no message box after it.
int Record(const char* first, const char* second)
{
    g_calls.push_back({first, second});
    return 1;
}

// Creates the file, or truncates it to one byte. Only its existence matters to the dialog's
// checks, not its content.
void Touch(const std::string& path)
{
    std::ofstream(path) << "x";
}

// Item texts in combo order, for checking the label shown at a given position.
std::vector<std::string> Items(QComboBox* combo)
{
    std::vector<std::string> items;
    for (int i = 0; i < combo->count(); ++i)
        items.push_back(combo->itemText(i).toStdString());
    return items;
}

// Each item's data read as an int. Comparing this with Codes(FormatList) checks that the combo
// lists the same format codes in the same order.
std::vector<int> Codes(QComboBox* combo)
{
    std::vector<int> codes;
    for (int i = 0; i < combo->count(); ++i)
        codes.push_back(combo->itemData(i).toInt());
    return codes;
}

// Lets both sides of an EXPECT_EQ be vectors of int, whether the source is a combo or a format
// list.
std::vector<int> Codes(const FormatList& list)
{
    return list.codes;
}

// Where the dialog, opened with the short list, shows an input code, and an export of
// the layer file.
int InputAt(int code)
{
    // The dialog in these tests opens with the short list, so positions come from the same list
    // the combo is filled from.
    return BuildInputList(false).PositionOf(code);
}
int ExportAt(int code)
{
    // The outputs offered when the input is a layer file, in combo order.
    return BuildOutputList(FORMAT_RDP, false).PositionOf(code);
}

class ImportExportDlgTest : public ::testing::Test {
protected:
    // Installs Record and keeps the entry it replaces. TearDown needs that entry to restore the
    // real converter for later tests.
    void SetUp() override
    {
        g_calls.clear();
        m_previous = SetConverterEntry(FORMAT_RAW, FORMAT_RDP, Record);
    }
    // The order matters: the entry is restored first, then leftover dialogs are closed. The
    // launcher test leaves two dialogs open. The 20ms pump runs the event loop for the whole time,
    // because its predicate never becomes true, so the close notices are handled before the next
    // test.
    void TearDown() override
    {
        SetConverterEntry(FORMAT_RAW, FORMAT_RDP, m_previous);
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = dynamic_cast<plat::Dialog*>(w); d && d->isVisible() && d->windowTitle() == "Import / Export")
                qobject_cast<QPushButton*>(d->Control(CImportExportDlg::IDC_CLOSE))->click();
        testsupport::PumpUntil([] { return false; }, 20ms);
    }

    // A dialog the launcher made: a visible "Import / Export" window other than `other`.
    static plat::Dialog* Shown(plat::Dialog* other = nullptr)
    {
        // Dialogs are matched by title and visibility among the top-level widgets. `other` lets
        // the second launcher's dialog be told apart from the first.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = dynamic_cast<plat::Dialog*>(w);
                d && d != other && d->isVisible() && d->windowTitle() == "Import / Export")
                return d;
        return nullptr;
    }

    // Made with new and not deleted here. Each test ends it with OnClose or Escape, or leaves it
    // to TearDown. A failed Create is reported without stopping the test.
    CImportExportDlg* Open(bool full)
    {
        auto* dlg = new CImportExportDlg;
        dlg->SetFullList(full ? 1 : 0);
        EXPECT_TRUE(dlg->Create(nullptr));
        return dlg;
    }

    // Finds a combo in the dialog's window by its control id.
    static QComboBox* Combo(CImportExportDlg* dlg, unsigned id) { return dlg->Window()->ControlAs<QComboBox>(id); }

    // Picks path through the control's browse button under filter index filter.
    static void Pick(CInFileCtrl& ctrl, const std::string& path, int filter)
    {
        // A canned answer: accepted, one path, and a filter index. Callers pass the combo position
        // plus one, e.g. InputAt(FORMAT_RAW) + 1.
        plat::FileDialogResult answer;
        answer.ok = true;
        answer.paths = {path};
        answer.filterIndex = filter;
        // Only while this object lives does OnBrowse get the canned answer instead of showing a
        // file dialog.
        plat::ScopedFileDialogAnswerer answerer(answer);
        ctrl.OnBrowse();
        // The choice reaches the dialog as a posted notice.
        testsupport::PumpUntil([] { return false; }, 20ms);
    }

    // A fresh temporary folder per test. File() builds paths inside it.
    testsupport::TempDir m_dir;
    // The converter entry in place before SetUp. It is restored in TearDown.
    ConverterEntry m_previous = nullptr;
};

TEST_F(ImportExportDlgTest, LaunchersShowTheShortOrTheFullListAndTheOutputsOfTheInput)
{
    // Opens a dialog with no parent. It is found afterwards by title through Shown().
    ExternFunction().LaunchImportShort(nullptr);
    plat::Dialog* shortDlg = Shown();
    ASSERT_NE(shortDlg, nullptr);
    auto* inputs = shortDlg->ControlAs<QComboBox>(CImportExportDlg::IDC_INPUT_FORMAT);
    auto* outputs = shortDlg->ControlAs<QComboBox>(CImportExportDlg::IDC_OUTPUT_FORMAT);
    EXPECT_EQ(Codes(inputs), Codes(BuildInputList(false)));
    EXPECT_EQ(Items(inputs)[std::size_t(InputAt(FORMAT_TIFF))], "Format TIFF  (*.tif)");
    EXPECT_EQ(inputs->currentIndex(), 0);
    // The first input, selected by default at index 0, offers a single output code.
    EXPECT_EQ(Codes(outputs), (std::vector<int>{7}));
    EXPECT_EQ(outputs->toolTip().toStdString(), "Выбор типа внешнего файла");
    EXPECT_TRUE(shortDlg->Control(CImportExportDlg::IDC_ADVANCED)->isEnabled());
    // A screenshot is saved only when the environment names a folder for it.
    if (const char* shots = std::getenv("SUITE_SHOT_DIR"))
        shortDlg->grab().save(QString::fromStdString(std::string(shots) + "/import_export_dialog.png"));

    // The short dialog is still open, so Shown(shortDlg) is needed to reach the new full-list one.
    ExternFunction().LaunchImport(nullptr);
    plat::Dialog* fullDlg = Shown(shortDlg);
    ASSERT_NE(fullDlg, nullptr);
    EXPECT_EQ(Codes(fullDlg->ControlAs<QComboBox>(CImportExportDlg::IDC_INPUT_FORMAT)),
              Codes(BuildInputList(true)));

    // A raster layer file as input offers raw, TIFF and ASCII; the save dialog's filter follows.
    inputs->setCurrentIndex(InputAt(FORMAT_RDP));
    // setCurrentIndex alone does not emit activated, which Qt keeps for user choices. The signal
    // is raised by hand so the dialog rebuilds its outputs.
    inputs->activated(InputAt(FORMAT_RDP));
    EXPECT_EQ(Codes(outputs), Codes(BuildOutputList(FORMAT_RDP, false)));
    EXPECT_EQ(outputs->currentIndex(), 0);
    outputs->setCurrentIndex(ExportAt(FORMAT_ASCII));
    outputs->activated(ExportAt(FORMAT_ASCII));
    // Going back from a layer input with ASCII chosen must restore the single-code output list,
    // not keep ASCII.
    inputs->setCurrentIndex(InputAt(FORMAT_RAW));
    inputs->activated(InputAt(FORMAT_RAW));
    EXPECT_EQ(Codes(outputs), (std::vector<int>{7}));
}

TEST_F(ImportExportDlgTest, PickingAnInputFollowsItsFilterAndNamesTheOutput)
{
    CImportExportDlg* dlg = Open(false);
    QComboBox* inputs = Combo(dlg, CImportExportDlg::IDC_INPUT_FORMAT);
    QComboBox* outputs = Combo(dlg, CImportExportDlg::IDC_OUTPUT_FORMAT);
    // Captured before any pick, to show that picking an input does not move the output folder.
    const std::string outFolder = dlg->OutputFile().GetOnlyPath();

    // Under the input combo's own filter: the output stays the raster layer file.
    const std::string scene = m_dir.File("scene.raw");
    Touch(scene);
    // The filter of the raw entry, which the combo already shows. The output list stays the same,
    // and the name becomes the input's stem with "rdp".
    Pick(dlg->InputFile(), scene, InputAt(FORMAT_RAW) + 1);
    EXPECT_EQ(inputs->currentIndex(), InputAt(FORMAT_RAW));
    EXPECT_EQ(Codes(outputs), (std::vector<int>{7}));
    EXPECT_EQ(dlg->OutputFile().GetFileName(), "scene.rdp");
    EXPECT_EQ(dlg->OutputFile().GetOnlyPath(), outFolder);
    if (const char* shot = std::getenv("IMPORT_EXPORT_SHOT"))
        dlg->Window()->grab().save(QString::fromUtf8(shot));

    // Under the raster layer file's filter: the combo moves, the outputs are rebuilt.
    const std::string layer = m_dir.File("height");
    Touch(layer);
    // A layer file without an extension, picked under the layer filter. The input combo jumps
    // there and the outputs are rebuilt, with the first output, raw, selected.
    Pick(dlg->InputFile(), layer, InputAt(FORMAT_RDP) + 1);
    EXPECT_EQ(inputs->currentIndex(), InputAt(FORMAT_RDP));
    EXPECT_EQ(Codes(outputs), Codes(BuildOutputList(FORMAT_RDP, false)));
    EXPECT_EQ(dlg->OutputFile().GetFileName(), "height.raw");  // a name without '.' keeps all of it

    // The same filter again leaves the chosen output alone.
    outputs->setCurrentIndex(ExportAt(FORMAT_ASCII));
    outputs->activated(ExportAt(FORMAT_ASCII));
    // Picking the same file again under the same filter must not reset ASCII back to the first
    // output. The name keeps ".txt".
    Pick(dlg->InputFile(), layer, InputAt(FORMAT_RDP) + 1);
    EXPECT_EQ(outputs->currentIndex(), ExportAt(FORMAT_ASCII));
    EXPECT_EQ(dlg->OutputFile().GetFileName(), "height.txt");

    // The output's own dialog moves the output combo to its filter.
    Pick(dlg->OutputFile(), m_dir.File("x.tif"), ExportAt(FORMAT_TIFF) + 1);
    // The output control's own browse also drives the output combo from the chosen filter.
    EXPECT_EQ(outputs->currentIndex(), ExportAt(FORMAT_TIFF));
    dlg->OnClose();
}

TEST_F(ImportExportDlgTest, ChangingTheOutputFormatGivesTheNameItsExtension)
{
    CImportExportDlg* dlg = Open(false);
    QComboBox* inputs = Combo(dlg, CImportExportDlg::IDC_INPUT_FORMAT);
    QComboBox* outputs = Combo(dlg, CImportExportDlg::IDC_OUTPUT_FORMAT);
    // Selects a position and raises activated, as a user's choice would.
    const auto choose = [](QComboBox* combo, int pos) {
        combo->setCurrentIndex(pos);
        combo->activated(pos);
    };
    const std::string layer = m_dir.File("points.rdp");
    Touch(layer);
    Pick(dlg->InputFile(), layer, InputAt(FORMAT_RDP) + 1);
    ASSERT_EQ(Codes(outputs), Codes(BuildOutputList(FORMAT_RDP, false)));
    // The first output of a layer input is raw, so "points.rdp" becomes "points.raw".
    EXPECT_EQ(dlg->OutputFile().GetFileName(), "points.raw");

    // The steps run in order, and each starts from the state the previous one left.
    struct Step {
        const char* what;
        std::function<void()> act;
        std::string path;  // the output's whole path after it
    };
    // Expected paths are built by plain concatenation onto this folder.
    const std::string folder = dlg->OutputFile().GetOnlyPath();
    const Step steps[] = {
        {"ASCII", [&] { choose(outputs, ExportAt(FORMAT_ASCII)); }, folder + "points.txt"},
        {"TIFF", [&] { choose(outputs, ExportAt(FORMAT_TIFF)); }, folder + "points.tif"},
        {"Binary", [&] { choose(outputs, ExportAt(FORMAT_RAW)); }, folder + "points.raw"},
        {"a typed name in a dotted folder",
         [&] {
             // Only the last part's extension is replaced. "scans.v2/radar.tif" becomes
             // "scans.v2/radar.txt", and the dot in the folder name is left alone.
             dlg->OutputFile().FileNameEdit()->setText("scans.v2/radar.tif");
             choose(outputs, ExportAt(FORMAT_ASCII));
         },
         folder + "scans.v2/radar.txt"},
        {"an input format that makes a layer", [&] { choose(inputs, InputAt(FORMAT_RAW)); },
         folder + "scans.v2/radar.rdp"},
        {"no name stays none",
         [&] {
             // With the name empty, a format change must not invent a name. The whole path stays
             // "".
             dlg->OutputFile().FileNameEdit()->setText("");
             choose(inputs, InputAt(FORMAT_RDP));
         },
         ""},
    };
    for (const Step& step : steps) {
        // Labels any failure below with the step's name.
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(dlg->OutputFile().GetPathName(), step.path);
        // The edit is expected to show only the part after the last '/'. For example
        // "…/scans.v2/radar.txt" leaves "radar.txt".
        if (!step.path.empty()) {
            EXPECT_EQ(dlg->OutputFile().FileNameEdit()->text().toStdString(),
                      step.path.substr(step.path.rfind('/') + 1));
        }
    }
    dlg->OnClose();
}

TEST_F(ImportExportDlgTest, TheOutputFolderLineShowsTheFolderOfThePathInTheField)
{
    CImportExportDlg* dlg = Open(false);
    QComboBox* outputs = Combo(dlg, CImportExportDlg::IDC_OUTPUT_FORMAT);
    CInFileCtrl& output = dlg->OutputFile();
    QLineEdit* field = output.FileNameEdit();
    const auto choose = [](QComboBox* combo, int pos) {
        combo->setCurrentIndex(pos);
        combo->activated(pos);
    };
    // Sends one key press per character, with key code 0 and the character as text. This makes the
    // change look typed, which setText does not.
    const auto type = [&](const std::string& text) {
        field->clear();
        for (const QChar c : QString::fromStdString(text)) {
            QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(field, &key);
        }
    };
    // Folder paths below are compared as text, so they are built from this same root.
    const std::string root = m_dir.Path();
    const std::string layer = m_dir.File("points.rdp");
    Touch(layer);
    Pick(dlg->InputFile(), layer, InputAt(FORMAT_RDP) + 1);
    ASSERT_EQ(Codes(outputs), Codes(BuildOutputList(FORMAT_RDP, false)));
    // Browsing must land in a folder that exists. "ro/" and "data/" are never created, because
    // typed names need no real folder.
    ASSERT_TRUE(std::filesystem::create_directory(root + "/picked"));
    // The base folder that typed relative names resolve against.
    output.SetOnlyPath((root + "/ro/").c_str());

    struct Step {
        const char* what;
        std::function<void()> act;
        std::string folder;  // what the folder line shows after it
    };
    // "." steps are dropped and ".." goes up a level. For example "../radar.raw" under root/ro/
    // shows root/.
    const Step steps[] = {
        {"a plain name", [&] { type("radar.raw"); }, root + "/ro/"},
        {"a typed folder with a dot step", [&] { type("data/./radar.raw"); }, root + "/ro/data/"},
        {"a typed step up", [&] { type("../radar.raw"); }, root + "/"},
        {"a pasted whole path", [&] { field->setText(QString::fromStdString(root + "/data/./radar.raw")); },
         root + "/data/"},
        {"the name cleared", [&] { field->setText(""); }, root + "/ro/"},
        {"a name given by the dialog", [&] { output.SetFileName("sub/points.raw"); }, root + "/ro/sub/"},
        {"the format switched", [&] {
             type("data/./radar.raw");
             choose(outputs, ExportAt(FORMAT_ASCII));
         },
         root + "/ro/data/"},
        {"browsed", [&] { Pick(output, root + "/picked/x.tif", ExportAt(FORMAT_TIFF) + 1); }, root + "/picked/"},
        {"typed after browsing", [&] { type("../ro/y.tif"); }, root + "/ro/"},
    };
    // Each step checks the folder line against its expected value.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(output.FolderLine()->text().toStdString(), step.folder);
        // The line names the folder the job writes into.
        if (output.DataReady()) {
            EXPECT_EQ(std::filesystem::path(output.GetPathName()).lexically_normal().parent_path().string() + "/",
                      step.folder);
        }
    }
    dlg->OnClose();
}

// An output that exists, picked in the file dialog as a user picks it, is asked
// about once: by the Import / Export dialog's own question, not by the file dialog too.
TEST_F(ImportExportDlgTest, AnOutputThatExistsIsAskedAboutOnceWithTheDialogsQuestion)
{
    CImportExportDlg* dlg = Open(false);
    const std::string scene = m_dir.File("scene.raw"), out = m_dir.File("scene.rdp");
    Touch(scene);
    // The output is made to exist, so that Execute has a reason to ask.
    Touch(out);
    Pick(dlg->InputFile(), scene, InputAt(FORMAT_RAW) + 1);
    dlg->OutputFile().SetOnlyPath((m_dir.Path() + "/").c_str());

    // Each box is answered Yes and recorded. Nothing may be recorded before Execute.
    plat::ScopedMessageBoxAnswerer boxes(plat::IDYES);
    const auto fileDialog = [] {
        QWidget* modal = QApplication::activeModalWidget();
        return modal != nullptr ? modal->findChild<QFileDialog*>() : nullptr;
    };
    // Clears the canned answer so OnBrowse shows a real file dialog, which can ask its own
    // overwrite question. The previous answerer is put back afterwards.
    plat::FileDialogAnswerer previous = plat::SetFileDialogAnswerer({});
    // Waits until a file dialog is the active modal's child, then runs the step until it reports
    // done. The last argument starts the modal browse.
    testsupport::RunModal([&] { return fileDialog() != nullptr; },
                          {[&] {
                              // Typed into the name box and saved; done once the dialog is gone.
                              if (QFileDialog* browser = fileDialog()) {
                                  // Types into the dialog's name box when it has one, and
                                  // otherwise selects the file. Either way the dialog is then
                                  // accepted as a user's Save would be.
                                  if (auto* edit = browser->findChild<QLineEdit*>("fileNameEdit"))
                                      edit->setText("scene.rdp");
                                  else
                                      browser->selectFile("scene.rdp");
                                  static_cast<QDialog*>(browser)->accept();
                              }
                              // Done when the dialog is gone, or when a box came up, which the
                              // check below then reports.
                              return fileDialog() == nullptr || !boxes.Calls().empty();
                          }},
                          [&] {
                              dlg->OutputFile().OnBrowse();
                              return 0;
                          });
    plat::SetFileDialogAnswerer(std::move(previous));
    // Ends any modal loop still running, so the test does not hang on it.
    testsupport::EndModalLoops();
    testsupport::PumpUntil([] { return false; }, 20ms);
    // The message is streamed only when the check fails, so Calls()[0] is read only when a box was
    // recorded.
    EXPECT_TRUE(boxes.Calls().empty()) << "the file dialog asked: " << boxes.Calls()[0].text;
    ASSERT_EQ(dlg->OutputFile().GetPathName(), out);

    // Execute must ask exactly once, and the Yes answer lets the converter run once on the
    // existing output.
    qobject_cast<QPushButton*>(dlg->Window()->Control(CImportExportDlg::IDC_EXECUTE))->click();
    const auto shown = boxes.Calls();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "File with name " + out + " already exists.\nReplace it?");
    EXPECT_EQ(shown[0].caption, "File Conversion");
    EXPECT_EQ(shown[0].type, plat::MB_YESNO | plat::MB_ICONQUESTION);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].second, out);
}

TEST_F(ImportExportDlgTest, ExecuteRefusesOrAsksBeforeStartingTheConverter)
{
    CImportExportDlg* dlg = Open(false);
    const std::string scene = m_dir.File("scene.raw");
    const std::string out = m_dir.File("scene.rdp");

    struct Step {
        const char* what;
        std::function<void()> prepare;
        int answer;
        std::string message;  // the box's text, "" for none
        size_t calls;         // converter calls so far
    };
    // Each row adds one condition to the state of the rows before it. The converter count is
    // cumulative.
    const Step steps[] = {
        {"nothing chosen", [] {}, plat::IDOK, "You should select an input file", 0},
        {"no output",
         [&] {
             Touch(scene);
             Pick(dlg->InputFile(), scene, InputAt(FORMAT_RAW) + 1);
             dlg->OutputFile().SetFileName("");
         },
         plat::IDOK, "You should select an output file", 0},
        {"input gone",
         [&] {
             dlg->OutputFile().SetFileName("scene.rdp");
             // The input is deleted while its name stays in the control. This triggers the
             // not-found message.
             std::remove(scene.c_str());
         },
         plat::IDOK, "Unable to found the input file\n" + scene, 0},
        {"output is the input",
         [&] {
             Touch(scene);
             // The input path used as the output is refused before the converter is reached.
             dlg->OutputFile().SetFileName("scene.raw");
         },
         plat::IDOK, "The output file is an input of this conversion:\n" + scene, 0},
        {"both fine", [&] { dlg->OutputFile().SetFileName("scene.rdp"); }, plat::IDOK, "", 1},
        {"replace: No", [&] { Touch(out); }, plat::IDNO, "File with name " + out + " already exists.\nReplace it?", 1},
        {"replace: Yes", [] {}, plat::IDYES, "File with name " + out + " already exists.\nReplace it?", 2},
    };
    // Set once before the loop, so that the names given in the rows resolve inside the temporary
    // folder.
    dlg->OutputFile().SetOnlyPath((m_dir.Path() + "/").c_str());
    for (const Step& s : steps) {
        s.prepare();
        // A new answerer per row, so Calls() holds only this row's boxes.
        plat::ScopedMessageBoxAnswerer boxes(s.answer);
        qobject_cast<QPushButton*>(dlg->Window()->Control(CImportExportDlg::IDC_EXECUTE))->click();
        const auto shown = boxes.Calls();
        if (s.message.empty()) {
            EXPECT_TRUE(shown.empty()) << s.what;
        } else {
            ASSERT_EQ(shown.size(), 1u) << s.what;
            EXPECT_EQ(shown[0].text, s.message) << s.what;
            EXPECT_EQ(shown[0].caption, "File Conversion") << s.what;
            // The checks expect each box to have an owner window, not to float free.
            EXPECT_TRUE(shown[0].owned) << s.what;
        }
        // "replace: No" keeps the count at 1, and "replace: Yes" raises it to 2.
        EXPECT_EQ(g_calls.size(), s.calls) << s.what;
    }
    // The raw import takes (input, output); the dialog stays open for the next one.
    ASSERT_EQ(g_calls.size(), 2u);
    // The first call came from "both fine" and carries the input and output paths in that order.
    EXPECT_EQ(g_calls[0].first, scene);
    EXPECT_EQ(g_calls[0].second, out);
    EXPECT_TRUE(dlg->Window()->isVisible());

    // "All files" goes to the raw import too.
    QComboBox* inputs = Combo(dlg, CImportExportDlg::IDC_INPUT_FORMAT);
    // "All files" offers only the layer output, and Execute reaches the same logged entry.
    inputs->setCurrentIndex(InputAt(FORMAT_ALL_FILES));
    inputs->activated(InputAt(FORMAT_ALL_FILES));
    EXPECT_EQ(Codes(dlg->Outputs()), std::vector<int>{FORMAT_RDP});
    // The output still exists from the earlier rows, so the replace question is answered Yes.
    plat::ScopedMessageBoxAnswerer yes(plat::IDYES);
    dlg->OnExecute();
    EXPECT_EQ(g_calls.size(), 3u);

    // Escape closes and deletes the dialog.
    QPointer<plat::Dialog> window = dlg->Window();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(window, &escape);
    // Pumps events until the window is gone, or up to 60s.
    testsupport::PumpUntil([&] { return window.isNull(); }, 60s);
    EXPECT_TRUE(window.isNull());
}

}  // namespace
