/*
 * Turns a byte count into display text. It picks the largest binary unit the count reaches and
 * prints one decimal with to_chars, so the decimal mark does not follow any locale.
 */
#include "FileSize.h"

#include <charconv>

#include "MirvaneStrings.h"

namespace {

// One decimal, always with '.', whatever locale the host program set.
std::string OneDecimal(double value)
{
    char text[64];
    // 64 chars are ample: the largest quotient, 2^64 bytes in Gb, is about 1.7e10, eleven digits
    // before the decimal.
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1).ptr;
    return std::string(text, end);
}

}  // namespace

std::string FormatFileSize(std::uint64_t bytes)
{
    constexpr std::uint64_t kKb = 1024, kMb = kKb * 1024, kGb = kMb * 1024;
    // Units are tried largest first. For example, 1536 bytes fails the Gb and Mb tests and gives
    // 1536/1024 = 1.5, shown as "1.5", a space and the Kb unit string.
    if (bytes >= kGb)
        return OneDecimal(double(bytes) / double(kGb)) + " " + LoadMirvaneString(IDS_UNIT_GB);
    if (bytes >= kMb)
        return OneDecimal(double(bytes) / double(kMb)) + " " + LoadMirvaneString(IDS_UNIT_MB);
    if (bytes >= kKb)
        return OneDecimal(double(bytes) / double(kKb)) + " " + LoadMirvaneString(IDS_UNIT_KB);
    return std::to_string(bytes) + " " + LoadMirvaneString(IDS_UNIT_BYTE);
}
