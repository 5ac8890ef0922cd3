#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace glx {

// Checks of the folders and files that others could prepare or change under the console: the
// program folder (whose client is installed on every PC) and the data folder (whose settings are
// sent to the PCs). A path is judged as the system resolves it: each link in turn, a ".." after a
// link going up from the link's target. Every link on the way must belong to this user or root,
// and every folder visited (those holding a link and those a link leads to) must belong to this
// user or root and be writable by its owner only; a sticky folder (as /tmp) is allowed above the
// folder judged, never as the folder itself or the folder holding a checked file.

// The path resolved as the system would, with the reason it cannot be trusted (empty when it can).
// A missing tail is allowed: it is judged by the folders above it.
struct TResolvedPath {
    std::filesystem::path resolved;
    std::string problem;
};
TResolvedPath ResolveTrusted(const std::filesystem::path& path);

// Why others could change the folder (or make it, when it is missing), empty when they cannot.
std::string TrustedFolderProblem(const std::filesystem::path& folder);

// A file opened once after its path was checked; reading from it reads the file that was checked,
// whatever is put at its path afterwards.
class TCheckedFile {
public:
    TCheckedFile() = default;
    explicit TCheckedFile(int fd) : fd_(fd) {}
    ~TCheckedFile();
    TCheckedFile(TCheckedFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    TCheckedFile& operator=(TCheckedFile&& other) noexcept;
    TCheckedFile(const TCheckedFile&) = delete;
    TCheckedFile& operator=(const TCheckedFile&) = delete;

    int Descriptor() const { return fd_; }
    // A path that opens this very file (through the process's descriptor table), for code that
    // takes a path.
    std::filesystem::path OpenPath() const;

private:
    int fd_ = -1;
};

// Opens the file after checking its path (as ResolveTrusted, the folder holding it strictly), then
// checks the open file itself: a regular file of this user or root that others cannot write, the
// one that was checked. Nothing, with why, when any of it fails; why is empty when the file is
// simply missing.
std::optional<TCheckedFile> OpenCheckedFile(const std::filesystem::path& file, std::string& why);

} // namespace glx
