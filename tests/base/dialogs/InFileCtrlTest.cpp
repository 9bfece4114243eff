/*
 * Tests the CInFileCtrl file field, which subclasses a static control in a small test dialog. The
 * tests cover its layout at the screen's dpi, its start folder, typed names in save mode, how the
 * folder line is shortened, and browsing. Browsing runs against a stubbed file dialog
 * (ScopedFileDialogAnswerer) and then reads the chosen layer's tags. The fixture's dialog records
 * every private message it receives, so a test can count the posts that follow a choice. A field
 * takes its slot with it when it is destroyed, so tests that make several fields delete and
 * rebuild the dialog in between. Each test gets a scoped config home and a registered host string
 * table.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <cstring>

#include "platform/dialogs/FileDialog.h"
#include "PreviewFixture.h"
#include "PumpUntil.h"
#include "ScopedEnvFolder.h"
#include "platform/resources/StringTable.h"
#include "VarnokApp.h"
#include "dialogs/FileMasks.h"
#include "dialogs/InFileCtrl.h"
#include "dialogs/InfoFileDialog.h"
#include "layer/DataTypes.h"
#include "settings/SNRegKey.h"

namespace {

using namespace previewtest;
using namespace std::chrono_literals;

// The id of the static control that each field subclasses.
constexpr unsigned kFieldId = 1200;

const plat::ControlTemplate kRows[] = {
    {kFieldId, plat::ControlKind::Static, 8, 8, 200, 40, nullptr, plat::CS_NONE},
    {plat::IDOK, plat::ControlKind::PushButton, 8, 60, 50, 14, "OK", plat::CS_NONE},
};
const plat::DialogTemplate kTemplate = {700, "Export", "MS Sans Serif", 8, 220, 80, kRows, std::size(kRows)};

// A host string table with entry 115, registered for each test's lifetime through the host member.
const plat::StringEntry kHostStrings[] = {{115, "SOFTWARE\\Tolvek\\Quorvex"}};

// A dialog holding the field; its private messages are recorded.
class InFileCtrlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dialog = new plat::Dialog(kTemplate);
        // Every message is recorded and answered with 0, so the tests can check both that a post
        // happened and how many.
        dialog->SetMessageHandler([this](unsigned msg, plat::WParam wp, plat::LParam lp) -> plat::LResult {
            messages.push_back({msg, wp, lp});
            return 0;
        });
    }
    void TearDown() override { delete dialog; }

    // Subclassing must succeed and Create must return 1. Mode 1 is the open mode, with a read-only
    // name and an info line; mode 0 is the save mode, with an editable name.
    void Make(CInFileCtrl& ctrl, int mode, const char* folder, const char* file = nullptr)
    {
        ASSERT_TRUE(ctrl.SubclassDlgItem(kFieldId, dialog));
        ASSERT_EQ(ctrl.Create(mode, folder, file, 0), 1);
    }
    // Sets the edit's text as typing would; the field reacts to text changes in its edit.
    void Type(CInFileCtrl& ctrl, const std::string& text)
    {
        ctrl.FileNameEdit()->setText(QString::fromStdString(text));
    }

    // A layer with statistics minimum -1.5 and maximum 7.25.
    std::string LayerWithStatistics(const char* name, std::int32_t statsLength = kStatisticsNeeds)
    {
        // The statistics block's offset is read from tag 2's header at +4. The minimum is stored
        // at +8, the maximum at +16, and the block's length at +0. A length of 40
        // (ShortOrMissingTagsGiveEmptyInfoAndZeros) makes the field read both as zero.
        RdpFileBuilder b = RdpFileBuilder::Fresh(30, 20, SINT16);
        const std::int64_t stats = b.Get32(b.TagHeader(0, 2) + 4);
        const double lo = -1.5, hi = 7.25;
        std::memcpy(b.bytes.data() + stats + 8, &lo, 8);
        std::memcpy(b.bytes.data() + stats + 16, &hi, 8);
        b.Put32(stats, statsLength);
        b.Save(dir.File(name));
        return dir.File(name);
    }

    struct Message {
        unsigned msg;
        plat::WParam wp;
        plat::LParam lp;
    };
    ScopedEnvFolder config{"XDG_CONFIG_HOME"};
    plat::StringTableRegistration host{"TestHost", kHostStrings, true};
    rdptest::TempDir dir;
    plat::Dialog* dialog = nullptr;
    std::vector<Message> messages;
};

TEST_F(InFileCtrlTest, LaysOutItsPartsInUnitsOfTheScreensDpi)
{
    CInFileCtrl ctrl;
    Make(ctrl, 1, dir.Path().c_str());
    QWidget* field = ctrl.Window();
    ASSERT_EQ(dialog->Control(kFieldId), field);
    // One unit is dpi × 5 / 288 pixels. At 96 dpi u ≈ 1.67, so a text line is 13 pixels high and
    // the gap before the button is int(u × 5) = 8 pixels.
    const double u = field->logicalDpiX() * 5.0 / 288.0;
    const int w = field->width(), line = int(u * 8), h = int(u * 15);
    EXPECT_EQ(ctrl.FolderLine()->geometry(), QRect(0, 0, w, line));
    // The edit stops one gap short of the browse button, which is a square of the edit's height.
    EXPECT_EQ(ctrl.FileNameEdit()->geometry(), QRect(0, line, w - h - int(u * 5), h));
    EXPECT_EQ(ctrl.BrowseButton()->geometry(), QRect(w - h, line, h, h));
    ASSERT_NE(ctrl.InfoLine(), nullptr);
    EXPECT_EQ(ctrl.InfoLine()->geometry(), QRect(0, line + h, w, line));
    EXPECT_TRUE(ctrl.FileNameEdit()->isReadOnly());
    EXPECT_FALSE(ctrl.BrowseButton()->icon().isNull());
    EXPECT_EQ(ctrl.GetOnlyPath(), dir.Path() + "/");
    EXPECT_EQ(field->focusProxy(), ctrl.BrowseButton());

    // Switching to save mode makes the name editable, hides the info line and moves focus to the
    // edit.
    ctrl.SetOpenMode(0);
    EXPECT_FALSE(ctrl.FileNameEdit()->isReadOnly());
    EXPECT_TRUE(ctrl.InfoLine()->isHidden());
    EXPECT_EQ(field->focusProxy(), ctrl.FileNameEdit());

    EXPECT_EQ(ctrl.EnableWindow(0), 0);
    EXPECT_FALSE(ctrl.BrowseButton()->isEnabled());
    EXPECT_FALSE(ctrl.FileNameEdit()->isEnabled());
    EXPECT_NE(ctrl.EnableWindow(1), 0);
    EXPECT_TRUE(ctrl.BrowseButton()->isEnabled());

    dialog->show();
    if (const char* shot = std::getenv("INFO_FILE_DIALOG_SHOTS"))
        dialog->grab().save(QString::fromUtf8(shot) + "-field.png");
}

TEST_F(InFileCtrlTest, StartsInTheWorkFolderElseTheCurrentOne)
{
    {
        CInFileCtrl ctrl;
        Make(ctrl, 0, nullptr);
        EXPECT_EQ(ctrl.GetOnlyPath(), QDir::currentPath().toStdString() + "/");
    }
    // Its place went with it; the next field gets a fresh dialog.
    EXPECT_EQ(dialog->Control(kFieldId), nullptr);
    delete dialog;
    dialog = new plat::Dialog(kTemplate);
    // Writes WorkDir under the general settings key in the scoped config home. A field created
    // with no folder then starts there instead of in the current folder.
    CSNRegKey key;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, GetGeneralSettingsKey().c_str()), 1);
    ASSERT_EQ(key.SetStringValue(dir.Path().c_str(), "WorkDir"), 1);
    CInFileCtrl ctrl;
    Make(ctrl, 0, nullptr, "start.rdp");
    EXPECT_EQ(ctrl.GetOnlyPath(), dir.Path() + "/");
    // The start name is shown but not yet chosen.
    EXPECT_EQ(ctrl.FileNameEdit()->text(), "start.rdp");
    EXPECT_EQ(ctrl.DataReady(), 0);
    EXPECT_EQ(ctrl.GetPathName(), "");
}

TEST_F(InFileCtrlTest, SaveModeTakesTypedNamesInItsFolder)
{
    CInFileCtrl ctrl;
    Make(ctrl, 0, "/work/data/");
    // A relative name is joined to the folder without normalising, so "../" stays. An absolute
    // name replaces the folder. The file name is the text after the last slash, and ":" is allowed
    // in it. ".rdp", "." and an empty name are not ready and give empty paths.
    const struct {
        const char* typed;
        bool ready;
        const char* path;
        const char* file;
    } cases[] = {
        {"out.rdp", true, "/work/data/out.rdp", "out.rdp"},
        {"/abs/out.rdp", true, "/abs/out.rdp", "out.rdp"},
        {"../out.rdp", true, "/work/data/../out.rdp", "out.rdp"},
        {"sub/out.rdp", true, "/work/data/sub/out.rdp", "out.rdp"},
        {"a:b.rdp", true, "/work/data/a:b.rdp", "a:b.rdp"},
        {".rdp", false, "", ""},
        {".", false, "", ""},
        {"", false, "", ""},
    };
    for (const auto& c : cases) {
        Type(ctrl, c.typed);
        EXPECT_EQ(ctrl.DataReady(), c.ready ? 1 : 0) << c.typed;
        EXPECT_EQ(ctrl.GetPathName(), c.path) << c.typed;
        EXPECT_EQ(ctrl.GetFileName(), c.file) << c.typed;
        // Save mode has no file values.
        EXPECT_EQ(ctrl.Width(), 0);
        EXPECT_EQ(ctrl.Sigma(), 0.0f);
    }
    // The control's own writes are no typing.
    ctrl.SetOpenMode(1);
    Type(ctrl, "typed.rdp");
    EXPECT_EQ(ctrl.DataReady(), 0);
}

TEST_F(InFileCtrlTest, ShortensTheFolderInTheMiddleUntilItFits)
{
    // Each byte is 10 pixels wide, so "/a/b/" is 50 pixels: it fits in 51 but not in 50.
    const auto measure = [](const std::string& text) { return int(text.size()) * 10; };  // 10 px a byte
    EXPECT_EQ(ShortenFolder("/a/b/", 51, 96, measure), "/a/b/");
    EXPECT_EQ(ShortenFolder("/a/b/", 50, 96, measure), "/ ... b/");  // 80 px: does not fit, stops when a half empties
    // 160 px; the first steps are wider still (190, 170), the third fits in 151.
    EXPECT_EQ(ShortenFolder("/home/user/data/", 151, 96, measure), "/home ... data/");
    EXPECT_EQ(ShortenFolder("/home/user/data/", 120, 96, measure), "/ho ... ta/");
    // The width counts at the screen's dpi: at 144 dpi every text is half as wide again.
    EXPECT_EQ(ShortenFolder("/home/user/data/", 241, 144, measure), "/home/user/data/");
    EXPECT_EQ(ShortenFolder("/home/user/data/", 239, 144, measure), "/home ... data/");
    // Characters, not bytes: a two-byte letter is never cut.
    const auto chars = [](const std::string& text) {
        int n = 0;
        for (unsigned char c : text)
            n += (c & 0xC0) != 0x80;
        return n * 10;
    };
    // "/дата/файлы/" has 12 characters (120 pixels); the result has 9 characters (90 pixels),
    // which fits in 100.
    EXPECT_EQ(ShortenFolder("/дата/файлы/", 100, 96, chars), "/д ... ы/");
    EXPECT_EQ(ShortenFolder("", 10, 96, measure), "");
}

TEST_F(InFileCtrlTest, BrowsePostsOneMessageAndReadsTheLayer)
{
    const std::string layer = LayerWithStatistics("in.rdp");
    CInFileCtrl ctrl;
    Make(ctrl, 1, "/elsewhere/");
    ctrl.SetDefaultFilter(2);
    // All nine values are 0 before any file is chosen.
    const auto values = [&] {
        return std::vector<double>{ctrl.Sigma(),
                                   double(ctrl.HistStretchType()),
                                   double(ctrl.FazaMode()),
                                   ctrl.Min(),
                                   ctrl.Max(),
                                   double(ctrl.Width()),
                                   double(ctrl.Height()),
                                   double(ctrl.Type()),
                                   double(ctrl.GetSelectedFilter())};
    };
    EXPECT_EQ(values(), std::vector<double>(9, 0.0));

    {  // cancelled: nothing changes, nothing is posted
        // A default result is a cancelled dialog: one call is made, and nothing is posted or
        // marked ready.
        plat::ScopedFileDialogAnswerer cancel(plat::FileDialogResult{});
        ctrl.BrowseButton()->click();
        EXPECT_EQ(cancel.Calls().size(), 1u);
        QCoreApplication::processEvents();
        EXPECT_TRUE(messages.empty());
        EXPECT_EQ(ctrl.DataReady(), 0);
    }

    plat::FileDialogResult answer;
    answer.ok = true;
    answer.paths = {layer};
    answer.filterIndex = 2;
    // These options come back from the field as 3, 3 and 1 in the first three values below.
    answer.options = {{"mode", "1"}, {"sigma", "3"}, {"trim", "3"}};
    plat::ScopedFileDialogAnswerer answerer(answer);
    ctrl.BrowseButton()->click();
    const auto calls = answerer.Calls();
    ASSERT_EQ(calls.size(), 1u);
    // The call carries the folder given to Make, the default layer filter and the filter index
    // from SetDefaultFilter.
    EXPECT_EQ(calls[0].kind, kInfoFileDialogKind);
    EXPECT_FALSE(calls[0].save);
    EXPECT_EQ(calls[0].folder, "/elsewhere/");
    EXPECT_EQ(calls[0].filter, DefaultLayerFilter());
    EXPECT_EQ(calls[0].filterIndex, 2);
    EXPECT_EQ(calls[0].flags, unsigned(plat::OFN_HIDEREADONLY | plat::OFN_SHAREAWARE));

    // The choice is reported by a posted message, so events are pumped until it arrives (up to 60
    // s). One more pass then lets any duplicate arrive, so that exactly one can be checked.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return !messages.empty(); }, 60s));
    QCoreApplication::processEvents();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].msg, WM_INFILE_CHOSEN);
    EXPECT_EQ(messages[0].wp, kFieldId);
    // wParam carries the field's id and lParam the address of the control.
    EXPECT_EQ(messages[0].lp, plat::LParam(reinterpret_cast<std::intptr_t>(&ctrl)));

    EXPECT_EQ(ctrl.DataReady(), 1);
    EXPECT_EQ(ctrl.GetPathName(), layer);
    EXPECT_EQ(ctrl.GetFileName(), "in.rdp");
    // After a choice the folder follows the chosen file, not the one given to Make.
    EXPECT_EQ(ctrl.GetOnlyPath(), dir.Path() + "/");
    EXPECT_EQ(values(), (std::vector<double>{3.0, 3, 1, -1.5, 7.25, 30, 20, SINT16, 2}));
    EXPECT_EQ(ctrl.Info(), GetDataTypeName(SINT16, 0) + ", 30x20");
    EXPECT_EQ(ctrl.InfoLine()->text().toStdString(), ctrl.Info());
    EXPECT_EQ(ctrl.FileNameEdit()->text(), "in.rdp");
    dialog->show();
    if (const char* shot = std::getenv("INFO_FILE_DIALOG_SHOTS"))
        dialog->grab().save(QString::fromUtf8(shot) + "-chosen.png");

    // ClearAll resets the values, the path and the info line, but the folder stays.
    ctrl.ClearAll();
    EXPECT_EQ(values(), std::vector<double>(9, 0.0));
    EXPECT_EQ(ctrl.GetPathName(), "");
    EXPECT_EQ(ctrl.InfoLine()->text(), "");
    EXPECT_EQ(ctrl.GetOnlyPath(), dir.Path() + "/");  // the folder stays
}

TEST_F(InFileCtrlTest, ShortOrMissingTagsGiveEmptyInfoAndZeros)
{
    // A statistics length of 40 leaves the minimum and maximum at zero while width and type still
    // come from the layer. An empty file gives zero width and an empty info line.
    const std::string shortStats = LayerWithStatistics("short.rdp", 40);
    RdpFileBuilder().Save(dir.File("bare.rdp"));
    const struct {
        std::string path;
        const char* info;
        double min, max;
        int width;
    } cases[] = {
        {shortStats, "", -0.0, 0.0, 30},
        {dir.File("bare.rdp"), "", 0.0, 0.0, 0},
    };
    for (const auto& c : cases) {
        CInFileCtrl ctrl;
        Make(ctrl, 1, dir.Path().c_str());
        plat::FileDialogResult answer;
        answer.ok = true;
        answer.paths = {c.path};
        plat::ScopedFileDialogAnswerer answerer(answer);
        // OnBrowse is called directly, which has the same effect as clicking the browse button.
        ctrl.OnBrowse();
        EXPECT_EQ(ctrl.DataReady(), 1) << c.path;
        EXPECT_EQ(ctrl.Width(), c.width) << c.path;
        EXPECT_EQ(ctrl.Min(), 0.0) << c.path;
        EXPECT_EQ(ctrl.Max(), 0.0) << c.path;
        if (c.width)
            EXPECT_EQ(ctrl.Info(), GetDataTypeName(SINT16, 0) + ", 30x20");
        else
            EXPECT_EQ(ctrl.Info(), "");
        // The field's slot goes with the field, so the next case needs a fresh dialog.
        delete dialog;
        dialog = new plat::Dialog(kTemplate);
    }
}

TEST_F(InFileCtrlTest, SetNamesWithExistingAndMissingFiles)
{
    const std::string layer = LayerWithStatistics("have.rdp");
    // In open mode only an existing file is accepted; in save mode a missing name is accepted. A
    // folder passed as a path is never accepted as a file.
    const struct {
        int mode;
        bool path;  // SetPathName, else SetFileName
        std::string given;
        bool ready;
        std::string pathName, fileName;
    } cases[] = {
        {1, false, "have.rdp", true, layer, "have.rdp"},
        {1, false, "missing.rdp", false, "", ""},
        {1, false, "", false, "", ""},
        {0, false, "have.rdp", true, layer, "have.rdp"},
        {0, false, "missing.rdp", true, dir.File("missing.rdp"), "missing.rdp"},
        {1, true, layer, true, layer, "have.rdp"},
        {1, true, dir.File("missing.rdp"), false, "", ""},
        {1, true, dir.Path(), false, "", ""},  // a folder is no file
        {0, true, layer, true, layer, "have.rdp"},
        {0, true, dir.File("new.rdp"), true, dir.File("new.rdp"), "new.rdp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given + (c.path ? " by path" : " by name") + " mode " + std::to_string(c.mode));
        CInFileCtrl ctrl;
        Make(ctrl, c.mode, dir.Path().c_str());
        if (c.path)
            ctrl.SetPathName(c.given.c_str());
        else
            ctrl.SetFileName(c.given.c_str());
        EXPECT_EQ(ctrl.DataReady(), c.ready ? 1 : 0);
        EXPECT_EQ(ctrl.GetPathName(), c.pathName);
        EXPECT_EQ(ctrl.GetFileName(), c.fileName);
        // Setting a name reads no tags.
        EXPECT_EQ(ctrl.Width(), 0);
        delete dialog;
        dialog = new plat::Dialog(kTemplate);
    }

    CInFileCtrl ctrl;
    Make(ctrl, 0, dir.Path().c_str());
    // SetOnlyPath adds the trailing slash and does not make the field ready.
    ctrl.SetOnlyPath("/other");
    EXPECT_EQ(ctrl.GetOnlyPath(), "/other/");
    EXPECT_EQ(ctrl.DataReady(), 0);
}

TEST_F(InFileCtrlTest, NoMessageReachesAParentThatIsGone)
{
    const std::string layer = LayerWithStatistics("in.rdp");
    CInFileCtrl ctrl;
    Make(ctrl, 1, dir.Path().c_str());
    plat::FileDialogResult answer;
    answer.ok = true;
    answer.paths = {layer};
    plat::ScopedFileDialogAnswerer answerer(answer);
    ctrl.OnBrowse();
    // The dialog is deleted before events are processed, so the posted message never reaches it.
    // The field loses its window but keeps the chosen path.
    delete dialog;  // the field's window goes with it
    dialog = nullptr;
    QCoreApplication::processEvents();
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(ctrl.Window(), nullptr);
    EXPECT_EQ(ctrl.GetPathName(), layer);
}

}  // namespace
