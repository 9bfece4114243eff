/*
 * Handles TIFF directory entries: it gives the size of each field type, reads a whole byte range
 * at a file offset, writes an entry as 12 little-endian bytes, and fetches an entry's unsigned
 * values. Those values come either from the entry's 4-byte field or from the file offset the entry
 * holds.
 */
#include "tiff/TIFFDirEntry.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files/File.h"

int TiffFieldSize(int type)
{
    // The byte size of one value; 0 for any other type code.
    switch (type) {
    case TIFF_BYTE:
    case TIFF_ASCII:
    case TIFF_SBYTE:
    case TIFF_UNDEFINED:
        return 1;
    case TIFF_SHORT:
    case TIFF_SSHORT:
        return 2;
    case TIFF_LONG:
    case TIFF_SLONG:
    case TIFF_FLOAT:
        return 4;
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL:
    case TIFF_DOUBLE:
        return 8;
    default:
        return 0;
    }
}

bool TiffReadAt(const plat::File& file, std::int64_t offset, void* buf, std::size_t n, int* error)
{
    auto* out = static_cast<unsigned char*>(buf);
    if (error)
        *error = 0;
    // pread may return fewer bytes than asked, so the loop carries on from where it stopped and
    // retries on EINTR. A return of 0 (end of file) fails with error left at 0, which tells a
    // short file apart from a system error.
    while (n > 0) {
        const ssize_t got = ::pread(file.GetHandle(), out, n, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            if (got < 0 && error)
                *error = errno;
            return false;
        }
        out += got;
        offset += got;
        n -= std::size_t(got);
    }
    return true;
}

void TIFFDirEntry::Set(std::uint16_t tagNumber, std::uint16_t fieldType, std::uint32_t valueCount,
                       std::uint32_t valueOrOffset)
{
    tag = tagNumber;
    type = fieldType;
    count = valueCount;
    value = valueOrOffset;
    // field holds the value least significant byte first.
    for (int i = 0; i < 4; ++i)
        field[i] = static_cast<unsigned char>(valueOrOffset >> (8 * i));
}

void TIFFDirEntry::Write(plat::File& out) const
{
    unsigned char bytes[12];
    const std::uint32_t parts[3] = {tag, type, count};
    // Bytes 0-1 hold the tag, 2-3 the type, 4-7 the count and 8-11 the value, each least
    // significant byte first.
    bytes[0] = static_cast<unsigned char>(parts[0]);
    bytes[1] = static_cast<unsigned char>(parts[0] >> 8);
    bytes[2] = static_cast<unsigned char>(parts[1]);
    bytes[3] = static_cast<unsigned char>(parts[1] >> 8);
    for (int i = 0; i < 4; ++i) {
        bytes[4 + i] = static_cast<unsigned char>(count >> (8 * i));
        bytes[8 + i] = static_cast<unsigned char>(value >> (8 * i));
    }
    out.Write(bytes, sizeof bytes);
}

namespace {

std::uint32_t Decode(const unsigned char* p, int size, int byteOrder)
{
    std::uint32_t v = 0;
    for (int i = 0; i < size; ++i) {
        // Byte order 2 takes p[0] as the most significant byte, and any other order takes the last
        // byte: bytes 01 02 give 0x0102 or 0x0201.
        const int at = byteOrder == 2 ? i : size - 1 - i;
        v = (v << 8) | p[at];
    }
    return v;
}

}  // namespace

bool TIFFDirEntry::FetchValues(std::vector<std::uint32_t>& out, const plat::File& file, std::int64_t fileSize,
                               int byteOrder, std::string* why, int* readError) const
{
    if (readError)
        *readError = 0;
    auto fail = [&](const std::string& text) {
        if (why)
            *why = "tag " + std::to_string(tag) + ": " + text;
        return false;
    };
    if (type != TIFF_BYTE && type != TIFF_SHORT && type != TIFF_LONG)
        return fail("field type " + std::to_string(type) + " where an unsigned integer belongs");
    const int size = TiffFieldSize(type);
    // count is 32-bit and size is at most 4, so the product fits. For example, 3 SHORTs take 6
    // bytes and are read at offset value, while 2 SHORTs (4 bytes) sit in field.
    const std::int64_t bytes = std::int64_t(count) * size;
    std::vector<unsigned char> raw;
    const unsigned char* src = field;
    if (bytes > 4) {
        // Values that lie outside the file are refused before anything is allocated.
        if (std::int64_t(value) + bytes > fileSize)
            return fail("values at " + std::to_string(value) + " reach past the end of the file");
        raw.resize(std::size_t(bytes));
        int error = 0;
        if (!TiffReadAt(file, value, raw.data(), raw.size(), &error)) {
            // A short read leaves error at 0 and gets its own text; a system error passes errno
            // out along with its text.
            if (error == 0)
                return fail("values cannot be read");
            if (readError)
                *readError = error;
            if (why)
                *why = std::strerror(error);
            return false;
        }
        src = raw.data();
    }
    out.resize(count);
    for (std::uint32_t i = 0; i < count; ++i)
        out[i] = Decode(src + std::size_t(i) * size, size, byteOrder);
    return true;
}

void TIFFDirectory::SetCount(int n)
{
    // Zero leaves entries and count as they were.
    if (n == 0)
        return;
    entries.resize(std::size_t(n < 0 ? 0 : n));
    count = n;
}
