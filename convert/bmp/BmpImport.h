#pragma once
// The bitmap import job on the conversion road (ConversionJob.h): one UINT8 layer
// with the palette of an 8-bit bitmap, or three UINT8 layers (red, green, blue);
// every layer replaces its file only when all are complete.

#include <span>
#include <string>

#include "Converter.h"
#include "bmp/BmpFormat.h"

class CMeterInfo;
class ConversionJob;
class CMeterInfoBase;
class CRDPLayer;

struct BmpImportJob {
    std::string input;
    std::string output;
    std::string red;
    std::string green;
    std::string blue;
    int bitCount = 0;  // as the dialog saw it; a file changed since is refused
};

// The files the job writes, in order.
std::vector<std::string> BmpOutputNames(const BmpImportJob& job);

// The converter: fills the layers (one for an 8-bit bitmap, else red, green and
// blue) from the mapped file, row by row, progress at each row (SetPos may throw);
// with files, the job whose outputs hold the layers, whose finished rows start for
// the disk, and whose first input is the file, then read through its descriptor (a
// file cut short since it was checked throws FileException*).
void ImportBmp(const BmpInfo& info, const unsigned char* file, CMeterInfoBase* meter, std::span<CRDPLayer> layers,
               ConversionJob* files = nullptr);

// The whole import. 0, or -1 with error set ("" for a cancel) and every old file
// as it was.
int BmpToRdp(const BmpImportJob& job, CMeterInfoBase* meter, std::string* error);
// The end of the job: View opens the layers; a failure is shown in a box.
ConversionEnd BmpImportEnd(BmpImportJob& job, CMeterInfo* meter);
inline constexpr auto BmpImportWorker = ConverterWorker<BmpImportJob, BmpImportEnd>;
