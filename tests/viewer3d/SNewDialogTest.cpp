// The new-object dialog: categories, leaves with their images, Ok and double clicks.

#include "Viewer3DTestSupport.h"

#include "viewer3d/caption/SFlatCaption.h"
#include "viewer3d/project/SNodes.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QTreeWidget>

namespace {

// Each test gets a fresh tree under Tree, built in the constructor. Leaf and B point into it, so
// they are only good while that Tree lives.
class NewDialog : public Viewer3DTest {
protected:
    // Root: "Cat A" (leaves a1, a2), leaf x, "Cat B" (leaf b1, "Cat C" (leaf c1), leaf b2)
    NewDialog()
    {
        // Makes a branch with TTestAdminItem's class info, adds it under Parent and returns it, so
        // calls can nest one category inside another.
        auto add = [](TSDataBranch* Parent, const char* Name) {
            TSDataBranch* child = TSDataBranch::Create(Name, &TTestAdminItem::ClassInfo);
            Parent->AddChild(child);
            return child;
        };
        TSDataBranch* a = add(Tree.get(), "Cat A");
        add(a, "a1");
        add(a, "a2");
        Leaf = add(Tree.get(), "x");
        TSDataBranch* b = add(Tree.get(), "Cat B");
        add(b, "b1");
        TSDataBranch* c = add(b, "Cat C");
        add(c, "c1");
        add(b, "b2");
        B = b;
    }
    // Tree has an initializer, so it is already built when the constructor body runs and add can
    // attach to Tree.get() there. Its root is created with a name only.
    std::unique_ptr<TSDataBranch> Tree{TSDataBranch::Create("root")};
    TSDataBranch* Leaf = nullptr;
    TSDataBranch* B = nullptr;
};

// Returns the list's item texts in row order, so a test can compare the whole listing with one
// vector.
std::vector<std::string> ListTexts(const TSNewDialog& Dialog)
{
    std::vector<std::string> texts;
    for (int i = 0; i < Dialog.ListView1()->count(); ++i)
        texts.push_back(Dialog.ListView1()->item(i)->text().toStdString());
    return texts;
}

TEST_F(NewDialog, ALeafAsInitialBranchSelectsTheFirstCategory)
{
    TSNewDialog dialog;
    EXPECT_EQ(dialog.Caption()->Text(), "SNew Dialog");
    dialog.ShowTree(Tree.get());
    // Of the root's three children, "x" is a leaf, so only "Cat A" and "Cat B" become top-level
    // items.
    ASSERT_EQ(dialog.TreeView1()->topLevelItemCount(), 2);  // categories only
    // Cat B's one child item is "Cat C". Its leaves b1 and b2 go to the list, not the tree, and
    // the category comes expanded.
    EXPECT_EQ(dialog.TreeView1()->topLevelItem(1)->childCount(), 1);
    EXPECT_TRUE(dialog.TreeView1()->topLevelItem(1)->isExpanded());
    // Leaf is not a category, so the dialog falls back to the first one, "Cat A", and lists its
    // two leaves.
    dialog.SelectBranch(Leaf);
    EXPECT_EQ(BranchOfNode(dialog.TreeView1()->currentItem()), Tree->GetChild(0));
    EXPECT_EQ(ListTexts(dialog), (std::vector<std::string>{"a1", "a2"}));
}

TEST_F(NewDialog, LeavesTakeTheImageOfTheirPlaceAmongAllSiblings)
{
    TSNewDialog dialog;
    dialog.ShowTree(Tree.get());
    dialog.SelectBranch(B);
    ASSERT_EQ(ListTexts(dialog), (std::vector<std::string>{"b1", "b2"}));
    // Cat B's children in order are b1 (0), "Cat C" (1) and b2 (2). b2 is second in the list but
    // keeps index 2, because the category between them counts.
    EXPECT_EQ(dialog.ListView1()->item(0)->data(TSNewDialog::ImageIndexRole).toInt(), 0);
    EXPECT_EQ(dialog.ListView1()->item(1)->data(TSNewDialog::ImageIndexRole).toInt(), 2);
    // A leaf after one category: image 1.
    std::unique_ptr<TSDataBranch> tree(TSDataBranch::Create("root"));
    TSDataBranch* group = TSDataBranch::Create("group");
    tree->AddChild(group);
    TSDataBranch* inner = TSDataBranch::Create("inner");
    group->AddChild(inner);
    inner->AddChild(TSDataBranch::Create("deep"));
    group->AddChild(TSDataBranch::Create("leaf"));
    // The same dialog is shown a second tree. Its group holds the category "inner" first, then
    // "leaf", which therefore gets image 1.
    dialog.ShowTree(tree.get());
    dialog.SelectBranch(group);
    ASSERT_EQ(ListTexts(dialog), std::vector<std::string>{"leaf"});
    EXPECT_EQ(dialog.ListView1()->item(0)->data(TSNewDialog::ImageIndexRole).toInt(), 1);
}

TEST_F(NewDialog, OkNeedsASelection)
{
    struct Case {
        const char* Name;
        bool SelectFirst;
        bool PressOk;
        bool Result;
    };
    // Execute starts at B, whose first listed leaf is b1. Each case decides whether b1 gets
    // selected and how the dialog closes.
    const Case cases[] = {
        {"Ok with a leaf", true, true, true},
        {"Ok without a leaf", false, true, false},
        {"Cancel with a leaf", true, false, false},
    };
    for (const Case& c : cases) {
        bool okEnabled = false;
        // The action works the dialog that Execute opens and closes it itself, so Execute returns
        // within the loop.
        WhenNewDialog([&](TSNewDialog& Dialog) {
            if (c.SelectFirst)
                Dialog.ListView1()->item(0)->setSelected(true);
            // Read after the selection step: Ok is enabled only in the cases that select a leaf.
            okEnabled = Dialog.OkBtn()->isEnabled();
            if (c.PressOk)
                Dialog.done(1);  // as Ok would, enabled or not
            else
                Dialog.CancelBtn()->click();
        });
        // chosen starts as Leaf, not nullptr, so the failing cases show that Execute clears it
        // rather than leaving it alone.
        TSDataBranch* chosen = Leaf;
        const bool result = TSNewDialog::Execute(Tree.get(), B, chosen);
        EXPECT_EQ(result, c.Result) << c.Name;
        EXPECT_EQ(okEnabled, c.SelectFirst) << c.Name;
        if (c.Result) {
            ASSERT_NE(chosen, nullptr);
            EXPECT_EQ(chosen->Name(), "b1") << c.Name;
        } else {
            EXPECT_EQ(chosen, nullptr) << c.Name;
        }
    }
}

TEST_F(NewDialog, ADoubleClickClosesOnAnItemOnly)
{
    TSNewDialog dialog;
    dialog.ShowTree(Tree.get());
    dialog.SelectBranch(B);
    dialog.show();
    // Lets the shown dialog lay out its list, so the viewport size and item rectangles used below
    // are real.
    QCoreApplication::processEvents();
    QWidget* viewport = dialog.ListView1()->viewport();
    auto doubleClick = [&](QPoint At) {
        // Press, release, double click, release, in the order a real double click arrives.
        // Releases carry no held button.
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                                  QEvent::MouseButtonRelease}) {
            const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
            QMouseEvent event(type, QPointF(At), viewport->mapToGlobal(QPointF(At)), Qt::LeftButton, buttons,
                              Qt::NoModifier);
            QApplication::sendEvent(viewport, &event);
        }
    };
    // This point is 3 pixels inside the viewport's bottom-right corner, below and beside the two
    // short entries, so no item is under it. The dialog must stay open with no result.
    doubleClick(QPoint(viewport->width() - 3, viewport->height() - 3));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), 0);
    // Row 1 is b2, and the centre of its rectangle lies on the item.
    const QRect item = dialog.ListView1()->visualItemRect(dialog.ListView1()->item(1));
    doubleClick(item.center());
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), 1);
    EXPECT_EQ(dialog.ChosenBranch()->Name(), "b2");
}

}  // namespace
