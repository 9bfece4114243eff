#pragma once
// The files of a colour image imported as three planes.

#include <string>
#include <vector>

// The names of the three planes: output's base + "_R", "_G", "_B" + its
// extension (from the last dot of the file's own name; none: the whole name).
std::vector<std::string> SeparatePlaneNames(const std::string& output);
