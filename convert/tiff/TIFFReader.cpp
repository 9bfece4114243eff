/*
 * Reads the first image file directory of a TIFF file, turns its tags into a description of the
 * image, and decides whether that image can be imported. ReadDirectory must run first: it checks
 * the header, picks the byte order and decodes the raw 12-byte entries. InterpretTags reopens the
 * file, fetches the values of the tags it knows, fills in defaults and checks the strips against
 * the file's size. CheckInput then limits the sample layouts, compressions and sizes. Each step
 * refuses through Refuse, which keeps the reason; read failures also keep the system's error.
 */
#include "tiff/TIFFReader.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include "files/OrderFile.h"
#include "layer/DataTypes.h"
#include "tiff/TiffStrings.h"

namespace {

enum TiffTag : std::uint16_t {
    TAG_WIDTH = 256,
    TAG_HEIGHT = 257,
    TAG_BITS = 258,
    TAG_COMPRESSION = 259,
    TAG_PHOTOMETRIC = 262,
    TAG_STRIP_OFFSETS = 273,
    TAG_SAMPLES = 277,
    TAG_ROWS_PER_STRIP = 278,
    TAG_STRIP_BYTE_COUNTS = 279,
    TAG_PLANAR = 284,
    TAG_PREDICTOR = 317,
    TAG_COLOR_MAP = 320,
    TAG_SAMPLE_FORMAT = 339,
};

// Assembles size bytes (1 to 4) into one number. Byte order 2 (MM) takes the first byte as most
// significant, any other order takes the last. Bytes 2A 00 give 42 with order 1 and 0x2A00 with
// order 2.
std::uint32_t Get(const unsigned char* p, int size, int byteOrder)
{
    std::uint32_t v = 0;
    for (int i = 0; i < size; ++i)
        v = (v << 8) | p[byteOrder == 2 ? i : size - 1 - i];
    return v;
}

// One directory entry: tag 2 bytes, type 2, count 4, value or offset 4.
constexpr std::size_t kEntryBytes = 12;

}  // namespace

// Returns false, so a caller can refuse and give its own result in one statement, as in return
// Refuse(...), -1.
bool CTIFFReader::Refuse(std::string why)
{
    m_refusal = std::move(why);
    return false;
}

bool CTIFFReader::ReadFailed(int error)
{
    m_readError = error;
    return Refuse(std::strerror(error));
}

// The refusal, directory and read error are cleared first, so a failed call leaves an empty
// directory, which InterpretTags then refuses.
int CTIFFReader::ReadDirectory()
{
    m_refusal.clear();
    m_directory = TIFFDirectory{};
    m_readError = 0;
    COrderFile file;
    int error = 0;
    if (!file.Open(m_fileName.c_str(), plat::File::modeRead, &error))
        return ReadFailed(error != 0 ? error : ENOENT), 1;
    m_fileSize = file.GetLength();
    unsigned char head[8];
    if (!TiffReadAt(file, 0, head, sizeof head, &error))
        return error != 0 ? (ReadFailed(error), 1) : (Refuse("the file is shorter than a TIFF header"), -1);
    // The mark is assembled low byte first. Both valid marks are two equal bytes, so the order
    // makes no difference to them.
    m_mark = std::uint16_t(head[0] | head[1] << 8);
    if (m_mark == 0x4949)
        m_byteOrder = 1;
    else if (m_mark == 0x4D4D)
        m_byteOrder = 2;
    else
        return Refuse("the file does not begin with II or MM"), -1;
    m_version = std::uint16_t(Get(head + 2, 2, m_byteOrder));
    if (m_version != 42)
        return Refuse(m_version == 43 ? "BigTIFF (version 43) is not read"
                                      : "TIFF version " + std::to_string(m_version)),
               -1;
    // The first directory cannot start inside the 8-byte header and must leave room for its 2-byte
    // entry count.
    m_firstDirectory = Get(head + 4, 4, m_byteOrder);
    unsigned char countBytes[2];
    if (m_firstDirectory < 8 || std::int64_t(m_firstDirectory) + 2 > m_fileSize ||
        !TiffReadAt(file, m_firstDirectory, countBytes, 2, &error))
        return error != 0 ? (ReadFailed(error), 1)
                          : (Refuse("the first directory at " + std::to_string(m_firstDirectory) + " lies outside the file"),
                             -1);
    const std::uint32_t count = Get(countBytes, 2, m_byteOrder);
    if (count == 0)
        return Refuse("the first directory has no entries"), -1;
    // The block's end is checked against the file size before the read. count is at most 65535, so
    // the block is at most 786420 bytes.
    const std::int64_t bytes = std::int64_t(count) * kEntryBytes;
    std::vector<unsigned char> block(std::size_t(count) * kEntryBytes);
    if (std::int64_t(m_firstDirectory) + 2 + bytes > m_fileSize ||
        !TiffReadAt(file, std::int64_t(m_firstDirectory) + 2, block.data(), block.size(), &error))
        return error != 0
                   ? (ReadFailed(error), 1)
                   : (Refuse("the " + std::to_string(count) + " directory entries reach past the end of the file"), -1);

    m_directory.SetCount(int(count));
    for (std::uint32_t i = 0; i < count; ++i) {
        const unsigned char* p = block.data() + std::size_t(i) * kEntryBytes;
        TIFFDirEntry& e = m_directory.entries[i];
        e.tag = std::uint16_t(Get(p, 2, m_byteOrder));
        e.type = std::uint16_t(Get(p + 2, 2, m_byteOrder));
        e.count = Get(p + 4, 4, m_byteOrder);
        std::copy(p + 8, p + 12, e.field);
        // The raw four bytes stay in field for FetchValues. value holds a single BYTE or SHORT
        // zero-extended, and otherwise the four bytes as one 32-bit number, which is the offset of
        // values that do not fit.
        if (e.type == TIFF_BYTE && e.count == 1)
            e.value = p[8];
        else if (e.type == TIFF_SHORT && e.count == 1)
            e.value = Get(p + 8, 2, m_byteOrder);
        else
            e.value = Get(p + 8, 4, m_byteOrder);
    }
    return 0;
}

// Returns 1 when the entries describe an image whose needed strips all lie in the file, and 0 with
// a reason otherwise.
int CTIFFReader::InterpretTags()
{
    // Without a directory, a refusal already made by ReadDirectory is kept rather than replaced.
    if (m_directory.entries.empty()) {
        if (m_refusal.empty())
            Refuse("no directory was read");
        return 0;
    }
    m_refusal.clear();
    m_readError = 0;
    COrderFile file;
    if (int error = 0; !file.Open(m_fileName.c_str(), plat::File::modeRead, &error))
        return ReadFailed(error != 0 ? error : ENOENT), 0;
    // Every check below is against the file as it is now.
    m_fileSize = file.GetLength();

    // Every field is reset before the entries are read, so nothing from an earlier call survives.
    // Compression, predictor and planar configuration start at 1, the TIFF defaults.
    m_width = m_height = m_photometric = m_colorMapEntries = m_samples = m_stripCount = 0;
    m_compression = 1;
    m_rowsPerStrip = 0;
    m_predictor = m_planar = 1;
    m_haveSamplesTag = m_haveByteCounts = false;
    m_colorMap.clear();
    m_bits.clear();
    m_stripOffsets.clear();
    m_stripByteCounts.clear();
    m_sampleFormat.clear();
    bool haveBits = false;
    bool haveRowsPerStrip = false;

    std::vector<std::uint32_t> values;
    // Narrows the values just fetched to 16 bits, refusing any value above 65535; it returns
    // Refuse's result so the caller can return at once.
    auto toShorts = [&](std::vector<std::uint16_t>& out, std::uint16_t tag) {
        out.clear();
        for (std::uint32_t v : values) {
            if (v > 0xFFFF)
                return Refuse("tag " + std::to_string(tag) + " holds a value above 65535");
            out.push_back(std::uint16_t(v));
        }
        return true;
    };
    for (const TIFFDirEntry& e : m_directory.entries) {
        switch (e.tag) {
        case TAG_WIDTH:
        case TAG_HEIGHT:
        case TAG_BITS:
        case TAG_COMPRESSION:
        case TAG_PHOTOMETRIC:
        case TAG_STRIP_OFFSETS:
        case TAG_SAMPLES:
        case TAG_ROWS_PER_STRIP:
        case TAG_STRIP_BYTE_COUNTS:
        case TAG_PLANAR:
        case TAG_PREDICTOR:
        case TAG_COLOR_MAP:
        case TAG_SAMPLE_FORMAT:
            break;
        default:
            continue;  // every other tag, of whatever field type, is stepped over
        }
        std::string why;
        // Values are fetched only for the 13 tags above. An entry of a type FetchValues does not
        // take, such as ASCII, is therefore refused only when it carries one of these tags.
        if (int error = 0; !e.FetchValues(values, file, m_fileSize, m_byteOrder, &why, &error)) {
            m_readError = error;
            return Refuse(why), 0;
        }
        if (values.empty())
            return Refuse("tag " + std::to_string(e.tag) + " has no value"), 0;
        // Tags with a single value use the first one. When a tag appears twice, its later entry
        // wins.
        const std::uint32_t v = values[0];
        switch (e.tag) {
        case TAG_WIDTH:
            m_width = v;
            break;
        case TAG_HEIGHT:
            m_height = v;
            break;
        case TAG_BITS:
            if (!toShorts(m_bits, e.tag))
                return 0;
            haveBits = true;
            break;
        case TAG_COMPRESSION:
            m_compression = v;
            break;
        case TAG_PHOTOMETRIC:
            m_photometric = v & 0xFFFF;
            break;
        case TAG_STRIP_OFFSETS:
            m_stripOffsets = values;
            break;
        case TAG_SAMPLES:
            m_samples = v & 0xFFFF;
            m_haveSamplesTag = true;
            break;
        case TAG_ROWS_PER_STRIP:
            m_rowsPerStrip = v;
            haveRowsPerStrip = true;
            break;
        case TAG_STRIP_BYTE_COUNTS:
            m_stripByteCounts = values;
            m_haveByteCounts = true;
            break;
        case TAG_PLANAR:
            m_planar = v;
            break;
        case TAG_PREDICTOR:
            m_predictor = v;
            break;
        case TAG_COLOR_MAP:
            // Example: a palette for 8-bit samples has 768 values, in three blocks of 256, giving
            // 256 entries.
            if (values.size() % 3 != 0)
                return Refuse("the colour map has " + std::to_string(values.size()) + " values, not three per entry"),
                       0;
            if (!toShorts(m_colorMap, e.tag))
                return 0;
            m_colorMapEntries = std::uint32_t(values.size() / 3);
            break;
        case TAG_SAMPLE_FORMAT:
            if (!toShorts(m_sampleFormat, e.tag))
                return 0;
            break;
        }
    }

    if (m_width == 0 || m_height == 0)
        return Refuse("the image has no width or height"), 0;
    if (m_width > std::uint32_t(INT_MAX) || m_height > std::uint32_t(INT_MAX))
        return Refuse("the image is " + std::to_string(m_width) + " x " + std::to_string(m_height) + " pixels"), 0;
    // Without SamplesPerPixel, the sample count follows the number of BitsPerSample values, or is
    // 1 when that tag is missing too.
    if (!m_haveSamplesTag)
        m_samples = haveBits ? std::uint32_t(m_bits.size()) : 1;
    if (m_samples == 0)
        return Refuse("the image has no samples"), 0;
    if (!haveBits)
        m_bits.assign(m_samples, 1);  // the standard's default
    if (m_bits.size() != m_samples)
        return Refuse(std::to_string(m_bits.size()) + " BitsPerSample values for " + std::to_string(m_samples) +
                      " samples"),
               0;
    // An explicit 0 is refused. A missing RowsPerStrip, or one above the height, means a single
    // strip of the whole height.
    if (haveRowsPerStrip && m_rowsPerStrip == 0)
        return Refuse("RowsPerStrip is 0"), 0;
    if (!haveRowsPerStrip || m_rowsPerStrip > m_height)
        m_rowsPerStrip = m_height;
    // Rounds up: height 100 with 32 rows per strip gives 99 / 32 + 1 = 4 strips. More offsets than
    // that are accepted.
    const std::uint32_t strips = (m_height - 1) / m_rowsPerStrip + 1;
    if (m_stripOffsets.size() < strips)
        return Refuse(std::to_string(m_stripOffsets.size()) + " strip offsets for " + std::to_string(strips) +
                      " strips"),
               0;
    if (m_haveByteCounts) {
        if (m_stripByteCounts.size() != m_stripOffsets.size())
            return Refuse(std::to_string(m_stripOffsets.size()) + " strip offsets but " +
                          std::to_string(m_stripByteCounts.size()) + " strip byte counts"),
                   0;
    } else if (m_stripOffsets.size() == 1) {
        // One strip without its byte count: the whole image uncompressed, or the
        // rest of the file for compressed data.
        std::uint64_t depth = 0;
        for (std::uint16_t b : m_bits)
            depth += b;
        // Example: 100 x 100 pixels of 8,8,8 bits give 100 * 100 * 24 / 8 = 30000 bytes.
        // Compressed data is held to what lies between the offset and the end of the file.
        const std::uint64_t whole = std::uint64_t(m_width) * m_height * depth / 8;
        const std::int64_t rest = std::max<std::int64_t>(0, m_fileSize - std::int64_t(m_stripOffsets[0]));
        const std::uint64_t count = m_compression == 1 ? whole : std::min<std::uint64_t>(whole, std::uint64_t(rest));
        if (count > 0xFFFFFFFFu)
            return Refuse("the single strip would hold " + std::to_string(count) + " bytes"), 0;
        m_stripByteCounts.assign(1, std::uint32_t(count));
    } else {
        return Refuse(std::to_string(m_stripOffsets.size()) + " strips without StripByteCounts"), 0;
    }
    // Each strip the height needs must end inside the file; the sum is done in 64 bits, so it
    // cannot wrap.
    for (std::uint32_t s = 0; s < strips; ++s) {
        if (std::int64_t(m_stripOffsets[s]) + m_stripByteCounts[s] > m_fileSize)
            return Refuse("strip " + std::to_string(s) + " (" + std::to_string(m_stripByteCounts[s]) + " bytes at " +
                          std::to_string(m_stripOffsets[s]) + ") reaches past the end of the file"),
                   0;
    }
    // The count of all offsets, which may exceed the strips the height needs. A non-zero count
    // marks a successful interpretation for CheckInput.
    m_stripCount = std::uint32_t(m_stripOffsets.size());
    return 1;
}

int CTIFFReader::GetDepth() const
{
    long long depth = 0;
    for (std::uint16_t b : m_bits)
        depth += b;
    return depth > INT_MAX ? INT_MAX : int(depth);
}

int CTIFFReader::CheckInput(int* bytesPerPixel)
{
    auto refuse = [&](int id, std::string why) {
        Refuse(std::move(why));
        return id;
    };
    // m_stripCount is reset at the start of InterpretTags and set only when it succeeds, so 0
    // means there is no usable interpretation.
    if (m_stripCount == 0 || m_bits.empty() || m_rowsPerStrip == 0)
        return refuse(IDS_TIFF_INVALID, "the tags have not been interpreted");
    const int depth = GetDepth();
    // Pixels must fill whole bytes, so 1-bit and 4-bit images are refused here.
    if (depth % 8 != 0)
        return refuse(IDS_TIFF_UNKNOWN_TYPE, "depth " + std::to_string(depth) + " bits");
    const int bpp = depth / 8;
    // The bytes per pixel are written before the later checks, so a refused image still reports
    // them.
    if (bytesPerPixel)
        *bytesPerPixel = bpp;
    if (m_compression != 1 && m_compression != 5)
        return refuse(IDS_TIFF_UNSUPPORTED, "compression " + std::to_string(m_compression));
    if (m_predictor != 1)
        return refuse(IDS_TIFF_UNSUPPORTED, "predictor " + std::to_string(m_predictor));
    // Separate planes are accepted only for a single sample, where they lay out the same as chunky
    // data.
    if (m_planar != 1 && !(m_planar == 2 && m_samples == 1))
        return refuse(IDS_TIFF_UNSUPPORTED, "planar configuration " + std::to_string(m_planar));
    // Every sample must have the same width of 8, 16, 32 or 64 bits, which also keeps bpp above 0
    // for the division below.
    const int bits = m_bits[0];
    for (std::uint16_t b : m_bits) {
        if (b != bits || (b != 8 && b != 16 && b != 32 && b != 64))
            return refuse(IDS_TIFF_UNSUPPORTED, "samples of " + std::to_string(b) + " bits");
    }
    // SampleFormat 1 is unsigned, 2 signed and 3 floating point; a missing tag means unsigned.
    const int format = m_sampleFormat.empty() ? 1 : m_sampleFormat[0];
    for (std::uint16_t f : m_sampleFormat) {
        if (f != format)
            return refuse(IDS_TIFF_UNSUPPORTED, "samples of several formats");
    }
    if (m_samples == 1) {
        const bool ok = (format == 1 || format == 2) ? bits <= 32 : (format == 3 && bits >= 32);
        if (!ok)
            return refuse(IDS_TIFF_UNSUPPORTED,
                          "sample format " + std::to_string(format) + " of " + std::to_string(bits) + " bits");
    } else {
        if (format != 1)
            return refuse(IDS_TIFF_UNSUPPORTED, "sample format " + std::to_string(format) + " of several samples");
        // Several samples must be unsigned. Three bytes per pixel is accepted only uncompressed;
        // otherwise the pixel must be 2 or 4 bytes, such as two or four 8-bit samples.
        if (bpp == 3 ? m_compression != 1 : (bpp != 2 && bpp != 4))
            return refuse(IDS_TIFF_UNSUPPORTED, std::to_string(m_samples) + " samples of " + std::to_string(bits) +
                                                    " bits" + (bpp == 3 ? " compressed" : ""));
    }
    // The layer is width x height samples of bpp bytes.
    const std::int64_t rowBytes = std::int64_t(m_width) * bpp;
    // Keeps the layer's size, height times rowBytes, within 2^62. The test divides instead of
    // multiplying, so it cannot overflow itself.
    if (std::int64_t(m_height) > (std::int64_t(1) << 62) / rowBytes)
        return refuse(IDS_TIFF_INVALID, "the image is too large");
    // Every strip must be able to give its rows: uncompressed byte for byte; in
    // LZW each code takes at least 9 bits and yields at most 4096 bytes.
    const std::uint32_t strips = (m_height - 1) / m_rowsPerStrip + 1;
    for (std::uint32_t s = 0; s < strips; ++s) {
        // The last strip may be short: height 100 with 32 rows per strip leaves strip 3 only 4
        // rows.
        const std::uint32_t rows = std::min(m_rowsPerStrip, m_height - s * m_rowsPerStrip);
        const std::int64_t bytes = m_stripByteCounts[s];
        // Example: 90 LZW bytes hold at most 90 * 8 / 9 = 80 codes, so at most 80 * 4096 = 327680
        // bytes.
        const std::int64_t most = m_compression == 1 ? bytes : bytes * 8 / 9 * 4096;
        if (most < rowBytes * rows)
            return refuse(IDS_TIFF_INVALID, "strip " + std::to_string(s) + " holds " + std::to_string(bytes) +
                                                " bytes for " + std::to_string(rows) + " rows of " +
                                                std::to_string(rowBytes));
    }
    m_refusal.clear();
    return 0;
}

int CTIFFReader::LayerType(int outBytesPerPixel) const
{
    // Several samples make one unsigned number of outBytesPerPixel bytes, except 3, which means
    // three UINT8 planes. 64-bit integers and unknown widths give 0.
    if (m_samples != 1)
        return outBytesPerPixel == 3 ? UINT8 : GetUnsignedTypeBySize(outBytesPerPixel);
    const int format = m_sampleFormat.empty() ? 1 : m_sampleFormat[0];
    switch (m_bits.empty() ? 0 : m_bits[0]) {
    case 8:
        return format == 2 ? SINT8 : UINT8;
    case 16:
        return format == 2 ? SINT16 : UINT16;
    case 32:
        return format == 3 ? FLOAT32 : format == 2 ? SINT32 : UINT32;
    case 64:
        return format == 3 ? FLOAT64 : 0;
    default:
        return 0;
    }
}

// Bytes of the first sample, which all samples share once CheckInput has passed; 1 while no bits
// are known.
int CTIFFReader::SampleBytes() const
{
    return m_bits.empty() ? 1 : m_bits[0] / 8;
}
