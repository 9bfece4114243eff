#pragma once
// ASCII point and raster text as the import/export dialog knows it.

#include "FormatDescriptor.h"

extern const FormatDescriptor kAsciiFormat;
