#pragma once
// The three CEOS kinds as the import/export dialog knows them.

#include "FormatTable.h"

extern const FormatDescriptor kCeosRadarsatFormat;
extern const FormatDescriptor kCeosErsFormat;
extern const FormatDescriptor kCeosSirCFormat;
