/*
 * Offers a modal tree for choosing a coordinate frame (TSBasis3D) out of a project. FillFrameTree
 * rebuilds the data-branch tree under m_root. PickFrame marks the branch holding the current
 * frame, mirrors the branches into the QTreeWidget, runs the dialog and reads the frame back from
 * the branch of the current item. m_root belongs to the form and is emptied after each pick, and
 * the destructor clears the widget items before deleting it.
 */
#include "viewer3d/admin/SFinder3DUn.h"

#include "viewer3d/admin/PickerParts.h"
#include "viewer3d/caption/SFlatCaption.h"
#include "viewer3d/forms/FormParts.h"
#include "viewer3d/project/HcProject3D.h"
#include "viewer3d/project/SNodes.h"

#include "engine3d/geometry/SBasis3D.h"

#include <QPushButton>
#include <QTreeWidget>

#include <algorithm>

namespace {

// Height of the bottom strip holding Ok and Cancel. resizeEvent subtracts it from the tree and
// places the buttons inside it.
constexpr int kPanelHeight = 33;

}  // namespace

TSObject3DFinder::TSObject3DFinder()
{
    setWindowTitle(QStringLiteral("Select Object"));
    resize(220, 320);
    m_caption = new TSFlatCaption(this);
    m_caption->ShowButtons({fccClose});
    m_tree = new QTreeWidget(this);
    m_tree->setObjectName("TreeView1");
    m_tree->setHeaderHidden(true);
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_ok = new QPushButton(QStringLiteral("Ok"), this);
    m_ok->setObjectName("OkBtn");
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName("CancelBtn");
    m_ok->setFixedSize(75, 25);
    m_cancel->setFixedSize(75, 25);
    m_ok->setDefault(true);
    // PickFrame treats only result 1 as confirmation; Cancel's 2, like any other code, leaves
    // Frame untouched.
    connect(m_ok, &QPushButton::clicked, this, [this] { done(1); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { done(2); });
    ConfirmOnLabelDoubleClick(this, m_tree);
    m_root = TSDataBranch::Create("");
    CentreOnScreen(this);
}

TSObject3DFinder::~TSObject3DFinder()
{
    // The items go before the branch tree they were filled from.
    m_tree->clear();
    delete m_root;
}

void TSObject3DFinder::resizeEvent(QResizeEvent* Event)
{
    QDialog::resizeEvent(Event);
    const int w = width(), h = height();
    // The height is clamped at 0 for windows shorter than caption plus strip. At 220x320, Cancel
    // lands at x 220-75-8=137 and Ok at 137-75-4=58, both at y 320-33+4=291.
    m_tree->setGeometry(0, kCaptionHeight, w, std::max(0, h - kCaptionHeight - kPanelHeight));
    m_cancel->move(w - m_cancel->width() - 8, h - kPanelHeight + 4);
    m_ok->move(m_cancel->x() - m_ok->width() - 4, h - kPanelHeight + 4);
}

void TSObject3DFinder::FillFrameTree(TObject* Project, TSDataBranch* Root)
{
    if (Root == nullptr)
        return;
    // Emptied first so refills never pile up; a non-project object leaves the tree empty.
    Root->SetCount(0);
    auto* project = dynamic_cast<THalcyte3DProject*>(Project);
    if (project == nullptr)
        return;
    TSDataBranch* top = TSDataBranch::Create(project->Name(), project, true);
    Root->AddChild(top);
    const TSCustomObject3D* lists[] = {project->Cameras(), project->Lights(), project->Objects()};
    for (const TSCustomObject3D* list : lists) {
        // A missing list, or a list without a frame, adds no branch, so the project node can have
        // fewer than three children.
        TSBasis3D* frame = list != nullptr ? list->Frame() : nullptr;
        if (frame == nullptr)
            continue;
        TSDataBranch* branch = TSDataBranch::Create("");
        top->AddChild(branch);
        frame->BuildBranch(branch);
    }
}

bool TSObject3DFinder::PickFrame(TObject* Project, TSBasis3D*& Frame)
{
    FillFrameTree(Project, m_root);
    // With no current frame, or one not found in the tree, nothing is preselected. ExpandPath
    // opens the found node's ancestors so the node is visible.
    TSDataBranch* current = Frame != nullptr ? m_root->FindByData(Frame) : nullptr;
    if (current != nullptr)
        current->ExpandPath(true);
    FillTreeNodes(m_root, m_tree);
    if (QTreeWidgetItem* node = NodeOfBranch(current, m_tree))
        m_tree->setCurrentItem(node);
    const bool ok = exec() == 1;
    if (ok) {
        auto* branch = dynamic_cast<TSDataBranch*>(BranchOfNode(m_tree->currentItem()));
        // Only a branch holding a reference to a TSBasis3D yields a frame. Confirming the project
        // node or a plain heading gives nullptr, yet still returns true.
        Frame = branch != nullptr && branch->Data().IsReference ? dynamic_cast<TSBasis3D*>(branch->Data().As<TObject>())
                                                                : nullptr;
    }
    // Emptied after every run so the next PickFrame starts from nothing.
    m_tree->clear();
    m_root->SetCount(0);
    return ok;
}

bool TSObject3DFinder::Execute(const std::string& Caption, TObject* Project, TSBasis3D*& Frame)
{
    if (Project == nullptr)
        return false;
    TSObject3DFinder form;
    form.m_caption->SetText(Caption);
    form.setWindowTitle(QString::fromStdString(Caption));
    return form.PickFrame(Project, Frame);
}
