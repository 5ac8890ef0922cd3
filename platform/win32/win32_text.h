#pragma once

#include <string>
#include <string_view>

namespace glx::win32 {

// The client's texts are UTF-8; Windows' wide functions take and give UTF-16.
std::wstring Wide(std::string_view text);
std::string Narrow(std::wstring_view text);

} // namespace glx::win32
