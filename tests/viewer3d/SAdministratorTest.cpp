// The project administrator: its start, New, Delete, renaming, Load and Save,
// and the way project events reach its tree.

#include "Viewer3DTestSupport.h"
#include "FuseFolder.h"

#include "PumpUntil.h"
#include "ReadOnlyFolder.h"
#include "TempDir.h"

#include "viewer3d/admin/SAdministratorUn.h"
#include "viewer3d/caption/SFlatCaption.h"
#include "viewer3d/project/ProjectCommands.h"
#include "viewer3d/project/SNodes.h"

#include <QApplication>
#include <QFontMetrics>
#include <QScreen>
#include <QScrollBar>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;

class Administrator : public Viewer3DTest {
protected:
    void SetUp() override
    {
        Viewer3DTest::SetUp();
        Form = std::make_unique<TSAdministrator>();
        Form->show();
    }
    void TearDown() override
    {
        Form.reset();
        QCoreApplication::processEvents();
        Viewer3DTest::TearDown();
    }

    // The node texts, depth first, each indented by two spaces per level.
    std::vector<std::string> Nodes() const
    {
        std::vector<std::string> texts;
        for (QTreeWidgetItemIterator it(Form->TreeView1()); *it; ++it) {
            int depth = 0;
            for (QTreeWidgetItem* up = (*it)->parent(); up; up = up->parent())
                ++depth;
            texts.push_back(std::string(2 * depth, ' ') + (*it)->text(0).toStdString());
        }
        return texts;
    }
    QTreeWidgetItem* Node(const std::string& Text) const
    {
        for (QTreeWidgetItemIterator it(Form->TreeView1()); *it; ++it)
            if ((*it)->text(0).toStdString() == Text)
                return *it;
        return nullptr;
    }
    QPoint LabelPoint(const std::string& Text) const
    {
        QTreeWidgetItem* node = Node(Text);
        EXPECT_NE(node, nullptr) << Text;
        if (node == nullptr)
            return {};
        const QRect row = Form->TreeView1()->visualItemRect(node);
        return QPoint(row.left() + 4, row.center().y());
    }
    void Press(Qt::MouseButton Button, const QPoint& At, QEvent::Type Type = QEvent::MouseButtonPress)
    {
        QWidget* viewport = Form->TreeView1()->viewport();
        QMouseEvent event(Type, QPointF(At), viewport->mapToGlobal(QPointF(At)), Button, Button, Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(At), viewport->mapToGlobal(QPointF(At)), Button,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &release);
    }
    void Select(const std::string& Text) { Form->TreeView1()->setCurrentItem(Node(Text)); }
    TTestAdminProject* Project() const { return dynamic_cast<TTestAdminProject*>(Form->Project()); }
    void NewProject()
    {
        ChooseInNewDialog("Projects", "Test Project");
        Form->NewBtnClick();
        ASSERT_NE(Project(), nullptr);
    }
    TSCustomChangeObject* NewItem(const std::string& Name)
    {
        ChooseInNewDialog("Items", "Test Item");
        Form->NewBtnClick();
        auto* item = dynamic_cast<TSCustomChangeObject*>(Form->SelectedObject());
        if (item != nullptr) {
            item->SetName(Name);
            Settle();
        }
        return item;
    }
    // Lets the posted events and refreshes run.
    void Settle()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    std::unique_ptr<TSAdministrator> Form;
};

TEST_F(Administrator, StartsWithoutProjectWhereClicksDoNothing)
{
    EXPECT_EQ(Form->CaptionText(), " SAdminstrator");
    EXPECT_EQ(Nodes(), std::vector<std::string>{" - NO PROJECT - "});
    EXPECT_FALSE(Form->DeleteBtn()->isEnabled());
    EXPECT_EQ(Form->Project(), nullptr);
    EXPECT_EQ(Form->FileName(), "");

    Press(Qt::RightButton, LabelPoint(" - NO PROJECT - "));
    EXPECT_EQ(Form->PopupMenu1(), nullptr);
    Press(Qt::LeftButton, LabelPoint(" - NO PROJECT - "), QEvent::MouseButtonDblClick);
    EXPECT_EQ(Nodes(), std::vector<std::string>{" - NO PROJECT - "});
    Form->SaveBtnClick();  // nothing to save: no dialog either
    EXPECT_TRUE(FileRequests().empty());
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(Administrator, NewOffersOnlyProjectsAndMakesAnUntitledProject)
{
    std::vector<std::string> categories;
    WhenNewDialog([&](TSNewDialog& Dialog) {
        for (QTreeWidgetItemIterator it(Dialog.TreeView1()); *it; ++it)
            categories.push_back((*it)->text(0).toStdString());
        Dialog.CancelBtn()->click();
    });
    Form->NewBtnClick();
    EXPECT_EQ(categories, std::vector<std::string>{"Projects"});
    EXPECT_EQ(Form->Project(), nullptr);

    NewProject();
    EXPECT_EQ(Project()->Name(), "Un titled project");
    EXPECT_EQ(Form->CaptionText(), " SAdministrator");
    EXPECT_EQ(Nodes(), (std::vector<std::string>{"Un titled project", "  Scene", "    Objects", "    Others"}));
}

TEST_F(Administrator, ANewObjectIsSelectedAndTheListsStayUndeletable)
{
    NewProject();
    TSCustomChangeObject* item = NewItem("first");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(Project()->Objects->IndexOf(item), 0);
    EXPECT_EQ(Form->TreeView1()->currentItem(), Node("first"));
    EXPECT_TRUE(Node("Objects")->isExpanded());
    EXPECT_TRUE(Form->DeleteBtn()->isEnabled());
    EXPECT_FALSE(Form->LabelToggleAllowed());

    Select("Objects");
    EXPECT_FALSE(Form->DeleteBtn()->isEnabled());
    Form->DeleteBtnClick();
    EXPECT_EQ(Project()->Objects->Count(), 1);

    // A double click on a group's label folds it; on an object's label it opens the editor.
    Select("Scene");
    EXPECT_TRUE(Form->LabelToggleAllowed());
    Press(Qt::LeftButton, LabelPoint("Scene"), QEvent::MouseButtonDblClick);
    EXPECT_FALSE(Node("Scene")->isExpanded());
    Press(Qt::LeftButton, LabelPoint("Scene"), QEvent::MouseButtonDblClick);
    EXPECT_TRUE(Node("Scene")->isExpanded());
    Select("first");
    Press(Qt::LeftButton, LabelPoint("first"), QEvent::MouseButtonDblClick);
    EXPECT_EQ(Project()->OpenedEditors, 1);

    Select("first");
    Form->DeleteBtnClick();
    Settle();
    EXPECT_EQ(Project()->Objects->Count(), 0);
    EXPECT_EQ(Node("first"), nullptr);
}

TEST_F(Administrator, RightClickOnAnObjectOffersItsMenuAndNew)
{
    NewProject();
    NewItem("item");
    Select("Others");
    Press(Qt::RightButton, LabelPoint("item"));  // selects the node it hits
    EXPECT_EQ(Form->TreeView1()->currentItem(), Node("item"));
    ASSERT_NE(Form->PopupMenu1(), nullptr);
    std::vector<std::string> entries;
    for (QAction* action : Form->PopupMenu1()->actions())
        entries.push_back(action->isSeparator() ? "-" : action->text().toStdString());
    EXPECT_EQ(entries, (std::vector<std::string>{"Open", "-", "Cut", "Copy", "Paste", "-", "New..."}));
    Form->PopupMenu1()->close();
    // Beside the label nothing is offered.
    const QRect row = Form->TreeView1()->visualItemRect(Node("item"));
    Press(Qt::RightButton, QPoint(row.right() - 2, row.center().y()));
    EXPECT_EQ(Form->PopupMenu1(), nullptr);
}

TEST_F(Administrator, ARenameSurvivesARebuildWithExpandedNodesKept)
{
    NewProject();
    TSCustomChangeObject* item = NewItem("old");
    ASSERT_NE(item, nullptr);
    Node("Others")->setExpanded(true);
    Node("Scene")->setExpanded(true);

    QTreeWidgetItem* node = Node("old");
    node->setText(0, "renamed");  // the label editor's end
    EXPECT_EQ(item->Name(), "renamed");
    Settle();
    Form->UpdateCaption();  // a full rebuild
    EXPECT_EQ(Nodes(),
              (std::vector<std::string>{"Un titled project", "  Scene", "    Objects", "      renamed", "    Others"}));
    EXPECT_TRUE(Node("Others")->isExpanded());
    EXPECT_TRUE(Node("Objects")->isExpanded());

    // A rename from elsewhere reaches the node through the project's events.
    item->SetName("from the model");
    Settle();
    EXPECT_NE(Node("from the model"), nullptr);
}

TEST_F(Administrator, OneOuterChangeGivesOneRebuildOfTheSmallestCoveringBranch)
{
    struct Case {
        bool TouchOthers;
        const char* Rebuilt;  // a branch without object is rebuilt with the whole tree
    };
    for (const Case c : {Case{false, "Objects"}, Case{true, "Un titled project"}}) {
        NewProject();
        Settle();
        TTestAdminProject* project = Project();
        const std::int32_t before = Form->RebuildCount();
        project->BeginChange();
        auto* a = TSObject::Create<TTestAdminItem>();
        a->SetName("a");
        project->Objects->Add(a);
        project->Objects->Delete(0);
        project->Objects->Add(a);
        if (c.TouchOthers) {
            auto* b = TSObject::Create<TTestAdminItem>();
            b->SetName("b");
            project->Others->Add(b);
        }
        Settle();
        EXPECT_EQ(Form->RebuildCount(), before);  // still inside the change
        EXPECT_EQ(Form->ChangeNesting(), 1);
        project->EndChange();
        Settle();
        EXPECT_EQ(Form->RebuildCount(), before + 1);
        ASSERT_NE(Form->LastRebuilt(), nullptr);
        EXPECT_EQ(Form->LastRebuilt()->Name(), c.Rebuilt);
        EXPECT_NE(Node("a"), nullptr);
        EXPECT_EQ(Node("b") != nullptr, c.TouchOthers);
        EXPECT_EQ(Form->PendingBranch(), nullptr);
        EXPECT_EQ(Form->ChangeNesting(), 0);
    }
}

TEST_F(Administrator, AFullRebuildInsideAChangeLeavesNoPendingBranchBehind)
{
    NewProject();
    Settle();
    TTestAdminProject* project = Project();
    project->BeginChange();
    auto* a = TSObject::Create<TTestAdminItem>();
    a->SetName("a");
    project->Objects->Add(a);
    Settle();
    ASSERT_NE(Form->PendingBranch(), nullptr);  // the "Objects" branch, waiting
    Form->UpdateCaption();                      // frees every branch below the root
    EXPECT_EQ(Form->PendingBranch(), nullptr);
    project->EndChange();
    Settle();
    EXPECT_NE(Node("a"), nullptr);
}

TEST_F(Administrator, ClosingAProjectInsideItsChangeLeavesNoChangeOpen)
{
    NewProject();
    Settle();
    Project()->BeginChange();
    Settle();
    EXPECT_EQ(Form->ChangeNesting(), 1);
    Project()->Objects->Add(TSObject::Create<TTestAdminItem>());  // queued, not served
    // The old project goes with its queued events and its open change, its
    // changes dropped when asked.
    AnswerBoxes(plat::IDNO);
    NewProject();
    Settle();
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].type & 0xF, unsigned(plat::MB_YESNOCANCEL));
    EXPECT_EQ(Form->ChangeNesting(), 0);
    auto* b = TSObject::Create<TTestAdminItem>();
    b->SetName("b");
    Project()->Objects->Add(b);
    Settle();
    EXPECT_NE(Node("b"), nullptr);
}

TEST_F(Administrator, EventsFromAWorkerThreadRefreshTheNodeOnceTheLoopRuns)
{
    NewProject();
    TSCustomChangeObject* item = NewItem("before");
    ASSERT_NE(item, nullptr);
    std::thread worker([&] {
        // Renamed while the GUI thread waits: the tree is touched only there.
        item->SetName("after");
        auto* added = TSObject::Create<TTestAdminItem>();
        added->SetName("added");
        Project()->Others->Add(added);
    });
    worker.join();
    EXPECT_NE(Node("before"), nullptr);
    EXPECT_TRUE(testsupport::PumpUntil([&] { return Node("after") && Node("added"); }, 60s));
}

TEST_F(Administrator, AnObjectRenamedThenDeletedBeforeTheLoopRunsIsNotTouched)
{
    NewProject();
    TSCustomChangeObject* item = NewItem("doomed");
    ASSERT_NE(item, nullptr);
    item->SetName("renamed");  // queued
    delete item;               // gone before the queue is served
    Settle();
    EXPECT_EQ(Node("renamed"), nullptr);
    EXPECT_EQ(Node("doomed"), nullptr);
    EXPECT_EQ(Project()->Objects->Count(), 0);
}

class AdministratorFiles : public Administrator {
protected:
    testsupport::TempDir Dir;
};

TEST_F(AdministratorFiles, SaveAndLoadBack)
{
    NewProject();
    NewItem("kept");
    const std::string path = Dir.Path() + "/first";  // no extension: exactly this name
    AnswerFileDialog(path);
    Form->SaveBtnClick();
    Settle();
    EXPECT_TRUE(Boxes().empty());
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(Form->FileName(), path);
    EXPECT_EQ(Form->CaptionText(), "first - SAdministrator");

    ChooseInNewDialog("Projects", "Test Project");
    Form->NewBtnClick();  // replaces the project, unasked
    EXPECT_EQ(Form->FileName(), "");
    EXPECT_EQ(Node("kept"), nullptr);

    AnswerFileDialog(path);
    Form->LoadBtnClick();
    Settle();
    EXPECT_TRUE(Boxes().empty());
    ASSERT_NE(Project(), nullptr);
    EXPECT_EQ(Project()->Name(), "Un titled project");
    ASSERT_EQ(Project()->Objects->Count(), 1);
    EXPECT_EQ(Form->CaptionText(), "first - SAdministrator");
    EXPECT_NE(Node("kept"), nullptr);
    EXPECT_EQ(Form->FileState(), 0);

    // Events of the loaded project reach the tree.
    Project()->Objects->GetItem(0)->SetName("still heard");
    Settle();
    EXPECT_NE(Node("still heard"), nullptr);

    // The next dialog proposes the file.
    AnswerFileDialog("");
    Form->SaveBtnClick();
    ASSERT_EQ(FileRequests().size(), 1u);
    const plat::FileDialogRequest request = FileRequests()[0];
    EXPECT_TRUE(request.save);
    EXPECT_EQ(request.fileName, path);
    EXPECT_EQ(request.title, "Select Halcyte Project File");
    EXPECT_EQ(request.filter, "Halcyte Project (*.hcp)|*.hcp|All Files (*.*)|*.*");
    EXPECT_EQ(request.defaultExt, "");
    EXPECT_TRUE(request.flags & plat::OFN_OVERWRITEPROMPT);
    EXPECT_TRUE(request.owned);
    EXPECT_EQ(Form->FileName(), path);  // cancelled: nothing changes
}

TEST_F(AdministratorFiles, ADamagedFileShowsABoxNamingItAndKeepsTheOpenProject)
{
    NewProject();
    NewItem("item");
    const std::string path = Dir.Path() + "/damaged.hcp";
    AnswerFileDialog(path);
    Form->SaveBtnClick();
    ASSERT_TRUE(Boxes().empty());
    TSProject* open = Form->Project();
    // The last object's name: its length now runs past its record.
    {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(-8, std::ios::end);
        const std::int32_t length = 1000;
        file.write(reinterpret_cast<const char*>(&length), 4);
    }
    NewItem("unsaved");
    AnswerBoxes(plat::IDNO);
    Form->LoadBtnClick();
    Settle();
    EXPECT_EQ(Form->Project(), open);
    EXPECT_NE(Node("unsaved"), nullptr);
    ASSERT_EQ(Boxes().size(), 2u);  // the unsaved changes, then the file
    // The length promises bytes past the file's end, as a file cut short does.
    EXPECT_EQ(Boxes()[1].text, "Can't load the project file \"" + path + "\":\nThe file was cut short at byte " +
                                   std::to_string(std::filesystem::file_size(path)) + ".");
    EXPECT_TRUE(Boxes()[1].owned);

    // Not a project file at all: the box from the factory.
    const std::string text = Dir.Path() + "/text.hcp";
    std::ofstream(text) << "just some words, no project";
    AnswerFileDialog(text);
    Form->LoadBtnClick();
    EXPECT_EQ(Form->Project(), open);
    ASSERT_EQ(Boxes().size(), 4u);
    EXPECT_EQ(Boxes()[3].text, "Can't load the project file \"" + text + "\":\nThe file is not a Halcyte project file.");
    EXPECT_EQ(Form->FileName(), path);
}

// A project file on a disk whose reads fail (the FUSE passthrough answering
// EIO), from byte 0 or past its first 256 kB: the load is refused in one box
// with the file and the system's reason, and the open project stays with its
// unsaved changes.
TEST_F(AdministratorFiles, AProjectFileWhoseReadsFailIsToldAndTheOpenProjectStays)
{
    const std::string root = Dir.Path() + "/root";
    std::filesystem::create_directories(root);
    {
        // Long names make a file of some 480 kB.
        std::unique_ptr<TTestAdminProject> large(TSObject::Create<TTestAdminProject>());
        for (char c = 'a'; c < 'i'; ++c) {
            TSCreateObjectRecord request{nullptr, &TTestAdminItem::ClassInfo, nullptr};
            ASSERT_EQ(large->Process(pcCreateObject, reinterpret_cast<TSParam>(&request)), 0);
            auto* item = dynamic_cast<TSCustomChangeObject*>(request.Created);
            ASSERT_NE(item, nullptr);
            item->SetName(std::string(60000, c));
        }
        large->SaveToFileName(root + "/zero.hcp");
    }
    NewProject();
    NewItem("kept");
    AnswerFileDialog(Dir.Path() + "/open.hcp");
    Form->SaveBtnClick();
    Settle();
    ASSERT_TRUE(Boxes().empty());
    std::filesystem::copy_file(root + "/zero.hcp", root + "/middle.hcp");
    ASSERT_GT(std::filesystem::file_size(root + "/middle.hcp"), 400000u);
    testsupport::FuseFolder fuse(root, Dir.Path() + "/mount",
                                 {.eio = {"zero.hcp:0", "middle.hcp:262144"}, .eioWhen = {}});
    if (!fuse.Mounted())
        GTEST_SKIP() << "no FUSE file system here: " << fuse.Why();
    TSProject* open = Form->Project();
    NewItem("unsaved");
    for (const char* name : {"zero.hcp", "middle.hcp"}) {
        SCOPED_TRACE(name);
        const std::string path = fuse.Path() + "/" + name;
        AnswerBoxes(plat::IDNO);
        AnswerFileDialog(path);
        Form->LoadBtnClick();
        Settle();
        EXPECT_EQ(Form->Project(), open);
        EXPECT_NE(Node("unsaved"), nullptr);
        EXPECT_TRUE(Form->Modified());
        EXPECT_EQ(Form->FileName(), Dir.Path() + "/open.hcp");
        ASSERT_EQ(Boxes().size(), 2u);  // the unsaved changes, then the file
        const std::string text = Boxes()[1].text;
        EXPECT_EQ(text.rfind("Can't load the project file \"" + path + "\":\n", 0), 0u) << text;
        EXPECT_NE(text.find("Input/output error"), std::string::npos) << text;
        EXPECT_EQ(text.find("cut short"), std::string::npos) << text;
    }
}

// A save the system refuses (a folder missing, a folder in the file's place, a
// read-only file system) says in one box that the save failed, of which file and
// why; the project keeps the name of the file it still matches.
TEST_F(AdministratorFiles, ASaveThatFailsShowsABoxAndKeepsThePreviousName)
{
    NewProject();
    const std::string good = Dir.Path() + "/good.hcp";
    AnswerFileDialog(good);
    Form->SaveBtnClick();
    ASSERT_EQ(Form->FileName(), good);
    const std::string readOnly = Dir.Path() + "/read-only";
    std::filesystem::create_directories(readOnly);
    std::filesystem::create_directories(Dir.Path() + "/a folder.hcp");

    // The boxes of one save, each as "caption|text|icon".
    const auto save = [&](const std::string& Path) {
        AnswerBoxes(plat::IDOK);
        AnswerFileDialog(Path);
        Form->SaveBtnClick();
        Settle();
        return BoxLines();
    };
    const struct {
        const char* What;
        std::string Path;
        const char* Reason;
        bool ReadOnly;
    } cases[] = {
        {"a folder missing", Dir.Path() + "/no such folder/bad.hcp", "No such file or directory", false},
        {"a folder in the file's place", Dir.Path() + "/a folder.hcp", "Is a directory", false},
        {"a read-only file system", readOnly + "/bad.hcp", "Read-only file system", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        std::string boxes;
        if (c.ReadOnly) {
            const std::optional<std::string> told = testsupport::OnReadOnlyFolder(readOnly, [&] {
                std::string all = save(c.Path);
                // What the child's form kept, for the parent to judge.
                return all + Form->FileName() + "|" + Form->CaptionText();
            });
            if (!told) {
                std::printf("skipped: the system makes no mount namespace here\n");
                continue;
            }
            boxes = *told;
        } else {
            boxes = save(c.Path) + Form->FileName() + "|" + Form->CaptionText();
        }
        EXPECT_EQ(boxes, "Halcyte3D|Can't save the project file \"" + c.Path + "\":\n" + c.Reason + "|" +
                             std::to_string(plat::MB_ICONEXCLAMATION) + "\n" + good + "|good.hcp - SAdministrator");
        EXPECT_FALSE(std::filesystem::exists(c.Path) && !std::filesystem::is_directory(c.Path));
    }
    EXPECT_EQ(Form->FileName(), good);
    EXPECT_EQ(Form->CaptionText(), "good.hcp - SAdministrator");
    EXPECT_NE(Form->Project(), nullptr);
}

// A long file name widens the window for its caption, staying centred where it was; a
// shorter one narrows it back, never below the width the window has of its own (its
// first, or the one the user gave it).
TEST_F(AdministratorFiles, AWindowWidenedForItsCaptionNarrowsAgainForAShorterOne)
{
    NewProject();
    Settle();
    const int first = Form->width();
    const int centre = Form->geometry().center().x();
    const std::string longName = "northern survey of the delta, from the old river mouth to the dunes.hcp";
    struct Row {
        const char* What;
        std::string Name;
        int UserWidth;  // the user's width before the save, 0 none
        int Width;      // afterwards; 0 as wide as the caption needs
    };
    const Row rows[] = {
        {"a short name", "a.hcp", 0, first},
        {"a long name", longName, 0, 0},
        {"a short name again", "b.hcp", 0, first},
        {"a short name, widened by the user", "c.hcp", first + 60, first + 60},
        {"a long name, widened by the user", longName, 0, 0},
        {"a short name after it", "d.hcp", 0, first + 60},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.What);
        if (row.UserWidth != 0) {
            Form->move(Form->x() - (row.UserWidth - Form->width()) / 2, Form->y());
            Form->resize(row.UserWidth, Form->height());
        }
        AnswerFileDialog(Dir.Path() + "/" + row.Name);
        Form->SaveBtnClick();
        Settle();
        ASSERT_TRUE(Boxes().empty());
        EXPECT_EQ(Form->CaptionText(), row.Name + " - SAdministrator");
        EXPECT_LE(Form->Caption()->WidthShowingText(), Form->Caption()->width());
        if (row.Width != 0)
            EXPECT_EQ(Form->width(), row.Width);
        else
            EXPECT_GT(Form->width(), first + 60);
        EXPECT_NEAR(Form->geometry().center().x(), centre, 1);
    }
}

// Placed by the user and widened for a long name, the window stays on the screen,
// pushed aside at its edge where it must; narrowed again for a short name it comes back
// to where the user left it, at the width the user gave it.
TEST_F(AdministratorFiles, AWindowPushedAsideForItsCaptionComesBackWhereTheUserLeftIt)
{
    NewProject();
    Settle();
    const QRect screen = Form->screen()->availableGeometry();
    const int first = Form->width();
    const std::string longName = "northern survey of the delta, from the old river mouth to the dunes.hcp";
    struct Row {
        const char* What;
        int Left;    // where the user puts the window, from the screen's left edge
        int Width;   // the width the user gives it
        bool Pushed; // whether the screen's edge pushes it once it is wide
    };
    const Row rows[] = {
        {"placed at x 100", 100, first, true},
        {"placed near the right edge", screen.width() - first - 10, first, true},
        {"placed in the middle", (screen.width() - first) / 2, first, false},
        {"placed at x 100, widened by the user", 100, first + 60, true},
        {"placed near the right edge, widened by the user", screen.width() - first - 70, first + 60, true},
    };
    const auto save = [&](const std::string& Name) {
        AnswerFileDialog(Dir.Path() + "/" + Name);
        Form->SaveBtnClick();
        Settle();
    };
    char shortName = 'a';
    for (const Row& row : rows) {
        SCOPED_TRACE(row.What);
        const int left = screen.left() + row.Left;
        Form->resize(row.Width, Form->height());
        Form->move(left, Form->y());
        Settle();

        save(longName);
        ASSERT_TRUE(Boxes().empty());
        ASSERT_GT(Form->width(), row.Width);
        EXPECT_TRUE(screen.contains(Form->frameGeometry())) << "on the screen";
        EXPECT_EQ(Form->x() != left - (Form->width() - row.Width) / 2, row.Pushed) << "pushed";

        save(std::string(1, shortName++) + ".hcp");
        ASSERT_TRUE(Boxes().empty());
        EXPECT_EQ(Form->width(), row.Width);
        EXPECT_EQ(Form->x(), left);
    }
}

}  // namespace

// A name longer than the tree is wide shows whole; the tree scrolls sideways.
TEST_F(Administrator, ALongNameShowsWholeInTheTree)
{
    NewProject();
    const std::string name = "TSNavigator3DContainerObject 16 of the northern test site";
    ASSERT_NE(NewItem(name), nullptr);
    Settle();
    QTreeWidgetItem* node = Node(name);
    ASSERT_NE(node, nullptr);
    QTreeWidget* tree = Form->TreeView1();
    const int need = QFontMetrics(tree->font()).horizontalAdvance(node->text(0));
    ASSERT_GT(need, tree->viewport()->width() / 2);
    const QRect row = tree->visualItemRect(node);
    EXPECT_GE(tree->columnWidth(0) - row.x() - tree->horizontalScrollBar()->value(), need)
        << "column " << tree->columnWidth(0) << ", item at " << row.x();
}
