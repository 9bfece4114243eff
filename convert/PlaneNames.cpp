/*
 * Derives three colour-plane file names from one output path by putting "_R", "_G" or "_B" before
 * its extension.
 */
#include "PlaneNames.h"

std::vector<std::string> SeparatePlaneNames(const std::string& output)
{
    const std::size_t slash = output.find_last_of('/');
    const std::size_t dot = output.find_last_of('.');
    // A dot before the last slash is no extension: "d.v/out" gives "d.v/out_R", while "a.tif"
    // gives "a_R.tif".
    const bool hasDot = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string base = hasDot ? output.substr(0, dot) : output;
    const std::string ext = hasDot ? output.substr(dot) : std::string();
    return {base + "_R" + ext, base + "_G" + ext, base + "_B" + ext};
}
