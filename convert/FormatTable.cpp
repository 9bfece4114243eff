/*
 * Keeps the table of format descriptors indexed by code and answers every lookup from it: names,
 * masks, which pairs may convert, and the ordered combo lists with their filters. FindFormat,
 * FormatMask and BuildList index kFormats by code, so each descriptor must sit at the place of its
 * own code. A static object registers the names in the string table when this file's statics are
 * initialized, and FormatName loads them back from there. BuildList decides which codes a combo
 * shows and records each code's position for the reverse lookup.
 */
#include "FormatTable.h"

#include "MirvaneModule.h"
#include "MirvaneStrings.h"
#include "ascii/AsciiImpExp.h"
#include "bmp/BmpImpExp.h"
#include "ceos/CeosImpExp.h"
#include "platform/resources/StringTable.h"
#include "raw/RawImpExp.h"
#include "tiff/TiffImpExp.h"

namespace {

// The layer file, the suite's own: what every import makes and every export reads.
constinit const FormatDescriptor kLayerFormat = {
    .code = FORMAT_RDP,
    .name = "Format Velmora",
    .mask = "*.rdp",
};

// Every format, one line each, in code order.
const FormatDescriptor* const kFormats[] = {
    &kRawFormat,
    &kTiffFormat,
    &kCeosRadarsatFormat,
    &kCeosErsFormat,
    &kCeosSirCFormat,
    &kAsciiFormat,
    &kBmpFormat,
    &kLayerFormat,
    &kAnyFileFormat,
};

bool ValidCode(int code)
{
    return code >= 0 && code < kFormatCount;
}

FormatList BuildList(bool fullList, int inputCode)
{
    FormatList list;
    // Every code starts unlisted (-1), so PositionOf answers -1 for each code filtered out below.
    list.position.assign(std::size_t(kFormatCount), -1);
    // There are two passes over the codes: the first takes the formats not listed last, the second
    // those that are. A format marked listedLast therefore follows every other, even one with a
    // higher code.
    for (const bool last : {false, true}) {
        for (int code = 0; code < kFormatCount; ++code) {
            if (kFormats[code]->listedLast != last)
                continue;
            // An output list keeps only pairs ConversionAllowed accepts. With input 7 these are
            // the layer file's exports; with any other input the only possible output is code 7.
            if (inputCode >= 0 && !ConversionAllowed(inputCode, code))
                continue;
            if (!fullList && HiddenInShortList(code))
                continue;
            // The position is taken before the push, so it is this code's index in codes: the
            // first code kept gets 0.
            list.position[code] = int(list.codes.size());
            list.codes.push_back(code);
        }
    }
    return list;
}

// The formats' names, each under IDS_FORMAT_NAME_FIRST + its code, from the descriptors.
class FormatNames final {
public:
    FormatNames()
    {
        // Each name's id is IDS_FORMAT_NAME_FIRST plus its code. For example, code 6 is registered
        // under IDS_FORMAT_NAME_FIRST + 6, the id FormatName(6) loads.
        for (const FormatDescriptor* format : kFormats)
            m_entries.push_back({IDS_FORMAT_NAME_FIRST + unsigned(format->code), format->name});
        plat::RegisterStrings(kMirvaneModule, m_entries.data(), m_entries.size());
    }
    ~FormatNames() { plat::UnregisterStrings(m_entries.data()); }
    FormatNames(const FormatNames&) = delete;
    FormatNames& operator=(const FormatNames&) = delete;

private:
    std::vector<plat::StringEntry> m_entries;
};
// Registers at initialization and unregisters at exit. m_entries must live as long as the
// registration, since unregistering passes its data pointer again.
const FormatNames kFormatNames;

}  // namespace

constinit const int kFormatCount = int(std::size(kFormats));

std::span<const FormatDescriptor* const> Formats()
{
    return kFormats;
}

const FormatDescriptor* FindFormat(int code)
{
    return ValidCode(code) ? kFormats[code] : nullptr;
}

std::string FormatName(int code)
{
    return ValidCode(code) ? LoadMirvaneString(IDS_FORMAT_NAME_FIRST + unsigned(code)) : std::string();
}

const char* FormatMask(int code)
{
    return ValidCode(code) ? kFormats[code]->mask : "";
}

bool HiddenInShortList(int code)
{
    return ValidCode(code) && !kFormats[code]->shortList;
}

// Every import makes a layer file; a layer file exports to the formats that say so.
bool ConversionAllowed(int inputCode, int outputCode)
{
    if (!ValidCode(inputCode) || !ValidCode(outputCode))
        return false;
    const FormatDescriptor& input = *kFormats[inputCode];
    // Output 7 is an import: it is allowed when the input has its own toLayer conversion or names
    // a valid format to be imported as. Any other output is an export, allowed only from the layer
    // file and only when the output offers fromLayer. So two non-layer formats never pair.
    if (outputCode == FORMAT_RDP)
        return input.toLayer.Offered() || ValidCode(input.importedAs);
    return inputCode == FORMAT_RDP && kFormats[outputCode]->fromLayer.Offered();
}

std::string FormatEntryText(int code)
{
    // A bad code gives an empty name and mask, so the text is " ()".
    return FormatName(code) + " (" + FormatMask(code) + ")";
}

std::string FormatList::Filter() const
{
    std::string filter;
    for (int code : codes)
        filter += FormatEntryText(code) + "|" + FormatMask(code) + "|";
    // Each entry ends in "|", and the extra "|" closes the filter. Codes a and b give "A
    // (*.a)|*.a|B (*.b)|*.b||".
    return filter + "|";
}

FormatList BuildInputList(bool fullList)
{
    return BuildList(fullList, -1);
}

FormatList BuildOutputList(int inputCode, bool fullList)
{
    // A bad input gets no entries but still a full position table of -1, the same shape as a built
    // list.
    if (!ValidCode(inputCode)) {
        FormatList none;
        none.position.assign(std::size_t(kFormatCount), -1);
        return none;
    }
    return BuildList(fullList, inputCode);
}

std::string DeriveOutputName(const std::string& fileName, int outputCode)
{
    // rfind takes the last dot, so "scene.v2.raw" with a "*.rdp" mask gives "scene.v2.rdp". A bad
    // code's empty mask has no dot and leaves the stem alone.
    const size_t dot = fileName.rfind('.');
    // A name without extension (or only a leading dot) keeps all of itself, so the
    // result is never a bare extension.
    const std::string stem = dot == std::string::npos || dot == 0 ? fileName : fileName.substr(0, dot);
    const std::string mask = FormatMask(outputCode);
    const size_t maskDot = mask.rfind('.');
    return maskDot == std::string::npos ? stem : stem + mask.substr(maskDot);
}

std::string WithFormatExtension(const std::string& path, int outputCode)
{
    const std::string mask = FormatMask(outputCode);
    const size_t maskDot = mask.rfind('.');
    // A mask without a dot, or with '*' after its last dot such as "*.*", names no extension, so
    // the path is returned unchanged.
    if (maskDot == std::string::npos || mask.find('*', maskDot) != std::string::npos)
        return path;
    // Only the part after the last '/' is renamed, so a dot in a folder name is never taken for
    // the extension: "/data/v1.2/scene" with "*.rdp" gives "/data/v1.2/scene.rdp".
    const size_t slash = path.rfind('/');
    const size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, nameAt) + DeriveOutputName(path.substr(nameAt), outputCode);
}
