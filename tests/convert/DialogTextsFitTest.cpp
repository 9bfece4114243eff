// Every dialog of the libraries, built from its template with the fonts this machine
// has: each static text, button, check box, radio button and group title shows whole in
// its control, each caption fits its window, and so do the texts the program writes
// into fields at run time. The message boxes, progress windows, file dialogs and View
// Parameters as the suite opens them show every label, column and title whole, inside
// their windows and their windows inside the screen. Screenshots of the tool windows go
// to the build's bin folder.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontDatabase>
#include <QHeaderView>
#include <QTreeView>
#include <QTreeWidget>
#include <QGroupBox>
#include <QMessageBox>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QStandardPaths>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../base/RdpFileBuilder.h"
#include "ModalDriver.h"
#include "ScopedEnvFolder.h"
#include "TextsVisible.h"
#include "platform/dialogs/Dialog.h"
#include "platform/dialogs/FileDialog.h"
#include "platform/dialogs/MessageBox.h"
#include "platform/dialogs/WindowFit.h"
#include "PumpUntil.h"
#include "ImportExportDlg.h"
#include "dialogs/FileParamsDialog.h"
#include "dialogs/InfoFileDialog.h"
#include "dialogs/PreviewOptionsPane.h"
#include "dialogs/PreviewPane.h"
#include "dialogs/RGBChannelsDlg.h"
#include "dialogs/StatisticsDlg.h"
#include "dialogs/BrightContrastDlg.h"
#include "dialogs/CursorPosDlg.h"
#include "dialogs/PaletteDlg.h"
#include "dialogs/RGBLevelsDlg.h"
#include "jobs/MeterDialog.h"
#include "preview/PreviewParamDlg.h"
#include "raw/RawImportDlg.h"
#include "tiff/TIFFImportDlg.h"
#include "complex/ComplexDlg.h"
#include "ExportOptionsSheet.h"
#include "ascii/AsciiExportDlg.h"
#include "ascii/AsciiImportDlg.h"
#include "bmp/BmpImportDlg.h"
#include "ceos/CeosImportDlg.h"
#include "ceos/CeosInfoDlg.h"
#include "typechange/TypeChangeDlg.h"

namespace {

// Pixels the text of a push button has between its margins.
int ButtonTextRoom(QPushButton* button)
{
    QStyleOptionButton option;
    option.initFrom(button);
    option.rect = button->rect();
    option.text = button->text();
    return button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
}

// Pixels a line edit shows its text in without scrolling it.
int EditTextRoom(QLineEdit* edit)
{
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.rect = edit->rect();
    option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit) : 0;
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    const QRect contents = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
    const QMargins margins = edit->textMargins();
    // QLineEdit keeps two pixels free on either side and one for the cursor.
    return contents.width() - margins.left() - margins.right() - 2 * 2 - 1;
}

int Advance(const QWidget* w, const QString& text)
{
    return QFontMetrics(w->font()).horizontalAdvance(text);
}

// One line per text that does not fit: what, how many pixels it needs, how many it has.
std::string Misfits(plat::Dialog* dlg, bool window)
{
    std::ostringstream out;
    auto check = [&](const QString& what, int need, int have) {
        if (need > have)
            out << "  " << what.toStdString() << ": needs " << need << " px, has " << have << "\n";
    };
    for (QObject* child : dlg->children()) {
        if (auto* label = qobject_cast<QLabel*>(child); label && !label->text().isEmpty())
            check("static \"" + label->text() + "\"", label->sizeHint().width(), label->width());
        else if (auto* push = qobject_cast<QPushButton*>(child); push && !push->text().isEmpty())
            check("button \"" + push->text() + "\"", Advance(push, push->text()), ButtonTextRoom(push));
        else if (auto* box = qobject_cast<QCheckBox*>(child); box && !box->text().isEmpty())
            check("check box \"" + box->text() + "\"", box->sizeHint().width(), box->width());
        else if (auto* radio = qobject_cast<QRadioButton*>(child); radio && !radio->text().isEmpty())
            check("radio \"" + radio->text() + "\"", radio->sizeHint().width(), radio->width());
        else if (auto* group = qobject_cast<QGroupBox*>(child); group && !group->title().isEmpty())
            check("group \"" + group->title() + "\"", group->minimumSizeHint().width(), group->width());
        else if (auto* edit = qobject_cast<QLineEdit*>(child); edit && !edit->text().isEmpty())
            check("field \"" + edit->text() + "\"", Advance(edit, edit->text()), EditTextRoom(edit));
    }
    if (window && !dlg->windowTitle().isEmpty())
        check("caption \"" + dlg->windowTitle() + "\"",
              plat::CaptionWidthNeeded(dlg->font(), dlg->windowTitle().toUtf8().constData()), dlg->width());
    return out.str();
}

TEST(DialogTextsFit, EveryTemplateShowsItsTextsWhole)
{
    struct Built {
        const char* name;
        const plat::DialogTemplate* tmpl;
    } templates[] = {
        {"import and export", &CImportExportDlg::Template()},
        {"raw import", &CRawImportDlg::Template()},
        {"raw preview parameters", &CPreviewParamDlg::Template()},
        {"TIFF import", &CTIFFImportDlg::Template()},
        {"brightness and contrast", &CBrightContrastDlg::Template()},
        {"palette", &CPaletteDlg::Template()},
        {"cursor position", &CCursorPosDlg::Template()},
        {"RGB levels", &CRGBLevelsDlg::Template()},
        {"RGB channels", &CRGBChannelsDlg::Template()},
        {"statistics", &CStatisticsDlg::Template()},
        {"complex files", &CComplexDlg::Template()},
        {"type change", &CTypeChangeDlg::Template()},
        {"CEOS import", &CCeosImportDlg::Template()},
        {"CEOS information", &CCeosInfoDlg::Template()},
        {"bitmap import", &CBmpImportDlg::Template()},
        {"ASCII import", &CAsciiImportDlg::Template()},
        {"ASCII export", &CAsciiExportDlg::Template()},
        {"TIFF export page", &CTIFFSheet::Template()},
        {"raw export page", &CRawSheet::Template()},
    };
    for (const Built& b : templates) {
        plat::Dialog dlg(*b.tmpl);
        EXPECT_EQ(Misfits(&dlg, true), "") << b.name;
    }

    // Dialogs whose templates stay inside their classes, built as their classes build them.
    CMeterDialog meter("Importing a raster layer", nullptr);
    ASSERT_TRUE(meter.Create());
    meter.SetText("Reading rows");
    EXPECT_EQ(Misfits(meter.Window(), false), "") << "progress";
    CInfoFileDialog files(1, "rdp", "", 0, nullptr);
    files.Create(nullptr);
    ASSERT_NE(files.Window(), nullptr);
    EXPECT_EQ(Misfits(files.Window(), false), "") << "file dialog";
    EXPECT_EQ(Misfits(files.PreviewPane()->Window(), false), "") << "preview pane";
    EXPECT_EQ(Misfits(files.OptionsPane()->Window(), false), "") << "options pane";
    files.Destroy();
    CFileParamsDialog params;
    params.Create(nullptr);
    EXPECT_EQ(Misfits(params.Window(), true), "") << "view parameters";
    params.Destroy();
}

// A caption is measured as a window manager draws it: in the desktop's font in bold, no
// smaller than the dialog's, beside the window's icon and its three buttons. Under
// openbox's default theme on Xvfb a title of 154 pixels showed whole from 261 pixels of
// window on and was cut at 260: the icon, the buttons, their gaps, the label's padding
// and the borders take 107 pixels there, with a title bar of 20.
TEST(DialogTextsFit, CaptionsHaveTheRoomAWindowManagerGivesThem)
{
    constexpr int kOpenboxDecoration = 107;
    for (const plat::DialogTemplate* tmpl :
         {&CBrightContrastDlg::Template(), &CCursorPosDlg::Template(), &CPaletteDlg::Template(),
          &CRGBLevelsDlg::Template(), &CStatisticsDlg::Template(), &CImportExportDlg::Template()}) {
        plat::Dialog dlg(*tmpl);
        const QFont caption = plat::CaptionFont(dlg.font());
        EXPECT_TRUE(caption.bold()) << tmpl->caption;
        EXPECT_GE(caption.pointSizeF(), dlg.font().pointSizeF()) << tmpl->caption;
        EXPECT_GE(caption.pointSizeF(), QFontDatabase::systemFont(QFontDatabase::GeneralFont).pointSizeF())
            << tmpl->caption;
        const QString title = QString::fromUtf8(tmpl->caption);
        QFont bold = dlg.font();
        bold.setBold(true);
        for (const QFont& drawn : {bold, caption}) {
            const int need = QFontMetrics(drawn).horizontalAdvance(title) + kOpenboxDecoration;
            EXPECT_GE(plat::CaptionWidthNeeded(dlg.font(), tmpl->caption), need) << tmpl->caption;
            EXPECT_GE(dlg.width(), need) << tmpl->caption;
        }
    }
}

// The file dialog's list of details shows a file's size whole ("381.47 MiB").
TEST(DialogTextsFit, TheFileDialogShowsSizesWhole)
{
    const std::string folder = ::testing::TempDir() + "/file_sizes";
    std::filesystem::create_directories(folder);
    {
        std::ofstream(folder + "/large.rdp").put('x');
    }
    std::filesystem::resize_file(folder + "/large.rdp", 400000000);  // sparse
    // The browser as it first comes, without the column widths an earlier one saved.
    const QString saved = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(folder));
    CInfoFileDialog files(1, "rdp", "", 0, nullptr);
    files.SetInitialDir(folder);
    files.Create(nullptr);
    files.Window()->show();
    auto* details = files.Browser()->findChild<QTreeView*>("treeView");
    ASSERT_NE(details, nullptr);
    auto* model = files.Browser()->findChild<QFileSystemModel*>();
    ASSERT_NE(model, nullptr);
    QModelIndex size;
    ASSERT_TRUE(testsupport::PumpUntil(
        [&] {
            size = model->index(QString::fromStdString(folder + "/large.rdp"), 1);
            return size.isValid() && !model->data(size).toString().isEmpty();
        },
        std::chrono::seconds(20)));
    const QString text = model->data(size).toString();
    const int margin = 2 * (details->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, details) + 1);
    EXPECT_GE(details->header()->sectionSize(1), QFontMetrics(details->font()).horizontalAdvance(text) + margin)
        << text.toStdString();
    files.Destroy();
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, saved);
    std::filesystem::remove_all(folder);
}

// What the program writes into the statistics window's fields fits them too.
TEST(DialogTextsFit, StatisticsFieldsHoldTheirTexts)
{
    plat::Dialog dlg(CStatisticsDlg::Template());
    auto* size = dlg.ControlAs<QLineEdit>(CStatisticsDlg::IDC_SIZE);
    ASSERT_NE(size, nullptr);
    for (const char* text : {" 2000 x 2000 x 32 bits", " 20000 x 20000 x 64 bits"}) {
        size->setText(text);
        EXPECT_LE(Advance(size, size->text()), EditTextRoom(size)) << text;
    }
    dlg.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(dlg.grab().save(QStringLiteral(SUITE_BIN_DIR "/dialog_statistics_size.png")));
    for (auto [name, tmpl] : {std::pair{"cursor", &CCursorPosDlg::Template()},
                              std::pair{"brightness", &CBrightContrastDlg::Template()}}) {
        plat::Dialog tool(*tmpl);
        tool.show();
        QCoreApplication::processEvents();
        EXPECT_TRUE(tool.grab().save(QString(SUITE_BIN_DIR "/dialog_%1.png").arg(name)));
    }
}

// The file names of a title's paths, and at least the start of each of its folders.
bool KeepsFileNames(const QString& shown, const QStringList& names)
{
    for (const QString& name : names)
        if (!shown.contains("/" + name))
            return false;
    return true;
}

// Checks a window's title as it is shown: the whole title, or, only where the screen is
// too narrow for it, its paths shortened in their middles with the file names kept.
std::string TitleShown(const QWidget* window, const QString& full, const QStringList& names)
{
    const QString shown = window->windowTitle();
    if (shown == full)
        return "";
    const int need = plat::CaptionWidthNeeded(window->font(), full.toUtf8().constData());
    if (need <= plat::ScreenRoomAcross(window))
        return "  title \"" + shown.toStdString() + "\" shortened, though the screen has room for \"" +
               full.toStdString() + "\"\n";
    if (!shown.contains(QChar(0x2026)) || !KeepsFileNames(shown, names))
        return "  title \"" + shown.toStdString() + "\" loses a file name of \"" + full.toStdString() + "\"\n";
    return "";
}

// Answers real boxes and dialogs while it lives: the test drives them itself.
struct RealWindows {
    plat::MessageBoxAnswerer boxes = plat::SetMessageBoxAnswerer({});
    plat::FileDialogAnswerer dialogs = plat::SetFileDialogAnswerer({});
    ~RealWindows()
    {
        plat::SetMessageBoxAnswerer(std::move(boxes));
        plat::SetFileDialogAnswerer(std::move(dialogs));
    }
};

class WindowTextsFit : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The file dialogs as they first come, without the column widths an earlier one saved.
        m_saved = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(m_dir.Path()));
    }
    void TearDown() override { QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_saved); }

    // A folder whose path is long: folders of that many characters, nested.
    std::string DeepFolder(int depth)
    {
        std::string path = m_dir.Path();
        for (int i = 0; i < depth; ++i)
            path += "/folder_of_radar_products_" + std::to_string(i);
        std::filesystem::create_directories(path);
        return path;
    }

    rdptest::TempDir m_dir;
    ScopedEnvFolder m_runtime{"XDG_RUNTIME_DIR"};
    QString m_saved;
};

// A message box widens for its title, and its text shows whole however long it is.
TEST_F(WindowTextsFit, MessageBoxesShowTitleAndTextWhole)
{
    const std::string deep = DeepFolder(4) + "/scene.rdp";
    struct Case {
        std::string caption, text;
    } cases[] = {
        {"Operation with complex files", "Done."},
        {"Tolvek Quorvex", "Exit Quorvex ?"},
        {"Export into RAW", deep + " already exists.\nDo you want to replace it?"},
        {"Export into RAW: " + deep, "The file cannot be written: no room is left on the device."},
    };
    RealWindows real;
    for (const Case& c : cases) {
        std::string hidden = "not shown";
        const auto box = [] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); };
        testsupport::RunModal([&] { return testsupport::IsActiveModal(box()); },
                              {testsupport::Once([&] {
                                  hidden = testsupport::HiddenTexts(box()) +
                                           TitleShown(box(), QString::fromStdString(c.caption), {"scene.rdp"});
                                  box()->button(QMessageBox::Ok)->click();
                              })},
                              [&] { return plat::MessageBox({}, c.text, c.caption, plat::MB_OK | plat::MB_ICONWARNING); });
        EXPECT_EQ(hidden, "") << c.caption;
    }
}

// A progress window widens for its title; where the screen is too narrow, the title's
// paths are shortened in their middles, the file names kept.
TEST_F(WindowTextsFit, ProgressWindowsShowTheirTitlesWhole)
{
    const std::string deep = DeepFolder(4);
    struct Case {
        std::string in, out;
    } cases[] = {
        {"/tmp/in.rdp", "/tmp/out.raw"},
        {m_dir.Path() + "/in.rdp", m_dir.Path() + "/exported/out.raw"},
        {deep + "/in.rdp", deep + "/out.raw"},
    };
    std::optional<int> abortOffset;  // of the Abort button's centre from the bar's, as first seen
    for (const Case& c : cases) {
        const std::string title = "Export into RAW: " + c.in + " -> " + c.out;
        CMeterDialog meter(title, nullptr);
        ASSERT_TRUE(meter.Create());
        meter.SetText("Writing rows");
        meter.ShowWindow(plat::SW_SHOW);
        QCoreApplication::processEvents();
        EXPECT_EQ(testsupport::HiddenTexts(meter.Window()) +
                      TitleShown(meter.Window(), QString::fromStdString(title), {"in.rdp", "out.raw"}),
                  "")
            << title;
        EXPECT_EQ(meter.GetCaption(), title);
        // The bar and its text line take the room across; the button stays where it was
        // beside the middle.
        auto* bar = meter.Window()->Control(CMeterDialog::IDC_BAR);
        auto* text = meter.Window()->Control(CMeterDialog::IDC_TEXT);
        auto* abort = meter.Window()->Control(CMeterDialog::IDC_ABORT);
        EXPECT_NEAR(bar->x() + bar->width() / 2, meter.Window()->width() / 2, 1) << title;
        EXPECT_EQ(text->geometry().left(), bar->geometry().left()) << title;
        EXPECT_EQ(text->geometry().right(), bar->geometry().right()) << title;
        const int offset = abort->geometry().center().x() - bar->geometry().center().x();
        EXPECT_NEAR(offset, abortOffset.value_or(offset), 1) << title;
        abortOffset = offset;
    }
}

// The file dialogs in their details view: every name, size, type and time shows whole,
// and the list needs no scrolling across.
TEST_F(WindowTextsFit, FileDialogsShowEveryColumnWhole)
{
    const std::string folder = m_dir.Path() + "/listed";
    std::filesystem::create_directories(folder + "/a folder of scenes");
    std::ofstream(folder + "/notes.txt") << "plain text";
    std::ofstream(folder + "/picture.png") << "\x89PNG\r\n\x1a\n";
    std::ofstream(folder + "/scene.rdp").put('x');
    std::filesystem::resize_file(folder + "/scene.rdp", 400000000);  // sparse
    const auto listed = [&](QFileDialog* browser) {
        auto* model = browser->findChild<QFileSystemModel*>();
        if (model == nullptr)
            return false;
        const QModelIndex root = model->index(QString::fromStdString(folder));
        if (model->rowCount(root) != 4)
            return false;
        for (int row = 0; row < 4; ++row)
            for (int column = 0; column < 4; ++column)
                if (column != 1 && model->index(row, column, root).data().toString().isEmpty())
                    return false;
        return true;
    };
    // Once listed, the list has fitted itself (after the events that listed it).
    const auto settled = [](QFileDialog* browser) {
        testsupport::PumpUntil([] { return false; }, std::chrono::milliseconds(200));
        return browser;
    };

    CInfoFileDialog files(1, "rdp", "", 0, nullptr);
    files.SetInitialDir(folder);
    files.Create(nullptr);
    files.Browser()->setViewMode(QFileDialog::Detail);
    files.Window()->show();
    ASSERT_TRUE(testsupport::PumpUntil([&] { return listed(files.Browser()); }, std::chrono::seconds(20)));
    settled(files.Browser());
    EXPECT_EQ(testsupport::HiddenTexts(files.Window()), "") << "file dialog with preview";
    files.Destroy();

    RealWindows real;
    plat::FileDialogRequest request;
    request.folder = folder;
    request.title = "Open";
    std::string hidden = "not shown";
    const auto dialog = [] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); };
    testsupport::RunModal([&] { return testsupport::IsActiveModal(dialog()); },
                          {testsupport::Once([&] { dialog()->setViewMode(QFileDialog::Detail); }),
                           [&] { return listed(dialog()); },
                           testsupport::Once([&] {
                               hidden = testsupport::HiddenTexts(settled(dialog()));
                               dialog()->reject();
                           })},
                          [&] { return plat::FileDialog({}, request); });
    EXPECT_EQ(hidden, "") << "file dialog";
}

// View Parameters at the size it opens at: a tag's values show whole in the list, not
// off to its right.
TEST_F(WindowTextsFit, ViewParametersShowsTheValuesWhole)
{
    rdptest::Bytes leader(900, ' ');
    const std::int32_t head[2] = {900, 1};
    std::memcpy(leader.data(), head, sizeof head);
    const std::string date = "19970201120000001997020112000000";
    std::memcpy(leader.data() + 796, date.data(), date.size());
    rdptest::RdpFileBuilder b = rdptest::RdpFileBuilder::Fresh(8, 4, UINT8);
    b.AddTag(0, 300, leader);
    const std::string path = m_dir.File("leader.rdp");
    b.Save(path);
    CFileParamsDialog params;
    params.m_filePath = path;
    params.Create(nullptr);
    params.Window()->show();
    QCoreApplication::processEvents();
    QTreeWidgetItem* root = params.LayerTree()->topLevelItem(0);
    ASSERT_GE(root->childCount(), 3);
    params.LayerTree()->setCurrentItem(root->child(2));
    QCoreApplication::processEvents();
    ASSERT_GT(params.ParamList()->topLevelItemCount(), 0);
    EXPECT_EQ(testsupport::HiddenTexts(params.Window()), "") << "view parameters";
    params.Destroy();
}

}  // namespace
