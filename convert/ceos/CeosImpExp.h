#pragma once
// The three CEOS kinds as the import/export dialog knows them.

#include "FormatDescriptor.h"

extern const FormatDescriptor kCeosRadarsatFormat;
extern const FormatDescriptor kCeosErsFormat;
extern const FormatDescriptor kCeosSirCFormat;
