/*
 * Runs the bitmap import from probe to launch. LaunchBmpImport checks the file with
 * ProbeBmpForImport, shows any refusal, and otherwise creates the modeless CBmpImportDlg with the
 * probed bit count and texts. OnInitDialog picks the mode from the bit count and fills or disables
 * the three channel controls. OnExecute turns the controls into a BmpImportJob, checks its output
 * names and asks ConfirmFiles before handing the job to LaunchConverter.
 */
#include "bmp/BmpImportDlg.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iterator>
#include <memory>
#include <vector>

#include "ConversionJobEnd.h"
#include "OpenFailure.h"
#include "platform/dialogs/Dialog.h"
#include "platform/dialogs/FailureBox.h"
#include "platform/dialogs/MessageBox.h"
#include "bmp/BmpImport.h"
#include "bmp/BmpStrings.h"

namespace {

using plat::ControlKind;
using plat::IDC_STATIC;
using D = CBmpImportDlg;

// The read-only edits IDC_FILE_SIZE and IDC_FILE_TYPE get their text in OnInitDialog, and the
// three tall statics become the channel file controls there.
const plat::ControlTemplate kControls[] = {
    {IDC_STATIC, ControlKind::Static, 8, 10, 40, 9, "File size", plat::CS_NONE},
    {D::IDC_FILE_SIZE, ControlKind::Edit, 50, 8, 80, 12, "", plat::CS_READONLY},
    {IDC_STATIC, ControlKind::Static, 8, 26, 40, 9, "File type", plat::CS_NONE},
    {D::IDC_FILE_TYPE, ControlKind::Edit, 50, 24, 110, 12, "", plat::CS_READONLY},
    {IDC_STATIC, ControlKind::Static, 8, 42, 80, 9, "Red Channel", plat::CS_NONE},
    {D::IDC_RED, ControlKind::Static, 8, 52, 210, 24, "", plat::CS_NONE},
    {IDC_STATIC, ControlKind::Static, 8, 80, 80, 9, "Green Channel", plat::CS_NONE},
    {D::IDC_GREEN, ControlKind::Static, 8, 90, 210, 24, "", plat::CS_NONE},
    {IDC_STATIC, ControlKind::Static, 8, 118, 80, 9, "Blue Channel", plat::CS_NONE},
    {D::IDC_BLUE, ControlKind::Static, 8, 128, 210, 24, "", plat::CS_NONE},
    {D::IDC_EXECUTE, ControlKind::PushButton, 226, 8, 50, 14, "Execute", plat::CS_NONE},
    {D::IDC_CLOSE, ControlKind::PushButton, 226, 26, 50, 14, "Close", plat::CS_NONE},
    {D::IDC_HELP, ControlKind::PushButton, 226, 44, 50, 14, "Help", plat::CS_NONE},
};

const plat::DialogTemplate kTemplate = {
    D::IDD, "BMP Import", "MS Sans Serif", 8, 282, 158, kControls, std::size(kControls),
};

// The folder of a path (up to and including its last '/') and its file name.
std::pair<std::string, std::string> SplitPath(const std::string& path)
{
    // A path without '/' gives an empty folder and the whole path as the file; "/a/b.bmp" gives
    // "/a/" and "b.bmp".
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return {std::string(), path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

}  // namespace

const plat::DialogTemplate& CBmpImportDlg::Template()
{
    return kTemplate;
}

CBmpImportDlg::CBmpImportDlg(std::string input, std::string output, int bitCount, std::string sizeText,
                             std::string kindText)
    : ConverterDialog(std::move(input), std::move(output)),
      m_bitCount(bitCount),
      m_sizeText(std::move(sizeText)),
      m_kindText(std::move(kindText))
{}

CBmpImportDlg::~CBmpImportDlg() = default;

bool CBmpImportDlg::Create()
{
    // The Help button is there but does nothing.
    return CreateFrame(kTemplate, nullptr, Buttons{IDC_EXECUTE, IDC_CLOSE, 0});
}

void CBmpImportDlg::OnInitDialog()
{
    m_wnd->SetControlText(IDC_FILE_SIZE, m_sizeText);
    m_wnd->SetControlText(IDC_FILE_TYPE, m_kindText);
    const unsigned ids[3] = {IDC_RED, IDC_GREEN, IDC_BLUE};
    const std::vector<std::string> names = BmpChannelNames(m_output);
    // An 8-bit bitmap gives mode 1, with no channel files; 16, 24 and 32 bits give mode 3; any
    // other count gives 0, which OnExecute ignores.
    m_mode = m_bitCount == 8 ? 1 : (m_bitCount == 16 || m_bitCount == 24 || m_bitCount == 32) ? 3 : 0;
    for (int i = 0; i < 3; ++i) {
        CInFileCtrl& ctrl = Channel(i);
        ctrl.SubclassDlgItem(ids[i], m_wnd);
        if (m_mode == 3) {
            // In mode 3 each control starts in the folder of its suggested name from
            // BmpChannelNames, with that file preselected; otherwise it is created empty and
            // disabled.
            const auto [folder, file] = SplitPath(names[std::size_t(i)]);
            ctrl.Create(0, folder.c_str(), file.c_str());
            ctrl.SetPathName(names[std::size_t(i)].c_str());
        } else {
            ctrl.Create(0, nullptr, nullptr);
            ctrl.EnableWindow(0);
        }
    }
}

void CBmpImportDlg::OnExecute()
{
    if (m_mode == 0)
        return;
    // The job copies the paths now shown in the channel controls, so the user's edits are what
    // gets written; bitCount lets the worker refuse a file whose depth changed since the probe.
    auto job = std::make_unique<BmpImportJob>();
    job->input = m_input;
    job->output = m_output;
    job->red = m_red.GetPathName();
    job->green = m_green.GetPathName();
    job->blue = m_blue.GetPathName();
    job->bitCount = m_bitCount;
    // outputs is taken before job is moved into LaunchConverter; an empty name anywhere stops the
    // run with a failure box before any file is confirmed.
    std::vector<std::string> outputs = BmpOutputNames(*job);
    const std::string caption = LoadBmpString(IDS_BMP_CAPTION);
    for (const std::string& name : outputs)
        if (name.empty()) {
            plat::ShowFailureBox(LoadBmpString(IDS_BMP_CREATE_FAILED), caption, m_wnd->Handle());
            return;
        }
    // ConfirmFiles gets the input, every output and m_output; when it returns false the dialog
    // stays open with nothing launched.
    if (!ConfirmFiles({m_input}, outputs, caption, {m_output}))
        return;
    LaunchConverter(caption, BmpImportWorker, std::move(job), std::move(outputs), 0);
}

std::string CBmpImportDlg::HelpTopic() const
{
    return {};
}

int ProbeBmpForImport(const std::string& input, int* bitCount, std::string* sizeText, std::string* kindText,
                      std::string* reason)
{
    std::string why;
    const auto refuse = [&](int id) {
        if (reason)
            *reason = why;
        return id;
    };
    // O_CLOEXEC keeps the descriptor from passing into child processes.
    const int fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return refuse(IDS_BMP_OPEN_FAILED);
    }
    struct stat st {};
    unsigned char head[66] = {};
    ssize_t got = -1;
    // error starts as EISDIR so a directory gets that message. A failed fstat leaves st zeroed,
    // which is no directory, so it ends as EINVAL like any other non-regular file. errno is saved
    // right after pread, before close can change it.
    int error = EISDIR;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // Reads up to 66 header bytes; a shorter file gives a smaller got, and CheckBmp receives
        // that count together with the real file size.
        got = ::pread(fd, head, sizeof head, 0);
        error = errno;
    } else if (!S_ISDIR(st.st_mode)) {
        error = EINVAL;
    }
    ::close(fd);
    if (got < 0) {
        why = error == EINVAL ? "It is not a regular file." : std::strerror(error);
        return refuse(IDS_BMP_OPEN_FAILED);
    }
    BmpInfo info;
    // Any nonzero id from CheckBmp is a refusal and passes its reason through; on success a 640 by
    // 480 bitmap gives the size text "640 x 480".
    if (const int id = CheckBmp(head, got, st.st_size, &info, &why))
        return refuse(id);
    *bitCount = info.bitCount;
    *sizeText = std::to_string(info.width) + " x " + std::to_string(info.height);
    *kindText = BmpKindText(info.bitCount);
    return 0;
}

void OpenBmpImportDialog(const std::string& input, const std::string& output, int bitCount,
                         const std::string& sizeText, const std::string& kindText)
{
    // Once Create succeeds the dialog owns itself and is deleted when its window closes; only a
    // failed Create deletes it here.
    auto* dlg = new CBmpImportDlg(input, output, bitCount, sizeText, kindText);
    if (!dlg->Create())
        delete dlg;
}

int LaunchBmpImport(const char* input, const char* output)
{
    const std::string in = input ? input : "";
    int bitCount = 0;
    std::string sizeText, kindText;
    std::string reason;
    if (const int id = ProbeBmpForImport(in, &bitCount, &sizeText, &kindText, &reason)) {
        const std::string caption = LoadBmpString(IDS_BMP_CAPTION);
        // Nothing is left to cancel: OK alone.
        if (id == IDS_BMP_OPEN_FAILED)
            ShowOpenFailure(in, reason, caption);
        else
            plat::ShowFailureBox(LoadBmpString(unsigned(id)) + "\n" + in + "\n" + reason, caption);
        // 0 tells the caller that no dialog was opened; the box has already been shown.
        return 0;
    }
    OpenBmpImportDialog(in, output ? output : "", bitCount, sizeText, kindText);
    return 1;
}
