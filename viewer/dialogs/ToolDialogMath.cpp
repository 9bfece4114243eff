/*
 * Turns dialog field texts into numbers and labels without touching a window. ParseDialogInt is
 * strict: the whole trimmed text must be one base-10 int. ReadRangedField judges text that is
 * still being typed. CommitPaletteText reads loosely through disedit::ReadInt and supplies
 * corrected text whenever the byte had to be clamped.
 */
#include "dialogs/ToolDialogMath.h"

#include <cctype>
#include <algorithm>
#include <charconv>
#include <string_view>

#include "controls/DisEditFilter.h"

std::optional<int> ParseDialogInt(const std::string& text)
{
    std::size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    // from_chars accepts a leading minus but not a plus, so a single plus is skipped here. "+-5"
    // is refused, because otherwise from_chars would read -5 after the plus.
    if (begin < end && text[begin] == '+') {
        ++begin;
        if (begin < end && text[begin] == '-')
            return std::nullopt;
    }
    int value = 0;
    const auto r = std::from_chars(text.data() + begin, text.data() + end, value, 10);
    // Empty text, a value beyond int (a nonzero ec) and trailing characters such as "12a" all give
    // none.
    if (begin == end || r.ec != std::errc() || r.ptr != text.data() + end)
        return std::nullopt;
    return value;
}

RangedField ReadRangedField(const std::string& text, int lower, int upper)
{
    std::size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    RangedField out;
    const std::string_view t(text.data() + begin, end - begin);
    // Text made only of spaces also counts as Incomplete.
    if (t.empty() || t == "-") {
        out.state = RangedField::Incomplete;
        return out;
    }
    std::size_t digits = (t[0] == '-' || t[0] == '+') ? 1 : 0;
    // A lone "+" leaves the default NotANumber, while a lone "-" was already caught above as
    // Incomplete.
    if (digits == t.size())
        return out;
    for (std::size_t i = digits; i < t.size(); ++i)
        if (t[i] < '0' || t[i] > '9')
            return out;
    // Saturates, so that a long run of digits lies beyond any range.
    const long long read = disedit::ReadInt(std::string(t));
    // For the range 0..100, "250" gives 100 with clamped true, "-3" gives 0 with clamped true, and
    // "42" gives 42 unclamped.
    const long long kept = std::clamp<long long>(read, lower, upper);
    out.state = RangedField::Number;
    out.value = int(kept);
    out.clamped = kept != read;
    return out;
}

std::string LevelLabel(const std::string& name, int level)
{
    return name + ": " + std::to_string(level);
}

PaletteCommit CommitPaletteText(const std::string& text)
{
    // Read as atoi reads, but a long number saturates instead of wrapping.
    int n = disedit::ReadInt(text);
    PaletteCommit out;
    // "300" becomes 255 with corrected "255", and "-4" becomes 0 with corrected "0". Text that
    // reads as 0 needs no correction.
    if (n > 255) {
        n = 255;
        out.corrected = "255";
    } else if (n < 0) {
        n = 0;
        out.corrected = "0";
    }
    // n is now within 0..255, so the narrowing keeps its value.
    out.value = static_cast<unsigned char>(n);
    return out;
}
