/*
 * Keeps a caption bar's colour table, its per-state button pictures, the buttons themselves and
 * the list that owns them. Each setter ignores an unchanged value; otherwise it passes the change
 * to the linked TSFlatCaptionCore. Colour changes repaint the whole bar, while picture and text
 * changes redraw one button. Geometry, visibility and list changes rearrange and redraw every
 * button. Visibility, enabling and command changes also ask the bar to refresh the form style,
 * because its minimize and maximize permissions are read from those three settings. Every state
 * change is reported to the bar, and the bar decides whether a release runs the button's command.
 */
#include "viewer3d/caption/FlatCaptionButtons.h"

#include "viewer3d/caption/FlatCaptionCore.h"

#include <QMenu>

// ---- colours and pictures ----

plat::ColorRef TSFlatCaptionColors::Color(int Index) const
{
    return Index >= 0 && Index < kCount ? m_colors[Index] : 0;
}

void TSFlatCaptionColors::SetColor(int Index, plat::ColorRef Value)
{
    // An unchanged value returns before any repaint, so setting the same colour again costs
    // nothing.
    if (Index < 0 || Index >= kCount || m_colors[Index] == Value)
        return;
    m_colors[Index] = Value;
    if (m_bar)
        m_bar->RepaintBar();
}

void TSFlatCaptionColors::Assign(const TSFlatCaptionColors& Source)
{
    // Repaints even when every colour already matched.
    m_colors = Source.m_colors;
    if (m_bar)
        m_bar->RepaintBar();
}

std::int32_t TSFlatCaptionButtonImages::Image(int State) const
{
    return State >= 0 && State < kCount ? m_images[State] : -1;
}

void TSFlatCaptionButtonImages::SetImage(int State, std::int32_t Value)
{
    if (State < 0 || State >= kCount || m_images[State] == Value)
        return;
    m_images[State] = Value;
    if (m_button)
        m_button->Invalidate();
}

void TSFlatCaptionButtonImages::Assign(const TSFlatCaptionButtonImages& Source)
{
    m_images = Source.m_images;
    if (m_button)
        m_button->Invalidate();
}

// ---- buttons ----

TSFlatCaptionButton::TSFlatCaptionButton(TSFlatCaptionCore* Bar) : m_bar(Bar) {}

TSFlatCaptionButton::~TSFlatCaptionButton() = default;

QMenu* TSFlatCaptionButton::PopupMenu() const
{
    return m_popupMenu;
}

void TSFlatCaptionButton::SetPopupMenu(QMenu* Menu)
{
    m_popupMenu = Menu;
}

int TSFlatCaptionButton::State() const
{
    // A disabled button reports 0 whatever its other flags are. Otherwise Down outranks Fixed, and
    // In adds one. An enabled, down, hovered button gives 5 + 1 = 6 (fbsDownIn); a fixed,
    // unhovered one gives 3 (fbsFixedOut).
    if (!m_enabled)
        return fbsDisable;
    const int base = m_down ? fbsDownOut : m_fixed ? fbsFixedOut : fbsFreeOut;
    return base + (m_in ? 1 : 0);
}

void TSFlatCaptionButton::Invalidate()
{
    // Nothing is drawn while the bar is not hooked to its window; the change shows at the next
    // full paint.
    if (m_bar && m_bar->Hooked())
        m_bar->InvalidateBar(Rect);
}

void TSFlatCaptionButton::Relayout()
{
    // Any button's size or position moves the others and the text area, so the whole bar is
    // rearranged and invalidated, not just this button.
    if (m_bar && m_bar->Hooked()) {
        m_bar->Arrange();
        m_bar->InvalidateBar(plat::Rect{0, 0, m_bar->BarWidth(), m_bar->BarHeight()});
    }
}

// Field is one of this button's own geometry members, passed by reference so that the five
// geometry setters share this compare-and-relayout step.
void TSFlatCaptionButton::SetGeometry(std::int32_t& Field, std::int32_t Value)
{
    if (Field == Value)
        return;
    Field = Value;
    Relayout();
}

void TSFlatCaptionButton::SetText(const std::string& Value)
{
    if (m_text == Value)
        return;
    m_text = Value;
    // Text only draws when TextPos is not fctNone, so a text change on such a button skips the
    // redraw.
    if (m_textPos != fctNone)
        Invalidate();
}

void TSFlatCaptionButton::SetVisible(bool Value)
{
    if (m_visible == Value)
        return;
    m_visible = Value;
    Relayout();
    // AllowsMinimize and AllowsMaximize count only visible, enabled buttons with these commands,
    // so the form style must follow this change.
    if (m_bar && (m_command == fccMaximize || m_command == fccMinimize))
        m_bar->UpdateFormStyle();
}

void TSFlatCaptionButton::SetEnabled(bool Value)
{
    if (m_enabled == Value)
        return;
    m_enabled = Value;
    Invalidate();
    if (m_bar && (m_command == fccMaximize || m_command == fccMinimize))
        m_bar->UpdateFormStyle();
}

void TSFlatCaptionButton::SetCheckButton(bool Value)
{
    if (m_checkButton == Value)
        return;
    m_checkButton = Value;
    // A plain button cannot stay fixed, so leaving check mode drops the fixed state. This goes
    // through SetState, which reports it to the bar.
    if (!Value)
        SetFixed(false);
}

void TSFlatCaptionButton::SetFlat(bool Value)
{
    if (m_flat == Value)
        return;
    m_flat = Value;
    Invalidate();
}

void TSFlatCaptionButton::SetTextPos(TSFlatCaptionTextPos Value)
{
    if (m_textPos == Value)
        return;
    m_textPos = Value;
    Invalidate();
}

void TSFlatCaptionButton::SetCommand(TSFlatCaptionCommand Value)
{
    if (m_command == Value)
        return;
    m_command = Value;
    // Changing the command can add or remove a minimize or maximize button as far as the form
    // style sees.
    if (m_bar)
        m_bar->UpdateFormStyle();
}

void TSFlatCaptionButton::SetState(bool In, bool Down, bool Fixed)
{
    if (In == m_in && Down == m_down && Fixed == m_fixed)
        return;
    // Worked out before the fields change: a release is Down going from true to false, whatever In
    // is.
    const bool released = m_down && !Down;
    m_in = In;
    m_down = Down;
    m_fixed = Fixed;
    Invalidate();
    // Reported after the redraw request. The bar may run the button's command here, so nothing
    // follows the call.
    if (m_bar)
        m_bar->ButtonStateChanged(*this, released);
}

void TSFlatCaptionButton::Assign(const TSFlatCaptionButton& Source)
{
    if (&Source == this)
        return;
    // Every setting except m_bar is copied. The fields are written directly, so there is no
    // repaint or bar report per field; the single Relayout at the end covers them all.
    m_text = Source.m_text;
    m_hint = Source.m_hint;
    m_tag = Source.m_tag;
    m_visible = Source.m_visible;
    m_enabled = Source.m_enabled;
    m_in = Source.m_in;
    m_down = Source.m_down;
    m_checkButton = Source.m_checkButton;
    m_fixed = Source.m_fixed;
    m_flat = Source.m_flat;
    m_width = Source.m_width;
    m_height = Source.m_height;
    m_top = Source.m_top;
    m_spacing = Source.m_spacing;
    m_position = Source.m_position;
    Rect = Source.Rect;
    m_command = Source.m_command;
    m_textPos = Source.m_textPos;
    // The picture table's Assign invalidates this button itself.
    m_images.Assign(Source.m_images);
    // The menu is shared, not copied: both buttons then point at the same QMenu.
    m_popupMenu = Source.m_popupMenu;
    Relayout();
}

TSFlatCaptionButton* TSFlatCaptionButtonList::Items(int Index) const
{
    return Index >= 0 && Index < Count() ? m_items[std::size_t(Index)].get() : nullptr;
}

TSFlatCaptionButton* TSFlatCaptionButtonList::Add(std::int32_t Position)
{
    m_items.push_back(std::make_unique<TSFlatCaptionButton>(m_bar));
    TSFlatCaptionButton* button = m_items.back().get();
    // SetPosition only relayouts when the position differs from the default 0 and the bar is
    // hooked, so the Arrange below runs in every case.
    button->SetPosition(Position);
    if (m_bar) {
        m_bar->Arrange();
        m_bar->InvalidateBar(plat::Rect{0, 0, m_bar->BarWidth(), m_bar->BarHeight()});
    }
    return button;
}

void TSFlatCaptionButtonList::Clear()
{
    // Destroys every button the list owns; pointers taken earlier from Items no longer point at
    // live buttons.
    m_items.clear();
    Update();
}

void TSFlatCaptionButtonList::Assign(const TSFlatCaptionButtonList& Source)
{
    if (&Source == this)
        return;
    // The copies are built in a separate vector and moved in at the end, so the old buttons are
    // destroyed only at that move.
    std::vector<std::unique_ptr<TSFlatCaptionButton>> items;
    for (const auto& from : Source.m_items) {
        // Built unlinked, so each copy's Relayout inside Assign does nothing; linking to this
        // list's bar follows.
        items.push_back(std::make_unique<TSFlatCaptionButton>(nullptr));
        items.back()->Assign(*from);
        items.back()->SetBar(m_bar);
    }
    m_items = std::move(items);
    Update();
}

void TSFlatCaptionButtonList::Update()
{
    // Relinks every button before the bar rearranges, so each one reports to this list's bar.
    for (auto& item : m_items)
        item->SetBar(m_bar);
    if (m_bar) {
        m_bar->Arrange();
        m_bar->UpdateFormStyle();
        m_bar->InvalidateBar(plat::Rect{0, 0, m_bar->BarWidth(), m_bar->BarHeight()});
    }
}
