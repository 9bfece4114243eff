// The grid offscreen: its painting (titles, active row, cell colours, grid lines),
// clicks, keys, the width drag with its inverted line, scrolling and the in-place
// editor, with the notices recorded at a test parent.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QWheelEvent>
#include <algorithm>
#include <string>
#include <vector>

#include "platform/dialogs/Dialog.h"
#include "platform/dialogs/DialogTemplate.h"
#include "platform/windows/VirtualKey.h"
#include "platform/windows/WindowHandle.h"
#include "controls/ControlMessages.h"
#include "controls/DisEdit.h"
#include "controls/ListFrame.h"

namespace {

// One message the grid sent to the test parent, with both of its parameters.
struct Notice {
    unsigned msg;
    plat::WParam w;
    plat::LParam l;
};

unsigned Pixel(const QImage& image, int x, int y)
{
    // The alpha byte is masked off, so colours compare as 0xRRGGBB.
    return image.pixel(x, y) & 0xFFFFFFu;
}

class ListFrameWindowTest : public ::testing::Test {
protected:
    ListFrameWindowTest()
    {
        // Each message sent to the parent is recorded and answered with 0.
        m_hParent = plat::WindowHandle::Attach(&m_parent, [this](unsigned msg, plat::WParam w, plat::LParam l) {
            m_notices.push_back({msg, w, l});
            return plat::LResult(0);
        });
        // The grid widget is made larger by one scroll-bar extent each way, so that the area left
        // for rows matches the model tests' 300 × 200.
        const int ext = QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
        m_parent.resize(400, 300);
        // A second widget below the grid, used to take the focus away from the grid.
        m_other = new QLineEdit(&m_parent);
        m_other->setGeometry(0, 260, 100, 20);
        m_grid = new CListFrame(&m_parent);
        // A grid area of 300 x 200 pixels inside the bars.
        m_grid->setGeometry(0, 0, 300 + ext, 200 + ext);
        m_parent.show();
        QApplication::setActiveWindow(&m_parent);
        // Focus changes and the focused painting need the window to be active.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&m_parent));
        EXPECT_EQ(m_grid->InitList(&m_parent, 5, 0, 0), 1);
        const char* titles[] = {"Index", "A", "B", "C", "D"};
        for (int c = 0; c < 5; ++c)
            m_grid->SetColName(c, titles[c], 58);
        for (int r = 0; r < 30; ++r) {
            m_grid->AddRow();
            // Column 0 holds the row's number and column 2 ten times it, which the editor tests
            // read back as, for example, "40" for row 4.
            m_grid->SetItem(0, r, std::to_string(r));
            m_grid->SetItem(2, r, std::to_string(r * 10));
        }
        // Only column 2 gets an edit mode; the editor tests expect column 1 to open nothing.
        m_grid->SetEditMode(2, 2);
        m_grid->UpdateList();
    }

    std::vector<Notice> Notices()
    {
        // Two rounds of event processing before the list is taken, so notices queued during the
        // first round are collected too.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        // Hands back what was collected and leaves the list empty for the next check.
        return std::exchange(m_notices, {});
    }

    // The only notice that came, or {0, 0, 0}.
    Notice One()
    {
        const std::vector<Notice> n = Notices();
        EXPECT_EQ(n.size(), 1u);
        // Without exactly one notice, an all-zero notice is returned, so the caller's checks fail
        // without indexing an empty list.
        return n.size() == 1 ? n[0] : Notice{0, 0, 0};
    }

    QImage Screen()
    {
        m_grid->UpdateWindow();
        // A copy, so later painting into the buffer does not change this image.
        return m_grid->Buffer().copy();
    }

    // A point inside row r, column c.
    QPoint Cell(int c, int r) const
    {
        const CListFrameModel& m = m_grid->Model();
        // 10 and 5 pixels in from the cell's corner, well inside a 58-wide, 15-high cell.
        return QPoint(m.ColumnX(c) + 10, m.RowY(r) + 5);
    }

    QWidget m_parent;
    plat::WindowHandle m_hParent;
    QLineEdit* m_other = nullptr;
    CListFrame* m_grid = nullptr;
    std::vector<Notice> m_notices;
};

TEST_F(ListFrameWindowTest, PaintsTitlesRowsColoursAndLines)
{
    // The colour value is read with red in its low byte: 0x0000FF is expected to paint 0xFF0000.
    m_grid->SetItemColor(1, 2, 0x0000FF);
    m_grid->UpdateList();
    // The focus goes elsewhere, so the active row is painted in its unfocused grey.
    m_other->setFocus();
    QImage s = Screen();
    s.save(QString::fromUtf8(::testing::TempDir().c_str()) + "listframe.png");
    // The raised title box of column 0 over (0, 0, 58, 16).
    EXPECT_EQ(Pixel(s, 30, 16), 0x000000u) << "box bottom";
    EXPECT_EQ(Pixel(s, 58, 8), 0x000000u) << "box right";
    EXPECT_EQ(Pixel(s, 30, 0), 0xD8D8D8u) << "box top";
    EXPECT_EQ(Pixel(s, 0, 8), 0xD8D8D8u) << "box left";
    EXPECT_EQ(Pixel(s, 30, 15), 0x606060u) << "inner bottom";
    EXPECT_EQ(Pixel(s, 57, 8), 0x606060u) << "inner right";
    EXPECT_EQ(Pixel(s, 30, 1), 0xFFFFFFu) << "inner top";
    EXPECT_EQ(Pixel(s, 1, 8), 0xFFFFFFu) << "inner left";
    EXPECT_EQ(Pixel(s, 55, 8), 0xC0C0C0u) << "face";
    // Row 0 is active: grey without the focus, its text white.
    EXPECT_EQ(Pixel(s, 50, 20), 0x909090u);
    EXPECT_EQ(Pixel(s, 50, 17 + 15 + 5), 0xFFFFFFu) << "row 1";
    // Row 2's cell of column 1 in its own colour (red), its text in the inverse.
    EXPECT_EQ(Pixel(s, 59 + 50, 17 + 30 + 5), 0xFF0000u);
    // Grid lines right of each cell and under each row.
    EXPECT_EQ(Pixel(s, 58, 17 + 15 + 5), 0xC0C0C0u);
    EXPECT_EQ(Pixel(s, 117, 17 + 15 + 5), 0xC0C0C0u);
    EXPECT_EQ(Pixel(s, 40, 17 + 14), 0xC0C0C0u);
    // Past the last column the rows are white.
    EXPECT_EQ(Pixel(s, 297, 17 + 15 + 5), 0xFFFFFFu);

    // With the focus the active row turns black.
    m_grid->setFocus();
    s = Screen();
    EXPECT_EQ(Pixel(s, 50, 20), 0x000000u);
    m_other->setFocus();
    EXPECT_EQ(Pixel(Screen(), 50, 20), 0x909090u);
}

TEST_F(ListFrameWindowTest, ClicksAndKeysMoveTheActiveRow)
{
    Notices();
    QTest::mouseClick(m_grid, Qt::LeftButton, {}, Cell(1, 0));
    Notice n = One();
    // A click on the row that is already active sends the same-row notice, with the grid itself in
    // the second parameter.
    EXPECT_EQ(n.msg, WM_LISTFRAME_SAMEROW);
    EXPECT_EQ(n.w, 38u);
    EXPECT_EQ(n.l, plat::LParam(m_grid));
    EXPECT_EQ(m_grid->GetActiveIndex(), 0);
    EXPECT_EQ(m_grid->GetLastActiveColIndex(), 1);

    QTest::mouseClick(m_grid, Qt::LeftButton, {}, Cell(3, 3));
    n = One();
    EXPECT_EQ(n.msg, WM_LISTFRAME_ROW);
    EXPECT_EQ(n.w, 38u);
    EXPECT_EQ(m_grid->GetActiveIndex(), 3);
    EXPECT_EQ(m_grid->GetLastActiveColIndex(), 3);
    QImage s = Screen();
    // The focused black fill is now on row 3, and row 0 is white again.
    EXPECT_EQ(Pixel(s, 50, m_grid->Model().RowY(3) + 5), 0x000000u) << "the fill moved, focused";
    EXPECT_EQ(Pixel(s, 50, m_grid->Model().RowY(0) + 5), 0xFFFFFFu);

    // The keys act in turn. PgDn from 3 goes to 3 + 12 - 1 = 14, PgUp from 14 goes back to 3, then
    // Up gives 2 and Down gives 3. Enter and A leave the row as it is but still send a row notice
    // carrying the key.
    const struct {
        Qt::Key key;
        int active;
        unsigned msg;
        plat::WParam w;
    } keys[] = {
        {Qt::Key_PageDown, 3 + 12 - 1, WM_LISTFRAME_ROW, 38}, {Qt::Key_PageUp, 3, WM_LISTFRAME_ROW, 38},
        {Qt::Key_Up, 2, WM_LISTFRAME_ROW, 38},                {Qt::Key_Down, 3, WM_LISTFRAME_ROW, 38},
        {Qt::Key_Return, 3, WM_LISTFRAME_ROW, 13},            {Qt::Key_A, 3, WM_LISTFRAME_ROW, 'A'},
    };
    for (const auto& k : keys) {
        QTest::keyClick(m_grid, k.key);
        EXPECT_EQ(m_grid->GetActiveIndex(), k.active) << k.key;
        n = One();
        EXPECT_EQ(n.msg, k.msg) << k.key;
        EXPECT_EQ(n.w, k.w) << k.key;
    }
    // PgDn to row 14 set top row 3, PgUp to row 3 kept it, and Up to row 2 moved it to 2.
    EXPECT_EQ(m_grid->Model().TopRow(), 2) << "PgDn scrolled down, Up a row back";
    m_grid->SetActiveIndex(0);
    QTest::keyClick(m_grid, Qt::Key_Up);
    EXPECT_TRUE(Notices().empty()) << "Up on the first row";
}

// A click acts on the row under the mouse, whatever the focus was: a wheel turn in a
// window that is not active leaves the active row out of view, and the focus that
// comes with the click (before or after the press) must not bring it back first.
TEST_F(ListFrameWindowTest, ClickAfterAWheelInAnInactiveWindowTakesTheRowUnderTheMouse)
{
    QWidget elsewhere;
    elsewhere.resize(100, 100);
    elsewhere.show();
    const auto activate = [](QWidget* window) {
        window->activateWindow();
        return QTest::qWaitForWindowActive(window);
    };
    // One wheel notch of -120 scrolls down by the system's wheel lines, taken as at least 1, so
    // the top row becomes lines.
    const int lines = std::max(1, QApplication::wheelScrollLines());
    const struct {
        const char* what;
        bool gridHadFocus;
        bool activateFirst;
        bool doubleClick;
    } cases[] = {
        {"click, focus elsewhere, activated before the press", false, true, false},
        {"click, focus elsewhere, activated after the press", false, false, false},
        {"click, grid focused, activated before the press", true, true, false},
        {"double click, focus elsewhere, activated before the press", false, true, true},
        {"double click, grid focused, activated before the press", true, true, true},
        {"double click, grid focused, activated after the press", true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(activate(&m_parent));
        // Each case starts alike: no editor, top row 0, row 0 active.
        m_grid->CloseEditor();
        m_grid->OnVScroll(CListFrameModel::SB_TOP);
        m_grid->SetActiveIndex(0);
        (c.gridHadFocus ? static_cast<QWidget*>(m_grid) : m_other)->setFocus();
        // Another window takes the activation, so the wheel reaches a grid whose window is
        // inactive.
        ASSERT_TRUE(activate(&elsewhere));
        ASSERT_FALSE(m_parent.isActiveWindow());

        QWheelEvent turn(QPointF(30, 40), m_grid->mapToGlobal(QPointF(30, 40)), QPoint(), QPoint(0, -120),
                         Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(m_grid, &turn);
        ASSERT_EQ(m_grid->Model().TopRow(), lines);
        const int target = lines + 4;
        // Row target is 4 rows below the new top row; RowY already counts the scroll, so the point
        // lies on row target as it is now drawn.
        const QPoint at = Cell(2, target);  // where the rows are now

        if (c.activateFirst) {
            ASSERT_TRUE(activate(&m_parent));
        }
        // As the window system sends a double click: a click, then the double click.
        QTest::mouseClick(m_grid, Qt::LeftButton, {}, at);
        if (c.doubleClick)
            QTest::mouseDClick(m_grid, Qt::LeftButton, {}, at);
        if (!c.activateFirst) {
            ASSERT_TRUE(activate(&m_parent));
        }
        EXPECT_EQ(m_grid->GetActiveIndex(), target);
        EXPECT_EQ(m_grid->Model().TopRow(), lines) << "the rows stay where the wheel put them";
        if (c.doubleClick) {
            int col = -1, row = -1;
            // GetEditItem reports 1 while the editor is open, and gives the edited cell's column
            // and row.
            ASSERT_EQ(m_grid->GetEditItem(&col, &row), 1);
            EXPECT_EQ(col, 2);
            EXPECT_EQ(row, target);
            // The editor shows the cell's text: column 2 holds ten times the row.
            EXPECT_EQ(m_grid->Editor()->text().toStdString(), std::to_string(target * 10));
        }
    }
    m_grid->CloseEditor();
}

TEST_F(ListFrameWindowTest, BorderDragInvertsItsLineAndSetsTheWidth)
{
    const struct {
        int drag, width;
    } drags[] = {{-30, 2}, {-19, 1}, {15, 35}};
    for (const auto& d : drags) {
        m_grid->SetColName(1, "A", 20);
        m_grid->UpdateList();
        // With width 20, column 1 ends at ColumnX + 19 and its grid line is at + 20, so the border
        // is at + 21.
        const int border = m_grid->Model().ColumnX(1) + 20 + 1;
        const QImage before = Screen();
        QTest::mousePress(m_grid, Qt::LeftButton, {}, QPoint(border, 5));
        EXPECT_TRUE(m_grid->IsDragging());
        QImage s = Screen();
        // XOR-style inversion; the mask drops the bits ~ sets above the colour.
        EXPECT_EQ(Pixel(s, border, 5), ~Pixel(before, border, 5) & 0xFFFFFFu) << "the line inverts";
        // y 37 lies within the rows, so the line is drawn below the header too.
        EXPECT_EQ(Pixel(s, border, 17 + 20), ~Pixel(before, border, 17 + 20) & 0xFFFFFFu);
        QTest::mouseMove(m_grid, QPoint(border + d.drag, 5));
        s = Screen();
        // Moving draws the line again at its old place, which gives back the old pixels.
        EXPECT_EQ(Pixel(s, border, 5), Pixel(before, border, 5)) << "the old line is gone";
        EXPECT_EQ(Pixel(s, border + d.drag, 5), ~Pixel(before, border + d.drag, 5) & 0xFFFFFFu);
        QTest::mouseRelease(m_grid, Qt::LeftButton, {}, QPoint(border + d.drag, 5));
        EXPECT_FALSE(m_grid->IsDragging());
        EXPECT_EQ(m_grid->Model().Width(1), d.width) << d.drag;
        // The other four columns take 59 each, and column 1 takes its width plus 1.
        EXPECT_EQ(m_grid->Model().TotalWidth(), 4 * 59 + d.width + 1);
    }
}

TEST_F(ListFrameWindowTest, ScrollBarsScrollTheRows)
{
    QScrollBar* v = m_grid->Bar(plat::SB_VERT);
    QScrollBar* h = m_grid->Bar(plat::SB_HORZ);
    EXPECT_TRUE(v->isVisible());
    EXPECT_TRUE(v->isEnabled());
    EXPECT_TRUE(h->isVisible());
    // The horizontal bar is shown but disabled while 295 pixels fit in 300.
    EXPECT_FALSE(h->isEnabled()) << "the columns fit";
    v->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(m_grid->Model().TopRow(), 1);
    // The bar's value is one past the top row, as the model's nPos is.
    EXPECT_EQ(v->value(), 2);
    v->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_EQ(m_grid->Model().TopRow(), 30 - 12);
    // The first row shown is now row 18.
    EXPECT_EQ(m_grid->GetItem(0, m_grid->Model().RowAt(17)), "18");
    v->triggerAction(QAbstractSlider::SliderPageStepSub);
    EXPECT_EQ(m_grid->Model().TopRow(), 18 - 12);

    // Total 201 + 4 × 59 = 437 > 300, so the horizontal bar is enabled and a step moves 5 pixels.
    m_grid->SetColName(0, "Index", 200);
    m_grid->UpdateList();
    EXPECT_TRUE(h->isEnabled());
    h->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(m_grid->Model().Offset(), 5);
}

TEST_F(ListFrameWindowTest, EditorOpensChangesAndCloses)
{
    m_grid->SetActiveIndex(4);
    Notices();
    // A double click on a column that is not editable opens nothing.
    QTest::mouseDClick(m_grid, Qt::LeftButton, {}, Cell(1, 4));
    EXPECT_FALSE(m_grid->IsEditorShown());
    Notices();

    QTest::mouseDClick(m_grid, Qt::LeftButton, {}, Cell(2, 4));
    ASSERT_TRUE(m_grid->IsEditorShown()) << m_grid->GetLastActiveColIndex() << " " << m_grid->GetActiveIndex();
    std::vector<Notice> n = Notices();
    const auto has = [&](unsigned msg, plat::WParam w) {
        return std::any_of(n.begin(), n.end(), [&](const Notice& x) { return x.msg == msg && x.w == w; });
    };
    // The double click sends the same row notice as Enter (13), as well as the editor's open
    // notice.
    EXPECT_TRUE(has(WM_LISTFRAME_ROW, 13));
    EXPECT_TRUE(has(WM_LISTFRAME_EDITOPEN, 0));
    int col = -1, row = -1;
    ASSERT_EQ(m_grid->GetEditItem(&col, &row), 1);
    EXPECT_EQ(col, 2);
    EXPECT_EQ(row, 4);
    CDisEdit* editor = m_grid->Editor();
    EXPECT_EQ(editor->text().toStdString(), "40");
    EXPECT_EQ(editor->Mode(), 2);
    // The cursor is at the end of "40".
    EXPECT_EQ(editor->GetCurPos(), 2);
    EXPECT_EQ(QApplication::focusWidget(), editor);
    // 57 × 13: one pixel short of the width 58 and two short of the row pitch 15.
    EXPECT_EQ(editor->geometry(), QRect(m_grid->Model().ColumnX(2), m_grid->Model().RowY(4), 57, 13));

    // A letter leaves the cell; each change posts 558.
    QTest::keyClicks(editor, "x");
    EXPECT_EQ(m_grid->GetItem(2, 4), "40");
    n = Notices();
    EXPECT_TRUE(has(WM_LISTFRAME_EDITCHANGE, 0));
    // The 5 goes in after "40" and is written to the cell at once.
    QTest::keyClicks(editor, "5");
    EXPECT_EQ(m_grid->GetItem(2, 4), "405");
    n = Notices();
    EXPECT_TRUE(has(WM_LISTFRAME_EDITCHANGE, 0));

    // Another cell's text does not flow through the editor; the edited cell's does.
    m_grid->SetItem(2, 7, "777");
    EXPECT_EQ(editor->text().toStdString(), "405");
    EXPECT_EQ(m_grid->GetItem(2, 4), "405");
    m_grid->SetItem(2, 4, "9");
    EXPECT_EQ(editor->text().toStdString(), "9");
    EXPECT_EQ(m_grid->GetItem(2, 4), "9");

    // The cell went away under the editor: nothing is written anywhere.
    m_grid->DeleteAllRows();
    QTest::keyClicks(editor, "1");
    EXPECT_EQ(m_grid->GetRows(), 0);
    m_grid->AddRow();

    // Losing the focus closes it.
    Notices();
    m_other->setFocus();
    EXPECT_FALSE(m_grid->IsEditorShown());
    EXPECT_FALSE(editor->isVisible());
    n = Notices();
    EXPECT_TRUE(has(WM_LISTFRAME_EDITCLOSE, 0));
    // GetEditItem reports 0 once the editor is closed.
    EXPECT_EQ(m_grid->GetEditItem(&col, &row), 0);
}

TEST(ListFrameWindow, RefusesNoColumnsAndPaintsNothingBeforeSetUp)
{
    QWidget parent;
    auto* grid = new CListFrame(&parent);
    grid->resize(200, 100);
    parent.show();
    // Zero columns are refused; the calls that follow do nothing, the buffer is painted white, and
    // the vertical bar stays disabled.
    EXPECT_EQ(grid->InitList(&parent, 0, 0, 0), 0);
    EXPECT_EQ(grid->AddRow(), 0);
    EXPECT_EQ(grid->SetActiveIndex(0), 0);
    EXPECT_EQ(grid->VisibleActiveIndex(), 0);
    grid->UpdateWindow();
    EXPECT_EQ(Pixel(grid->Buffer(), 20, 20), 0xFFFFFFu);
    EXPECT_FALSE(grid->Bar(plat::SB_VERT)->isEnabled());
}

}  // namespace

namespace {

// The static control with id 2016 is the one SubclassDlgItem turns into the grid below.
const plat::ControlTemplate kGridRows[] = {
    {2016, plat::ControlKind::Static, 7, 7, 180, 100, "", plat::CS_NONE},
};
const plat::DialogTemplate kGridDialog{901, "Grid", "MS Sans Serif", 8, 193, 135, kGridRows, std::size(kGridRows)};

// In a dialog: Enter on the grid is the grid's alone; Enter in its editor is the dialog's OK.
TEST(ListFrameWindow, EnterInADialog)
{
    plat::Dialog dialog(kGridDialog);
    std::vector<Notice> notices;
    dialog.SetMessageHandler([&](unsigned msg, plat::WParam w, plat::LParam l) {
        notices.push_back({msg, w, l});
        return plat::LResult(0);
    });
    int oks = 0;
    dialog.SetOkHandler([&] { ++oks; });
    CListFrame* grid = CListFrame::SubclassDlgItem(2016, &dialog);
    ASSERT_NE(grid, nullptr);
    // The dialog's control lookup for that id now gives the grid.
    EXPECT_EQ(dialog.Control(2016), grid);
    ASSERT_EQ(grid->InitList(&dialog, 3, 0, 0), 1);
    // Column 1 is made editable, with mode 1, for OpenEditor(1, 1) further down.
    grid->SetEditMode(1, 1);
    grid->AddRow();
    grid->AddRow();
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    grid->setFocus();
    QCoreApplication::processEvents();
    // Messages from showing the dialog and setting the focus are dropped before Enter.
    notices.clear();
    QTest::keyClick(grid, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(oks, 0);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].msg, WM_LISTFRAME_ROW);
    // Enter on the grid sends one row notice with 13 and does not run the dialog's OK.
    EXPECT_EQ(notices[0].w, 13u);

    grid->OpenEditor(1, 1);
    ASSERT_TRUE(grid->IsEditorShown());
    QCoreApplication::processEvents();
    notices.clear();
    QTest::keyClick(grid->Editor(), Qt::Key_Return);
    QCoreApplication::processEvents();
    // Enter in the editor runs the dialog's OK once.
    EXPECT_EQ(oks, 1);
    for (const Notice& n : notices)
        EXPECT_NE(n.msg, WM_LISTFRAME_ROW) << "the grid does not see the editor's Enter";
}

}  // namespace
