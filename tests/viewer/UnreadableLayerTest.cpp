// What the viewer tells of a layer whose reads fail (a disk or a network read error
// under the file, from its first byte or from the middle): one box naming the file and
// the system's reason, the windows that were open kept, none left half made, and the
// program going on.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <QTreeWidget>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string_view>
#include <utility>
#include <string>
#include <vector>

#include "FuseFolder.h"
#include "ModalDriver.h"
#include "RasterViewTestSupport.h"
#include "bars/ViewerBars.h"
#include "dialogs/FileParamsDialog.h"
#include "dialogs/StatisticsDlg.h"
#include "frame/FrameViewer.h"
#include "layer/RDPFileTags.h"
#include "format/RDPFile.h"
#include "format/RDPFileWalker.h"
#include "platform/files/File.h"
#include "platform/dialogs/Dialog.h"
#include "platform/dialogs/FileDialog.h"
#include "platform/dialogs/MessageBox.h"
#include "platform/paint/BitmapInfo.h"
#include "platform/paint/DeviceContext.h"
#include "platform/windows/CommandBars.h"
#include "platform/windows/MainWindow.h"
#include "platform/files/FileSteps.h"
#include "view/DisplayCache.h"
#include "window/ViewerMessages.h"
#include "window/ProfileFrame.h"
#include "window/ViewRect.h"
#include "view/VirtualView.h"

namespace {

namespace fs = std::filesystem;
using namespace rvtest;

int Sample(int x, int y)
{
    return (x * 5 + y * 11) % 256;
}

class UnreadableLayer : public ViewFixture {
protected:
    UnreadableLayer()
    {
        m_main = plat::WindowHandle::Attach(&m_mainWidget, [](unsigned, plat::WParam, plat::LParam) {
            return plat::LResult(0);
        });
        plat::SetMainWindow(m_main);
        fs::create_directory(m_served);
    }
    ~UnreadableLayer() override
    {
        for (QPointer<CFrameViewer>& v : m_viewers)
            if (v)
                v->DestroyWindow();
        Flush();
        plat::SetMainWindow({});
    }

    // A layer of w x h bytes in the served folder; its path under the mount.
    std::string ServedLayer(const std::string& name, int w, int h)
    {
        WriteLayer(m_served + "/" + name, w, h, UINT8, [](int x, int y, int) { return double(Sample(x, y)); });
        return File("mount") + "/" + name;
    }

    // Serves the folder: reads of the files eio names fail (FuseFolder's GLOB[:N]),
    // only while FailReads has been called when whenTold.
    std::unique_ptr<testsupport::FuseFolder> Serve(std::vector<std::string> eio, bool whenTold)
    {
        return std::make_unique<testsupport::FuseFolder>(
            m_served, File("mount"),
            testsupport::FuseFolder::Options{.eio = std::move(eio), .eioWhen = whenTold ? m_failing : std::string()});
    }

    // From here on the reads fail; what the kernel keeps of the files' pages goes.
    void FailReads(const std::vector<std::string>& files)
    {
        std::ofstream(m_failing).close();
        for (const std::string& file : files)
            ::close(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    }

    CFrameViewer* Open(const std::string& file, int id)
    {
        auto* v = new CFrameViewer();
        const RECT place{10, 10, 10 + 480, 10 + 360};
        EXPECT_EQ(v->Create(m_host.handle, id, 0, 2.0, 1, file.c_str(), &place), 1);
        m_viewers.emplace_back(v);
        return v;
    }

    // A viewer showing file, ready.
    CFrameViewer* OpenReady(const std::string& file, int id)
    {
        m_host.notices.clear();
        CFrameViewer* v = Open(file, id);
        EXPECT_TRUE(m_host.WaitFor(1));
        EXPECT_FALSE(m_host.notices.empty() || m_host.notices[0].second != int(VN_READY)) << file;
        return v;
    }

    static void Flush()
    {
        EXPECT_TRUE(WaitForNoJobs());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    // The view's picture saved as a bitmap at out, chosen in the file dialog of Save As,
    // and the jobs it started waited for.
    static void SaveAsPicture(CFrameViewer* v, const std::string& out)
    {
        {
            plat::FileDialogResult chosen;
            chosen.ok = true;
            chosen.paths = {out};
            chosen.filterIndex = 1;
            plat::ScopedFileDialogAnswerer dialog(chosen);
            const QList<QAction*> actions = plat::CommandActions(v, ID_MENU_SAVEAS);
            ASSERT_FALSE(actions.isEmpty());
            actions.front()->trigger();
        }
        Flush();
    }

    // The boxes since count: exactly one, naming file and saying "Input/output error".
    void ExpectToldOnce(size_t count, const std::string& file)
    {
        const std::vector<plat::MessageBoxCall> calls = m_boxes.Calls();
        std::string told;
        for (size_t i = count; i < calls.size(); ++i)
            told += "[" + calls[i].text + "] ";
        ASSERT_EQ(calls.size(), count + 1) << "the user is told once: " << told;
        const std::string& text = calls.back().text;
        EXPECT_NE(text.find(file), std::string::npos) << "the box names no file: " << text;
        EXPECT_NE(text.find(std::strerror(EIO)), std::string::npos) << "the box says no reason: " << text;
    }

    // A bitmap export of file's view that failed since count: its job told it once,
    // naming the cache and the reason; a paint of the view meanwhile may have told it
    // for the view, once (answered: how many the view told).
    size_t ExpectExportToldOnce(size_t count, const std::string& file)
    {
        const std::string cache = CacheNameBeside(file, 0);
        const std::vector<plat::MessageBoxCall> calls = m_boxes.Calls();
        size_t job = 0, view = 0;
        std::string told;
        for (size_t i = count; i < calls.size(); ++i) {
            told += "[" + calls[i].text + "] ";
            if (calls[i].text == "Error opening file !\n" + cache + "\n" + std::strerror(EIO))
                ++view;
            else if (calls[i].text.find(cache) != std::string::npos &&
                     calls[i].text.find(std::strerror(EIO)) != std::string::npos)
                ++job;
        }
        EXPECT_EQ(job, 1u) << "the job tells it once: " << told;
        EXPECT_LE(view, 1u) << "the view tells it once: " << told;
        EXPECT_EQ(calls.size(), count + job + view) << "nothing else is told: " << told;
        return view;
    }

    // Paints view, w x h, at reduction; answers how many pixels are lit.
    static int Paint(CVirtualView* view, int w, int h, double reduction)
    {
        std::vector<unsigned char> bits(std::size_t(1) << 20);
        plat::BitmapInfo info;
        plat::DeviceContext dc(w, h);
        view->SetScale(reduction);
        view->PaintScaled(&dc, 0, 0, w, h, reduction, 0, bits.data(), bits.size(), &info);
        int lit = 0;
        const QImage image = dc.Image().convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                lit += (image.pixel(x, y) & 0xFFFFFFu) != 0;
        return lit;
    }

    static int VisibleWindows(const char* title)
    {
        int shown = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            shown += w->isVisible() && w->windowTitle() == title;
        return shown;
    }

    plat::ScopedMessageBoxAnswerer m_boxes{plat::IDOK};
    QWidget m_mainWidget;
    plat::WindowHandle m_main;
    NoticeWindow m_host;
    std::vector<QPointer<CFrameViewer>> m_viewers;
    std::string m_served = File("served");
    std::string m_failing = File("reads-fail");
};

// View Parameters of a file whose tags read once it is shown, then fail: choosing a
// tag tells it and the window stays. Of a file that cannot be read from its first
// byte: told, and no window is made.
TEST_F(UnreadableLayer, ViewParametersTellsAFileThatCannotBeRead)
{
    const std::string file = ServedLayer("tagged.rdp", 40, 30);
    // A tag the dictionary names, so that choosing it reads its payload.
    struct {
        std::int32_t length = 64;
        char bytes[60] = "common";
    } common;
    ASSERT_EQ(SetTag((m_served + "/tagged.rdp").c_str(), 305, int(sizeof common), &common), 1);
    const auto fuse = Serve({"tagged.rdp"}, true);
    if (!fuse->Mounted())
        GTEST_SKIP() << "no FUSE file system here: " << fuse->Why();
    {
        SCOPED_TRACE("reads failing once shown");
        CFileParamsDialog dialog(m_main);
        dialog.m_filePath = file;
        dialog.Create(nullptr);
        dialog.Window()->show();
        QTreeWidgetItem* root = dialog.LayerTree()->topLevelItem(0);
        ASSERT_NE(root, nullptr);
        QTreeWidgetItem* common305 = nullptr;
        for (int i = 0; i < root->childCount(); ++i)
            if (root->child(i)->data(0, Qt::UserRole).toInt() == 305)
                common305 = root->child(i);
        ASSERT_NE(common305, nullptr);
        FailReads({file});
        dialog.LayerTree()->setCurrentItem(common305);
        ExpectToldOnce(0, file);
        EXPECT_TRUE(dialog.Window()->isVisible()) << "the window stays";
        dialog.Destroy();
    }
    {
        SCOPED_TRACE("unreadable from its first byte");
        const size_t before = m_boxes.Calls().size();
        CFileParamsDialog dialog(m_main);
        dialog.m_filePath = file;
        // A window that comes all the same is noted and closed, so that nothing waits.
        bool shown = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible() && w->windowTitle() == "View Parameters") {
                    shown = true;
                    w->close();
                    testsupport::EndModalLoops();
                }
        });
        watch.start(5);
        EXPECT_EQ(dialog.DoModal(), plat::IDCANCEL);
        watch.stop();
        testsupport::PumpUntil([] { return false; }, std::chrono::milliseconds(50));
        EXPECT_FALSE(shown) << "a window of a file that cannot be read";
        ExpectToldOnce(before, file);
        EXPECT_EQ(VisibleWindows("View Parameters"), 0);
    }
    fs::remove(m_failing);
}

std::function<void()> g_atCache;
void AtCacheMade(std::string_view step, int)
{
    if (step == "temporary-created" && g_atCache)
        std::exchange(g_atCache, nullptr)();
}

// A layer whose reads fail in the middle of its rows, as it is bound or later while its
// display pyramid is built: the viewer tells the source's read error with the file,
// not a display cache that could not be made, and goes.
TEST_F(UnreadableLayer, AViewWhoseReadsFailInTheMiddleTellsTheReadError)
{
    const int side = 1024;
    const std::string always = ServedLayer("always.rdp", side, side);
    const std::string building = ServedLayer("building.rdp", side, side);
    const std::string middle = std::to_string(side * side / 2);
    // Two mounts: reads of one file fail from the start, of the other once told.
    testsupport::FuseFolder fails(m_served, File("fails"), {.eio = {"always.rdp:" + middle}});
    // A disk that fails every file's reads from there, the display cache made beside too.
    testsupport::FuseFolder disk(m_served, File("disk"), {.eio = {"*:" + middle}});
    const auto fuse = Serve({"building.rdp:" + middle}, true);
    if (!fuse->Mounted() || !fails.Mounted() || !disk.Mounted())
        GTEST_SKIP() << "no FUSE file system here: " << fuse->Why() << fails.Why() << disk.Why();
    const struct {
        const char* name;
        std::string path;
        bool atCache;
    } cases[] = {
        {"failing from the middle", File("fails") + "/always.rdp", false},
        {"on a disk failing every file from the middle", File("disk") + "/always.rdp", false},
        {"failing once its display cache is made", building, true},
    };
    int id = 30;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.atCache) {
            g_atCache = [&] { FailReads({c.path}); };
            plat::SetFileStepHook(AtCacheMade);
        }
        m_host.notices.clear();
        const size_t boxes = m_boxes.Calls().size();
        QPointer<CFrameViewer> v = Open(c.path, id);
        ASSERT_TRUE(m_host.WaitFor(2));
        plat::SetFileStepHook(nullptr);
        Flush();
        EXPECT_EQ(m_host.notices[0], std::make_pair(id, int(VN_FAILED)));
        EXPECT_TRUE(v.isNull()) << "the failed viewer closes";
        const auto calls = m_boxes.Calls();
        ASSERT_EQ(calls.size(), boxes + 1) << "the user is told once";
        EXPECT_EQ(calls.back().text, "Error opening file !\n" + c.path + "\n" + std::strerror(EIO));
        ++id;
    }
    fs::remove(m_failing);
}

// Statistics of a view whose file then fails to read: the figures the view took when
// it opened, shown with no box, the viewer kept.
TEST_F(UnreadableLayer, StatisticsOfAViewWhoseFileThenFailsShowsWhatTheViewHolds)
{
    const std::string file = ServedLayer("stats.rdp", 64, 48);
    const auto fuse = Serve({"*"}, true);
    if (!fuse->Mounted())
        GTEST_SKIP() << "no FUSE file system here: " << fuse->Why();
    QPointer<CFrameViewer> v = OpenReady(file, 40);
    ASSERT_TRUE(v);
    FailReads({file, CacheNameBeside(file, 0)});
    const size_t boxes = m_boxes.Calls().size();
    const QList<QAction*> actions = plat::CommandActions(v, ID_MENU_STATISTICS);
    ASSERT_FALSE(actions.isEmpty());
    actions.front()->trigger();
    testsupport::PumpUntil([] { return VisibleWindows("Statistics") > 0; }, std::chrono::seconds(5));
    EXPECT_EQ(VisibleWindows("Statistics"), 1);
    EXPECT_EQ(m_boxes.Calls().size(), boxes);
    EXPECT_TRUE(v) << "the viewer stays";
    v->DestroyWindow();
    Flush();
    fs::remove(m_failing);
}

// The bitmap export of a view whose files then fail to read (the layer and its display
// cache beside it): one box naming the file and the reason, no picture left, the
// viewer kept.
TEST_F(UnreadableLayer, ABitmapExportOfAViewWhoseFileThenFailsTellsItOnce)
{
    const std::string file = ServedLayer("shown.rdp", 300, 200);
    const auto fuse = Serve({"*"}, true);
    if (!fuse->Mounted())
        GTEST_SKIP() << "no FUSE file system here: " << fuse->Why();
    QPointer<CFrameViewer> v = OpenReady(file, 50);
    ASSERT_TRUE(v);
    FailReads({file, CacheNameBeside(file, 0)});
    const size_t boxes = m_boxes.Calls().size();
    const std::string out = File("picture.bmp");
    SaveAsPicture(v, out);
    ASSERT_FALSE(HasFailure());
    // The picture is made from the view's display cache beside the layer: it is the
    // file that failed.
    ExpectExportToldOnce(boxes, file);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(v) << "the viewer stays";
    v->DestroyWindow();
    Flush();
    fs::remove(m_failing);
}

// A view whose display cache fails after a bitmap export told the failure (the job's
// box, not the view's): painted at any zoom the view says so once, in the box of every
// file that could not be read, and paints its picture again once the cache reads.
TEST_F(UnreadableLayer, AViewWhoseCacheFailsAfterAnExportSaysSoOnceAndPaintsOnceItReads)
{
    const int w = 300, h = 200;
    const std::string file = ServedLayer("painted.rdp", w, h);
    const auto fuse = Serve({"*"}, true);
    if (!fuse->Mounted())
        GTEST_SKIP() << "no FUSE file system here: " << fuse->Why();
    QPointer<CFrameViewer> v = OpenReady(file, 55);
    ASSERT_TRUE(v);
    CVirtualView* view = v->GetViewRect()->GetActiveView();
    ASSERT_NE(view, nullptr);
    FailReads({file, CacheNameBeside(file, 0)});
    const size_t boxes = m_boxes.Calls().size();
    SaveAsPicture(v, File("picture.bmp"));
    ASSERT_FALSE(HasFailure());
    const size_t toldByView = ExpectExportToldOnce(boxes, file);
    // Painted at every zoom, the picture lit where it reads.
    auto paint = [&](double reduction) { return Paint(view, w, h, reduction); };
    const size_t exported = m_boxes.Calls().size();
    for (double reduction : {1.0, 2.0, 4.0, 1.0})
        paint(reduction);
    Flush();
    if (toldByView == 0)
        ExpectToldOnce(exported, CacheNameBeside(file, 0));
    else
        EXPECT_EQ(m_boxes.Calls().size(), exported) << "the view told it again";
    const size_t painted = m_boxes.Calls().size();
    fs::remove(m_failing);
    for (double reduction : {2.0, 1.0})
        EXPECT_GT(paint(reduction), w * h / (2 * int(reduction * reduction))) << "no picture at 1:" << reduction;
    EXPECT_EQ(m_boxes.Calls().size(), painted);
    EXPECT_TRUE(v) << "the viewer stays";
    v->DestroyWindow();
    Flush();
}

// A view whose display cache fails, reads again and fails again, round after round:
// each failure is told once, in the box of every file that could not be read, by the
// next paint after it, however often it paints meanwhile; once the cache reads the view
// paints its picture with nothing told.
TEST_F(UnreadableLayer, AViewWhoseCacheFailsAgainTellsEachFailureOnce)
{
    const int w = 300, h = 200;
    const std::string file = ServedLayer("again.rdp", w, h);
    const auto fuse = Serve({"*"}, true);
    if (!fuse->Mounted())
        GTEST_SKIP() << "no FUSE file system here: " << fuse->Why();
    QPointer<CFrameViewer> v = OpenReady(file, 57);
    ASSERT_TRUE(v);
    CVirtualView* view = v->GetViewRect()->GetActiveView();
    ASSERT_NE(view, nullptr);
    for (int failure = 1; failure <= 3; ++failure) {
        SCOPED_TRACE("failure " + std::to_string(failure));
        FailReads({file, CacheNameBeside(file, 0)});
        const size_t before = m_boxes.Calls().size();
        for (double reduction : {1.0, 2.0, 1.0})
            Paint(view, w, h, reduction);
        Flush();
        ExpectToldOnce(before, CacheNameBeside(file, 0));
        fs::remove(m_failing);
        const size_t healed = m_boxes.Calls().size();
        EXPECT_GT(Paint(view, w, h, 1.0), w * h / 2) << "no picture once the cache reads";
        Flush();
        EXPECT_EQ(m_boxes.Calls().size(), healed) << "told with nothing failing";
    }
    EXPECT_TRUE(v) << "the viewer stays";
    v->DestroyWindow();
    Flush();
}

// A display cache beside its layer whose reads fail (a bad sector under it) when the
// layer is opened again: the view opens all the same, or tells the cache's failure in
// one box; nothing of it is told later by another view.
TEST_F(UnreadableLayer, ACacheThatCannotBeReadIsToldNoLater)
{
    const std::string file = ServedLayer("cached.rdp", 200, 150);
    const std::string other = ServedLayer("other.rdp", 60, 40);
    const std::string cacheName = fs::path(CacheNameBeside(file, 0)).filename().string();
    const auto fuse = Serve({cacheName}, true);
    if (!fuse->Mounted())
        GTEST_SKIP() << "no FUSE file system here: " << fuse->Why();
    QPointer<CFrameViewer> first = OpenReady(file, 60);
    ASSERT_TRUE(first);
    first->DestroyWindow();
    Flush();
    ASSERT_TRUE(fs::exists(CacheNameBeside(file, 0)));
    FailReads({CacheNameBeside(file, 0)});
    const size_t boxes = m_boxes.Calls().size();
    m_host.notices.clear();
    QPointer<CFrameViewer> again = Open(file, 61);
    ASSERT_TRUE(m_host.WaitFor(1));
    Flush();
    const bool opened = m_host.notices[0].second == int(VN_READY);
    if (opened) {
        EXPECT_EQ(m_boxes.Calls().size(), boxes) << "a view that opened told a failure";
    } else {
        ExpectToldOnce(boxes, CacheNameBeside(file, 0));
    }
    // Another layer, on the same disk, opens with nothing told.
    const size_t before = m_boxes.Calls().size();
    QPointer<CFrameViewer> next = OpenReady(other, 62);
    Flush();
    EXPECT_TRUE(next);
    std::string told;
    for (size_t i = before; i < m_boxes.Calls().size(); ++i)
        told += "[" + m_boxes.Calls()[i].text + "] ";
    EXPECT_EQ(m_boxes.Calls().size(), before) << told;
    for (QPointer<CFrameViewer>& v : m_viewers)
        if (v)
            v->DestroyWindow();
    Flush();
    fs::remove(m_failing);
}

// A profile of a view whose display cache then fails to read: one box naming the
// cache and the reason, and no profile window of zeros left; the viewer stays.
TEST_F(UnreadableLayer, AProfileOfAViewWhoseCacheThenFailsTellsItOnce)
{
    const std::string file = ServedLayer("profiled.rdp", 300, 200);
    const auto fuse = Serve({"*"}, true);
    if (!fuse->Mounted())
        GTEST_SKIP() << "no FUSE file system here: " << fuse->Why();
    QPointer<CFrameViewer> v = OpenReady(file, 70);
    ASSERT_TRUE(v);
    FailReads({file, CacheNameBeside(file, 0)});
    const size_t boxes = m_boxes.Calls().size();
    CVirtualView* view = v->GetViewRect()->GetActiveView();
    ASSERT_NE(view, nullptr);
    view->ShowProfile(1, 150);
    Flush();
    ExpectToldOnce(boxes, CacheNameBeside(file, 0));
    EXPECT_EQ(m_boxes.Calls().back().text,
              "Error opening file !\n" + CacheNameBeside(file, 0) + "\n" + std::strerror(EIO));
    EXPECT_EQ(m_boxes.Calls().back().type, plat::MB_OK | plat::MB_ICONEXCLAMATION);
    int profiles = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        profiles += w->isVisible() && dynamic_cast<CProfileFrame*>(w) != nullptr;
    EXPECT_EQ(profiles, 0) << "a profile of what could not be read";
    EXPECT_TRUE(v) << "the viewer stays";
    v->DestroyWindow();
    Flush();
    fs::remove(m_failing);
}

// A layer whose statistics lie across a page of the file that fails to read (a bad
// sector under the histogram), the pages before it reading, shown alone or as a channel
// of a colour view: the viewer tells the read error with the file in one box and goes,
// rather than showing the layer stretched by a histogram of zeros.
TEST_F(UnreadableLayer, ALayerWhoseStatisticsFailToReadIsToldOnce)
{
    // A width that puts a page boundary inside the histogram of the statistics tag,
    // past the words the binding checks.
    const int h = 64;
    int width = 0;
    std::int64_t boundary = 0;
    std::string name;
    for (int w = 64; w < 64 + 4096 && boundary == 0; ++w) {
        name = "stats" + std::to_string(w) + ".rdp";
        const std::string path = m_served + "/" + name;
        WriteLayer(path, w, h, UINT8, [](int x, int y, int) { return double(Sample(x, y)); });
        plat::File f;
        ASSERT_TRUE(f.Open(path.c_str(), plat::File::modeRead));
        RDPFileWalker walk(f);
        const auto stats = walk.TagPayload(0, kTagStatistics);
        ASSERT_TRUE(stats);
        const std::int64_t payload = stats->fields.payload, page = (payload / 4096 + 1) * 4096;
        if (page - payload >= 64 && page - payload <= 1000 && page < walk.Size()) {
            boundary = page;
            width = w;
        } else {
            fs::remove(path);
        }
    }
    ASSERT_NE(boundary, 0);
    // Two readable channels of the same size beside it.
    const std::string red = ServedLayer("red.rdp", width, h), green = ServedLayer("green.rdp", width, h);
    testsupport::FuseFolder disk(m_served, File("disk"), {.eio = {name + ":" + std::to_string(boundary)}});
    if (!disk.Mounted())
        GTEST_SKIP() << "no FUSE file system here: " << disk.Why();
    const std::string path = disk.Path() + "/" + name;
    const struct {
        const char* name;
        bool colour;
    } cases[] = {{"a raster view", false}, {"a channel of a colour view", true}};
    int id = 80;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_host.notices.clear();
        const size_t boxes = m_boxes.Calls().size();
        QPointer<CFrameViewer> v = Open(c.colour ? std::string() : path, id);
        if (c.colour) {
            ASSERT_TRUE(v);
            v->LoadNewLayer((disk.Path() + "/red.rdp").c_str(), (disk.Path() + "/green.rdp").c_str(), path.c_str());
        }
        ASSERT_TRUE(testsupport::PumpUntil(
            [&] {
                return std::any_of(m_host.notices.begin(), m_host.notices.end(),
                                   [](const auto& n) { return n.second == int(VN_FAILED); });
            },
            std::chrono::seconds(30)));
        Flush();
        for (const auto& n : m_host.notices)
            EXPECT_NE(n.second, int(VN_READY)) << "shown all the same";
        EXPECT_TRUE(v.isNull()) << "the failed viewer closes";
        const auto calls = m_boxes.Calls();
        std::string told;
        for (size_t i = boxes; i < calls.size(); ++i)
            told += "[" + calls[i].text + "] ";
        ASSERT_EQ(calls.size(), boxes + 1) << "the user is told once: " << told;
        EXPECT_EQ(calls.back().text, "Error opening file !\n" + path + "\n" + std::strerror(EIO));
        ++id;
    }
}

}  // namespace
