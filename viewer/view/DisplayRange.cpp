/*
 * Works out, from a layer's statistics and a chosen stretch, which data values map to display
 * levels 0 and 255, and records how many standard deviations from the mean that range reaches.
 */
#include "view/DisplayRange.h"

#include <algorithm>
#include <cmath>

#include "layer/DataTypes.h"

double RangeSigmaFactor(double low, double high, double mean, double sigma)
{
    if (sigma == 0.0)
        return 0.0;
    // With low 10, high 50, mean 20 and sigma 5, this is max(6, 2) = 6.
    return std::max((high - mean) / sigma, (mean - low) / sigma);
}

double UsableSigmaFactor(double k)
{
    // A factor of 0 or less would map everything onto one level.
    return k > 0.0 && std::isfinite(k) ? k : kDefaultSigmaFactor;
}

DisplayRange ChooseDisplayRange(int type, std::int64_t width, std::int64_t height, const LayerStatistics& s,
                                int stretch, double k)
{
    if (stretch < STRETCH_AUTO || stretch > STRETCH_SELECTED_DISPERSION)
        stretch = STRETCH_AUTO;
    DisplayRange r;
    switch (stretch) {
    case STRETCH_AUTO: {
        // The first bin at which the running count reaches 95 % of the samples.
        const auto wanted = static_cast<std::int64_t>(double(width) * 0.95 * double(height));
        int i = 0;
        std::int64_t sum = 0;
        for (; i < 256; ++i) {
            sum += s.histogram ? s.histogram[i] : 0;
            if (sum >= wanted)
                break;
        }
        r.low = s.min;
        // Bin i is scaled by (i + 1) / 255: with min 0, max 1000 and i 127, high is 1000 * 128 /
        // 255, about 501.96. From bin 241 on, max is used instead.
        r.high = i <= 240 ? s.min + (s.max - s.min) * (i + 1) / 255 : s.max;
        r.k = RangeSigmaFactor(r.low, r.high, s.mean, s.sigma);
        break;
    }
    case STRETCH_NONE:
        if (type == UINT8 || type == SINT8) {
            r.low = 0.0;
            r.high = 255.0;
        } else {
            r.low = s.min;
            r.high = s.max;
        }
        r.k = RangeSigmaFactor(r.low, r.high, s.mean, s.sigma);
        break;
    case STRETCH_DOUBLE_DISPERSION:
        r.k = kDefaultSigmaFactor;
        r.low = std::max(s.min, s.mean - r.k * s.sigma);
        r.high = std::min(s.max, s.mean + r.k * s.sigma);
        break;
    default:
        k = UsableSigmaFactor(k);
        r.k = k;
        r.low = std::max(s.min, s.mean - k * s.sigma);
        r.high = std::min(s.max, s.mean + k * s.sigma);
        break;
    }
    return r;
}

DisplayRange ChannelDisplayRange(int type, const LayerStatistics& s)
{
    DisplayRange r;
    if (type == UINT8) {
        r.low = 0.0;
        r.high = 255.0;
    } else {
        r.low = s.min;
        r.high = s.max;
    }
    r.k = RangeSigmaFactor(r.low, r.high, s.mean, s.sigma);
    return r;
}
