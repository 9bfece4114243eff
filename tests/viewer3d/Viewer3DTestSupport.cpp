/*
 * Supports the 3D viewer's tests with a small project class whose two change-object lists forward
 * their events through the project, and whose Process handles creation, deletion checks, editor
 * and depository requests. Its tree has a "Scene" branch with one child per list.
 * RegisterTestProjectClasses makes the classes creatable and puts "Test Item" under the "Items"
 * category of the New dialog. The fixture starts and stops the program's units around each test
 * and installs scoped answerers for message boxes and file dialogs, replacing them when a test
 * sets a new answer. The remaining helpers drive the next modal New dialog and round-trip a 3D
 * project through a file.
 */
#include "Viewer3DTestSupport.h"

#include "ModalDriver.h"
#include "viewer3d/project/HcProject3D.h"

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <mutex>

// Each class info gives the name, the parent's info and the factory, which
// RegisterTestProjectClasses registers so the classes can be created by class.
constinit const TSClassInfo TTestAdminItem::ClassInfo{"TTestAdminItem", &TSCustomChangeObject::ClassInfo,
                                                      &TSNewObject<TTestAdminItem>};
constinit const TSClassInfo TTestAdminProject::ClassInfo{"TTestAdminProject", &TSProject::ClassInfo,
                                                         &TSNewObject<TTestAdminProject>};

void TTestAdminProject::Initialize()
{
    TSProject::Initialize();
    Objects = TSObject::Create<TSCustomChangeObjectList>();
    Objects->SetName("Objects");
    Others = TSObject::Create<TSCustomChangeObjectList>();
    Others->SetName("Others");
    // Both lists call MemberEvent, so whatever they report reaches the project's listeners.
    for (auto* list : {Objects, Others})
        list->Events.Add(TSEventHandler::Of<&TTestAdminProject::MemberEvent>(this));
}

void TTestAdminProject::Finalize()
{
    for (auto* list : {Objects, Others}) {
        // Finalize may run without Initialize having made the lists.
        if (list == nullptr)
            continue;
        // The handler is removed before Clear, so the events from clearing no longer reach the
        // project.
        list->Events.Remove(TSEventHandler::Of<&TTestAdminProject::MemberEvent>(this));
        list->Clear();
        delete list;
    }
    // With both pointers null, a second Finalize skips the loop.
    Objects = Others = nullptr;
    TSProject::Finalize();
}

void TTestAdminProject::MemberEvent(TObject* Sender, std::int32_t Code, TSParam Param)
{
    TSEventRecord record{Sender, Code, Param};
    // A member event that already carries a record is passed on with that record, so listeners see
    // the innermost sender and code rather than a wrapper; the record lives on the stack and is
    // valid only during Notify.
    if (Code == ecMemberEvent && Param != 0)
        record = *reinterpret_cast<TSEventRecord*>(Param);
    Events.Notify(this, ecMemberEvent, reinterpret_cast<TSParam>(&record));
}

std::int32_t TTestAdminProject::Process(std::int32_t Code, TSParam Param)
{
    const std::int32_t inherited = TSProject::Process(Code, Param);
    // A non-negative result means the base class handled the code, and that result wins.
    if (inherited >= 0)
        return inherited;
    switch (Code) {
    case pcCreateObject: {
        auto* request = reinterpret_cast<TSCreateObjectRecord*>(Param);
        // Only classes derived from TSCustomChangeObject are made; any other class, or none, gives
        // -1.
        if (request->Class == nullptr || !request->Class->InheritsFrom(&TSCustomChangeObject::ClassInfo))
            return -1;
        auto* made = static_cast<TSCustomChangeObject*>(TSObject::Create(request->Class));
        (request->Parent == Others ? Others : Objects)->Add(made);
        request->Created = made;
        return 0;
    }
    case pcCanDelete:
        // Returns 0 only when Param is one of the two lists themselves and -1 for any other
        // object.
        return Param == reinterpret_cast<TSParam>(Objects) || Param == reinterpret_cast<TSParam>(Others) ? 0 : -1;
    case pcOpenEditor:
        // Counted so tests can check that an editor was asked for.
        ++OpenedEditors;
        return 0;
    case pcFindDepository:
        *reinterpret_cast<TSObject**>(Param) = nullptr;
        return 0;
    default:
        return -1;
    }
}

std::int32_t TTestAdminProject::WriteObjects(TSObjectsStream* Stream)
{
    const std::int32_t count = Objects->Count();
    // A 4-byte count comes first; for two objects writing 10 and 12 bytes the result is 4 + 10 +
    // 12 = 26.
    Stream->Write(&count, 4);
    std::int32_t bytes = 4;
    for (std::int32_t i = 0; i < count; ++i)
        bytes += Stream->WriteObject(Objects->GetItem(i));
    return bytes;
}

std::int32_t TTestAdminProject::ReadObjects(TSObjectsStream* Stream)
{
    std::int32_t count = 0;
    Stream->Read(&count, 4);
    // A negative Remaining means the length is unknown, and then only the sign of count is
    // checked.
    if (count < 0 || (Stream->Remaining() >= 0 && count > Stream->Remaining()))
        throw EStreamError("bad count");
    std::int32_t bytes = 4;
    for (std::int32_t i = 0; i < count; ++i) {
        TSObject* item = nullptr;
        bytes += Stream->ReadObject(item, &TSCustomChangeObject::ClassInfo);
        // An object that reads as null is skipped, but its bytes still count.
        if (item != nullptr)
            Objects->Add(static_cast<TSCustomChangeObject*>(item));
    }
    return bytes;
}

void TTestAdminProject::BuildTree(TSDataBranch* Branch)
{
    // Objects' locks come before the tree lock: no lock is held across the calls.
    Branch->SetName(Name());
    Branch->SetData(this);
    Branch->SetCount(0);
    Branch->SetExpanded(true);
    TSDataBranch* scene = TSDataBranch::Create("Scene", {}, true);
    Branch->AddChild(scene);
    for (auto* list : {Objects, Others}) {
        TSDataBranch* child = TSDataBranch::Create(list->Name(), list, false);
        scene->AddChild(child);
        TSCommandRecord record;
        record.Project = this;
        record.Object = list;
        record.Command = icDescribe;
        record.Param = reinterpret_cast<TSParam>(child);
        // Dispatching icDescribe to each list's class lets that class's handler fill the list's
        // branch.
        DispatchInterfaceCommand(list->ClassType(), record);
    }
}

namespace {

std::int32_t TestProjectCommand(TSCommandRecord* Record)
{
    // Only icDescribe for a TTestAdminProject is handled; anything else gives -1 so other handlers
    // may act.
    if (Record->Command != icDescribe || Record->Object == nullptr)
        return -1;
    auto* project = dynamic_cast<TTestAdminProject*>(Record->Object);
    if (project == nullptr)
        return -1;
    project->BuildTree(reinterpret_cast<TSDataBranch*>(Record->Param));
    return 0;
}

QTreeWidgetItem* FindItem(QTreeWidget* Tree, const std::string& Text)
{
    // Walks the tree depth-first and returns the first item whose first column matches, or
    // nullptr.
    for (QTreeWidgetItemIterator it(Tree); *it; ++it)
        if ((*it)->text(0).toStdString() == Text)
            return *it;
    return nullptr;
}

}  // namespace

void RegisterTestProjectClasses()
{
    RegisterRTDClass(&TTestAdminProject::ClassInfo);
    RegisterRTDClass(&TTestAdminItem::ClassInfo);
    RegisterInterfaceHandler(&TTestAdminProject::ClassInfo, &TestProjectCommand);
    SetInterfaceCaption(&TTestAdminProject::ClassInfo, "Test Project");
    SetInterfaceCaption(&TTestAdminItem::ClassInfo, "Test Item");
    // The category tree is changed only under the tree lock; the leaf's data is the item's class
    // info, which the New dialog creates.
    std::lock_guard guard(TreeLock());
    GetInterfaceEntry(&TTestAdminProject::ClassInfo, ikCategories, true)
        ->ForceChild("Items", true)
        ->ForceChild("Test Item", true)
        ->SetData(&TTestAdminItem::ClassInfo);
}

void Viewer3DTest::SetUp()
{
    StartViewer3DUnits();
    RegisterTestProjectClasses();
    // A question about unsaved changes is answered No: they are dropped.
    m_boxes = std::make_unique<plat::ScopedMessageBoxAnswerer>(plat::IDOK, [](const plat::MessageBoxCall& Call) {
        // The low four bits of the type give the button set.
        return (Call.type & 0xF) == plat::MB_YESNOCANCEL ? int(plat::IDNO) : int(plat::IDOK);
    });
    // An empty result makes every file dialog cancel.
    m_files = std::make_unique<plat::ScopedFileDialogAnswerer>(plat::FileDialogResult{});
}

void Viewer3DTest::TearDown()
{
    // The answerers end before the units stop.
    m_files.reset();
    m_boxes.reset();
    StopViewer3DUnits();
}

void Viewer3DTest::AnswerBoxes(int Answer)
{
    // The old answerer is destroyed before the new one is made, dropping its recorded calls.
    m_boxes.reset();
    m_boxes = std::make_unique<plat::ScopedMessageBoxAnswerer>(Answer);
}

void Viewer3DTest::AnswerFileDialog(const std::string& Name)
{
    plat::FileDialogResult answer;
    if (!Name.empty()) {
        answer.ok = true;
        answer.paths = {Name};
        // The first filter is reported as chosen.
        answer.filterIndex = 1;
    }
    m_files.reset();
    m_files = std::make_unique<plat::ScopedFileDialogAnswerer>(answer);
}

void WhenNewDialog(std::function<void(TSNewDialog&)> Act)
{
    testsupport::WhenShown<TSNewDialog>(
        [] { return dynamic_cast<TSNewDialog*>(QApplication::activeModalWidget()); }, std::move(Act));
}

void ChooseInNewDialog(const std::string& Category, const std::string& Leaf)
{
    // Category and Leaf are copied, since the action runs later, when the dialog shows.
    WhenNewDialog([Category, Leaf](TSNewDialog& Dialog) {
        if (QTreeWidgetItem* node = FindItem(Dialog.TreeView1(), Category))
            Dialog.TreeView1()->setCurrentItem(node);
        for (int i = 0; i < Dialog.ListView1()->count(); ++i)
            if (Dialog.ListView1()->item(i)->text().toStdString() == Leaf)
                Dialog.ListView1()->item(i)->setSelected(true);
        // Cancel is pressed when OK is disabled, so the modal dialog closes either way.
        if (Dialog.OkBtn()->isEnabled())
            Dialog.OkBtn()->click();
        else
            Dialog.CancelBtn()->click();
    });
}

std::unique_ptr<THalcyte3DProject> SaveAndLoad(THalcyte3DProject& Project, const std::string& Path)
{
    Project.SaveToFileName(Path);
    // The kind of project comes from the file; the result is null unless it is a
    // THalcyte3DProject.
    std::unique_ptr<THalcyte3DProject> loaded(dynamic_cast<THalcyte3DProject*>(CreateProjectFromFile(Path)));
    if (loaded)
        loaded->LoadFromFileName(Path);
    return loaded;
}
