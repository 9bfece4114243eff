#pragma once
// The bitmap as the import/export dialog knows it.

#include "FormatTable.h"

extern const FormatDescriptor kBmpFormat;
