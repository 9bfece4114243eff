/*
 * Builds a converter dialog's window and wires its buttons, closes it by destroying the window and
 * deleting the dialog, and checks a job's files before the job starts. ConfirmFiles refuses
 * conflicting file sets, then asks before replacing each existing output. It skips outputs the
 * launching dialog asked about unless this dialog has since confirmed them, and confirmed outputs
 * build up in m_confirmed across calls.
 */
#include "ConverterDialog.h"

#include <QApplication>
#include <QKeySequence>
#include <QShortcut>
#include <QThread>

#include <algorithm>

#include "platform/dialogs/Dialog.h"
#include "platform/dialogs/FailureBox.h"
#include "platform/dialogs/MessageBox.h"
#include "MirvaneStrings.h"
#include "conversion/ConversionJob.h"
#include "settings/HelpSystem.h"

std::string ReplaceQuestion(const std::string& path)
{
    return LoadMirvaneString(IDS_FILE_WITH_NAME) + " " + path + " " + LoadMirvaneString(IDS_ALREADY_EXISTS) + ".\n" +
           LoadMirvaneString(IDS_REPLACE_IT);
}

ConverterDialog::ConverterDialog(std::string input, std::string output)
    : m_input(std::move(input)), m_output(std::move(output))
{}

ConverterDialog::~ConverterDialog() = default;

bool ConverterDialog::CreateFrame(const plat::DialogTemplate& tmpl, QWidget* parent, Buttons buttons, bool showFirst)
{
    // Windows need the GUI application and its thread.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()) ||
        QThread::currentThread() != QCoreApplication::instance()->thread())
        return false;
    m_wnd = new plat::Dialog(tmpl, parent);
    m_wnd->OnClicked(buttons.execute, [this] { OnExecute(); });
    // Only when Execute is control 1 does the OK action (Enter) run OnExecute as well.
    if (buttons.execute == 1)
        m_wnd->SetOkHandler([this] { OnExecute(); });
    m_wnd->OnClicked(buttons.close, [this] { OnClose(); });
    // Esc goes to OnClose whatever id the close button has.
    m_wnd->SetCancelHandler([this] { OnClose(); });
    if (buttons.help != 0) {
        m_wnd->OnClicked(buttons.help, [this] { OnHelp(); });
        auto* help = new QShortcut(QKeySequence::HelpContents, m_wnd);
        QObject::connect(help, &QShortcut::activated, m_wnd, [this] { OnHelp(); });
    }
    // With showFirst the window is visible before OnInitDialog, so a box raised there has a shown
    // owner; otherwise the controls are filled before it appears.
    if (showFirst)
        m_wnd->show();
    OnInitDialog();
    if (!showFirst)
        m_wnd->show();
    return true;
}

void ConverterDialog::OnHelp()
{
    CallHelpSystem(m_wnd, HelpTopic().c_str());
}

void ConverterDialog::OnClose()
{
    m_wnd->DestroyWindow();
    m_wnd = nullptr;
    // Nothing may use this dialog after this line, so any handler that calls OnClose must return
    // right after it.
    delete this;
}

bool ConverterDialog::ConfirmFiles(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs,
                                   const std::string& caption, const std::vector<std::string>& askedBefore)
{
    ConversionJob job;
    for (const std::string& in : inputs)
        job.AddInput(in);
    for (const std::string& out : outputs)
        job.AddOutput(out);
    // Without a window the boxes have no owner.
    const plat::WindowHandle owner = m_wnd ? m_wnd->Handle() : plat::WindowHandle();
    if (const std::string refusal = job.Refusal(); !refusal.empty()) {
        plat::ShowFailureBox(refusal, caption, owner);
        return false;
    }
    for (const std::string& name : job.ExistingOutputs()) {
        // Names whose keys are equal count as the same file, whatever their spelling.
        const ConversionFileKey key = ConversionKeyOf(name);
        auto named = [&](const std::vector<std::string>& names) {
            return std::any_of(names.begin(), names.end(),
                               [&](const std::string& other) { return ConversionKeyOf(other) == key; });
        };
        // Example: an output in askedBefore and not yet in m_confirmed is skipped; once a job
        // started here has confirmed it, it is asked about again.
        if (named(askedBefore) && !named(m_confirmed))
            continue;
        // Any answer but Yes stops the check at once, leaving m_confirmed unchanged.
        if (plat::MessageBox(owner, ReplaceQuestion(name), caption, plat::MB_YESNO | plat::MB_ICONQUESTION) !=
            plat::IDYES)
            return false;
    }
    // Every output is recorded, not only the existing ones, so later calls ask about all of them
    // even when askedBefore lists them.
    m_confirmed.insert(m_confirmed.end(), outputs.begin(), outputs.end());
    return true;
}
