// An 8-bit palette bitmap from ImageMagick, imported and shown by the raster view as
// the viewer opens files (automatic stretch): every pixel has the colour ImageMagick
// itself gives it.

#include <gtest/gtest.h>

#include <QImage>
#include <string>
#include <vector>

#include "../viewer/RasterViewTestSupport.h"
#include "Command.h"
#include "bmp/BmpImport.h"
#include "platform/paint/BitmapInfo.h"
#include "platform/paint/DeviceContext.h"
#include "view/RasterView.h"

namespace {

using namespace rvtest;
using testsupport::RunCommand;

class BmpPaletteView : public ViewFixture {};

TEST_F(BmpPaletteView, APaletteBitmapShowsAsImageMagickDrawsIt)
{
    constexpr int kW = 96, kH = 64;
    const std::string png = File("x.png"), bmp = File("p.bmp"), rgb = File("p.rgb"), layer = File("p.rdp");
    // Many hues in 200 entries; the darkest entries are not at index 0.
    ASSERT_EQ(RunCommand("convert -size " + std::to_string(kW) + "x" + std::to_string(kH) +
                         " -seed 7 plasma:fractal '" + png + "' && convert '" + png +
                         "' -colors 200 -type Palette -compress None 'BMP3:" + bmp + "' && convert '" + bmp +
                         "' -depth 8 'rgb:" + rgb + "'")
                  .status,
              0);
    const std::vector<unsigned char> expected = ReadAll(rgb);
    ASSERT_EQ(expected.size(), std::size_t(kW * kH * 3));

    std::string error;
    // Bit count 8 and empty channel names: a palette bitmap imports into the one index layer.
    ASSERT_EQ(BmpToRdp(BmpImportJob{bmp, layer, "", "", "", 8}, nullptr, &error), 0) << error;

    NoticeWindow notify;
    CRasterView view;
    ASSERT_EQ(view.OpenLayer(0, notify.handle, layer.c_str(), 0, 2.0, 2, nullptr, {}), 1);
    ASSERT_TRUE(notify.WaitFor(1));
    ASSERT_EQ(notify.notices.back().second, 2);
    view.SetShown(1);
    // Even with the automatic stretch, the shown range stays the full 0 to 255 of the indices.
    EXPECT_EQ(view.GetRangeMin(1), 0.0);
    EXPECT_EQ(view.GetRangeMax(1), 255.0);

    plat::DeviceContext dc(kW, kH);
    // A 1 << 20 byte scratch buffer, handed to the painter with its size.
    std::vector<unsigned char> bits(1 << 20);
    plat::BitmapInfo info;
    view.PaintScaled(&dc, 0, 0, kW, kH, 1.0, 0, bits.data(), bits.size(), &info);
    int wrong = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            // The RGB dump is row-major, top row first, three bytes a pixel: pixel (1, 0) is bytes
            // 3 to 5.
            const unsigned char* want = &expected[std::size_t(y * kW + x) * 3];
            const QRgb got = dc.Image().pixel(x, y);
            if (qRed(got) != want[0] || qGreen(got) != want[1] || qBlue(got) != want[2]) {
                // Only the first five wrong pixels are reported; the count covers them all.
                if (++wrong <= 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << qRed(got) << " " << qGreen(got) << " "
                                  << qBlue(got) << ", ImageMagick " << int(want[0]) << " " << int(want[1]) << " "
                                  << int(want[2]);
            }
        }
    EXPECT_EQ(wrong, 0);
}

}  // namespace
