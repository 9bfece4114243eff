/*
 * Registers this library's English texts in module kMirvaneModule when the program's statics are
 * built, and loads them back by id, alone or followed by a file path.
 */
#include "MirvaneStrings.h"

#include "MirvaneModule.h"
#include "platform/resources/StringTable.h"

namespace {

const plat::StringEntry kStrings[] = {
    {IDS_ADVANCED_OPTIONS, "Advanced Options"},
    {IDS_SELECT_INPUT, "You should select an input file"},
    {IDS_CONVERSION_CAPTION, "File Conversion"},
    {IDS_SELECT_OUTPUT, "You should select an output file"},
    {IDS_NAMES_EMPTY, "File names are Empty"},
    {IDS_INPUT_NOT_FOUND, "Unable to found the input file"},
    {IDS_FILE_WITH_NAME, "File with name"},
    {IDS_ALREADY_EXISTS, "already exists"},
    {IDS_REPLACE_IT, "Replace it?"},
    {IDS_UNIT_GB, "Gb"},
    {IDS_UNIT_MB, "Mb"},
    {IDS_UNIT_KB, "Kb"},
    {IDS_UNIT_BYTE, "byte"},
    {IDS_CANNOT_SHOW_DIALOG, "Unable to show dialog box"},
    {IDS_IMPEXP_HELP_TOPIC, "HD_ImpExp.HTM"},
};
// A namespace-scope object, so the table is registered during static initialisation, before main
// runs.
const plat::StringTableRegistration kRegistration(kMirvaneModule, kStrings);

}  // namespace

std::string LoadMirvaneString(unsigned id)
{
    return plat::LoadString(id, kMirvaneModule);
}

std::string WithPath(unsigned id, const std::string& path, const char* separator)
{
    // The text, the separator and the path with nothing trimmed: IDS_FILE_WITH_NAME, path "a.bin"
    // and the default " " give "File with name a.bin" from this table.
    return plat::LoadString(id, kMirvaneModule) + separator + path;
}
