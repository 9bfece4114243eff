#pragma once
// Helpers of the 3D viewer's tests: a fixture that runs the program's units
// around each test with a small project class registered, and answerers for
// the modal dialogs.

#include "viewer3d/Viewer3DUnits.h"
#include "viewer3d/admin/SNewDialogUn.h"
#include "viewer3d/editors/SLightEditorParts.h"
#include "viewer3d/project/HcProject3D.h"
#include "viewer3d/project/ProjectCommands.h"

#include "engine3d/scene/SCustom3DLists.h"
#include "engine3d/model/SInterface.h"
#include "engine3d/files/SProject.h"
#include "platform/dialogs/FileDialog.h"
#include "platform/dialogs/MessageBox.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <functional>
#include <memory>
#include <string>

// An object the test project makes.
class TTestAdminItem final : public TSCustomChangeObject {
    S_CLASS(TTestAdminItem)
};

// A small project: two lists, "Objects" and "Others", whose events it passes
// on as its own (code 11), a category "Items" with the leaf "Test Item", and
// the administrator's commands. The lists may not be deleted.
class TTestAdminProject final : public TSProject {
    S_CLASS(TTestAdminProject)
public:
    TSCustomChangeObjectList* Objects = nullptr;
    TSCustomChangeObjectList* Others = nullptr;
    int OpenedEditors = 0;

    void Initialize() override;
    void Finalize() override;
    std::int32_t Process(std::int32_t Code, TSParam Param) override;
    std::int32_t WriteObjects(TSObjectsStream* Stream) override;
    std::int32_t ReadObjects(TSObjectsStream* Stream) override;

    // The project's tree: its name, "Scene" with the two lists.
    void BuildTree(TSDataBranch* Branch);

private:
    void MemberEvent(TObject* Sender, std::int32_t Code, TSParam Param);
};

// Registers the test classes with their captions, categories and routine.
void RegisterTestProjectClasses();

// Runs the program's units around each test, with the test classes, a message
// box answerer that records (and answers OK, No to a question about unsaved
// changes) and a file dialog that cancels.
class Viewer3DTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::vector<plat::MessageBoxCall> Boxes() const { return m_boxes->Calls(); }
    // The boxes so far, a line each: "caption|text|icon".
    std::string BoxLines() const
    {
        std::string lines;
        for (const plat::MessageBoxCall& box : Boxes())
            lines += box.caption + "|" + box.text + "|" + std::to_string(box.type & 0xF0) + "\n";
        return lines;
    }
    // From now on boxes are answered with Answer; the boxes so far are forgotten.
    void AnswerBoxes(int Answer);
    // From now on the file dialog chooses Name (cancels when Name is empty).
    void AnswerFileDialog(const std::string& Name);
    // The file dialogs asked for since the last AnswerFileDialog.
    std::vector<plat::FileDialogRequest> FileRequests() const { return m_files->Calls(); }

private:
    std::unique_ptr<plat::ScopedMessageBoxAnswerer> m_boxes;
    std::unique_ptr<plat::ScopedFileDialogAnswerer> m_files;
};

// A test with a 3D project (made by the test's SetUp, freed by its TearDown):
// Make<T>() files a new T in it as the New dialog does.
class Project3DTest : public Viewer3DTest {
protected:
    template <class T>
    T* Make()
    {
        TSCreateObjectRecord request{nullptr, &T::ClassInfo, nullptr};
        EXPECT_EQ(Project->Process(pcCreateObject, reinterpret_cast<TSParam>(&request)), 0);
        return dynamic_cast<T*>(request.Created);
    }

    std::unique_ptr<THalcyte3DProject> Project;
};

// A project named "P" for the editors' tests; light editors left open are closed
// before the project goes.
class EditorProject3DTest : public Project3DTest {
protected:
    void SetUp() override
    {
        Viewer3DTest::SetUp();
        Project.reset(TSObject::Create<THalcyte3DProject>());
        Project->SetName("P");
    }
    void TearDown() override
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (dynamic_cast<TSLightEditorForm*>(w) != nullptr)
                w->close();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Project.reset();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Viewer3DTest::TearDown();
    }
};

// Project saved to Path and loaded from there into a new project of the kind
// the file names (nullptr when it names another).
std::unique_ptr<THalcyte3DProject> SaveAndLoad(THalcyte3DProject& Project, const std::string& Path);

// Once the next TSNewDialog runs modally, Act gets it (on the GUI thread).
void WhenNewDialog(std::function<void(TSNewDialog&)> Act);
// Chooses the leaf named Leaf under the category named Category and confirms.
void ChooseInNewDialog(const std::string& Category, const std::string& Leaf);
