#pragma once
// The product word of the libraries' file filters, and the layer file's filter.

#include <string>

// The product word shown in file filters.
extern const char AppName[];

// The filter of the file-name control: AppName + " Files (*.rdp)|*.rdp|All Files (*.*)|*.*||".
std::string DefaultLayerFilter();
