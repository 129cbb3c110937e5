// The magnitude response of an instance as a picture: SVG, or PNG rendered
// from the same SVG.
#pragma once

#include <string>

#include "tool/response.h"

namespace tool {

std::string response_svg(const Response& r, const std::string& box);

// Writes FILE.svg or FILE.png, whole or not at all.
void write_plot(const Response& r, const std::string& box, const std::string& path);

}  // namespace tool
