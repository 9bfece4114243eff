#include "platform/dialogs/DialogTemplate.h"
#include "platform/dialogs/WindowFit.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

namespace plat {

namespace {

// What a caption bar keeps beside its title, in pixels: the padding of a line of the
// title font, the gap after each of its buttons (icon, minimize, maximize, close), the
// borders and the label's padding at either end.
constexpr int kCaptionPadding = 3;
constexpr int kCaptionButtons = 4;
constexpr int kCaptionGap = 2;
constexpr int kCaptionMargin = 12;

double PointsOf(const QFont& font)
{
    if (font.pointSizeF() > 0)
        return font.pointSizeF();
    // A font given in pixels: points at the toolkit's resolution.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen && screen->logicalDotsPerInch() > 0 ? screen->logicalDotsPerInch() : 96.0;
    return font.pixelSize() > 0 ? font.pixelSize() * 72.0 / dpi : 8.0;
}

}  // namespace

DialogBaseUnits DialogBaseUnits::ForFont(const QFont& font)
{
    QFontMetrics metrics(font);
    // The average width is taken over the 52 Latin letters, rounded to the nearest pixel.
    int width = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    DialogBaseUnits units;
    units.x = (width / 26 + 1) / 2;
    units.y = metrics.height();
    return units;
}

void DialogBaseUnits::WidenFor(int pixels, int units)
{
    if (pixels <= 0 || units <= 0)
        return;
    const long long need = ((long long)pixels * 64 + units - 1) / units;
    const long long now = x64 > 0 ? x64 : 16LL * x;
    if (need > now)
        x64 = int(need);
}

int DialogBaseUnits::ToPixelsX(int units) const
{
    const long long per64 = x64 > 0 ? x64 : 16LL * x;
    return int((long long)units * per64 / 64);
}

QFont CaptionFont(const QFont& font)
{
    // Window managers draw titles in bold, in the desktop's font at about the size of its
    // general text (the platform's title font, where it has none of the desktop's, is a
    // large fallback), and commonly no smaller than the text of the dialogs.
    QFont title = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    title.setPointSizeF(std::max(PointsOf(font), PointsOf(title)));
    title.setBold(true);
    return title;
}

int CaptionDecorationWidth(const QFont& font)
{
    // A title bar is a line of the title font with padding above and below. Beside the
    // title lie the window's icon and the minimize, maximize and close buttons, each
    // about as wide as the bar is high, with gaps between them, then the frame's borders
    // and the label's own padding at both ends.
    const int bar = QFontMetrics(CaptionFont(font)).height() + 2 * kCaptionPadding;
    return kCaptionButtons * (bar + kCaptionGap) + 2 * kCaptionMargin;
}

int CaptionWidthNeeded(const QFont& font, const char* title)
{
    if (title == nullptr || *title == '\0')
        return 0;
    return QFontMetrics(CaptionFont(font)).horizontalAdvance(QString::fromUtf8(title)) + CaptionDecorationWidth(font);
}

int DialogBaseUnits::ToPixelsY(int units) const
{
    return int((long long)units * y / 8);
}

}  // namespace plat
