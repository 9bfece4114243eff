// What the converters' dialogs tell of a source they refuse or cannot read, before
// any job: one box of the form every converter's failure has (OK alone with the
// exclamation mark, the file, the reason, no internal name). The true reason: a read
// that fails says the system's text, never that the file is damaged or cut short.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "FuseFolder.h"
#include "PumpUntil.h"
#include "TempDir.h"
#include "TiffFixture.h"
#include "bmp/BmpImportDlg.h"
#include "ceos/CeosImportDlg.h"
#include "platform/dialogs/Dialog.h"
#include "platform/dialogs/MessageBox.h"
#include "tiff/TIFFImportDlg.h"

using namespace std::chrono_literals;
using tifftest::Bytes;
using tifftest::TiffBuilder;

namespace {

// Reads of these names fail under the mount: from their first byte, and from byte
// kMiddle on (past the first blocks the kernel reads ahead).
constexpr const char* kFailFromStart = "zero.*";
constexpr const char* kFailFromMiddle = "middle.*";
constexpr int kMiddle = 200000;

void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string AsText(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// A grey TIFF of width x height bytes; its directory comes after the pixels.
std::string GreyTiff(std::uint32_t width, std::uint32_t height)
{
    TiffBuilder b;
    b.Image(width, height, {8}, 1, 1, height, {Bytes(std::size_t(width) * height, 7)});
    return AsText(b.Build());
}

// A TIFF whose one strip is said to reach far past its end.
std::string TiffWithALongStrip()
{
    TiffBuilder b;
    b.Long(256, 8);
    b.Long(257, 4);
    b.Short(258, 8);
    b.Short(259, 1);
    b.Short(262, 1);
    b.Long(273, 8);
    b.Short(277, 1);
    b.Long(278, 4);
    b.Long(279, 100000);
    return AsText(b.Build());
}

// The descriptor record of an ERS data file of 10 records of 100 bytes, pixels of 8
// bits; cut to bytes when given.
std::string CeosData(std::size_t bytes = 720)
{
    std::string d(720, ' ');
    d[8] = 0, d[9] = 0, d[10] = 2, d[11] = char(0xd0);
    d.replace(180, 6, "    10");
    d.replace(186, 6, "   100");
    d.replace(224, 8, "       1");
    d.replace(248, 8, "       8");
    d.replace(440, 8, "     255");
    return d.substr(0, bytes);
}

std::string Unreadable(const std::string& file)
{
    return "Unable to open file " + file + "\n" + std::strerror(EIO);
}

struct BoxCase {
    const char* name;
    const char* file;  // served through the failing mount when its name says so
    std::function<std::string()> bytes;
    int (*launch)(const char* input, const char* output);
    std::function<std::string(const std::string& file)> text;
};

const BoxCase kCases[] = {
    {"TIFF unreadable from its first byte", "zero.tif", [] { return GreyTiff(8, 4); }, LaunchTiffImport,
     Unreadable},
    {"TIFF whose directory cannot be read", "middle.tif", [] { return GreyTiff(512, 512); }, LaunchTiffImport,
     Unreadable},
    {"TIFF with a strip past its end", "strip.tif", TiffWithALongStrip, LaunchTiffImport,
     [](const std::string& f) {
         return "Invalid format of the input file\n" + f + "\nstrip 0 (100000 bytes at 8) reaches past the end of the file";
     }},
    {"CEOS unreadable from its first byte", "zero.dat", [] { return CeosData(); }, LaunchCeosErsImport, Unreadable},
    {"CEOS descriptor cut short", "short.dat", [] { return CeosData(300); }, LaunchCeosErsImport,
     [](const std::string& f) {
         return "Invalid format of the input file\n" + f +
                "\nThe file is cut short at byte 300: a CEOS data file's descriptor record holds 448 bytes at least.";
     }},
    {"bitmap unreadable from its first byte", "zero.bmp", [] { return "BM" + std::string(200, '\0'); },
     LaunchBmpImport, Unreadable},
    {"not a bitmap", "text.bmp", [] { return std::string(80, 'x'); }, LaunchBmpImport,
     [](const std::string& f) {
         return "Invalid format of the input file\n" + f + "\nThe file does not begin with \"BM\": it is not a bitmap.";
     }},
};

bool Served(const BoxCase& c)
{
    const std::string name = c.file;
    return name.rfind("zero.", 0) == 0 || name.rfind("middle.", 0) == 0;
}

// The dialog a launch opened: the one visible dialog that was not there before.
plat::Dialog* NewDialog(const std::vector<QWidget*>& before)
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* d = dynamic_cast<plat::Dialog*>(w);
        if (d && d->isVisible() && std::find(before.begin(), before.end(), w) == before.end())
            return d;
    }
    return nullptr;
}

void ClickControl(plat::Dialog* d, unsigned id)
{
    if (auto* button = qobject_cast<QAbstractButton*>(d->Control(id)))
        button->click();
}

// Closes every dialog a launch left open (through its Close button).
void CloseDialogs()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* d = dynamic_cast<plat::Dialog*>(w);
        if (d && d->isVisible())
            if (auto* close = qobject_cast<QAbstractButton*>(d->Control(2)))
                close->click();
    }
    testsupport::PumpUntil([] { return false; }, 50ms);
}

}  // namespace

TEST(DialogFailureBoxes, EachRefusalOrReadFailureIsToldInTheOneFormWithTheFileAndTheTrueReason)
{
    testsupport::TempDir dir;
    const std::string root = dir.File("served");
    testsupport::FuseFolder fuse(root, dir.File("mount"),
                                 {.eio = {kFailFromStart, std::string(kFailFromMiddle) + ":" + std::to_string(kMiddle)},
                                  .eioWhen = {}});
    if (!fuse.Mounted())
        GTEST_SKIP() << "no FUSE file system here: " << fuse.Why();
    for (const BoxCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const bool served = Served(c);
        WriteBytes((served ? root : dir.Path()) + "/" + c.file, c.bytes());
        const std::string file = (served ? fuse.Path() : dir.Path()) + "/" + c.file;
        {
            plat::ScopedMessageBoxAnswerer boxes(plat::IDOK);
            c.launch(file.c_str(), dir.File("out.rdp").c_str());
            const std::vector<plat::MessageBoxCall> calls = boxes.Calls();
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].text, c.text(file));
            EXPECT_EQ(calls[0].type, plat::MB_OK | plat::MB_ICONEXCLAMATION) << calls[0].text;
            CloseDialogs();
        }
    }
}

// A window's refusal of what was typed into it is told in the same box as a file's
// failure: OK alone with the exclamation mark, whichever converter refuses.
TEST(DialogFailureBoxes, AWindowsRefusalOfItsFieldsShowsTheOneBox)
{
    testsupport::TempDir dir;
    const std::string ceos = dir.File("ers.dat"), tiff = dir.File("grey.tif");
    WriteBytes(ceos, CeosData());
    WriteBytes(tiff, GreyTiff(8, 4));
    const std::string badWindow = "Window parameters \ndo not correspond to image parameters ";
    struct WindowCase {
        const char* name;
        int (*launch)(const char* input, const char* output);
        const std::string* input;
        unsigned x, y, width, height, execute;
        const char* fields[4];  // x, y, width, height
        std::string text;       // "" checks only that the text names the field typed
    };
    const WindowCase cases[] = {
        {"CEOS window outside the image", LaunchCeosErsImport, &ceos, CCeosImportDlg::IDC_DELTA_X,
         CCeosImportDlg::IDC_DELTA_Y, CCeosImportDlg::IDC_WIN_WIDTH, CCeosImportDlg::IDC_WIN_HEIGHT,
         CCeosImportDlg::IDC_EXECUTE, {"0", "0", "5000", "1"}, badWindow},
        {"CEOS field without a number", LaunchCeosErsImport, &ceos, CCeosImportDlg::IDC_DELTA_X,
         CCeosImportDlg::IDC_DELTA_Y, CCeosImportDlg::IDC_WIN_WIDTH, CCeosImportDlg::IDC_WIN_HEIGHT,
         CCeosImportDlg::IDC_EXECUTE, {"x", "0", "5", "1"}, ""},
        {"TIFF window outside the image", LaunchTiffImport, &tiff, CTIFFImportDlg::IDC_DELTA_X,
         CTIFFImportDlg::IDC_DELTA_Y, CTIFFImportDlg::IDC_WIN_WIDTH, CTIFFImportDlg::IDC_WIN_HEIGHT,
         CTIFFImportDlg::IDC_EXECUTE, {"0", "0", "9", "4"}, badWindow},
    };
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QWidgetList before = QApplication::topLevelWidgets();
        ASSERT_EQ(c.launch(c.input->c_str(), dir.File("out.rdp").c_str()), 1);
        plat::Dialog* d = NewDialog({before.begin(), before.end()});
        ASSERT_NE(d, nullptr);
        const unsigned ids[4] = {c.x, c.y, c.width, c.height};
        for (int i = 0; i < 4; ++i)
            d->SetControlText(ids[i], c.fields[i]);
        {
            plat::ScopedMessageBoxAnswerer boxes(plat::IDOK);
            ClickControl(d, c.execute);
            const std::vector<plat::MessageBoxCall> calls = boxes.Calls();
            ASSERT_EQ(calls.size(), 1u);
            if (c.text.empty())
                EXPECT_EQ(calls[0].text.rfind("Please enter an integer.\n", 0), 0u) << calls[0].text;
            else
                EXPECT_EQ(calls[0].text, c.text);
            EXPECT_EQ(calls[0].type, plat::MB_OK | plat::MB_ICONEXCLAMATION) << calls[0].text;
        }
        CloseDialogs();
        EXPECT_FALSE(std::ifstream(dir.File("out.rdp")).good());
    }
}
