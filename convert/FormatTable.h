#pragma once
// The file kinds the import/export dialog knows, which conversions exist between
// them, and the combo lists and file-dialog filters built from them: the list of
// every format folder's descriptors (FormatDescriptor.h), and their names in the
// string table.

#include <span>
#include <string>
#include <vector>

#include "FormatDescriptor.h"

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

// Input formats: all, or the short list; in code order, those listed last after the rest.
FormatList BuildInputList(bool fullList);
// Outputs offered for an input code, in the same order; empty for a bad code.
FormatList BuildOutputList(int inputCode, bool fullList);

// Name offered for the output when the input file fileName was picked: fileName up
// to its last '.' (the whole name when it has none) plus the output code's extension.
std::string DeriveOutputName(const std::string& fileName, int outputCode);

// path with the extension of its file name (after the last '/') replaced by the output
// code's own; path as it is for a code whose mask names no extension ("*.*").
std::string WithFormatExtension(const std::string& path, int outputCode);
