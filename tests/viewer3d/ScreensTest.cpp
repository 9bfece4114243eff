// The forms at their sizes, grabbed as the user sees them. With
// SUITE_SCREENSHOT_DIR set, the pictures are kept there for a look.

#include "Viewer3DTestSupport.h"

#include "viewer3d/admin/SAdministratorUn.h"
#include "viewer3d/admin/SThreadFormUn.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>

#include <cstdlib>

namespace {

// Writes the picture only when SUITE_SCREENSHOT_DIR is set, as Dir + "/" + Name, so without the
// variable the test runs the same and leaves nothing on disk.
void Keep(const QImage& Shot, const char* Name)
{
    if (const char* dir = std::getenv("SUITE_SCREENSHOT_DIR"))
        Shot.save(QString::fromUtf8(dir) + "/" + Name);
}

class Screens : public Viewer3DTest {};

TEST_F(Screens, TheFormsHaveTheirSizes)
{
    // The project and items are made through the administrator's own New button, with each dialog
    // answer registered before the click that opens it; the other order would leave the dialog
    // waiting.
    TSAdministrator admin;
    admin.show();
    ChooseInNewDialog("Projects", "Test Project");
    admin.NewBtnClick();
    for (const char* name : {"terrain", "camera"}) {
        ChooseInNewDialog("Items", "Test Item");
        admin.NewBtnClick();
        // If the selection is not a TSCustomChangeObject, the item keeps the name the dialog gave
        // it and the shot still shows two rows.
        if (auto* item = dynamic_cast<TSCustomChangeObject*>(admin.SelectedObject()))
            item->SetName(name);
        QCoreApplication::processEvents();
    }
    // The last item's events are let through before the grab, so the picture shows the finished
    // list and not a half-laid-out one.
    QCoreApplication::processEvents();
    const QImage shot = admin.grab().toImage();
    EXPECT_EQ(shot.size(), QSize(234, 294));
    Keep(shot, "administrator.png");

    QSize dialogSize;
    // The handler runs when the next New dialog opens: it grabs the dialog and cancels it, so the
    // click below creates nothing; if the dialog never opened, dialogSize stays an empty QSize and
    // the check fails.
    WhenNewDialog([&](TSNewDialog& Dialog) {
        const QImage picture = Dialog.grab().toImage();
        dialogSize = picture.size();
        Keep(picture, "new-dialog.png");
        Dialog.CancelBtn()->click();
    });
    admin.NewBtnClick();
    EXPECT_EQ(dialogSize, QSize(487, 359));

    // Run is handed to RunSynchronouslyInForm below; it looks among the top-level widgets for the
    // progress form whose Thread() is this job's thread and grabs it while the job still runs,
    // after the message and range are set, so the picture shows them.
    struct Job {
        QSize Size;
        void Run(TSThread* Thread, TSThreadParams*)
        {
            Thread->SetMessage("Reading objects");
            Thread->SetRange(0, 100, 40);
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* form = dynamic_cast<TSThreadForm*>(w); form && form->Thread() == Thread) {
                    const QImage picture = form->grab().toImage();
                    Size = picture.size();
                    Keep(picture, "progress.png");
                }
        }
    } job;
    RunSynchronouslyInForm("Load Project From : /home/user/scene.hcp", nullptr, {}, TSThreadJob::Of<&Job::Run>(&job));
    EXPECT_EQ(job.Size, QSize(480, 75));
    // Lets the progress form's closing events through before the test ends.
    QCoreApplication::processEvents();
}

}  // namespace
