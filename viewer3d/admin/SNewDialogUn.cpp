/*
 * Implements the chooser behind the "New" command over a data-branch tree. Branches that have
 * children become category nodes in the left tree. Childless children of the current category
 * become icon items on the right, each storing its branch pointer. Changing the tree's current
 * node refills the list, and the list's selection enables Ok. Execute runs ShowTree, SelectBranch
 * and exec in that order, then reads the chosen leaf from the selected item. Both fills hold
 * TreeLock while walking the data tree and block the widget's signals while rebuilding it.
 */
#include "viewer3d/admin/SNewDialogUn.h"

#include "viewer3d/caption/SFlatCaption.h"
#include "viewer3d/forms/FormParts.h"
#include "viewer3d/project/SNodes.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <memory>
#include <mutex>

namespace {

constexpr int kWidth = 487;
constexpr int kHeight = 359;
constexpr int kTreeWidth = 157;
constexpr int kPanelHeight = 33;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 25;
// An item stores its leaf branch pointer here as a quintptr; ImageIndexRole is the next role.
constexpr int kLeafRole = Qt::UserRole;

}  // namespace

TSNewDialog::TSNewDialog()
{
    setWindowTitle("SNew Dialog");
    resize(kWidth, kHeight);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_caption = new TSFlatCaption(this);
    m_caption->SetText("SNew Dialog");
    m_caption->ShowButtons({fccClose});
    m_caption->setFixedHeight(kCaptionHeight);
    column->addWidget(m_caption);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName("Splitter1");
    m_tree = new QTreeWidget(splitter);
    m_tree->setObjectName("TreeView1");
    m_tree->setHeaderHidden(true);
    m_tree->setRootIsDecorated(false);
    m_tree->setItemsExpandable(false);
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list = new QListWidget(splitter);
    m_list->setObjectName("ListView1");
    m_list->setViewMode(QListView::IconMode);
    m_list->setIconSize(QSize(64, 64));
    m_list->setMovement(QListView::Static);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setWrapping(true);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    splitter->addWidget(m_tree);
    splitter->addWidget(m_list);
    splitter->setStretchFactor(1, 1);
    // The tree starts 157 wide and the list 487-157=330.
    splitter->setSizes({kTreeWidth, kWidth - kTreeWidth});
    column->addWidget(splitter, 1);

    m_panel = new QFrame(this);
    m_panel->setObjectName("Panel1");
    m_panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_panel->setFixedHeight(kPanelHeight);
    m_ok = new QPushButton("Ok", m_panel);
    m_cancel = new QPushButton("Cancel", m_panel);
    for (QPushButton* button : {m_ok, m_cancel}) {
        button->resize(kButtonWidth, kButtonHeight);
        // Centred vertically: (33-25)/2 = 4. Panel1Resize sets the horizontal place.
        button->move(0, (kPanelHeight - kButtonHeight) / 2);
        // Keeps a focused button from becoming the default that Enter presses.
        button->setAutoDefault(false);
    }
    column->addWidget(m_panel);
    // Panel resizes reach Panel1Resize through eventFilter, which keeps the buttons at the right
    // edge.
    m_panel->installEventFilter(this);

    connect(m_ok, &QPushButton::clicked, this, [this] { done(1); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { done(2); });
    connect(m_tree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* Node) { TreeView1Change(Node); });
    connect(m_list, &QListWidget::itemSelectionChanged, this, [this] { ListView1Change(); });
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* Item) { ListView1DblClick(Item); });
    // Ok starts disabled, because the list is empty.
    ListView1Change();
    CentreOnScreen(this);
}

TSNewDialog::~TSNewDialog() = default;

int TSNewDialog::ImageCount()
{
    return kNewDialogImages;
}

bool TSNewDialog::Execute(TSDataBranch* Tree, TSDataBranch* InitialBranch, TSDataBranch*& Chosen)
{
    // Reset first so that every path that does not confirm leaves nullptr.
    Chosen = nullptr;
    auto dialog = std::make_unique<TSNewDialog>();
    dialog->ShowTree(Tree);
    dialog->SelectBranch(InitialBranch);
    const int result = dialog->exec();
    // Result 1 comes from Ok, or from a double click on an item.
    if (result == 1)
        Chosen = dialog->ChosenBranch();
    // Ok with no item selected still returns false.
    return Chosen != nullptr;
}

void TSNewDialog::ShowTree(TSDataBranch* Tree)
{
    if (Tree != nullptr)
        Tree->SetExpandedAll(true);
    // A null Node means a top-level fill: the root itself gets no node, and its categories become
    // top-level items.
    FillCategoryTree(Tree, nullptr);
}

void TSNewDialog::SelectBranch(TSDataBranch* Branch)
{
    QTreeWidgetItem* node = NodeOfBranch(Branch, m_tree);
    // Falls back to the first top-level item. Changing the current item fires currentItemChanged,
    // which fills the list through TreeView1Change.
    if (node == nullptr)
        node = m_tree->topLevelItem(0);
    if (node != nullptr)
        m_tree->setCurrentItem(node);
}

TSDataBranch* TSNewDialog::ChosenBranch() const
{
    const QList<QListWidgetItem*> selected = m_list->selectedItems();
    if (selected.isEmpty())
        return nullptr;
    return reinterpret_cast<TSDataBranch*>(selected.first()->data(kLeafRole).value<quintptr>());
}

void TSNewDialog::FillCategoryTree(TSDataBranch* Branch, QTreeWidgetItem* Node)
{
    if (Branch == nullptr)
        return;
    std::lock_guard guard(TreeLock());
    // Keeps currentItemChanged from refilling the list while nodes are rebuilt.
    QSignalBlocker block(m_tree);
    if (Node != nullptr) {
        // The node's old children are deleted so that refilling an existing node does not
        // duplicate them.
        qDeleteAll(Node->takeChildren());
        Node->setText(0, QString::fromStdString(Branch->Name()));
        SetNodeBranch(Node, Branch);
    } else {
        m_tree->clear();
    }
    for (std::int32_t i = 0; i < Branch->Count(); ++i) {
        auto* child = dynamic_cast<TSDataBranch*>(Branch->GetChild(i));
        // Childless children are leaves for the list, not categories.
        if (child == nullptr || child->Count() == 0)
            continue;
        auto* item = Node ? new QTreeWidgetItem(Node) : new QTreeWidgetItem(m_tree);
        FillCategoryTree(child, item);
    }
    // Set after the children have been added.
    if (Node != nullptr)
        Node->setExpanded(Branch->Expanded());
}

void TSNewDialog::FillItemList(TSDataBranch* Branch)
{
    // Blocked so that clearing and filling fire no selection change midway; ListView1Change runs
    // once at the end instead.
    QSignalBlocker block(m_list);
    m_list->clear();
    if (Branch != nullptr) {
        std::lock_guard guard(TreeLock());
        for (std::int32_t i = 0; i < Branch->Count(); ++i) {
            auto* child = dynamic_cast<TSDataBranch*>(Branch->GetChild(i));
            // Categories are skipped here, yet they still advance i.
            if (child == nullptr || child->Count() != 0)
                continue;
            // The image at the leaf's place among all its siblings.
            auto* item = new QListWidgetItem(QIcon(NewDialogImage(i)), QString::fromStdString(child->Name()), m_list);
            item->setData(kLeafRole, QVariant::fromValue(reinterpret_cast<quintptr>(child)));
            // A leaf whose sibling index is kNewDialogImages or more stores -1.
            item->setData(ImageIndexRole, i < kNewDialogImages ? i : -1);
        }
    }
    ListView1Change();
}

void TSNewDialog::TreeView1Change(QTreeWidgetItem* Node)
{
    // A null node, or a node without a branch, leaves the list empty.
    FillItemList(dynamic_cast<TSDataBranch*>(BranchOfNode(Node)));
}

void TSNewDialog::ListView1Change()
{
    m_ok->setEnabled(!m_list->selectedItems().isEmpty());
}

void TSNewDialog::ListView1DblClick(QListWidgetItem* Item)
{
    // Only on an item's icon or label; empty space keeps the dialog open.
    if (Item != nullptr)
        done(1);
}

bool TSNewDialog::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Watched == m_panel && Event->type() == QEvent::Resize)
        Panel1Resize();
    // The resize is passed on, not consumed.
    return QDialog::eventFilter(Watched, Event);
}

void TSNewDialog::Panel1Resize()
{
    // Example: a panel 487 wide puts Cancel at 487-75-10=402 and Ok at 402-75-6=321.
    m_cancel->move(m_panel->width() - m_cancel->width() - 10, m_cancel->y());
    m_ok->move(m_cancel->x() - m_ok->width() - 6, m_ok->y());
}
