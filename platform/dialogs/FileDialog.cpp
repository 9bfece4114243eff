/*
 * Asks the user for files to open or a name to save. FileDialog runs on the GUI thread and takes
 * the first of these that is set: a registered answerer, the caller's show function, or the
 * standard widget dialog. The standard dialog is built from the request: the bar-separated filter
 * becomes name filters and the folder is resolved to a start folder. Its detail columns are then
 * widened by ColumnFitter as listings arrive, and the user is asked again until a usable choice or
 * a cancel.
 */
#include "platform/dialogs/FileDialog.h"

#include <algorithm>

#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QListView>
#include <QLocale>
#include <QScrollBar>
#include <QStringList>
#include <QStyle>
#include <QTimer>
#include <QTreeView>

#include "platform/threads/GuiThread.h"
#include "platform/resources/Hook.h"
#include "platform/dialogs/MessageBox.h"
#include "platform/dialogs/WindowFit.h"

namespace plat {

namespace {

// FileDialog asks this answerer before anything else; SetFileDialogAnswerer replaces it and
// returns the one it had.
Hook<FileDialogAnswerer> g_answerer;

// Only spaces and tabs are removed; an all-blank string gives "".
std::string Trimmed(const std::string& s)
{
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

QStringList ToQt(const std::vector<std::string>& list)
{
    QStringList out;
    for (const auto& s : list)
        out << QString::fromStdString(s);
    return out;
}

void ReportMissingFile(const WindowHandle& owner, const std::string& path, const std::string& title)
{
    // The box names only the part after the last slash.
    const size_t slash = path.rfind('/');
    MessageBox(owner,
               path.substr(slash == std::string::npos ? 0 : slash + 1) +
                   "\nFile not found.\nPlease verify the correct file name was given.",
               title, MB_OK | MB_ICONWARNING);
}

// Columns of the list of details.
constexpr int kSizeColumn = 1, kDateColumn = 3;

// The widest of Texts with every digit drawn as the font's widest one.
int WidestText(const QFontMetrics& Metrics, const QStringList& Texts)
{
    // The digit chosen is the widest one the font draws; on a tie the lower digit stays.
    QChar digit = u'0';
    for (char16_t d = u'1'; d <= u'9'; ++d)
        if (Metrics.horizontalAdvance(QChar(d)) > Metrics.horizontalAdvance(digit))
            digit = QChar(d);
    int widest = 0;
    // Each text is taken by value, so the caller's list keeps its digits.
    for (QString text : Texts) {
        for (QChar& c : text)
            if (c.isDigit())
                c = digit;
        widest = std::max(widest, Metrics.horizontalAdvance(text));
    }
    return widest;
}

// The texts the list writes into a column, as wide as they come: a size just below the
// next unit in each unit; a time in each month, morning and afternoon, with two-digit days.
QStringList WidestColumnTexts(int Column)
{
    const QLocale locale = QLocale::system();
    QStringList texts;
    if (Column == kSizeColumn)
        for (qint64 unit = 1; unit <= (qint64(1) << 40); unit <<= 10)
            texts << locale.formattedDataSize(unit * 1024 - unit / 100 - 1);
    else
        for (int month = 1; month <= 12; ++month)
            for (int hour : {11, 23})
                texts << locale.toString(QDateTime(QDate(QDate::currentDate().year(), month, 28), QTime(hour, 58, 58)),
                                         QLocale::ShortFormat);
    return texts;
}

// Pixels a column needs for its widest text, and for its title with the header's sort arrow.
int ColumnWidthNeeded(const QTreeView* View, int Column)
{
    QStringList texts = WidestColumnTexts(Column);
    // The column's title is measured too, so the header fits it.
    if (View->model() != nullptr)
        texts << View->model()->headerData(Column, Qt::Horizontal).toString();
    // One margin goes on each side, plus room for the sort arrow.
    const int margin = View->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, View) + 1;
    return WidestText(QFontMetrics(View->font()), texts) + 2 * margin +
           View->style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, View);
}

// Fits the columns of a dialog's list of details to what it lists, as the listing
// arrives, and asks for the room the list then lacks across while the list is shown.
class ColumnFitter final : public QObject {
public:
    // The fitter is the dialog's child, so it is deleted with the dialog. The Show events of the
    // dialog and of the list trigger a fit, as do the model's signals. When the list has no model
    // at this point, only Show events do.
    ColumnFitter(QFileDialog* Dialog, QTreeView* Details, std::function<void(int)> Widen)
        : QObject(Dialog), m_dialog(Dialog), m_details(Details), m_widen(std::move(Widen))
    {
        Dialog->installEventFilter(this);
        Details->installEventFilter(this);
        if (QAbstractItemModel* model = Details->model()) {
            connect(model, &QAbstractItemModel::rowsInserted, this, &ColumnFitter::Later);
            connect(model, &QAbstractItemModel::dataChanged, this, &ColumnFitter::Later);
            connect(model, &QAbstractItemModel::layoutChanged, this, &ColumnFitter::Later);
            connect(model, &QAbstractItemModel::modelReset, this, &ColumnFitter::Later);
        }
    }

    bool eventFilter(QObject*, QEvent* Event) override
    {
        // Returning false lets the event go on unchanged.
        if (Event->type() == QEvent::Show)
            Later();
        return false;
    }

private:
    // Many changes arrive together: one fit after them.
    void Later()
    {
        // Only one fit is queued at a time. The timer is bound to this object, so no fit runs
        // after it is gone.
        if (m_pending)
            return;
        m_pending = true;
        QTimer::singleShot(0, this, [this] {
            m_pending = false;
            Fit();
        });
    }

    void Fit()
    {
        const QAbstractItemModel* model = m_details->model();
        if (model == nullptr)
            return;
        QHeaderView* header = m_details->header();
        const QModelIndex root = m_details->rootIndex();
        const int rows = model->rowCount(root);
        // Columns only ever grow here. Each visible column is measured by its header hint and by
        // every row under the current root.
        for (int column = 0; column < header->count(); ++column) {
            if (header->isSectionHidden(column))
                continue;
            int need = header->sectionSizeHint(column);
            for (int row = 0; row < rows; ++row)
                need = std::max(need, m_details->sizeHintForIndex(model->index(row, column, root)).width());
            if (header->sectionSize(column) < need)
                header->resizeSection(column, need);
        }
        FitPlaces();
        // The window is widened only while both the list and the dialog are shown, by the amount
        // the header is longer than the viewport.
        if (!m_details->isVisible() || !m_dialog->isVisible())
            return;
        const int missing = header->length() - m_details->viewport()->width();
        if (missing > 0 && m_widen)
            m_widen(missing);
    }

    // The list of places beside the files shows its entries whole.
    void FitPlaces()
    {
        // Nothing is done unless a child named "sidebar" exists and has a model.
        auto* places = m_dialog->findChild<QListView*>("sidebar");
        if (places == nullptr || places->model() == nullptr)
            return;
        int need = 0;
        for (int row = 0; row < places->model()->rowCount(places->rootIndex()); ++row)
            need = std::max(need, places->sizeHintForIndex(places->model()->index(row, 0, places->rootIndex())).width());
        if (need == 0)
            return;
        // The frame, the spacing on both sides and a shown scroll bar are added to the widest
        // entry.
        need += 2 * places->frameWidth() + places->spacing() * 2;
        if (places->verticalScrollBar()->isVisible())
            need += places->verticalScrollBar()->sizeHint().width();
        if (places->minimumWidth() < need)
            places->setMinimumWidth(need);
    }

    QFileDialog* m_dialog;
    QTreeView* m_details;
    std::function<void(int)> m_widen;
    bool m_pending = false;
};

FileDialogResult ShowStandard(const WindowHandle& owner, const FileDialogRequest& request)
{
    // QtNameFilters always gives at least one filter, so the clamp below gives a valid index.
    const std::vector<std::string> names = QtNameFilters(ParseFileFilter(request.filter));
    QFileDialog dialog(owner.Widget());
    // FitFileListColumns finds the list among the dialog's child widgets, which only the widget
    // dialog has.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // The overwrite question goes through the message box, after the default extension.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    const std::string title = !request.title.empty() ? request.title : request.save ? "Save As" : "Open";
    dialog.setWindowTitle(QString::fromStdString(title));
    dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    if (request.save)
        dialog.setFileMode(QFileDialog::AnyFile);
    else
        // One file: any name is taken and checked here, so the missing-file box is ours.
        dialog.setFileMode((request.flags & OFN_ALLOWMULTISELECT) ? QFileDialog::ExistingFiles : QFileDialog::AnyFile);
    dialog.setNameFilters(ToQt(names));
    // filterIndex is 1-based; out-of-range values are clamped. Example: 0 becomes 1, and 5 with
    // two filters becomes 2.
    const int start = std::clamp(request.filterIndex, 1, int(names.size()));
    dialog.selectNameFilter(QString::fromStdString(names[size_t(start - 1)]));
    dialog.setDirectory(QString::fromStdString(StartFolder(request.folder)));
    if (!request.fileName.empty())
        dialog.selectFile(QString::fromStdString(request.fileName));
    // The window is widened by the width the list lacks.
    FitFileListColumns(&dialog, [&dialog](int missing) { WidenWindow(&dialog, dialog.width() + missing); });

    // The same dialog is shown again after a missing-file box or a declined overwrite, so it keeps
    // the folder and name.
    for (;;) {
        if (dialog.exec() != QDialog::Accepted)
            return {};
        FileDialogResult result;
        result.ok = true;
        const QStringList chosen = dialog.selectedFiles();
        for (const QString& file : chosen)
            result.paths.push_back(file.toStdString());
        // An empty selection is returned as the empty result, as a cancel is.
        if (result.paths.empty())
            return {};
        const QString filter = dialog.selectedNameFilter();
        // The start filter is kept when the chosen filter's text matches none of the names.
        result.filterIndex = start;
        for (size_t i = 0; i < names.size(); ++i) {
            if (QString::fromStdString(names[i]) == filter) {
                result.filterIndex = int(i) + 1;
                break;
            }
        }
        // Only the first path is checked when opening.
        if (!request.save && !QFileInfo(QString::fromStdString(result.paths[0])).isFile()) {
            ReportMissingFile(owner, result.paths[0], title);
            continue;
        }
        if (request.save) {
            // A save keeps a single path.
            result.paths.resize(1);
            result.paths[0] = WithDefaultExtension(result.paths[0], request.defaultExt);
            // The file is looked for after the default extension is added, so "report" is checked
            // as "report.txt" when the extension is txt.
            if ((request.flags & OFN_OVERWRITEPROMPT) && QFileInfo::exists(QString::fromStdString(result.paths[0])) &&
                !ConfirmOverwrite(owner, result.paths[0], title))
                continue;
        }
        return result;
    }
}

}  // namespace

FileDialogResult FileDialog(const WindowHandle& owner, const FileDialogRequest& request, const FileDialogShow& show)
{
    FileDialogResult result;
    CallOnGuiThread([&] {
        // The request is copied so that owned can record whether an owner widget was given.
        FileDialogRequest call = request;
        call.owned = owner.Widget() != nullptr;
        if (const FileDialogAnswerer answerer = g_answerer.Get())
            result = answerer(call);
        else if (show)
            result = show(owner, call);
        else
            result = ShowStandard(owner, call);
    });
    return result;
}

FileDialogAnswerer SetFileDialogAnswerer(FileDialogAnswerer answerer)
{
    return g_answerer.Set(std::move(answerer));
}

ScopedFileDialogAnswerer::ScopedFileDialogAnswerer(FileDialogResult answer, FileDialogAnswerer decide)
{
    // Each request is recorded under the mutex, so Calls can copy them at any time. The answer is
    // decide's result when decide is given, else the fixed answer. The lambda holds this, so the
    // object must stay until its destructor restores the previous answerer.
    m_previous = SetFileDialogAnswerer([this, answer = std::move(answer), decide](const FileDialogRequest& request) {
        {
            std::lock_guard lock(m_mutex);
            m_calls.push_back(request);
        }
        return decide ? decide(request) : answer;
    });
}

ScopedFileDialogAnswerer::~ScopedFileDialogAnswerer()
{
    // The previous answerer, possibly empty, takes its place again.
    SetFileDialogAnswerer(std::move(m_previous));
}

std::vector<FileDialogRequest> ScopedFileDialogAnswerer::Calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

std::vector<FileFilter> ParseFileFilter(const std::string& filter)
{
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        // "Text (*.txt)|*.txt;*.log|All|*.*||" splits into "Text (*.txt)", "*.txt;*.log", "All",
        // "*.*", "" and "".
        const size_t bar = filter.find('|', from);
        parts.push_back(filter.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
        if (bar == std::string::npos)
            break;
        from = bar + 1;
    }
    std::vector<FileFilter> out;
    // Parts are read in description-pattern pairs; an unpaired last part is ignored.
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].empty())
            break;  // the closing "||"
        FileFilter f;
        f.description = parts[i];
        size_t p = 0;
        const std::string& list = parts[i + 1];
        // The condition p <= size also reads the last segment after a final ';'. Empty patterns
        // are dropped, and so is a filter left without patterns.
        while (p <= list.size()) {
            size_t semi = list.find(';', p);
            if (semi == std::string::npos)
                semi = list.size();
            std::string pattern = Trimmed(list.substr(p, semi - p));
            // Any-file in the "*.*" form is turned into "*".
            if (pattern == "*.*")
                pattern.resize(1);  // "*"
            if (!pattern.empty())
                f.patterns.push_back(pattern);
            p = semi + 1;
        }
        if (!f.patterns.empty())
            out.push_back(std::move(f));
    }
    return out;
}

std::vector<std::string> QtNameFilters(const std::vector<FileFilter>& filters)
{
    std::vector<std::string> out;
    for (const FileFilter& f : filters) {
        // A description that shows its patterns already ("Text (*.txt)") gets ours instead.
        std::string description = f.description;
        // A trailing "(...)" is cut off. Example: "Text (*.txt)" with patterns *.txt and *.log
        // becomes "Text (*.txt *.log)".
        if (!description.empty() && description.back() == ')') {
            const size_t open = description.rfind('(');
            if (open != std::string::npos)
                description = Trimmed(description.substr(0, open));
        }
        std::string patterns;
        for (const std::string& p : f.patterns)
            patterns += (patterns.empty() ? "" : " ") + p;
        // A filter without a description is named by its patterns.
        out.push_back((description.empty() ? patterns : description) + " (" + patterns + ")");
    }
    // With no filters at all, one matching every file is offered.
    if (out.empty())
        out.push_back("All Files (*)");
    return out;
}

std::string WithDefaultExtension(const std::string& path, const std::string& defaultExt)
{
    // The path stays as given when there is no default extension, the path is empty, or it ends in
    // a slash.
    if (defaultExt.empty() || path.empty() || path.back() == '/')
        return path;
    const size_t slash = path.rfind('/');
    const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    // A dot counts only after the name's first character. Example: "a.b" stays, but ".profile"
    // becomes ".profile.txt".
    if (name.find('.', 1) != std::string::npos)
        return path;
    return path + "." + defaultExt;
}

bool ConfirmOverwrite(const WindowHandle& owner, const std::string& path, const std::string& title)
{
    const std::string text = path + " already exists.\nDo you want to replace it?";
    // The result is true only for Yes.
    return MessageBox(owner, text, title, MB_YESNO | MB_ICONWARNING) == IDYES;
}

void FitFileListColumns(QFileDialog* dialog, std::function<void(int missing)> widen)
{
    auto* details = dialog != nullptr ? dialog->findChild<QTreeView*>("treeView") : nullptr;
    if (details == nullptr)
        return;
    // The size and date columns start wide enough for the widest sample text, before any listing
    // arrives.
    for (int column : {kSizeColumn, kDateColumn}) {
        const int need = ColumnWidthNeeded(details, column);
        if (details->header()->sectionSize(column) < need)
            details->header()->resizeSection(column, need);
    }
    // The fitter's parent is the dialog, which owns and deletes it.
    new ColumnFitter(dialog, details, std::move(widen));
}

std::string StartFolder(const std::string& folder)
{
    QString dir = QString::fromStdString(folder);
    // The current folder is used when the given one is empty or is not a directory.
    if (dir.isEmpty() || !QFileInfo(dir).isDir())
        dir = QDir::currentPath();
    std::string out = QDir::cleanPath(QFileInfo(dir).absoluteFilePath()).toStdString();
    // The result always ends in a slash. Example: "/tmp/" cleans to "/tmp" and comes back as
    // "/tmp/".
    if (out.empty() || out.back() != '/')
        out += '/';
    return out;
}

}  // namespace plat
