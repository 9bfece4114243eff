#include "LayerExport.h"

#include "ExportStrings.h"
#include "layer/RDPLayer.h"

int RunLayerExport(const std::string& input, const std::string& output, const std::vector<std::string>& outputs,
                   CMeterInfoBase* layerMeter, CMeterInfoBase* meter, const LayerExportWrite& write,
                   std::string* error)
{
    CRDPLayer layer(layerMeter);
    if (std::string failure; !BindSourceLayer(layer, input, failure)) {
        if (error)
            *error = failure;
        return -1;
    }
    const auto createFailed = [&](const ConversionJob& files) {
        return LoadExportString(IDS_EXP_CREATE_FAILED) + " " + output + "\n" + files.Error();
    };
    // The layer is bound already: the job knows it by its view's file and does not open it.
    Converter c;
    c.inputs = {{input, false, &layer}};
    c.outputs = outputs;
    c.kind = ConversionJob::OutputKind::Plain;
    c.openFailed = createFailed;
    c.write = [&](ConversionJob& files, std::string& failure) {
        if (!write(layer, files, failure))
            return false;
        layer.CloseLayer();
        return true;
    };
    c.commitFailed = createFailed;
    // A failure of a file names it and says why; any other names the layer.
    c.thrown = [&](const ConversionFailure& failure) {
        return failure.file.empty()
                   ? ConversionFailureText(failure, LoadExportString(IDS_EXP_UNKNOWN_ERROR) + " " + input, "\n")
                   : failure.reason;
    };
    return RunConverter(c, meter, error);
}
