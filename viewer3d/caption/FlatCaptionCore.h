#pragma once
// The caption bar without its window. TSFlatCaptionCore holds the layout, the
// button states, the presses, the hit test, the minimum size and the style
// decision: what it needs of the window (cursor, cover, window state, text
// measuring, invalidation, commands) it asks through virtual functions, which
// TSFlatCaption answers and tests fake. The pure layout functions beside it.

#include "viewer3d/caption/FlatCaptionButtons.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Whether P lies in R, right and bottom outside.
bool RectContains(const plat::Rect& R, CPoint P);

// Where a picture lands in a button and what of it is cut off.
struct TSFlatCaptionButtonLayout {
    plat::Rect Picture;  // clipped to the button
    int CutLeft = 0;     // picture columns cut off at the left
    int CutTop = 0;      // picture rows cut off at the top
    plat::Rect Text;     // full height of the button
};
TSFlatCaptionButtonLayout LayoutFlatCaptionButton(const plat::Rect& Button, TSFlatCaptionTextPos TextPos,
                                                  int TextWidth, int PictureWidth, int PictureHeight);

// A copy of the background bitmap onto the bar: the source part and its place.
struct TSFlatCaptionBlit {
    plat::Rect Dest;
    int SourceX = 0;
    int SourceY = 0;
};
struct TSFlatCaptionBackground {
    bool Stretch = false;                   // the whole bitmap over the whole bar
    std::vector<plat::Rect> Fill;           // margins in the brush colour
    std::vector<TSFlatCaptionBlit> Copies;  // 1:1 copies, cut at the bar's edges
};
TSFlatCaptionBackground PlaceFlatCaptionBitmap(TSFlatCaptionBitmapPos Pos, int BarWidth, int BarHeight,
                                               int BitmapWidth, int BitmapHeight);

// The box the caption text is drawn in, from its measured size.
plat::Rect FlatCaptionTextBox(const plat::Rect& TextArea, TSFlatCaptionTextPos TextPos, int TextWidth,
                              int TextHeight);

// Index into the shared strip for a command's picture in a state; -1 for other commands.
int SharedImageIndex(TSFlatCaptionCommand Command, int State);
// Index into RestoreImages() for a state; -1 outside 0 to 6.
int RestoreImageIndex(int State);

// Which element OnDrawElement is about to draw.
enum class TSFlatCaptionElement {
    Bar,
    Button,
    Text
};

class TSFlatCaptionCore {
public:
    TSFlatCaptionCore();
    virtual ~TSFlatCaptionCore();
    TSFlatCaptionCore(const TSFlatCaptionCore&) = delete;
    TSFlatCaptionCore& operator=(const TSFlatCaptionCore&) = delete;

    // Bar size; the widget keeps it equal to its own.
    int BarWidth() const { return m_barWidth; }
    int BarHeight() const { return m_barHeight; }
    void SetBarSize(int Width, int Height);

    const std::string& Text() const { return m_text; }
    void SetText(const std::string& Value);
    std::int32_t SpacingX() const { return m_spacingX; }
    void SetSpacingX(std::int32_t Value);
    std::int32_t SpacingY() const { return m_spacingY; }
    void SetSpacingY(std::int32_t Value);
    TSFlatCaptionBitmapPos BitmapPos() const { return m_bitmapPos; }
    void SetBitmapPos(TSFlatCaptionBitmapPos Value);
    TSFlatCaptionTextPos TextPos() const { return m_textPos; }
    void SetTextPos(TSFlatCaptionTextPos Value);
    TSFlatCaptionBevel Bevel() const { return m_bevel; }
    void SetBevel(TSFlatCaptionBevel Value);
    TSFlatCaptionBevel CaptionBevel() const { return m_captionBevel; }
    void SetCaptionBevel(TSFlatCaptionBevel Value);
    bool ClientControl() const { return m_clientControl; }
    void SetClientControl(bool Value) { m_clientControl = Value; }
    TSFlatCaptionBorder Border() const { return m_border; }
    virtual void SetBorder(TSFlatCaptionBorder Value) { m_border = Value; }
    bool Active() const { return m_active; }
    // A change repaints the bar.
    void SetActive(bool Value);

    TSFlatCaptionButtonList& Buttons() { return m_buttons; }
    const TSFlatCaptionButtonList& Buttons() const { return m_buttons; }
    TSFlatCaptionColors& Colors() { return m_colors; }
    const TSFlatCaptionColors& Colors() const { return m_colors; }

    const plat::Rect& TextArea() const { return m_textArea; }
    bool TextHot() const { return m_textHot; }
    // The bar's hint: the last button the mouse entered.
    const std::string& Hint() const { return m_hint; }

    std::function<void(TSFlatCaptionCore* Sender, TSFlatCaptionButton* Button, TSFlatCaptionCommand& Command)>
        OnButtonClick;
    // Button is null for the bar and the text.
    std::function<void(TSFlatCaptionCore* Sender, TSFlatCaptionElement Element, TSFlatCaptionButton* Button,
                       bool& DefaultDraw)>
        OnDrawElement;

    bool IsPinned() const;
    void SetPinned(bool Value);

    void Arrange();
    void UpdateHover();
    // A left press (Down true) or release on the bar.
    void LeftButton(bool Down);
    void ExecuteCommand(TSFlatCaptionButton* Button, TSFlatCaptionCommand Command);
    // Point in bar coordinates: -1 nothing, 0 the text area, n the button at list index
    // n - 1, 0x1000000 elsewhere on the bar.
    int HitTest(CPoint Point) const;
    // The smallest client size the window may take.
    CSize MinimumSize() const;
    // Whether a visible, enabled button allows minimising and maximising.
    bool AllowsMinimize() const;
    bool AllowsMaximize() const;

    // What the widget answers.
    virtual bool Hooked() const { return false; }
    virtual bool BarVisible() const { return true; }
    virtual int WindowShowState() const { return fswNormal; }
    // Cursor in bar coordinates, and whether another window lies over it.
    virtual CPoint CursorPos() const { return {}; }
    virtual bool CursorCovered() const { return false; }
    virtual void InvalidateBar(const plat::Rect&) {}
    virtual void RepaintBar() {}
    virtual void ButtonHint(const std::string&) {}
    virtual void PostSysCommand(int) {}
    virtual void ApplyPinned(bool) {}
    virtual void UpdateFormStyle() {}
    // Shows a check button's menu below it and returns when it has closed; true when
    // a left press on the button waits (the button then stays fixed).
    virtual bool TrackButtonMenu(TSFlatCaptionButton&) { return false; }

protected:
    // Releases, in order, run commands that may free the bar: guards against it.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

private:
    friend class TSFlatCaptionButton;
    void ButtonStateChanged(TSFlatCaptionButton& Button, bool Released);

    int m_barWidth = 120;
    int m_barHeight = kFlatCaptionHeight;
    bool m_active = true;
    std::string m_text;
    std::int32_t m_spacingX = 2;
    std::int32_t m_spacingY = 2;
    plat::Rect m_textArea;
    bool m_textHot = false;
    bool m_clientControl = false;
    TSFlatCaptionBitmapPos m_bitmapPos = fbmCopy;
    TSFlatCaptionTextPos m_textPos = fctLeft;
    TSFlatCaptionBevel m_bevel = fbvLowered;
    TSFlatCaptionBevel m_captionBevel = fbvLowered;
    TSFlatCaptionBorder m_border = fcbSizeable;
    TSFlatCaptionButtonList m_buttons{this};
    TSFlatCaptionColors m_colors{this};
    std::string m_hint;
};
