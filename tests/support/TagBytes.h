#pragma once
// The payload of a tag of a layer file, as the tag functions read it.

#include <string>
#include <vector>

#include "layer/RDPFileTags.h"

namespace testsupport {

// The bytes of tag in the file at path; empty when it has none or cannot be read.
inline std::vector<unsigned char> ReadTagBytes(const std::string& path, int tag)
{
    const int n = GetSizeTag(path.c_str(), tag);
    std::vector<unsigned char> out(std::size_t(n > 0 ? n : 0));
    if (n > 0 && GetTag(path.c_str(), tag, n, out.data()) != 1)
        out.clear();
    return out;
}

}  // namespace testsupport
