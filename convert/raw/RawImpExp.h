#pragma once
// The binary raster file as the import/export dialog knows it, and any file read as one.

#include "FormatDescriptor.h"

extern const FormatDescriptor kRawFormat;
extern const FormatDescriptor kAnyFileFormat;
