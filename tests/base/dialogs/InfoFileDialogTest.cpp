/*
 * Tests for CInfoFileDialog: an open/save file browser with a column holding preview and options
 * tabs and an Amplitude/Phase box, checked through numbered control ids. The fixture fills a
 * temporary folder with a UINT8 layer that carries a four-value quadrant preview and a palette, a
 * sibling .tmp header recording 3.5, a complex layer, a text file and a subfolder. Some tests show
 * the real window and pump events until the panel follows the browser's cursor. Others run DoModal
 * either on the real window through DriveModal's steps or against a scripted
 * ScopedFileDialogAnswerer. Scoped message box answerers reply to the dialog's questions and
 * record them for checking.
 */
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/dialogs/FileDialog.h"
#include "platform/dialogs/MessageBox.h"
#include "ModalDriver.h"
#include "PreviewFixture.h"
#include "PumpUntil.h"
#include "dialogs/DialogArt.h"
#include "dialogs/FileMasks.h"
#include "dialogs/InfoFileDialog.h"
#include "dialogs/PreviewOptionsPane.h"
#include "dialogs/PreviewPane.h"
#include "files/TempFiles.h"
#include "layer/DataTypes.h"

namespace {

using namespace previewtest;
using namespace std::chrono_literals;

// Preview values of the quadrants: bottom-left, bottom-right, top-left, top-right.
constexpr unsigned char kQuadrant[4] = {10, 20, 30, 40};

// Builds a preview blob: a 4-byte length in host byte order, then one byte per pixel, row by row
// from the bottom, each byte being its quadrant's value. For example, row 150 and column 20 give
// index 2 + 0 = 2, so value 30, top-left. The buffer is length bytes long, so length must cover 4
// plus the side squared; any bytes past the picture stay 0.
Bytes QuadrantPreview()
{
    // Held as int32 so that the memcpy below copies exactly the 4 bytes of the prefix.
    const std::int32_t length = kAmplitudePreviewNeeds;
    Bytes p(size_t(length), 0);
    std::memcpy(p.data(), &length, 4);
    for (int row = 0; row < kPreviewPictureSide; ++row)  // row 0 is the bottom one
        for (int col = 0; col < kPreviewPictureSide; ++col)
            p[size_t(4 + row * kPreviewPictureSide + col)] = kQuadrant[(row >= 100 ? 2 : 0) + (col >= 100 ? 1 : 0)];
    return p;
}

// Moves the browser's list cursor to path as a click does, once the list has loaded it;
// true when the panel has followed.
bool PointAt(CInfoFileDialog& dlg, const std::string& path)
{
    // Success is judged by the panel's own current name, not the view's, so the caller waits until
    // the dialog has processed the cursor move.
    if (dlg.CurrentName() == path)
        return true;
    auto* view = dlg.Browser()->findChild<QAbstractItemView*>("listView");
    auto* files = dlg.Browser()->findChild<QFileSystemModel*>();
    // Without the list view on the file system model the move cannot be made yet; returning false
    // lets PumpUntil try again.
    if (!view || !files || view->model() != files)
        return false;
    const QModelIndex index = files->index(QString::fromStdString(path));
    // The index stays invalid until the model has loaded the folder; once it is valid the cursor
    // moves, and a later call sees the result.
    if (index.isValid())
        view->setCurrentIndex(index);
    return false;
}

// With INFO_FILE_DIALOG_SHOTS set, saves a picture of the window as <that>-<name>.png.
void Shot(CInfoFileDialog& dlg, const char* name)
{
    // Without the variable nothing is saved, so runs are unaffected unless pictures are asked for.
    if (const char* prefix = std::getenv("INFO_FILE_DIALOG_SHOTS"))
        dlg.Window()->grab().save(QString::fromUtf8(prefix) + "-" + name + ".png");
}

class InfoFileDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        quad = dir.File("quad.rdp");
        // The preview goes in one tag and the palette in another, so the picture the pane draws
        // can be checked colour by colour.
        RdpFileBuilder q = RdpFileBuilder::Fresh(300, 200, UINT8);
        q.AddTag(0, 4, QuadrantPreview());
        q.AddTag(0, 201, PalettePayload());
        q.Save(quad);
        // The header is written as quad.tmp beside quad.rdp; the tests expect its 3.5 in the
        // options' sigma field when quad.rdp is selected.
        unsigned char header[kTempInfoSize];
        CTempInfoStruct(3.5, 0).Store(header);
        std::ofstream(dir.File("quad.tmp"), std::ios::binary).write(reinterpret_cast<char*>(header), sizeof header);

        complex = dir.File("cplx.rdp");
        // No .tmp is written for this layer, and the tests expect the sigma field to show 2 when
        // it is selected.
        Layer(64, 32, CFLOAT32, kPhasePreviewNeeds).Save(complex);
        text = dir.File("notes.txt");
        std::ofstream(text) << "not a layer";
        std::filesystem::create_directory(dir.File("sub"));
    }

    // Moves the browser's selection to path and waits until the panel has followed.
    static bool Select(CInfoFileDialog& dlg, const std::string& path)
    {
        // PumpUntil keeps processing events and calling PointAt; after 20 seconds it gives up and
        // returns false, which fails the ASSERT at the call site.
        return testsupport::PumpUntil([&] { return PointAt(dlg, path); }, 20s);
    }

    static QRadioButton* Radio(CInfoFileDialog& dlg, unsigned id) { return dlg.Window()->ControlAs<QRadioButton>(id); }
    static std::string Text(CInfoFileDialog& dlg, unsigned id) { return dlg.Window()->ControlText(id); }

    rdptest::TempDir dir;
    std::string quad, complex, text;
};

TEST_F(InfoFileDialogTest, ShowsThePreviewOfTheFileUnderTheCursor)
{
    // Open mode, no default extension, no initial file name.
    CInfoFileDialog dlg(1, nullptr, nullptr, plat::OFN_HIDEREADONLY, DefaultLayerFilter().c_str());
    dlg.SetInitialDir(dir.Path());
    dlg.SetFilterIndex(2);  // every file, so that the text file is listed
    dlg.Create(nullptr);
    dlg.Window()->show();
    EXPECT_EQ(dlg.Window()->windowTitle(), "Open");
    // Compares pointers: before any selection the pane draws the shared default picture itself.
    EXPECT_EQ(dlg.PreviewPane()->Bitmap(), DefaultPreviewPicture().data());
    Shot(dlg, "start");

    ASSERT_TRUE(Select(dlg, quad));
    EXPECT_EQ(Text(dlg, 5013), "300x200");
    EXPECT_EQ(Text(dlg, 5012), GetDataTypeName(UINT8, 0));
    // A UINT8 layer offers no Amplitude/Phase choice, so both radios are disabled.
    EXPECT_FALSE(Radio(dlg, 5064)->isEnabled());
    EXPECT_FALSE(Radio(dlg, 5065)->isEnabled());

    // The picture fills the pane, bottom-left value at the bottom left, in the palette's colours.
    QWidget* pane = dlg.PreviewPane()->Window();
    EXPECT_TRUE(pane->isVisible());
    const QImage shot = pane->grab().toImage();
    const int w = shot.width(), h = shot.height();
    const struct {
        int x, y;
        unsigned char value;
    } centres[] = {{w / 4, 3 * h / 4, 10}, {3 * w / 4, 3 * h / 4, 20}, {w / 4, h / 4, 30}, {3 * w / 4, h / 4, 40}};
    for (const auto& c : centres) {
        const plat::ColorRef want = PaletteColor(c.value);
        EXPECT_EQ(shot.pixelColor(c.x, c.y),
                  QColor(int(plat::GetRValue(want)), int(plat::GetGValue(want)), int(plat::GetBValue(want))))
            << int(c.value);
    }
    Shot(dlg, "preview");

    // Every selection sets the options to "Selected Dispersion" with the cache's factor.
    auto* tabs = dlg.Window()->ControlAs<QTabWidget>(5004);
    // Opening the options tab must hide the preview pane; the checks below depend on that order.
    tabs->setCurrentIndex(1);
    plat::Dialog* options = dlg.OptionsPane()->Window();
    EXPECT_TRUE(options->isVisible());
    EXPECT_FALSE(pane->isVisible());
    EXPECT_EQ(options->ControlAs<QComboBox>(5009)->currentText(), "Selected Dispersion");
    EXPECT_EQ(options->ControlText(5010), "3.5");
    EXPECT_TRUE(options->Control(5010)->isEnabled());
    Shot(dlg, "options");
    tabs->setCurrentIndex(0);
    EXPECT_TRUE(pane->isVisible());

    // Complex data: both radios; Phase shows the second half.
    ASSERT_TRUE(Select(dlg, complex));
    // The complex layer has no .tmp beside it, so its sigma shows 2 instead of quad's 3.5.
    EXPECT_EQ(options->ControlText(5010), "2");
    EXPECT_EQ(Text(dlg, 5013), "64x32");
    EXPECT_TRUE(Radio(dlg, 5065)->isEnabled());
    ASSERT_NE(dlg.PreviewPane()->Bitmap(), nullptr);
    // Half(1) is expected under the Amplitude radio and Half(2) under Phase; the comparison covers
    // the whole picture.
    EXPECT_EQ(0, std::memcmp(dlg.PreviewPane()->Bitmap(), Half(1).data(), size_t(kPreviewPictureBytes)));
    Radio(dlg, 5065)->click();
    EXPECT_EQ(0, std::memcmp(dlg.PreviewPane()->Bitmap(), Half(2).data(), size_t(kPreviewPictureBytes)));
    Radio(dlg, 5064)->click();
    EXPECT_EQ(0, std::memcmp(dlg.PreviewPane()->Bitmap(), Half(1).data(), size_t(kPreviewPictureBytes)));

    // A folder keeps the texts and shows the default picture.
    ASSERT_TRUE(Select(dlg, dir.File("sub")));
    // The size text still shows the complex layer's, because a folder clears nothing.
    EXPECT_EQ(Text(dlg, 5013), "64x32");
    EXPECT_EQ(dlg.PreviewPane()->Bitmap(), DefaultPreviewPicture().data());

    // A file without a layer header empties the texts and disables both radios.
    ASSERT_TRUE(Select(dlg, text));
    EXPECT_EQ(Text(dlg, 5013), "");
    EXPECT_EQ(Text(dlg, 5012), "");
    EXPECT_FALSE(Radio(dlg, 5064)->isEnabled());
    EXPECT_FALSE(Radio(dlg, 5065)->isEnabled());
    EXPECT_EQ(dlg.PreviewPane()->Bitmap(), DefaultPreviewPicture().data());
    // After Destroy the window pointer is null, which the next check relies on.
    dlg.Destroy();
    EXPECT_EQ(dlg.Window(), nullptr);
}

// The column beside the browser shows whole: the tab control and the Amplitude/Phase box
// lie inside the window with the template's margin, each pane inside the page of its tab,
// the radios inside their box.
TEST_F(InfoFileDialogTest, TheTabsAndTheModeBoxFitTheWindow)
{
    // Runs in both open and save mode, since the two may lay out their controls differently.
    for (const int open : {1, 0}) {
        SCOPED_TRACE(open ? "open" : "save");
        CInfoFileDialog dlg(open, "rdp", nullptr, plat::OFN_HIDEREADONLY, DefaultLayerFilter().c_str());
        dlg.SetInitialDir(dir.Path());
        dlg.Create(nullptr);
        plat::Dialog* window = dlg.Window();
        window->show();
        QCoreApplication::processEvents();
        const plat::DialogBaseUnits units = window->BaseUnits();
        // The right and bottom edges are shrunk by 4 and 2 dialog units, so a control touching the
        // edge fails.
        const QRect inside = window->rect().adjusted(0, 0, -units.ToPixelsX(4), -units.ToPixelsY(2));
        const auto place = [&](const QWidget* w) { return QRect(w->mapTo(window, QPoint(0, 0)), w->size()); };
        const auto text = [](const QRect& r) {
            return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
                   std::to_string(r.height());
        };

        auto* tabs = window->ControlAs<QTabWidget>(5004);
        ASSERT_NE(tabs, nullptr);
        EXPECT_TRUE(inside.contains(place(tabs))) << "tabs " << text(place(tabs)) << " in " << text(inside);
        QGroupBox* box = nullptr;
        // Keeps the last direct-child group box whose left edge is not left of the tabs; boxes to
        // the left of the tabs are skipped.
        for (QGroupBox* g : window->findChildren<QGroupBox*>(Qt::FindDirectChildrenOnly))
            if (g->x() >= tabs->x())
                box = g;
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(inside.contains(place(box))) << "box " << text(place(box)) << " in " << text(inside);
        // geometry().bottom() is the last row of the tabs, so the box may start on that row but
        // not above it.
        EXPECT_GE(box->y(), tabs->geometry().bottom()) << "the box lies below the tabs";
        for (const unsigned id : {5064u, 5065u}) {
            const QWidget* radio = window->Control(id);
            EXPECT_TRUE(place(box).contains(place(radio))) << id << " " << text(place(radio));
            // A radio narrower than its size hint would clip its label.
            EXPECT_GE(radio->width(), radio->sizeHint().width()) << id;
        }

        const struct {
            int tab;
            QWidget* pane;
        } pages[] = {{0, dlg.PreviewPane()->Window()}, {1, dlg.OptionsPane()->Window()}};
        for (const auto& p : pages) {
            // Events are processed after each switch so that the pane's visibility and geometry
            // have settled before they are measured.
            tabs->setCurrentIndex(p.tab);
            QCoreApplication::processEvents();
            ASSERT_TRUE(p.pane->isVisible()) << p.tab;
            const QRect page = place(tabs->currentWidget());
            EXPECT_TRUE(page.contains(place(p.pane)))
                << "pane " << p.tab << " " << text(place(p.pane)) << " on its page " << text(page);
        }
        dlg.Destroy();
    }
}

using Step = std::function<bool(CInfoFileDialog&)>;

// Runs DoModal on the real window, each step driven from inside its loop once the one
// before it says it is done; a deadline ends a loop that never closes.
int DriveModal(CInfoFileDialog& dlg, std::vector<Step> steps)
{
    // Each step is moved into a closure that binds it to this dialog, the form RunModal expects.
    std::vector<testsupport::ModalSteps::Step> bound;
    for (Step& step : steps)
        bound.push_back([&dlg, step = std::move(step)] { return step(dlg); });
    // An empty answerer makes DoModal show the real window; the one in place before is put back
    // afterwards.
    plat::FileDialogAnswerer previous = plat::SetFileDialogAnswerer({});
    // RunModal waits until the window is the active modal one before running steps inside the
    // loop; its result is DoModal's.
    const int result = testsupport::RunModal([&dlg] { return testsupport::IsActiveModal(dlg.Window()); },
                                             std::move(bound), [&dlg] { return dlg.DoModal(); });
    plat::SetFileDialogAnswerer(std::move(previous));
    return result;
}

// Done once the panel has followed the cursor to path, so later steps act on that file.
Step SelectStep(const std::string& path)
{
    return [path](CInfoFileDialog& dlg) { return PointAt(dlg, path); };
}

// Types name and presses the browser's Open or Save button; done once the dialog has
// answered (closed, or asked through a box), else tried again: a directory listing that
// arrives late may take the typed name back.
Step TypeAndAccept(const std::string& name, const plat::ScopedMessageBoxAnswerer& boxes)
{
    return [name, &boxes](CInfoFileDialog& dlg) {
        // Counts the boxes asked so far, so that a question raised by this accept counts as an
        // answer.
        const size_t asked = boxes.Calls().size();
        // Typed into the name box, as a user types it: selectFile leaves the box
        // as it was when the listing has not shown the folder yet.
        if (auto* edit = dlg.Browser()->findChild<QLineEdit*>("fileNameEdit"))
            edit->setText(QString::fromStdString(name));
        else
            dlg.Browser()->selectFile(QString::fromStdString(name));
        // Accepting the browser is the same path that pressing its Open or Save button takes.
        static_cast<QDialog*>(dlg.Browser())->accept();
        return !dlg.Window()->isVisible() || boxes.Calls().size() > asked;
    };
}

bool PressKey(CInfoFileDialog& dlg, int key)
{
    // Sent straight to the dialog window; the step counts as done at once.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(dlg.Window(), &press);
    return true;
}

TEST_F(InfoFileDialogTest, OkHandsBackPathFilterModeSigmaAndTrim)
{
    CInfoFileDialog dlg(1, nullptr, nullptr, plat::OFN_HIDEREADONLY, DefaultLayerFilter().c_str());
    dlg.SetInitialDir(dir.Path());
    dlg.SetFilterIndex(2);
    // Selects the complex layer, picks Phase and types a sigma, then presses Return.
    ASSERT_EQ(DriveModal(dlg, {SelectStep(complex),
                               [](CInfoFileDialog& d) {
                                   d.Window()->ControlAs<QRadioButton>(5065)->click();
                                   plat::Dialog* options = d.OptionsPane()->Window();
                                   options->SetControlText(5010, "1.25");
                                   return true;
                               },
                               [](CInfoFileDialog& d) { return PressKey(d, Qt::Key_Return); }}),
              plat::IDOK);
    EXPECT_EQ(dlg.GetPathName(), complex);
    EXPECT_EQ(dlg.GetFileName(), "cplx.rdp");
    EXPECT_EQ(dlg.GetFilterIndex(), 2);
    // Mode 1 is the Phase radio clicked above.
    EXPECT_EQ(dlg.PreviewMode(), 1);
    EXPECT_FLOAT_EQ(dlg.Sigma(), 1.25f);
    // The trim method was never touched, so it is the Selected Dispersion that each selection
    // sets.
    EXPECT_EQ(dlg.TrimMethod(), TRIM_SELECTED_DISPERSION);
    // DoModal destroys the window once it returns.
    EXPECT_EQ(dlg.Window(), nullptr);

    // The user's trim choice comes back as well.
    ASSERT_EQ(DriveModal(dlg, {SelectStep(quad),
                               [](CInfoFileDialog& d) {
                                   auto* list = d.OptionsPane()->Window()->ControlAs<QComboBox>(5009);
                                   // setCurrentIndex alone does not emit activated, which the
                                   // dialog listens to, so the signal is emitted by hand.
                                   list->setCurrentIndex(TRIM_NONE);
                                   emit list->activated(TRIM_NONE);
                                   // Choosing no trim disables the sigma field.
                                   EXPECT_FALSE(d.OptionsPane()->Window()->Control(5010)->isEnabled());
                                   return true;
                               },
                               [](CInfoFileDialog& d) { return PressKey(d, Qt::Key_Return); }}),
              plat::IDOK);
    EXPECT_EQ(dlg.GetPathName(), quad);
    // A second run of the same dialog keeps the Phase radio from the first.
    EXPECT_EQ(dlg.PreviewMode(), 1);  // the radio keeps its state
    // The sigma comes from quad.tmp, since it was not typed.
    EXPECT_FLOAT_EQ(dlg.Sigma(), 3.5f);
    EXPECT_EQ(dlg.TrimMethod(), TRIM_NONE);
}

// A sigma of 0 or less maps every sample onto one level, a black picture: it is refused
// for "Selected Dispersion", never handed back, and a display cache that records one (a
// constant layer's does) offers the default instead.
TEST_F(InfoFileDialogTest, ASigmaOfZeroOrLessIsNeverChosen)
{
    unsigned char header[kTempInfoSize];
    // Overwrites quad.tmp with a recorded sigma of 0; trunc replaces the fixture's header.
    CTempInfoStruct(0.0, 0).Store(header);
    std::ofstream(dir.File("quad.tmp"), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<char*>(header), sizeof header);
    CInfoFileDialog dlg(1, nullptr, nullptr, plat::OFN_HIDEREADONLY, DefaultLayerFilter().c_str());
    dlg.SetInitialDir(dir.Path());
    dlg.SetFilterIndex(2);
    plat::ScopedMessageBoxAnswerer boxes(plat::IDOK);
    const auto typeAndOpen = [](const char* sigma) {
        return [sigma](CInfoFileDialog& d) {
            d.OptionsPane()->Window()->SetControlText(5010, sigma);
            return PressKey(d, Qt::Key_Return);
        };
    };
    ASSERT_EQ(DriveModal(dlg, {SelectStep(quad),
                               [](CInfoFileDialog& d) {
                                   plat::Dialog* options = d.OptionsPane()->Window();
                                   EXPECT_EQ(options->ControlAs<QComboBox>(5009)->currentText(), "Selected Dispersion");
                                   // The recorded 0 is not offered; the field shows the default of
                                   // 2.
                                   EXPECT_EQ(options->ControlText(5010), "2");
                                   return true;
                               },
                               typeAndOpen("0"), typeAndOpen("-1.5"), typeAndOpen("0.5")}),
              plat::IDOK);
    // Exactly one box for each refused sigma.
    ASSERT_EQ(boxes.Calls().size(), 2u);
    for (const auto& call : boxes.Calls())
        EXPECT_EQ(call.text, kSigmaNotPositiveText);
    EXPECT_FLOAT_EQ(dlg.Sigma(), 0.5f);
    EXPECT_EQ(dlg.TrimMethod(), TRIM_SELECTED_DISPERSION);

    // Another method does not use the sigma: it goes through, and the last good one stays.
    ASSERT_EQ(DriveModal(dlg, {SelectStep(complex),
                               [](CInfoFileDialog& d) {
                                   auto* list = d.OptionsPane()->Window()->ControlAs<QComboBox>(5009);
                                   list->setCurrentIndex(TRIM_AUTO);
                                   emit list->activated(TRIM_AUTO);
                                   return true;
                               },
                               typeAndOpen("0")}),
              plat::IDOK);
    // No new box was asked for the 0 typed under TRIM_AUTO.
    EXPECT_EQ(boxes.Calls().size(), 2u);
    EXPECT_EQ(dlg.TrimMethod(), TRIM_AUTO);
    // The sigma comes back as 2, neither the typed 0 nor the earlier 0.5.
    EXPECT_FLOAT_EQ(dlg.Sigma(), 2.0f);

    // Nor does an answer that names one change the sigma.
    plat::FileDialogResult answer;
    answer.ok = true;
    answer.paths = {complex};
    // A scripted answer naming sigma 0 with trim 3 also leaves the sigma at 2.
    answer.options = {{"sigma", "0"}, {"trim", "3"}};
    plat::ScopedFileDialogAnswerer answerer(answer);
    ASSERT_EQ(dlg.DoModal(), plat::IDOK);
    EXPECT_FLOAT_EQ(dlg.Sigma(), 2.0f);
}

TEST_F(InfoFileDialogTest, CancelLeavesTheCallersValues)
{
    // No filter and no flags; only DoModal results are checked here.
    CInfoFileDialog dlg(1, nullptr, nullptr, 0, nullptr);
    dlg.SetInitialDir(dir.Path());
    {
        plat::FileDialogResult answer;
        answer.ok = true;
        answer.paths = {quad};
        answer.filterIndex = 1;
        // An accepted scripted run sets the values that the cancelled runs below must leave alone.
        answer.options = {{"mode", "1"}, {"sigma", "2.75"}, {"trim", "0"}};
        plat::ScopedFileDialogAnswerer answerer(answer);
        ASSERT_EQ(dlg.DoModal(), plat::IDOK);
    }
    // Escape first, then 0 as the sign for closing through the caption's close box.
    for (int key : {int(Qt::Key_Escape), 0}) {
        EXPECT_EQ(DriveModal(dlg, {SelectStep(complex),
                                   [key](CInfoFileDialog& d) {
                                       d.OptionsPane()->Window()->SetControlText(5010, "9");
                                       if (key)
                                           return PressKey(d, key);
                                       d.Window()->close();  // the caption's close box
                                       return true;
                                   }}),
                  plat::IDCANCEL);
        EXPECT_EQ(dlg.GetPathName(), quad);
        EXPECT_EQ(dlg.PreviewMode(), 1);
        EXPECT_FLOAT_EQ(dlg.Sigma(), 2.75f);
        // The trim read from "0" in the scripted answer is still TRIM_AUTO after cancelling.
        EXPECT_EQ(dlg.TrimMethod(), TRIM_AUTO);
    }
}

TEST_F(InfoFileDialogTest, AsksBeforeReplacingAndChecksWhatItOpens)
{
    // Save mode with a replace prompt and the default extension rdp.
    CInfoFileDialog save(0, "rdp", nullptr, plat::OFN_OVERWRITEPROMPT | plat::OFN_HIDEREADONLY,
                         DefaultLayerFilter().c_str());
    save.SetInitialDir(dir.Path());
    {  // No: the dialog stays; then cancelled
        plat::ScopedMessageBoxAnswerer boxes(plat::IDNO);
        // Typing "quad" becomes quad.rdp, which exists, so the question is asked; No keeps the
        // dialog open until Escape cancels.
        EXPECT_EQ(DriveModal(save, {TypeAndAccept("quad", boxes),
                                    [](CInfoFileDialog& d) { return PressKey(d, Qt::Key_Escape); }}),
                  plat::IDCANCEL);
        ASSERT_EQ(boxes.Calls().size(), 1u);
        EXPECT_EQ(boxes.Calls()[0].text, quad + " already exists.\nDo you want to replace it?");
        // The question's caption is the save dialog's title.
        EXPECT_EQ(boxes.Calls()[0].caption, "Save As");
    }
    {  // Yes: chosen, with the default extension
        plat::ScopedMessageBoxAnswerer boxes(plat::IDYES);
        EXPECT_EQ(DriveModal(save, {TypeAndAccept("quad", boxes)}), plat::IDOK);
        EXPECT_EQ(save.GetPathName(), quad);
        EXPECT_EQ(boxes.Calls().size(), 1u);
    }
    {  // a new name needs no question
        plat::ScopedMessageBoxAnswerer boxes(plat::IDNO);
        EXPECT_EQ(DriveModal(save, {TypeAndAccept("fresh", boxes)}), plat::IDOK);
        // The default extension is added to the new name.
        EXPECT_EQ(save.GetPathName(), dir.File("fresh.rdp"));
        EXPECT_TRUE(boxes.Calls().empty());
    }
    {  // opening a name that is not there says so and stays open
        // In open mode with flags 0 a missing name raises a box and the dialog stays open.
        CInfoFileDialog open(1, nullptr, nullptr, 0, nullptr);
        open.SetInitialDir(dir.Path());
        plat::ScopedMessageBoxAnswerer boxes(plat::IDOK);
        EXPECT_EQ(DriveModal(open, {TypeAndAccept("absent.rdp", boxes),
                                    [](CInfoFileDialog& d) { return PressKey(d, Qt::Key_Escape); }}),
                  plat::IDCANCEL);
        ASSERT_EQ(boxes.Calls().size(), 1u);
        EXPECT_EQ(boxes.Calls()[0].text, "absent.rdp\nFile not found.\nPlease verify the correct file name was given.");
    }
}

TEST_F(InfoFileDialogTest, ATestAnswererAnswersDoModal)
{
    CInfoFileDialog dlg(0, "rdp", "start.rdp", plat::OFN_OVERWRITEPROMPT, "Layers|*.rdp||");
    dlg.SetInitialDir(dir.Path());
    // Filter index 0 is set, yet the recorded request below carries index 1.
    dlg.SetFilterIndex(0);
    plat::FileDialogResult answer;
    answer.ok = true;
    answer.paths = {dir.File("out.rdp")};
    answer.filterIndex = 1;
    answer.options = {{"mode", "1"}, {"sigma", "4"}, {"trim", "3"}};
    plat::ScopedFileDialogAnswerer answerer(answer);
    ASSERT_EQ(dlg.DoModal(), plat::IDOK);
    EXPECT_EQ(dlg.GetPathName(), dir.File("out.rdp"));
    EXPECT_EQ(dlg.PreviewMode(), 1);
    EXPECT_FLOAT_EQ(dlg.Sigma(), 4.0f);
    EXPECT_EQ(dlg.TrimMethod(), 3);
    const auto calls = answerer.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, kInfoFileDialogKind);
    EXPECT_TRUE(calls[0].save);
    EXPECT_EQ(calls[0].title, "Save As");
    EXPECT_EQ(calls[0].filter, "Layers|*.rdp||");
    EXPECT_EQ(calls[0].filterIndex, 1);
    EXPECT_EQ(calls[0].folder, dir.Path());
    EXPECT_EQ(calls[0].fileName, "start.rdp");
    EXPECT_EQ(calls[0].defaultExt, "rdp");
    // The flags reach the answerer exactly as given, with nothing added.
    EXPECT_EQ(calls[0].flags, unsigned(plat::OFN_OVERWRITEPROMPT));

    // Cancelled, or options left out: the values stay.
    answer.options.clear();
    answer.paths = {dir.File("other.rdp")};
    plat::ScopedFileDialogAnswerer partial(answer);
    ASSERT_EQ(dlg.DoModal(), plat::IDOK);
    EXPECT_EQ(dlg.GetPathName(), dir.File("other.rdp"));
    EXPECT_EQ(dlg.PreviewMode(), 1);
    EXPECT_FLOAT_EQ(dlg.Sigma(), 4.0f);
    // A default result counts as cancelled: IDCANCEL, and the path from the run before stays.
    plat::ScopedFileDialogAnswerer cancel(plat::FileDialogResult{});
    EXPECT_EQ(dlg.DoModal(), plat::IDCANCEL);
    EXPECT_EQ(dlg.GetPathName(), dir.File("other.rdp"));
}

TEST(PreviewOptions, SigmaTextsParseAsNumbersOnly)
{
    struct Case {
        const char* text;
        bool ok;
        float value;
    };
    // Surrounding spaces are allowed; trailing text, a value beyond float range and nan are
    // refused.
    const Case cases[] = {{"2", true, 2.0f}, {" 1.5 ", true, 1.5f}, {"3e0", true, 3.0f}, {"", false, 0},
                          {"abc", false, 0}, {"1.5x", false, 0},    {"1e99", false, 0},  {"nan", false, 0}};
    for (const Case& c : cases) {
        // Preset to -1 and read only on success, since a refused text need not set it.
        float v = -1;
        EXPECT_EQ(ParseSigma(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_FLOAT_EQ(v, c.value) << c.text;
        }
    }
    // Whole numbers lose their decimal part, and other values print without trailing zeros.
    EXPECT_EQ(FormatSigma(2.0f), "2");
    EXPECT_EQ(FormatSigma(2.5f), "2.5");
}

}  // namespace
