#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace glx {

// Keeps the process's memory out of core dumps and away from other processes of the user
// (ptrace, /proc/<pid>/mem): no core file is written and the process is not dumpable. Called
// first thing by the programs that hold the console's secrets.
void DisableCoreDumps();

// A secret (the domain password) held in one buffer of its own: locked in memory where the system
// allows it (so it is never written to swap), left out of core dumps, and wiped when it changes or
// goes. Copies are made only where a library needs the text, and kept no longer than the call.
class TSecret {
public:
    TSecret() = default;
    TSecret(std::string_view text) { Assign(text); } // NOLINT: as a string is
    TSecret(const TSecret& other) { Assign(other.View()); }
    TSecret(TSecret&& other) noexcept;
    ~TSecret();
    TSecret& operator=(const TSecret& other);
    TSecret& operator=(TSecret&& other) noexcept;
    TSecret& operator=(std::string_view text) {
        Assign(text);
        return *this;
    }

    void Assign(std::string_view text);
    // Wipes the text.
    void Clear();
    std::string_view View() const { return {data_ != nullptr ? data_ : "", size_}; }
    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    // True when the buffer is locked in memory.
    bool Locked() const { return locked_; }
    bool operator==(std::string_view text) const { return View() == text; }

private:
    void Release();

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    bool locked_ = false;
};

// Wipes a plain string that held a secret, then empties it.
void WipeString(std::string& text);

// Reads the first line of a secret file (a password) into secret. Refused, with a message that
// says how to fix it, when others may read or change the file, or it is not a plain file.
bool ReadSecretFile(const std::filesystem::path& file, TSecret& secret, std::string& why);

} // namespace glx
