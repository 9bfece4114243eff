#pragma once
// ASCII point and raster text as the import/export dialog knows it.

#include "FormatTable.h"

extern const FormatDescriptor kAsciiFormat;
