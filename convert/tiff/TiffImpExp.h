#pragma once
// TIFF as the import/export dialog knows it.

#include "FormatTable.h"

extern const FormatDescriptor kTiffFormat;
