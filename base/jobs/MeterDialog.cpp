/*
 * A progress window driven by a worker thread. Every call that touches the window or its state
 * runs on the GUI thread through OnGui, so the worker only reports and the GUI thread only draws.
 * SetPos and StepIt check for cancellation first and throw RDP_CANCEL once the user has agreed to
 * stop. Abort asks its question while a gate holds the worker at its next report, and JobEnded and
 * OnAbort share m_endMutex so that no question starts after the job has ended. Closing the window
 * deletes the owning meter, which ends this object, so DestroyWindow must be the last step of any
 * handler.
 */
#include "jobs/MeterDialog.h"

#include <QLabel>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <type_traits>
#include <vector>

#include "platform/errors/FaultGuard.h"
#include "platform/threads/GuiThread.h"
#include "platform/dialogs/MessageBox.h"
#include "platform/resources/StringTable.h"
#include "platform/paint/SysColors.h"
#include "VarnokModule.h"
#include "jobs/MeterInfo.h"
#include "layer/RDPExcept.h"
#include "util/DoubleToInt.h"

namespace {

// Strings looked up by id through plat::LoadString; kRegistration adds them to the module's table
// during static initialisation.
const plat::StringEntry kStrings[] = {
    {5016, "Do you really want to stop the process?"},
    {5050, "Operation completed !"},
};
const plat::StringTableRegistration kRegistration(kVarnokModule, kStrings);

using plat::ControlKind;

// Each control is given as left, top, width and height. OK, result OK and View start hidden on the
// same row as Abort.
const plat::ControlTemplate kControls[] = {
    {CMeterDialog::IDC_BAR, ControlKind::ProgressBar, 12, 20, 188, 12, nullptr, plat::CS_BORDER},
    {CMeterDialog::IDC_TEXT, ControlKind::Static, 12, 36, 188, 12, "", plat::CS_SUNKEN},
    {CMeterDialog::IDC_BLANK, ControlKind::Static, 92, 4, 24, 12, "", plat::CS_SUNKEN},
    {CMeterDialog::IDC_ABORT, ControlKind::PushButton, 62, 52, 80, 12, "Abort", plat::CS_NONE},
    {CMeterDialog::IDC_OK, ControlKind::PushButton, 84, 52, 40, 12, "OK", plat::CS_HIDDEN},
    {CMeterDialog::IDC_RES_OK, ControlKind::PushButton, 56, 52, 44, 12, "OK", plat::CS_HIDDEN},
    {CMeterDialog::IDC_VIEW, ControlKind::PushButton, 105, 52, 44, 12, "View", plat::CS_HIDDEN},
};

const plat::DialogTemplate kTemplate = {
    CMeterDialog::IDD, nullptr, "MS Sans Serif", 8, 212, 69, kControls, std::size(kControls),
};

// Runs fn on the GUI thread and answers its result.
template <class F>
auto OnGui(F fn) -> decltype(fn())
{
    if constexpr (std::is_void_v<decltype(fn())>) {
        plat::CallOnGuiThread(fn);
    } else {
        // The result type needs a default constructor. The lambda fills it on the GUI thread, and
        // it is read after CallOnGuiThread returns.
        decltype(fn()) result{};
        plat::CallOnGuiThread([&] { result = fn(); });
        return result;
    }
}

// Percent with one decimal and a percent sign, for any magnitude.
std::string FormatPercent(double percent)
{
    // The first call only measures. The string then holds n chars, and snprintf writes its
    // terminator into the slot std::string keeps after them; 12.34 gives "12.3%".
    int n = std::snprintf(nullptr, 0, "%.1lf%s", percent, "%");
    std::string text(std::size_t(n > 0 ? n : 0), '\0');
    std::snprintf(text.data(), text.size() + 1, "%.1lf%s", percent, "%");
    return text;
}

}  // namespace

CMeterDialog::CMeterDialog(std::string caption, CMeterInfo* owner) : m_caption(std::move(caption)), m_owner(owner) {}

// Clears the shared alive flag first, so an OnAbort still waiting in its message box returns
// without touching this object. The window is then closed on the GUI thread.
CMeterDialog::~CMeterDialog()
{
    *m_alive = false;
    OnGui([this] {
        if (m_wnd) {
            m_handle.Close();
            m_wnd->DestroyWindow();
        }
    });
}

bool CMeterDialog::Create()
{
    return OnGui([this] {
        // A second Create leaves the existing window in place and answers false.
        if (m_wnd)
            return false;
        m_wnd = new plat::Dialog(kTemplate);
        m_handle = m_wnd->Handle();
        m_bar.Attach(m_wnd->ControlAs<plat::CustomControl>(IDC_BAR));
        m_wnd->OnClicked(IDC_ABORT, [this] { OnAbort(); });
        m_wnd->OnClicked(IDC_OK, [this] { DestroyWindow(); });
        m_wnd->OnClicked(IDC_RES_OK, [this] { DestroyWindow(); });
        m_wnd->OnClicked(IDC_VIEW, [this] { OnView(); });
        // While a job runs only its thread closes the window: Enter, Escape and the close
        // box do nothing. A finished window closes like OK.
        m_wnd->SetOkHandler([] {});
        m_wnd->SetCancelHandler([this] { OnClose(); });
        m_wnd->SetMessageHandler(
            [this](unsigned msg, plat::WParam wp, plat::LParam lp) { return OnMessage(msg, wp, lp); });
        // FollowWidening records each control's place and the window's width as built, so it must
        // run before anything widens the window.
        FollowWidening();
        OnInitDialog();
        return true;
    });
}

void CMeterDialog::FollowWidening()
{
    // A window widened for its caption: the bar and the text line take the room across,
    // the rest stays centred. Only across: the text line may grow downwards meanwhile.
    struct Across {
        QPointer<QWidget> control;
        int left, width;
        bool stretch;
    };
    std::vector<Across> places;
    for (unsigned id : {IDC_BAR, IDC_TEXT, IDC_BLANK, IDC_ABORT, IDC_OK, IDC_RES_OK, IDC_VIEW})
        if (QWidget* control = m_wnd->Control(id))
            places.push_back({control, control->x(), control->width(), id == IDC_BAR || id == IDC_TEXT});
    // growth is the width gained over the built width and is never negative. With a built width of
    // 300 and cx of 360, growth is 60, so the bar and text line widen by 60 and the other controls
    // move right by 30.
    m_wnd->SetSizeHandler([places, built = m_wnd->width()](int cx, int) {
        const int growth = std::max(0, cx - built);
        // A QPointer turns null when its control is destroyed, and such a control is skipped.
        for (const Across& p : places)
            if (p.control)
                p.control->setGeometry(p.stretch ? p.left : p.left + growth / 2, p.control->y(),
                                       p.stretch ? p.width + growth : p.width, p.control->height());
    });
}

void CMeterDialog::OnInitDialog()
{
    m_bar.SetBkColor(plat::GetSysColor(plat::COLOR_BTNFACE));
    m_bar.SetTextColor(plat::GetSysColor(plat::COLOR_WINDOWTEXT));
    m_bar.SetBarTextColor(plat::GetSysColor(plat::COLOR_CAPTIONTEXT));
    m_wnd->SetTitle(m_caption);
    // A position set before the window existed is shown now, truncated to an int.
    m_bar.SetPos(TruncToInt(m_pos));
    m_wnd->ShowControl(IDC_ABORT, plat::SW_SHOW);
    m_wnd->ShowControl(IDC_OK, plat::SW_HIDE);
    m_wnd->ShowControl(IDC_RES_OK, plat::SW_HIDE);
    m_wnd->ShowControl(IDC_VIEW, plat::SW_HIDE);
    // No empty frames: the blank box has nothing to show, the text line only its text.
    m_wnd->ShowControl(IDC_BLANK, plat::SW_HIDE);
    ShowTextLine();
}

void CMeterDialog::ShowTextLine()
{
    m_wnd->ShowControl(IDC_TEXT, m_wnd->ControlText(IDC_TEXT).empty() ? plat::SW_HIDE : plat::SW_SHOW);
}

void CMeterDialog::ShowWindow(int cmdShow)
{
    OnGui([&] {
        if (m_wnd)
            m_wnd->setVisible(cmdShow != plat::SW_HIDE);
    });
}

void CMeterDialog::ShowControl(unsigned id, int cmdShow)
{
    OnGui([&] {
        if (m_wnd)
            m_wnd->ShowControl(id, cmdShow);
    });
}

void CMeterDialog::SetCaption(const std::string& caption)
{
    OnGui([&] {
        m_caption = caption;
        if (m_wnd)
            m_wnd->SetTitle(caption);
    });
}

std::string CMeterDialog::GetCaption()
{
    return OnGui([this] { return m_caption; });
}

void CMeterDialog::SetText(const std::string& text)
{
    OnGui([&] {
        if (m_wnd) {
            m_wnd->SetControlText(IDC_TEXT, text);
            ShowTextLine();
        }
    });
}

void CMeterDialog::SetWrappedText(const std::string& text)
{
    OnGui([&] {
        if (!m_wnd)
            return;
        m_wnd->SetControlText(IDC_TEXT, text);
        ShowTextLine();
        if (auto* line = m_wnd->ControlAs<QLabel>(IDC_TEXT)) {
            line->setWordWrap(true);
            // With word wrap on, the line keeps its width and grows to the height its text needs
            // at that width.
            m_wnd->GrowControl(IDC_TEXT, line->width(), line->heightForWidth(line->width()));
        }
    });
}

std::string CMeterDialog::GetText()
{
    return OnGui([this] { return m_wnd ? m_wnd->ControlText(IDC_TEXT) : std::string(); });
}

void CMeterDialog::SetEndText(const std::string& text)
{
    OnGui([&] { m_endText = text; });
}

std::string CMeterDialog::EndText()
{
    return OnGui([this] { return m_endText; });
}

void CMeterDialog::PassGate()
{
    // Only the worker thread, whose id ThreadParent records, ever waits here. The GUI thread
    // passes straight through, so it cannot block on the gate it is the one to open.
    if (std::this_thread::get_id() == m_workerId.load())
        m_gate.Wait();
}

bool CMeterDialog::Cancelled() const
{
    return m_cancel != 0 || TerminateAllFlag != 0;
}

void CMeterDialog::ThrowIfCancelled()
{
    // The gate comes first, so an answer given while the worker waited is seen by the check below.
    PassGate();
    // A page of a mapped file that the job could not read ends it at its next step.
    if (std::this_thread::get_id() == m_workerId.load())
        plat::ThrowPendingPageFault();
    if (Cancelled())
        AfxThrowRDPExcept(RDP_CANCEL);
}

void CMeterDialog::SetPos(double pos)
{
    // The check comes before the update, so a cancelled job throws without moving the bar.
    ThrowIfCancelled();
    OnGui([&] {
        m_pos = pos;
        UpdateBar();
    });
}

void CMeterDialog::StepIt()
{
    ThrowIfCancelled();
    OnGui([&] {
        m_pos += m_step;
        UpdateBar();
    });
}

void CMeterDialog::UpdateBar()
{
    if (!m_wnd)
        return;
    // percent = (m_pos - m_lo) * m_scale. With a range of 0 to 200 the scale is 0.5, and position
    // 50 shows 25.0%.
    double percent = (m_pos - m_lo) * m_scale;
    if (!std::isfinite(percent))
        percent = 0;
    m_bar.SetPos(TruncToInt(percent));
    m_bar.SetWindowText(FormatPercent(percent).c_str());
}

void CMeterDialog::SetRange(double lo, double hi)
{
    OnGui([&] {
        m_lo = lo;
        m_hi = hi;
        m_scale = 100 / (hi - lo);
        // An empty range shows 0%.
        if (!std::isfinite(m_scale))
            m_scale = 0;
        // Every new range resets the position to 0.
        m_pos = 0;
    });
}

void CMeterDialog::GetRange(double* lo, double* hi)
{
    OnGui([&] {
        if (lo)
            *lo = m_lo;
        if (hi)
            *hi = m_hi;
    });
}

void CMeterDialog::GetPos(double* pos)
{
    OnGui([&] {
        if (pos)
            *pos = m_pos;
    });
}

void CMeterDialog::SetStep(double step)
{
    OnGui([&] { m_step = step; });
}

double CMeterDialog::Max()
{
    return OnGui([this] { return m_hi; });
}

void CMeterDialog::ThreadParent(CThread* worker)
{
    // Must be called on the worker thread, since the id is taken from the caller. A null worker
    // clears the id, which no thread has, so no thread then waits at the gate or has its pending
    // page faults rethrown.
    m_worker = worker;
    m_workerId = worker ? std::this_thread::get_id() : std::thread::id();
}

void CMeterDialog::JobEnded()
{
    std::unique_lock lock(m_endMutex);
    // The mutex is released while waiting for an open question, so it is not held through the
    // user's answer. Setting m_jobEnded under the mutex then stops any later OnAbort from asking.
    while (m_gate.IsClosed()) {
        lock.unlock();
        m_gate.Wait();
        lock.lock();
    }
    m_jobEnded = true;
}

bool CMeterDialog::CancelMode()
{
    // Passing the gate first makes the answer to an open question count.
    PassGate();
    return Cancelled();
}

bool CMeterDialog::IsDeleteOnClose()
{
    PassGate();
    return m_closeAtEnd != 0;
}

void CMeterDialog::OnAbort()
{
    // The worker cannot be suspended here; it waits at its next report instead, until
    // the question is answered.
    const bool pause = m_worker != nullptr;
    {
        std::lock_guard lock(m_endMutex);
        // The job ended first: its result is on its way, there is nothing to stop.
        if (m_jobEnded)
            return;
        if (pause)
            m_gate.Close();
    }
    // The flag is copied because the modal box runs events that may destroy this object. The copy
    // outlives it and tells whether members may still be touched afterwards.
    std::shared_ptr<bool> alive = m_alive;
    int answer = plat::MessageBox(m_handle, plat::LoadString(5016, kVarnokModule), m_caption, plat::MB_YESNO);
    if (!*alive)
        return;
    if (answer == plat::IDYES) {
        // Only a yes sets the flags; a no leaves the job running. Either way the gate opens below
        // and releases the worker.
        m_closeAtEnd = 1;
        m_cancel = 1;
    }
    if (pause)
        m_gate.Open();
}

void CMeterDialog::OnView()
{
    // Frees the meter and this object: nothing may follow.
    m_owner->ResShow();
}

void CMeterDialog::OnClose()
{
    if (!m_wnd)
        return;
    // The window closes only while OK or result OK is visible; otherwise the close request is
    // ignored.
    if (!m_wnd->Control(IDC_OK)->isHidden() || !m_wnd->Control(IDC_RES_OK)->isHidden())
        DestroyWindow();  // frees the meter and this object
}

plat::LResult CMeterDialog::OnMessage(unsigned msg, plat::WParam, plat::LParam)
{
    // Any other message is answered 0 as well, with nothing done.
    if (msg == WM_METER_CLOSE)
        DestroyWindow();
    return 0;
}

void CMeterDialog::DestroyWindow()
{
    if (!m_wnd)
        return;
    m_handle.Close();
    m_wnd->DestroyWindow();
    // m_wnd is cleared before the owner is deleted, so the destructor this triggers finds no
    // window to close again.
    m_wnd = nullptr;
    // The window's last act frees its meter, whose destructor frees this object.
    delete m_owner;
}
