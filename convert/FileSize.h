#pragma once
// A file size as the conversion dialogs show it.

#include <cstdint>
#include <string>

// One decimal in the largest fitting unit ("1.5 Kb"), whole bytes below 1 Kb.
std::string FormatFileSize(std::uint64_t bytes);
