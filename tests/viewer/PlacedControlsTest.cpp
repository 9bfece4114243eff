// The viewer's dialogs that put controls of their own in a template's places (file
// fields, sliders, grids, the chart) show all of them once they are shown.

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QWidget>
#include <functional>
#include <memory>

#include "PlacedControls.h"
#include "dialogs/PaletteDlg.h"
#include "dialogs/RGBChannelsDlg.h"
#include "dialogs/RGBLevelsDlg.h"
#include "dialogs/StatisticsDlg.h"
#include "dialogs/StatisticsState.h"
#include "platform/windows/WindowHandle.h"

namespace {

TEST(PlacedControlsTest, ViewerDialogsShowEveryControlOfTheirTemplates)
{
    QWidget frame;
    const plat::WindowHandle frameHandle =
        plat::WindowHandle::Attach(&frame, [](unsigned, plat::WParam, plat::LParam) { return plat::LResult(0); });

    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        CRGBChannelsDlg dlg({}, mode);
        // Made again before it is shown (DoModal makes it too): the new window has the fields.
        dlg.Create();
        dlg.Create();
        dlg.Window()->show();
        testsupport::ExpectPlacedControlsVisible(dlg.Window(), CRGBChannelsDlg::Template());
        // The file fields' own parts: Tab reaches them before the buttons.
        for (int c = 0; c < 3; ++c) {
            EXPECT_TRUE(dlg.Field(c).FileNameEdit()->isVisible()) << c;
            EXPECT_TRUE(dlg.Field(c).BrowseButton()->isVisible()) << c;
            EXPECT_EQ(dlg.Field(c).InfoLine() != nullptr && dlg.Field(c).InfoLine()->isVisible(), mode == 1) << c;
        }
        dlg.Window()->hide();
    }

    CRGBLevelsDlg levels;
    levels.Create(nullptr, frameHandle);
    levels.Show(true);
    testsupport::ExpectPlacedControlsVisible(levels.Window(), CRGBLevelsDlg::Template());
    for (int c = 0; c < 3; ++c)
        EXPECT_TRUE(levels.Slider(c)->isVisible()) << c;
    levels.Show(false);

    CPaletteDlg palette(nullptr);
    palette.Create(nullptr, frameHandle);
    palette.Show(true);
    testsupport::ExpectPlacedControlsVisible(palette.Window(), CPaletteDlg::Template());
    palette.Show(false);

    CActiveViewQueries queries([] { return static_cast<CVirtualView*>(nullptr); });
    CStatisticsDlg statistics(&queries);
    ASSERT_EQ(statistics.Create(frameHandle), 1);
    statistics.Window()->show();
    testsupport::ExpectPlacedControlsVisible(statistics.Window(), CStatisticsDlg::Template());
    statistics.Window()->hide();
}

}  // namespace
