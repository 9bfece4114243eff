/*
 * Runs an open or save dialog that embeds a non-native QFileDialog next to tabs holding a preview
 * pane and an options pane, with amplitude and phase radios below them. DoModal hands Request to
 * plat::FileDialog with a callback that runs ShowModal, and ShowModal builds the window, runs it
 * and tears it down. Choosing a path in the browser calls OnFileNameChange, which refreshes the
 * preview and the size and type texts. Accepting it calls OnFileNameOK, which checks the choice
 * and encodes it into m_chosen as strings. Take then decodes those strings back into the members.
 * While the window is open, m_shownMode and m_shownFilter hold the radio and filter state, and
 * only OnFileNameOK copies them out.
 */
#include "dialogs/InfoFileDialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QVBoxLayout>
#include <algorithm>
#include <QRadioButton>
#include <QTabWidget>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "platform/dialogs/MessageBox.h"
#include "platform/dialogs/WindowFit.h"
#include "platform/resources/StringTable.h"
#include "VarnokModule.h"
#include "dialogs/DialogArt.h"
#include "dialogs/FilePreview.h"
#include "dialogs/PreviewOptionsPane.h"
#include "dialogs/PreviewPane.h"
#include "files/TempFiles.h"

namespace {

constexpr unsigned kPlaceholder = 1119, kTabs = 5004, kTypeText = 5012, kSizeText = 5013, kAmplitude = 5064,
                   kPhase = 5065;
constexpr unsigned kPreviewLabel = 5014, kOptionsLabel = 5015;

// Rows in dialog units. The placeholder on the left is later replaced by the browser, and the tabs
// and the radio box form the column to its right.
const plat::ControlTemplate kRows[] = {
    {kPlaceholder, plat::ControlKind::Static, 0, 4, 240, 144, nullptr, plat::CS_NONE},
    {kTabs, plat::ControlKind::TabControl, 248, 8, 140, 140, nullptr, plat::CS_NONE},
    {plat::IDC_STATIC, plat::ControlKind::GroupBox, 248, 148, 140, 31, nullptr, plat::CS_NONE},
    {kAmplitude, plat::ControlKind::RadioButton, 254, 156, 115, 10, "Amplitude", plat::CS_GROUP},
    {kPhase, plat::ControlKind::RadioButton, 254, 167, 115, 10, "Phase", plat::CS_NONE},
    {plat::IDC_STATIC, plat::ControlKind::Static, 4, 152, 60, 8, "File size", plat::CS_NONE},
    {plat::IDC_STATIC, plat::ControlKind::Static, 4, 164, 56, 8, "Data Type", plat::CS_NONE},
    {kSizeText, plat::ControlKind::Edit, 63, 152, 166, 12, nullptr, plat::CS_READONLY},
    {kTypeText, plat::ControlKind::Edit, 62, 165, 161, 13, nullptr, plat::CS_READONLY},
};
const plat::DialogTemplate kTemplate = {502, nullptr, "MS Sans Serif", 8, 388, 181, kRows, std::size(kRows)};

const plat::StringEntry kStrings[] = {
    {kPreviewLabel, "Preview"},
    {kOptionsLabel, "Options"},
};
// Makes the two tab labels loadable through plat::LoadString with kVarnokModule, as Create does
// for the tab pages.
const plat::StringTableRegistration kRegistration(kVarnokModule, kStrings);

// The system part of the dialog: Qt's own file dialog living inside ours. Its accept and
// reject come to us instead of closing it.
class Browser final : public QFileDialog {
public:
    explicit Browser(std::function<void(int)> done) : m_done(std::move(done)) {}
    // Overrides QDialog::done, so the embedded browser never hides itself or ends a loop. Its
    // result goes only to the callback, and it is dropped when there is none.
    void done(int result) override
    {
        if (m_done)
            m_done(result);
    }

private:
    std::function<void(int)> m_done;
};

// Parses a leading base-10 number and ignores any text after it, so "3x" gives 3. It returns
// fallback when there are no digits or the value is outside -1000..1000, so "" and "5000" both
// give fallback.
int ToInt(const std::string& text, int fallback)
{
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    return end == text.c_str() || value < -1000 || value > 1000 ? fallback : int(value);
}

// A page of tabs that holds one pane at its top left, margins around it.
QWidget* AddPage(QTabWidget* tabs, const std::string& label, const QMargins& margins)
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(margins);
    layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    tabs->addTab(page, QString::fromStdString(label));
    return page;
}

// The tab control grows to hold its largest page, the box of radios below it (moved down
// with its radios when the tabs reach into it) takes its width, and the window grows to
// hold both with the template's margins.
void FitColumn(plat::Dialog* window, QTabWidget* tabs, std::initializer_list<QWidget*> radios)
{
    const plat::DialogBaseUnits units = window->BaseUnits();
    QRect column = tabs->geometry();
    // The tabs only grow, never shrink, so that the added pages fit.
    column.setSize(column.size().expandedTo(tabs->minimumSizeHint()));
    tabs->setGeometry(column);
    int bottom = column.bottom();
    for (QGroupBox* box : window->findChildren<QGroupBox*>(Qt::FindDirectChildrenOnly)) {
        // Only a group box at or right of the tabs' left edge (the radio box) is moved. Boxes
        // further left stay where they are.
        if (box->x() < column.left())
            continue;
        // The overlap with the tabs, if any. For example, with the tabs ending at y 300 and the
        // box at y 290, down is 11, so the box starts at 301 and its radios move by 11 too.
        const int down = std::max(0, column.bottom() + 1 - box->y());
        box->setGeometry(column.left(), box->y() + down, column.width(), box->height());
        for (QWidget* radio : radios)
            if (radio)
                radio->move(radio->x(), radio->y() + down);
        bottom = std::max(bottom, box->geometry().bottom());
    }
    // Margins of 4 dialog units on the right and 2 below. expandedTo on the next line keeps the
    // window from shrinking.
    const QSize need(column.right() + 1 + units.ToPixelsX(4), bottom + 1 + units.ToPixelsY(2));
    window->setFixedSize(window->size().expandedTo(need));
}

// A dialog wider than its screen allows: the browser gives up the room, down to its
// least width, and what lies right of it moves over.
void FitScreen(plat::Dialog* window, QWidget* browser)
{
    // The smaller of the overflow and the browser's spare width. Example: a window of 1200 with
    // 1000 of room and a browser of 700 with a minimum of 600 gives 100. The window then still
    // reaches past the screen by 100.
    const int excess = std::min(window->width() - plat::ScreenRoomAcross(window),
                                browser->width() - browser->minimumSizeHint().width());
    if (excess <= 0)
        return;
    const int edge = browser->geometry().right();
    // Moves only non-window children that lie right of the browser's right edge, that is, the
    // column of tabs and radios.
    for (QObject* child : window->children())
        if (auto* w = qobject_cast<QWidget*>(child); w != nullptr && w != browser && !w->isWindow() && w->x() > edge)
            w->move(w->x() - excess, w->y());
    browser->resize(browser->width() - excess, browser->height());
    window->setFixedSize(window->width() - excess, window->height());
}

}  // namespace

// Null strings become empty. m_grey is the palette that the default preview picture is shown with.
CInfoFileDialog::CInfoFileDialog(int open, const char* defExt, const char* fileName, unsigned flags, const char* filter,
                                 const plat::WindowHandle& parent)
    : m_open(open != 0),
      m_defExt(defExt ? defExt : ""),
      m_fileName(fileName ? fileName : ""),
      m_flags(flags),
      m_filter(filter ? filter : ""),
      m_parent(parent),
      m_grey(GreyColors())
{}

CInfoFileDialog::~CInfoFileDialog()
{
    Destroy();
}

std::string CInfoFileDialog::GetFileName() const
{
    // The text after the last '/', or the whole path when it has none.
    const size_t slash = m_pathName.rfind('/');
    return slash == std::string::npos ? m_pathName : m_pathName.substr(slash + 1);
}

std::string CInfoFileDialog::Title() const
{
    return !m_title.empty() ? m_title : m_open ? "Open" : "Save As";
}

plat::FileDialogRequest CInfoFileDialog::Request() const
{
    plat::FileDialogRequest request;
    request.save = !m_open;
    request.kind = kInfoFileDialogKind;
    request.title = Title();
    request.filter = m_filter;
    // Filter indices are 1-based, so 0 or less asks for the first filter.
    request.filterIndex = std::max(1, m_filterIndex);
    request.folder = m_initialDir;
    request.fileName = m_fileName;
    request.defaultExt = m_defExt;
    request.flags = m_flags;
    return request;
}

// Cancel, or a result with no paths, returns IDCANCEL and leaves every member as it was.
int CInfoFileDialog::DoModal()
{
    const plat::FileDialogResult result =
        plat::FileDialog(m_parent, Request(), [this](const plat::WindowHandle& owner, const plat::FileDialogRequest&) {
            return ShowModal(owner.Widget());
        });
    if (!result.ok || result.paths.empty())
        return plat::IDCANCEL;
    Take(result);
    return plat::IDOK;
}

// Reads back what OnFileNameOK wrote. A missing option keeps the member's last value, and a mode
// other than 1 becomes 0. Sigma changes only when its text parses and is above 0. Trim is clamped
// to 0..4, so "7" gives 4, while "abc" falls back to the current value.
void CInfoFileDialog::Take(const plat::FileDialogResult& result)
{
    m_pathName = result.Path();
    m_filterIndex = result.filterIndex;
    const auto option = [&](const char* name) -> const std::string* {
        const auto it = result.options.find(name);
        return it == result.options.end() ? nullptr : &it->second;
    };
    if (const std::string* mode = option("mode"))
        m_previewMode = ToInt(*mode, 0) == 1 ? 1 : 0;
    float sigma = 0.0f;
    if (const std::string* text = option("sigma"); text && ParseSigma(*text, sigma) && sigma > 0.0f)
        m_sigma = sigma;
    if (const std::string* trim = option("trim"))
        m_trimMethod = std::clamp(ToInt(*trim, m_trimMethod), 0, 4);
}

plat::FileDialogResult CInfoFileDialog::ShowModal(QWidget* owner)
{
    // Reset so that closing the window any way other than a successful OnFileNameOK returns ok
    // false.
    m_chosen = {};
    Create(owner);
    m_window->exec();
    Destroy();
    return m_chosen;
}

QFileDialog* CInfoFileDialog::Browser() const
{
    // The browser sits under the placeholder's id once ReplaceControl has put it there.
    return m_window ? m_window->ControlAs<QFileDialog>(kPlaceholder) : nullptr;
}

void CInfoFileDialog::Create(QWidget* owner)
{
    // Clears any earlier window and panes, so a second call builds from scratch.
    Destroy();
    m_window = new plat::Dialog(kTemplate, owner);
    m_window->SetTitle(Title());
    m_shownMode = m_previewMode;
    m_shownFilter = std::max(1, m_filterIndex);

    // The system part takes the placeholder's place, which grows to hold it.
    auto* browser = new ::Browser([this](int result) {
        if (result == QDialog::Accepted)
            OnFileNameOK();
        else if (m_window)
            m_window->done(QDialog::Rejected);
    });
    // Makes the browser a child widget inside our window rather than a window of its own.
    browser->setWindowFlags(Qt::Widget);
    browser->setOption(QFileDialog::DontUseNativeDialog);
    // The overwrite question is asked in OnFileNameOK instead, and only when OFN_OVERWRITEPROMPT
    // is in m_flags.
    browser->setOption(QFileDialog::DontConfirmOverwrite);
    browser->setSizeGripEnabled(false);
    browser->setAcceptMode(m_open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    // Any name is taken by the browser; whether it exists is checked here, with our boxes.
    browser->setFileMode(QFileDialog::AnyFile);
    m_nameFilters = plat::QtNameFilters(plat::ParseFileFilter(m_filter));
    QStringList names;
    for (const std::string& name : m_nameFilters)
        names << QString::fromStdString(name);
    browser->setNameFilters(names);
    // m_shownFilter is 1-based and names is 0-based, hence the -1 below. A stored index of 5 with
    // three filters selects the third.
    m_shownFilter = std::clamp(m_shownFilter, 1, int(m_nameFilters.size()));
    browser->selectNameFilter(names[m_shownFilter - 1]);
    browser->setDirectory(QString::fromStdString(plat::StartFolder(m_initialDir)));
    if (!m_fileName.empty())
        browser->selectFile(QString::fromStdString(m_fileName));
    // The list of details widens the dialog, as far as the screen allows, rather than scroll.
    plat::FitFileListColumns(browser, [this](int missing) {
        QFileDialog* b = Browser();
        const int room = b != nullptr ? plat::ScreenRoomAcross(m_window) - m_window->width() : 0;
        if (room <= 0)
            return;
        m_window->GrowControl(kPlaceholder, b->width() + std::min(missing, room), b->height());
        plat::KeepOnScreen(m_window);
    });
    m_window->ReplaceControl(kPlaceholder, browser);
    const QSize wanted = browser->sizeHint().expandedTo(browser->minimumSizeHint());
    m_window->GrowControl(kPlaceholder, wanted.width(), wanted.height());
    QObject::connect(browser, &QFileDialog::currentChanged, m_window,
                     [this](const QString& path) { OnFileNameChange(path.toStdString()); });
    // Maps the chosen filter text back to its 1-based index. Text matching no entry leaves
    // m_shownFilter unchanged.
    QObject::connect(browser, &QFileDialog::filterSelected, m_window, [this](const QString& filter) {
        for (size_t i = 0; i < m_nameFilters.size(); ++i)
            if (QString::fromStdString(m_nameFilters[i]) == filter)
                m_shownFilter = int(i) + 1;
    });
    browser->show();

    // The tabs, each pane on its own page; the column beside the browser takes their size.
    auto* tabs = m_window->ControlAs<QTabWidget>(kTabs);
    const plat::DialogBaseUnits units = m_window->BaseUnits();
    const QMargins pageMargins(units.ToPixelsX(2), units.ToPixelsY(2), units.ToPixelsX(2), units.ToPixelsY(2));
    QWidget* previewPage = AddPage(tabs, plat::LoadString(kPreviewLabel, kVarnokModule), pageMargins);
    QWidget* optionsPage = AddPage(tabs, plat::LoadString(kOptionsLabel, kVarnokModule), pageMargins);
    m_previewPane = std::make_unique<CPreviewPane>(previewPage);
    m_optionsPane = std::make_unique<CPreviewOptionsPane>(optionsPage);
    previewPage->layout()->addWidget(m_previewPane->Window());
    optionsPage->layout()->addWidget(m_optionsPane->Window());
    // Runs after the panes are added, so the tabs' minimum size includes them. FitScreen follows
    // so it sees the final width.
    FitColumn(m_window, tabs, {m_window->Control(kAmplitude), m_window->Control(kPhase)});
    FitScreen(m_window, browser);
    // The preview page was added first and is index 0, so it starts visible and the options pane
    // starts hidden.
    m_previewPane->Window()->show();
    m_optionsPane->Window()->hide();
    m_window->OnSelChange(kTabs, [this] { OnSelchangeTabInfofileAdvanced(); });

    // The radios start from the mode last taken by Take.
    m_window->ControlAs<QRadioButton>(m_shownMode == 1 ? kPhase : kAmplitude)->setChecked(true);
    m_window->OnClicked(kAmplitude, [this] { OnPreAmpl(); });
    m_window->OnClicked(kPhase, [this] { OnPreFaz(); });
    // The dialog's OK goes through the browser's accept, which ends in Browser::done and so in
    // OnFileNameOK, the same path as the browser's own accept.
    m_window->SetOkHandler([this] {
        if (QFileDialog* b = Browser())
            static_cast<QDialog*>(b)->accept();
    });
    m_window->SetCancelHandler([this] { m_window->done(QDialog::Rejected); });
    ShowDefaultPicture();
}

// Can be called repeatedly, since m_window is a QPointer that reads null once its widget is
// deleted.
void CInfoFileDialog::Destroy()
{
    if (m_window) {
        // The panes' windows go with it; their objects after.
        m_window->DestroyWindow();
        delete m_window.data();
    }
    m_previewPane.reset();
    m_optionsPane.reset();
}

void CInfoFileDialog::ShowDefaultPicture()
{
    m_previewPane->SetBitmap(DefaultPreviewPicture().data(), &m_grey);
    m_previewPane->Invalidate();
}

// Stores the path so the radio handlers can rerun this with the same name. The mode is read from
// the radios each time.
void CInfoFileDialog::OnFileNameChange(const std::string& path)
{
    if (!m_window)
        return;
    m_currentName = path;
    m_shownMode = m_window->ControlAs<QRadioButton>(kPhase)->isChecked() ? 1 : 0;
    m_optionsPane->SetFileName(path);
    m_optionsPane->SetSigma(GetTMPFlag(path));

    const FilePreview preview = MakeFilePreview(path, m_shownMode);
    // A path that is not a file, such as a folder, shows the default picture and leaves the size
    // and type texts as they were.
    if (!preview.isFile) {
        ShowDefaultPicture();
        return;
    }
    m_window->SetControlText(kSizeText, preview.sizeText);
    m_window->SetControlText(kTypeText, preview.typeText);
    // Both radios are enabled only for files whose preview allows phase.
    m_window->Control(kAmplitude)->setEnabled(preview.phaseAllowed);
    m_window->Control(kPhase)->setEnabled(preview.phaseAllowed);
    if (!preview.hasPicture) {
        ShowDefaultPicture();
        return;
    }
    // The pixels and palette are kept in members because the pane is given pointers into them and
    // the local preview goes away on return.
    m_preview = preview.pixels;
    m_colors = preview.colors;
    m_previewPane->SetBitmap(m_preview.data(), &m_colors);
    m_previewPane->Invalidate();
}

void CInfoFileDialog::OnFileNameOK()
{
    QFileDialog* browser = Browser();
    if (!browser)
        return;
    const QStringList files = browser->selectedFiles();
    if (files.isEmpty())
        return;
    std::string path = files.first().toStdString();
    const QFileInfo info(files.first());
    // Open mode needs an existing regular file. Otherwise a warning is shown and the dialog stays
    // open.
    if (m_open) {
        if (!info.isFile()) {
            plat::MessageBox(m_window->Handle(),
                             info.fileName().toStdString() +
                                 "\nFile not found.\nPlease verify the correct file name was given.",
                             Title(), plat::MB_OK | plat::MB_ICONWARNING);
            return;
        }
    } else {
        // Save mode adds the default extension first, so the existence check and the overwrite
        // question see the final name.
        path = plat::WithDefaultExtension(path, m_defExt);
        if ((m_flags & plat::OFN_OVERWRITEPROMPT) && QFileInfo::exists(QString::fromStdString(path)) &&
            !plat::ConfirmOverwrite(m_window->Handle(), path, Title()))
            return;
    }
    // Invalid options keep the dialog open. The pane has already shown its message.
    if (!m_optionsPane->UpdateData(true))
        return;
    m_shownMode = m_window->ControlAs<QRadioButton>(kPhase)->isChecked() ? 1 : 0;

    m_chosen = {};
    m_chosen.ok = true;
    m_chosen.paths = {path};
    m_chosen.filterIndex = m_shownFilter;
    m_chosen.options["mode"] = std::to_string(m_shownMode);
    char sigma[32];
    // Nine significant digits are enough to round-trip any float, so Take gets back exactly the
    // pane's value.
    std::snprintf(sigma, sizeof sigma, "%.9g", double(m_optionsPane->Sigma()));
    m_chosen.options["sigma"] = sigma;
    m_chosen.options["trim"] = std::to_string(m_optionsPane->TrimMethod());
    m_window->done(QDialog::Accepted);
}

void CInfoFileDialog::OnSelchangeTabInfofileAdvanced()
{
    // Index 0 is the preview page, added first in Create.
    const bool preview = m_window->ControlAs<QTabWidget>(kTabs)->currentIndex() == 0;
    m_previewPane->Window()->setVisible(preview);
    m_optionsPane->Window()->setVisible(!preview);
}

void CInfoFileDialog::OnPreAmpl()
{
    // Both radios rerun the name change, which reads the radio just clicked.
    OnFileNameChange(m_currentName);
}

void CInfoFileDialog::OnPreFaz()
{
    OnFileNameChange(m_currentName);
}
