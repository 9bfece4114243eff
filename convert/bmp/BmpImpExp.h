#pragma once
// The bitmap as the import/export dialog knows it.

#include "FormatDescriptor.h"

extern const FormatDescriptor kBmpFormat;
