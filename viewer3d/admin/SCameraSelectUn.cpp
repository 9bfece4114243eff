/*
 * Shows a modal dialog that lists a project's cameras as a tree and hands back the one the user
 * confirms. Execute rebuilds a data-branch tree by having the project's camera list describe
 * itself through an icDescribe interface command. It then mirrors that tree into the QTreeWidget,
 * preselects the node that holds the caller's current camera and runs the dialog. Ok (also the
 * default button) and a double click on an item's label end the dialog with result 1, Cancel with
 * 2, and only 1 counts as confirmed. SelectCamera wraps this flow in a form that lives on the
 * stack.
 */
#include "viewer3d/admin/SCameraSelectUn.h"

#include "viewer3d/caption/SFlatCaption.h"
#include "viewer3d/forms/FormParts.h"
#include "viewer3d/project/HcProject3D.h"
#include "viewer3d/project/SNodes.h"

#include "engine3d/scene/SCustom3DLists.h"
#include "engine3d/model/SInterface.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTreeWidget>

namespace {

// Height kept at the bottom for the Ok/Cancel row; resizeEvent takes it off the tree and puts the
// buttons 4 px below its top.
constexpr int kPanelHeight = 33;

}  // namespace

TSSelectCameraForm::TSSelectCameraForm()
{
    setWindowTitle(QStringLiteral("Select Camera"));
    resize(206, 299);
    m_caption = new TSFlatCaption(this);
    m_caption->SetText("Select Camera");
    m_caption->ShowButtons({fccClose});
    m_tree = new QTreeWidget(this);
    m_tree->setHeaderHidden(true);
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_ok = new QPushButton(QStringLiteral("Ok"), this);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_ok->setFixedSize(75, 25);
    m_cancel->setFixedSize(75, 25);
    m_ok->setDefault(true);
    // Execute compares exec() with these codes, so 1 is the only result treated as confirmation.
    connect(m_ok, &QPushButton::clicked, this, [this] { done(1); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { done(2); });
    // Only a double click on a node's label confirms.
    connect(m_tree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* Item) {
        // The cursor is mapped into viewport coordinates and must hit the same item again;
        // otherwise the double click is ignored.
        const QPoint at = m_tree->viewport()->mapFromGlobal(QCursor::pos());
        if (Item != nullptr && m_tree->itemAt(at) == Item)
            done(1);
    });
    // The form owns this root branch and deletes it in the destructor; FillCameraTree empties it
    // again on each Execute.
    m_cameraTree = TSDataBranch::Create("");
    CentreOnScreen(this);
}

TSSelectCameraForm::~TSSelectCameraForm()
{
    delete m_cameraTree;
}

void TSSelectCameraForm::SetCaptionText(const std::string& Text)
{
    // The text goes to both the flat caption and the native window title.
    m_caption->SetText(Text);
    setWindowTitle(QString::fromStdString(Text));
}

void TSSelectCameraForm::resizeEvent(QResizeEvent* Event)
{
    QDialog::resizeEvent(Event);
    const int w = width(), h = height();
    // The tree fills the band between caption and button row; std::max keeps its height at 0 when
    // the dialog is shorter than both bands together.
    m_tree->setGeometry(0, kCaptionHeight, w, std::max(0, h - kCaptionHeight - kPanelHeight));
    // Cancel keeps an 8 px right margin and Ok sits 4 px to its left: at width 206 with 75 px
    // buttons, Cancel is at x=123 and Ok at x=44.
    m_cancel->move(w - m_cancel->width() - 8, h - kPanelHeight + 4);
    m_ok->move(m_cancel->x() - m_ok->width() - 4, h - kPanelHeight + 4);
}

void TSSelectCameraForm::FillCameraTree(TObject* Project, TSDataBranch* Tree)
{
    if (Tree == nullptr)
        return;
    // Clearing first keeps repeated calls from piling up children; with a null Project the tree
    // stays empty.
    Tree->SetCount(0);
    auto* project = dynamic_cast<THalcyte3DProject*>(Project);
    if (Project == nullptr)
        return;
    // The child is added before the project is checked, so a project without a camera list still
    // yields one empty node.
    TSDataBranch* child = TSDataBranch::Create("");
    Tree->AddChild(child);
    if (project == nullptr || project->Cameras() == nullptr)
        return;
    // The camera list fills the child itself: the record carries the project, the list, the
    // icDescribe command and the child branch passed through Param, and dispatch goes by the
    // list's class type.
    TSCommandRecord record;
    record.Project = Project;
    record.Object = project->Cameras();
    record.Command = icDescribe;
    record.Param = reinterpret_cast<TSParam>(child);
    DispatchInterfaceCommand(project->Cameras()->ClassType(), record);
}

bool TSSelectCameraForm::Execute(TObject* Project, TSCustomProjectionSystem3D*& Camera)
{
    FillCameraTree(Project, m_cameraTree);
    // chosen stays null when Camera is null or not found; the node is selected only when
    // NodeOfBranch returns one.
    TSDataBranch* chosen = Camera != nullptr ? m_cameraTree->FindByData(Camera) : nullptr;
    // Expansion is set on the data tree before FillTreeNodes copies it into the widget.
    m_cameraTree->SetExpandedAll(true);
    FillTreeNodes(m_cameraTree, m_tree);
    if (QTreeWidgetItem* node = NodeOfBranch(chosen, m_tree))
        m_tree->setCurrentItem(node);
    const bool ok = exec() == 1;
    // Camera is cleared before the result is checked, so a cancelled dialog also leaves it null.
    Camera = nullptr;
    if (!ok)
        return false;
    auto* project = dynamic_cast<THalcyte3DProject*>(Project);
    // The current item is mapped back to its data branch; when there is none, Camera stays null
    // but the call still returns true.
    auto* branch = dynamic_cast<TSDataBranch*>(BranchOfNode(m_tree->currentItem()));
    if (project != nullptr && branch != nullptr && project->Cameras() != nullptr) {
        // Only a reference that is one of the project's cameras counts.
        auto* object = branch->Data().As<TObject>();
        if (branch->Data().IsReference && project->Cameras()->IndexOf(object) >= 0)
            Camera = dynamic_cast<TSCustomProjectionSystem3D*>(object);
    }
    return true;
}

bool SelectCamera(const std::string& Caption, TObject* Project, TSCustomProjectionSystem3D*& Camera)
{
    // A null project returns before any dialog is built, leaving Camera as passed.
    if (Project == nullptr)
        return false;
    TSSelectCameraForm form;
    form.SetCaptionText(Caption);
    return form.Execute(Project, Camera);
}
