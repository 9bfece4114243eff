// The forms of the 3D program with the fonts this machine has: every label,
// button, check box, group title, field and combo box shows its text whole,
// and no text runs into a neighbour. Each tab page is looked at in turn.

#include "ModalDriver.h"
#include "TempDir.h"
#include "Viewer3DTestSupport.h"

#include "viewer3d/admin/SAdministratorUn.h"
#include "viewer3d/admin/SCameraSelectUn.h"
#include "viewer3d/admin/SDepositoryComponent.h"
#include "viewer3d/admin/SFinder3DUn.h"
#include "viewer3d/admin/SNewDialogUn.h"
#include "viewer3d/caption/SFlatCaption.h"
#include "viewer3d/editors/SDiffuseReflectionUn.h"
#include "viewer3d/editors/SEyeSystem3DUn.h"
#include "viewer3d/editors/SLightEditorParts.h"
#include "viewer3d/editors/SSurface3DUn.h"
#include "viewer3d/navigator/SNavigator3DUn.h"
#include "viewer3d/project/HcProject3D.h"
#include "viewer3d/viewer/SViewer3DSetupUn.h"
#include "viewer3d/viewer/SViewer3DUn.h"

#include "engine3d/model/SInterface.h"
#include "engine3d/scene/SClasses3D.h"
#include "engine3d/scene/SSurfaces3D.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QTabWidget>
#include <QToolButton>

#include <memory>
#include <sstream>
#include <string>

namespace {

// Pixels a line edit shows its text in without scrolling it.
int EditTextRoom(const QLineEdit* Edit)
{
    // The option is filled as a QLineEdit fills it for painting. The frame width is counted only
    // when the edit has a frame, so the contents rect lies inside the frame.
    QStyleOptionFrame option;
    option.initFrom(Edit);
    option.rect = Edit->rect();
    option.lineWidth = Edit->hasFrame() ? Edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, Edit) : 0;
    const QRect contents = Edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, Edit);
    const QMargins margins = Edit->textMargins();
    // QLineEdit keeps two pixels free on either side and one for the cursor.
    return contents.width() - margins.left() - margins.right() - 2 * 2 - 1;
}

// Pixels the closed combo box shows its current text in.
int ComboTextRoom(const QComboBox* Box)
{
    // The edit-field sub-control leaves out the arrow button, so the width is what the current
    // text can use.
    QStyleOptionComboBox option;
    option.initFrom(Box);
    option.rect = Box->rect();
    option.editable = Box->isEditable();
    return Box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, Box).width();
}

// Pixels the text of a push button has between its margins.
int ButtonTextRoom(QPushButton* Button)
{
    // Contents rect of the button, inside the style's margins. The text is set so the style sees
    // the same option it paints.
    QStyleOptionButton option;
    option.initFrom(Button);
    option.rect = Button->rect();
    option.text = Button->text();
    return Button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, Button).width();
}

// Horizontal advance of Text in the widget's own font. Push buttons, edits, combo boxes and list
// items use it as the room they need.
int Advance(const QWidget* W, const QString& Text)
{
    return QFontMetrics(W->font()).horizontalAdvance(Text);
}

// The text a widget shows, empty for one that shows none of its own.
QString TextOf(const QWidget* W)
{
    // QLabel, QAbstractButton, QGroupBox, QLineEdit and QComboBox are tried in turn. Every other
    // widget, list widgets included, gives an empty string.
    if (auto* label = qobject_cast<const QLabel*>(W))
        return label->text();
    if (auto* button = qobject_cast<const QAbstractButton*>(W))
        return button->text();
    if (auto* group = qobject_cast<const QGroupBox*>(W))
        return group->title();
    if (auto* edit = qobject_cast<const QLineEdit*>(W))
        return edit->text();
    if (auto* box = qobject_cast<const QComboBox*>(W))
        return box->currentText();
    return {};
}

// One line per text that does not show whole, or that overlaps a neighbour.
std::string Misfits(QWidget* Form)
{
    // The form's frame must lie inside its screen's available geometry. Child widgets and forms
    // without a screen skip this check.
    std::ostringstream out;
    if (const QScreen* screen = Form->screen(); Form->isWindow() && screen != nullptr &&
                                                 !screen->availableGeometry().contains(Form->frameGeometry()))
        out << "  the window leaves its screen\n";
    // check writes one line when Need exceeds Have, naming the widget's class and its text.
    auto check = [&](const QWidget* W, int Need, int Have) {
        if (Need > Have)
            out << "  " << W->metaObject()->className() << " \"" << TextOf(W).toStdString() << "\": needs " << Need
                << " px, has " << Have << "\n";
    };
    const QList<QWidget*> all = Form->findChildren<QWidget*>();
    // A TSFlatCaption is measured with its own WidthShowingText. It is checked in a separate pass,
    // before the text widgets.
    for (QWidget* w : all)
        if (auto* caption = dynamic_cast<TSFlatCaption*>(w); caption != nullptr && caption->isVisibleTo(Form))
            if (caption->WidthShowingText() > caption->width())
                out << "  caption \"" << caption->Text() << "\": needs " << caption->WidthShowingText() << " px, has "
                    << caption->width() << "\n";
    for (QWidget* w : all) {
        // Hidden widgets and widgets without text are skipped. List widgets are the exception:
        // they show no text of their own, but their items are checked below.
        if (!w->isVisibleTo(Form) || (TextOf(w).isEmpty() && qobject_cast<QListWidget*>(w) == nullptr))
            continue;
        // Wrapped labels may take more lines, so only unwrapped labels are held to their size
        // hint. QToolButton and QPushButton are tested before QAbstractButton because they derive
        // from it. Check boxes and radio buttons fall to the size hint, which counts their
        // indicator.
        if (auto* label = qobject_cast<QLabel*>(w)) {
            if (!label->wordWrap())
                check(w, label->sizeHint().width(), label->width());
        } else if (auto* tool = qobject_cast<QToolButton*>(w)) {
            if (tool->toolButtonStyle() != Qt::ToolButtonIconOnly)
                check(w, tool->sizeHint().width(), tool->width());
        } else if (auto* push = qobject_cast<QPushButton*>(w)) {
            check(w, Advance(push, push->text()), ButtonTextRoom(push));
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            check(w, button->sizeHint().width(), button->width());
        } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
            // A group box's minimum size hint covers its title.
            check(w, group->minimumSizeHint().width(), group->width());
        } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            check(w, Advance(edit, edit->text()), EditTextRoom(edit));
        } else if (auto* box = qobject_cast<QComboBox*>(w)) {
            check(w, Advance(box, box->currentText()), ComboTextRoom(box));
        }
        if (auto* list = qobject_cast<QListWidget*>(w))
            for (int i = 0; i < list->count(); ++i) {
                // An item overruns when its left edge plus its text's advance passes the viewport
                // width.
                const QRect item = list->visualItemRect(list->item(i));
                if (item.left() + Advance(list, list->item(i)->text()) > list->viewport()->width())
                    out << "  list item \"" << list->item(i)->text().toStdString() << "\" runs past its list\n";
            }
        // A horizontal scroll range above zero means some item is wider than the list. The line
        // names the list by its first item.
        if (auto* list = qobject_cast<QListWidget*>(w); list != nullptr && list->horizontalScrollBar()->maximum() > 0)
            out << "  list of \"" << list->item(0)->text().toStdString() << "\" scrolls sideways\n";
        // Texts of siblings must not run into each other.
        for (QWidget* other : all) {
            // Only visible siblings with text are compared. The pointer order `other < w` makes
            // each overlapping pair report once, in one fixed order, not twice.
            if (other == w || other->parentWidget() != w->parentWidget() || !other->isVisibleTo(Form) ||
                TextOf(other).isEmpty() || other < w)
                continue;
            // Sibling geometries are in the same parent's coordinates, so intersects compares them
            // directly.
            if (w->geometry().intersects(other->geometry()))
                out << "  \"" << TextOf(w).toStdString() << "\" overlaps \"" << TextOf(other).toStdString() << "\"\n";
        }
    }
    return out.str();
}

// Every page of every tab control of Form in turn.
std::string MisfitsOnEveryPage(QWidget* Form)
{
    // A form without tabs is checked once. Otherwise each page of each tab is made current, events
    // are processed so its layout settles, and the whole form is checked again. Misfits outside
    // the tabs therefore repeat under every page, and each tab is left on its last page.
    std::string out;
    const QList<QTabWidget*> tabs = Form->findChildren<QTabWidget*>();
    if (tabs.isEmpty())
        return Misfits(Form);
    for (QTabWidget* tab : tabs)
        for (int i = 0; i < tab->count(); ++i) {
            tab->setCurrentIndex(i);
            QCoreApplication::processEvents();
            const std::string page = Misfits(Form);
            if (!page.empty())
                out += " page \"" + tab->tabText(i).toStdString() + "\":\n" + page;
        }
    return out;
}

class FormTextsFit : public EditorProject3DTest {};

TEST_F(FormTextsFit, EveryFormShowsItsTextsWhole)
{
    auto* system = Make<TSDrawingSystem3D>();
    ASSERT_NE(system, nullptr);
    auto* viewer = dynamic_cast<TSViewer3D*>(system->Viewer());
    ASSERT_NE(viewer, nullptr);
    // The viewer is shown before its set-up. Events are processed so layouts are final before
    // anything is measured.
    viewer->ShowViewer();
    viewer->ShowSetup();
    QCoreApplication::processEvents();
    EXPECT_EQ(MisfitsOnEveryPage(viewer->SetupForm()), "") << "viewer set-up";

    auto* navigator = Make<TSNavigator3DContainerObject>();
    ASSERT_NE(navigator, nullptr);
    navigator->Window()->show();
    // The navigator is measured only after MoreBtn has been clicked.
    navigator->Window()->MoreBtn()->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(Misfits(navigator->Window()), "") << "navigator";
    // Names of frames as the project gives them: the column of names widens for them.
    for (TSCustomObject3D* owner : std::initializer_list<TSCustomObject3D*>{Make<TSEyeSystem3D>(),
                                                                            Make<TSFlatSpringLight3D>()}) {
        ASSERT_NE(owner, nullptr);
        // Each slave's frame brings its name into the navigator's column of names. The navigator
        // is measured again with each one.
        navigator->Window()->SetSlave(owner->Frame());
        QCoreApplication::processEvents();
        EXPECT_EQ(Misfits(navigator->Window()), "") << "navigator with the slave " << owner->Name();
    }

    for (TObject* light : std::initializer_list<TObject*>{Make<TSAmbientLight3D>(), Make<TSPointSpringLight3D>()}) {
        ASSERT_NE(light, nullptr);
        Project->Process(pcOpenEditor, reinterpret_cast<TSParam>(light));
    }
    QCoreApplication::processEvents();
    int editors = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* form = dynamic_cast<TSLightEditorForm*>(w); form != nullptr && form->isVisible()) {
            ++editors;
            EXPECT_EQ(MisfitsOnEveryPage(form), "") << "light editor " << form->windowTitle().toStdString();
        }
    // Exactly two visible light editor forms must be found among the top-level widgets, one for
    // each light opened above.
    EXPECT_EQ(editors, 2);

    auto* surface = Make<TSSurface3D>();
    ASSERT_NE(surface, nullptr);
    Project->Process(pcOpenEditor, reinterpret_cast<TSParam>(surface));
    auto* depository = dynamic_cast<TSSurface3D_Depository*>(Project->FindDepository(surface));
    ASSERT_NE(depository, nullptr);
    ASSERT_NE(depository->Form(), nullptr);
    depository->Form()->Component()->AddRecordBtnClick();  // "No Named Record"
    QCoreApplication::processEvents();
    EXPECT_EQ(MisfitsOnEveryPage(depository->Form()), "") << "surface editor";

    TSAdministrator admin;
    admin.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(Misfits(&admin), "") << "administrator";
    // After a project with a longer name is loaded, its caption shows whole too.
    testsupport::TempDir dir;
    // A long file name with spaces and a comma, so the caption that shows it needs room.
    const std::string path = dir.Path() + "/northern survey of the delta, 1997.hcp";
    // Each answer is queued before the click whose dialog it answers: the new-object choice before
    // New, the file before Save.
    ChooseInNewDialog("Projects", "Test Project");
    admin.NewBtnClick();
    AnswerFileDialog(path);
    admin.SaveBtnClick();
    ChooseInNewDialog("Projects", "Test Project");
    admin.NewBtnClick();
    admin.LoadBtnClick();
    // Several rounds of events pass before the loaded file name and the caption are checked.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(admin.FileName(), path);
    EXPECT_EQ(Misfits(&admin), "") << "administrator with " << admin.CaptionText();

    // The pickers and the new-object dialog, shown without their loops.
    TSSelectCameraForm cameras;
    cameras.show();
    TSObject3DFinder finder;
    finder.show();
    TSNewDialog newDialog;
    newDialog.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(Misfits(&cameras), "") << "camera picker";
    EXPECT_EQ(Misfits(&finder), "") << "frame picker";
    EXPECT_EQ(Misfits(&newDialog), "") << "new-object dialog";
}

// The modal dialogs of the eye system and the reflection law, as their editors open them.
TEST_F(FormTextsFit, TheEyeAndLawDialogsShowTheirTextsWhole)
{
    // A form counts only while IsActiveModal says it is. eyeForm and lawForm look up the active
    // modal widget afresh on every call.
    const auto modal = [](auto* Form) { return testsupport::IsActiveModal(Form) ? Form : nullptr; };
    const auto eyeForm = [&] { return modal(dynamic_cast<TSEyeSystem3DForm*>(QApplication::activeModalWidget())); };
    const auto lawForm = [&] {
        return modal(dynamic_cast<TSSimpleDiffuseReflectionForm*>(QApplication::activeModalWidget()));
    };

    auto* eye = Make<TSEyeSystem3D>();
    ASSERT_NE(eye, nullptr);
    eye->SetName("Eye of the northern camera");  // the caption says "<name> : Properties"
    // "not shown" stays if the step never ran, so the expectation fails with that text.
    std::string misfits = "not shown";
    // RunModal waits until the eye form is the active modal and runs the step once. The step
    // measures the form, then Cancel closes it so the open call can return.
    testsupport::RunModal([&] { return eyeForm() != nullptr; },
                          {testsupport::Once([&] {
                              misfits = Misfits(eyeForm());
                              eyeForm()->CancelBtn()->click();
                          })},
                          [&] { return Project->Process(pcOpenEditor, reinterpret_cast<TSParam>(eye)); });
    EXPECT_EQ(misfits, "") << "eye system " << eye->Name();

    std::unique_ptr<TSSimpleDiffuseReflection> law(TSObject::Create<TSSimpleDiffuseReflection>());
    // Values with many digits, signs and an exponent.
    law->SetAttenuation(0.123456789, 1234.5678901, 1e-7);
    law->SetRadiation(-98765.4321, 1, 0);
    // The law is opened with an icOpen command sent through the interface for its class type.
    TSCommandRecord record;
    record.Object = law.get();
    record.Command = icOpen;
    misfits = "not shown";
    testsupport::RunModal([&] { return lawForm() != nullptr; },
                          {testsupport::Once([&] {
                              misfits = Misfits(lawForm());
                              lawForm()->CancelBtn()->click();
                          })},
                          [&] { return DispatchInterfaceCommand(law->ClassType(), record); });
    EXPECT_EQ(misfits, "") << "reflection law";
}

}  // namespace
