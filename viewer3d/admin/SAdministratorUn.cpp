/*
 * Builds and runs the administrator form: a caption bar, a tool bar of four command buttons and a
 * tree showing the open project, with every command handler wrapped in Guarded so errors become a
 * message box. Project events can arrive on any thread. ProjectEvent updates the modified mark
 * through NoteChange, queues the events the tree cares about, and posts WM_PROJECTEVENTS once per
 * batch. The window procedure drains that queue on the GUI thread, either rewriting node text
 * directly or scheduling branch rebuilds that arrive later as WM_REFRESH with wParam 1. Load and
 * Save run FileJob synchronously and communicate with it through m_fileState, m_jobProject,
 * m_jobDone and m_jobError. m_gone keeps the tree from touching objects whose end was announced
 * before the next rebuild.
 */
#include "viewer3d/admin/SAdministratorUn.h"

#include "viewer3d/admin/SNewDialogUn.h"
#include "viewer3d/admin/SThreadFormUn.h"
#include "viewer3d/caption/SFlatCaption.h"
#include "viewer3d/forms/FormParts.h"
#include "viewer3d/project/HcProject3D.h"
#include "viewer3d/project/ProjectCommands.h"
#include "viewer3d/project/ProjectFileDialog.h"
#include "viewer3d/project/SNodes.h"

#include "engine3d/scene/SCustom3DLists.h"
#include "engine3d/model/SInterface.h"
#include "platform/dialogs/FailureBox.h"
#include "platform/dialogs/MessageBox.h"
#include "platform/dialogs/WindowFit.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QToolButton>
#include <QHeaderView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <filesystem>
#include <functional>
#include <memory>
#include <utility>

namespace {

// Initial window size in pixels; kWidth also seeds m_ownWidth, the narrowest width a shorter
// caption will shrink the window back to.
constexpr int kWidth = 234;
constexpr int kHeight = 294;
// Matches the 30-pixel height of each tool button placed in the panel.
constexpr int kPanelHeight = 30;
constexpr int kIndent = 19;
// Shown only until the first SetCaptionText; UpdateCaption later shows either the file name plus
// kCaptionSuffix or kNoFileCaption.
constexpr char kFirstCaption[] = " SAdminstrator";
constexpr char kCaptionSuffix[] = " - SAdministrator";
constexpr char kNoFileCaption[] = " SAdministrator";
// Title of every error and question box the form shows.
constexpr char kErrorCaption[] = "Halcyte3D";

// One tool button: its object name, the index passed to ToolButtonImage, and its tooltip.
struct ToolButtonRow {
    const char* Name;
    int Image;
    const char* Hint;
};

// Order matters: entry i becomes m_buttons[i], and NewBtn, DeleteBtn, LoadBtn and SaveBtn read
// indexes 0 to 3.
constexpr ToolButtonRow kToolButtons[] = {
    {"NewBtn", 0, "New"},
    {"DeleteBtn", 1, "Delete"},
    {"LoadBtn", 2, "Load"},
    {"SaveBtn", 3, "Save"},
};

// The tree view: reports presses after the view took them (a right click has
// selected its node by then) and double clicks with their point.
class TSAdminTreeView final : public QTreeWidget {
public:
    using QTreeWidget::QTreeWidget;

    // Both callbacks are optional; an empty one is simply not called.
    std::function<void(Qt::MouseButton, const QPoint&)> MouseDown;
    std::function<void(const QPoint&)> DoubleClick;

protected:
    // The base handler runs first, so currentItem already names the pressed node when MouseDown
    // reads SelectedObject.
    void mousePressEvent(QMouseEvent* Event) override
    {
        QTreeWidget::mousePressEvent(Event);
        if (MouseDown)
            MouseDown(Event->button(), Event->position().toPoint());
    }
    // Only left-button double clicks are passed on; the base handler still sees every double
    // click.
    void mouseDoubleClickEvent(QMouseEvent* Event) override
    {
        QTreeWidget::mouseDoubleClickEvent(Event);
        if (DoubleClick && Event->button() == Qt::LeftButton)
            DoubleClick(Event->position().toPoint());
    }
};

// Yields nullptr when the node's branch is not a TSDataBranch, because of the dynamic_cast.
TSDataBranch* DataBranchOf(const QTreeWidgetItem* Node)
{
    return dynamic_cast<TSDataBranch*>(BranchOfNode(Node));
}

// The text after the last path separator.
std::string FilePart(const std::string& Path)
{
    // Only '/' counts as a separator: "a/b/c.prj" gives "c.prj", and a name without '/' comes back
    // whole.
    const std::size_t at = Path.find_last_of('/');
    return at == std::string::npos ? Path : Path.substr(at + 1);
}

// Events that change what a save writes: a member gone, a change, a rename, a
// list's contents, a moved frame.
bool IsEdit(std::int32_t Code)
{
    // ecBeginChange is deliberately not an edit; NoteChange handles it separately to open a change
    // bracket.
    switch (Code) {
    case ecDestroying:
    case ecEndChange:
    case ecChanged:
    case ecChanged + 1:
    case ecListChanged:
    case ecUpdateEnd:
        return true;
    default:
        return false;
    }
}

// What a file job's error tells the user: what is wrong with the file where
// its reader knows it, else the error's text.
std::string ErrorReason(const std::exception& Error)
{
    // Gives, for example, "The file " + Detail + "." for a stream error that carries a detail; any
    // other error falls back to its what() text.
    if (const auto* stream = dynamic_cast<const EStreamError*>(&Error); stream && !stream->Detail().empty())
        return "The file " + stream->Detail() + ".";
    return Error.what();
}

std::string FullPath(const std::string& Name)
{
    // The error_code overload does not throw; if resolution fails, the name is returned unchanged.
    // lexically_normal removes "." and ".." segments.
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(Name, ec);
    return ec ? Name : full.lexically_normal().string();
}

std::unique_ptr<TSThreadParams> ParamsOf(const std::string& Text)
{
    // The length is passed explicitly, so the text is handed over by size rather than relying on a
    // terminator.
    auto params = std::unique_ptr<TSThreadParams>(new TSThreadParams);
    params->SetData(Text.data(), static_cast<std::int32_t>(Text.size()));
    return params;
}

}  // namespace

TSAdministrator::TSAdministrator()
{
    setObjectName("SAdministrator");
    resize(kWidth, kHeight);
    // The form's own width starts as its first width; SetCaptionText never narrows the window
    // below m_ownWidth.
    m_ownWidth = kWidth;
    // No margins or spacing, so the caption, tool bar and tree sit flush; the tree is added with
    // stretch 1 and takes the remaining height.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_caption = new TSFlatCaption(this);
    m_caption->SetText(kFirstCaption);
    m_caption->setToolTip("Keep Halcyte");
    m_caption->ShowButtons({fccClose, fccMinimize, fccScreenPin});
    m_caption->setFixedHeight(kCaptionHeight);
    setWindowTitle(kFirstCaption);
    column->addWidget(m_caption);

    auto* panel = new QFrame(this);
    panel->setObjectName("Panel1");
    panel->setFixedHeight(kPanelHeight);
    auto* toolBar = new QHBoxLayout(panel);
    toolBar->setContentsMargins(0, 0, 0, 0);
    toolBar->setSpacing(0);
    // Four buttons, matching both kToolButtons and m_buttons.
    for (int i = 0; i < 4; ++i) {
        auto* button = new QToolButton(panel);
        button->setObjectName(kToolButtons[i].Name);
        button->setAutoRaise(true);
        button->setFixedSize(31, 30);
        button->setIconSize(QSize(24, 24));
        button->setIcon(QIcon(ToolButtonImage(kToolButtons[i].Image)));
        button->setToolTip(kToolButtons[i].Hint);
        toolBar->addWidget(button);
        m_buttons[i] = button;
    }
    // The stretch keeps the buttons packed at the left of the panel.
    toolBar->addStretch(1);
    column->addWidget(panel);
    // Each click goes through Guarded, so an EAbort ends the command silently and any other
    // std::exception appears in the error box instead of leaving the slot.
    connect(NewBtn(), &QToolButton::clicked, this, [this] { Guarded([this] { NewBtnClick(); }); });
    connect(DeleteBtn(), &QToolButton::clicked, this, [this] { Guarded([this] { DeleteBtnClick(); }); });
    connect(LoadBtn(), &QToolButton::clicked, this, [this] { Guarded([this] { LoadBtnClick(); }); });
    connect(SaveBtn(), &QToolButton::clicked, this, [this] { Guarded([this] { SaveBtnClick(); }); });

    auto* tree = new TSAdminTreeView(this);
    m_tree = tree;
    tree->setObjectName("TreeView1");
    tree->setHeaderHidden(true);
    // Names show whole; a long one makes the tree scroll sideways.
    tree->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    tree->header()->setStretchLastSection(false);
    tree->setIndentation(kIndent);
    // Double-click toggling is left to the DoubleClick callback below, which asks
    // TreeView1Collapsing first.
    tree->setExpandsOnDoubleClick(false);
    // Renaming starts with a click on the selected item or the edit key; the edited text then
    // reaches TreeView1Edited through itemChanged.
    tree->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    column->addWidget(tree, 1);
    tree->MouseDown = [this](Qt::MouseButton Button, const QPoint& Pos) {
        Guarded([&] { TreeView1MouseDown(Button, Pos); });
    };
    // The toggle is decided before TreeView1DblClick runs: while an object is selected, a double
    // click on an object node's label opens its editor without expanding or collapsing it.
    tree->DoubleClick = [this](const QPoint& Pos) {
        QTreeWidgetItem* node = m_tree->itemAt(Pos);
        if (node != nullptr && TreeView1Collapsing(node, Pos))
            node->setExpanded(!node->isExpanded());
        Guarded([&] { TreeView1DblClick(Pos); });
    };
    connect(tree, &QTreeWidget::currentItemChanged, this, [this] { TreeView1Change(); });
    connect(tree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* Node) { TreeView1Expanded(Node, true); });
    connect(tree, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* Node) { TreeView1Expanded(Node, false); });
    // itemChanged also fires when code sets an item's text, which is why code that writes node
    // text blocks the tree's signals first.
    connect(tree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* Node, int) {
        Guarded([&] { TreeView1Edited(Node, Node->text(0).toStdString()); });
    });

    // The form owns this root branch and deletes it in the destructor; the schedule shares the
    // same pointer as its root.
    m_root = TSDataBranch::Create(kNoProject, {}, true);
    m_schedule.RootBranch = m_root;
    {
        // Signals are blocked so that creating the first item and setting its flags does not fire
        // itemChanged and trigger a rename.
        QSignalBlocker block(m_tree);
        auto* first = new QTreeWidgetItem(m_tree, QStringList(QString::fromUtf8(kNoProject)));
        first->setFlags(first->flags() | Qt::ItemIsEditable);
        SetNodeBranch(first, m_root);
    }
    m_handle = plat::WindowHandle::Attach(this, [this](unsigned Msg, plat::WParam W, plat::LParam L) -> plat::LResult {
        // A load or save runs: the tree waits for its end, which rebuilds it.
        if (m_fileState != fsIdle && (Msg == WM_REFRESH || Msg == WM_PROJECTEVENTS)) {
            // Posting the same message again defers it instead of dropping it; it keeps cycling
            // through the queue until m_fileState returns to fsIdle.
            m_handle.PostMessage(Msg, W, L);
            return 0;
        }
        if (Msg == WM_REFRESH)
            return WMRefresh(W, L);
        if (Msg == WM_PROJECTEVENTS)
            DrainProjectEvents();
        return 0;
    });
    // No project is open yet, so Delete starts disabled.
    UpdateDeleteButton();
    CentreOnScreen(this);
}

TSAdministrator::~TSAdministrator()
{
    m_handle.Close();
    // The tree's last signals must not reach a half-destroyed form.
    m_tree->disconnect(this);
    m_tree->blockSignals(true);
    // CloseProject unsubscribes from the project and deletes it; the root branch goes only after
    // that, last of all.
    CloseProject();
    delete m_root;
}

template <class F>
void TSAdministrator::Guarded(F&& Handler)
{
    // Only EAbort is swallowed silently and only std::exception is reported; anything else
    // propagates to the caller.
    try {
        Handler();
    } catch (const EAbort&) {
    } catch (const std::exception& e) {
        ShowError(e.what());
    }
}

void TSAdministrator::ShowError(const std::string& Text)
{
    plat::ShowFailureBox(Text, kErrorCaption, m_handle);
}

void TSAdministrator::closeEvent(QCloseEvent* Event)
{
    // Closing is refused while a load or save runs, and when the user cancels the save prompt or
    // the save fails.
    if (m_fileState != fsIdle || !MayCloseProject()) {
        Event->ignore();
        return;
    }
    Event->accept();
    // The main form: the program ends with it, whatever other windows say.
    if (m_onClosed)
        m_onClosed();
}

void TSAdministrator::SetOnClosed(std::function<void()> Handler)
{
    m_onClosed = std::move(Handler);
}

bool TSAdministrator::MayCloseProject()
{
    // With no project, or with no unsaved changes, the form closes without asking.
    if (m_project == nullptr || !m_modified.load())
        return true;
    const int answer =
        plat::MessageBox(m_handle, "The project \"" + m_project->Name() + "\" has changes that are not saved.\nSave them?",
                         kErrorCaption, plat::MB_YESNOCANCEL | plat::MB_ICONQUESTION);
    if (answer == plat::IDNO)
        return true;
    // Cancel returns false, and so does Yes when the save is cancelled or fails, so the project
    // stays open.
    return answer == plat::IDYES && SaveProject();
}

void TSAdministrator::ShowLoadError(const std::string& Path, const std::string& Reason)
{
    ShowError(FailedActionText("load the project file", Path, Reason));
}

std::string TSAdministrator::CaptionText() const
{
    return m_caption->Text();
}

void TSAdministrator::SetCaptionText(const std::string& Text)
{
    m_caption->SetText(Text);
    setWindowTitle(QString::fromStdString(Text));
    // A longer name widens the window for its caption, as far as the screen allows; the
    // bar spans the window, measured as laid out now.
    if (layout() != nullptr)
        layout()->activate();
    // A width the user gave the window is its own from now on; a place the user gave
    // it is where it comes back to, though a wider caption pushed it meanwhile.
    if (width() != m_captionWidth)
        m_ownWidth = width();
    // A width or position differing from what the last caption produced means the user moved or
    // resized the window, so that becomes the new reference.
    if (width() != m_captionWidth || pos() != m_captionPlace) {
        m_userLeft = x();
        m_userWidth = width();
    }
    // Example: a 234-pixel window whose caption is 200 wide, with text needing 260, gives need =
    // max(234, 234 + 260 - 200) = 294. Text needing 150 gives max(234, 184) = 234.
    const int need = std::max(m_ownWidth, width() + m_caption->WidthShowingText() - m_caption->width());
    // The window is narrowed here; the width WidenWindow returns is stored so the next call can
    // tell its own resizes from the user's.
    if (need < width())
        resize(need, height());
    m_captionWidth = plat::WidenWindow(this, need);
    if (isVisible()) {
        // Keeps the user's centre: with userLeft 100, userWidth 234 and a new width of 294, the
        // window moves to 100 - 30 = 70.
        move(m_userLeft - (width() - m_userWidth) / 2, y());
        plat::KeepOnScreen(this);
    }
    // Remembered so the next call can tell whether the user has moved the window since.
    m_captionPlace = pos();
}

TObject* TSAdministrator::SelectedObject() const
{
    TSDataBranch* branch = DataBranchOf(m_tree->currentItem());
    // A node without a data branch, or one whose data is not a TObject, gives nullptr.
    return branch ? branch->Data().As<TObject>() : nullptr;
}

void TSAdministrator::Subscribe(TSProject* Project)
{
    m_subscribed = Project;
    // Unsubscribe removes the same handler, built the same way.
    Project->Events.Add(TSEventHandler::Of<&TSAdministrator::ProjectEvent>(this));
}

void TSAdministrator::Unsubscribe()
{
    // exchange makes the removal happen at most once, even when Unsubscribe runs again or
    // DrainProjectEvents has already cleared the pointer for a project that is gone.
    if (TSProject* project = m_subscribed.exchange(nullptr))
        project->Events.Remove(TSEventHandler::Of<&TSAdministrator::ProjectEvent>(this));
}

void TSAdministrator::CloseProject()
{
    // The file name is cleared even when no project is open.
    m_fileName.clear();
    if (m_project == nullptr)
        return;
    Unsubscribe();
    // What the project announced and the tree has not served yet goes with it,
    // and so does a change it left open.
    {
        std::lock_guard guard(m_eventLock);
        m_events.clear();
    }
    // Reset so that change brackets from the next project are counted from zero.
    m_schedule.ChangeNesting = 0;
    {
        std::lock_guard guard(m_markLock);
        m_openChanges.clear();
    }
    // m_project is null before the delete starts, so nothing reached during the deletion finds the
    // dying project as the open one.
    TSProject* project = m_project;
    m_project = nullptr;
    delete project;
}

void TSAdministrator::UpdateCaption()
{
    std::error_code ec;
    // The file name appears only while the file exists; a project never saved, or whose file has
    // vanished, shows kNoFileCaption.
    if (!m_fileName.empty() && std::filesystem::exists(m_fileName, ec))
        SetCaptionText(FilePart(m_fileName) + kCaptionSuffix);
    else
        SetCaptionText(kNoFileCaption);
    // Rebuilds the whole tree from the root branch.
    RefreshTree(m_root, m_project);
    // Every branch was built anew from live objects.
    m_gone.clear();
}

void TSAdministrator::RefreshTree(TSDataBranch* Branch, TObject* Object)
{
    if (Branch == nullptr)
        return;
    QTreeWidgetItem* node = NodeOfBranch(Branch, m_tree);
    // A branch without a tree node has nothing to rebuild.
    if (node == nullptr)
        return;
    // Read before the branches under the selected node go.
    TObject* selected = SelectedObject();
    if (Object != nullptr) {
        // The describe command fills this temporary branch; its name, data, expansion state and
        // children then move into Branch, so Branch keeps its node and every pointer to it stays
        // valid.
        std::unique_ptr<TSDataBranch> fresh(TSDataBranch::Create(""));
        TSCommandRecord record;
        record.Project = m_project;
        record.Object = Object;
        record.Command = icDescribe;
        record.Param = reinterpret_cast<TSParam>(fresh.get());
        DispatchInterfaceCommand(Object->ClassType(), record);
        std::lock_guard guard(TreeLock());
        ForgetPendingUnder(Branch);
        // Runs while Branch still has its old children, which SetCount(0) drops next.
        CopyExpandedStates(fresh.get(), Branch);
        Branch->SetName(fresh->Name());
        Branch->SetData(fresh->Data());
        Branch->SetExpanded(fresh->Expanded());
        Branch->SetCount(0);
        // Each SetParent moves the first child of fresh into Branch, so the loop ends once fresh
        // is empty; the unique_ptr then deletes the empty shell.
        while (fresh->Count() > 0)
            fresh->GetChild(0)->SetParent(Branch);
    } else {
        std::lock_guard guard(TreeLock());
        ForgetPendingUnder(Branch);
        Branch->SetCount(0);
        Branch->SetName(kNoProject);
        Branch->SetData({});
        Branch->SetExpanded(true);
    }
    // Rebuilds the Qt items under the branch's existing node.
    AddBranchNode(Branch, m_tree, node);
    // The selection stays with its object when the rebuild took its node.
    if (TSDataBranch* again = selected ? m_root->FindByData(selected) : nullptr) {
        QTreeWidgetItem* item = NodeOfBranch(again, m_tree);
        if (item != nullptr && item != m_tree->currentItem()) {
            // Blocked so that restoring the selection fires no currentItemChanged; TreeView1Change
            // is called directly at the end instead.
            QSignalBlocker block(m_tree);
            m_tree->setCurrentItem(item);
        }
    }
    // Read back through RebuildCount and LastRebuilt.
    ++m_rebuilds;
    m_lastRebuilt = Branch;
    TreeView1Change();
}

void TSAdministrator::ForgetPendingUnder(TSDataBranch* Branch)
{
    // The rebuild covers it, and frees the branches below Branch.
    TSDataBranch* pending = m_schedule.PendingBranch;
    // Example: when the pending branch is a grandchild of Branch, it is cleared, because
    // SetCount(0) is about to free it.
    if (pending != nullptr && (pending == Branch || pending->IsDescendantOf(Branch)))
        m_schedule.PendingBranch = nullptr;
}

void TSAdministrator::TreeView1Change()
{
    // Label toggling stays allowed only while no object node is selected.
    m_labelToggleAllowed = SelectedObject() == nullptr;
    UpdateDeleteButton();
}

void TSAdministrator::UpdateDeleteButton()
{
    TObject* object = SelectedObject();
    // Enabled only with an open project, a selected object, and a nonzero answer from the
    // project's pcCanDelete.
    DeleteBtn()->setEnabled(m_project != nullptr && object != nullptr &&
                            m_project->Process(pcCanDelete, reinterpret_cast<TSParam>(object)) != 0);
}

bool TSAdministrator::OnNodeLabel(const QPoint& Pos) const
{
    QTreeWidgetItem* node = m_tree->itemAt(Pos);
    if (node == nullptr)
        return false;
    const QRect row = m_tree->visualItemRect(node);
    // The label area starts at the row's left edge, is the text width plus 8 pixels wide and spans
    // the full row height; a 40-pixel text gives a 48-pixel target.
    const int width = m_tree->fontMetrics().horizontalAdvance(node->text(0)) + 8;
    return QRect(row.left(), row.top(), width, row.height()).contains(Pos);
}

bool TSAdministrator::TreeView1Collapsing(QTreeWidgetItem* Node, const QPoint& Pos) const
{
    TSDataBranch* branch = DataBranchOf(Node);
    // Nodes without data, and any point off the label, always toggle.
    if (branch != nullptr && !branch->Data().IsNil() && OnNodeLabel(Pos))
        return m_labelToggleAllowed;
    return true;
}

void TSAdministrator::TreeView1Expanded(QTreeWidgetItem* Node, bool Expanded)
{
    // Keeps the branch's Expanded flag in step with the view, so a later rebuild sees the current
    // state.
    if (TSDataBranch* branch = DataBranchOf(Node))
        branch->SetExpanded(Expanded);
}

void TSAdministrator::TreeView1DblClick(const QPoint& Pos)
{
    // A double click on the row away from the label does nothing.
    if (!OnNodeLabel(Pos) || m_project == nullptr)
        return;
    if (TObject* object = SelectedObject())
        m_project->Process(pcOpenEditor, reinterpret_cast<TSParam>(object));
}

void TSAdministrator::TreeView1Edited(QTreeWidgetItem* Node, const std::string& S)
{
    TSDataBranch* branch = DataBranchOf(Node);
    // Only object nodes are renamed; an edit on a node without data is ignored.
    if (branch != nullptr && !branch->Data().IsNil())
        InterfaceRename(branch->Data().As<TObject>(), S);
}

void TSAdministrator::TreeView1MouseDown(Qt::MouseButton Button, const QPoint& Pos)
{
    if (m_popup != nullptr) {
        // deleteLater, because the old menu may still be handling its own events.
        m_popup->deleteLater();
        m_popup = nullptr;
    }
    TObject* object = SelectedObject();
    // Because the base press handler ran first, the selected object belongs to the node that was
    // right-clicked.
    if (Button != Qt::RightButton || !OnNodeLabel(Pos) || object == nullptr || m_project == nullptr)
        return;
    m_popup = new QMenu(this);
    TSCommandRecord record;
    record.Project = m_project;
    record.Object = object;
    // The depository starts as the object itself when it is a TSObject; pcFindDepository may
    // replace it, and a negative result clears it.
    record.Depository = dynamic_cast<TSObject*>(object);
    record.Command = icPopupMenu;
    record.Param = reinterpret_cast<TSParam>(m_popup);
    if (m_project->Process(pcFindDepository, reinterpret_cast<TSParam>(&record.Depository)) < 0)
        record.Depository = nullptr;
    DispatchInterfaceCommand(object->ClassType(), record);
    // The separator is added only when the interface added actions of its own, so "New..." never
    // follows an empty separator.
    if (!m_popup->actions().isEmpty())
        m_popup->addSeparator();
    QAction* create = m_popup->addAction("New...");
    connect(create, &QAction::triggered, this, [this] { Guarded([this] { NewBtnClick(); }); });
    // Pos is in viewport coordinates and is mapped to global coordinates for the popup.
    m_popup->popup(m_tree->viewport()->mapToGlobal(Pos));
}

void TSAdministrator::NewBtnClick()
{
    // The parent defaults to the selected object, then to the project; with no project open, the
    // parent is nullptr.
    TObject* parent = SelectedObject();
    if (parent == nullptr)
        parent = m_project;
    if (m_project == nullptr)
        parent = nullptr;

    TSClass chosenClass = nullptr;
    {
        std::unique_ptr<TSDataBranch> tree(BuildNewTree(m_project, parent));
        TSDataBranch* initial = tree.get();
        if (tree->Count() > 0) {
            // The initial choice is the last top-level group's first child, or the group itself
            // when it has none; with top-level children [A, B], this picks B's first child.
            initial = dynamic_cast<TSDataBranch*>(tree->GetChild(tree->Count() - 1));
            if (initial != nullptr && initial->Count() > 0)
                initial = dynamic_cast<TSDataBranch*>(initial->GetChild(0));
        }
        TSDataBranch* chosen = nullptr;
        if (TSNewDialog::Execute(tree.get(), initial, chosen) && chosen != nullptr) {
            chosenClass = chosen->Data().AsClass();
            std::lock_guard guard(TreeLock());
            // The chosen group sets the parent: under the first top-level child, a new project is
            // created (nullptr); under the second, the object goes under the project; otherwise it
            // goes under the selected object.
            if (tree->Count() > 0 && chosen->IsDescendantOf(tree->GetChild(0)))
                parent = nullptr;
            else if (tree->Count() > 1 && chosen->IsDescendantOf(tree->GetChild(1)))
                parent = m_project;
        }
    }
    if (chosenClass == nullptr)
        return;

    if (parent == nullptr) {
        // A null parent means "replace the project", which needs a project class and the user's
        // consent to drop the open one.
        if (!chosenClass->InheritsFrom(&TSProject::ClassInfo) || !MayCloseProject())
            return;
        CloseProject();
        // The dynamic_cast yields nullptr when the created object is not a project; the form is
        // then left with no project, though the caption still updates.
        m_project = dynamic_cast<TSProject*>(TSObject::Create(chosenClass));
        if (m_project != nullptr) {
            m_project->SetName(kNewProjectName);
            Subscribe(m_project);
        }
        // A new project starts with no changes.
        SetModified(false);
        UpdateCaption();
        return;
    }
    if (m_project == nullptr)
        return;
    TSCreateObjectRecord request{parent, chosenClass, nullptr};
    m_project->Process(pcCreateObject, reinterpret_cast<TSParam>(&request));
    UpdateCaption();
    // The search runs after UpdateCaption's rebuild, so it finds the new object's fresh branch.
    TSDataBranch* branch = request.Created ? m_root->FindByData(request.Created) : nullptr;
    if (branch == nullptr)
        return;
    // Expands the branch path, then the Qt parents of its node, so the new node is visible,
    // selected and focused.
    branch->ExpandPath(true);
    if (QTreeWidgetItem* node = NodeOfBranch(branch, m_tree)) {
        for (QTreeWidgetItem* up = node->parent(); up != nullptr; up = up->parent())
            up->setExpanded(true);
        m_tree->setCurrentItem(node);
        m_tree->scrollToItem(node);
        m_tree->setFocus();
    }
}

void TSAdministrator::DeleteBtnClick()
{
    TObject* object = SelectedObject();
    // The same test as UpdateDeleteButton, repeated in case the button's state is stale.
    if (m_project == nullptr || object == nullptr ||
        m_project->Process(pcCanDelete, reinterpret_cast<TSParam>(object)) == 0)
        return;
    // Its end reaches the project and, as an event, the tree.
    delete object;
}

// Runs in the job's thread; m_fileState chooses between loading and saving. Errors are rethrown
// after their text is stored, so the thread still fails; an EAbort stores no text, so a cancelled
// job shows no box.
void TSAdministrator::FileJob(TSThread* Thread, TSThreadParams* Params)
{
    try {
        if (m_fileState == fsLoading)
            m_jobProject->LoadFromFile(Thread, Params);
        else
            m_jobProject->SaveToFile(Thread, Params);
        // Set only when the load or save call returned normally.
        m_jobDone = true;
    } catch (const EAbort&) {
        throw;
    } catch (const std::exception& e) {
        m_jobError = ErrorReason(e);
        throw;
    }
}

void TSAdministrator::LoadBtnClick()
{
    std::string name = m_fileName;
    if (!SelectProjectFile(m_handle, false, name) || !MayCloseProject())
        return;
    // The open project, its name and caption stay until the new one has loaded.
    const std::string path = FullPath(name);
    try {
        // A throwing factory reports the file at once; a null result ends the load silently.
        m_jobProject = CreateProjectFromFile(path, true);
    } catch (const std::exception& e) {
        m_jobProject = nullptr;
        ShowLoadError(path, ErrorReason(e));
        return;
    }
    if (m_jobProject == nullptr)
        return;
    m_jobError.clear();
    m_jobDone = false;
    // Set before the job runs, so the window procedure defers refresh and event messages until it
    // ends.
    m_fileState = fsLoading;
    // Returns once the job has ended; ThreadEvent may have deleted and cleared m_jobProject by
    // then.
    RunSynchronouslyInForm("Load Project From : " + path, ParamsOf(path),
                           TSEventHandler::Of<&TSAdministrator::ThreadEvent>(this),
                           TSThreadJob::Of<&TSAdministrator::FileJob>(this));
    m_fileState = fsIdle;
    // exchange leaves no job project behind; deleting a null loaded is harmless.
    TSProject* loaded = std::exchange(m_jobProject, nullptr);
    if (!m_jobDone || loaded == nullptr) {
        delete loaded;
        // A load the user broke off needs no word.
        if (!m_jobError.empty())
            ShowLoadError(path, m_jobError);
        return;
    }
    // The open project is replaced only after a successful load.
    CloseProject();
    m_project = loaded;
    Subscribe(m_project);
    m_fileName = path;
    SetModified(false);
    UpdateCaption();
    // The windows the load showed came up above this form, which its new caption may
    // have widened under them: it comes back on top, its buttons within reach.
    if (isVisible()) {
        raise();
        activateWindow();
    }
}

void TSAdministrator::ThreadEvent(TObject* Sender, std::int32_t Code, TSParam)
{
    auto* thread = dynamic_cast<TSThread*>(Sender);
    // Only loads react; a save passes no thread-event handler.
    if (m_fileState != fsLoading || Code != ecThreadState || thread == nullptr)
        return;
    switch (thread->State()) {
    case tsFailed:
    case tsAborted:
        // The half-loaded project goes; the open one stays.
        delete std::exchange(m_jobProject, nullptr);
        break;
    default:
        break;
    }
}

void TSAdministrator::SaveBtnClick()
{
    SaveProject();
}

bool TSAdministrator::SaveProject()
{
    // With no project there is nothing to save; the caller gets false.
    if (m_project == nullptr)
        return false;
    std::string name = m_fileName;
    if (!SelectProjectFile(m_handle, true, name))
        return false;
    name = FullPath(name);
    m_jobError.clear();
    m_jobDone = false;
    m_fileState = fsSaving;
    // A save runs on the open project itself and registers no thread-event handler, so ThreadEvent
    // never deletes it.
    m_jobProject = m_project;
    RunSynchronouslyInForm("Save Project To : " + name, ParamsOf(name), {},
                           TSThreadJob::Of<&TSAdministrator::FileJob>(this));
    m_jobProject = nullptr;
    m_fileState = fsIdle;
    // A failed save keeps the name of the file the project still matches.
    if (m_jobDone) {
        m_fileName = name;
        SetModified(false);
    }
    // The caption refreshes either way; it shows the new name only after a successful save.
    UpdateCaption();
    // A cancelled save leaves no error text, so no box appears.
    if (!m_jobDone && !m_jobError.empty())
        ShowError(FailedActionText("save the project file", name, m_jobError));
    return m_jobDone;
}

void TSAdministrator::ProjectEvent(TObject* Sender, std::int32_t Code, TSParam Param)
{
    QueuedEvent event{Sender, Code, false};
    TSParam param = Param;
    // ecDestroying from the subscribed project itself means the whole project is going.
    if (Code == ecDestroying && Sender != nullptr && Sender == m_subscribed.load())
        event.ProjectGone = true;
    else if (Code == ecMemberEvent && Param != 0) {
        const auto* record = reinterpret_cast<const TSEventRecord*>(Param);
        event.Sender = record->Sender;
        event.Code = record->Code;
        param = record->Param;
    }
    if (!event.ProjectGone) {
        // What the project's own worker does while it draws is no edit.
        const TSThread* job = TSThread::Current();
        // Only events from a thread whose owner is the subscribed project are skipped; events from
        // any other thread, or from the GUI thread, may mark the project modified.
        if (job == nullptr || job->Owner() == nullptr || job->Owner() != m_subscribed.load())
            NoteChange(event.Sender, event.Code, param);
    }
    // Codes outside this list matter only to the modified mark and never reach the tree.
    switch (event.Code) {
    case ecDestroying:
    case ecBeginChange:
    case ecEndChange:
    case ecChanged:
    case ecChanged + 1:
    case ecListChanged:
        break;
    default:
        return;
    }
    bool first = false;
    {
        std::lock_guard guard(m_eventLock);
        // Only the first event of a batch posts a message; DrainProjectEvents swaps out the whole
        // queue, so the next event after a drain posts again.
        first = m_events.empty();
        m_events.push_back(event);
    }
    if (first)
        m_handle.PostMessage(WM_PROJECTEVENTS);
}

void TSAdministrator::NoteChange(TObject* Sender, std::int32_t Code, TSParam Param)
{
    std::lock_guard guard(m_markLock);
    if (Code == ecBeginChange) {
        OpenChange& open = m_openChanges[Sender];
        // Only the outermost begin takes a snapshot; a nested begin only raises Depth, so Begin,
        // Begin gives Depth 2.
        if (open.Depth++ == 0)
            open = {1, m_modified.load(), m_edits, 0};
        return;
    }
    if (!IsEdit(Code))
        return;
    ++m_edits;
    const auto at = m_openChanges.find(Sender);
    if (at != m_openChanges.end()) {
        OpenChange& open = at->second;
        ++open.OwnEdits;
        // An object that goes leaves no change open behind it.
        const bool ends = Code == ecDestroying || (Code == ecEndChange && --open.Depth <= 0);
        if (ends) {
            const OpenChange closed = open;
            m_openChanges.erase(at);
            // Example: begin with m_edits at 10; an own ecChanged makes it 11, and an undone
            // ecEndChange makes it 12 with OwnEdits 2. Since 12 - 10 == 2, the earlier mark
            // returns. Any foreign edit in between breaks the equality, and the mark stays set.
            if (Code == ecEndChange && static_cast<std::int32_t>(Param) == kChangeUndone &&
                m_edits - closed.EditsBefore == closed.OwnEdits) {
                m_modified = closed.WasModified;
                return;
            }
        }
    }
    m_modified = true;
}

void TSAdministrator::SetModified(bool Value)
{
    std::lock_guard guard(m_markLock);
    m_modified = Value;
    // A change open now is measured against this mark.
    for (auto& [object, open] : m_openChanges)
        open.WasModified = Value;
}

void TSAdministrator::PostRebuild()
{
    // wParam 1 asks WMRefresh to rebuild the pending branch.
    m_handle.PostMessage(WM_REFRESH, 1, 0);
}

void TSAdministrator::ScheduleRefresh(TSDataBranch* Branch)
{
    // A message is posted only when the schedule reports that one is needed.
    if (m_schedule.ScheduleRefresh(Branch))
        PostRebuild();
}

void TSAdministrator::DrainProjectEvents()
{
    std::vector<QueuedEvent> events;
    {
        std::lock_guard guard(m_eventLock);
        // Swapping under the lock lets the handlers run without holding it, and events arriving
        // meanwhile start a new batch with its own message.
        events.swap(m_events);
    }
    // An object whose end is in this batch is gone already: its earlier events
    // must not reach it.
    for (const QueuedEvent& event : events)
        if (event.Code == ecDestroying && !event.ProjectGone)
            m_gone.insert(event.Sender);
    for (const QueuedEvent& event : events) {
        if (event.ProjectGone) {
            // The project is cleared, not deleted: its own destruction announced this event.
            if (m_project == event.Sender) {
                m_subscribed = nullptr;
                m_project = nullptr;
                m_fileName.clear();
            }
            // Rebuilds from the root; with no project, WMRefresh takes the UpdateCaption path,
            // which resets the tree to its no-project state.
            m_schedule.PendingBranch = m_root;
            PostRebuild();
            continue;
        }
        switch (event.Code) {
        case ecDestroying: {
            TSDataBranch* branch = m_root->FindByData(event.Sender);
            TSDataBranch* parent = nullptr;
            if (branch != nullptr) {
                std::lock_guard guard(TreeLock());
                parent = dynamic_cast<TSDataBranch*>(branch->Parent());
            }
            // Rebuilds the parent of the dying object's branch, or the whole tree when the object
            // had no branch.
            ScheduleRefresh(parent ? parent : m_root);
            break;
        }
        case ecBeginChange:
            m_schedule.IncChangeNesting();
            break;
        case ecEndChange:
            // A rebuild is posted only when DecChangeNesting returns true.
            if (m_schedule.DecChangeNesting())
                PostRebuild();
            break;
        case ecChanged:
        case ecChanged + 1:
            // Refreshes the text directly, as a wParam 0 refresh, skipping objects that are
            // already gone.
            if (m_gone.count(event.Sender) == 0)
                WMRefresh(0, reinterpret_cast<plat::LParam>(event.Sender));
            break;
        case ecListChanged: {
            TSDataBranch* branch = m_root->FindByData(event.Sender);
            ScheduleRefresh(branch ? branch : m_root);
            break;
        }
        default:
            break;
        }
    }
}

void TSAdministrator::RefreshObjectText(TObject* Object)
{
    // A change to the project itself retitles the form and rebuilds the whole tree.
    if (Object != nullptr && Object == m_project) {
        UpdateCaption();
        return;
    }
    TSDataBranch* branch = m_root->FindByData(Object);
    // Branches of gone objects may still exist, but they are left untouched.
    if (branch == nullptr || m_gone.count(Object) != 0)
        return;
    std::string text;
    InterfaceGetText(Object, text);
    branch->SetName(text);
    if (QTreeWidgetItem* node = NodeOfBranch(branch, m_tree)) {
        QSignalBlocker block(m_tree);
        node->setText(0, QString::fromStdString(text));
    } else {
        UpdateCaption();
    }
}

plat::LResult TSAdministrator::WMRefresh(plat::WParam WParam, plat::LParam LParam)
{
    // wParam 0 refreshes a node's text, 1 rebuilds the pending branch, and any other value is
    // ignored.
    if (WParam == 0) {
        RefreshObjectText(reinterpret_cast<TObject*>(LParam));
        return 0;
    }
    if (WParam != 1)
        return 0;
    TSDataBranch* pending = m_schedule.PendingBranch;
    if (pending == nullptr)
        return 0;
    TObject* object = pending->Data().As<TObject>();
    // When the pending branch has no live object, or no project is open, a full rebuild replaces
    // it; UpdateCaption also empties m_gone.
    if (object == nullptr || m_project == nullptr || m_gone.count(object) != 0) {
        m_schedule.PendingBranch = nullptr;
        UpdateCaption();
    } else {
        RefreshTree(pending, object);
        m_schedule.PendingBranch = nullptr;
        // m_gone is emptied once the pending branch has been rebuilt.
        m_gone.clear();
    }
    return 0;
}
