/*
 * Tests the file dialog layer: scoped answerers that take requests in place of the dialog, the
 * parsing of filter strings into Qt name filters, and the default-extension and start-folder
 * helpers. They also drive a real QFileDialog. Answerers nest, and while one is set the show
 * callback is not called. The RealDialog fixture clears the answerer so the real widget appears. A
 * timer then hands queued actions, one at a time and in order, to whichever file dialog is
 * visible.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLineEdit>
#include <QSettings>
#include <QStandardPaths>
#include <QStyle>
#include <QTimer>
#include <QTreeView>
#include <QWidget>
#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/dialogs/FileDialog.h"
#include "platform/dialogs/MessageBox.h"
#include "ModalDriver.h"
#include "PumpUntil.h"
#include "TempDir.h"

namespace {

// A request made on a worker thread must be answered on the GUI thread. The main thread therefore
// pumps events until the worker's call returns.
TEST(FileDialog, AnswererTakesRequestsFromAnyThreadOnTheGuiThread)
{
    QWidget owner;
    // Attaching the owner makes this request's record show owned, while the later call with a
    // default handle records it as not owned.
    const plat::WindowHandle h = plat::WindowHandle::Attach(&owner, {});
    plat::FileDialogResult chosen;
    chosen.ok = true;
    chosen.paths = {"/data/a.rdp"};
    chosen.filterIndex = 2;
    chosen.options["mode"] = "1";
    std::thread::id answeredOn;
    // The answerer records every request it takes. Its callback notes the answering thread and
    // returns the chosen result unchanged.
    plat::ScopedFileDialogAnswerer answerer(chosen, [&](const plat::FileDialogRequest&) {
        answeredOn = std::this_thread::get_id();
        return chosen;
    });

    plat::FileDialogRequest request;
    request.save = true;
    request.title = "Export";
    request.filter = "Layers|*.rdp|All|*.*||";
    request.filterIndex = 2;
    request.folder = "/data/";
    request.defaultExt = "rdp";
    request.flags = plat::OFN_OVERWRITEPROMPT;
    std::atomic<bool> done = false;
    plat::FileDialogResult got;
    // done is atomic because the worker writes it while this thread reads it inside PumpUntil.
    std::thread worker([&] {
        got = plat::FileDialog(h, request);
        done = true;
    });
    // PumpUntil runs this thread's event loop so the worker's request can be answered here. It
    // gives up after 20 seconds.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return done.load(); }, std::chrono::seconds(20)));
    worker.join();
    EXPECT_EQ(answeredOn, std::this_thread::get_id());
    EXPECT_TRUE(got.ok);
    EXPECT_EQ(got.Path(), "/data/a.rdp");
    EXPECT_EQ(got.filterIndex, 2);
    EXPECT_EQ(got.options["mode"], "1");

    EXPECT_TRUE(plat::FileDialog({}, {}).ok);  // the scoped answer, not the default one
    const auto calls = answerer.Calls();
    // Two calls are recorded: the worker's request and the empty one just above.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[0].save);
    EXPECT_EQ(calls[0].title, "Export");
    EXPECT_EQ(calls[0].filter, request.filter);
    EXPECT_EQ(calls[0].folder, "/data/");
    EXPECT_EQ(calls[0].defaultExt, "rdp");
    EXPECT_EQ(calls[0].flags, unsigned(plat::OFN_OVERWRITEPROMPT));
    EXPECT_TRUE(calls[0].owned);
    EXPECT_FALSE(calls[1].owned);
}

// The inner answerer hides the outer while it lives, and its destruction makes the outer answer
// again. Neither call reaches the show callback.
TEST(FileDialog, ScopedAnswerersNestAndRestoreAndShowIsNotCalled)
{
    plat::FileDialogResult yes;
    yes.ok = true;
    yes.paths = {"/x"};
    plat::ScopedFileDialogAnswerer outer(yes);
    bool shown = false;
    const plat::FileDialogShow show = [&](const plat::WindowHandle&, const plat::FileDialogRequest&) {
        shown = true;
        return plat::FileDialogResult{};
    };
    {
        // A default FileDialogResult has ok false, so the inner answer reads as a cancel.
        plat::ScopedFileDialogAnswerer inner(plat::FileDialogResult{});
        EXPECT_FALSE(plat::FileDialog({}, {}, show).ok);
        EXPECT_EQ(inner.Calls().size(), 1u);
    }
    EXPECT_EQ(plat::FileDialog({}, {}, show).Path(), "/x");
    EXPECT_EQ(outer.Calls().size(), 1u);
    EXPECT_FALSE(shown);
}

// Filters are description|pattern pairs ended by an optional "||". "*.*" becomes "*", "; " between
// patterns becomes a space, and a description without its patterns gets them appended in brackets.
// Input with no usable pair, or an empty first description, yields only the "All Files (*)"
// fallback, even when "B|*.y" follows.
TEST(FileDialog, FiltersBecomeQtNameFilters)
{
    struct Case {
        const char* filter;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"Velmora Files (*.rdp)|*.rdp|All Files (*.*)|*.*||", {"Velmora Files (*.rdp)", "All Files (*)"}},
        {"Pictures|*.bmp; *.tif|Text|*.txt||", {"Pictures (*.bmp *.tif)", "Text (*.txt)"}},
        {"A|*.x|B|*.*", {"A (*.x)", "B (*)"}},
        {"No pattern||", {"All Files (*)"}},
        {"", {"All Files (*)"}},
        {"Only|", {"All Files (*)"}},
        {"|*.x|B|*.y||", {"All Files (*)"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(plat::QtNameFilters(plat::ParseFileFilter(c.filter)), c.names) << c.filter;
}

// An extension counts only in the last path component: a dot in a folder name is ignored, and so
// is a leading dot. An empty extension or a path ending in "/" leaves the path unchanged.
TEST(FileDialog, DefaultExtensionGoesOnlyOnANameWithoutOne)
{
    struct Case {
        const char* path;
        const char* ext;
        const char* out;
    };
    const Case cases[] = {
        {"/d/out", "rdp", "/d/out.rdp"},
        {"/d/out.tif", "rdp", "/d/out.tif"},
        {"/d.x/out", "rdp", "/d.x/out.rdp"},
        {"/d/.hidden", "rdp", "/d/.hidden.rdp"},
        {"/d/out", "", "/d/out"},
        {"/d/", "rdp", "/d/"},
        {"out", "rdp", "out.rdp"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(plat::WithDefaultExtension(c.path, c.ext), c.out) << c.path;
}

// The start folder always ends in "/". An empty or missing folder falls back to the current
// folder.
TEST(FileDialog, StartFolderIsAnExistingFolderElseTheCurrentOne)
{
    testsupport::TempDir dir;
    EXPECT_EQ(plat::StartFolder(dir.Path()), dir.Path() + "/");
    EXPECT_EQ(plat::StartFolder(dir.Path() + "/"), dir.Path() + "/");
    const std::string current = plat::StartFolder("");
    ASSERT_FALSE(current.empty());
    EXPECT_EQ(current.back(), '/');
    EXPECT_EQ(plat::StartFolder(dir.File("missing")), current);
}

// Drives the real dialog: each time a file dialog is visible, the next action runs on it.
class RealDialog : public ::testing::Test {
protected:
    // The answerer is cleared so the real dialog shows, and the previous one is kept for TearDown.
    // Every 10 ms the timer runs at most one action, and only on a visible QFileDialog. It records
    // the dialog's title first. Returning after one action means a dialog that closes and reopens
    // is seen fresh on a later tick.
    void SetUp() override
    {
        m_previous = plat::SetFileDialogAnswerer({});
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QFileDialog*>(w);
                if (dialog && dialog->isVisible() && !m_actions.empty()) {
                    auto action = std::move(m_actions.front());
                    m_actions.pop_front();
                    m_seen.push_back(dialog->windowTitle().toStdString());
                    action(dialog);
                    return;
                }
            }
        });
        m_timer.start(10);
    }
    // The timer stops before the answerer is restored, so no queued action runs after the test.
    void TearDown() override
    {
        m_timer.stop();
        plat::SetFileDialogAnswerer(std::move(m_previous));
    }
    // Actions run in the order queued, one each time a file dialog is visible when the timer
    // fires.
    void Then(std::function<void(QFileDialog*)> action) { m_actions.push_back(std::move(action)); }
    static void Choose(QFileDialog* dialog, const std::string& path)
    {
        dialog->selectFile(QString::fromStdString(path));
        // As typed: the list's selection does not overwrite a name being typed.
        if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit"))
            name->setText(QString::fromStdString(path));
        static_cast<QDialog*>(dialog)->accept();  // as the OK button does
    }

    // Created files live here and vanish with the fixture.
    testsupport::TempDir m_dir;
    std::deque<std::function<void(QFileDialog*)>> m_actions;
    // Titles of the dialogs acted on, in order, so a test can check the title each showing had.
    std::vector<std::string> m_seen;
    QTimer m_timer;
    plat::FileDialogAnswerer m_previous;
    testsupport::ModalDeadline m_deadline;  // a dialog no action closes fails the test
};

// filterIndex counts from 1, so 2 starts on "All Files (*)". The result reports the index of the
// filter in use.
TEST_F(RealDialog, OpenAnswersTheFileAndTheFilterInUse)
{
    std::ofstream(m_dir.File("a.rdp")) << "x";
    std::ofstream(m_dir.File("b.txt")) << "x";
    plat::FileDialogRequest request;
    request.filter = "Layers|*.rdp|All Files (*.*)|*.*||";
    request.filterIndex = 2;
    request.folder = m_dir.Path();
    request.flags = plat::OFN_FILEMUSTEXIST;
    QStringList filters;
    Then([&](QFileDialog* d) {
        filters = d->nameFilters();
        EXPECT_EQ(d->selectedNameFilter(), "All Files (*)");
        EXPECT_EQ(d->directory().absolutePath().toStdString(), m_dir.Path());
        Choose(d, m_dir.File("b.txt"));
    });
    const plat::FileDialogResult got = plat::FileDialog({}, request);
    EXPECT_TRUE(got.ok);
    EXPECT_EQ(got.paths, std::vector<std::string>{m_dir.File("b.txt")});
    EXPECT_EQ(got.filterIndex, 2);
    EXPECT_EQ(filters, QStringList({"Layers (*.rdp)", "All Files (*)"}));
    // With no title in the request the open dialog is titled "Open".
    EXPECT_EQ(m_seen, std::vector<std::string>{"Open"});

    // Rejecting the dialog gives a result with ok false.
    Then([](QFileDialog* d) { d->reject(); });
    EXPECT_FALSE(plat::FileDialog({}, request).ok);

    // A name that is not there is reported through the message box; the dialog stays.
    plat::ScopedMessageBoxAnswerer boxes(plat::IDOK);
    // With OFN_FILEMUSTEXIST the absent name raises the message box, answered OK. The dialog shows
    // again and the second queued action picks an existing file.
    Then([&](QFileDialog* d) { Choose(d, m_dir.File("absent.rdp")); });
    Then([&](QFileDialog* d) { Choose(d, m_dir.File("a.rdp")); });
    EXPECT_EQ(plat::FileDialog({}, request).Path(), m_dir.File("a.rdp"));
    ASSERT_EQ(boxes.Calls().size(), 1u);
    EXPECT_EQ(boxes.Calls()[0].text, "absent.rdp\nFile not found.\nPlease verify the correct file name was given.");
}

// OFN_OVERWRITEPROMPT asks through the message box when the final name already exists. No sends
// the user back to the dialog and Yes accepts the name.
TEST_F(RealDialog, SaveAddsTheExtensionAndAsksBeforeReplacing)
{
    std::ofstream(m_dir.File("old.rdp")) << "keep";
    plat::FileDialogRequest request;
    request.save = true;
    request.title = "Save Layer";
    request.filter = "Layers|*.rdp||";
    request.folder = m_dir.Path();
    request.defaultExt = "rdp";
    request.flags = plat::OFN_OVERWRITEPROMPT;

    {  // a new name: no question
        plat::ScopedMessageBoxAnswerer boxes(plat::IDNO);
        // "new" has no extension, so defaultExt makes it "new.rdp". No such file exists, so no
        // question is asked.
        Then([&](QFileDialog* d) { Choose(d, m_dir.File("new")); });
        const auto got = plat::FileDialog({}, request);
        EXPECT_EQ(got.Path(), m_dir.File("new.rdp"));
        EXPECT_TRUE(boxes.Calls().empty());
    }
    {  // No: the dialog comes back; then cancelled
        plat::ScopedMessageBoxAnswerer boxes(plat::IDNO);
        // "old" becomes "old.rdp", which exists. The box's answer of No reopens the dialog for the
        // queued reject.
        Then([&](QFileDialog* d) { Choose(d, m_dir.File("old")); });
        Then([](QFileDialog* d) { d->reject(); });
        EXPECT_FALSE(plat::FileDialog({}, request).ok);
        ASSERT_EQ(boxes.Calls().size(), 1u);
        EXPECT_EQ(boxes.Calls()[0].text, m_dir.File("old.rdp") + " already exists.\nDo you want to replace it?");
        EXPECT_EQ(boxes.Calls()[0].caption, "Save Layer");
        // Only the button bits are compared, since the type may carry other flags such as an icon.
        EXPECT_EQ(boxes.Calls()[0].type & 0xF, unsigned(plat::MB_YESNO));
    }
    {  // Yes: chosen
        plat::ScopedMessageBoxAnswerer boxes(plat::IDYES);
        Then([&](QFileDialog* d) { Choose(d, m_dir.File("old.rdp")); });
        EXPECT_EQ(plat::FileDialog({}, request).Path(), m_dir.File("old.rdp"));
        EXPECT_EQ(boxes.Calls().size(), 1u);
    }
    {  // without the flag nothing is asked
        plat::ScopedMessageBoxAnswerer boxes(plat::IDNO);
        request.flags = 0;
        Then([&](QFileDialog* d) { Choose(d, m_dir.File("old.rdp")); });
        EXPECT_EQ(plat::FileDialog({}, request).Path(), m_dir.File("old.rdp"));
        EXPECT_TRUE(boxes.Calls().empty());
    }
    // The save dialog takes the request's title.
    EXPECT_EQ(m_seen.front(), "Save Layer");
}

// OFN_ALLOWMULTISELECT opens the dialog in ExistingFiles mode. Quoted names are relative to the
// dialog's directory and come back as full paths in the order given.
TEST_F(RealDialog, OpenMaySelectSeveralFilesWhenAllowed)
{
    std::ofstream(m_dir.File("a.rdp")) << "x";
    std::ofstream(m_dir.File("b.rdp")) << "x";
    plat::FileDialogRequest request;
    request.folder = m_dir.Path();
    request.flags = plat::OFN_ALLOWMULTISELECT;
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    Then([&](QFileDialog* d) {
        mode = d->fileMode();
        d->selectFile("\"a.rdp\" \"b.rdp\"");
        static_cast<QDialog*>(d)->accept();
    });
    const auto got = plat::FileDialog({}, request);
    EXPECT_EQ(mode, QFileDialog::ExistingFiles);
    EXPECT_EQ(got.paths, (std::vector<std::string>{m_dir.File("a.rdp"), m_dir.File("b.rdp")}));
    // With no filter in the request the fallback filter is the only one, so index 1 is reported.
    EXPECT_EQ(got.filterIndex, 1);
}

// The list of details shows every file's size and modification time whole.
TEST_F(RealDialog, TheListShowsSizesAndTimesWhole)
{
    std::ofstream(m_dir.File("small.rdp")) << "x";
    std::ofstream(m_dir.File("large.rdp")).put('x');
    // Resizing one byte to 400 MB makes a long size text without writing the data.
    std::filesystem::resize_file(m_dir.File("large.rdp"), 400000000);  // sparse
    // The dialog as it first comes, without the column widths an earlier one saved.
    const QString saved = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // Pointing user settings at the temporary folder keeps column widths saved by any earlier
    // dialog from applying. The saved location is put back at the end of the test.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(m_dir.Path()));
    plat::FileDialogRequest request;
    request.folder = m_dir.Path();
    int rows = 0;
    Then([&](QFileDialog* d) {
        auto* details = d->findChild<QTreeView*>("treeView");
        auto* model = d->findChild<QFileSystemModel*>();
        ASSERT_TRUE(details != nullptr && model != nullptr);
        const QString folder = QString::fromStdString(m_dir.Path());
        // QFileSystemModel fills in the background, so the test waits until both rows exist and
        // the date column has text.
        ASSERT_TRUE(testsupport::PumpUntil(
            [&] {
                const QModelIndex root = model->index(folder);
                return model->rowCount(root) == 2 && !model->index(0, 3, root).data().toString().isEmpty();
            },
            std::chrono::seconds(20)));
        const QModelIndex root = model->index(folder);
        const QFontMetrics metrics(details->font());
        // The width a column needs beyond its text is twice the focus frame's horizontal margin
        // plus one.
        const int margin = 2 * (details->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, details) + 1);
        // rows belongs to the test scope, so the check after the dialog closes confirms both files
        // were measured. QFileSystemModel's column 1 holds size and column 3 holds modification
        // time.
        for (rows = 0; rows < model->rowCount(root); ++rows)
            for (int column : {1, 3}) {
                const QString text = model->index(rows, column, root).data().toString();
                EXPECT_GE(details->header()->sectionSize(column), metrics.horizontalAdvance(text) + margin)
                    << "column " << column << ": " << text.toStdString();
            }
        // A header no wider than the viewport means the list needs no horizontal scroll bar.
        EXPECT_LE(details->header()->length(), details->viewport()->width()) << "the list scrolls sideways";
        d->reject();
    });
    // The action rejects the dialog once it has measured, so no path is returned.
    EXPECT_FALSE(plat::FileDialog({}, request).ok);
    EXPECT_EQ(rows, 2);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, saved);
}

}  // namespace
