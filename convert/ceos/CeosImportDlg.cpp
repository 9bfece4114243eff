/*
 * Opens a CEOS data file for import and runs the import dialog over it. Launch reads the
 * descriptor record, lets DescribeCeosFile accept or refuse the file, then creates a
 * CCeosImportDlg that owns the resulting file info. The dialog shows the image's size and type and
 * keeps the import window (X, Y, width, height) both in four edits and in members. UpdateData
 * copies the edits into the members, ShowWindowFields writes the members back, and m_showing stops
 * the change handlers from reacting to those writes. Preview runs a whole-image job whose frame,
 * when moved, sets the window; Execute checks the window and launches either the SIR-C job or the
 * general CEOS job.
 */
#include "ceos/CeosImportDlg.h"

#include <QEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QWindow>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>

#include "ConversionJobEnd.h"
#include "EditNumbers.h"
#include "FileSize.h"
#include "OpenFailure.h"
#include "ceos/CeosImport.h"
#include "ceos/CeosImportJobs.h"
#include "ceos/CeosStrings.h"
#include "jobs/Run.h"
#include "layer/DataTypes.h"
#include "platform/dialogs/Dialog.h"
#include "platform/dialogs/FailureBox.h"
#include "platform/dialogs/FileDialog.h"
#include "platform/dialogs/MessageBox.h"
#include "platform/dialogs/SpinButton.h"
#include "platform/errors/Exception.h"
#include "platform/files/File.h"
#include "raw/RawImportJobs.h"

namespace {

using plat::ControlKind;
using plat::IDC_STATIC;
using D = CCeosImportDlg;

// The DAT file edit is read-only and its browse button disabled, so only the leader file can be
// changed here; the sunken statics are filled in OnInitDialog.
const plat::ControlTemplate kControls[] = {
    {IDC_STATIC, ControlKind::Static, 8, 8, 50, 9, "DAT File", plat::CS_NONE},
    {D::IDC_DAT_FILE, ControlKind::Edit, 60, 6, 206, 12, "", plat::CS_READONLY},
    {D::IDC_DAT_BROWSE, ControlKind::PushButton, 270, 6, 18, 12, "...", plat::CS_DISABLED},
    {IDC_STATIC, ControlKind::Static, 8, 24, 50, 9, "LEADER File", plat::CS_NONE},
    {D::IDC_LEADER_FILE, ControlKind::Edit, 60, 22, 206, 12, "", plat::CS_NONE},
    {D::IDC_LEADER_BROWSE, ControlKind::PushButton, 270, 22, 18, 12, "...", plat::CS_NONE},
    {IDC_STATIC, ControlKind::Static, 8, 44, 40, 9, "Width", plat::CS_NONE},
    {D::IDC_IMAGE_WIDTH, ControlKind::Static, 60, 43, 60, 11, "", plat::CS_SUNKEN},
    {IDC_STATIC, ControlKind::Static, 8, 60, 40, 9, "Height", plat::CS_NONE},
    {D::IDC_IMAGE_HEIGHT, ControlKind::Static, 60, 59, 60, 11, "", plat::CS_SUNKEN},
    {IDC_STATIC, ControlKind::Static, 8, 76, 50, 9, "Data Type", plat::CS_NONE},
    {D::IDC_DATA_TYPE, ControlKind::Static, 60, 75, 80, 11, "", plat::CS_SUNKEN},
    {IDC_STATIC, ControlKind::Static, 8, 92, 50, 9, "New File Size", plat::CS_NONE},
    {D::IDC_NEW_SIZE, ControlKind::Static, 60, 91, 80, 11, "", plat::CS_SUNKEN},
    {IDC_STATIC, ControlKind::GroupBox, 150, 38, 138, 70, "Window Parameters", plat::CS_NONE},
    {IDC_STATIC, ControlKind::Static, 158, 52, 40, 9, "Delta X", plat::CS_NONE},
    {D::IDC_DELTA_X, ControlKind::Edit, 200, 50, 80, 12, "", plat::CS_NONE},
    {IDC_STATIC, ControlKind::Static, 158, 66, 40, 9, "Delta Y", plat::CS_NONE},
    {D::IDC_DELTA_Y, ControlKind::Edit, 200, 64, 80, 12, "", plat::CS_NONE},
    {IDC_STATIC, ControlKind::Static, 158, 80, 40, 9, "Width", plat::CS_NONE},
    {D::IDC_WIN_WIDTH, ControlKind::Edit, 200, 78, 80, 12, "", plat::CS_NONE},
    {IDC_STATIC, ControlKind::Static, 158, 94, 40, 9, "Height", plat::CS_NONE},
    {D::IDC_WIN_HEIGHT, ControlKind::Edit, 200, 92, 80, 12, "", plat::CS_NONE},
    {D::IDC_INFORMATION, ControlKind::PushButton, 8, 116, 54, 14, "Information", plat::CS_NONE},
    {D::IDC_PREVIEW, ControlKind::PushButton, 66, 116, 50, 14, "Preview", plat::CS_NONE},
    {D::IDC_EXECUTE, ControlKind::PushButton, 126, 116, 50, 14, "Execute", plat::CS_NONE},
    {D::IDC_CLOSE, ControlKind::PushButton, 182, 116, 50, 14, "Close", plat::CS_NONE},
    {D::IDC_HELP, ControlKind::PushButton, 238, 116, 50, 14, "Help", plat::CS_NONE},
};

const plat::ControlSample kSamples[] = {
    {D::IDC_DATA_TYPE, "complex FLOAT64 "},
    {D::IDC_NEW_SIZE, "1023.9 Mb"},
};

const plat::DialogTemplate kTemplate = {
    D::IDD, "Import CEOS", "MS Sans Serif", 8, 296, 138, kControls, std::size(kControls), kSamples, std::size(kSamples),
};

// The order X, Y, width, height matches the fields arrays in UpdateData and ShowWindowFields and
// the spin buttons made in OnInitDialog.
const unsigned kWindowEdits[4] = {D::IDC_DELTA_X, D::IDC_DELTA_Y, D::IDC_WIN_WIDTH, D::IDC_WIN_HEIGHT};

// A left press anywhere on the dialog drags it, as a press on its caption would.
class DragAnywhere final : public QObject {
public:
    // Parented to the window, so Qt deletes the filter along with the window.
    explicit DragAnywhere(QWidget* window) : QObject(window), m_window(window) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Only a left press, and only once the widget has a native window, since startSystemMove
        // needs one.
        if (event->type() == QEvent::MouseButtonPress &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && m_window->windowHandle()) {
            m_window->windowHandle()->startSystemMove();
            // Consumes the press so nothing else handles it; every other event passes through
            // untouched.
            return true;
        }
        return false;
    }

private:
    QWidget* m_window;
};

// The descriptor record's bytes at the start of data into head (fewer only where the
// file is shorter); 0, or the system's error of an open or a read that failed.
int ReadDescriptorBytes(const std::string& data, std::vector<unsigned char>& head)
{
    head.clear();
    plat::File file;
    int error = 0;
    // Open can fail without reporting a system error; ENOENT takes its place, so a failure never
    // returns 0.
    if (!file.Open(data.c_str(), plat::File::modeRead, &error))
        return error != 0 ? error : ENOENT;
    head.resize(kCeosDescriptorBytes);
    try {
        // Shrinks head to the count actually read, so a file shorter than the descriptor gives
        // fewer bytes rather than an error.
        head.resize(file.ReadAt(0, head.data(), unsigned(head.size())));
    } catch (plat::FileException* e) {
        // The exception is thrown by pointer and must be released with Delete; EIO is used when it
        // carries no system error.
        error = e->m_lOsError != 0 ? int(e->m_lOsError) : EIO;
        e->Delete();
        head.clear();
    }
    return error;
}

int Launch(const char* dataFile, const char* outputFile, CeosMission mission)
{
    const std::string data = dataFile ? dataFile : "";
    const std::string output = outputFile ? outputFile : "";
    std::vector<unsigned char> head;
    if (const int error = ReadDescriptorBytes(data, head)) {
        ShowOpenFailure(data, std::strerror(error));
        return 0;
    }
    CeosFileInfo info;
    std::string reason;
    // A nonzero answer is the string id of the refusal, shown with the path and the reason.
    if (const unsigned refusal =
            DescribeCeosFile(head.data(), std::int64_t(head.size()), mission, data, &info, &reason)) {
        plat::ShowFailureBox(LoadCeosString(refusal) + "\n" + data + "\n" + reason);
        return 0;
    }
    // On a failed Create the dialog is deleted here; on success the pointer is not kept.
    auto* dlg = new CCeosImportDlg(data, output, std::move(info));
    if (!dlg->Create()) {
        plat::MessageBox({}, LoadCeosString(IDS_CEOS_CANNOT_SHOW_DIALOG), "", plat::MB_OK);
        delete dlg;
        return 0;
    }
    return 1;
}

}  // namespace

std::string CeosDataTypeText(const CeosFileInfo& info)
{
    // Compressed SIR-C is decoded into complex doubles, so its own sample type is ignored; the
    // complex texts end with a space.
    if (info.compressed)
        return "complex " + GetDataTypeName(FLOAT64, 1) + " ";
    if (info.complex)
        return "complex " + GetDataTypeName(info.sampleType, 1) + " ";
    return GetDataTypeName(info.sampleType, 1);
}

std::uint64_t CeosNewFileSize(const CeosFileInfo& info, int width, int height)
{
    // Compressed pixels take 16 bytes each, so a 200 x 200 window gives 640000 bytes; a negative
    // width or height counts as 0 and the size shows 0.
    const std::uint64_t pixel =
        info.compressed ? 16u : std::uint64_t(GetDataTypeSize(GetComplexType(info.sampleType, info.complex ? 2 : 1)));
    return pixel * std::uint64_t(std::max(width, 0)) * std::uint64_t(std::max(height, 0));
}

const plat::DialogTemplate& CCeosImportDlg::Template()
{
    return kTemplate;
}

CCeosImportDlg::CCeosImportDlg(std::string dataFile, std::string output, CeosFileInfo info)
    : ConverterDialog(std::move(dataFile), std::move(output)), m_file(std::move(info)), m_preview(10)
{}

CCeosImportDlg::~CCeosImportDlg() = default;

bool CCeosImportDlg::Create()
{
    return CreateFrame(kTemplate, nullptr, Buttons{IDC_EXECUTE, IDC_CLOSE, IDC_HELP});
}

void CCeosImportDlg::OnInitDialog()
{
    m_wnd->OnClicked(IDC_PREVIEW, [this] { OnPreview(); });
    m_wnd->OnClicked(IDC_INFORMATION, [this] { OnInformation(); });
    m_wnd->OnClicked(IDC_LEADER_BROWSE, [this] { OnLeaderBrowse(); });
    m_wnd->OnChanged(IDC_WIN_WIDTH, [this] { RefreshNewSize(); });
    m_wnd->OnChanged(IDC_WIN_HEIGHT, [this] { RefreshNewSize(); });
    // Moving the preview's frame feeds its rectangle to OnFrameMoved, which rewrites the window
    // fields.
    m_preview.Attach(m_wnd, IDC_PREVIEW, [this](int x, int y, int w, int h) { OnFrameMoved(x, y, w, h); });
    m_dragger = new DragAnywhere(m_wnd);
    m_wnd->installEventFilter(m_dragger);
    m_wnd->SetControlText(IDC_IMAGE_WIDTH, std::to_string(m_file.params.pixelsPerRecord));
    m_wnd->SetControlText(IDC_IMAGE_HEIGHT, std::to_string(m_file.params.records));
    m_wnd->SetControlText(IDC_DATA_TYPE, CeosDataTypeText(m_file));
    m_wnd->SetControlText(IDC_DAT_FILE, m_input);
    m_wnd->SetControlText(IDC_LEADER_FILE, m_file.params.leaderFile);
    // The default window of 200 x 200 at the origin is shown before the spins exist, so each spin
    // reads its start value back from its edit.
    m_windowX = 0;
    m_windowY = 0;
    m_windowWidth = 200;
    m_windowHeight = 200;
    ShowWindowFields();
    for (int i = 0; i < 4; ++i) {
        m_spins[i] = new plat::SpinButton(m_wnd->ControlAs<QLineEdit>(kWindowEdits[i]));
        m_spins[i]->SetRange(0, 30000);
        int value = 0;
        ParseIntField(m_wnd->ControlText(kWindowEdits[i]), &value);
        // Setting a spin's position changes its edit; m_showing keeps RefreshNewSize from reacting
        // to that.
        m_showing = true;
        m_spins[i]->SetPos(value);
        m_showing = false;
    }
}

void CCeosImportDlg::Box(const std::string& text) const
{
    plat::ShowFailureBox(text, {}, m_wnd ? m_wnd->Handle() : plat::WindowHandle());
}

bool CCeosImportDlg::UpdateData(bool report)
{
    // With report false, a field that does not parse keeps its member's old value. With report
    // true, the first bad field is reported and focused, and the fields before it have already
    // been stored.
    int* fields[4] = {&m_windowX, &m_windowY, &m_windowWidth, &m_windowHeight};
    for (int i = 0; i < 4; ++i) {
        int value = 0;
        if (!ParseIntField(m_wnd->ControlText(kWindowEdits[i]), &value)) {
            if (!report)
                continue;
            Box(IntegerRefusal(kTemplate, kWindowEdits[i], m_wnd->ControlText(kWindowEdits[i])));
            m_wnd->Control(kWindowEdits[i])->setFocus();
            return false;
        }
        *fields[i] = value;
    }
    return true;
}

void CCeosImportDlg::ShowWindowFields()
{
    // The flag is saved and restored rather than cleared, so a caller that set it keeps it set
    // after this returns.
    const bool showing = m_showing;
    m_showing = true;
    const int values[4] = {m_windowX, m_windowY, m_windowWidth, m_windowHeight};
    for (int i = 0; i < 4; ++i)
        m_wnd->SetControlText(kWindowEdits[i], std::to_string(values[i]));
    m_showing = showing;
    // The size is computed once, after all four edits hold their new values.
    m_wnd->SetControlText(IDC_NEW_SIZE, FormatFileSize(CeosNewFileSize(m_file, m_windowWidth, m_windowHeight)));
}

void CCeosImportDlg::RefreshNewSize()
{
    if (m_showing)
        return;
    // Parsing without reports lets a half-typed field keep its earlier value while the size is
    // refreshed.
    UpdateData(false);
    m_wnd->SetControlText(IDC_NEW_SIZE, FormatFileSize(CeosNewFileSize(m_file, m_windowWidth, m_windowHeight)));
}

void CCeosImportDlg::OnLeaderBrowse()
{
    plat::FileDialogRequest request;
    request.filter = "Все файлы|*.*||";
    request.flags = plat::OFN_HIDEREADONLY;
    const plat::FileDialogResult chosen = plat::FileDialog(m_wnd->Handle(), request);
    // The window is checked again because the file dialog may return after it has gone.
    if (chosen.ok && m_wnd)
        m_wnd->SetControlText(IDC_LEADER_FILE, chosen.Path());
}

void CCeosImportDlg::OnInformation()
{
    UpdateData(false);
    // The leader path is handed over only before the information window is first shown; editing
    // the leader field later does not reach a window already shown.
    if (!m_info.Shown())
        m_info.SetLeaderFile(m_wnd->ControlText(IDC_LEADER_FILE));
    m_info.Show();
}

void CCeosImportDlg::OnExecute()
{
    if (!UpdateData(true))
        return;
    const ImportParams& file = m_file.params;
    // Width 200 at X 900 on lines of 1000 pixels gives 1100 > 1000 and is refused, as is any width
    // or height below 1.
    if (!CeosWindowFits(m_windowX, m_windowY, m_windowWidth, m_windowHeight, file.pixelsPerRecord, file.records)) {
        Box(LoadCeosString(IDS_CEOS_BAD_WINDOW));
        return;
    }
    ImportParams params = file;
    params.windowX = m_windowX;
    params.windowY = m_windowY;
    params.windowWidth = m_windowWidth;
    params.windowHeight = m_windowHeight;
    params.leaderFile = m_wnd->ControlText(IDC_LEADER_FILE);
    // Execute always imports at full resolution; only the preview uses a larger step.
    params.step = 1;
    std::vector<std::string> inputs = {m_input};
    // The leader is confirmed as an input only when a path was given.
    if (!params.leaderFile.empty())
        inputs.push_back(params.leaderFile);
    // The import/export dialog asked about replacing the output before it launched this one.
    if (!ConfirmFiles(inputs, {m_output}, "", {m_output}))
        return;
    // The SIR-C decoder runs only for product kind 3 with compressed data; compressed data of
    // another product kind goes to the general CEOS job.
    if (params.productKind == 3 && m_file.compressed) {
        auto job = std::make_unique<SirCJob>();
        job->params = params;
        job->outputFile = m_output;
        job->compressed = 1;
        job->groupBytes = m_file.groupBytes;
        LaunchConverter("SIR-C to RDP", SirCImportWorker, std::move(job), {m_output}, 2);
        return;
    }
    auto job = std::make_unique<ImportJob>();
    job->params = params;
    job->outputFile = m_output;
    LaunchConverter("CEOS to RDP", CeosImportWorker, std::move(job), {m_output}, 2);
}

void CCeosImportDlg::OnPreview()
{
    if (!UpdateData(true))
        return;
    // Compressed pixels are sized as their decoded complex doubles, 16 bytes each.
    const int pixelSize = m_file.compressed ? 16 : m_file.params.pixelSize;
    m_preview.Offer(pixelSize, m_file.params.pixelsPerRecord, m_file.params.records, [this](PreviewJob preview) {
        // The preview always covers the whole image, not the chosen window, thinned by the
        // preview's step.
        ImportParams params = m_file.params;
        params.windowX = 0;
        params.windowY = 0;
        params.windowWidth = params.pixelsPerRecord;
        params.windowHeight = params.records;
        params.step = m_preview.Step();
        preview.params = params;
        // Unlike Execute, the preview chooses the SIR-C path on compression alone, whatever the
        // product kind.
        if (m_file.compressed) {
            auto job = std::make_unique<SirCPreviewJob>();
            job->preview = std::move(preview);
            job->groupBytes = m_file.groupBytes;
            LaunchConverter("ERS to RDP: Preview", SirCPreviewWorker, std::move(job));
            return;
        }
        LaunchConverter("ERS to RDP: Preview", PreviewWorker, std::make_unique<PreviewJob>(std::move(preview)));
    });
}

void CCeosImportDlg::OnFrameMoved(int x, int y, int width, int height)
{
    UpdateData(false);
    // The frame's rectangle replaces all four fields, which are then shown again with the new
    // size.
    m_windowX = x;
    m_windowY = y;
    m_windowWidth = width;
    m_windowHeight = height;
    ShowWindowFields();
}

void CCeosImportDlg::OnClose()
{
    // The preview is closed before the base class closes the dialog.
    m_preview.Close();
    ConverterDialog::OnClose();
}

int LaunchCeosRadarsatImport(const char* dataFile, const char* outputFile)
{
    // The three entry points differ only in the mission handed to DescribeCeosFile.
    return Launch(dataFile, outputFile, CeosMission::Radarsat);
}

int LaunchCeosErsImport(const char* dataFile, const char* outputFile)
{
    return Launch(dataFile, outputFile, CeosMission::Ers);
}

int LaunchCeosSirCImport(const char* dataFile, const char* outputFile)
{
    return Launch(dataFile, outputFile, CeosMission::SirC);
}
