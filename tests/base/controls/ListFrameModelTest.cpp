// The grid's model without a window: set-up, rows and cells, colours, the active and
// top rows, scrolling, hit tests, the width drag and the keys.

#include <gtest/gtest.h>

#include "GccFalseWarning.h"
#include "controls/ListFrameModel.h"

namespace {

using M = CListFrameModel;

// 5 columns over 300 x 200 pixels: header 17, rows 15 apart, 12 rows a page.
M Grid(int rows, int columns = 5)
{
    // Rows are added before UpdateBars, so the bar ranges and the page count read back by the
    // tests are worked out from the final row count.
    M m;
    // EXPECT rather than ASSERT: a failed set-up is reported, but the model is still returned to
    // the caller.
    EXPECT_TRUE(m.InitList(columns, false, false, 300, 200));
    for (int i = 0; i < rows; ++i)
        m.AddRow();
    m.UpdateBars();
    return m;
}

TEST(ListFrameModel, SetUpAndCallsBeforeIt)
{
    // A model that was never set up: each call below is expected to do nothing and report it as 0,
    // -1, an empty string or nullptr.
    M none;
    EXPECT_EQ(none.AddRow(), 0);
    // InsertRow reports the new row's index, or -1, unlike AddRow, DeleteRow and SetItem, which
    // report 1 or 0.
    EXPECT_EQ(none.InsertRow(0), -1);
    EXPECT_EQ(none.DeleteRow(0), 0);
    EXPECT_EQ(none.DeleteAllRows(), 0);
    EXPECT_EQ(none.SetItem(0, 0, "x"), 0);
    EXPECT_EQ(none.GetItem(0, 0), "");
    EXPECT_EQ(none.GetIndex(0, "x"), -1);
    EXPECT_EQ(none.SetColName(0, "A", 10), 0);
    EXPECT_EQ(none.GetCol(0), nullptr);
    int row = 0;
    bool inv = false;
    EXPECT_FALSE(none.PlanActive(row, inv));

    M m = Grid(0);
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ(m.Width(c), 58);
    EXPECT_EQ(m.TotalWidth(), 295);
    EXPECT_EQ(m.HeaderHeight(), 17);
    // Integer division drops the part row: 183 / 15 = 12.
    EXPECT_EQ(m.RowsPerPage(), (200 - 17) / 15);
    EXPECT_EQ(m.ActiveRow(), -1);

    // No columns is refused instead of dividing by zero.
    M zero;
    // Refused here, so Width and RowsPerPage never divide the client among zero columns; AddRow
    // then acts as on a model that was never set up.
    EXPECT_FALSE(zero.InitList(0, false, false, 300, 200));
    EXPECT_FALSE(zero.Ready());
    EXPECT_EQ(zero.AddRow(), 0);

    M noHeader;
    // With both flags set, the header is 0 high, so all 150 pixels hold rows: 150 / 15 = 10.
    ASSERT_TRUE(noHeader.InitList(2, true, true, 100, 150));
    EXPECT_EQ(noHeader.HeaderHeight(), 0);
    EXPECT_EQ(noHeader.RowsPerPage(), 10);
}

TEST(ListFrameModel, RowsCellsAndColours)
{
    M m = Grid(0);
    // AddRow reports 1, not the row's index, and the first row added becomes the active row.
    EXPECT_EQ(m.AddRow(), 1);
    EXPECT_EQ(m.ActiveRow(), 0);
    // A cell added by AddRow holds one space, while a row from InsertRow holds empty strings.
    EXPECT_EQ(m.GetItem(3, 0), " ");
    m.AddRow();
    m.AddRow();
    for (int r = 0; r < 3; ++r) {
        // g++ 12 finds a false overlap in a literal put before a new string (its bug 105651).
        GCC_FALSE_WARNING_BEGIN("-Wrestrict")
        m.SetItem(0, r, "r" + std::to_string(r));
        GCC_FALSE_WARNING_END
    }
    m.SetItemColor(1, 1, 0x123456);
    // Inserting at 0 shifts r0 to r2 down to rows 1 to 3; the new row's index is returned.
    EXPECT_EQ(m.InsertRow(0), 0);
    EXPECT_EQ(m.Rows(), 4);
    EXPECT_EQ(m.GetItem(0, 0), "");
    EXPECT_EQ(m.GetItem(0, 1), "r0");
    EXPECT_EQ(m.GetItem(0, 2), "r1");
    EXPECT_EQ(m.ColorIsNoWhite(1, 2), 1) << "colours move down with their rows";
    EXPECT_EQ(m.ItemColor(1, 2), 0x123456u);
    EXPECT_EQ(m.ColorIsNoWhite(1, 1), 0);
    // With 4 rows, index 10 is taken as the end, and the appended row gets index 4.
    EXPECT_EQ(m.InsertRow(10), 4) << "past the end appends";
    EXPECT_EQ(m.InsertRow(-1), -1);
    // After the insert, r1 sits in row 2; an unknown column (7 of 5) finds nothing, as unknown
    // text does.
    EXPECT_EQ(m.GetIndex(0, "r1"), 2);
    EXPECT_EQ(m.GetIndex(0, "zz"), -1);
    EXPECT_EQ(m.GetIndex(7, "r1"), -1);
    ASSERT_NE(m.GetCol(0), nullptr);
    // Five cells: four rows plus the one appended at index 4.
    EXPECT_EQ(m.GetCol(0)->size(), 5u);
    EXPECT_EQ(m.GetCol(5), nullptr);
    // Column 5 and row 5 are both one past the end (columns 0 to 4, rows 0 to 4).
    EXPECT_EQ(m.SetItem(5, 0, "x"), 0);
    EXPECT_EQ(m.SetItem(0, 5, "x"), 0);
    m.ClearItemColor(1, 2);
    EXPECT_EQ(m.ColorIsNoWhite(1, 2), 0);
    // Out-of-range colours are ignored, and reading them back gives 0.
    m.SetItemColor(9, 9, 1);
    EXPECT_EQ(m.ColorIsNoWhite(9, 9), 0);

    // The active row moves one up whenever it is not 0.
    M d = Grid(8);
    d.SetActiveRow(2);
    // Row 5 lies below the active row 2, yet the active row still moves up to 1.
    EXPECT_EQ(d.DeleteRow(5), 1);
    EXPECT_EQ(d.ActiveRow(), 1);
    EXPECT_EQ(d.DeleteRow(-1), 0);
    // 7 is now one past the last row, since 8 rows less one leaves rows 0 to 6.
    EXPECT_EQ(d.DeleteRow(7), 0);
    // 1 when there were rows to delete, 0 on an already empty model; the active row goes back to
    // -1.
    EXPECT_EQ(d.DeleteAllRows(), 1);
    EXPECT_EQ(d.ActiveRow(), -1);
    EXPECT_EQ(d.DeleteAllRows(), 0);
    EXPECT_EQ(d.AddRow(), 1);
    // A row added after DeleteAllRows has no colour left over from the old rows.
    EXPECT_EQ(d.ColorIsNoWhite(0, 0), 0);

    // A second set-up starts without rows.
    ASSERT_TRUE(d.InitList(2, false, false, 300, 200));
    EXPECT_EQ(d.Rows(), 0);
    EXPECT_EQ(d.GetItem(0, 0), "");
    EXPECT_EQ(d.AddRow(), 1);

    // Column -1 is read here as every column: column 4 should show the 2 it passed. Column 0 is
    // then set back to 0, and column 9, past the five columns, changes nothing.
    m.SetEditMode(-1, 2);
    m.SetEditMode(0, 0);
    m.SetEditMode(9, 3);
    EXPECT_EQ(m.EditMode(0), 0);
    EXPECT_EQ(m.EditMode(4), 2);
}

TEST(ListFrameModel, ActiveRowAndScrolling)
{
    M m = Grid(40);
    const int page = m.VisibleRows();
    ASSERT_EQ(page, 12);
    int row = 20;
    bool inv = false;
    // PlanActive takes the row by reference, clamps it and scrolls it into view. Row 20 becomes
    // the last row of the page, so the top row is 20 - 12 + 1 = 9.
    ASSERT_TRUE(m.PlanActive(row, inv));
    EXPECT_TRUE(inv);
    EXPECT_EQ(m.TopRow(), 20 - page + 1);
    row = 99;
    ASSERT_TRUE(m.PlanActive(row, inv));
    EXPECT_EQ(row, 39);
    row = 3;
    // A row above the top row becomes the new top row.
    ASSERT_TRUE(m.PlanActive(row, inv));
    EXPECT_EQ(m.TopRow(), 3);
    row = -2;
    EXPECT_FALSE(m.PlanActive(row, inv));

    // Each step starts from the top row the previous step left. THUMBTRACK 20 gives top row 19, so
    // the thumb position is one past the top row. BOTTOM gives the last full page, 40 - 12 = 28.
    // PAGEUP moves back 12, to 16. THUMBPOSITION 1000 is clamped to 28.
    const struct {
        int code, pos, wantTop;
    } steps[] = {
        {M::SB_TOP, 0, 0},          {M::SB_LINEDOWN, 0, 1},     {M::SB_LINEUP, 0, 0},
        {M::SB_LINEUP, 0, 0},       {M::SB_PAGEDOWN, 0, 12},    {M::SB_THUMBTRACK, 20, 19},
        {M::SB_BOTTOM, 0, 40 - 12}, {M::SB_PAGEUP, 0, 28 - 12}, {M::SB_THUMBPOSITION, 1000, 28},
    };
    for (const auto& s : steps) {
        m.VScroll(s.code, s.pos);
        EXPECT_EQ(m.TopRow(), s.wantTop) << s.code << " " << s.pos;
    }
    // The bar position is one past the top row 28, and its maximum is the row count.
    EXPECT_EQ(m.VertBar().nPos, 29);
    EXPECT_EQ(m.VertBar().nMax, 40);

    // Nothing to scroll: no rows, columns within the client.
    M empty = Grid(0);
    // VScroll and HScroll report false when they cannot move: there are no rows, and 295 pixels
    // fit in 300.
    EXPECT_FALSE(empty.VScroll(M::SB_LINEDOWN, 0));
    EXPECT_EQ(empty.TopRow(), 0);
    EXPECT_FALSE(empty.HScroll(M::SB_PAGEDOWN, 0));
    EXPECT_EQ(empty.Offset(), 0);

    // Wide columns scroll by 5 pixels a line up to total - client.
    ASSERT_EQ(m.SetColName(0, "Wide", 400), 1);
    m.UpdateBars();
    EXPECT_EQ(m.TotalWidth(), 401 + 4 * 59);
    EXPECT_EQ(m.VisibleRows(), 11) << "a needed horizontal bar takes a row";
    m.HScroll(M::SB_LINEDOWN, 0);
    EXPECT_EQ(m.Offset(), 5);
    m.HScroll(M::SB_BOTTOM, 0);
    // The last offset shows the right edge: 637 - 300 = 337.
    EXPECT_EQ(m.Offset(), m.TotalWidth() - 300);
    m.HScroll(M::SB_PAGEUP, 0);
    // A page is the client width, so 337 - 300 = 37, which is total - 600.
    EXPECT_EQ(m.Offset(), m.TotalWidth() - 600);
    m.HScroll(M::SB_TOP, 0);
    EXPECT_EQ(m.Offset(), 0);

    M v = Grid(30);
    v.SetActiveRow(25);
    // SetActiveRow alone leaves the top row at 0; VisibleActiveIndex then scrolls to top row 13
    // and reports true.
    EXPECT_TRUE(v.VisibleActiveIndex());
    EXPECT_EQ(v.TopRow(), 25 - 12);
    v.SetActiveRow(-1);
    EXPECT_FALSE(v.VisibleActiveIndex());
}

// A resized client area: the page follows, and a top row or offset that would leave a
// page running past the end comes back.
TEST(ListFrameModel, ANewClientSizeKeepsThePageInsideTheRows)
{
    const struct {
        const char* name;
        int top, offset, width, height;
        int wantPage, wantTop, wantOffset;
    } cases[] = {
        // The columns are wider than 300: the horizontal bar takes a row of each page.
        {"taller, scrolled to the end", 29, 0, 300, 200 + 15 * 8, 19, 40 - 19, 0},
        {"taller, at the start", 0, 0, 300, 500, 31, 0, 0},
        {"taller than all rows", 10, 0, 300, 1000, 64, 0, 0},
        {"shorter", 28, 0, 300, 77, 3, 28, 0},
        {"narrower", 5, 0, 200, 200, 11, 5, 0},
        {"wider than the columns, scrolled across", 5, 80, 700, 200, 12, 5, 0},
        {"narrower, scrolled across", 5, 80, 250, 200, 11, 5, 80},
        {"no room at all", 5, 0, 0, 0, 0, 5, 0},
    };
    for (const auto& c : cases) {
        M m = Grid(40);
        // 387 > 300, so every case narrower than 387 has a horizontal bar, which takes one row
        // from each page.
        ASSERT_EQ(m.SetColName(0, "Wide", 150), 1);  // 151 + 4 * 59 = 387 across
        m.UpdateBars();
        m.SetTopRow(c.top);
        if (c.offset) {
            // The offset is scrolled to at the 300-pixel size first. THUMBTRACK with offset + 1
            // gives that offset, so the horizontal thumb is also one past its value.
            m.SetClientSize(300, 200);
            m.HScroll(M::SB_THUMBTRACK, c.offset + 1);
            ASSERT_EQ(m.Offset(), c.offset) << c.name;
        }
        // Worked cases: height 320 gives (320 - 17) / 15 = 20 rows, less one for the bar, which is
        // 19, so top row 29 comes back to 40 - 19 = 21. Height 77 gives 60 / 15 = 4 - 1 = 3, so
        // top row 28 stays. Width 700 exceeds 387, so there is no bar and offset 80 goes back to
        // 0. Width 250 leaves 387 - 250 = 137 to scroll, so 80 stays.
        m.SetClientSize(c.width, c.height);
        EXPECT_EQ(m.ClientWidth(), c.width) << c.name;
        EXPECT_EQ(m.ClientHeight(), c.height) << c.name;
        EXPECT_EQ(m.VisibleRows(), c.wantPage) << c.name;
        EXPECT_EQ(m.TopRow(), c.wantTop) << c.name;
        EXPECT_EQ(m.Offset(), c.wantOffset) << c.name;
    }
}

TEST(ListFrameModel, HitTestsAndWidthDrag)
{
    M m = Grid(3);
    // Column 0 ends at 57, its grid line at 58, its border (one past) at 59.
    EXPECT_EQ(m.BorderAt(58), 0);
    // A border hit is taken within one pixel of 59: 58 and 60 hit, 61 does not. Column 1's border
    // is at 59 + 59 = 118.
    EXPECT_EQ(m.BorderAt(60), 0);
    EXPECT_EQ(m.BorderAt(61), -1);
    EXPECT_EQ(m.BorderAt(118), 1);
    EXPECT_EQ(m.ColumnAt(10), 0);
    EXPECT_EQ(m.ColumnAt(56), 1);
    // An x past all the columns gives the last column.
    EXPECT_EQ(m.ColumnAt(1000), 4);
    // y 5 is in the 17-pixel header, so it has no row.
    EXPECT_EQ(m.RowAt(5), -1);
    EXPECT_EQ(m.RowAt(17), 0);
    EXPECT_EQ(m.RowAt(17 + 15), 1);
    // The dragged line ends under the last of the 3 rows.
    EXPECT_EQ(m.DragLineBottom(), 17 + 15 * 3);
    EXPECT_EQ(m.ColumnX(2), 118);
    EXPECT_EQ(m.RowY(2), 17 + 30);

    ASSERT_EQ(m.SetColName(1, "B", 20), 1);
    // EndDrag(column, dx) applies the drag to the width and reports the new width. The result for
    // 20 - 30 is expected to be 2, and for 20 - 19 to be 1.
    EXPECT_EQ(m.EndDrag(1, -30), 2);
    ASSERT_EQ(m.SetColName(1, "B", 20), 1);
    EXPECT_EQ(m.EndDrag(1, -19), 1);
    // This drag starts from the width of 1 left by the previous drag: 1 + 10 = 11.
    EXPECT_EQ(m.EndDrag(1, 10), 11);
    EXPECT_EQ(m.EndDrag(9, 10), 0);

    // A narrower total brings a scrolled offset back.
    M w = Grid(1);
    // Total 501 + 4 × 59 = 737, so the last offset is 437.
    w.SetColName(0, "Wide", 500);
    w.HScroll(M::SB_BOTTOM, 0);
    ASSERT_GT(w.Offset(), 0);
    // A width of 100 gives a total of 337, so the offset comes back to 37. A width of 10 then
    // gives 247, which fits, so the offset is 0.
    w.EndDrag(0, -400);
    EXPECT_EQ(w.Offset(), w.TotalWidth() - 300) << "the columns still fill the client";
    w.EndDrag(0, -90);
    EXPECT_EQ(w.Offset(), 0);
}

TEST(ListFrameModel, Keys)
{
    // Key only plans: the active row stays at 20 across the table, so every row is measured from
    // 20. The codes are the virtual keys for PgUp, PgDn, Up, Down, Enter and A.
    M m = Grid(30);
    m.SetActiveRow(20);
    const struct {
        int vk, activate, notice;
    } keys[] = {{33, 20 - 12 + 1, 38}, {34, 20 + 12 - 1, 38}, {38, 19, 38}, {40, 21, 38}, {13, -1, 0}, {65, -1, 65}};
    for (const auto& k : keys) {
        const M::KeyAction a = m.Key(k.vk);
        EXPECT_EQ(a.activate, k.activate) << k.vk;
        EXPECT_EQ(a.notice, k.notice) << k.vk;
    }
    m.SetActiveRow(0);
    EXPECT_EQ(m.Key(38).notice, 0) << "Up on the first row";
    // PgUp on row 0 still plans row 0.
    EXPECT_EQ(m.Key(33).activate, 0);
    m.SetActiveRow(29);
    EXPECT_EQ(m.Key(40).notice, 0) << "Down on the last row";
}

}  // namespace
