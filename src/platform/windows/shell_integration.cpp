// Qt-free: kept compiling with the mingw-w64 cross compiler.
#include "platform/windows/shell_integration.h"

#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "core/windows/wide_text.h"
#include "platform/platform.h"
#include "platform/portable/command_line.h"

namespace lumora::platform::shell_integration {

namespace {

std::string utf8(const wchar_t* text)
{
    return narrow(text, wcslen(text));
}

std::string com_error(const char* what, HRESULT result)
{
    return std::string(what) + ": " + system_error_text(static_cast<DWORD>(result));
}

// COM for the calling thread, as long as the object lives. A thread that already has another apartment
// (Qt's main thread is single-threaded, a worker may be multi-threaded) keeps it.
class ComScope {
public:
    ComScope() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComScope()
    {
        if (SUCCEEDED(result_))
            CoUninitialize();
    }
    bool usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }
    HRESULT result() const { return result_; }

private:
    HRESULT result_;
};

// Releases a COM interface when it goes.
template <typename T> class ComPtr {
public:
    ~ComPtr()
    {
        if (ptr_)
            ptr_->Release();
    }
    T** out() { return &ptr_; }
    T* operator->() const { return ptr_; }
    void** out_void() { return reinterpret_cast<void**>(&ptr_); }

private:
    T* ptr_ = nullptr;
};

} // namespace

std::string start_command(const std::string& program, const std::vector<std::string>& args)
{
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    return windows_command_line(all);
}

std::string upload_command(const std::string& program, const std::vector<std::string>& args)
{
    std::vector<std::string> all = args;
    all.push_back("upload");
    return start_command(program, all) + " \"%1\"";
}

std::string sendto_shortcut_path()
{
    wchar_t* folder = nullptr;
    std::string path;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_SendTo, KF_FLAG_DEFAULT, nullptr, &folder)) && folder)
        path = utf8(folder) + "\\" + APP_TITLE + ".lnk";
    CoTaskMemFree(folder);
    return path;
}

bool write_shortcut(const std::string& path, const Shortcut& shortcut, std::string& error)
{
    ComScope com;
    if (!com.usable()) {
        error = com_error("COM nicht verfügbar", com.result());
        return false;
    }
    ComPtr<IShellLinkW> link;
    HRESULT result =
        CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.out_void());
    if (FAILED(result)) {
        error = com_error("Verknüpfung nicht anlegbar", result);
        return false;
    }
    link->SetPath(widen(shortcut.target).c_str());
    link->SetArguments(widen(shortcut.arguments).c_str());
    link->SetIconLocation(widen(shortcut.icon).c_str(), shortcut.icon_index);
    link->SetDescription(widen(shortcut.description).c_str());
    ComPtr<IPersistFile> file;
    result = link->QueryInterface(IID_IPersistFile, file.out_void());
    if (SUCCEEDED(result))
        result = file->Save(widen(path).c_str(), TRUE);
    if (FAILED(result)) {
        error = com_error("Verknüpfung nicht gespeichert", result);
        return false;
    }
    return true;
}

std::optional<Shortcut> read_shortcut(const std::string& path, std::string& error)
{
    ComScope com;
    if (!com.usable()) {
        error = com_error("COM nicht verfügbar", com.result());
        return std::nullopt;
    }
    ComPtr<IShellLinkW> link;
    HRESULT result =
        CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.out_void());
    ComPtr<IPersistFile> file;
    if (SUCCEEDED(result))
        result = link->QueryInterface(IID_IPersistFile, file.out_void());
    if (SUCCEEDED(result))
        result = file->Load(widen(path).c_str(), STGM_READ);
    if (FAILED(result)) {
        error = com_error("Verknüpfung nicht lesbar", result);
        return std::nullopt;
    }
    Shortcut shortcut;
    // Arguments may be long; the other fields are paths or short texts.
    std::wstring buffer(32768, L'\0');
    if (SUCCEEDED(link->GetPath(buffer.data(), MAX_PATH, nullptr, SLGP_RAWPATH)))
        shortcut.target = utf8(buffer.c_str());
    buffer.assign(32768, L'\0');
    if (SUCCEEDED(link->GetArguments(buffer.data(), static_cast<int>(buffer.size()))))
        shortcut.arguments = utf8(buffer.c_str());
    buffer.assign(32768, L'\0');
    if (SUCCEEDED(link->GetIconLocation(buffer.data(), MAX_PATH, &shortcut.icon_index)))
        shortcut.icon = utf8(buffer.c_str());
    buffer.assign(32768, L'\0');
    if (SUCCEEDED(link->GetDescription(buffer.data(), INFOTIPSIZE)))
        shortcut.description = utf8(buffer.c_str());
    return shortcut;
}

} // namespace lumora::platform::shell_integration
