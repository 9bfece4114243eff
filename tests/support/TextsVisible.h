#pragma once
// What a user sees of a window's texts at the size it is shown at: each label, button,
// column of a list and the title, measured against the part of its widget that lies
// inside its window, and of the window that lies inside its screen.

#include <QAbstractButton>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTreeView>
#include <QWidget>
#include <sstream>
#include <string>

#include "platform/dialogs/DialogTemplate.h"
#include "platform/dialogs/WindowFit.h"

namespace testsupport {

// The part of w, in its own coordinates, inside each of its parents and, for its window,
// inside the free area of the window's screen.
inline QRect VisibleRect(const QWidget* w)
{
    QRect visible = w->rect();
    for (const QWidget* p = w; p != nullptr; p = p->parentWidget()) {
        if (p->isWindow()) {
            if (const QScreen* screen = p->screen()) {
                const QPoint at = p->mapToGlobal(QPoint(0, 0));
                const QRect onScreen = QRect(at, p->size()).intersected(screen->availableGeometry());
                visible &= QRect(w->mapFrom(p, onScreen.topLeft() - at), onScreen.size());
            }
            break;
        }
        const QWidget* parent = p->parentWidget();
        visible &= QRect(w->mapFrom(parent, QPoint(0, 0)), parent->size());
    }
    return visible;
}

// Whether shown is title as a window shows it: whole, or with the folders of its paths
// shortened in their middles ("…") where the screen is too narrow for it.
inline bool TitleShows(const QString& shown, const std::string& title)
{
    const QString full = QString::fromStdString(title);
    const QStringList parts = shown.split(QChar(0x2026));
    if (parts.size() == 1)
        return shown == full;
    if (!full.startsWith(parts.front()) || !full.endsWith(parts.back()))
        return false;
    qsizetype at = parts.front().size();
    for (qsizetype i = 1; i + 1 < parts.size(); ++i) {
        at = full.indexOf(parts[i], at);
        if (at < 0)
            return false;
        at += parts[i].size();
    }
    return at <= full.size() - parts.back().size();
}

// One line for the title of window when its caption bar, drawn by a window manager, cuts
// it, or when the window's frame reaches past its screen.
inline std::string HiddenTitle(const QWidget* window)
{
    std::ostringstream out;
    const QString title = window->windowTitle();
    const int need = plat::CaptionWidthNeeded(window->font(), title.toUtf8().constData());
    if (need > window->width())
        out << "  title \"" << title.toStdString() << "\": needs " << need << " px, has " << window->width() << "\n";
    if (const QScreen* screen = window->screen(); screen && !screen->availableGeometry().contains(window->frameGeometry()))
        out << "  window at (" << window->frameGeometry().x() << ", " << window->frameGeometry().y() << ") "
            << window->frameGeometry().width() << " x " << window->frameGeometry().height() << " leaves its screen\n";
    return out.str();
}

// One line for each text shown in window that does not show whole: labels (a wrapped one
// by its lines), push buttons, every entry of a list, and every cell and title of a list
// with columns; with
// the title's line when title is set.
inline std::string HiddenTexts(QWidget* window, bool title = true)
{
    std::ostringstream out;
    if (title)
        out << HiddenTitle(window);
    const auto check = [&](const QString& what, int need, int has) {
        if (need > has)
            out << "  " << what.toStdString() << ": needs " << need << " px, has " << has << "\n";
    };
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisible() || w->window() != window)
            continue;
        const QRect seen = VisibleRect(w);
        if (auto* label = qobject_cast<QLabel*>(w); label != nullptr && !label->text().isEmpty()) {
            const QString what = "label \"" + label->text() + "\"";
            if (label->wordWrap()) {
                check(what + " across", label->width(), seen.width());
                check(what + " down", label->heightForWidth(label->width()), seen.height());
            } else {
                check(what, label->sizeHint().width(), seen.width());
            }
        } else if (auto* button = qobject_cast<QPushButton*>(w); button != nullptr && !button->text().isEmpty()) {
            QStyleOptionButton option;
            option.initFrom(button);
            option.rect = seen;
            option.text = button->text();
            const int room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
            check("button \"" + button->text() + "\"", button->fontMetrics().horizontalAdvance(button->text()), room);
        } else if (auto* items = qobject_cast<QListView*>(w); items != nullptr && items->model() != nullptr) {
            // A list of one column (such as a file dialog's places): each entry whole.
            const int room = VisibleRect(items->viewport()).width();
            for (int row = 0; row < items->model()->rowCount(items->rootIndex()); ++row) {
                const QModelIndex index = items->model()->index(row, items->modelColumn(), items->rootIndex());
                if (!items->isRowHidden(row))
                    check("list entry \"" + index.data().toString() + "\"", items->sizeHintForIndex(index).width(),
                          room);
            }
        } else if (auto* list = qobject_cast<QTreeView*>(w); list != nullptr && list->model() != nullptr) {
            const QHeaderView* header = list->header();
            const QRect port = VisibleRect(list->viewport());
            const QModelIndex root = list->rootIndex();
            // Where the screen is too narrow for its window, a list may scroll across.
            const bool scrolls = window->width() >= plat::ScreenRoomAcross(window);
            for (int column = 0; column < header->count(); ++column) {
                if (header->isSectionHidden(column))
                    continue;
                // The part of the column the list's window shows.
                const int left = header->sectionViewportPosition(column);
                const int shown =
                    scrolls ? header->sectionSize(column)
                            : std::max(0, std::min(left + header->sectionSize(column), port.right() + 1) -
                                              std::max(left, port.left()));
                const QString name = list->model()->headerData(column, Qt::Horizontal).toString();
                if (!header->isHidden())
                    check("column title \"" + name + "\"", header->sectionSizeHint(column), shown);
                for (int row = 0; row < list->model()->rowCount(root); ++row) {
                    const QModelIndex index = list->model()->index(row, column, root);
                    const int indent = column == 0 && list->rootIsDecorated() ? list->indentation() : 0;
                    check("column \"" + name + "\" cell \"" + index.data().toString() + "\"",
                          list->sizeHintForIndex(index).width() + indent, shown);
                }
            }
        }
    }
    return out.str();
}

}  // namespace testsupport
