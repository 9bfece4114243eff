#pragma once
// One rule for windows that must show a text whole: the window widens for it, as far as
// its screen allows; only where the screen is too narrow are the paths in a title
// shortened, in their middles, keeping the file names.

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QString>

class QFont;
class QFontMetrics;
class QWidget;

namespace plat {

// What of CaptionWidthNeeded(font, title) a caption bar keeps beside the title's text.
int CaptionDecorationWidth(const QFont& font);

// Pixels across a top-level window may take on its screen: the free area less its
// frame's borders (where the window system has told them).
int ScreenRoomAcross(const QWidget* window);

// The window system's frame around a top-level window: its own once it is framed; until
// then that of another visible window of the program (the window manager frames them
// alike); none where no window tells.
QMargins KnownFrameMargins(const QWidget* window);

// The top-left corner the client area of a window goes to for its frame (frame pixels
// around client) to lie inside free: moved as little as it can; a frame larger than free
// keeps its top-left corner inside.
QPoint FrameInside(const QRect& free, const QRect& client, const QMargins& frame);

// Moves a top-level window as far as needed for its frame (KnownFrameMargins) to lie
// inside its screen's free area.
void KeepOnScreen(QWidget* window);

// For a window shown before the window system told any frame: the window manager frames
// it without moving it (no event tells), so looks for a while (two seconds at most) and,
// once it is framed, keeps the frame on the screen too (its caption may lie above the top).
void KeepOnScreenOnceFramed(QWidget* window);

// Widens a top-level window to at least width pixels, as far as its screen allows, and
// narrows one that is wider than that (a window of fixed width stays fixed); a shown
// window stays centred where it was and on its screen. Answers its width then.
int WidenWindow(QWidget* window, int width);

// text with the folders of the paths in it ('/' at the start of a word, up to the last
// '/' before the next path) shortened in their middles with "…", the longest first, just
// enough that it is at most width pixels in metrics; file names are kept whole. text
// itself when it fits.
QString ElidePaths(const QString& text, const QFontMetrics& metrics, int width);

// Widens window until its caption bar shows title whole (CaptionWidthNeeded for the
// window's font), as far as its screen allows, and sets the title: with its paths
// shortened (ElidePaths) only where the screen is too narrow. Answers the title set.
QString ShowTitleWhole(QWidget* window, const QString& title);

}  // namespace plat
