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

// The system's own text for a Win32 error code, without its line break; "Fehler {code}" when it has none.
inline std::string system_error_text(DWORD code)
{
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length > 0 && buffer) {
        text = narrow(buffer, length);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
            text.pop_back();
    }
    if (buffer)
        LocalFree(buffer);
    return text.empty() ? "Fehler " + std::to_string(code) : text;
}

} // namespace lumora
