#pragma once
// Pieces shared by the property editors: the key filters of their number
// edits and a Qt event filter that applies one to an edit, the caption, the
// hand-over of a depository's event to its window's thread, and what a
// depository does with its modeless editor window.

#include "viewer3d/caption/FlatCaptionButtons.h"
#include "viewer3d/project/HcProject3D.h"

#include "engine3d/model/SGeneral.h"
#include "platform/threads/GuiThread.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <type_traits>

class QDialog;
class QLineEdit;
class QPoint;
class QPushButton;
class QString;
class QVBoxLayout;
class TSCustomConstruction3D;
class TSDepositoryComponent;
class TSFlatCaption;

// Key as the edits see it: the typed character, 8 for backspace.
inline constexpr char kBackspace = 8;

// Real numbers: digits, backspace, '-' and '.'; every key but backspace is
// refused once Text holds more than MaxLength characters; '-' and '.' only
// once each.
bool AcceptRealKey(const std::string& Text, char Key, std::size_t MaxLength = 12);
// Whole numbers: digits and backspace; every key but backspace is refused once
// Text holds Limit characters or more.
bool AcceptIntegerKey(const std::string& Text, char Key, std::size_t Limit);

// Drops the key presses of an edit that Accept refuses (Accept gets the
// edit's text without its selection, which the key replaces, and the key).
// Keys without a character pass, except backspace, which is offered as 8.
// Pasted text (the paste keys, the edit's menu, the middle button) and an
// input method's text go in as if typed, character by character, but whole:
// a text of which Accept would drop a character is refused, the edit left as
// it was. Dropped text is not taken.
class TSKeyFilter final : public QObject {
public:
    using Rule = std::function<bool(const std::string& Text, char Key)>;
    TSKeyFilter(QLineEdit* Edit, Rule Accept);

    // Text into the edit at its cursor as typed keys.
    void Type(const QString& Text);

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    bool Accepts(char Key) const;
    void ContextMenu(const QPoint& Global);

    QLineEdit* m_edit;
    Rule m_accept;
};

// Installs the real-number filter (AcceptRealKey) on Edit.
void FilterRealKeys(QLineEdit* Edit);
// Installs the whole-number filter (AcceptIntegerKey with Limit) on Edit.
void FilterIntegerKeys(QLineEdit* Edit, std::size_t Limit);

// "<name> : Properties", the caption of a construction's editor.
std::string PropertiesCaption(TSCustomConstruction3D* Construction);

// The window's column: the caption bar with the standard Buttons at its top;
// the window takes the column's size.
QVBoxLayout* CaptionColumn(QWidget* Form, TSFlatCaption*& Caption, std::initializer_list<TSFlatCaptionCommand> Buttons);
// A modal editor's bottom row on Column: Ok (the default, answers 1) and
// Cancel (answers 2) at the right.
void AddOkCancel(QVBoxLayout* Column, QDialog* Dialog, QPushButton*& Ok, QPushButton*& Cancel);
// The editors' record list: the depository component, wide enough that its
// record list shows a new record's name whole, without scrolling sideways.
TSDepositoryComponent* NewRecordList(QWidget* Parent);
// Unties the record list from its editor and from the records it shows.
void DetachRecordList(TSDepositoryComponent* List);
// The editors' bottom row on Column: Reset at the left, Apply and Close at the
// right; Apply starts disabled.
struct TSEditorButtons {
    QPushButton* Reset = nullptr;
    QPushButton* Apply = nullptr;
    QPushButton* Close = nullptr;
};
TSEditorButtons AddEditorButtons(QVBoxLayout* Column, QWidget* Form);

// Runs Act(Form) on the GUI thread: at once there, queued to Form from
// elsewhere (and dropped when Form is gone by then).
template <class F>
void OnGuiThread(QWidget* Form, F&& Act)
{
    if (plat::IsGuiThread()) {
        Act(Form);
        return;
    }
    QPointer<QWidget> form(Form);
    QMetaObject::invokeMethod(
        Form, [form, act = std::forward<F>(Act)]() mutable {
            if (form)
                act(form.data());
        },
        Qt::QueuedConnection);
}

// Window, a depository's editor just made, set up for Owner: its construction,
// a working copy of its records and the caption; shown when Visible.
template <class Form, class Depository>
void SetUpEditorForm(Form* Window, Depository* Owner, bool Visible)
{
    Window->SetDepository(Owner);
    Window->Component()->SetConstruction(Owner->Construction());
    Window->WorkingCopy()->Assign(Owner);
    Window->Caption()->SetText(PropertiesCaption(Owner->Construction()));
    Window->RestoreFormState(Visible);
}

// What a depository with a modeless editor window does with it. Owner keeps
// its window (Form(), SetForm()); the window edits a working copy of Owner
// (WorkingCopy()), which shares Owner's class but not its window.

// Edit: -1 unless Param is Owner's construction; otherwise its window is
// brought up, or made by Make when there is none.
template <class Depository, class Create>
std::int32_t EditInEditorForm(Depository* Owner, TSParam Param, Create&& Make)
{
    if (reinterpret_cast<TObject*>(Param) != static_cast<TObject*>(Owner->Construction()))
        return -1;
    if (auto* window = Owner->Form(); window == nullptr) {
        Make();
    } else {
        window->show();
        window->raise();
        window->activateWindow();
    }
    return 0;
}

// The construction's change of Code reaches the caption of Owner's window.
template <class Depository>
void FollowConstructionCaption(Depository* Owner, std::int32_t Code)
{
    auto* window = Owner->Form();
    if (window == nullptr || Owner->Construction() == nullptr || Code != ecChanged || window->WorkingCopy() == Owner)
        return;
    using Form = std::remove_pointer_t<decltype(window)>;
    const std::string text = PropertiesCaption(Owner->Construction());
    OnGuiThread(window, [text](QWidget* w) { static_cast<Form*>(w)->Caption()->SetText(text); });
}

// A drawing system's change or end of Code, seen by the working copy Owner:
// its window's record list shows the drawings again.
template <class Depository>
void RefreshEditorRecords(Depository* Owner, std::int32_t Code)
{
    auto* window = Owner->Form();
    if (window == nullptr || (Code != ecDestroying && Code != ecChanged) || window->WorkingCopy() != Owner)
        return;
    using Form = std::remove_pointer_t<decltype(window)>;
    OnGuiThread(window, [](QWidget* w) { static_cast<Form*>(w)->Component()->RefreshAll(); });
}

// Owner lets go of its window, freeing it unless Owner is its working copy.
template <class Depository>
void FreeEditorForm(Depository* Owner)
{
    auto* window = Owner->Form();
    if (window != nullptr && window->WorkingCopy() != Owner)
        delete window;  // its destructor clears Owner's window
    Owner->SetForm(nullptr);
}

// Before Owner is saved: where its window shows and its place in the stacking
// go into Owner's State; without a window it has no place in the stacking.
template <class Depository>
void KeepEditorFormState(Depository* Owner)
{
    auto* window = Owner->Form();
    if (window != nullptr && window->WorkingCopy() != Owner && plat::IsGuiThread()) {
        Owner->State.Left = window->x();
        Owner->State.Top = window->y();
        Owner->State.WindowOrder = WindowStackOrder(window);
    } else if (window == nullptr) {
        Owner->State.WindowOrder = 0;
    }
}

// Once Owner is linked: a window that was open when it was saved is made by
// Make (hidden) and given to the loading project, which shows it in its order.
template <class Depository, class Create>
void ReopenEditorForm(Depository* Owner, TSObjectsStream* Stream, Create&& Make)
{
    if (Owner->State.WindowOrder == 0 || Owner->Construction() == nullptr || Owner->Form() != nullptr ||
        !plat::IsGuiThread())
        return;
    if (auto* project = dynamic_cast<THalcyte3DProject*>(Stream->GetProject())) {
        Make();
        project->RegisterWindow(Owner->Form(), Owner->State.WindowOrder);
    }
}

// Sets a byte flag for a scope, restoring the previous value at its end.
struct TSFlagScope {
    std::uint8_t& Flag;
    std::uint8_t Was;
    explicit TSFlagScope(std::uint8_t& F) : Flag(F), Was(F) { Flag = 1; }
    ~TSFlagScope() { Flag = Was; }
    TSFlagScope(const TSFlagScope&) = delete;
    TSFlagScope& operator=(const TSFlagScope&) = delete;
};
