#pragma once
// The picture of a layer as a 24-bit Windows bitmap file: the two headers, then the
// rows bottom-up as blue, green, red, each padded to a multiple of 4 bytes. Plain
// code over a render source; the image window runs it on a worker job.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CMeterInfoBase;
class CRenderSource;

inline constexpr int kBitmapHeadersSize = 54;  // file header 14, information header 40

struct BitmapFileSize {
    std::int64_t rowBytes = 0;
    std::int64_t fileSize = 0;
};

// Row and file size of a width x height bitmap; null for an empty size or one whose
// file size does not fit the format's 32-bit size field.
std::optional<BitmapFileSize> BitmapSizeFor(int width, int height);

// The 54 header bytes of a width x height bitmap (rows bottom-up), little-endian.
void WriteBitmapHeaders(unsigned char* at, int width, int height, std::uint32_t fileSize);

enum class BitmapWrite {
    Written,
    NotCreated,  // too large, or the file could not be made, mapped or committed: nothing written
    Abandoned,   // the rendering ended by an exception, a cancel included (a source that
                 // failed to read: error names it and says why)
    Refused,     // the output is one of the source files: nothing written
};

// Writes the whole picture of source to path on the conversion road: a temporary
// beside it, renamed over path only when complete, so a failure or a cancel leaves
// no new file and an existing one as it was. sources are the files of the layers
// shown (compared with path as files, never opened): path naming one of them, by
// any name or link, is refused. error gets the refusal's text, the reason of a
// failed commit or of a file that could not be made or mapped (empty where none
// was given: its folder says why), or the failure of a source that did not read.
BitmapWrite WriteBitmapFile(const std::string& path, const CRenderSource& source, CMeterInfoBase* meter,
                            const std::vector<std::string>& sources = {}, std::string* error = nullptr);
