/*
 * Offers a modal tree for choosing one layer of a layer file. PickLayer gets a TSFileLayerKeeper
 * for the file from CreateForFile and hangs the keeper's description tree under m_root, fully
 * expanded. It preselects the branch of the clamped incoming index, runs the dialog, and maps the
 * chosen branch back to an index by comparing layer pointers. The keeper lives only for the call,
 * and the tree and m_root are emptied both at the start and at the end.
 */
#include "viewer3d/admin/SFinderLayerUn.h"

#include "viewer3d/admin/PickerParts.h"
#include "viewer3d/caption/SFlatCaption.h"
#include "viewer3d/forms/FormParts.h"
#include "viewer3d/project/SNodes.h"

#include "engine3d/files/SLayers.h"
#include "engine3d/model/SRTDRegistry.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>

#include <algorithm>
#include <filesystem>
#include <memory>

namespace {

constexpr std::uint32_t kShareReadWrite = 3;

// Centres on the union of all screens, not on a single screen. Two 1920x1080 screens side by side
// give a 3840x1080 union centred at (1920, 540). Without screens the rect is empty and the form
// stays put.
void CentreOnDesktop(QWidget* Form)
{
    QRect desktop;
    for (QScreen* screen : QGuiApplication::screens())
        desktop = desktop.united(screen->geometry());
    if (!desktop.isEmpty())
        Form->move(desktop.center() - Form->rect().center());
}

}  // namespace

TSLayerFinderForm::TSLayerFinderForm()
{
    resize(260, 300);
    m_tree = new QTreeWidget(this);
    m_tree->setObjectName("TreeView1");
    m_tree->setHeaderHidden(true);
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    const TSPickerParts parts = BuildPicker(this, "Select Layer", m_tree);
    m_caption = parts.Caption;
    m_ok = parts.Ok;
    m_cancel = parts.Cancel;
    ConfirmOnLabelDoubleClick(this, m_tree);
    m_root = TSDataBranch::Create("");
    CentreOnDesktop(this);
}

TSLayerFinderForm::~TSLayerFinderForm()
{
    m_tree->clear();
    delete m_root;
}

bool TSLayerFinderForm::PickLayer(const std::string& FileName, std::int32_t& LayerIndex)
{
    // Emptied first so that an early false return leaves no stale tree.
    m_tree->clear();
    m_root->SetCount(0);
    std::error_code error;
    // The error_code overload keeps is_regular_file from throwing. A missing path or a directory
    // returns false without a dialog.
    if (FileName.empty() || !std::filesystem::is_regular_file(FileName, error))
        return false;
    // The unique_ptr frees the keeper on every return path.
    std::unique_ptr<TSFileLayerKeeper> keeper(CreateForFile(nullptr, FileName));
    if (!keeper)
        return false;
    keeper->Open(FileName, kShareReadWrite, 0, true);
    const std::int32_t count = keeper->Count();
    // Example: with 4 layers, 7 becomes 3 and -2 becomes 0. With no layers the index is 0 and
    // nothing is preselected.
    const std::int32_t index = count > 0 ? std::clamp(LayerIndex, 0, count - 1) : 0;
    TSDataBranch* description = keeper->BuildTree();
    if (description == nullptr)
        return false;
    m_root->AddChild(description);
    // Walks the whole description tree with an explicit stack so that every branch, not only the
    // top level, is expanded.
    std::vector<TSDataBranch*> pending{description};
    while (!pending.empty()) {
        TSDataBranch* b = pending.back();
        pending.pop_back();
        b->SetExpanded(true);
        for (std::int32_t i = 0; i < b->Count(); ++i)
            if (auto* child = dynamic_cast<TSDataBranch*>(b->GetChild(i)))
                pending.push_back(child);
    }
    FillTreeNodes(m_root, m_tree);
    TSLayer* wanted = count > 0 ? keeper->GetLayer(index) : nullptr;
    // Only direct children of the description are compared, so a layer nested deeper is not
    // preselected.
    for (std::int32_t i = 0; i < description->Count(); ++i)
        if (auto* child = dynamic_cast<TSDataBranch*>(description->GetChild(i));
            child && wanted && child->Data().As<TSLayer>() == wanted)
            if (QTreeWidgetItem* node = NodeOfBranch(child, m_tree))
                m_tree->setCurrentItem(node);
    bool chosen = false;
    if (exec() == 1) {
        auto* branch = dynamic_cast<TSDataBranch*>(BranchOfNode(m_tree->currentItem()));
        // Branches holding nil, such as headings, cannot be chosen. The chosen pointer is compared
        // with every layer, and if several match, the last index wins.
        if (branch != nullptr && !branch->Data().IsNil())
            for (std::int32_t i = 0; i < count; ++i)
                if (keeper->GetLayer(i) == branch->Data().As<TSLayer>()) {
                    LayerIndex = i;
                    chosen = true;
                }
    }
    m_tree->clear();
    m_root->SetCount(0);
    // False on Cancel, or on Ok with a node that is no layer of the file; LayerIndex is then
    // unchanged.
    return chosen;
}

bool TSLayerFinderForm::Execute(const std::string& FileName, std::int32_t& LayerIndex)
{
    TSLayerFinderForm form;
    return form.PickLayer(FileName, LayerIndex);
}
