#pragma once
// Small files read and written whole (the list of temporaries, the journals of rename
// sets), their paths, and the numbers in their text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace plat::smallfiles {

// path made absolute against the working folder; empty when that cannot be told.
std::string Absolute(const std::string& path);
// The folder of path: "." for a bare name, "/" for a name in the root.
std::string FolderOf(const std::string& path);

// Whether text is all lower-case hexadecimal digits (an empty text is).
bool IsHex(std::string_view text);
// 16 lower-case hexadecimal digits that are all of text.
bool Hex16(std::string_view text, std::uint64_t& value);
// A decimal number of 1 to 19 digits at the start of text (leading zeros allowed),
// taken off it.
bool TakeNumber(std::string_view& text, unsigned long long& value);
// A decimal number of 1 to 19 digits that is all of text, without leading zeros.
bool Number(std::string_view text, unsigned long long& value);

// Appends the file at path (not followed where it is a symbolic link) to text. False
// when it cannot be read, is no regular file (a FIFO there is not waited on), holds
// more than limit bytes, or is missing and not missingIsEmpty.
bool ReadWhole(const std::string& path, std::string& text, bool missingIsEmpty = false,
               std::size_t limit = SIZE_MAX);

// Puts text at path whole: writes it as the private file fresh (not followed where it
// is a symbolic link), flushed where sync, and renames that over path; 0 or an errno
// value, with fresh removed where it was made and the rest failed. step (when given) is the FileStep between the
// write and the rename.
int ReplaceWhole(const std::string& path, const std::string& fresh, std::string_view text, bool sync,
                 std::string_view step = {});

}  // namespace plat::smallfiles
