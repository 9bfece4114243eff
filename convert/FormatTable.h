#pragma once
// The file kinds the import/export dialog knows, which conversions exist between
// them, and the combo lists and file-dialog filters built from them. Each format
// folder declares its kinds in a descriptor of its own; the list of them all is
// FormatTable.cpp's.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The codes of the formats: the combos' item data, the numbers callers and stored
// settings keep. A descriptor names its own; these are the ones callers use.
enum FormatCode : int {
    FORMAT_RAW = 0,
    FORMAT_TIFF = 1,
    FORMAT_CEOS_RADARSAT = 2,
    FORMAT_CEOS_ERS = 3,
    FORMAT_CEOS_SIRC = 4,
    FORMAT_ASCII = 5,
    FORMAT_BMP = 6,
    FORMAT_RDP = 7,  // the layer file: every conversion goes to it or from it
    FORMAT_ALL_FILES = 8,
};

// A converter entry: its two paths in the entry's own order; the answer is ignored.
using ConverterEntry = int (*)(const char* first, const char* second);

// A conversion of a format to or from the layer file, as the dialog starts it.
struct FormatConversion {
    const char* entryName = nullptr;  // null: the format has no such conversion
    bool outputFirst = false;         // the entry takes (output, input) rather than (input, output)
    ConverterEntry entry = nullptr;

    bool Offered() const { return entryName != nullptr; }
};

// What a format is to the import/export dialog.
struct FormatDescriptor {
    int code = -1;                    // its place in the list, and its name's string id from IDS_FORMAT_NAME_FIRST
    const char* name = "";            // as the combos show it
    const char* mask = "*.*";         // open-dialog mask; its extension is given to a derived output name
    bool shortList = true;            // the short input list shows it
    FormatConversion toLayer = {};    // its import
    FormatConversion fromLayer = {};  // its export
    int importedAs = -1;              // an input imported by the import of that code instead
    // Every file the export writes for output, in order; null: the output alone.
    std::vector<std::string> (*exportFiles)(const std::string& output) = nullptr;
};

// Every format, in code order.
std::span<const FormatDescriptor* const> Formats();
// The descriptor of a code; null for a bad code.
const FormatDescriptor* FindFormat(int code);
extern const int kFormatCount;

// Display name of a format code, loaded from the string table ("" for a bad code).
std::string FormatName(int code);
// Open-dialog mask of a format code ("*.raw", ...; "" for a bad code).
const char* FormatMask(int code);
// Whether the short list leaves the code out.
bool HiddenInShortList(int code);
// Whether input code may be converted to output code.
bool ConversionAllowed(int inputCode, int outputCode);

// Combo entry text of a code: name, " (", mask, ")".
std::string FormatEntryText(int code);

// The codes of a combo in position order, with the way back from code to position.
struct FormatList {
    std::vector<int> codes;     // code at each position
    std::vector<int> position;  // position of each code, -1 when not offered

    int CodeAt(int pos) const { return pos >= 0 && pos < int(codes.size()) ? codes[pos] : -1; }
    int PositionOf(int code) const { return code >= 0 && code < int(position.size()) ? position[code] : -1; }
    // Open-dialog filter of the listed codes: "name (mask)|mask|" each, then "|".
    // Filter index (from 1) = position + 1.
    std::string Filter() const;
};

// Input formats: all in code order, or the short list.
FormatList BuildInputList(bool fullList);
// Outputs offered for an input code, in code order; empty for a bad code.
FormatList BuildOutputList(int inputCode, bool fullList);

// Name offered for the output when the input file fileName was picked: fileName up
// to its last '.' (the whole name when it has none) plus the output code's extension.
std::string DeriveOutputName(const std::string& fileName, int outputCode);

// path with the extension of its file name (after the last '/') replaced by the output
// code's own; path as it is for a code whose mask names no extension ("*.*").
std::string WithFormatExtension(const std::string& path, int outputCode);

// A file size with one decimal in the largest fitting unit ("1.5 Kb"), whole bytes below 1 Kb.
std::string FormatFileSize(std::uint64_t bytes);
