/*
 * Builds the parts that editor forms share: a caption column, an Ok/Cancel row, a
 * Reset/Apply/Close row and a record list sized to fit, plus a key filter that keeps line edits to
 * real or integer numbers. The filter is an event filter whose QObject parent is its edit. It
 * checks each typed key with a rule, applied to the text as it would be once the selection is
 * removed. Paste shortcuts, the context menu's Paste, middle-button selection paste and committed
 * input-method text all go through Type, which inserts the whole text or none of it.
 * FilterRealKeys and FilterIntegerKeys attach the two rules.
 */
#include "viewer3d/editors/EditorParts.h"

#include "viewer3d/admin/SDepositoryComponent.h"
#include "viewer3d/caption/SFlatCaption.h"
#include "viewer3d/forms/FormParts.h"

#include "engine3d/scene/SCustom3D.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDialog>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include <memory>

std::string PropertiesCaption(TSCustomConstruction3D* Construction)
{
    // A null construction gives just " : Properties".
    return (Construction ? Construction->Name() : std::string()) + " : Properties";
}

QVBoxLayout* CaptionColumn(QWidget* Form, TSFlatCaption*& Caption, std::initializer_list<TSFlatCaptionCommand> Buttons)
{
    auto* column = new QVBoxLayout(Form);
    column->setContentsMargins(0, 0, 0, 0);
    // With SetFixedSize the form takes the layout's size hint and cannot be resized.
    column->setSizeConstraint(QLayout::SetFixedSize);
    Caption = new TSFlatCaption(Form);
    Caption->ShowButtons(Buttons);
    Caption->setFixedHeight(kCaptionHeight);
    column->addWidget(Caption);
    return column;
}

void AddOkCancel(QVBoxLayout* Column, QDialog* Dialog, QPushButton*& Ok, QPushButton*& Cancel)
{
    auto* panel = new QHBoxLayout();
    panel->setContentsMargins(8, 4, 8, 8);
    panel->addStretch(1);
    Ok = new QPushButton("Ok", Dialog);
    Cancel = new QPushButton("Cancel", Dialog);
    Ok->setDefault(true);
    panel->addWidget(Ok);
    panel->addWidget(Cancel);
    Column->addLayout(panel);
    // These codes are what exec returns: 1 equals QDialog::Accepted, while 2 is neither Accepted
    // nor Rejected (0).
    QObject::connect(Ok, &QPushButton::clicked, Dialog, [Dialog] { Dialog->done(1); });
    QObject::connect(Cancel, &QPushButton::clicked, Dialog, [Dialog] { Dialog->done(2); });
}

TSDepositoryComponent* NewRecordList(QWidget* Parent)
{
    auto* component = new TSDepositoryComponent(Parent);
    component->setObjectName("SDepositoryComponent1");
    TSDepositoryMetrics metrics = component->Metrics();
    metrics.BevelPos = 135;
    component->SetMetrics(metrics);
    constexpr int kWidth = 256, kHeight = 128;
    // What the record list needs for a new record's name, its frame included.
    QListWidget probe;
    probe.setFont(component->RecordList()->font());
    probe.addItem(QString::fromUtf8(kNoNamedRecord));
    // A throwaway list in the record list's font measures the placeholder name plus both sides of
    // the frame.
    const int need = probe.sizeHintForColumn(0) + 2 * probe.frameWidth();
    const int has = LayoutControls(metrics, kWidth, kHeight, 0, 0, 0).RecordList.width();
    // The list grows only by the shortfall: if 270 is needed and the list has 250, the width
    // becomes 276; if it has enough, the width stays 256.
    component->setFixedSize(kWidth + std::max(0, need - has), kHeight);
    return component;
}

void DetachRecordList(TSDepositoryComponent* List)
{
    // The handlers are cleared first, so resetting the construction and depository afterwards
    // cannot reach them.
    List->OnChange = nullptr;
    List->OnCurrentRecordChange = nullptr;
    List->SetConstruction(nullptr);
    List->SetDepository(nullptr);
}

TSEditorButtons AddEditorButtons(QVBoxLayout* Column, QWidget* Form)
{
    TSEditorButtons b;
    auto* panel = new QHBoxLayout();
    panel->setContentsMargins(4, 0, 4, 4);
    b.Reset = new QPushButton("Reset", Form);
    b.Apply = new QPushButton("Apply", Form);
    b.Close = new QPushButton("Close", Form);
    b.Reset->setObjectName("ResetBtn");
    b.Apply->setObjectName("ApplyBtn");
    b.Close->setObjectName("CloseBtn");
    panel->addWidget(b.Reset);
    panel->addStretch(1);
    panel->addWidget(b.Apply);
    panel->addWidget(b.Close);
    Column->addLayout(panel);
    // Apply starts disabled; nothing in this file enables it.
    b.Apply->setEnabled(false);
    return b;
}

bool AcceptRealKey(const std::string& Text, char Key, std::size_t MaxLength)
{
    // Backspace is always accepted by this rule.
    if (Key == kBackspace)
        return true;
    const bool digit = Key >= '0' && Key <= '9';
    if (!digit && Key != '-' && Key != '.')
        return false;
    if (Text.size() > MaxLength)
        return false;
    // At most one minus sign and one decimal point.
    if ((Key == '-' || Key == '.') && Text.find(Key) != std::string::npos)
        return false;
    return true;
}

bool AcceptIntegerKey(const std::string& Text, char Key, std::size_t Limit)
{
    if (Key == kBackspace)
        return true;
    if (Key < '0' || Key > '9')
        return false;
    // With Limit 3, "12" takes another digit and "123" does not.
    return Text.size() < Limit;
}

TSKeyFilter::TSKeyFilter(QLineEdit* Edit, Rule Accept) : QObject(Edit), m_edit(Edit), m_accept(std::move(Accept))
{
    // Drops are turned off because this filter does not check dropped text.
    Edit->setAcceptDrops(false);
    Edit->installEventFilter(this);
}

namespace {

// A character as the rules see it; 0 for one that is no typed character.
char TypedKey(QChar C)
{
    const char16_t u = C.unicode();
    if (u < 32 || u == 127)
        return 0;  // Return, Tab, Escape, Delete, line breaks: not typed characters
    // Characters outside ASCII reach the rules as '\x7f' instead of being skipped as untyped.
    return u < 128 ? char(u) : '\x7f';
}

}  // namespace

bool TSKeyFilter::Accepts(char Key) const
{
    // A typed key replaces the selection.
    QString text = m_edit->text();
    if (m_edit->hasSelectedText())
        text.remove(m_edit->selectionStart(), m_edit->selectedText().size());
    return m_accept(text.toStdString(), Key);
}

void TSKeyFilter::Type(const QString& Text)
{
    if (m_edit->isReadOnly())
        return;
    // Whole or not at all: a text cut or stripped to fit would be another number.
    QString typed = m_edit->text();
    int at = m_edit->cursorPosition();
    if (m_edit->hasSelectedText()) {
        at = m_edit->selectionStart();
        typed.remove(at, m_edit->selectedText().size());
    }
    QString taken;
    // For the text "3.14" followed by a line break, the break is skipped and "3.14" goes in. For
    // "3a", the rule refuses 'a' and nothing is inserted.
    for (const QChar c : Text) {
        const char key = TypedKey(c);
        if (key == 0)
            continue;
        if (!m_accept(typed.toStdString(), key))
            return;
        typed.insert(at++, c);
        taken += c;
    }
    // insert replaces the selection and moves the cursor, matching the text built above.
    m_edit->insert(taken);
}

void TSKeyFilter::ContextMenu(const QPoint& Global)
{
    std::unique_ptr<QMenu> menu(m_edit->createStandardContextMenu());
    // The edit's own Paste, found by the edit's own text for it, pastes as typed.
    const QString paste = QCoreApplication::translate("QLineEdit", "&Paste");
    for (QAction* action : menu->actions())
        if (action->text().section(QLatin1Char('\t'), 0, 0) == paste) {
            // The edit's own paste slot is cut off, so this action pastes only through Type.
            QObject::disconnect(action, nullptr, m_edit, nullptr);
            connect(action, &QAction::triggered, this, [this] { Type(QGuiApplication::clipboard()->text()); });
        }
    menu->exec(Global);
}

bool TSKeyFilter::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Watched != m_edit)
        return false;
    switch (Event->type()) {
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(Event);
        // Pasting is checked before the key's text and is swallowed, so the edit never pastes
        // unchecked text.
        if (key->matches(QKeySequence::Paste)) {
            Type(QGuiApplication::clipboard()->text());
            return true;
        }
        if (key->key() == Qt::Key_Backspace)
            return !Accepts(kBackspace);
        const QString text = key->text();
        if (text.isEmpty())
            return false;
        const char c = TypedKey(text.at(0));
        // Keys with no typed character, such as arrows, Return or Delete, pass through to the
        // edit.
        return c != 0 && !Accepts(c);
    }
    case QEvent::ContextMenu:
        ContextMenu(static_cast<QContextMenuEvent*>(Event)->globalPos());
        return true;
    case QEvent::MouseButtonRelease:
        // The selection's text, as the middle button pastes it.
        if (static_cast<QMouseEvent*>(Event)->button() == Qt::MiddleButton) {
            // The click is swallowed even where there is no selection clipboard, so the edit's own
            // middle-button paste never runs.
            if (QGuiApplication::clipboard()->supportsSelection())
                Type(QGuiApplication::clipboard()->text(QClipboard::Selection));
            return true;
        }
        return false;
    case QEvent::InputMethod: {
        auto* method = static_cast<QInputMethodEvent*>(Event);
        // While a composition is in progress the edit handles the event; only a final commit is
        // checked.
        if (method->commitString().isEmpty() || !method->preeditString().isEmpty())
            return false;
        Type(method->commitString());
        return true;
    }
    default:
        return false;
    }
}

void FilterRealKeys(QLineEdit* Edit)
{
    // The filter is not deleted here; its parent, the edit, owns it.
    new TSKeyFilter(Edit, [](const std::string& Text, char Key) { return AcceptRealKey(Text, Key); });
}

void FilterIntegerKeys(QLineEdit* Edit, std::size_t Limit)
{
    new TSKeyFilter(Edit, [Limit](const std::string& Text, char Key) { return AcceptIntegerKey(Text, Key, Limit); });
}
