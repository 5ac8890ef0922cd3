#pragma once

#include <mutex>
#include <string>

namespace glx::win32 {

// One entry point of a system library, looked up by name on first use and kept for the life of
// the process. Functions that older Windows lacks (and everything newer than Windows 2000 that the
// client calls) are reached this way, so a missing library or function switches a feature off
// instead of stopping the program from loading. Thread-safe.
class DllEntry {
public:
    // `library` is a file name in the system directory ("powrprof.dll"); `function` the export.
    DllEntry(std::string library, std::string function);
    DllEntry(const DllEntry&) = delete;
    DllEntry& operator=(const DllEntry&) = delete;

    using Address = void (*)();

    // The function's address; nullptr when the library or the function is missing.
    Address Get();
    // Why Get() is null: "Library not found: powrprof.dll" or
    // "Function not found: powrprof.dll.SetSuspendState"; empty when the function is bound.
    std::string MissingText();

    const std::string& Library() const { return library_; }
    const std::string& Function() const { return function_; }

private:
    void Bind();

    const std::string library_;
    const std::string function_;
    std::once_flag once_;
    Address address_ = nullptr;
    bool library_found_ = false;
};

// A DllEntry with the function's type: DllFunction<BOOL WINAPI(DWORD)>.
template <typename Signature>
class DllFunction : public DllEntry {
public:
    using DllEntry::DllEntry;
    Signature* Get() { return reinterpret_cast<Signature*>(DllEntry::Get()); }
};

} // namespace glx::win32
