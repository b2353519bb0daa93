// windows.h for the Windows platform code and its tests, with the macros that
// would rename FileSystem's methods removed, and the UTF-8 <-> UTF-16
// conversions used at every Windows call.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// windows.h maps these names to their A/W variants; FileSystem declares methods of the same names.
#undef MoveFile
#undef ReplaceFile
#undef CreateDirectory

#include <optional>
#include <string>

namespace platform::win32 {

// UTF-8 to UTF-16; none when the text is not valid UTF-8 (it could not name the intended file).
std::optional<std::wstring> Utf8ToWide(const std::string& s);
// UTF-16 to UTF-8; none when the text holds an unpaired surrogate.
std::optional<std::string> WideToUtf8(const wchar_t* s, std::size_t n);
inline std::optional<std::string> WideToUtf8(const std::wstring& s) { return WideToUtf8(s.data(), s.size()); }

// The path as Windows calls take it: UTF-16, and in the \\?\ form when it is
// too long for the classic limit.  None when the path is empty or not UTF-8.
std::optional<std::wstring> NativePath(const std::string& path);

}  // namespace platform::win32
