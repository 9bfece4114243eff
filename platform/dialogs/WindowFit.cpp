/*
 * Sizes and places top-level windows so that titles fit and frames stay on the screen. The room on
 * a screen is its available width less the frame borders, which come from the window's own frame,
 * from another visible window's frame, or from the style's frame width as an estimate. WidenWindow
 * clamps a requested width to that room and recentres a visible window. KeepOnScreen moves a
 * window as little as needed for its frame to fit, and KeepOnScreenOnceFramed polls until the
 * window manager has framed it. ShowTitleWhole combines these with the caption width and falls
 * back to ElidePaths.
 */
#include "platform/dialogs/WindowFit.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <vector>

#include "platform/dialogs/DialogTemplate.h"

namespace plat {

namespace {

QScreen* ScreenOf(const QWidget* window)
{
    QScreen* screen = window->screen();
    // A window not yet placed on a screen uses the primary one; when both are null,
    // ScreenRoomAcross sets no limit.
    return screen != nullptr ? screen : QGuiApplication::primaryScreen();
}

QMargins MarginsOf(const QWidget* window)
{
    const QRect outer = window->frameGeometry(), inner = window->geometry();
    // Each margin is the gap between frameGeometry and geometry; all four are zero before the
    // window is framed, which callers test with isNull.
    return QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                    outer.bottom() - inner.bottom());
}

// Borders the window system adds across; where no window has told them, two borders as
// wide as the style's frames, at least two pixels each.
int FrameAcross(const QWidget* window)
{
    const QMargins frame = KnownFrameMargins(window);
    const int framed = frame.left() + frame.right();
    if (framed > 0 || (window->windowFlags() & Qt::FramelessWindowHint))
        return std::max(0, framed);
    // An estimate for a window with no known frame: with a style frame width of 1, the minimum of
    // two raises each border to 2, giving 4 pixels.
    return 2 * std::max(2, window->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, window));
}

bool StartsPath(const std::u32string& text, size_t at)
{
    // A '/' starts a path only at the start of the text or after a space, quote, bracket, ':' or
    // '=', so the slash inside a word such as "and/or" does not start one.
    if (text[at] != U'/')
        return false;
    if (at == 0)
        return true;
    const char32_t before = text[at - 1];
    return before == U' ' || before == U'\t' || before == U'\n' || before == U'"' || before == U'\'' ||
           before == U'(' || before == U'[' || before == U'<' || before == U':' || before == U'=';
}

}  // namespace

int ScreenRoomAcross(const QWidget* window)
{
    const QScreen* screen = ScreenOf(window);
    if (screen == nullptr)
        return QWIDGETSIZE_MAX;
    return std::max(0, screen->availableGeometry().width() - FrameAcross(window));
}

QMargins KnownFrameMargins(const QWidget* window)
{
    if (window->windowFlags() & Qt::FramelessWindowHint)
        return {};
    const QMargins own = MarginsOf(window);
    if (!own.isNull())
        return own;
    for (const QWidget* w : QApplication::topLevelWidgets()) {
        // Only visible normal windows and dialogs are asked, so popups and tooltips, which have no
        // frame, are skipped.
        if (w == window || !w->isVisible() || (w->windowType() != Qt::Window && w->windowType() != Qt::Dialog))
            continue;
        const QMargins other = MarginsOf(w);
        if (!other.isNull())
            return other;
    }
    return {};
}

QPoint FrameInside(const QRect& free, const QRect& client, const QMargins& frame)
{
    const QRect outer = client.marginsAdded(frame);
    // The frame's left and top edges as near as they can be to where they are.
    const auto within = [](int at, int length, int first, int room) {
        // Example: at 1900, length 200, first 0, room 1920 gives min(1900, 1720) = 1720. With
        // length 2000 instead, min(1900, -80) = -80, and max raises it to 0, so the top-left
        // corner stays inside.
        return std::max(first, std::min(at, first + room - length));
    };
    return client.topLeft() + QPoint(within(outer.left(), outer.width(), free.left(), free.width()) - outer.left(),
                                     within(outer.top(), outer.height(), free.top(), free.height()) - outer.top());
}

void KeepOnScreen(QWidget* window)
{
    const QScreen* screen = ScreenOf(window);
    if (screen == nullptr || !window->isWindow())
        return;
    // The client area placed, not the frame: a window not framed yet has no frame to move.
    const QRect client = window->geometry();
    const QPoint at = FrameInside(screen->availableGeometry(), client, KnownFrameMargins(window));
    if (at != client.topLeft())
        window->setGeometry(QRect(at, client.size()));
}

void KeepOnScreenOnceFramed(QWidget* window)
{
    if (!window->isWindow() || (window->windowFlags() & Qt::FramelessWindowHint))
        return;
    // The timer is parented to the window, so it is deleted with the window if that happens first.
    auto* look = new QTimer(window);
    look->setInterval(50);
    QObject::connect(look, &QTimer::timeout, window, [window, look, tries = 0]() mutable {
        // Once frameGeometry differs from geometry the window is framed; otherwise the check
        // repeats up to 40 ticks of 50 ms (two seconds), and then the timer goes without moving
        // anything.
        if (window->frameGeometry() != window->geometry())
            KeepOnScreen(window);
        else if (++tries < 40)
            return;
        look->deleteLater();
    });
    look->start();
}

int WidenWindow(QWidget* window, int width)
{
    const int room = ScreenRoomAcross(window);
    const int before = window->width();
    // Never wider than the screen allows, whatever sized the window before.
    width = before > room ? room : std::min(std::max(width, before), room);
    if (width == before)
        return before;
    // A fixed-width window stays fixed at the new width; otherwise the maximum is raised so that
    // resize is not clamped below width.
    if (window->minimumWidth() == window->maximumWidth()) {
        window->setFixedWidth(width);
    } else {
        window->setMaximumWidth(std::max(window->maximumWidth(), width));
        window->resize(width, window->height());
    }
    if (window->isVisible()) {
        // Moving left by half the growth keeps the centre: a change from 600 to 800 moves the
        // window 100 pixels left, and KeepOnScreen then pulls it back if it crossed an edge.
        window->move(window->x() - (window->width() - before) / 2, window->y());
        KeepOnScreen(window);
    }
    // The real width, which can differ from the one asked for when a minimum width stops
    // narrowing.
    return window->width();
}

QString ElidePaths(const QString& text, const QFontMetrics& metrics, int width)
{
    if (metrics.horizontalAdvance(text) <= width)
        return text;
    // Whole code points, so that no character is cut in two.
    const std::u32string chars = text.toStdU32String();
    // first is the index just after a path's first '/', count is the number of characters up to
    // its last '/', and cut is how many of them are taken out of the middle.
    struct Folders {
        size_t first, count;  // the characters between a path's first and last '/'
        size_t cut = 0;
    };
    std::vector<Folders> folders;
    for (size_t i = 0; i < chars.size(); ++i) {
        if (!StartsPath(chars, i))
            continue;
        size_t end = i + 1;
        while (end < chars.size() && !StartsPath(chars, end))
            ++end;
        size_t last = i;
        for (size_t k = i + 1; k < end; ++k)
            if (chars[k] == U'/')
                last = k;
        // A path with no folder part, such as "/b" or "//b", adds nothing; "/a/b" adds the folder
        // "a" (first 1, count 1).
        if (last > i + 1)
            folders.push_back({i + 1, last - i - 1});
        // Scanning resumes at the next path's start, which the inner loop has already found.
        i = end - 1;
    }
    const auto shortened = [&] {
        std::u32string out;
        size_t from = 0;
        for (const Folders& f : folders) {
            if (f.cut == 0)
                continue;
            // The left side keeps half of what remains, rounded up: count 10 and cut 3 keep 7,
            // that is 4 characters, "…", then the last 3 before the final '/'.
            const size_t keep = f.count - f.cut, left = (keep + 1) / 2;
            out.append(chars, from, f.first + left - from);
            out += U'\u2026';
            from = f.first + left + f.cut;
        }
        out.append(chars, from);
        return QString::fromStdU32String(out);
    };
    QString out = text;
    for (;;) {
        // The folders with the most characters left give up one more.
        Folders* longest = nullptr;
        // The strict comparison picks the earliest of equally long folders; after its cut it is
        // one shorter, so tied folders give up characters in turn.
        for (Folders& f : folders)
            if (f.cut < f.count && (longest == nullptr || f.count - f.cut > longest->count - longest->cut))
                longest = &f;
        if (longest == nullptr)
            return out;
        ++longest->cut;
        out = shortened();
        if (metrics.horizontalAdvance(out) <= width)
            return out;
    }
}

QString ShowTitleWhole(QWidget* window, const QString& title)
{
    const QFont font = window->font();
    const QByteArray utf8 = title.toUtf8();
    const int need = CaptionWidthNeeded(font, utf8.constData());
    const int width = WidenWindow(window, need);
    const QString shown =
        width >= need ? title
                      : ElidePaths(title, QFontMetrics(CaptionFont(font)), width - CaptionDecorationWidth(font));
    window->setWindowTitle(shown);
    return shown;
}

}  // namespace plat
