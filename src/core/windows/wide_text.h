// Qt-free: kept compiling with the mingw-w64 cross compiler.
// UTF-8 texts to and from the UTF-16 of the wide Win32 calls.
#pragma once

#include <windows.h>

#include <string>

namespace lumora {

inline std::wstring widen(const std::string& utf8)
{
    if (utf8.empty())
        return std::wstring();
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
    return wide;
}

inline std::string narrow(const wchar_t* data, size_t count)
{
    if (count == 0)
        return std::string();
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, data, static_cast<int>(count), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, data, static_cast<int>(count), utf8.data(), length, nullptr, nullptr);
    return utf8;
}

} // namespace lumora
