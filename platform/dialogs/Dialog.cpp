/*
 * Builds Qt dialogs from a template of controls, with each control kind mapped by one table row to
 * a factory, a frame rule and the notice it sends. The constructor makes every control and widens
 * the dialog units until each text fits, including any sample text listed for the same id. Only
 * then does it size the dialog, place the controls, group runs of radio buttons, record each
 * control by id and route its signal to a per-id handler map. Handlers are looked up when a signal
 * fires, so they can be set after construction, and DestroyWindow clears them all before the
 * widget is deleted later. Messages sent through the window handle reach a shared MessageHandler
 * through a weak pointer, and key, close, resize, show, hide and paint events forward to the
 * optional handlers.
 */
#include "platform/dialogs/Dialog.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QSizeGrip>
#include <QStyle>
#include <QTabWidget>

#include "platform/dialogs/CustomControl.h"
#include "platform/dialogs/WindowFit.h"

namespace plat {

namespace {

// What a control tells its dialog.
enum class Notice {
    None,
    Clicked,
    Changed,
    ListChange,
    TabChange
};

// One row of kControlKinds. make builds the widget, and notice picks the signal that Route
// connects, which Route casts to the widget type this row's factory returns.
struct ControlKindRow {
    ControlKind kind;
    QWidget* (*make)(const QString& label, unsigned style, QWidget* parent);
    bool framed;  // CS_SUNKEN and CS_BORDER give it a frame
    Notice notice;
};

QWidget* MakePushButton(const QString& label, unsigned, QWidget* parent)
{
    auto* button = new QPushButton(label, parent);
    // Enter belongs to the dialog, not to the focused button.
    button->setAutoDefault(false);
    return button;
}

// The label text is dropped and the button starts empty. SetButtonIcon can give it an icon sized
// to the button.
QWidget* MakeIconButton(const QString&, unsigned style, QWidget* parent)
{
    return MakePushButton(QString(), style, parent);
}

QWidget* MakeStatic(const QString& label, unsigned, QWidget* parent)
{
    auto* line = new QLabel(label, parent);
    line->setTextFormat(Qt::PlainText);
    return line;
}

// The ProgressBar row uses this factory, so its text lives in CustomControl and is read through
// Text and SetText.
QWidget* MakeOwnerDrawn(const QString&, unsigned, QWidget* parent)
{
    return new CustomControl(parent);
}

QWidget* MakeEdit(const QString& label, unsigned style, QWidget* parent)
{
    auto* edit = new QLineEdit(label, parent);
    // CS_READONLY and CS_NOBORDER are separate bits, so each can be set without the other.
    edit->setReadOnly(style & CS_READONLY);
    edit->setFrame(!(style & CS_NOBORDER));
    if ((style & CS_READONLY) && (style & CS_NOBORDER)) {
        // A read-only line without a frame reads as text on the dialog.
        QPalette palette = edit->palette();
        palette.setColor(QPalette::Base, palette.color(QPalette::Window));
        edit->setPalette(palette);
    }
    return edit;
}

QWidget* MakeRadioButton(const QString& label, unsigned, QWidget* parent)
{
    return new QRadioButton(label, parent);
}

QWidget* MakeGroupBox(const QString& label, unsigned, QWidget* parent)
{
    auto* box = new QGroupBox(label, parent);
    // A frame lies under the controls it groups and lets their clicks through.
    box->setAttribute(Qt::WA_TransparentForMouseEvents);
    box->lower();
    return box;
}

// The label text holds the items, one per line. An empty text gives an empty list, because
// splitting an empty QString would add one empty item.
QWidget* MakeDropDownList(const QString& items, unsigned, QWidget* parent)
{
    auto* list = new QComboBox(parent);
    list->setEditable(false);
    if (!items.isEmpty())
        list->addItems(items.split(u'\n'));
    return list;
}

QWidget* MakeTabControl(const QString&, unsigned, QWidget* parent)
{
    return new QTabWidget(parent);
}

QWidget* MakeCheckBox(const QString& label, unsigned, QWidget* parent)
{
    return new QCheckBox(label, parent);
}

QWidget* MakeSizeGrip(const QString&, unsigned, QWidget* parent)
{
    return new QSizeGrip(parent);
}

// One row per control kind, in the order of ControlKind.
constexpr ControlKindRow kControlKinds[] = {
    {ControlKind::PushButton, &MakePushButton, false, Notice::Clicked},
    {ControlKind::Static, &MakeStatic, true, Notice::None},
    {ControlKind::ProgressBar, &MakeOwnerDrawn, true, Notice::None},
    {ControlKind::Edit, &MakeEdit, false, Notice::Changed},
    {ControlKind::IconButton, &MakeIconButton, false, Notice::Clicked},
    {ControlKind::RadioButton, &MakeRadioButton, false, Notice::Clicked},
    {ControlKind::GroupBox, &MakeGroupBox, false, Notice::None},
    {ControlKind::DropDownList, &MakeDropDownList, false, Notice::ListChange},
    {ControlKind::TabControl, &MakeTabControl, false, Notice::TabChange},
    {ControlKind::CheckBox, &MakeCheckBox, false, Notice::Clicked},
    {ControlKind::SizeGrip, &MakeSizeGrip, false, Notice::None},
};

// Because this runs at compile time, a row placed out of the enum's order fails the build instead
// of RowOf returning another kind's row.
constexpr bool RowsInKindOrder()
{
    for (std::size_t i = 0; i < std::size(kControlKinds); ++i)
        if (static_cast<std::size_t>(kControlKinds[i].kind) != i)
            return false;
    return true;
}
static_assert(RowsInKindOrder(), "one row per control kind, in the enum's order");

// Relies on RowsInKindOrder: a kind's numeric value is its row's index.
const ControlKindRow& RowOf(ControlKind kind)
{
    return kControlKinds[static_cast<std::size_t>(kind)];
}

// What QLineEdit keeps free on either side of its text, inside its frame.
constexpr int kLineEditMargin = 2;

// Pixels across that control, made for its row, needs to show text whole; 0 for a kind
// whose text is not measured (lists, tabs, owner-drawn controls).
int WidthNeeded(ControlKind kind, QWidget* control, const QString& text)
{
    // An empty text needs no width, whatever the kind.
    if (text.isEmpty())
        return 0;
    const QFontMetrics metrics(control->font());
    // For multi-line text only the widest line counts, so "OK\nCancel" is measured by "Cancel".
    int widest = 0;
    for (const QString& line : text.split(u'\n'))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    QStyle* style = control->style();
    const int frame = style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, control);
    switch (kind) {
    case ControlKind::Static: {
        // The label's own measure: its frame and the indent a framed label keeps.
        auto* label = static_cast<QLabel*>(control);
        // A label's sizeHint follows the text it holds. Other text, such as a sample, is set
        // briefly to measure it and then the kept text is put back.
        if (label->text() == text)
            return label->sizeHint().width();
        const QString kept = label->text();
        label->setText(text);
        const int need = label->sizeHint().width();
        label->setText(kept);
        return need;
    }
    // sizeHint measures the text the control holds now, not the text passed in.
    case ControlKind::CheckBox:
    case ControlKind::RadioButton:
        // Indicator, spacing and text.
        return control->sizeHint().width();
    case ControlKind::GroupBox:
        return control->minimumSizeHint().width();
    case ControlKind::PushButton:
        // For example, a widest line of 40, a button margin of 6 and a frame of 1 need 40 + 2 × (6
        // + 1) = 54 pixels.
        return widest + 2 * (style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, control) + frame);
    case ControlKind::Edit:
        // With a frame of 1, a widest line of 40 needs 40 + 2 × (1 + 2) + 1 = 47 pixels. A
        // frameless edit needs 45.
        return widest + 2 * ((static_cast<QLineEdit*>(control)->hasFrame() ? frame : 0) + kLineEditMargin) + 1;
    default:
        return 0;
    }
}

}  // namespace

QWidget* MakeControl(ControlKind kind, unsigned style, const char* text, QWidget* parent)
{
    // A null text becomes an empty label.
    const ControlKindRow& row = RowOf(kind);
    QWidget* control = row.make(QString::fromUtf8(text ? text : ""), style, parent);
    // Only the Static and ProgressBar rows are framed, and only when their widget is a QFrame.
    // CS_SUNKEN wins over CS_BORDER, and a line width of 1 is set even when neither bit is given.
    if (auto* frame = qobject_cast<QFrame*>(control); frame && row.framed) {
        if (style & CS_SUNKEN)
            frame->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        else if (style & CS_BORDER)
            frame->setFrameStyle(QFrame::Box | QFrame::Plain);
        frame->setLineWidth(1);
    }
    // CS_DISABLED and CS_HIDDEN are applied after the factory, so they hold for every kind.
    control->setEnabled(!(style & CS_DISABLED));
    control->setHidden(style & CS_HIDDEN);
    return control;
}

void SetButtonIcon(QWidget* button, const QIcon& icon)
{
    if (auto* push = qobject_cast<QAbstractButton*>(button)) {
        push->setIcon(icon);
        // The icon is a square that fits the shorter side less 6 pixels, never below 1. A 24×20
        // button gets a 14×14 icon, so the call only makes sense once the button has its size.
        const int side = std::max(1, std::min(push->width(), push->height()) - 6);
        push->setIconSize(QSize(side, side));
    }
}

Dialog::Dialog(const DialogTemplate& tmpl, QWidget* parent, DialogRole role)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_role(role)
{
    // A dialog is always made a window; a pane is made a child again before it is shown.
    if (role == DialogRole::Pane)
        setWindowFlags(Qt::Widget);
    // A missing font name gives an empty family, left to the SansSerif hint. A size of zero or
    // less falls back to 8 points.
    QFont font(QString::fromUtf8(tmpl.fontName ? tmpl.fontName : ""), tmpl.fontPoints > 0 ? tmpl.fontPoints : 8);
    font.setStyleHint(QFont::SansSerif);
    setFont(font);
    // Every WidenFor call must come before the first ToPixels conversion. The fixed size and all
    // geometry below use the widened units, and converting earlier would place controls by units
    // that later change.
    m_units = DialogBaseUnits::ForFont(font);
    if (tmpl.caption)
        setWindowTitle(QString::fromUtf8(tmpl.caption));
    // Every text of the template, the caption's too, must show whole in the font at hand.
    if (role == DialogRole::Window)
        m_units.WidenFor(CaptionWidthNeeded(font, tmpl.caption), tmpl.cx);

    // The controls are made in a first pass so that every text can be measured before any pixel
    // position is fixed.
    std::vector<QWidget*> made;
    made.reserve(tmpl.count);
    for (std::size_t i = 0; i < tmpl.count; ++i) {
        const ControlTemplate& row = tmpl.controls[i];
        QWidget* control = MakeControl(row.kind, row.style, row.text, this);
        made.push_back(control);
        m_units.WidenFor(WidthNeeded(row.kind, control, QString::fromUtf8(row.text ? row.text : "")), row.cx);
        // Sample texts listed under the same id are texts the control may show later, and they
        // widen the units as its own label does.
        for (std::size_t k = 0; k < tmpl.sampleCount; ++k)
            if (tmpl.samples[k].id == row.id)
                m_units.WidenFor(WidthNeeded(row.kind, control, QString::fromUtf8(tmpl.samples[k].text)), row.cx);
    }
    // The template's width and height, in dialog units, become the fixed pixel size.
    setFixedSize(m_units.ToPixelsX(tmpl.cx), m_units.ToPixelsY(tmpl.cy));

    QButtonGroup* radios = nullptr;
    for (std::size_t i = 0; i < tmpl.count; ++i) {
        const ControlTemplate& row = tmpl.controls[i];
        QWidget* control = made[i];
        int height = m_units.ToPixelsY(row.cy);
        // A drop-down list's row height is the dropped list's; the box itself is one line.
        if (row.kind == ControlKind::DropDownList)
            height = std::min(height, control->sizeHint().height());
        control->setGeometry(m_units.ToPixelsX(row.x), m_units.ToPixelsY(row.y), m_units.ToPixelsX(row.cx), height);
        if (row.kind == ControlKind::RadioButton) {
            // Radios of one group exclude each other; groups do not.
            if (!radios || (row.style & CS_GROUP)) {
                radios = new QButtonGroup(this);
                radios->setExclusive(true);
            }
            radios->addButton(static_cast<QRadioButton*>(control));
        } else {
            radios = nullptr;
        }
        // If an id repeats, the later control takes the map entry. Both controls' signals still
        // call the handler for that id.
        m_controls[row.id] = control;
        Route(row.id, row.kind, control);
    }

    // The lambda holds m_message only weakly, so the attached handle never keeps the handler
    // alive.
    std::weak_ptr<MessageHandler> weak = m_message;
    m_handle = WindowHandle::Attach(this, [this, weak](unsigned msg, WParam wp, LParam lp) -> LResult {
        // WM_NEXTDLGCTL with lp 0 moves focus: wp 0 steps to the next child, and any other value
        // steps back.
        if (msg == WM_NEXTDLGCTL && lp == 0) {
            focusNextPrevChild(wp == 0);
            return 0;
        }
        auto handler = weak.lock();
        // When no handler was set, or DestroyWindow emptied it, the message is answered with 0.
        if (!handler || !*handler)
            return 0;
        // A copy runs, since the handler may destroy the window and its own entry.
        MessageHandler run = *handler;
        return run(msg, wp, lp);
    });
}

Dialog::~Dialog()
{
    m_handle.Close();
}

void Dialog::Route(unsigned id, ControlKind kind, QWidget* control)
{
    // Notice None connects nothing. Clicked pairs only with QAbstractButton kinds, which is what
    // keeps the static_casts below valid.
    switch (RowOf(kind).notice) {
    case Notice::None:
        break;
    case Notice::Clicked:
        connect(static_cast<QAbstractButton*>(control), &QAbstractButton::clicked, this,
                [this, id] { CallHandler(m_clicked, id); });
        break;
    case Notice::Changed:
        connect(static_cast<QLineEdit*>(control), &QLineEdit::textChanged, this,
                [this, id] { CallHandler(m_changed, id); });
        break;
    case Notice::ListChange:
        // QComboBox::activated fires only on a user's choice. QTabWidget::currentChanged also
        // fires when code changes the tab.
        connect(static_cast<QComboBox*>(control), &QComboBox::activated, this,
                [this, id] { CallHandler(m_selChange, id); });
        break;
    case Notice::TabChange:
        connect(static_cast<QTabWidget*>(control), &QTabWidget::currentChanged, this,
                [this, id] { CallHandler(m_selChange, id); });
        break;
    }
}

void Dialog::CallHandler(const std::map<unsigned, std::function<void()>>& handlers, unsigned id)
{
    auto it = handlers.find(id);
    // An unknown id or an empty function does nothing.
    if (it != handlers.end() && it->second) {
        // A copy runs, since the handler may replace or destroy its own entry.
        std::function<void()> handler = it->second;
        handler();
    }
}

void Dialog::ReplaceControl(unsigned id, QWidget* widget)
{
    QWidget* old = Control(id);
    // A null widget, or the widget already stored under this id, changes nothing.
    if (!widget || widget == old)
        return;
    // The new widget takes the old one's place, visibility and stacking. It is not passed to
    // Route, so none of its signals reaches the id's handlers from here.
    widget->setParent(this);
    if (old) {
        widget->setGeometry(old->geometry());
        widget->setHidden(old->isHidden());
        widget->stackUnder(old);
        old->hide();
        // The old control is hidden at once and deleted when the event loop next runs.
        old->deleteLater();
    }
    m_controls[id] = widget;
}

void Dialog::GrowControl(unsigned id, int width, int height)
{
    QWidget* grown = Control(id);
    if (!grown)
        return;
    const QRect place = grown->geometry();
    // Controls only grow, never shrink: a smaller size gives 0, and 0 on both axes returns early.
    const int dx = std::max(0, width - place.width());
    const int dy = std::max(0, height - place.height());
    if (dx == 0 && dy == 0)
        return;
    for (QObject* child : children()) {
        auto* control = qobject_cast<QWidget*>(child);
        if (!control || control == grown || control->isWindow())
            continue;
        QRect r = control->geometry();
        // A control moves right only if it starts wholly right of the grown one, and down only if
        // wholly below it. A control at x 10, 50 wide, grown to 80 gives dx 30, so a sibling with
        // a left edge of 60 or more moves 30 pixels.
        r.translate(r.left() >= place.right() + 1 ? dx : 0, r.top() >= place.bottom() + 1 ? dy : 0);
        control->setGeometry(r);
    }
    grown->setGeometry(place.adjusted(0, 0, dx, dy));
    // The dialog grows by the same amounts, so controls pushed right or down stay inside it.
    setFixedSize(this->width() + dx, this->height() + dy);
}

QWidget* Dialog::Control(unsigned id) const
{
    auto it = m_controls.find(id);
    // An unknown id yields nullptr.
    return it == m_controls.end() ? nullptr : it->second.data();
}

std::string Dialog::ControlText(unsigned id) const
{
    // A null or unknown control matches no cast and gives an empty string. Qt text is returned as
    // UTF-8.
    QWidget* control = Control(id);
    if (auto* button = qobject_cast<QAbstractButton*>(control))
        return button->text().toStdString();
    if (auto* label = qobject_cast<QLabel*>(control))
        return label->text().toStdString();
    if (auto* edit = qobject_cast<QLineEdit*>(control))
        return edit->text().toStdString();
    if (auto* box = qobject_cast<QGroupBox*>(control))
        return box->title().toStdString();
    if (auto* custom = dynamic_cast<CustomControl*>(control))
        return custom->Text();
    return {};
}

void Dialog::SetControlText(unsigned id, const std::string& text)
{
    QWidget* control = Control(id);
    const QString value = QString::fromStdString(text);
    if (auto* button = qobject_cast<QAbstractButton*>(control))
        button->setText(value);
    else if (auto* label = qobject_cast<QLabel*>(control))
        label->setText(value);
    else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        edit->setText(value);
        // The cursor goes back to the start, so long text shows its beginning.
        edit->setCursorPosition(0);
    } else if (auto* box = qobject_cast<QGroupBox*>(control))
        box->setTitle(value);
    else if (auto* custom = dynamic_cast<CustomControl*>(control))
        custom->SetText(text);
}

void Dialog::ShowControl(unsigned id, int cmdShow)
{
    // Only SW_HIDE hides. Any other value shows the control.
    if (QWidget* control = Control(id))
        control->setHidden(cmdShow == SW_HIDE);
}

void Dialog::OnClicked(unsigned id, std::function<void()> handler)
{
    // Replaces any earlier handler for this id. It is found when the signal fires, so a handler
    // can be set after construction.
    m_clicked[id] = std::move(handler);
}

void Dialog::OnChanged(unsigned id, std::function<void()> handler)
{
    m_changed[id] = std::move(handler);
}

void Dialog::OnSelChange(unsigned id, std::function<void()> handler)
{
    m_selChange[id] = std::move(handler);
}

void Dialog::SetMessageHandler(MessageHandler handler)
{
    *m_message = std::move(handler);
}

// A window widens for its title to show whole.
void Dialog::SetTitle(const std::string& title)
{
    if (m_role == DialogRole::Window)
        ShowTitleWhole(this, QString::fromStdString(title));
    else
        setWindowTitle(QString::fromStdString(title));
}

void Dialog::AllowGrowth()
{
    // The current size becomes the minimum, and the maximum is lifted, so the dialog can only grow
    // from here.
    setMinimumSize(size());
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
}

void Dialog::DestroyWindow()
{
    // The handle is closed first, so no message reaches the handler while the handlers are
    // cleared.
    m_handle.Close();
    // The window is gone for its owner: nothing more reaches the handlers.
    m_clicked.clear();
    m_changed.clear();
    m_selChange.clear();
    m_paint = nullptr;
    m_size = nullptr;
    m_show = nullptr;
    m_ok = nullptr;
    m_cancel = nullptr;
    *m_message = nullptr;
    // The window is hidden now and deleted later from the event loop.
    hide();
    deleteLater();
}

void Dialog::Ok()
{
    // Without an Ok handler, Enter only hides the dialog.
    RunOrHide(m_ok);
}

void Dialog::Cancel()
{
    RunOrHide(m_cancel);
}

void Dialog::RunOrHide(std::function<void()> handler)
{
    // Run from a copy: the handler may drop the dialog's handlers while it runs.
    if (handler)
        handler();
    else
        hide();
}

void Dialog::keyPressEvent(QKeyEvent* event)
{
    if (m_role == DialogRole::Pane) {
        // Enter and Escape belong to the window the pane lies in.
        const int key = event->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
            // An ignored key event is passed on to the parent widget.
            event->ignore();
            return;
        }
        QWidget::keyPressEvent(event);
        return;
    }
    // Only plain or keypad Enter and Escape are taken. With Ctrl or another modifier they go to
    // QDialog like any other key.
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            Ok();
            return;
        case Qt::Key_Escape:
            Cancel();
            return;
        default:
            break;
        }
    }
    QDialog::keyPressEvent(event);
}

void Dialog::closeEvent(QCloseEvent* event)
{
    // The close box asks, as Escape does; the Cancel handler decides what happens. A
    // close it carried out is accepted, so that it does not hold up the application's
    // quit.
    event->ignore();
    Cancel();
    // The close is accepted only if the Cancel handler closed the handle or hid the dialog.
    // Otherwise the window stays open.
    if (!m_handle.IsWindow() || isHidden())
        event->accept();
}

void Dialog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    if (m_size) {
        // A copy runs, since the handler may replace its own entry.
        std::function<void(int, int)> handler = m_size;
        handler(event->size().width(), event->size().height());
    }
}

void Dialog::setVisible(bool visible)
{
    // A window shown before has its geometry set again before it reappears, and m_shownOnce
    // records a first show as a window.
    if (visible && m_shownOnce && isWindow() && !isVisible())
        setGeometry(geometry());
    QDialog::setVisible(visible);
    m_shownOnce = m_shownOnce || (visible && isWindow());
}

void Dialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (m_show) {
        std::function<void(bool)> handler = m_show;
        handler(true);
    }
}

void Dialog::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    if (m_show) {
        std::function<void(bool)> handler = m_show;
        handler(false);
    }
}

void Dialog::paintEvent(QPaintEvent* event)
{
    // Without a paint handler, QDialog paints as usual.
    if (!m_paint) {
        QDialog::paintEvent(event);
        return;
    }
    // The device context covers the whole dialog, and the handler runs from a copy, as the other
    // handlers do.
    DeviceContext dc(this, Rect{0, 0, width(), height()});
    std::function<void(DeviceContext&)> paint = m_paint;
    paint(dc);
}

}  // namespace plat
