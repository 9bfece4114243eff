// "View" on a finished conversion: each result in a new viewer without host.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>

#include <chrono>
#include <string>
#include <vector>

#include "platform/windows/MainWindow.h"
#include "platform/dialogs/MessageBox.h"
#include "PumpUntil.h"
#include "ResultViewers.h"
#include "TempDir.h"
#include "frame/FrameViewer.h"
#include "layer/DataTypes.h"
#include "layer/RDPLayer.h"
#include "window/ViewRect.h"
#include "window/ViewerMessages.h"

using namespace std::chrono_literals;

namespace {

// Pixel (x,y) holds x*7+y truncated to a byte, e.g. (3,2) holds 23, so every layer has varied,
// predictable content.
void WriteGrey(const std::string& path, int w, int h)
{
    CRDPLayer layer;
    void** rows = layer.CreateLayer(path.c_str(), w, h, UINT8, 5);
    ASSERT_NE(rows, nullptr);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            static_cast<unsigned char*>(rows[y])[x] = static_cast<unsigned char>(x * 7 + y);
    ASSERT_EQ(layer.CloseLayer(), 1);
}

// The application's main window, which hears of every new viewer.
struct MainWindow {
    MainWindow()
    {
        // Every viewer announced with WM_VIEWER_NOTIFY and VN_CREATED is recorded, in order; the
        // viewer pointer arrives in the WParam.
        handle = plat::WindowHandle::Attach(&widget, [this](unsigned msg, plat::WParam w, plat::LParam l) {
            if (msg == WM_VIEWER_NOTIFY && l == VN_CREATED)
                created.emplace_back(reinterpret_cast<CFrameViewer*>(w));
            return plat::LResult(0);
        });
        // As the registered main window, this handle receives the viewer notifications the handler
        // records.
        plat::SetMainWindow(handle);
    }
    ~MainWindow()
    {
        // QPointer is null for a viewer that already went away, so only live viewers are
        // destroyed. Deferred deletes are then flushed before the main window is unregistered.
        for (QPointer<CFrameViewer>& v : created)
            if (v)
                v->DestroyWindow();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        plat::SetMainWindow({});
    }
    QWidget widget;
    plat::WindowHandle handle;
    std::vector<QPointer<CFrameViewer>> created;
};

bool Shown(CFrameViewer* v)
{
    // A viewer counts as shown when its view rect holds exactly one entry and its title is not the
    // file-not-found title.
    return v && v->GetViewRect()->GetCount() == 1 && v->windowTitle() != "Viewer: File not found";
}

TEST(ResultViewers, EachResultOpensInItsOwnViewer)
{
    testsupport::TempDir dir;
    const std::string a = dir.File("a.rdp"), b = dir.File("b.rdp");
    WriteGrey(a, 20, 10);
    WriteGrey(b, 8, 6);
    // Any message box, such as the one for the missing file, is answered OK so the test never
    // waits on a user.
    plat::ScopedMessageBoxAnswerer boxes(plat::IDOK);
    MainWindow main;

    OpenResultInViewer(a);
    ASSERT_EQ(main.created.size(), 1u);
    EXPECT_TRUE(testsupport::PumpUntil([&] { return Shown(main.created[0]); }, 30s));

    // A missing result does not keep the others from opening.
    OpenResultsInViewer(ResultFileList{{b, dir.File("gone.rdp"), a}});
    // Three names give three new viewers in list order, one of them for the missing file, added
    // after the first viewer.
    ASSERT_EQ(main.created.size(), 4u);
    EXPECT_TRUE(testsupport::PumpUntil([&] { return Shown(main.created[1]) && Shown(main.created[3]); }, 30s));
    // The viewer for gone.rdp exists but never reaches the shown state.
    EXPECT_FALSE(Shown(main.created[2]));

    // Nothing to open: nothing happens.
    OpenResultsInViewer(ResultFileList{});
    EXPECT_EQ(main.created.size(), 4u);
}

}  // namespace
