// Routines of the editor forms: placing a window, its place in the program's
// window stack, finding a form, and numbers with '.' as decimal separator.

#include "viewer3d/project/HcProject3D.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

// The program's top-level windows, top of the stack first; stay-on-top ones
// above the others. GUI thread only.
class WindowStack final : public QObject {
public:
    // Entries are QPointers, so a window destroyed elsewhere turns into a null entry; Raise and
    // WindowStackOrder erase those before they search.
    std::vector<QPointer<QWidget>> Windows;

    // Splits the stack into two bands: stay-on-top windows always go in front of the others.
    static bool OnTop(const QWidget* Window) { return (Window->windowFlags() & Qt::WindowStaysOnTopHint) != 0; }

    // Takes out the window and any dead entries, then puts it first in its band. With [T1, N1,
    // N2], raising N2 skips the leading stay-on-top T1 and gives [T1, N2, N1], while raising a
    // stay-on-top window puts it at index 0.
    void Raise(QWidget* Window)
    {
        std::erase_if(Windows, [Window](const QPointer<QWidget>& W) { return W.isNull() || W == Window; });
        auto at = Windows.begin();
        if (!OnTop(Window))
            while (at != Windows.end() && OnTop(*at))
                ++at;
        Windows.insert(at, QPointer<QWidget>(Window));
    }

protected:
    // Installed on the application object, so it sees the events of every object. Showing,
    // restacking or activating a top-level widget brings it to the top, and returning false lets
    // every event go on to its target.
    bool eventFilter(QObject* Watched, QEvent* Event) override
    {
        switch (Event->type()) {
        case QEvent::Show:
        case QEvent::ZOrderChange:
        case QEvent::WindowActivate:
            if (Watched->isWidgetType()) {
                auto* widget = static_cast<QWidget*>(Watched);
                if (widget->isWindow())
                    Raise(widget);
            }
            break;
        default:
            break;
        }
        return false;
    }
};

// Only the stack made by StartWindowStackWatch; while it is null, WindowStackOrder gives 0 for
// every window.
WindowStack* gStack = nullptr;

// Strips blanks and tabs from both ends, then a lone leading '+'. "+-5" keeps its '+' so the parse
// fails, and "+" on its own is left as it is and is rejected.
std::string_view Trimmed(std::string_view S)
{
    while (!S.empty() && (S.front() == ' ' || S.front() == '\t'))
        S.remove_prefix(1);
    while (!S.empty() && (S.back() == ' ' || S.back() == '\t'))
        S.remove_suffix(1);
    // A sign of its own is the number's; from_chars takes only '-'.
    if (S.size() > 1 && S.front() == '+' && S[1] != '-' && S[1] != '+')
        S.remove_prefix(1);
    return S;
}

}  // namespace

void StartWindowStackWatch()
{
    // A second start, or one made before the application object exists, does nothing.
    if (gStack != nullptr || QCoreApplication::instance() == nullptr)
        return;
    gStack = new WindowStack;
    QCoreApplication::instance()->installEventFilter(gStack);
}

void StopWindowStackWatch()
{
    // Destroying the filter object also takes it off the application's filters; a second stop
    // deletes nullptr.
    delete gStack;
    gStack = nullptr;
}

// Ordinary windows give 1 plus the number of windows above them, and stay-on-top windows give
// minus one more than the number below them. With [T1, N1, N2], T1 gives -3 and N2 gives 3. A null
// window, no watch, or a window never stacked gives 0.
std::int32_t WindowStackOrder(QWidget* Window)
{
    if (Window == nullptr || gStack == nullptr)
        return 0;
    std::erase_if(gStack->Windows, [](const QPointer<QWidget>& W) { return W.isNull(); });
    const auto at = std::find(gStack->Windows.begin(), gStack->Windows.end(), Window);
    if (at == gStack->Windows.end())
        return 0;
    const auto above = static_cast<std::int32_t>(at - gStack->Windows.begin());
    const auto below = static_cast<std::int32_t>(gStack->Windows.end() - at) - 1;
    return WindowStack::OnTop(Window) ? -(below + 1) : above + 1;
}

QWidget* FindFormByHandle(WId Window)
{
    // internalWinId is 0 for widgets with no native window, so a 0 handle would match one of them.
    if (Window == 0)
        return nullptr;
    for (QWidget* form : QApplication::topLevelWidgets())
        if (form->internalWinId() == Window)
            return form;
    return nullptr;
}

// A non-positive Width or Height keeps the current size. Each axis is placed on its own: too big
// goes to 0, negative is centred, and running past the end is pulled back. On a 1000-wide screen a
// 300-wide window at 800 goes to 700, and at -1 it goes to 350. The result is relative to the
// screen's origin.
QRect WindowPlacement(int Left, int Top, int Width, int Height, QSize CurrentSize, QSize ScreenSize)
{
    const int width = Width > 0 ? Width : CurrentSize.width();
    const int height = Height > 0 ? Height : CurrentSize.height();
    auto place = [](int At, int Size, int Screen) {
        if (Size >= Screen)
            return 0;
        if (At < 0)
            return (Screen - Size) / 2;
        if (At + Size > Screen)
            return Screen - Size;
        return At;
    };
    return QRect(place(Left, width, ScreenSize.width()), place(Top, height, ScreenSize.height()), width, height);
}

void PlaceWindow(QWidget* Form, int Left, int Top, int Width, int Height, bool StayOnTop, bool Visible)
{
    if (Form == nullptr)
        return;
    // The screen the place lies on, less its panels; a negative place centres.
    QScreen* screen = Left >= 0 && Top >= 0 ? QGuiApplication::screenAt(QPoint(Left, Top)) : nullptr;
    if (screen == nullptr)
        screen = Form->screen() ? Form->screen() : QGuiApplication::primaryScreen();
    // With no screen at all, the area reaches just to the asked corner, so a place that fits is
    // kept as asked.
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, Left + Width, Top + Height);
    // A negative value passes through as the centring mark; any other value becomes an offset into
    // the area, at least 0.
    const auto local = [](int At, int Origin) { return At < 0 ? At : std::max(0, At - Origin); };
    const QRect bounds = WindowPlacement(local(Left, area.x()), local(Top, area.y()), Width, Height, Form->size(),
                                         area.size())
                             .translated(area.topLeft());
    // Changing the hint recreates the window: only when it changes.
    if (WindowStack::OnTop(Form) != StayOnTop)
        Form->setWindowFlag(Qt::WindowStaysOnTopHint, StayOnTop);
    Form->move(bounds.topLeft());
    Form->resize(bounds.size());
    // Visibility is set last, after any change of the hint.
    Form->setVisible(Visible);
}

// The whole trimmed text must be consumed, and overflow is an error: "12a" and "99999999999" both
// fail. Value is written only on success, so " +7 " gives 7.
bool TryParseInteger(const std::string& S, std::int32_t& Value)
{
    const std::string_view text = Trimmed(S);
    if (text.empty())
        return false;
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return false;
    Value = value;
    return true;
}

// from_chars ignores the locale, so the separator is always '.'; general format takes both "2.5"
// and "2.5e3". Value is written only on success.
bool TryParseReal(const std::string& S, double& Value)
{
    const std::string_view text = Trimmed(S);
    if (text.empty())
        return false;
    double value = 0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // Only numbers are typed: no infinities or NaNs, no overflow.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return false;
    Value = value;
    return true;
}

// Writes fixed notation with Decimals digits, then trims trailing zeros. 2.5 with 3 decimals gives
// "2.500", then "2.5"; 3 with 2 decimals gives "3.00", "3." and then "3"; -0.0001 with 2 decimals
// gives "-0.00" and ends as "0". If the conversion fails the text is empty and the result is "0".
std::string FormatReal(double Value, int Width, int Decimals)
{
    Decimals = std::clamp(Decimals, 0, 100);
    char buffer[512];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, Value, std::chars_format::fixed, Decimals);
    std::string text = error == std::errc() ? std::string(buffer, end) : std::string();
    // The width only pads with blanks, which go again.
    (void)Width;
    // Zeros are trimmed only behind a decimal point: 100 with no decimals stays 100.
    if (text.find('.') != std::string::npos) {
        while (!text.empty() && text.back() == '0')
            text.pop_back();
        if (!text.empty() && text.back() == '.')
            text.pop_back();
    }
    if (text.empty() || text == "-0")
        return "0";
    return text;
}

// Drops a trailing ": Path" from Reason so the path is not shown twice. Action "open", Path
// "a.txt" and Reason "No such file: a.txt" give Can't open "a.txt": and, on the next line, No such
// file. A Reason that is exactly ": a.txt" is kept whole.
std::string FailedActionText(const std::string& Action, const std::string& Path, const std::string& Reason)
{
    std::string reason = Reason;
    const std::string named = ": " + Path;
    if (!Path.empty() && reason.size() > named.size() && reason.ends_with(named))
        reason.resize(reason.size() - named.size());
    return "Can't " + Action + " \"" + Path + "\":\n" + reason;
}
