// What the converters' dialogs tell of a source they refuse or cannot read, before
// any job: one box of the form every converter's failure has (OK alone with the
// exclamation mark, the file, the reason, no internal name). The true reason: a read
// that fails says the system's text, never that the file is damaged or cut short.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>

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
