/*
 * Computes, without touching any window, every number the histogram chart draws. These are the
 * plot rectangle from the client size, pixels per count from the largest count, one column line
 * per pixel of plot width, an outline along the column tops, sums, read-outs and axis labels. A
 * plot x maps to a level by dividing by the bin width (plot width / 256) and rounding. Counts are
 * all scaled by one factor, so callers pair the plot from HistogramPlotRect with the scale from
 * HistogramScale. Numbers go through to_chars, so labels read the same under any locale.
 */
#include "dialogs/HistogramMath.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "platform/paint/DeviceContext.h"
#include "util/MathHelpers.h"

namespace {

constexpr int kMarginUnit = 6;
// Labels wider than this no longer fit between the grid lines.
constexpr double kLabelLimit = 32767.0;

// Fixed-point digits as the C locale prints them, whatever locale the program runs in.
std::string Fixed(double value, int precision)
{
    // The largest double has 309 integer digits, so 400 characters leave room for the precisions
    // used here; a failed conversion still yields "0".
    char text[400];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, precision);
    if (error != std::errc())
        return "0";
    return std::string(text, end);
}

// A plot offset's level: a 512-pixel plot has bin width 2, so x 6 gives level 3. A plot of zero
// width maps every x to 256, past the last level, so nothing is drawn.
int Level(double x, double binWidth)
{
    return binWidth > 0.0 ? Round(x / binWidth) : kHistogramLevels;
}

// A count times pixels per count, rounded: count 1000 at scale 0.2 is 200 pixels.
int Height(const std::uint32_t* counts, int level, double scale)
{
    return Round(double(counts[level]) * scale);
}

double BinWidth(const CRect& plot)
{
    return plot.Width() / double(kHistogramLevels);
}

}  // namespace

std::uint32_t MaxCount(const std::uint32_t* counts, int n)
{
    if (!counts || n <= 0)
        return 0;
    return *std::max_element(counts, counts + n);
}

CRect HistogramPlotRect(int clientWidth, int clientHeight)
{
    // For a 640 x 400 client this gives left 60, top 10, right 580 and bottom 352.
    return CRect(10 * kMarginUnit, 10, clientWidth - 10 * kMarginUnit, clientHeight - 8 * kMarginUnit);
}

double HistogramScale(int plotHeight, std::uint32_t maxCount)
{
    return maxCount == 0 ? 0.0 : plotHeight / double(maxCount);
}

int HistogramGridStep(int chartHeight)
{
    return std::max(1, Round(chartHeight / 3.0));
}

std::vector<HistogramLine> HistogramColumns(const std::uint32_t* counts, double scale, const CRect& plot)
{
    std::vector<HistogramLine> lines;
    if (!counts)
        return lines;
    const double binWidth = BinWidth(plot);
    // Columns run from 0 up to the width inclusive; the last one's level, Round(256), is skipped.
    const int n = Round(double(plot.Width()));
    for (int x = 0; x <= n; ++x) {
        const int b = Level(x, binWidth);
        if (b < 0 || b >= kHistogramLevels)
            continue;
        lines.push_back({plot.left + x, plot.bottom, plot.left + x, plot.bottom - Height(counts, b, scale)});
    }
    return lines;
}

std::vector<CPoint> HistogramOutline(const std::uint32_t* counts, double scale, const CRect& plot)
{
    std::vector<CPoint> points;
    if (!counts)
        return points;
    const double binWidth = BinWidth(plot);
    const int n = Round(double(plot.Width()));
    // A level of height h ends one pixel lower than its column, so outline and columns
    // meet at the same top; an empty level lies on the bottom line.
    const auto top = [&](int h) { return h != 0 ? plot.bottom - h + 1 : plot.bottom; };
    points.push_back({plot.left, plot.bottom});
    // prev is the last x whose level was used, so a flat or falling step draws a horizontal run
    // starting there.
    int prev = 0;
    for (int x = 1; x <= n; ++x) {
        const int b = Level(x, binWidth);
        const int bp = Level(x - 1, binWidth);
        if (b < 0 || b >= kHistogramLevels || bp < 0) {
            prev = x;
            continue;
        }
        const int h = Height(counts, b, scale);
        const int hp = Height(counts, bp, scale);
        // Rising: a vertical step at x from the old top to the new one. Otherwise the pen first
        // moves to the new height at prev, which is where a drop shows, and then runs across to x.
        if (h > hp) {
            points.push_back({plot.left + x, top(hp)});
            points.push_back({plot.left + x, top(h)});
        } else {
            points.push_back({plot.left + prev, top(h)});
            points.push_back({plot.left + x, top(h)});
        }
        prev = x;
    }
    return points;
}

double SelectionSum(const std::uint32_t* counts, double anchor, double moving)
{
    if (!counts)
        return 0.0;
    const double low = std::min(anchor, moving);
    const double high = std::max(anchor, moving);
    double sum = 0.0;
    // Starts at the rounded low end but stops at the unrounded high end: anchor 2.6 and moving 5.4
    // sum levels 3 to 5. Levels are clipped to 0 .. 255.
    for (int i = std::max(0, Round(low)); i <= high && i < kHistogramLevels; ++i)
        sum += counts[i];
    return sum;
}

double SelectionPercent(double sum, double total)
{
    return total > 0.0 ? 100.0 * sum / total : 0.0;
}

std::string SelectedText(double percent)
{
    return Fixed(percent, 3) + "%";
}

std::string ValueText(double value)
{
    return Fixed(value, 3);
}

HistogramReadout ReadoutAt(const std::uint32_t* counts, const CRect& plot, double scale, std::uint32_t maxCount,
                           double total, double low, double high, int x, int y)
{
    HistogramReadout r;
    // A pointer left of the plot gives a negative level, and all four texts then read "0".
    r.level = Level(x - plot.left, BinWidth(plot));
    if (r.level < 0 || r.level >= kHistogramLevels) {
        // A string made, not a literal assigned: g++ 12 takes that for an overlapping copy (-Wrestrict).
        r.valueText = r.countText = r.yText = r.percentText = std::string("0");
        return r;
    }
    r.inLevels = true;
    r.count = counts ? counts[r.level] : 0;
    // Without a scale (a largest count of 0) there is no count axis to read.
    const long long level = scale > 0.0 ? (long long)maxCount - Round((y - plot.top) / scale) : 0;
    r.countLevel = std::max(level, 0LL);
    r.percent = total > 0.0 ? r.count / (total / 100.0) : 0.0;
    // The value at a level's lower edge: low 0, high 512 and level 3 give 6.
    r.value = low + (high - low) / double(kHistogramLevels) * r.level;
    r.valueText = ValueText(r.value);
    r.countText = std::to_string(r.count);
    r.yText = std::to_string(r.countLevel);
    r.percentText = SelectedText(r.percent);
    return r;
}

HistogramBound BoundAt(const CRect& plot, double low, double high, int x)
{
    if (x <= plot.left)
        return {0.0, low};
    // The right edge answers 255.0, not 256, so a drag to the edge names the last level.
    if (x >= plot.right)
        return {255.0, high};
    const double from = x - plot.left;
    // Between the edges both results stay fractional: on a plot from 60 to 572, x 316 gives level
    // 128 and, for the range 0 .. 1, value 0.5.
    return {from / BinWidth(plot), from * (high - low) / plot.Width() + low};
}

std::string FixedText(double value, int precision)
{
    return Fixed(value, precision);
}

std::string LabelNumber(double value)
{
    return Fixed(value, 1);
}

HistogramLabel HistogramMaxLabel(const CRect& plot, std::uint32_t maxCount)
{
    return {plot.left - 4, plot.top, plat::TA_RIGHT | plat::TA_TOP, HistogramLabel::Grid, false, LabelNumber(maxCount)};
}

std::vector<HistogramLabel> HistogramValueLabels(const CRect& plot, int gridStep, double scale, std::uint32_t maxCount,
                                                 double low, double high)
{
    std::vector<HistogramLabel> labels{HistogramMaxLabel(plot, maxCount)};
    const int s = std::max(1, gridStep);
    if (scale > 0.0)
        for (int k = 1; plot.bottom - (k - 1) * s >= plot.top + 1.5 * s; ++k) {
            const double v = k * s / scale;
            if (std::fabs(v) < kLabelLimit)
                labels.push_back({plot.left, plot.bottom - k * s - 4, plat::TA_RIGHT | plat::TA_TOP,
                                  HistogramLabel::White, false, LabelNumber(v)});
        }
    const bool narrow = std::fabs(high - low) <= kLabelLimit;
    // Value labels step right one grid step at a time while two steps remain before the right
    // edge, each showing the value at its pixel.
    if (narrow && plot.Width() > 0)
        for (int k = 1; plot.left + (k - 1) * s < plot.right - 2 * s; ++k)
            labels.push_back({plot.left + k * s, plot.bottom + 4, plat::TA_LEFT | plat::TA_TOP, HistogramLabel::White,
                              false, LabelNumber(low + k * s * (high - low) / plot.Width())});
    labels.push_back(
        {plot.left, plot.bottom + 4, plat::TA_LEFT | plat::TA_TOP, HistogramLabel::Grid, false, LabelNumber(low)});
    // A wide range's high end keeps inside the chart.
    labels.push_back({plot.right, plot.bottom + 4, (narrow ? plat::TA_LEFT : plat::TA_RIGHT) | plat::TA_TOP,
                      HistogramLabel::Grid, false, LabelNumber(high)});
    return labels;
}

std::vector<HistogramLabel> HistogramTitles(const CRect& plot, int clientHeight, const std::string& level,
                                            const std::string& count, int countX)
{
    // A third of the usual 60-pixel left side puts the count title at x 20.
    if (countX < 0)
        countX = plot.left / 3;
    return {
        {plot.left - 4, plot.bottom, plat::TA_RIGHT | plat::TA_BASELINE, HistogramLabel::Grid, false, LabelNumber(0)},
        {(plot.left + plot.right) / 2, clientHeight - 3 * kMarginUnit, plat::TA_CENTER | plat::TA_TOP,
         HistogramLabel::Grid, false, level},
        {countX, (plot.top + plot.bottom) / 2, plat::TA_CENTER | plat::TA_BASELINE, HistogramLabel::Grid, true, count},
    };
}

HistogramLeftSide HistogramLeftSideFor(int reach, int ascent, int descent)
{
    constexpr int kGap = 2;
    const int usual = 10 * kMarginUnit;
    // The usual 60-pixel side stays while the title at x 20, plus its descent and a 2-pixel gap,
    // ends left of the widest count label: reach 30 and descent 4 give 26 <= 30, so it is kept.
    if (usual / 3 + descent + kGap <= usual - reach)
        return {usual, usual / 3};
    // The title moves left of the labels, and the plot right where the window's edge stops it.
    const int left = std::max(usual, kGap + ascent + descent + kGap + reach);
    // Otherwise the side widens to fit gap, title height, gap and labels: ascent 12, descent 4 and
    // reach 50 give left 70 and title x min(23, 14) = 14.
    return {left, std::min(left / 3, left - reach - kGap - descent)};
}
