// The depository component on the offscreen platform, its layout and button
// tables, and the reflection and drawing pickers answered from inside their loops.

#include "Viewer3DTestSupport.h"

#include "viewer3d/admin/SDepositoryComponent.h"
#include "viewer3d/admin/SDrawingsFinderUn.h"
#include "viewer3d/admin/SFinderLayerUn.h"
#include "viewer3d/admin/SFinderReflectionUn.h"
#include "viewer3d/drawing/SDrawing3D.h"
#include "viewer3d/project/HcProject3D.h"
#include "viewer3d/project/ProjectCommands.h"

#include "engine3d/scene/SClasses3D.h"
#include "engine3d/model/SRTDRegistry.h"

#include "Command.h"
#include "TempDir.h"

#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <cstring>
#include <filesystem>

#include <cstdlib>

namespace {

// A depository whose records are eight bytes each, so record data has a fixed size the tests can
// fill and check; the last test registers it so a project builds one for each construction, and it
// passes 8 to the checking script.
class TEightByteDepository final : public TSDepositoryCustomConstruction3D {
    S_CLASS(TEightByteDepository)
public:
    // Matches the eight bytes copied into record 1 at 355 and the record size handed to
    // project_check.py.
    std::int32_t RecordSize() override { return 8; }
};

// Links the class to its base and to its factory so TSObject::Create and the registries can make
// it by class.
constinit const TSClassInfo TEightByteDepository::ClassInfo{
    "TEightByteDepository", &TSDepositoryCustomConstruction3D::ClassInfo, &TSNewObject<TEightByteDepository>};

// With a 256 x 128 area and the bevel at 128, the drawing buttons run from x 1 to 125 and the
// record buttons from 133 to 255, one pixel inside the right edge; the lists sit at y 25 and are
// 56 high, so the bevel's 81 height is 25 + 56.
TEST(DepositoryComponentTables, LayoutAndButtons)
{
    TSDepositoryMetrics m;
    // The last three arguments here give box height 20, label height 14 and label width 40; the
    // boxes start at x 50 and their width 205 ends them at 255.
    TSDepositoryPlaces p = LayoutControls(m, 256, 128, 20, 14, 40);
    EXPECT_EQ(p.Bevel, QRect(128, 0, 2, 81));
    EXPECT_EQ(p.AddDrawing, QRect(1, 1, 25, 21));
    EXPECT_EQ(p.DeleteDrawing, QRect(29, 1, 25, 21));
    EXPECT_EQ(p.NextDrawing, QRect(100, 1, 25, 21));
    EXPECT_EQ(p.PrevDrawing, QRect(72, 1, 25, 21));
    EXPECT_EQ(p.AddRecord, QRect(133, 1, 25, 21));
    EXPECT_EQ(p.DeleteRecord, QRect(161, 1, 25, 21));
    EXPECT_EQ(p.NextRecord, QRect(230, 1, 25, 21));
    EXPECT_EQ(p.PrevRecord, QRect(202, 1, 25, 21));
    // The boxes run below both lists.
    EXPECT_EQ(p.SpecialBox, QRect(50, 107, 205, 20));
    EXPECT_EQ(p.OrdinaryBox, QRect(50, 84, 205, 20));
    EXPECT_EQ(p.DrawingList, QRect(1, 25, 124, 56));
    EXPECT_EQ(p.RecordList, QRect(133, 25, 122, 56));
    // Each label is 3 pixels lower than its box (87 against 84, 110 against 107), which centres a
    // 14-high label in a 20-high box.
    EXPECT_EQ(p.OrdinaryLabel, QRect(5, 87, 40, 14));
    EXPECT_EQ(p.SpecialLabel, QRect(5, 110, 40, 14));
    // Moving the bevel 7 pixels right shifts the next-drawing button, the first record button and
    // the record list by 7, narrowing the list from 122 to 115; the boxes keep their width.
    m.BevelPos = 135;
    p = LayoutControls(m, 256, 128, 20, 14, 40);
    EXPECT_EQ(p.Bevel.x(), 135);
    EXPECT_EQ(p.NextDrawing.x(), 107);
    EXPECT_EQ(p.AddRecord.x(), 140);
    EXPECT_EQ(p.SpecialBox.width(), 205);
    EXPECT_EQ(p.RecordList, QRect(140, 25, 115, 56));
    // A label wider than the room before the boxes moves them: "Ordinary" never runs into its box.
    m.BevelPos = 128;
    // A 60-wide label pushes both boxes from x 50 to 68 and shrinks them to 187, so their right
    // edge stays at 255.
    p = LayoutControls(m, 256, 128, 20, 14, 60);
    EXPECT_EQ(p.OrdinaryBox, QRect(68, 84, 187, 20));
    EXPECT_EQ(p.SpecialBox.x(), 68);
    EXPECT_LT(p.OrdinaryLabel.right(), p.OrdinaryBox.left());

    using B = TSDepositoryButtons;
    // Each row gives whether a depository is attached, whether it is locked, the entry and record
    // counts, the current drawing (-1 being "All Drawings") and record, and the eight expected
    // button states; with nothing attached all eight are false.
    struct Row {
        bool Has, Locked;
        std::int32_t Entries, Records, Drawing, Record;
        B Expected;
    } rows[] = {
        {false, false, 0, 0, -1, 0, B{}},
        {true, false, 0, 0, -1, 0, B{true, false, false, false, true, false, false, false}},
        {true, false, 2, 3, 0, 1, B{true, true, true, true, true, true, true, true}},
        {true, true, 2, 3, 0, 1, B{false, false, true, true, false, false, true, true}},
        {true, false, 2, 3, 1, 2, B{true, true, true, false, true, true, true, false}},
        {true, false, 2, 3, -1, 0, B{true, false, false, true, true, true, false, true}},
    };
    // The streamed inputs name the failing row in the failure message.
    for (const Row& r : rows)
        EXPECT_EQ(DepositoryButtons(r.Has, r.Locked, r.Entries, r.Records, r.Drawing, r.Record), r.Expected)
            << r.Has << r.Locked << r.Entries << r.Records << r.Drawing << r.Record;
}

class DepositoryComponent : public Viewer3DTest {};

// Collects a combo box's item texts in order, so whole lists can be compared at once.
std::vector<std::string> Items(QComboBox* Box)
{
    std::vector<std::string> out;
    for (int i = 0; i < Box->count(); ++i)
        out.push_back(Box->itemText(i).toStdString());
    return out;
}

TEST_F(DepositoryComponent, RecordsChoicesAndEvents)
{
    std::unique_ptr<TEightByteDepository> store(TSObject::Create<TEightByteDepository>());
    TSDepositoryComponent c;
    c.show();
    // Before a depository is attached, editing buttons stay disabled.
    EXPECT_FALSE(c.AddRecordBtn()->isEnabled());  // nothing attached
    std::vector<std::string> events;
    // The callbacks append to one log, so both the order and the count of events can be checked.
    c.OnChange = [&] { events.push_back("change"); };
    c.OnCurrentDrawingChange = [&] { events.push_back("drawing"); };
    c.OnCurrentRecordChange = [&] { events.push_back("record"); };
    // Attaching reports a drawing change then a record change, but no "change", since nothing in
    // the store was edited.
    c.SetDepository(store.get());
    EXPECT_EQ(events, (std::vector<std::string>{"drawing", "record"}));
    EXPECT_EQ(c.RecordList()->count(), 0);
    EXPECT_EQ(c.OrdinaryBox()->count(), 0);
    EXPECT_TRUE(c.AddRecordBtn()->isEnabled());
    EXPECT_FALSE(c.DeleteRecordBtn()->isEnabled());
    EXPECT_FALSE(c.PrevRecordBtn()->isEnabled());
    EXPECT_FALSE(c.NextRecordBtn()->isEnabled());
    EXPECT_FALSE(c.DeleteDrawingBtn()->isEnabled());  // "All Drawings"
    // Row 0 of the drawing list is always the "All Drawings" line, so entry n shows in row n + 1,
    // as "top" in row 1 shows later.
    EXPECT_EQ(c.DrawingList()->item(0)->text(), "All Drawings");

    events.clear();
    // Each add appends a record named "No Named Record", makes it current (the "record" event) and
    // then reports the edit ("change").
    c.AddRecordBtn()->click();
    c.AddRecordBtn()->click();
    EXPECT_EQ(store->RecordCount(), 2);
    EXPECT_EQ(store->GetRecordName(0), "No Named Record");
    EXPECT_EQ(store->GetRecordName(1), "No Named Record");
    EXPECT_EQ(c.CurrentRecord(), 1);
    EXPECT_EQ(c.RecordList()->currentRow(), 1);
    EXPECT_EQ(events, (std::vector<std::string>{"record", "change", "record", "change"}));

    // "All Drawings": the boxes edit the defaults.
    events.clear();
    // QComboBox emits activated only on a user's choice, not on setCurrentIndex, so the test emits
    // it itself to reach the component's handler.
    c.OrdinaryBox()->setCurrentIndex(1);
    emit c.OrdinaryBox()->activated(1);
    // With "All Drawings" current, the ordinary box (false) set the default ordinary record to 1.
    EXPECT_EQ(store->GetDrawSystemRecord(-1, false), 1);
    EXPECT_EQ(events, std::vector<std::string>{"change"});

    // A rename renames both boxes' items and keeps their choices.
    c.RecordList()->item(0)->setText("low");
    EXPECT_EQ(store->GetRecordName(0), "low");
    EXPECT_EQ(Items(c.OrdinaryBox()), (std::vector<std::string>{"low", "No Named Record"}));
    EXPECT_EQ(Items(c.SpecialBox()), (std::vector<std::string>{"low", "No Named Record"}));
    // After the rename, the ordinary box still points at record 1 and the special box at record 0.
    EXPECT_EQ(c.OrdinaryBox()->currentIndex(), 1);
    EXPECT_EQ(c.SpecialBox()->currentIndex(), 0);

    // Locked: edits refused.
    c.SetLocked(true);
    EXPECT_FALSE(c.AddRecordBtn()->isEnabled());
    // Calling the handler directly, past the disabled button, shows the component itself refuses
    // the add while locked.
    c.AddRecordBtnClick();
    c.RecordList()->item(1)->setText("refused");
    emit c.SpecialBox()->activated(1);
    EXPECT_EQ(store->RecordCount(), 2);
    EXPECT_EQ(store->GetRecordName(1), "No Named Record");
    // The refused rename is undone in the list as well, so list and store still agree.
    EXPECT_EQ(c.RecordList()->item(1)->text(), "No Named Record");
    EXPECT_EQ(store->GetDrawSystemRecord(-1, true), 0);
    c.SetLocked(false);

    // A picture of the component is saved only when SUITE_SCREENSHOT_DIR is set.
    if (const char* dir = std::getenv("SUITE_SCREENSHOT_DIR"))
        c.grab().save(QString::fromUtf8(dir) + "/depository.png");

    // Deleting the last record leaves the previous one current.
    c.DeleteRecordBtn()->click();
    EXPECT_EQ(store->RecordCount(), 1);
    EXPECT_EQ(c.CurrentRecord(), 0);
    // Index 9 is past the single record, so the call is ignored and the current record stays 0.
    c.SetCurrentRecord(9);
    EXPECT_EQ(c.CurrentRecord(), 0);
    // Detaching disables the editing buttons again.
    c.SetDepository(nullptr);
    EXPECT_FALSE(c.AddRecordBtn()->isEnabled());
}

// Runs Step on the modal dialog that opens next, from inside its loop; if that
// dialog is still open after two seconds, it is rejected.
void WithNextDialog(std::function<void(QWidget*)> Step)
{
    // Both timers share this pointer; QPointer turns null if the dialog is deleted, so the late
    // timer never touches a destroyed dialog.
    auto seen = std::make_shared<QPointer<QDialog>>();
    // The zero-delay timer fires in the first event loop that runs, which is the modal dialog's
    // own loop, because the caller opens the dialog right after this call.
    QTimer::singleShot(0, [Step, seen] {
        QWidget* dialog = QApplication::activeModalWidget();
        // With no modal dialog shown, Step is never called, and the two-second timer then finds a
        // null pointer and does nothing.
        if (dialog == nullptr)
            return;
        *seen = qobject_cast<QDialog*>(dialog);
        Step(dialog);
    });
    // The rejecting timer ends the modal loop if Step did not close the dialog, so a broken step
    // cannot hang the test.
    QTimer::singleShot(2000, [seen] {
        if (!seen->isNull() && (*seen)->isVisible())
            (*seen)->reject();
    });
}

TEST_F(DepositoryComponent, DrawingsPickedFromTheProject)
{
    std::unique_ptr<THalcyte3DProject> project(TSObject::Create<THalcyte3DProject>());
    // Without a project there is nothing to pick from, and the result is null.
    EXPECT_EQ(TSDrawingFinderForm::Execute(nullptr), nullptr);
    EXPECT_EQ(TSDrawingFinderForm::Execute(project.get()), nullptr);  // no viewers: not shown
    TSCustomDrawSystem3D* made[2] = {};
    for (int i = 0; i < 2; ++i) {
        // The request names the class to build; Process fills in Created, and a result of 0 is
        // taken as success.
        TSCreateObjectRecord request{nullptr, &TSDrawingSystem3D::ClassInfo, nullptr};
        ASSERT_EQ(project->Process(pcCreateObject, reinterpret_cast<TSParam>(&request)), 0);
        made[i] = dynamic_cast<TSCustomDrawSystem3D*>(request.Created);
        ASSERT_NE(made[i], nullptr);
        made[i]->SetName(i == 0 ? "front" : "top");
    }
    const auto lines = DrawingChoices(project.get());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].first, "top");
    EXPECT_EQ(lines[1].second, made[1]);

    // The component of a construction in that project adds the chosen drawing once.
    std::unique_ptr<TEightByteDepository> store(TSObject::Create<TEightByteDepository>());
    store->SetRecordCount(2);
    TSDepositoryComponent c;
    c.SetConstruction(made[0]);  // any member leads to the project
    c.SetDepository(store.get());
    // Both rounds pick the same drawing; the second pick adds no entry, so the count stays 1 and
    // entry 0 stays current.
    for (int round = 0; round < 2; ++round) {
        WithNextDialog([](QWidget* Dialog) {
            auto* form = dynamic_cast<TSDrawingFinderForm*>(Dialog);
            if (form == nullptr)
                return;
            // The form opens with row 0 selected; the step then picks row 1, "top", and confirms.
            EXPECT_EQ(form->List()->currentRow(), 0);
            if (const char* dir = std::getenv("SUITE_SCREENSHOT_DIR"))
                form->grab().save(QString::fromUtf8(dir) + "/drawing-finder.png");
            form->List()->setCurrentRow(1);
            form->OkBtn()->click();
        });
        // The click runs the dialog's modal loop, in which the queued step answers it.
        c.AddDrawingBtn()->click();
        EXPECT_EQ(store->EntryCount(), 1);
        EXPECT_EQ(c.CurrentDrawing(), 0);
    }
    EXPECT_EQ(store->GetDrawSystem(0), made[1]);
    EXPECT_EQ(c.DrawingList()->item(1)->text(), "top");
    EXPECT_TRUE(c.DeleteDrawingBtn()->isEnabled());
    // Cancelling adds nothing.
    WithNextDialog([](QWidget* Dialog) {
        if (auto* form = dynamic_cast<TSDrawingFinderForm*>(Dialog))
            form->CancelBtn()->click();
    });
    c.AddDrawingBtn()->click();
    EXPECT_EQ(store->EntryCount(), 1);
    // Deleting the only entry returns the current drawing to -1, the "All Drawings" line.
    c.DeleteDrawingBtn()->click();
    EXPECT_EQ(store->EntryCount(), 0);
    EXPECT_EQ(c.CurrentDrawing(), -1);
    c.SetDepository(nullptr);
}

TEST_F(DepositoryComponent, ReflectionLawsUnderABaseClass)
{
    std::vector<std::pair<std::string, TSClass>> lines;
    ASSERT_TRUE(ReflectionChoices(&TSCustomReflectionLaw::ClassInfo, lines));
    ASSERT_GE(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, "NO REFLECTION");
    EXPECT_EQ(lines[0].second, nullptr);
    for (std::size_t i = 1; i < lines.size(); ++i)
        EXPECT_TRUE(lines[i].second->InheritsFrom(&TSCustomReflectionLaw::ClassInfo)) << lines[i].first;

    // "NO REFLECTION" with no law: nothing changed.
    TSClass law = nullptr;
    // Confirming with the "NO REFLECTION" line selected and no law before counts as no change, so
    // Execute returns false and law stays null.
    WithNextDialog([](QWidget* Dialog) {
        if (auto* form = dynamic_cast<TSFinderReflectionForm*>(Dialog))
            form->OkBtn()->click();
    });
    EXPECT_FALSE(TSFinderReflectionForm::Execute(&TSCustomReflectionLaw::ClassInfo, law));
    EXPECT_EQ(law, nullptr);
    // Picking a real law is only tried when at least one such class is registered.
    if (lines.size() > 1) {
        WithNextDialog([](QWidget* Dialog) {
            if (auto* form = dynamic_cast<TSFinderReflectionForm*>(Dialog)) {
                form->List()->setCurrentRow(1);
                form->OkBtn()->click();
            }
        });
        EXPECT_TRUE(TSFinderReflectionForm::Execute(&TSCustomReflectionLaw::ClassInfo, law));
        EXPECT_EQ(law, lines[1].second);
    }
}

TEST_F(DepositoryComponent, LayersOfAFileWrittenByNumpy)
{
    // A folder of this run's own: test programs may run side by side.
    const testsupport::TempDir scratch;
    const std::filesystem::path folder = scratch.Path();
    const std::string path = (folder / "two.rdp").string();
    // The script writes a file with two layers through the project's own Python writer and prints
    // "ok" on success.
    const std::string script =
        "import sys; sys.path.insert(0, '" SUITE_SOURCE_DIR "/tests/engine3d'); import numpy as np; "
        "from rdp_layers import write_file; "
        "write_file(sys.argv[1], [(7, 2, 2, [np.zeros((2, 2), np.float32)]), "
        "(7, 3, 1, [np.ones((1, 3), np.float32)])], 3); print('ok')";
    // Stderr is merged, so a missing Python or numpy shows its message in the failed comparison.
    ASSERT_EQ(testsupport::CommandOutput("/usr/bin/python3 -c \"" + script + "\" '" + path + "' 2>&1"), "ok\n");

    // The index is clamped into the file's layers; the confirmed layer's index comes back.
    std::int32_t index = 7;
    int preselected = -1;
    WithNextDialog([&preselected](QWidget* Dialog) {
        auto* form = dynamic_cast<TSLayerFinderForm*>(Dialog);
        if (form == nullptr)
            return;
        QTreeWidgetItem* file = form->Tree()->topLevelItem(0);
        if (file == nullptr || file->childCount() != 2)
            return;
        // Records which child the form selected on opening, before the step changes it.
        preselected = file->indexOfChild(form->Tree()->currentItem());
        form->Tree()->setCurrentItem(file->child(0));
        form->OkBtn()->click();
    });
    EXPECT_TRUE(TSLayerFinderForm::Execute(path, index));
    EXPECT_EQ(preselected, 1);
    EXPECT_EQ(index, 0);
    // The file's own branch carries no layer: no choice.
    WithNextDialog([](QWidget* Dialog) {
        if (auto* form = dynamic_cast<TSLayerFinderForm*>(Dialog)) {
            form->Tree()->setCurrentItem(form->Tree()->topLevelItem(0));
            form->OkBtn()->click();
        }
    });
    index = 1;
    EXPECT_FALSE(TSLayerFinderForm::Execute(path, index));
    EXPECT_EQ(index, 1);

    // A missing file, or one no reader takes, answers false without showing.
    bool shown = false;
    // Step would mark the flag if any modal dialog opened.
    WithNextDialog([&shown](QWidget*) { shown = true; });
    EXPECT_FALSE(TSLayerFinderForm::Execute((folder / "missing.rdp").string(), index));
    const std::string text = (folder / "plain.txt").string();
    // A plain text file that no layer reader accepts.
    ASSERT_EQ(testsupport::CommandOutput("echo hello > '" + text + "'; echo done"), "done\n");
    EXPECT_FALSE(TSLayerFinderForm::Execute(text, index));
    // Lets the queued zero-delay timer run now; with no modal dialog it returns without calling
    // the step, so the flag stays false.
    QCoreApplication::processEvents();
    EXPECT_FALSE(shown);
    std::filesystem::remove_all(folder);
}

TEST_F(DepositoryComponent, AProjectFileHoldsTheStoreAsAnIndependentReaderSeesIt)
{
    // Registering the class as a depository for constructions makes the project build one of these
    // stores for each construction it creates.
    RegisterRTDClass(&TEightByteDepository::ClassInfo);
    RegisterDepositoryClass(&TEightByteDepository::ClassInfo, &TSCustomConstruction3D::ClassInfo);
    // A folder of this run's own: test programs may run side by side.
    const testsupport::TempDir scratch;
    const std::filesystem::path folder = scratch.Path();
    const std::string path = (folder / "store.hcp").string();
    {
        std::unique_ptr<THalcyte3DProject> project(TSObject::Create<THalcyte3DProject>());
        TSCreateObjectRecord viewer{nullptr, &TSDrawingSystem3D::ClassInfo, nullptr};
        ASSERT_EQ(project->Process(pcCreateObject, reinterpret_cast<TSParam>(&viewer)), 0);
        TSCreateObjectRecord object{nullptr, &TSCustomConstruction3D::ClassInfo, nullptr};
        ASSERT_EQ(project->Process(pcCreateObject, reinterpret_cast<TSParam>(&object)), 0);
        // The cast confirms the project built the registered class, not some other depository.
        auto* store = dynamic_cast<TEightByteDepository*>(project->FindDepository(object.Created));
        ASSERT_NE(store, nullptr);
        EXPECT_EQ(store->Construction(), object.Created);
        store->SetRecordCount(2);
        store->SetRecordName(0, "low");
        store->SetRecordName(1, "high");
        const std::uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        // Record 1 gets known bytes; record 0 is left as sized, and the script reads it back as
        // all zeros.
        std::memcpy(store->GetRecordData(1), bytes, 8);
        const std::int32_t entry = store->AddDrawSystem(dynamic_cast<TSCustomDrawSystem3D*>(viewer.Created));
        // The viewer's entry uses record 1 as its special record (true), and the defaults get
        // record 1 as the ordinary record (false).
        store->SetDrawSystemRecord(entry, true, 1);
        store->SetDrawSystemRecord(-1, false, 1);
        store->SelectRecord(1);
        // The block ends the project before the outside script reads the file.
        project->SaveToFileName(path);
    }
    // The 8 tells the script the record size.
    const std::string output = testsupport::CommandOutput(
        "/usr/bin/python3 " SUITE_SOURCE_DIR "/tests/viewer3d/project_check.py '" + path + "' 8 2>&1");
    // The current record is the one the last picture applied: not checked.
    for (const char* line : {"depositories 1 objects-linked True\n", "store construction-is-object True current ",
                             " defaults 1 0\nrecords low=0000000000000000 high=0102030405060708\nentries True:1:0\n"})
        EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
    std::filesystem::remove_all(folder);
    // Unregistering in reverse order keeps the class out of later tests.
    UnregisterDepositoryClass(&TEightByteDepository::ClassInfo, &TSCustomConstruction3D::ClassInfo);
    UnregisterRTDClass(&TEightByteDepository::ClassInfo);
}

}  // namespace
