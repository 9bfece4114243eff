// The View Parameters dialog, offscreen, on raster layer files the tests write: the tag
// tree, the rows of product tags whose payloads and expected values come from Python's
// struct module, the dictionary file it writes, and the file dialog's "View" button.

#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTreeWidget>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "../RdpFileBuilder.h"
#include "Command.h"
#include "platform/dialogs/MessageBox.h"
#include "platform/dialogs/WindowFit.h"
#include "ModalDriver.h"
#include "ScopedEnvFolder.h"
#include "dialogs/FileParamsDialog.h"
#include "dialogs/PreviewOptionsPane.h"
#include "tags/TagResources.h"

namespace {

using rdptest::Bytes;
using rdptest::RdpFileBuilder;

// Collects the first-column text of root's direct children in order. A null root gives an empty
// vector, because the loop condition checks root before each step.
std::vector<std::string> Children(QTreeWidgetItem* root)
{
    std::vector<std::string> out;
    for (int i = 0; root && i < root->childCount(); ++i)
        out.push_back(root->child(i)->text(0).toStdString());
    return out;
}

// True when the picture holds the image somewhere in area.
bool Shows(const QImage& picture, const QImage& image, const QRect& area)
{
    // Both images go to ARGB32 so pixel values compare in one format. Only fully opaque pixels of
    // image must match; transparent ones match anything, so an icon's see-through edges do not
    // depend on the row's background.
    const QImage p = picture.convertToFormat(QImage::Format_ARGB32), m = image.convertToFormat(QImage::Format_ARGB32);
    // Slides image over every origin that keeps it inside both area and picture. For example, a
    // 16-pixel-tall area at top 0 with a 16-pixel image tries only y = 0. An area smaller than the
    // image tries nothing and gives false.
    for (int y = area.top(); y + m.height() <= area.bottom() + 1 && y + m.height() <= p.height(); ++y)
        for (int x = area.left(); x + m.width() <= area.right() + 1 && x + m.width() <= p.width(); ++x) {
            bool same = true;
            for (int j = 0; same && j < m.height(); ++j)
                for (int i = 0; same && i < m.width(); ++i)
                    if (qAlpha(m.pixel(i, j)) == 255 && m.pixel(i, j) != p.pixel(x + i, y + j))
                        same = false;
            if (same)
                return true;
        }
    return false;
}

// Each test gets its own temporary folder for layer files, and XDG_RUNTIME_DIR pointed at a scoped
// folder where the dialog writes its dictionary file.
class FileParamsDialogTest : public ::testing::Test {
protected:
    // Writes the builder's bytes to name inside the temporary folder and returns the full path.
    // Reusing a name overwrites the earlier file, as the loop in
    // WidensUntilTheValuesFitBesideTheTree does.
    std::string Fixture(const char* name, RdpFileBuilder b)
    {
        const std::string path = dir.File(name);
        b.Save(path);
        return path;
    }
    // Column 0 gives the parameter names and column 1 their values, one entry per top-level row of
    // the list.
    std::vector<std::string> Rows(CFileParamsDialog& dlg, int column)
    {
        std::vector<std::string> out;
        QTreeWidget* list = dlg.ParamList();
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            out.push_back(list->topLevelItem(i)->text(column).toStdString());
        return out;
    }
    // -1 selects the root layer item, any other value selects that child. Making an item current
    // is what makes the dialog refill its list and its tag-name label.
    void Select(CFileParamsDialog& dlg, int child)
    {
        QTreeWidgetItem* root = dlg.LayerTree()->topLevelItem(0);
        dlg.LayerTree()->setCurrentItem(child < 0 ? root : root->child(child));
    }
    static std::string Label(CFileParamsDialog& dlg) { return dlg.Window()->ControlText(CFileParamsDialog::IDC_TAG_NAME); }

    // EachOpeningWritesTheDictionaryFile expects the dictionary at runtime.Path() + "/tags.tfd".
    ScopedEnvFolder runtime{"XDG_RUNTIME_DIR"};
    rdptest::TempDir dir;
};

// Reserved tag numbers appear only as their numbers, with no rows and no label. A file that is not
// a layer file, and a missing file, still get the single "Layer 1" root, with no children.
TEST_F(FileParamsDialogTest, ReservedTagsOnlyListTheirNumbers)
{
    struct Case {
        const char* name;
        std::string path;
        std::vector<std::string> children;
    };
    const Case cases[] = {
        {"real with preview", Fixture("real.rdp", RdpFileBuilder::Fresh(4, 3, UINT8, true)), {"1", "2", "4"}},
        {"complex", Fixture("cplx.rdp", RdpFileBuilder::Fresh(4, 3, CFLOAT32)), {"1", "2", "3"}},
        {"not a layer file", Fixture("text.rdp", RdpFileBuilder()), {}},
        {"no file", dir.File("absent.rdp"), {}},
    };
    // A fresh dialog for each case; m_filePath must be set before Create, which reads the file.
    for (const Case& c : cases) {
        CFileParamsDialog dlg;
        dlg.m_filePath = c.path;
        dlg.Create(nullptr);
        ASSERT_EQ(dlg.LayerTree()->topLevelItemCount(), 1) << c.name;
        QTreeWidgetItem* root = dlg.LayerTree()->topLevelItem(0);
        EXPECT_EQ(root->text(0), "Layer 1");
        EXPECT_FALSE(root->isExpanded());
        EXPECT_EQ(Children(root), c.children) << c.name;
        // Starts at -1 so the root is checked as well as every child.
        for (int i = -1; i < root->childCount(); ++i) {
            Select(dlg, i);
            EXPECT_EQ(dlg.ParamList()->topLevelItemCount(), 0) << c.name << i;
            EXPECT_EQ(Label(dlg), "") << c.name << i;
        }
        // The header, column width and title do not depend on the file, so they are checked the
        // same way in each case.
        EXPECT_EQ(dlg.ParamList()->headerItem()->text(0), "Parameter");
        EXPECT_EQ(dlg.ParamList()->headerItem()->text(1), "Value");
        EXPECT_EQ(dlg.ParamList()->columnWidth(0), 200);
        EXPECT_EQ(dlg.Window()->windowTitle(), "View Parameters");
    }
}

TEST_F(FileParamsDialogTest, ProductTagsShowTheValuesPythonPacked)
{
    // The script writes one <tag>.bin payload for each product tag into the temporary folder. It
    // prints lines of the form "tag<TAB>value", one per expected row, in row order.
    const auto run = testsupport::RunCommand("/usr/bin/python3 " SUITE_SOURCE_DIR
                                             "/tests/base/dialogs/tag_payloads.py " +
                                             dir.Path());
    ASSERT_EQ(run.status, 0) << run.output;
    std::map<int, std::vector<std::string>> expected;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        // Each line is split at its first tab: the number before it keys the map, and the text
        // after it is appended to that tag's expected values in order.
        const size_t tab = line.find('\t');
        expected[std::stoi(line.substr(0, tab))].push_back(line.substr(tab + 1));
    }
    RdpFileBuilder b = RdpFileBuilder::Fresh(8, 4, UINT8);
    // Tags are added in this order so the children follow it after "1" and "2": WinGeoCoord,
    // LogicalCoord, CommonParam, LeaderFile.
    for (int tag : {301, 303, 305, 300})
        b.AddTag(0, tag, rdptest::Load(dir.File(std::to_string(tag) + ".bin")));
    // Tag 308 gets a 48-byte all-zero user payload; it is listed by its number and has no rows.
    b.AddTag(0, 308, rdptest::UserPayload(1, std::string(48, '\0')));
    b.AddTag(0, 303, rdptest::UserPayload(1, "again"));  // a repeated number ends the list
    // Tag 999 comes after the repeated 303, so it does not appear among the children below.
    b.AddTag(0, 999, rdptest::UserPayload(1, "after"));
    CFileParamsDialog dlg;
    dlg.m_filePath = Fixture("product.rdp", b);
    dlg.Create(nullptr);
    dlg.Window()->show();
    QTreeWidgetItem* root = dlg.LayerTree()->topLevelItem(0);
    EXPECT_EQ(Children(root), (std::vector<std::string>{"1", "2", "WinGeoCoord", "LogicalCoord", "CommonParam",
                                                        "LeaderFile", "308"}));
    root->setExpanded(true);

    struct Case {
        int child, tag;
        const char* label;
    };
    // child is the item's position under the root: 2 is 301, 3 is 303, 4 is 305 and 5 is 300.
    for (const Case& c : {Case{2, 301, "Window Geo Coordinates"}, Case{3, 303, "Logical window Coord and Frame Size"},
                          Case{4, 305, "Common Parameters"}, Case{5, 300, "Leader File"}}) {
        Select(dlg, c.child);
        EXPECT_EQ(Label(dlg), c.label);
        std::vector<std::string> values = Rows(dlg, 1);
        // The leader tag always has 90 rows. Python supplies only the leading ones, so the tail
        // must be empty and is cut off before the vector is compared.
        if (c.tag == 300) {
            // Python checked the fields inside the short copy; the rest are empty.
            ASSERT_EQ(values.size(), 90u);
            for (size_t i = expected[300].size(); i < values.size(); ++i)
                EXPECT_EQ(values[i], "") << i;
            values.resize(expected[300].size());
        }
        EXPECT_EQ(values, expected[c.tag]) << c.tag;
    }
    // The row names of the LogicalCoord tag must match the dialog's text exactly, spelling
    // included.
    Select(dlg, 3);
    EXPECT_EQ(Rows(dlg, 0), (std::vector<std::string>{"Tag Lenght", "Copy Flag", "Frame Width", "Frame Height",
                                                      "Horizontal Offset", "Vertical Offset"}));
    // The corner tag lists 14 rows. Row 2 is a corner heading, and its coordinates follow indented
    // by five spaces.
    Select(dlg, 2);
    const std::vector<std::string> corners = Rows(dlg, 0);
    ASSERT_EQ(corners.size(), 14u);
    EXPECT_EQ(corners[2], "Left Up Corner");
    EXPECT_EQ(corners[3], "     Latitude");
    EXPECT_EQ(corners[13], "     Longitude");
    // A screenshot is saved only when the environment names a folder for it.
    if (const char* shots = std::getenv("SUITE_SCREENSHOT_DIR"))
        dlg.Window()->grab().save(QString::fromUtf8(shots) + "/view-parameters.png");

    // The tree shows the layer's image, the tags' image and the selected tag's image.
    QApplication::processEvents();
    QTreeWidget* tree = dlg.LayerTree();
    const QImage shot = tree->viewport()->grab().toImage();
    const std::vector<QIcon> images = CFileParamsDialog::LayerTreeImages();
    // Falls back to 16x16 when the tree has no valid icon size, so that pixmap() renders at a size
    // the tree can show.
    const QSize size = tree->iconSize().isValid() ? tree->iconSize() : QSize(16, 16);
    const auto image = [&](int i) { return images[size_t(i)].pixmap(size).toImage(); };
    // Child 2 is still current from the last Select, so it shows image 3 instead of image 2; the
    // unselected child 3 keeps image 2.
    EXPECT_TRUE(Shows(shot, image(0), tree->visualItemRect(root)));
    EXPECT_TRUE(Shows(shot, image(3), tree->visualItemRect(root->child(2))));
    EXPECT_FALSE(Shows(shot, image(2), tree->visualItemRect(root->child(2))));
    EXPECT_TRUE(Shows(shot, image(2), tree->visualItemRect(root->child(3))));

    // The unknown tag: its number, an empty list.
    Select(dlg, 6);
    EXPECT_EQ(Label(dlg), "");
    EXPECT_EQ(dlg.ParamList()->topLevelItemCount(), 0);
}

// The window can be made larger: the tree and the list take the room, the buttons stay
// centred at the bottom. Every value shows whole inside the list, a long leader text too
// (the window widens for values wider than the list, as far as the screen allows).
TEST_F(FileParamsDialogTest, GrowsAndShowsEveryValueWhole)
{
    // A 900-byte leader payload of spaces. Its first two int32 values are 900 and 1, and the
    // 32-character date string sits at byte 796. That value is wider than the list as the window
    // is built.
    const std::string date = "19970201120000001997020112000000";
    Bytes leader(900, ' ');
    const std::int32_t head[2] = {900, 1};
    std::memcpy(leader.data(), head, sizeof head);
    std::memcpy(leader.data() + 796, date.data(), date.size());
    RdpFileBuilder b = RdpFileBuilder::Fresh(8, 4, UINT8);
    b.AddTag(0, 300, leader);
    CFileParamsDialog dlg;
    dlg.m_filePath = Fixture("leader.rdp", b);
    dlg.Create(nullptr);
    dlg.Window()->show();
    QApplication::processEvents();
    // Child 2 is the leader, the only tag added after "1" and "2".
    Select(dlg, 2);
    QTreeWidget* list = dlg.ParamList();
    // Checks that every name and value cell is at least as wide as its text plus the focus-frame
    // margin on both sides. opened adds a check that the text ends inside the viewport, but only
    // while the window is narrower than the screen allows. checked counts values starting with the
    // date string, and exactly one must.
    const auto wholeValues = [&](const char* when, bool opened) {
        QApplication::processEvents();
        const QFontMetrics metrics(list->font());
        // Both sides: 2 × (focus frame margin + 1) pixels.
        const int margin = 2 * (list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1);
        int checked = 0;
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = list->topLevelItem(i);
            for (int column : {0, 1}) {
                const QString text = item->text(column);
                const QRect cell = list->visualRect(list->model()->index(i, column));
                EXPECT_GE(cell.width(), metrics.horizontalAdvance(text) + margin)
                    << when << ": \"" << text.toStdString() << "\"";
                // As it opens, inside the list without scrolling across, unless the screen
                // is too narrow for the window.
                if (opened && dlg.Window()->width() < plat::ScreenRoomAcross(dlg.Window())) {
                    EXPECT_GE(cell.left(), 0) << when << ": \"" << text.toStdString() << "\"";
                    EXPECT_LE(cell.left() + metrics.horizontalAdvance(text) + margin, list->viewport()->width())
                        << when << ": \"" << text.toStdString() << "\" runs past the list";
                }
                checked += text.toStdString().find(date) == 0;
            }
        }
        EXPECT_EQ(checked, 1) << when;
        // The values reach at least to the list's right edge.
        EXPECT_GE(list->columnWidth(0) + list->columnWidth(1), list->viewport()->width()) << when;
    };
    wholeValues("as built", true);

    QWidget* window = dlg.Window();
    QTreeWidget* tree = dlg.LayerTree();
    QWidget* ok = window->findChild<QPushButton*>();
    const QSize built = window->size();
    const QRect treeAt = tree->geometry(), listAt = list->geometry();
    // The OK button's centre as an offset from the window's middle, and its top as a distance from
    // the bottom, so both can be compared after the resize.
    const int okCentre = ok->geometry().center().x() - built.width() / 2;
    const int okBelow = built.height() - ok->geometry().top();
    // Growing by 300 × 200 must give all 200 extra pixels of height to both the tree and the list.
    // The list's right edge moves by the full 300 and the tree widens too, while the gap between
    // them stays the same.
    window->resize(built.width() + 300, built.height() + 200);
    QApplication::processEvents();
    ASSERT_EQ(window->size(), QSize(built.width() + 300, built.height() + 200));
    EXPECT_EQ(tree->height(), treeAt.height() + 200);
    EXPECT_GT(tree->width(), treeAt.width());
    EXPECT_EQ(list->height(), listAt.height() + 200);
    EXPECT_EQ(list->geometry().right(), listAt.right() + 300);
    EXPECT_EQ(tree->geometry().right() + (listAt.left() - treeAt.right()), list->geometry().left());
    // A tolerance of 1 because halving an odd width rounds down.
    EXPECT_NEAR(ok->geometry().center().x() - window->width() / 2, okCentre, 1);
    EXPECT_EQ(window->height() - ok->geometry().top(), okBelow);
    // After the resize only the cell widths are checked, not that the text fits inside the
    // viewport.
    wholeValues("grown", false);
    if (const char* shots = std::getenv("SUITE_SCREENSHOT_DIR"))
        window->grab().save(QString::fromUtf8(shots) + "/view-parameters-grown.png");
}

// Values a little wider than the list: the window widens until they show whole, though the
// tree takes its share of every pixel the window grows, and rows too many for the list leave
// it the room beside their scroll bar (a small list font keeps the leader's long parameter
// names within the screen).
TEST_F(FileParamsDialogTest, WidensUntilTheValuesFitBesideTheTree)
{
    // A 72-byte corner payload: the header {72, 1}, then eight doubles all equal to far. A larger
    // far prints longer, so each case needs a little more width.
    const auto corners = [](double far) {
        Bytes p(72);
        const std::int32_t head[2] = {72, 1};
        std::memcpy(p.data(), head, sizeof head);
        for (int i = 0; i < 8; ++i)
            std::memcpy(p.data() + 8 + 8 * i, &far, sizeof far);
        return p;
    };
    const auto leader = [](const std::string& date) {
        Bytes p(900, ' ');
        const std::int32_t head[2] = {900, 1};
        std::memcpy(p.data(), head, sizeof head);
        std::memcpy(p.data() + 796, date.data(), date.size());
        return p;
    };
    struct Case {
        const char* name;
        int tag;
        Bytes payload;
        // The 7-pixel list font in the leader case keeps its long parameter names within the
        // screen.
        int fontPixels;  // 0: the list's own font
        bool scrolls;    // the rows need the list's scroll bar
    };
    const Case cases[] = {
        {"corners far away", 301, corners(1e22), 0, false},
        {"corners farther", 301, corners(1e25), 0, false},
        {"corners farthest", 301, corners(1e27), 0, false},
        {"leader with a long date", 300, leader("19970201120000001997020112000000"), 7, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RdpFileBuilder b = RdpFileBuilder::Fresh(8, 4, UINT8);
        b.AddTag(0, c.tag, c.payload);
        CFileParamsDialog dlg;
        dlg.m_filePath = Fixture("values.rdp", b);
        dlg.Create(nullptr);
        QTreeWidget* list = dlg.ParamList();
        if (c.fontPixels > 0) {
            QFont font = list->font();
            font.setPixelSize(c.fontPixels);
            list->setFont(font);
        }
        dlg.Window()->show();
        QApplication::processEvents();
        // The width before a tag is selected: choosing the tag must widen the window, or the case
        // tests nothing.
        const int built = dlg.Window()->width();
        Select(dlg, 2);
        QApplication::processEvents();
        ASSERT_GT(list->topLevelItemCount(), 3);
        ASSERT_EQ(list->verticalScrollBar()->isVisible(), c.scrolls);
        ASSERT_GT(dlg.Window()->width(), built) << "the values fit without widening";
        // If the window reached the screen's width, the values could not be expected to fit, so
        // the case stops instead.
        ASSERT_LT(dlg.Window()->width(), plat::ScreenRoomAcross(dlg.Window())) << "the screen is too narrow";
        const QFontMetrics metrics(list->font());
        const int margin = 2 * (list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1);
        // Only the value column is checked. Each value must end inside the viewport, whose width
        // excludes the scroll bar when the rows need one.
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            const QString text = list->topLevelItem(i)->text(1);
            const QRect cell = list->visualRect(list->model()->index(i, 1));
            EXPECT_LE(cell.left() + metrics.horizontalAdvance(text) + margin, list->viewport()->width())
                << "\"" << text.toStdString() << "\" runs past the list";
        }
    }
}

TEST_F(FileParamsDialogTest, EachOpeningWritesTheDictionaryFile)
{
    // The expected file content depends on the locale's language, the same choice the dictionary
    // resource is asked for.
    const bool russian = QLocale().language() == QLocale::Russian;
    RdpFileBuilder b = RdpFileBuilder::Fresh(4, 3, UINT8);
    b.AddTag(0, 303, rdptest::UserPayload(1, std::string(16, '\0')));
    const std::string layer = Fixture("l.rdp", b);
    const std::string tfd = runtime.Path() + "/tags.tfd";
    for (int opening = 0; opening < 2; ++opening) {
        // Junk is written before each of the two openings, so the test shows that every opening
        // rewrites the file, not just the first.
        std::ofstream(tfd, std::ios::binary) << "junk\tdata\r\n";
        CFileParamsDialog dlg;
        dlg.m_filePath = layer;
        dlg.Create(nullptr);
        EXPECT_EQ(dlg.DictionaryPath(), tfd);
        const Bytes written = rdptest::Load(tfd);
        EXPECT_EQ(std::string(written.begin(), written.end()), TagDictionaryResource(russian));
        // The count and the parsed flag confirm the written bytes were loaded back as the
        // dictionary.
        EXPECT_EQ(dlg.Dictionary().GetCount(), 551u);
        EXPECT_TRUE(dlg.FieldDescriptions().Parsed());
    }
    // A folder that cannot take the file: the dictionary comes from the embedded bytes.
    for (const std::string& folder : {dir.File("missing/deeper"), dir.File("l.rdp")}) {
        setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
        CFileParamsDialog dlg;
        dlg.m_filePath = layer;
        dlg.Create(nullptr);
        EXPECT_EQ(dlg.DictionaryPath(), "") << folder;
        EXPECT_EQ(Children(dlg.LayerTree()->topLevelItem(0)), (std::vector<std::string>{"1", "2", "LogicalCoord"}));
    }
}

// "View" in the file dialog's options pane opens the dialog for the pane's file, modally.
TEST_F(FileParamsDialogTest, TheViewButtonOpensItForTheFile)
{
    RdpFileBuilder b = RdpFileBuilder::Fresh(4, 3, UINT8);
    b.AddTag(0, 307, rdptest::UserPayload(1, std::string(12, '\0')));
    QWidget owner;
    CPreviewOptionsPane pane(&owner);
    pane.SetFileName(Fixture("p.rdp", b));
    owner.show();
    std::vector<std::string> listed;
    // Gives the active modal widget only when it is a plat::Dialog titled "View Parameters", and
    // null otherwise.
    const auto shown = [] {
        auto* d = dynamic_cast<plat::Dialog*>(QApplication::activeModalWidget());
        return d != nullptr && d->windowTitle() == "View Parameters" ? d : nullptr;
    };
    // RunModal clicks the pane's control 5011 to open the dialog modally and waits until shown()
    // finds it. It then runs the Once step a single time, which records the tree's children and
    // clicks OK to close the dialog.
    testsupport::RunModal([&] { return shown() != nullptr; },
                          {testsupport::Once([&] {
                              plat::Dialog* d = shown();
                              auto* tree = d->ControlAs<QTreeWidget>(CFileParamsDialog::IDC_LAYER_TREE);
                              listed = Children(tree->topLevelItem(0));
                              qobject_cast<QPushButton*>(d->Control(plat::IDOK))->click();
                          })},
                          [&] {
                              qobject_cast<QPushButton*>(pane.Window()->Control(5011))->click();
                              return 0;
                          });
    // Tag 307 is listed under the name "Product Type".
    EXPECT_EQ(listed, (std::vector<std::string>{"1", "2", "Product Type"}));
}

}  // namespace
