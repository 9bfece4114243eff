#pragma once
// The frame of the exports of a layer (TIFF, raw): the layer is bound by name first
// and compared with the outputs, which are plain files; an output that cannot be
// made, or committed, names the export's output with the system's reason.

#include <functional>
#include <string>
#include <vector>

#include "Converter.h"

class CMeterInfoBase;
class CRDPLayer;

// The export's work: the outputs' bytes from the bound layer.
using LayerExportWrite = std::function<bool(CRDPLayer& layer, ConversionJob& files, std::string& failure)>;

// Exports input into outputs (output first): the layer reports to layerMeter, the
// work to meter. 0, or -1 with error set ("" for a cancel) and every old file as it was.
int RunLayerExport(const std::string& input, const std::string& output, const std::vector<std::string>& outputs,
                   CMeterInfoBase* layerMeter, CMeterInfoBase* meter, const LayerExportWrite& write,
                   std::string* error);
