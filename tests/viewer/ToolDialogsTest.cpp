// The viewer frame's tool dialogs: brightness and contrast, cursor position, channel
// levels and the palette editor. Each dialog alone against a recording frame (what it
// sends, step by step), then inside a real viewer (what the image shows).

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "platform/windows/CommandBars.h"
#include "platform/dialogs/Dialog.h"
#include "platform/dialogs/MessageBox.h"
#include "RasterViewTestSupport.h"
#include "platform/dialogs/SpinButton.h"
#include "bars/ViewerBars.h"
#include "controls/DisEdit.h"
#include "controls/ListFrame.h"
#include "dialogs/BrightContrastDlg.h"
#include "dialogs/CursorPosDlg.h"
#include "dialogs/PaletteDlg.h"
#include "dialogs/RGBLevelsDlg.h"
#include "dialogs/ToolDialogMath.h"
#include "frame/FrameViewer.h"
#include "window/ViewRect.h"
#include "window/ViewerMessages.h"

namespace {

using namespace rvtest;
using Request = std::pair<int, int>;  // code, value

// Stands for the frame: records every request it is sent.
class RecordingFrame final {
public:
    // Gives the widget a size and attaches a message handler to it, so dialogs created with this
    // handle send their requests here instead of to a viewer.
    RecordingFrame()
    {
        widget.resize(200, 100);
        // The handler answers 1 to every message; only WM_VIEWER_DLGCMD is recorded, its WParam as
        // the request code and its LParam as the value, in arrival order.
        handle = plat::WindowHandle::Attach(&widget, [this](unsigned msg, plat::WParam w, plat::LParam l) {
            if (msg == WM_VIEWER_DLGCMD)
                requests.emplace_back(int(w), int(l));
            return plat::LResult(1);
        });
    }
    // Returns the requests gathered since the last call and leaves the list empty, so each check
    // sees only what was sent after the previous Take; tests also call it and drop the result to
    // discard setup noise.
    std::vector<Request> Take() { return std::exchange(requests, {}); }

    QWidget widget;
    plat::WindowHandle handle;
    // Appended by the handler; read and cleared through Take.
    std::vector<Request> requests;
};

QLineEdit* Edit(CToolDialog& dlg, unsigned id)
{
    return dlg.Window()->ControlAs<QLineEdit>(id);
}

// Replaces a field's text as a user would: select all, then type.
void Retype(QLineEdit* edit, const char* text)
{
    edit->setFocus();
    edit->selectAll();
    // keyClicks with an empty string would send no key and leave the old text, so an empty target
    // is reached with one Backspace that deletes the selection.
    if (*text)
        QTest::keyClicks(edit, text);
    else
        QTest::keyClick(edit, Qt::Key_Backspace);
}

TEST(ToolDialogMath, ReadsLabelsAndCommits)
{
    const struct {
        const char* text;
        bool ok;
        int value;
    } ints[] = {{"12", true, 12}, {" -7 ", true, -7}, {"+5", true, 5}, {"", false, 0}, {"1x", false, 0},
                {"2147483648", false, 0}, {"-2147483648", true, INT_MIN}, {"+-1", false, 0}};
    // Presence is checked first and the value only when the text parsed, so a refused text is not
    // compared against its placeholder 0. INT_MIN parses, while 2147483648, one past INT_MAX, is
    // refused.
    for (const auto& i : ints) {
        const std::optional<int> v = ParseDialogInt(i.text);
        EXPECT_EQ(v.has_value(), i.ok) << i.text;
        if (v) {
            EXPECT_EQ(*v, i.value) << i.text;
        }
    }
    // A field of -200..200 as it is being typed.
    using F = RangedField;
    // States: Incomplete for text that could still become a number (empty, or a lone sign with
    // spaces), Number with the value clamped into the range plus a clamped flag, and NotANumber
    // otherwise. Digits too long for an int still count as Number and clamp: 99999999999 gives 200
    // with clamped set.
    const struct {
        const char* text;
        F::State state;
        int value;
        bool clamped;
    } fields[] = {{"", F::Incomplete, 0, false},        {" - ", F::Incomplete, 0, false},
                  {"-5", F::Number, -5, false},         {"+7", F::Number, 7, false},
                  {"200", F::Number, 200, false},       {"201", F::Number, 200, true},
                  {"-500", F::Number, -200, true},      {"99999999999", F::Number, 200, true},
                  {"-99999999999", F::Number, -200, true}, {"--5", F::NotANumber, 0, false},
                  {"+", F::NotANumber, 0, false},       {"5-", F::NotANumber, 0, false},
                  {"1x", F::NotANumber, 0, false}};
    // Value and clamped are checked only for Number, since the other states carry no value.
    for (const auto& f : fields) {
        const RangedField r = ReadRangedField(f.text, -200, 200);
        EXPECT_EQ(r.state, f.state) << f.text;
        if (r.state == F::Number) {
            EXPECT_EQ(r.value, f.value) << f.text;
            EXPECT_EQ(r.clamped, f.clamped) << f.text;
        }
    }
    EXPECT_EQ(LevelLabel("Red", 254), "Red: 254");
    // A palette commit clamps into 0..255 and returns corrected text only when the shown text must
    // change: 300 gives 255 with corrected "255", while an empty text commits 0 with no
    // correction.
    const struct {
        const char* text;
        int value;
        const char* corrected;
    } commits[] = {{"17", 17, nullptr}, {"300", 255, "255"}, {"-4", 0, "0"}, {"", 0, nullptr},
                   {"4294967297", 255, "255"}, {"-4294967297", 0, "0"}, {"255", 255, nullptr}};
    // 4294967297 is 2^32 + 1, so a parse that wrapped to 32 bits would give 1; the expected 255
    // shows that the overflow clamps instead.
    for (const auto& c : commits) {
        const PaletteCommit r = CommitPaletteText(c.text);
        EXPECT_EQ(r.value, c.value) << c.text;
        EXPECT_EQ(r.corrected.has_value(), c.corrected != nullptr) << c.text;
        if (c.corrected && r.corrected) {
            EXPECT_EQ(*r.corrected, c.corrected) << c.text;
        }
    }
}

TEST(BrightContrastDlgTest, ArrowsTypingAndClosing)
{
    RecordingFrame frame;
    CBrightContrastDlg dlg;
    // Create already sends the current brightness and contrast once each, before the dialog is
    // shown.
    dlg.Create(&frame.widget, frame.handle);
    EXPECT_EQ(frame.Take(), (std::vector<Request>{{REQ_BRIGHTNESS, 0}, {REQ_CONTRAST, 0}})) << "the first values";
    EXPECT_EQ(dlg.Text(CBrightContrastDlg::IDC_BRIGHTNESS), "0");
    dlg.Show(true);

    // The arrows step by one within their ranges, one request per step.
    const struct {
        plat::SpinButton* spin;
        int code, from, up, down;
    } spins[] = {{dlg.BrightnessSpin(), REQ_BRIGHTNESS, 198, 200, -200},
                 {dlg.ContrastSpin(), REQ_CONTRAST, 125, 127, -127}};
    // From 198, three up clicks give 199, then 200, then nothing, because the spin stops at 200:
    // two requests. From -199, only -200 goes out. Contrast follows the same steps from 125 and
    // -126 against its limit of 127.
    for (const auto& s : spins) {
        s.spin->SetPos(s.from);
        // Drops whatever SetPos itself may have sent, so only the clicks are compared.
        frame.Take();
        for (int i = 0; i < 3; ++i)
            s.spin->UpArrow()->click();
        EXPECT_EQ(frame.Take(), (std::vector<Request>{{s.code, s.up - 1}, {s.code, s.up}})) << s.code;
        s.spin->SetPos(s.down + 1);
        frame.Take();
        for (int i = 0; i < 3; ++i)
            s.spin->DownArrow()->click();
        EXPECT_EQ(frame.Take(), (std::vector<Request>{{s.code, s.down}})) << s.code;
    }
    EXPECT_EQ(dlg.Brightness(), -200);
    EXPECT_EQ(dlg.Contrast(), -127);

    // A typed value is kept within the arrows' range, and the field shows what was sent.
    QLineEdit* bright = Edit(dlg, CBrightContrastDlg::IDC_BRIGHTNESS);
    QLineEdit* contrast = Edit(dlg, CBrightContrastDlg::IDC_CONTRAST);
    // Contrast is set through setText first, so the brightness typing below is compared alone.
    contrast->setText("5");
    frame.Take();
    // Each keystroke sends the value typed so far: 3, then 30, then 300, which is clamped to 200
    // before it is sent and written back into the field.
    Retype(bright, "300");
    EXPECT_EQ(frame.Take(), (std::vector<Request>{{REQ_BRIGHTNESS, 3}, {REQ_BRIGHTNESS, 30}, {REQ_BRIGHTNESS, 200}}));
    EXPECT_EQ(bright->text().toStdString(), "200");
    EXPECT_EQ(dlg.Brightness(), 200);
    // Typing takes digits and a leading minus only.
    QTest::keyClicks(bright, "-x");
    EXPECT_EQ(bright->text().toStdString(), "200");
    EXPECT_TRUE(frame.Take().empty());

    // Cleared to retype, or holding only its minus, a field is still being typed: no box,
    // nothing sent; then the negative number goes out whole.
    {
        // The answerer returns IDOK to any message box opened in this block and records each call,
        // so a box neither blocks the test nor goes uncounted.
        plat::ScopedMessageBoxAnswerer boxes(plat::IDOK);
        const struct {
            QLineEdit* edit;
            const char* typed;
            std::vector<Request> sent;
            const char* shown;
        } typing[] = {
            {bright, "", {}, ""},
            {bright, "-", {}, "-"},
            {bright, "-50", {{REQ_BRIGHTNESS, -5}, {REQ_BRIGHTNESS, -50}}, "-50"},
            {contrast, "-300", {{REQ_CONTRAST, -3}, {REQ_CONTRAST, -30}, {REQ_CONTRAST, -127}}, "-127"},
            {contrast, "127", {{REQ_CONTRAST, 1}, {REQ_CONTRAST, 12}, {REQ_CONTRAST, 127}}, "127"},
            {bright, "-201", {{REQ_BRIGHTNESS, -2}, {REQ_BRIGHTNESS, -20}, {REQ_BRIGHTNESS, -200}}, "-200"},
        };
        // Typing the empty text or a lone minus leaves the field Incomplete and sends nothing;
        // "-300" sends -3, then -30, then the clamped -127, and the field ends on the clamped
        // text.
        for (const auto& t : typing) {
            Retype(t.edit, t.typed);
            EXPECT_EQ(frame.Take(), t.sent) << t.typed;
            EXPECT_EQ(t.edit->text().toStdString(), t.shown) << t.typed;
        }
        EXPECT_TRUE(boxes.Calls().empty());
        EXPECT_EQ(dlg.Brightness(), -200);
        EXPECT_EQ(dlg.Contrast(), 127);
        // While one field is being typed, the other still goes out.
        Retype(bright, "-");
        Retype(contrast, "9");
        EXPECT_EQ(frame.Take(), (std::vector<Request>{{REQ_CONTRAST, 9}}));
        EXPECT_EQ(dlg.Brightness(), -200);
        EXPECT_TRUE(boxes.Calls().empty());
        // A text the program writes that is no number still gets the framework's box.
        contrast->setText("x");
        ASSERT_EQ(boxes.Calls().size(), 1u);
        EXPECT_EQ(boxes.Calls()[0].text, "Please enter an integer.");
        EXPECT_TRUE(boxes.Calls()[0].owned);
        EXPECT_EQ(frame.Take(), (std::vector<Request>{{REQ_CONTRAST, 9}}));
    }
    // Restores a valid contrast outside the answerer's block, so no further box can open.
    contrast->setText("9");
    frame.Take();
    Retype(bright, "7");
    EXPECT_EQ(frame.Take(), (std::vector<Request>{{REQ_BRIGHTNESS, 7}}));
    EXPECT_EQ(dlg.Contrast(), 9);

    // Enter and Escape leave it open and send nothing; the close box asks the frame.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        QTest::keyClick(dlg.Window(), key);
        EXPECT_TRUE(dlg.IsShown()) << key;
    }
    EXPECT_TRUE(frame.Take().empty());
    // Closing sends REQ_ADJUST_CLOSED with value 0 and nothing else.
    dlg.Window()->close();
    EXPECT_EQ(frame.Take(), (std::vector<Request>{{REQ_ADJUST_CLOSED, 0}}));
    EXPECT_TRUE(dlg.IsShown()) << "only the frame hides it";
}

TEST(CursorPosDlgTest, ArrowsSkipAndClosing)
{
    RecordingFrame frame;
    CCursorPosDlg dlg;
    dlg.Create(&frame.widget, frame.handle);
    // Both fields start at 0; a down click at 0 leaves X there, and Y stops at 32000 after two up
    // clicks from 31999.
    EXPECT_EQ(dlg.Text(IDC_CURSOR_X), "0");
    dlg.XSpin()->DownArrow()->click();
    EXPECT_EQ(dlg.Text(IDC_CURSOR_X), "0");
    dlg.YSpin()->SetPos(31999);
    dlg.YSpin()->UpArrow()->click();
    dlg.YSpin()->UpArrow()->click();
    EXPECT_EQ(dlg.Text(IDC_CURSOR_Y), "32000");
    EXPECT_TRUE(frame.Take().empty()) << "the fields are the frame's to read";
    // SetPixelLimits lowers the X limit to 10: from 9, two up clicks stop at 10.
    dlg.SetPixelLimits(10, 10);
    dlg.XSpin()->SetPos(9);
    dlg.XSpin()->UpArrow()->click();
    dlg.XSpin()->UpArrow()->click();
    EXPECT_EQ(dlg.Text(IDC_CURSOR_X), "10");

    auto* skip = dlg.Window()->ControlAs<QAbstractButton>(IDC_SKIP_TO_PIXEL);
    dlg.SetText(IDC_CURSOR_X, "5");
    dlg.SetText(IDC_CURSOR_Y, "7");
    // Skip sends REQ_SKIP_TO_PIXEL with value 0; X() and Y() then read 5 and 7 from the fields.
    skip->click();
    EXPECT_EQ(frame.Take(), (std::vector<Request>{{REQ_SKIP_TO_PIXEL, 0}}));
    EXPECT_EQ(dlg.X(), 5);
    EXPECT_EQ(dlg.Y(), 7);
    {
        plat::ScopedMessageBoxAnswerer boxes(plat::IDOK);
        dlg.SetText(IDC_CURSOR_X, "");
        dlg.SetText(IDC_CURSOR_Y, "");
        // With both fields empty, one box opens, the request is still sent, and X() and Y() keep 5
        // and 7.
        skip->click();
        EXPECT_EQ(boxes.Calls().size(), 1u);
        EXPECT_EQ(frame.Take(), (std::vector<Request>{{REQ_SKIP_TO_PIXEL, 0}}));
        EXPECT_EQ(dlg.X(), 5);
        EXPECT_EQ(dlg.Y(), 7);
    }
    dlg.Show(true);
    // Escape leaves the window shown; only the close box reports REQ_CURSOR_CLOSED.
    QTest::keyClick(dlg.Window(), Qt::Key_Escape);
    EXPECT_TRUE(dlg.IsShown());
    dlg.Window()->close();
    EXPECT_EQ(frame.Take(), (std::vector<Request>{{REQ_CURSOR_CLOSED, 0}}));
}

TEST(RGBLevelsDlgTest, SlidersSendEachPositionAndNameIt)
{
    RecordingFrame frame;
    CRGBLevelsDlg dlg;
    dlg.Create(&frame.widget, frame.handle);
    const char* start[] = {"Красный: 255", "Зеленый: 255", "Синий: 255"};
    // Each slider covers 0..255 and starts at 255.
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(dlg.Label(c)->text().toStdString(), start[c]);
        EXPECT_EQ(dlg.Slider(c)->value(), 255);
        EXPECT_EQ(dlg.Slider(c)->maximum(), 255);
        EXPECT_EQ(dlg.Slider(c)->minimum(), 0);
    }
    dlg.Show(true);
    // The dialog is made the active window and the slider its focus widget before keys are sent to
    // it.
    QApplication::setActiveWindow(dlg.Window());
    dlg.Slider(0)->setFocus();
    // Left lowers red by one: the label becomes "Red: 254", and one request goes out with the new
    // value.
    QTest::keyClick(dlg.Slider(0), Qt::Key_Left);
    EXPECT_EQ(dlg.Label(0)->text().toStdString(), "Red: 254");
    EXPECT_EQ(frame.Take(), (std::vector<Request>{{REQ_RED_LEVEL, 254}}));
    QTest::keyClick(dlg.Slider(0), Qt::Key_Home);
    EXPECT_EQ(frame.Take(), (std::vector<Request>{{REQ_RED_LEVEL, 0}}));
    EXPECT_EQ(dlg.Label(0)->text().toStdString(), "Red: 0");
    // PageDown on the blue slider lowers it by its page step in a single request.
    QTest::keyClick(dlg.Slider(2), Qt::Key_PageDown);
    EXPECT_EQ(frame.Take(), (std::vector<Request>{{REQ_BLUE_LEVEL, 255 - dlg.Slider(2)->pageStep()}}));

    // A drag sends every position it passes and nothing at the release.
    QSlider* green = dlg.Slider(1);
    // While the slider is held down, each setSliderPosition is expected to send its value (200,
    // then 150, then 120); releasing adds no request.
    green->setSliderDown(true);
    for (int p : {200, 150, 120})
        green->setSliderPosition(p);
    green->setSliderDown(false);
    EXPECT_EQ(frame.Take(), (std::vector<Request>{{REQ_GREEN_LEVEL, 200}, {REQ_GREEN_LEVEL, 150}, {REQ_GREEN_LEVEL, 120}}));
    EXPECT_EQ(dlg.Label(1)->text().toStdString(), "Green: 120");
    EXPECT_EQ(dlg.Label(2)->text().toStdString(), "Blue: " + std::to_string(255 - dlg.Slider(2)->pageStep()));

    // Return keeps the dialog shown.
    QTest::keyClick(dlg.Window(), Qt::Key_Return);
    EXPECT_TRUE(dlg.IsShown());
    dlg.Window()->close();
    EXPECT_EQ(frame.Take(), (std::vector<Request>{{REQ_ADJUST_CLOSED, 0}}));
}

// ---- inside a viewer -----------------------------------------------------------------

unsigned Rgb(const QImage& image, QPoint at)
{
    // Drops the alpha byte, so pixels compare as 0xRRGGBB.
    return image.pixel(at) & 0xFFFFFFu;
}

unsigned Grey(int v)
{
    // Repeats v in red, green and blue: Grey(100) is 0x646464.
    return unsigned(v) * 0x010101u;
}

class ToolDialogsViewerTest : public ViewFixture {
protected:
    // Destroys each viewer the test opened that still exists (a QPointer is null once its object
    // is gone), waits until WaitForNoJobs reports true, then delivers deferred deletes so the
    // widgets are freed before the next test.
    ~ToolDialogsViewerTest() override
    {
        for (QPointer<CFrameViewer>& v : m_viewers)
            if (v)
                v->DestroyWindow();
        EXPECT_TRUE(WaitForNoJobs());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    // A UINT8 layer shown with stretch None: the grey of each pixel is its sample.
    CFrameViewer* Open(int w, int h, const std::function<double(int, int)>& sample)
    {
        // The file name carries the count of viewers opened so far, so each call within a test
        // writes its own layer file.
        const std::string path = File("layer" + std::to_string(m_viewers.size()) + ".rdp");
        // The callback's third argument is ignored: each pixel's sample comes from the given
        // function of x and y.
        WriteLayer(path, w, h, UINT8, [&](int x, int y, int) { return sample(x, y); });
        auto* v = new CFrameViewer();
        const RECT place{10, 10, 10 + 480, 10 + 360};
        // Create is expected to return 1; the viewer is tracked before the wait, so the destructor
        // destroys it even if the wait fails.
        EXPECT_EQ(v->Create(m_host.handle, 1, 0, 2.0, 1, path.c_str(), &place), 1);
        m_viewers.emplace_back(v);
        // WaitFor is passed the number of viewers opened so far.
        EXPECT_TRUE(m_host.WaitFor(m_viewers.size()));
        return v;
    }

    static void Choose(CFrameViewer* v, unsigned id)
    {
        // Triggers the first action bound to the command id, as a menu or button would;
        // ASSERT_FALSE returns from this helper only, so the calling test goes on after a failure.
        const QList<QAction*> actions = plat::CommandActions(v, id);
        ASSERT_FALSE(actions.isEmpty()) << id;
        actions.front()->trigger();
    }

    static QImage Screen(CFrameViewer* v)
    {
        // UpdateWindow paints before the buffer is read, and copy() keeps the shot unchanged by
        // later paints.
        v->GetViewRect()->UpdateWindow();
        return v->GetViewRect()->Buffer().copy();
    }

    // Where image pixel (x, y) shows.
    static QPoint At(CFrameViewer* v, int x, int y)
    {
        // Uses the view's mapping at the time of the call, so a point taken before a scroll or
        // skip may no longer match.
        const CPoint p = v->GetViewRect()->ImageToScreen(CPoint{x, y});
        return QPoint(p.x, p.y);
    }

    // Answers IDOK to every box for the whole fixture and records each one, so tests can check
    // that no box opened.
    plat::ScopedMessageBoxAnswerer m_boxes{plat::IDOK};
    NoticeWindow m_host;
    std::vector<QPointer<CFrameViewer>> m_viewers;
};

TEST_F(ToolDialogsViewerTest, BrightnessAndContrastReachTheImage)
{
    // Columns 0..29 hold 100 and columns 30..59 hold 20, so p at column 20 is bright and dark at
    // column 40.
    CFrameViewer* v = Open(60, 40, [](int x, int) { return x < 30 ? 100.0 : 20.0; });
    Choose(v, ID_MENU_ADJUST);
    ASSERT_TRUE(v->BrightContrastDlg().IsShown());
    const QPoint p = At(v, 20, 20), dark = At(v, 40, 20);
    EXPECT_EQ(Rgb(Screen(v), p), Grey(100));
    EXPECT_EQ(Rgb(Screen(v), dark), Grey(20));
    QLineEdit* bright = Edit(v->BrightContrastDlg(), CBrightContrastDlg::IDC_BRIGHTNESS);
    QLineEdit* contrast = Edit(v->BrightContrastDlg(), CBrightContrastDlg::IDC_CONTRAST);
    // Adding 50 to the sample 100 shows 150.
    Retype(bright, "50");
    EXPECT_EQ(Rgb(Screen(v), p), Grey(150));
    // Typed past the arrows' range, the brightness stops where they stop: 20 + 200.
    Retype(bright, "500");
    EXPECT_EQ(Rgb(Screen(v), dark), Grey(220));
    EXPECT_EQ(bright->text().toStdString(), "200");
    // A minus typed first darkens; the field emptied on the way shows no box.
    Retype(bright, "");
    Retype(bright, "-50");
    EXPECT_EQ(Rgb(Screen(v), p), Grey(50));
    EXPECT_TRUE(m_boxes.Calls().empty());
    // The largest int: computed wide, it clamps to white instead of wrapping to black.
    bright->setFocus();
    bright->selectAll();
    // insert puts the whole number in as one edit, so no prefix such as 2, 21 or 214 is sent on
    // the way.
    bright->insert("2147483647");
    EXPECT_EQ(Rgb(Screen(v), p), Grey(255));
    Retype(bright, "0");
    EXPECT_EQ(Rgb(Screen(v), p), Grey(100));
    // Brightness is back to 0 before contrast is set, so the expected value comes from the
    // contrast formula alone.
    Retype(contrast, "50");
    // Worked: k = 50 * -255 / (100 - 255) ≈ 82.26, and 100 * 0.0078431 - 1 ≈ -0.2157, so 100 -
    // 0.2157 * 82.26 ≈ 82.26, which rounds to 82, darker than 100 as checked below.
    const double k = 50.0 * -255.0 / (2.0 * 50.0 - 255.0);
    const int want = int(std::nearbyint(100.0 + (100.0 * 0.00784313725490196 - 1.0) * k));
    EXPECT_EQ(Rgb(Screen(v), p), Grey(want));
    EXPECT_LT(want, 100);
    // The grab is saved to the test temp folder for viewing; nothing checks it.
    QImage shot = v->BrightContrastDlg().Window()->grab().toImage();
    shot.save(QString::fromUtf8(::testing::TempDir().c_str()) + "bright_contrast.png");

    // The close box: the frame hears 3 and hides it.
    v->BrightContrastDlg().Window()->close();
    EXPECT_FALSE(v->BrightContrastDlg().IsShown());
    // FF_ADJUST is cleared along with the hiding.
    EXPECT_FALSE(v->GetFlags() & FF_ADJUST);
}

TEST_F(ToolDialogsViewerTest, CursorPositionFollowsAndSkips)
{
    // Each pixel holds (3x + y) mod 200, so any position can be checked against its shown value:
    // (12, 9) gives 45.
    CFrameViewer* v = Open(60, 40, [](int x, int y) { return double((x * 3 + y) % 200); });
    Choose(v, ID_BUTTON_POINTER);
    CCursorPosDlg& dlg = v->CursorPosDlg();
    ASSERT_TRUE(dlg.IsShown());
    // WM_VIEWER_POINTER carries x and y as its two parameters; the dialog shows them along with
    // the sample there.
    v->Handle().SendMessage(WM_VIEWER_POINTER, 12, 9);
    EXPECT_EQ(dlg.Text(IDC_CURSOR_X), "12");
    EXPECT_EQ(dlg.Text(IDC_CURSOR_Y), "9");
    EXPECT_EQ(dlg.Text(IDC_CURSOR_VALUE), std::to_string((12 * 3 + 9) % 200));

    auto* skip = dlg.Window()->ControlAs<QAbstractButton>(IDC_SKIP_TO_PIXEL);
    dlg.SetText(IDC_CURSOR_X, "5");
    dlg.SetText(IDC_CURSOR_Y, "7");
    const QImage before = Screen(v);
    skip->click();
    // After the skip, the cross-hair centre sits on the screen point of pixel (5, 7), and the
    // value field shows (15 + 7) mod 200 = 22.
    const CPoint centre = v->GetViewRect()->GetCross().GetCentre();
    EXPECT_EQ(QPoint(centre.x, centre.y), At(v, 5, 7));
    EXPECT_EQ(dlg.Text(IDC_CURSOR_VALUE), std::to_string((5 * 3 + 7) % 200));
    // The cross-hair is drawn through the new centre.
    const QImage after = Screen(v);
    after.save(QString::fromUtf8(::testing::TempDir().c_str()) + "cursor_skip.png");
    // Counts the pixels along the centre row that differ from the earlier shot, left of the last
    // 20 columns; more than 10 must change.
    int changed = 0;
    for (int x = 0; x < after.width() - 20; ++x)
        changed += Rgb(after, QPoint(x, centre.y)) != Rgb(before, QPoint(x, centre.y));
    EXPECT_GT(changed, 10);

    {
        plat::ScopedMessageBoxAnswerer boxes(plat::IDOK);
        dlg.SetText(IDC_CURSOR_X, "");
        dlg.SetText(IDC_CURSOR_Y, "");
        skip->click();
        EXPECT_EQ(boxes.Calls().size(), 1u);
    }
    EXPECT_EQ(dlg.X(), 5);
    EXPECT_EQ(dlg.Y(), 7);
    const CPoint origin = v->GetViewRect()->GetCross().GetCentre();
    EXPECT_EQ(QPoint(origin.x, origin.y), At(v, 0, 0));

    // A long number saturates instead of wrapping to a small pixel.
    dlg.SetText(IDC_CURSOR_X, "4294967297");
    dlg.SetText(IDC_CURSOR_Y, "3");
    skip->click();
    EXPECT_NE(dlg.Text(IDC_CURSOR_X), "1");

    // A pixel outside the image: the cross-hair goes to the nearest one inside, and the
    // fields and the value say which.
    const struct {
        const char *x, *y;
        int atX, atY;
    } outside[] = {{"5000", "7", 59, 7}, {"5", "40", 5, 39}, {"60", "4294967297", 59, 39}};
    // The image is 60 by 40, so an x of 5000 becomes 59 and a y of 40 becomes 39; a y of
    // 4294967297 also lands on 39. The value field shows the sample at the corrected pixel, e.g.
    // (59 * 3 + 39) mod 200 = 16.
    for (const auto& o : outside) {
        dlg.SetText(IDC_CURSOR_X, o.x);
        dlg.SetText(IDC_CURSOR_Y, o.y);
        skip->click();
        EXPECT_EQ(dlg.Text(IDC_CURSOR_X), std::to_string(o.atX)) << o.x << "," << o.y;
        EXPECT_EQ(dlg.Text(IDC_CURSOR_Y), std::to_string(o.atY)) << o.x << "," << o.y;
        EXPECT_EQ(dlg.Text(IDC_CURSOR_VALUE), std::to_string((o.atX * 3 + o.atY) % 200)) << o.x << "," << o.y;
        const CPoint cross = v->GetViewRect()->GetCross().GetCentre();
        EXPECT_EQ(QPoint(cross.x, cross.y), At(v, o.atX, o.atY)) << o.x << "," << o.y;
    }

    dlg.Window()->close();
    EXPECT_FALSE(dlg.IsShown());
    // Closing from the viewer hides the dialog and clears FF_POINTER.
    EXPECT_FALSE(v->GetFlags() & FF_POINTER);
}

TEST_F(ToolDialogsViewerTest, LevelsDarkenTheRedOfAWhitePixel)
{
    std::string files[3];
    for (int c = 0; c < 3; ++c) {
        files[c] = File("c" + std::to_string(c) + ".rdp");
        // Every pixel is 255 in all three files, so the shown pixel starts white.
        WriteLayer(files[c], 40, 30, UINT8, [](int, int, int) { return 255.0; });
    }
    auto* v = new CFrameViewer();
    const RECT place{10, 10, 10 + 480, 10 + 360};
    // Created with an empty path; the three channel files are then loaded as one layer, and
    // LoadNewLayer must return 0 or more.
    ASSERT_EQ(v->Create(m_host.handle, 2, 0, 2.0, 1, "", &place), 1);
    m_viewers.emplace_back(v);
    ASSERT_GE(v->LoadNewLayer(files[0].c_str(), files[1].c_str(), files[2].c_str()), 0);
    // WaitFor is passed 1 here because this viewer was opened directly rather than through Open.
    ASSERT_TRUE(m_host.WaitFor(1));
    Choose(v, ID_MENU_ADJUST);
    CRGBLevelsDlg& dlg = v->RGBLevelsDlg();
    ASSERT_TRUE(dlg.IsShown());
    const QPoint p = At(v, 10, 10);
    EXPECT_EQ(Rgb(Screen(v), p), 0xFFFFFFu);
    QApplication::setActiveWindow(dlg.Window());
    dlg.Slider(0)->setFocus();
    QTest::keyClick(dlg.Slider(0), Qt::Key_Left);
    EXPECT_EQ(dlg.Label(0)->text().toStdString(), "Red: 254");
    const QImage shot = Screen(v);
    EXPECT_EQ(Rgb(shot, p), 0xFDFFFFu) << "red 253, green and blue 255";
    dlg.Window()->grab().toImage().save(QString::fromUtf8(::testing::TempDir().c_str()) + "rgb_levels.png");
}

TEST_F(ToolDialogsViewerTest, PaletteEditsAppliesAndReloads)
{
    // Each pixel's sample is its column, so column x of the image shows palette row x.
    CFrameViewer* v = Open(60, 40, [](int x, int) { return double(x); });
    Choose(v, ID_MENU_PALETTE);
    CPaletteDlg& dlg = v->PaletteDlg();
    ASSERT_TRUE(dlg.IsShown());
    CListFrame* grid = dlg.Grid();
    ASSERT_NE(grid, nullptr);
    // There are 256 rows, one per 8-bit sample, and column 0 shows the row index.
    ASSERT_EQ(grid->GetRows(), 256);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(grid->GetItem(0, i), std::to_string(i));
    // The palette starts grey: columns 2 and 4 of row i hold i, as the checks on rows 5 and 200
    // show.
    EXPECT_EQ(grid->GetItem(2, 5), "5");
    EXPECT_EQ(grid->GetItem(4, 200), "200");

    const CListFrameModel& m = grid->Model();
    // Paints the grid, then reads the colour at the middle of column 1 of a row from the grid's
    // own buffer.
    const auto swatch = [&](int row) {
        grid->UpdateWindow();
        return Rgb(grid->Buffer(), QPoint(m.ColumnX(1) + m.Width(1) / 2, m.RowY(row) + m.RowHeight() / 2));
    };
    // Checks only the rows currently visible from TopRow.
    for (int row = m.TopRow(); row < m.TopRow() + m.VisibleRows(); ++row)
        EXPECT_EQ(swatch(row), Grey(row)) << row;
    dlg.Window()->grab().toImage().save(QString::fromUtf8(::testing::TempDir().c_str()) + "palette.png");

    // Row 5's red: 300 becomes 255, in the cell, the entry and the swatch at once.
    QApplication::setActiveWindow(dlg.Window());
    // Double-clicking inside column 2 of row 5 opens the cell editor.
    QTest::mouseDClick(grid, Qt::LeftButton, {}, QPoint(m.ColumnX(2) + 10, m.RowY(5) + 5));
    ASSERT_TRUE(grid->IsEditorShown());
    CDisEdit* editor = grid->Editor();
    editor->selectAll();
    QTest::keyClicks(editor, "300");
    // processEvents runs twice, so notices posted while the first pass is handled are handled too.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(grid->GetItem(2, 5), "255");
    EXPECT_EQ(editor->text().toStdString(), "255");
    EXPECT_EQ(dlg.Palette().entries[5][0], 255);
    // Red 255 joins the grey 5 of green and blue: 0xFF0505.
    EXPECT_EQ(swatch(5), 0x050505u | 0xFF0000u);
    const QPoint sample5 = At(v, 5, 3);
    EXPECT_EQ(Rgb(Screen(v), sample5), Grey(5)) << "the image waits for Apply";

    // A letter leaves the cell; a long number gives 255, not what atoi wraps it to.
    QTest::keyClicks(editor, "x");
    QCoreApplication::processEvents();
    EXPECT_EQ(grid->GetItem(2, 5), "255");
    editor->selectAll();
    // 4294967297 entered as one insert leaves both the cell and entries[5][0] at 255.
    editor->insert("4294967297");
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(grid->GetItem(2, 5), "255");
    EXPECT_EQ(dlg.Palette().entries[5][0], 255);

    // Apply: the image takes the palette.
    dlg.Window()->ControlAs<QAbstractButton>(plat::IDOK)->click();
    EXPECT_TRUE(dlg.IsShown());
    EXPECT_EQ(Rgb(Screen(v), sample5), 0xFF0505u);

    // An edit that is not applied is gone after Close and reopening.
    QTest::mouseDClick(grid, Qt::LeftButton, {}, QPoint(m.ColumnX(3) + 10, m.RowY(6) + 5));
    ASSERT_TRUE(grid->IsEditorShown());
    grid->Editor()->selectAll();
    // Green of row 6 is set to 0 but not applied.
    QTest::keyClicks(grid->Editor(), "0");
    QCoreApplication::processEvents();
    EXPECT_EQ(dlg.Palette().entries[6][1], 0);
    // IDCANCEL hides the dialog; on reopening, the palette is reloaded, so row 6 is back to 6
    // while the applied red of row 5 stays.
    dlg.Window()->ControlAs<QAbstractButton>(plat::IDCANCEL)->click();
    EXPECT_FALSE(dlg.IsShown());
    Choose(v, ID_MENU_PALETTE);
    ASSERT_TRUE(dlg.IsShown());
    EXPECT_EQ(grid->GetItem(3, 6), "6");
    EXPECT_EQ(dlg.Palette().entries[6][1], 6);
    EXPECT_EQ(grid->GetItem(2, 5), "255") << "the applied edit stays";
    EXPECT_EQ(swatch(6), Grey(6));

    // Escape and the close box hide it too.
    QTest::keyClick(dlg.Window(), Qt::Key_Escape);
    EXPECT_FALSE(dlg.IsShown());
    Choose(v, ID_MENU_PALETTE);
    dlg.Window()->close();
    EXPECT_FALSE(dlg.IsShown());
}

// Escape in a cell's editor, the wheel, a larger window, and values that reach the
// palette although the keys that typed and closed them came in one batch.
TEST_F(ToolDialogsViewerTest, PaletteEditorKeysWheelAndSize)
{
    CFrameViewer* v = Open(60, 40, [](int x, int) { return double(x); });
    Choose(v, ID_MENU_PALETTE);
    CPaletteDlg& dlg = v->PaletteDlg();
    ASSERT_TRUE(dlg.IsShown());
    CListFrame* grid = dlg.Grid();
    const CListFrameModel& m = grid->Model();
    QApplication::setActiveWindow(dlg.Window());
    // A point 10 pixels into a column, halfway down a row.
    const auto cell = [&](int col, int row) {
        return QPoint(m.ColumnX(col) + 10, m.RowY(row) + m.RowHeight() / 2);
    };
    const auto swatch = [&](int row) {
        grid->UpdateWindow();
        return Rgb(grid->Buffer(), QPoint(m.ColumnX(1) + m.Width(1) / 2, m.RowY(row) + m.RowHeight() / 2));
    };

    // Escape in the editor ends the edit and keeps what was typed; the window stays.
    QTest::mouseDClick(grid, Qt::LeftButton, {}, cell(2, 5));
    ASSERT_TRUE(grid->IsEditorShown());
    grid->Editor()->selectAll();
    QTest::keyClicks(grid->Editor(), "9");
    // Escape closes only the editor and keeps the 9; after processEvents, entries[5][0] is 9 and
    // the swatch shows 0x090505.
    QTest::keyClick(grid->Editor(), Qt::Key_Escape);
    EXPECT_FALSE(grid->IsEditorShown());
    EXPECT_TRUE(dlg.IsShown());
    QCoreApplication::processEvents();
    EXPECT_EQ(dlg.Palette().entries[5][0], 9);
    EXPECT_EQ(swatch(5), 0x090505u);

    // Typed and closed by Tab before the grid's notices arrive: the value is taken.
    QTest::mouseDClick(grid, Qt::LeftButton, {}, cell(3, 7));
    ASSERT_TRUE(grid->IsEditorShown());
    grid->Editor()->selectAll();
    QTest::keyClicks(grid->Editor(), "77");
    // Tab closes the editor before processEvents runs, yet the cell and entries[7][1] still take
    // 77, shown as green 0x4D.
    QTest::keyClick(grid->Editor(), Qt::Key_Tab);
    ASSERT_FALSE(grid->IsEditorShown());
    QCoreApplication::processEvents();
    EXPECT_EQ(grid->GetItem(3, 7), "77");
    EXPECT_EQ(dlg.Palette().entries[7][1], 77);
    EXPECT_EQ(swatch(7), 0x074D07u);

    // Typed and applied by Enter at once: the image shows it.
    QTest::mouseDClick(grid, Qt::LeftButton, {}, cell(4, 8));
    ASSERT_TRUE(grid->IsEditorShown());
    grid->Editor()->selectAll();
    QTest::keyClicks(grid->Editor(), "66");
    // Return ends the edit and applies at once: column 8 shows blue 0x42 (66), and the earlier
    // unapplied edits of rows 7 and 5 reach the image too.
    QTest::keyClick(grid->Editor(), Qt::Key_Return);
    EXPECT_EQ(Rgb(Screen(v), At(v, 8, 3)), 0x080842u);
    EXPECT_EQ(Rgb(Screen(v), At(v, 7, 3)), 0x074D07u);
    EXPECT_EQ(Rgb(Screen(v), At(v, 5, 3)), 0x090505u);
    QCoreApplication::processEvents();

    // The wheel scrolls the rows, a notch at a time or in finer steps that add up.
    grid->SetActiveIndex(0);
    grid->OnVScroll(CListFrameModel::SB_TOP);
    ASSERT_EQ(m.TopRow(), 0);
    dlg.Window()->Control(plat::IDOK)->setFocus();
    // One notch of 120 scrolls wheelScrollLines rows.
    const int lines = QApplication::wheelScrollLines();
    const auto wheel = [&](int delta) {
        QWheelEvent turn(QPointF(30, 40), grid->mapToGlobal(QPointF(30, 40)), QPoint(), QPoint(0, delta),
                         Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(grid, &turn);
    };
    // -120 is one notch down. Of the two -60 half notches that follow, the first moves nothing and
    // the second completes a notch, so TopRow goes from lines to 2 * lines.
    wheel(-120);
    EXPECT_EQ(m.TopRow(), lines);
    wheel(-60);
    EXPECT_EQ(m.TopRow(), lines);
    wheel(-60);
    EXPECT_EQ(m.TopRow(), 2 * lines);
    EXPECT_EQ(swatch(2 * lines + 4), Grey(2 * lines + 4));
    // A click then takes the row under the mouse; the rows stay where the wheel put them.
    QTest::mouseClick(grid, Qt::LeftButton, {}, cell(2, 2 * lines + 4));
    EXPECT_EQ(grid->GetActiveIndex(), 2 * lines + 4);
    EXPECT_EQ(m.TopRow(), 2 * lines);
    // 480 is four notches up, more than the two scrolled, so TopRow stops at 0.
    wheel(480);
    EXPECT_EQ(m.TopRow(), 0);
    EXPECT_EQ(swatch(0), Grey(0));

    // A larger window: the grid takes the room and shows more rows, the buttons keep
    // their place at the bottom right.
    QWidget* apply = dlg.Window()->Control(plat::IDOK);
    const QSize before = dlg.Window()->size();
    const int rows = m.VisibleRows();
    // The offset from the Apply button's top-left to the window's bottom-right corner must be the
    // same after the resize.
    const QPoint corner = QPoint(before.width(), before.height()) - apply->geometry().topLeft();
    dlg.Window()->resize(before.width() + 120, before.height() + 300);
    QCoreApplication::processEvents();
    ASSERT_EQ(dlg.Window()->size(), QSize(before.width() + 120, before.height() + 300));
    EXPECT_EQ(QPoint(dlg.Window()->width(), dlg.Window()->height()) - apply->geometry().topLeft(), corner);
    // Expected gain: 300 / (RowHeight + 1) rows, less one; with a row height of 19, that is 15 - 1
    // = 14 more rows.
    EXPECT_GE(m.VisibleRows(), rows + 300 / (m.RowHeight() + 1) - 1);
    const int last = m.VisibleRows() - 1;
    EXPECT_EQ(swatch(last), Grey(last));
    dlg.Window()->grab().toImage().save(QString::fromUtf8(::testing::TempDir().c_str()) + "palette_grown.png");
    // Scrolled to the end, the grid comes back so that no page runs past row 255.
    grid->OnVScroll(CListFrameModel::SB_BOTTOM);
    dlg.Window()->resize(before.width() + 120, before.height() + 500);
    QCoreApplication::processEvents();
    EXPECT_EQ(m.TopRow(), 256 - m.VisibleRows());

    // Elsewhere, Escape still closes the window.
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_Escape);
    EXPECT_FALSE(dlg.IsShown());
}

}  // namespace
