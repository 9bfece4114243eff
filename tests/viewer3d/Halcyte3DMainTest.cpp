// The program's start: in process, and the built program on its own.

#include "ChildProcess.h"
#include "ModalDriver.h"
#include "PumpUntil.h"
#include "ScopedEnvFolder.h"
#include "TempDir.h"

#include "viewer3d/Halcyte3DMain.h"
#include "viewer3d/Viewer3DUnits.h"
#include "viewer3d/admin/SAdministratorUn.h"
#include "viewer3d/drawing/SDrawing3D.h"
#include "viewer3d/navigator/SNavigator3DUn.h"
#include "viewer3d/project/HcProject3D.h"
#include "viewer3d/project/ProjectCommands.h"

#include "engine3d/scene/SClasses3D.h"

#include "engine3d/model/SRTDRegistry.h"
#include "platform/files/ReplacingFile.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QTreeWidget>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

// The process environment is handed to posix_spawn so each child inherits the QT_QPA_PLATFORM and
// XDG folder settings this process made with setenv and ScopedEnvFolder.
extern char** environ;

namespace {

using namespace std::chrono_literals;

// Walks the application's top-level widgets and returns the first administrator form that is
// visible, or null while none is shown yet; the modal run below polls it to learn when the
// program's main window is up.
TSAdministrator* ShownAdministrator()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* admin = dynamic_cast<TSAdministrator*>(w); admin && admin->isVisible())
            return admin;
    return nullptr;
}

// Runs RunHalcyte3D inside this test process and expects it to return 0 once its administrator
// form is closed.
TEST(Halcyte3DStart, RunsTheUnitsAroundTheAdministratorUntilItCloses)
{
    std::string caption, node;
    bool registryDuringRun = false;
    // The first lambda tells when the form is shown; the Once step then reads the form, records
    // whether the registry exists and closes the form, which is what lets RunHalcyte3D return.
    EXPECT_EQ(testsupport::RunModal(
                  [] { return ShownAdministrator() != nullptr; },
                  {testsupport::Once([&] {
                      TSAdministrator* admin = ShownAdministrator();
                      caption = admin->CaptionText();
                      node = admin->TreeView1()->topLevelItem(0)->text(0).toStdString();
                      // Sampled here, inside the run, because after RunHalcyte3D returns the
                      // registry must already be gone again (checked below).
                      registryDuringRun = RTDRegistry() != nullptr;
                      admin->close();
                  })},
                  [] { return RunHalcyte3D(); }, testsupport::kModalLimit, testsupport::CloseTopLevelWindows),
              0);
    // The closing main form also asked the application to quit as its last
    // window; that request must not end the next test's modal loops.
    QCoreApplication::removePostedEvents(qApp, QEvent::Quit);
    EXPECT_EQ(caption, " SAdminstrator");
    EXPECT_EQ(node, " - NO PROJECT - ");
    EXPECT_TRUE(registryDuringRun);
    EXPECT_EQ(RTDRegistry(), nullptr);  // the units ended with the program
    // No administrator form may outlive the run, not even a hidden one.
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_EQ(dynamic_cast<TSAdministrator*>(w), nullptr);
}

TEST(Halcyte3DStart, TheUnitTablesStartTheEngineFirstAndCanRunAgain)
{
    // An empty table would make the start and stop below pass without starting anything.
    ASSERT_FALSE(Viewer3DUnits().empty());
    // Two rounds show that stopping leaves the units able to start again in the same process.
    for (int round = 0; round < 2; ++round) {
        StartViewer3DUnits();
        // One stop after two starts still clears the registry, so the second start must not count
        // as a further level to undo.
        StartViewer3DUnits();  // once is enough
        EXPECT_NE(RTDRegistry(), nullptr);
        StopViewer3DUnits();
        EXPECT_EQ(RTDRegistry(), nullptr);
    }
}

TEST(Halcyte3DStart, TheBuiltProgramRunsOffscreenUntilStopped)
{
    // SUITE_BIN_DIR is a build definition naming the folder where the built programs lie.
    const std::string program = std::string(SUITE_BIN_DIR) + "/Halcyte3D";
    ASSERT_EQ(::access(program.c_str(), X_OK), 0) << program;
    // The offscreen platform lets the GUI program start without a display; it is set here so
    // posix_spawn passes it on through environ.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // A temporary whose writer was killed: the start removes it.
    ScopedEnvFolder state("XDG_STATE_HOME");
    testsupport::TempDir dir;
    // The writer of a project ends without its clean-up.
    ASSERT_TRUE(testsupport::ExitedWith(testsupport::RunInChild([&] {
                                            plat::ReplacingFile out(dir.File("project.hcp"));
                                            std::_Exit(0);
                                            return 1;
                                        }),
                                        0));
    // The folder holds nothing but that temporary, so the last entry seen is it.
    std::string orphan;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        orphan = entry.path().string();
    // The temporary's name starts with a dot and the target's name, ".project.hcp.", followed by a
    // suffix.
    ASSERT_EQ(std::filesystem::path(orphan).filename().string().rfind(".project.hcp.", 0), 0u) << orphan;
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    // Still running after a while: it waits in its loop for the user.
    int status = 0;
    pid_t ended = 0;
    // Up to 30 polls of 100 ms, about three seconds; waitpid with WNOHANG gives 0 while the child
    // still runs and its pid once it has ended.
    for (int i = 0; i < 30 && ended == 0; ++i) {
        std::this_thread::sleep_for(100ms);
        ended = ::waitpid(pid, &status, WNOHANG);
    }
    EXPECT_EQ(ended, 0) << "ended early with status " << status;
    // By this time the program's start has removed the orphaned temporary.
    EXPECT_NE(::access(orphan.c_str(), F_OK), 0) << orphan;
    // Only a child still running is stopped; its status must then report an end by SIGTERM, not a
    // normal exit.
    if (ended == 0) {
        ::kill(pid, SIGTERM);
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    }
}

// A program run to its end or to Limit, when it is killed.
struct ProgramRun {
    // Ended stays false when the spawn failed or Limit passed and the program had to be killed.
    bool Ended = false;
    int Status = 0;
    std::string Errors;  // what it wrote to stderr
};

// Spawns Args[0] with Args as its argument list and stderr (descriptor 2) opened on ErrorFile,
// truncated, then polls every 50 ms until the program ends or Limit passes, and reads the file
// back.
ProgramRun RunProgram(const std::vector<std::string>& Args, const std::string& ErrorFile,
                      std::chrono::seconds Limit)
{
    ProgramRun run;
    // The pointers point into the strings of Args, which must stay alive until posix_spawn has
    // returned.
    std::vector<char*> argv;
    for (const std::string& arg : Args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, ErrorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // On a failed spawn Ended stays false and Errors empty, so the caller sees it like a hang.
    if (spawned != 0)
        return run;
    const auto end = std::chrono::steady_clock::now() + Limit;
    while (!run.Ended && std::chrono::steady_clock::now() < end) {
        run.Ended = ::waitpid(pid, &run.Status, WNOHANG) == pid;
        if (!run.Ended)
            std::this_thread::sleep_for(50ms);
    }
    if (!run.Ended) {
        // A hang fails the test; the program does not outlive it.
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &run.Status, 0);
    }
    std::ifstream in(ErrorFile);
    // Read only after the child was reaped, so everything it wrote to stderr is in the file.
    run.Errors.assign(std::istreambuf_iterator<char>(in), {});
    return run;
}

TEST(Halcyte3DStart, ClosingTheMainWindowAfterALoadEndsTheProgram)
{
    const std::string program = std::string(SUITE_BIN_DIR) + "/halcyte3d_driven";
    ASSERT_EQ(::access(program.c_str(), X_OK), 0) << program;
    ScopedEnvFolder config("XDG_CONFIG_HOME");
    ScopedEnvFolder state("XDG_STATE_HOME");
    testsupport::TempDir dir;
    const std::string path = dir.File("walk.hcp");
    // A project with a viewer, its camera, a light and a navigator.
    StartViewer3DUnits();
    {
        std::unique_ptr<THalcyte3DProject> project(TSObject::Create<THalcyte3DProject>());
        project->SetName("walk");
        // Asks the project to create an object of Class with no parent through pcCreateObject, so
        // the project files it in its own list, and returns what was made.
        auto make = [&project](TSClass Class) {
            TSCreateObjectRecord request{nullptr, Class, nullptr};
            EXPECT_EQ(project->Process(pcCreateObject, reinterpret_cast<TSParam>(&request)), 0);
            return request.Created;
        };
        auto* viewer = dynamic_cast<TSDrawingSystem3D*>(make(&TSDrawingSystem3D::ClassInfo));
        TObject* camera = make(&TSEyeSystem3D::ClassInfo);
        make(&TSPointSpringLight3D::ClassInfo);
        make(&TSNavigator3DContainerObject::ClassInfo);
        ASSERT_NE(viewer, nullptr);
        project->SetCamera(viewer, camera);
        project->SaveToFileName(path);
    }
    StopViewer3DUnits();
    setenv("QT_QPA_PLATFORM", "offscreen", 1);

    // The viewer's first opening widens its picture: a change, asked about
    // when the window closes. No drops it, Yes saves it first.
    for (const std::string answer : {"no", "yes"}) {
        SCOPED_TRACE(answer);
        const auto saved = std::filesystem::last_write_time(path);
        // The pause gives a save made by the run a write time that differs from the one taken
        // before it.
        std::this_thread::sleep_for(20ms);
        const ProgramRun run = RunProgram({program, path, answer}, dir.File("errors.txt"), 60s);
        ASSERT_TRUE(run.Ended) << "still running a minute after its main window closed:\n" << run.Errors;
        EXPECT_TRUE(WIFEXITED(run.Status) && WEXITSTATUS(run.Status) == 0) << run.Status << "\n" << run.Errors;
        // The driven program writes its steps and the texts of its message boxes to stderr, one
        // per line.
        EXPECT_NE(run.Errors.find("loaded\n"), std::string::npos) << run.Errors;
        EXPECT_NE(run.Errors.find("closing\nbox: The project \"walk\" has changes that are not saved.\nSave them?\n"),
                  std::string::npos)
            << run.Errors;
        // Only the answer yes rewrites the project file.
        EXPECT_EQ(std::filesystem::last_write_time(path) != saved, answer == "yes");
    }
}

}  // namespace
