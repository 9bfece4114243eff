// Halcyte3D as its users run it, driven as one would: loads the project file
// named first on the command line through the Load button, opens the editor
// of every object, viewer and custom object, then closes the main window.
// Message boxes are answered by the second argument ("no", "cancel" or "yes";
// "no" by default) and each is written to stderr as "box: <text>".

#include "viewer3d/Halcyte3DMain.h"
#include "viewer3d/admin/SAdministratorUn.h"
#include "viewer3d/project/HcProject3D.h"

#include "platform/dialogs/FileDialog.h"
#include "platform/dialogs/MessageBox.h"

#include <QTimer>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const std::string project = argv[1];
    const std::string answer = argc > 2 ? argv[2] : "no";
    plat::SetFileDialogAnswerer([project](const plat::FileDialogRequest&) {
        plat::FileDialogResult result;
        result.ok = true;
        result.paths = {project};
        result.filterIndex = 1;
        return result;
    });
    plat::SetMessageBoxAnswerer([answer](const plat::MessageBoxCall& Call) {
        std::fprintf(stderr, "box: %s\n", Call.text.c_str());
        if ((Call.type & 0xF) != plat::MB_YESNOCANCEL)
            return int(plat::IDOK);
        return int(answer == "yes" ? plat::IDYES : answer == "cancel" ? plat::IDCANCEL : plat::IDNO);
    });
    return Halcyte3DMain(argc, argv, [](TSAdministrator& Admin) {
        QTimer::singleShot(0, &Admin, [&Admin] {
            Admin.LoadBtnClick();
            auto* loaded = dynamic_cast<THalcyte3DProject*>(Admin.Project());
            if (loaded == nullptr) {
                std::fprintf(stderr, "not loaded\n");
                Admin.close();
                return;
            }
            // The viewers, the light editors and the navigator open as the
            // user opens them.
            std::vector<TObject*> objects;
            for (std::int32_t i = 0; i < loaded->ViewerCount(); ++i)
                objects.push_back(loaded->GetViewer(i));
            for (std::int32_t i = 0; i < loaded->Lights()->Count(); ++i)
                objects.push_back(loaded->Lights()->GetItem(i));
            for (std::int32_t i = 0; i < loaded->CustomObjects()->Count(); ++i)
                objects.push_back(loaded->CustomObjects()->GetItem(i));
            for (TObject* object : objects)
                loaded->Process(pcOpenEditor, reinterpret_cast<TSParam>(object));
            std::fprintf(stderr, "loaded\n");
            QTimer::singleShot(300, &Admin, [&Admin] {
                std::fprintf(stderr, "closing\n");
                Admin.close();
            });
        });
    });
}
