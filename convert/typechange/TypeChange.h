#pragma once
// Conversion of a raster layer file into a new file of another sample type, the
// source's value range [minimum, maximum] mapped linearly onto a chosen range.
// Complex sources keep each pixel's phase and map its magnitude. Mapped values
// are stored saturating: integers truncated toward zero and clamped to the new
// type's range (NaN gives 0). The job runs on the conversion road.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Converter.h"
#include "conversion/ConversionJob.h"
#include "layer/RDPLayer.h"

class CMeterInfo;
class CMeterInfoBase;

// The range a sample type's values may take (complex types: each part); false,
// with nothing set, for a code outside 1 to 16.
bool TypeRange(int type, double* lower, double* upper);
// newMin = min and newMax = max, each moved to the type's bound when outside the
// range; codes outside 1 to 16 change nothing.
void GetTypeRange(double min, double max, double* newMin, double* newMax, int type);
// -1 below the type's range, 1 above, 0 inside (and for codes outside 1 to 16).
int CheckTypeRange(double value, int type);

// The new types offered for a source type: the eight real types for a real
// source, the five signed complex types for a complex one; empty for 0 (no input).
std::vector<int> NewTypeList(int sourceType);
// The entries the list shows before an input is chosen.
std::vector<std::string> TemplateTypeNames();
// Position of type in list; -1 when it is not there.
int NewTypeIndex(const std::vector<int>& list, int type);

// The source's minimum and maximum from its statistics tag; false when the tag is
// missing or shorter than a whole statistics record.
bool ReadTypeChangeStatistics(const std::string& path, double* min, double* max);
// Why path cannot be a source, for its box: "Unable to open file <path>" and the
// system's reason, or what its layer lacks.
std::string TypeChangeSourceProblem(const std::string& path);

// What the dialog's Execute checks.
struct TypeChangeRequest {
    std::string input;
    std::string output;
    int newType = 0;
    double newMin = 0.0;
    double newMax = 0.0;
    double sourceMin = 0.0;
    double sourceMax = 0.0;
};
// 0 when the job may start, else the id of the refusal's text. Input and output
// are compared as files.
unsigned CheckTypeChangeExecute(const TypeChangeRequest& request);

// v -> offset + v * scale. A source of one value (|max - min| < 1e-7) maps onto
// the new minimum: scale newMin / min, or, for the minimum 0, scale 0 and offset
// newMin.
struct TypeChangeMap {
    double scale = 1.0;
    double offset = 0.0;
};
TypeChangeMap TypeChangeMapping(double min, double max, double newMin, double newMax);

// n samples of srcType at src mapped into n samples of dstType at dst. A complex
// source keeps each pixel's phase: its magnitude m becomes offset + m x scale (m
// below 1e-7 gives 0); into a real type the mapped magnitude is stored, a real
// source into a complex type gives an imaginary part 0. scratch holds 2 n doubles.
// False for an unknown type.
bool MapTypeChangeRow(int srcType, const void* src, int dstType, void* dst, std::int64_t n, TypeChangeMap map,
                      double* scratch);

// The record the job runs on. The dialog binds the source (PrepareTypeChange);
// the job makes the new file and its layer on its own thread.
struct TypeChangeJob {
    CRDPLayer source;
    std::string input;
    std::string output;
    int newType = 0;
    double newMin = 0.0;
    double newMax = 0.0;
    int equal = 0;
};
// Binds the source; "" on success, else the text of the failure.
std::string PrepareTypeChange(TypeChangeJob& job);
// PrepareTypeChange as Execute runs it: a failure is told in the box every
// failure has (plat::ShowFailureBox), over owner. Whether it bound.
bool PrepareTypeChangeOrTell(TypeChangeJob& job, const plat::WindowHandle& owner = {});
// Makes the new file and its layer, converts every row, closes both layers, copies
// the user tags and commits. 0, or -1 with error set ("" for a cancel); on failure
// the new file is gone. The source is closed either way.
int RunTypeChange(TypeChangeJob& job, CMeterInfoBase* meter, std::string* error);
// The end of the job: View opens the new file; a failure is shown in a box.
ConversionEnd TypeChangeEnd(TypeChangeJob& job, CMeterInfo* meter);
inline constexpr auto TypeChangeWorker = ConverterWorker<TypeChangeJob, TypeChangeEnd>;
