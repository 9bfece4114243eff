// Windows widened for a text, as far as the screen allows, and paths in titles shortened
// in their middles with their file names kept.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QRegularExpression>
#include <QScreen>

#include "platform/dialogs/DialogTemplate.h"
#include "platform/dialogs/WindowFit.h"

namespace {

// With every character as wide as the next: the room of n characters.
QFontMetrics Mono()
{
    QFont font("Monospace");
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    return QFontMetrics(font);
}

TEST(ElidePaths, ShortensFoldersInTheirMiddlesAndKeepsFileNames)
{
    const QFontMetrics m = Mono();
    const auto chars = [&](int n) { return m.horizontalAdvance(QString(n, 'x')); };
    struct Case {
        const char* text;
        int room;  // in characters
        const char* shown;
    } cases[] = {
        // Room enough: unchanged.
        {"Export into RAW: /tmp/in.rdp", 40, "Export into RAW: /tmp/in.rdp"},
        // One path: its folders lose their middle, the name stays.
        {"Export: /home/user/products/scene.rdp", 30, "Export: /home/…ducts/scene.rdp"},
        // Two paths: the longer folders give way first, then both.
        {"/aaaaaaaaaaaaaaaaaaaa/in.rdp -> /bb/out.raw", 31, "/aaaa…aaa/in.rdp -> /bb/out.raw"},
        {"/aaaaaaaaaaaa/in.rdp -> /bbbbbbbbbbbb/out.raw", 36, "/aaa…aaa/in.rdp -> /bbbb…bbb/out.raw"},
        // Folders with spaces are one path; a name with spaces is kept whole.
        {"Save: /my folder/more folders/a b.rdp", 27, "Save: /my fol…lders/a b.rdp"},
        // Too narrow for anything but the names: every folder goes, the names stay.
        {"Copy /aaaaaaaa/in.rdp -> /bbbbbbbb/out.raw", 10, "Copy /…/in.rdp -> /…/out.raw"},
        // A file at the root and words without paths cannot be shortened.
        {"Operation with complex files /in.rdp", 10, "Operation with complex files /in.rdp"},
        // Whole characters only.
        {"Путь: /папка/вложенная/файл.rdp", 24, "Путь: /папк…ная/файл.rdp"},
    };
    for (const Case& c : cases) {
        const QString shown = plat::ElidePaths(QString::fromUtf8(c.text), m, chars(c.room));
        EXPECT_EQ(shown.toStdString(), c.shown) << c.text;
    }
}

TEST(WindowFit, AWindowWidensForItsTitleAsFarAsTheScreenAllows)
{
    const int screen = QGuiApplication::primaryScreen()->availableGeometry().width();
    struct Case {
        QString title;
        bool fixed;
        int width;  // before; a window sized wider than its screen allows is narrowed
    } cases[] = {
        {"Operation with complex files", true, 100},
        {"Operation with complex files", false, 100},
        {"Export into RAW: " + QString(screen / 4, 'a').replace(QRegularExpression("(.{20})"), "/\\1") + "/in.rdp",
         true, 100},
        {"Operation with complex files", true, screen + 50},
        {"Operation with complex files", false, screen + 50},
    };
    for (const Case& c : cases) {
        QDialog window;
        if (c.fixed)
            window.setFixedSize(c.width, 80);
        else
            window.resize(c.width, 80);
        const QString shown = plat::ShowTitleWhole(&window, c.title);
        const int need = plat::CaptionWidthNeeded(window.font(), c.title.toUtf8().constData());
        EXPECT_EQ(window.width(), std::min(std::max(need, c.width), plat::ScreenRoomAcross(&window)))
            << c.title.toStdString() << " from " << c.width;
        EXPECT_EQ(window.height(), 80);
        EXPECT_EQ(window.minimumWidth() == window.maximumWidth(), c.fixed);
        EXPECT_EQ(window.windowTitle(), shown);
        if (need <= plat::ScreenRoomAcross(&window)) {
            EXPECT_EQ(shown, c.title);
        } else {
            EXPECT_TRUE(shown.endsWith("/in.rdp")) << shown.toStdString();
            EXPECT_LE(plat::CaptionWidthNeeded(window.font(), shown.toUtf8().constData()), window.width());
        }
    }

    // A shown window grows about its centre and stays on its screen.
    QDialog shown;
    shown.setFixedSize(100, 80);
    shown.move(300, 100);
    shown.show();
    QApplication::processEvents();
    const int centre = shown.geometry().center().x();
    plat::WidenWindow(&shown, 300);
    EXPECT_EQ(shown.width(), 300);
    EXPECT_NEAR(shown.geometry().center().x(), centre, 1);
    plat::WidenWindow(&shown, screen - 10);
    EXPECT_TRUE(QGuiApplication::primaryScreen()->availableGeometry().contains(shown.frameGeometry()));
}

// A window's client area goes where its frame lies wholly inside the free area, moved as
// little as it can; a frame larger than the free area keeps its top-left corner inside.
TEST(WindowFit, TheFrameLiesInsideTheFreeArea)
{
    const QRect screen(0, 0, 1600, 1000), panel(100, 50, 800, 600);
    const QMargins none, titled(1, 20, 1, 1), thick(4, 24, 4, 4);
    struct Case {
        const char* name;
        QRect area, client;
        QMargins frame;
        QPoint at;  // the client's top-left
    } cases[] = {
        {"inside", screen, {100, 100, 400, 300}, titled, {100, 100}},
        {"title bar above the top", screen, {0, 6, 954, 468}, titled, {1, 20}},
        {"client above the top", screen, {50, -30, 400, 300}, thick, {50, 24}},
        {"past the left", screen, {-100, 200, 400, 300}, titled, {1, 200}},
        {"past the right and bottom", screen, {1400, 900, 400, 300}, titled, {1199, 699}},
        {"past the right and bottom, unframed", screen, {1400, 900, 400, 300}, none, {1200, 700}},
        {"wider than the free area", screen, {300, 300, 1700, 300}, titled, {1, 300}},
        {"taller than the free area", screen, {300, 300, 400, 1100}, thick, {300, 24}},
        {"a free area away from the origin", panel, {0, 0, 400, 300}, titled, {101, 70}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect& area = c.area;
        const QPoint at = plat::FrameInside(area, c.client, c.frame);
        EXPECT_EQ(at, c.at);
        const QRect frame = QRect(at, c.client.size()).marginsAdded(c.frame);
        if (frame.width() <= area.width() && frame.height() <= area.height())
            EXPECT_TRUE(area.contains(frame)) << frame.x() << "," << frame.y();
        else
            EXPECT_TRUE(area.contains(frame.topLeft()));
    }
}

// A shown window kept on its screen: its frame inside the screen's free area.
TEST(WindowFit, AShownWindowIsKeptOnItsScreen)
{
    const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect cases[] = {
        {free.left() + 20, free.top() + 20, 200, 100},
        {free.left() - 50, free.top() - 40, 200, 100},
        {free.right() - 100, free.bottom() - 50, 200, 100},
        {free.left() - 10, free.bottom() + 30, 200, 100},
    };
    for (const QRect& c : cases) {
        SCOPED_TRACE(c.x());
        QDialog window;
        window.setFixedSize(c.size());
        window.move(c.topLeft());
        window.show();
        QApplication::processEvents();
        window.setGeometry(c);
        plat::KeepOnScreen(&window);
        QApplication::processEvents();
        EXPECT_TRUE(free.contains(window.frameGeometry()))
            << window.frameGeometry().x() << "," << window.frameGeometry().y();
        if (free.contains(c)) {
            EXPECT_EQ(window.geometry(), c);
        }
    }
}

}  // namespace
