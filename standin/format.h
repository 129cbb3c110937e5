// The stand-in's text formatting, for the host's sprintf, which has a source
// of its own (host_sprintf.cpp) that must not see the C library's stdio.
#pragma once

#include <cstdarg>

namespace standin {

int vformat(char* buffer, const char* format, std::va_list ap);

}  // namespace standin
