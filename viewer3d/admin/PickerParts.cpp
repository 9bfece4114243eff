/*
 * Builds and runs modal picker dialogs. BuildPicker stacks a flat caption, the caller's body and a
 * right-aligned Ok/Cancel row in the dialog; Ok ends it with 1 and Cancel with 2. The double-click
 * helpers also end it with 1. RunListPicker fills a list, runs the dialog and turns a result of 1
 * into the chosen row.
 */
#include "viewer3d/admin/PickerParts.h"

#include "viewer3d/caption/SFlatCaption.h"
#include "viewer3d/forms/FormParts.h"

#include <QCursor>
#include <QDialog>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

TSPickerParts BuildPicker(QDialog* Form, const std::string& Text, QWidget* Body)
{
    TSPickerParts parts;
    Form->setWindowTitle(QString::fromStdString(Text));
    // Zero margins and spacing keep the caption flush with the dialog's edges. The body is added
    // with stretch 1, so it takes all spare height.
    auto* column = new QVBoxLayout(Form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    parts.Caption = new TSFlatCaption(Form);
    parts.Caption->SetText(Text);
    parts.Caption->ShowButtons({fccClose});
    parts.Caption->setFixedHeight(kCaptionHeight);
    column->addWidget(parts.Caption);
    column->addWidget(Body, 1);
    auto* panel = new QHBoxLayout();
    panel->setContentsMargins(4, 4, 8, 4);
    panel->setSpacing(4);
    // The leading stretch pushes both buttons to the right edge.
    panel->addStretch(1);
    parts.Ok = new QPushButton("Ok", Form);
    parts.Cancel = new QPushButton("Cancel", Form);
    // Ok is the default button, so pressing Enter confirms the dialog.
    parts.Ok->setDefault(true);
    panel->addWidget(parts.Ok);
    panel->addWidget(parts.Cancel);
    column->addLayout(panel);
    // Result 1 is the only confirm that RunListPicker accepts; 2, or any other exec result, counts
    // as a cancel.
    QObject::connect(parts.Ok, &QPushButton::clicked, Form, [Form] { Form->done(1); });
    QObject::connect(parts.Cancel, &QPushButton::clicked, Form, [Form] { Form->done(2); });
    return parts;
}

void ConfirmOnDoubleClick(QDialog* Form, QListWidget* List)
{
    QObject::connect(List, &QListWidget::itemDoubleClicked, Form, [Form] { Form->done(1); });
}

void ConfirmOnLabelDoubleClick(QDialog* Form, QTreeWidget* Tree)
{
    QObject::connect(Tree, &QTreeWidget::itemDoubleClicked, Form, [Form, Tree](QTreeWidgetItem* Item) {
        // A double-click confirms only if the item under the cursor at that moment is the clicked
        // item itself.
        const QPoint at = Tree->viewport()->mapFromGlobal(QCursor::pos());
        if (Item != nullptr && Tree->itemAt(at) == Item)
            Form->done(1);
    });
}

std::optional<int> RunListPicker(QDialog* Form, QListWidget* List, const std::vector<std::string>& Lines,
                                 int Preselect)
{
    List->clear();
    for (const std::string& line : Lines)
        List->addItem(QString::fromStdString(line));
    List->setCurrentRow(Preselect);
    if (Form->exec() != 1)
        return std::nullopt;
    const int row = List->currentRow();
    // A confirm with no valid current row answers -1, not nullopt. For example, Ok pressed with
    // nothing selected gives -1, while Cancel gives nullopt.
    return row >= 0 && row < int(Lines.size()) ? row : -1;
}
