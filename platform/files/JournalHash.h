#pragma once
// The checks a rename journal keeps (RenameJournal.h), and the hexadecimal digits they
// are written in: TextHash checks the journal's text (and, in journals of earlier
// forms, a new file's ends), EndsHash a new file's ends. Host tags (HostId.h) and the
// names of display caches are checks of text too.

#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

// A check of text (64-bit FNV-1a), and the low digits of a value as hexadecimal.
std::uint64_t TextHash(std::string_view text);
// The check a rename set keeps of a new file's ends: the same kind of check, eight
// bytes at a time (a different value from TextHash's).
std::uint64_t EndsHash(std::string_view bytes);
std::string HexDigits(std::uint64_t value, int digits);

}  // namespace plat
