#include "platform/win32/dll_function.h"

#include "platform/win32/win32_text.h"

#include <windows.h>

namespace glx::win32 {

DllEntry::DllEntry(std::string library, std::string function)
    : library_(std::move(library)), function_(std::move(function)) {}

void DllEntry::Bind() {
    // Only the system directory's copy is loaded: a library of the same name beside the program
    // or in the current folder is never picked up.
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return;
    }
    const std::wstring path = std::wstring(folder, length) + L"\\" + Wide(library_);
    // A library the process already uses is found without loading it again.
    HMODULE module = GetModuleHandleW(path.c_str());
    if (module == nullptr) {
        module = LoadLibraryW(path.c_str());
    }
    if (module == nullptr) {
        return;
    }
    library_found_ = true; // the library stays loaded for the life of the process
    address_ = reinterpret_cast<Address>(GetProcAddress(module, function_.c_str()));
}

DllEntry::Address DllEntry::Get() {
    std::call_once(once_, [this] { Bind(); });
    return address_;
}

std::string DllEntry::MissingText() {
    if (Get() != nullptr) {
        return {};
    }
    if (!library_found_) {
        return "Library not found: " + library_;
    }
    return "Function not found: " + library_ + "." + function_;
}

} // namespace glx::win32
