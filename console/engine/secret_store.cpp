/*
 * Keeps a secret in its own page-sized anonymous mapping, locked where the limit allows, left out
 * of core dumps and zeroed with explicit_bzero before reuse or unmapping, and reads a password
 * file into one after checking the open file's type, mode and owner. Assign alone makes mappings;
 * Clear and Release wipe the whole capacity, and a move hands the mapping over with the source
 * emptied, so one object unmaps it.
 */
#include "console/engine/secret_store.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string.h> // explicit_bzero
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace glx {

void DisableCoreDumps() {
    // Soft and hard limits are both zero, so an unprivileged process cannot raise the limit again
    // afterwards.
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

TSecret::TSecret(TSecret&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)), locked_(std::exchange(other.locked_, false)) {}

TSecret::~TSecret() {
    Release();
}

TSecret& TSecret::operator=(const TSecret& other) {
    if (this != &other) {
        Assign(other.View());
    }
    return *this;
}

TSecret& TSecret::operator=(TSecret&& other) noexcept {
    if (this != &other) {
        // The current text is wiped and unmapped before the other's buffer is taken over.
        Release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        locked_ = std::exchange(other.locked_, false);
    }
    return *this;
}

void TSecret::Assign(std::string_view text) {
    // A new mapping is made only when the text and its terminating zero do not fit; otherwise the
    // old buffer is wiped and reused. With 4096-byte pages, 10 characters take 4096 bytes, while
    // 4096 characters need 4097 and take 8192.
    if (text.size() + 1 > capacity_) {
        Release();
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        const std::size_t capacity = (text.size() + 1 + page - 1) / page * page;
        void* memory =
            ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) {
            throw std::bad_alloc();
        }
        data_ = static_cast<char*>(memory);
        capacity_ = capacity;
        // Where the limit of locked memory allows it; the text is held either way.
        locked_ = ::mlock(data_, capacity_) == 0;
        ::madvise(data_, capacity_, MADV_DONTDUMP);
    } else if (data_ != nullptr) {
        ::explicit_bzero(data_, capacity_);
    }
    if (!text.empty()) {
        std::memcpy(data_, text.data(), text.size());
    }
    size_ = text.size();
    if (data_ != nullptr) {
        data_[size_] = '\0';
    }
}

void TSecret::Clear() {
    // The mapping is kept, still locked, for a later Assign that fits in it.
    if (data_ != nullptr) {
        ::explicit_bzero(data_, capacity_);
    }
    size_ = 0;
}

void TSecret::Release() {
    if (data_ == nullptr) {
        return;
    }
    ::explicit_bzero(data_, capacity_);
    if (locked_) {
        ::munlock(data_, capacity_);
    }
    ::munmap(data_, capacity_);
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
    locked_ = false;
}

void WipeString(std::string& text) {
    if (!text.empty()) {
        ::explicit_bzero(text.data(), text.size());
    }
    text.clear();
}

bool ReadSecretFile(const std::filesystem::path& file, TSecret& secret, std::string& why) {
    // O_NONBLOCK keeps open from waiting on a FIFO; such a file then fails the S_ISREG check.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = "cannot read " + file.string() + ": " + std::strerror(errno);
        return false;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // The open file is judged, so nothing can be swapped in after the check.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        why = file.string() + " is not a plain file";
        return false;
    }
    // Any group or other bit refuses the file: mode 0600 passes, 0640 does not.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        why = file.string() +
              " holds a password and others can read or change it; make it "
              "private with: chmod 600 " +
              file.string();
        return false;
    }
    // The file must be owned by the effective user or by root.
    if (info.st_uid != ::geteuid() && info.st_uid != 0) {
        why = file.string() + " holds a password and belongs to another user (" +
              std::to_string(info.st_uid) + "); use a file of your own, made with chmod 600";
        return false;
    }
    // Read into the locked buffer a piece at a time; only the first line counts.
    TSecret text;
    std::string piece(256, '\0');
    std::string line;
    line.reserve(4200); // never moved, so no copy is left behind in freed memory
    bool ended = false;
    // The line ends at the first newline, ignoring the rest of that piece; a read interrupted by a
    // signal is retried, and end of file stops the loop.
    while (!ended) {
        const ssize_t n = ::read(fd, piece.data(), piece.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        for (ssize_t i = 0; i < n; ++i) {
            if (piece[static_cast<std::size_t>(i)] == '\n') {
                ended = true;
                break;
            }
            line += piece[static_cast<std::size_t>(i)];
        }
        // Checked after each piece of up to 256 bytes; any first line over 4096 characters is
        // refused.
        if (line.size() > 4096) {
            WipeString(line);
            WipeString(piece);
            why = file.string() + " holds no password (its first line is too long)";
            return false;
        }
    }
    // Trailing carriage returns of CRLF lines are dropped; an empty file gives an empty secret and
    // true.
    while (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    secret.Assign(line);
    WipeString(line);
    WipeString(piece);
    return true;
}

} // namespace glx
