#pragma once
// What a file kind is to the import/export dialog: its code, its name and mask, and
// its conversions to and from the layer file. Each format folder declares its own
// descriptors; the list of them all is FormatTable.cpp's.

#include <string>
#include <vector>

// The codes of the formats: the combos' item data, the numbers callers and stored
// settings keep; each descriptor takes its code by name, a new format the next at the end.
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
    bool listedLast = false;          // the combos show it after every other format ("All files")
    FormatConversion toLayer = {};    // its import
    FormatConversion fromLayer = {};  // its export
    int importedAs = -1;              // an input imported by the import of that code instead
    // Every file the export writes for output, in order; null: the output alone.
    std::vector<std::string> (*exportFiles)(const std::string& output) = nullptr;
};
