#pragma once
// TIFF as the import/export dialog knows it.

#include "FormatDescriptor.h"

extern const FormatDescriptor kTiffFormat;
