#include "viewer3d/editors/EditorParts.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>

#include <memory>

bool AcceptRealKey(const std::string& Text, char Key, std::size_t MaxLength)
{
    if (Key == kBackspace)
        return true;
    const bool digit = Key >= '0' && Key <= '9';
    if (!digit && Key != '-' && Key != '.')
        return false;
    if (Text.size() > MaxLength)
        return false;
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
    return Text.size() < Limit;
}

TSKeyFilter::TSKeyFilter(QLineEdit* Edit, Rule Accept) : QObject(Edit), m_edit(Edit), m_accept(std::move(Accept))
{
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
    for (const QChar c : Text) {
        const char key = TypedKey(c);
        if (key != 0 && Accepts(key))
            m_edit->insert(QString(c));
    }
}

void TSKeyFilter::ContextMenu(const QPoint& Global)
{
    std::unique_ptr<QMenu> menu(m_edit->createStandardContextMenu());
    // The edit's own Paste, found by the edit's own text for it, pastes as typed.
    const QString paste = QCoreApplication::translate("QLineEdit", "&Paste");
    for (QAction* action : menu->actions())
        if (action->text().section(QLatin1Char('\t'), 0, 0) == paste) {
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
        return c != 0 && !Accepts(c);
    }
    case QEvent::ContextMenu:
        ContextMenu(static_cast<QContextMenuEvent*>(Event)->globalPos());
        return true;
    case QEvent::MouseButtonRelease:
        // The selection's text, as the middle button pastes it.
        if (static_cast<QMouseEvent*>(Event)->button() == Qt::MiddleButton) {
            if (QGuiApplication::clipboard()->supportsSelection())
                Type(QGuiApplication::clipboard()->text(QClipboard::Selection));
            return true;
        }
        return false;
    case QEvent::InputMethod: {
        auto* method = static_cast<QInputMethodEvent*>(Event);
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
    new TSKeyFilter(Edit, [](const std::string& Text, char Key) { return AcceptRealKey(Text, Key); });
}

void FilterIntegerKeys(QLineEdit* Edit, std::size_t Limit)
{
    new TSKeyFilter(Edit, [Limit](const std::string& Text, char Key) { return AcceptIntegerKey(Text, Key, Limit); });
}
