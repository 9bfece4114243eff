/*
 * Declares the value types behind a flat caption bar: numbered commands, text and picture
 * placements, bevel and border styles, the seven button states, colour slots, show states, system
 * command codes and hit-test results. It also declares the colour table, the per-state picture
 * table, the button and the button list that owns the buttons. The colour table, the picture table
 * and each button keep a raw pointer back to the bar or button they report changes to; a null
 * pointer means nothing is told. The bar lays buttons out by Position and sets their Rect. A
 * button's State, worked out from its flags, picks its picture and its colour slot.
 */
#pragma once
// The caption bar's buttons, their colours and pictures, and the numbers the
// bar works with: commands, text and picture places, bevels, borders, button
// states, colour indices, show states and hit codes. No widget involved.

#include "platform/paint/DeviceContext.h"

#include <QPointer>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QMenu;
class TSFlatCaptionCore;

// fccClose, fccMaximize, fccMinimize and fccHelp post system commands, and fccScreenPin toggles
// pinning. fccClose through fccScreenPin are the commands with shared pictures in
// SharedImageIndex, so their order matters.
enum TSFlatCaptionCommand : int {
    fccNone,
    fccMenu,
    fccClose,
    fccMaximize,
    fccMinimize,
    fccHelp,
    fccScreenPin,
    fccUser
};

// In FlatCaptionTextBox, fctNone centres the text and fctRight pushes it right. A button with
// fctNone does not redraw when its text changes.
enum TSFlatCaptionTextPos : int {
    fctNone,
    fctLeft,
    fctRight
};

// The first three values omit, tile or stretch the background picture. The nine after them are
// read as column (left, centre, right) times three plus row (top, middle, bottom), counted from
// fbmLeftTop, so their order must not change.
enum TSFlatCaptionBitmapPos : int {
    fbmNone,
    fbmCopy,
    fbmStretch,
    fbmLeftTop,
    fbmLeftMid,
    fbmLeftBottom,
    fbmCenterTop,
    fbmCenterMid,
    fbmCenterBottom,
    fbmRightTop,
    fbmRightMid,
    fbmRightBottom
};

enum TSFlatCaptionBevel : int {
    fbvNone,
    fbvRaised,
    fbvLowered
};

enum TSFlatCaptionBorder : int {
    fcbNone,
    fcbSingle,
    fcbDialog,
    fcbSizeable
};

// Button states, worked out whenever needed.
inline constexpr int fbsDisable = 0;
// These values index TSFlatCaptionButtonImages and, added to fclStateBase, the colour table.
// kGroupPosition in FlatCaptionCore.cpp also relies on this order.
inline constexpr int fbsFreeOut = 1;
inline constexpr int fbsFreeIn = 2;
inline constexpr int fbsFixedOut = 3;
inline constexpr int fbsFixedIn = 4;
inline constexpr int fbsDownOut = 5;
inline constexpr int fbsDownIn = 6;

// Colour indices.
inline constexpr int fclShade = 0;
inline constexpr int fclLight = 1;
inline constexpr int fclActive = 2;
inline constexpr int fclInactive = 3;
inline constexpr int fclTextActive = 4;
inline constexpr int fclTextInactive = 5;
// With the seven button states this gives slots 6 to 12, which is why the colour table holds 13
// entries.
inline constexpr int fclStateBase = 6;  // + button state

// Window show states as the caption asks them.
inline constexpr int fswHidden = 0;
// With fswHidden or fswMinimized the bar ignores the cursor and every hit test returns kHitNone.
inline constexpr int fswNormal = 1;
inline constexpr int fswMinimized = 2;
inline constexpr int fswMaximized = 3;

// System commands a button posts to its window.
enum : int {
    // These are the platform's system command codes; ExecuteCommand hands them to PostSysCommand.
    SC_CLOSE = 0xF060,
    SC_RESTORE = 0xF120,
    SC_MAXIMIZE = 0xF030,
    SC_MINIMIZE = 0xF020,
    SC_CONTEXTHELP = 0xF180
};

inline constexpr int kFlatCaptionHeight = 24;
// HitTest returns kHitNone outside the bar or while the bar is inactive, kHitText over the text
// area, a button's list index plus one over a button, and kHitElsewhere over the rest of the bar.
// kHitElsewhere lies far above any button index.
inline constexpr int kHitNone = -1;
inline constexpr int kHitText = 0;
inline constexpr int kHitElsewhere = 0x1000000;

class TSFlatCaptionColors final {
public:
    explicit TSFlatCaptionColors(TSFlatCaptionCore* Bar = nullptr) : m_bar(Bar) {}
    TSFlatCaptionColors(const TSFlatCaptionColors&) = delete;
    TSFlatCaptionColors& operator=(const TSFlatCaptionColors&) = delete;

    // One slot per fcl constant: six fixed slots plus one per button state.
    static constexpr int kCount = 13;
    // 0 outside 0 to 12.
    plat::ColorRef Color(int Index) const;
    // Ignored outside 0 to 12; a change repaints the bar.
    void SetColor(int Index, plat::ColorRef Value);
    void Assign(const TSFlatCaptionColors& Source);

private:
    // Not owned; while it is null, colour changes repaint nothing.
    TSFlatCaptionCore* m_bar = nullptr;
    std::array<plat::ColorRef, kCount> m_colors = {
        0x808080, 0xFFFFFF, 0xC0C0C0, 0xC0C0C0, 0x000000, 0x808080, 0x808080,
        0x000000, 0xFF0000, 0x000000, 0xFF0000, 0x000080, 0x000000,
    };
};

class TSFlatCaptionButton;

class TSFlatCaptionButtonImages final {
public:
    explicit TSFlatCaptionButtonImages(TSFlatCaptionButton* Button = nullptr) : m_button(Button) {}
    TSFlatCaptionButtonImages(const TSFlatCaptionButtonImages&) = delete;
    TSFlatCaptionButtonImages& operator=(const TSFlatCaptionButtonImages&) = delete;

    // One picture per button state, indexed by the fbs constants.
    static constexpr int kCount = 7;
    // -1 outside 0 to 6.
    std::int32_t Image(int State) const;
    // Ignored outside 0 to 6; a change invalidates the button.
    void SetImage(int State, std::int32_t Value);
    void Assign(const TSFlatCaptionButtonImages& Source);

private:
    // Not owned; set to the owning button by that button's member initializer.
    TSFlatCaptionButton* m_button = nullptr;
    // -1 in every slot by default, the same value Image returns for an index out of range.
    std::array<std::int32_t, kCount> m_images = {-1, -1, -1, -1, -1, -1, -1};
};

class TSFlatCaptionButton final {
public:
    explicit TSFlatCaptionButton(TSFlatCaptionCore* Bar = nullptr);
    ~TSFlatCaptionButton();
    TSFlatCaptionButton(const TSFlatCaptionButton&) = delete;
    TSFlatCaptionButton& operator=(const TSFlatCaptionButton&) = delete;

    TSFlatCaptionCore* Bar() const { return m_bar; }
    // Only relinks, with no layout or repaint; the list follows it with Arrange and a redraw.
    void SetBar(TSFlatCaptionCore* Bar) { m_bar = Bar; }

    const std::string& Text() const { return m_text; }
    void SetText(const std::string& Value);
    const std::string& Hint() const { return m_hint; }
    void SetHint(const std::string& Value) { m_hint = Value; }
    std::int32_t Tag() const { return m_tag; }
    void SetTag(std::int32_t Value) { m_tag = Value; }
    bool Visible() const { return m_visible; }
    void SetVisible(bool Value);
    bool Enabled() const { return m_enabled; }
    void SetEnabled(bool Value);
    bool In() const { return m_in; }
    bool Down() const { return m_down; }
    bool CheckButton() const { return m_checkButton; }
    void SetCheckButton(bool Value);
    bool Fixed() const { return m_fixed; }
    // Keeps In and Down, so the change goes through SetState and reaches the bar as a non-release.
    void SetFixed(bool Value) { SetState(m_in, m_down, Value); }
    bool Flat() const { return m_flat; }
    void SetFlat(bool Value);
    std::int32_t Width() const { return m_width; }
    void SetWidth(std::int32_t Value) { SetGeometry(m_width, Value); }
    std::int32_t Height() const { return m_height; }
    void SetHeight(std::int32_t Value) { SetGeometry(m_height, Value); }
    std::int32_t Top() const { return m_top; }
    void SetTop(std::int32_t Value) { SetGeometry(m_top, Value); }
    std::int32_t Spacing() const { return m_spacing; }
    void SetSpacing(std::int32_t Value) { SetGeometry(m_spacing, Value); }
    std::int32_t Position() const { return m_position; }
    // Arrange puts negative positions at the right and the rest at the left, each side ordered by
    // value.
    void SetPosition(std::int32_t Value) { SetGeometry(m_position, Value); }
    TSFlatCaptionCommand Command() const { return m_command; }
    void SetCommand(TSFlatCaptionCommand Value);
    TSFlatCaptionTextPos TextPos() const { return m_textPos; }
    void SetTextPos(TSFlatCaptionTextPos Value);
    // Changes made through this reference invalidate the button.
    TSFlatCaptionButtonImages& Images() { return m_images; }
    const TSFlatCaptionButtonImages& Images() const { return m_images; }
    QMenu* PopupMenu() const;
    void SetPopupMenu(QMenu* Menu);

    // Place in bar coordinates, set by Arrange.
    plat::Rect Rect;

    // 0 to 6, from Enabled, Down, Fixed and In.
    int State() const;
    // The only path that reports state changes to the bar; Down going from true to false counts as
    // a release.
    void SetState(bool In, bool Down, bool Fixed);
    void Assign(const TSFlatCaptionButton& Source);
    // Asks the bar to redraw the button.
    void Invalidate();

private:
    // The friend lets the bar clear m_fixed without SetState, so un-fixing after a popup menu
    // reports no second state change.
    friend class TSFlatCaptionCore;
    void SetGeometry(std::int32_t& Field, std::int32_t Value);
    void Relayout();

    TSFlatCaptionCore* m_bar = nullptr;
    std::string m_text;
    std::string m_hint;
    std::int32_t m_tag = 0;
    bool m_visible = true;
    bool m_enabled = true;
    bool m_in = false;
    bool m_down = false;
    bool m_checkButton = false;
    bool m_fixed = false;
    bool m_flat = true;
    std::int32_t m_width = 20;
    std::int32_t m_height = 20;
    // Used as the button's top in bar coordinates as given, not centred on the bar height.
    std::int32_t m_top = 2;
    std::int32_t m_spacing = 2;
    std::int32_t m_position = 0;
    TSFlatCaptionCommand m_command = fccNone;
    TSFlatCaptionTextPos m_textPos = fctNone;
    // Links the picture table back to this button, so picture changes redraw it.
    TSFlatCaptionButtonImages m_images{this};
    // QPointer becomes null when the menu is deleted, so PopupMenu never returns a deleted menu.
    QPointer<QMenu> m_popupMenu;
};

// Holds its buttons through unique_ptr, so a pointer from Items stays valid across later Add calls
// until Clear or Assign replaces the buttons.
class TSFlatCaptionButtonList final {
public:
    explicit TSFlatCaptionButtonList(TSFlatCaptionCore* Bar) : m_bar(Bar) {}
    TSFlatCaptionButtonList(const TSFlatCaptionButtonList&) = delete;
    TSFlatCaptionButtonList& operator=(const TSFlatCaptionButtonList&) = delete;

    int Count() const { return int(m_items.size()); }
    // Null outside 0 to Count - 1.
    TSFlatCaptionButton* Items(int Index) const;
    // Appends a button linked to the list's bar, then rearranges and redraws the bar.
    TSFlatCaptionButton* Add(std::int32_t Position);
    void Clear();
    // The items copied, every one linked to this list's bar.
    void Assign(const TSFlatCaptionButtonList& Source);
    // After any change of the items: links, layout, form style, repaint.
    void Update();

private:
    TSFlatCaptionCore* m_bar = nullptr;
    std::vector<std::unique_ptr<TSFlatCaptionButton>> m_items;
};
