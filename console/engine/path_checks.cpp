/*
 * Decides whether users other than this one or root could change a path, folder or file, by
 * resolving the path one component at a time as the kernel would. Walk does the resolution and
 * checks every link and folder it passes. TrustedFolderProblem adds a strict check of the final
 * folder. OpenCheckedFile adds a strict check of the file's folder, opens the file, and checks the
 * open descriptor against what was inspected. TCheckedFile owns that descriptor and closes it
 * once.
 */
#include "console/engine/path_checks.h"

#include <cerrno>
#include <cstdio>
#include <deque>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace glx {

namespace {

// Each link followed counts once, and the 41st link in one walk ends it with a problem, so a link
// loop cannot run forever.
constexpr int kMaxLinks = 40; // as the system allows

bool TrustedOwner(uid_t owner) {
    // Only root and this process's effective user are accepted as owners.
    return owner == 0 || owner == ::geteuid();
}

std::string ModeText(mode_t mode) {
    char text[8] = {};
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Why others could change what info describes, empty when they cannot.
std::string OthersCanChange(const std::filesystem::path& path, const struct stat& info,
                            bool sticky_allowed) {
    if (!TrustedOwner(info.st_uid)) {
        return path.string() + " belongs to user " + std::to_string(info.st_uid);
    }
    const bool sticky = S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0;
    // Group or other write fails unless the caller allows sticky folders and this is one: a
    // root-owned /tmp at 1777 passes with sticky_allowed but fails without it.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !(sticky_allowed && sticky)) {
        return path.string() + " is writable by other users (mode " + ModeText(info.st_mode) + ")";
    }
    return {};
}

// Resolves path component by component, checking each link and each folder it passes through
// (sticky allowed). The last folder reached is judged by the caller.
TResolvedPath Walk(const std::filesystem::path& path) {
    TResolvedPath out;
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) {
        out.problem = "its place cannot be found (" + ec.message() + ")";
        return out;
    }
    std::deque<std::string> rest;
    for (const auto& part : absolute.relative_path()) {
        rest.push_back(part.string());
    }
    std::filesystem::path current = "/";
    struct stat root {};
    if (::lstat("/", &root) != 0) {
        out.problem = "/ cannot be read";
        return out;
    }
    if (std::string why = OthersCanChange("/", root, true); !why.empty()) {
        out.problem = why;
        return out;
    }
    int links = 0;
    bool missing = false;
    while (!rest.empty()) {
        const std::string part = rest.front();
        rest.pop_front();
        if (part.empty() || part == ".") {
            continue;
        }
        // ".." is handled before the missing check, so it climbs from the folder actually reached,
        // which after a link is the target's folder; parent_path of "/" stays "/".
        if (part == "..") {
            current = current.parent_path(); // the parent of the folder reached, as the system does
            continue;
        }
        const std::filesystem::path next = current / part;
        // After the first missing component nothing more is looked up: the remaining parts are
        // only appended and left to the last existing folder's judgement.
        if (missing) {
            current = next;
            continue;
        }
        struct stat info {};
        if (::lstat(next.c_str(), &info) != 0) {
            if (errno != ENOENT) {
                out.problem = next.string() + " cannot be read";
                return out;
            }
            missing = true; // the rest does not exist yet
            current = next;
            continue;
        }
        if (S_ISLNK(info.st_mode)) {
            if (!TrustedOwner(info.st_uid)) {
                out.problem =
                    next.string() + ", a link, belongs to user " + std::to_string(info.st_uid);
                return out;
            }
            if (++links > kMaxLinks) {
                out.problem = next.string() + " leads through too many links";
                return out;
            }
            std::vector<char> target(static_cast<std::size_t>(PATH_MAX) + 1);
            // readlink does not end the text with a NUL, so only the n bytes it returned form the
            // target.
            const ssize_t n = ::readlink(next.c_str(), target.data(), target.size() - 1);
            if (n < 0) {
                out.problem = next.string() + ", a link, cannot be read";
                return out;
            }
            const std::filesystem::path to(std::string(target.data(), static_cast<std::size_t>(n)));
            std::deque<std::string> parts;
            for (const auto& p : to.relative_path()) {
                parts.push_back(p.string());
            }
            // The target's parts go ahead of what remained, so "a/link/b" with link pointing to
            // "x/y" continues as x, y, b; an absolute target restarts from "/", while a relative
            // one stays in the link's folder.
            rest.insert(rest.begin(), parts.begin(), parts.end());
            if (to.is_absolute()) {
                current = "/";
            }
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            if (std::string why = OthersCanChange(next, info, true); !why.empty()) {
                out.problem = why;
                return out;
            }
        }
        current = next;
    }
    out.resolved = current;
    return out;
}

// Judges the folder strictly (no sticky, no other writer); a missing folder is judged by what
// exists above it, which the walk did.
std::string StrictFolder(const std::filesystem::path& folder) {
    struct stat info {};
    // stat follows links, but the walk has already resolved them; a folder that does not exist
    // yields no problem.
    if (::stat(folder.c_str(), &info) != 0) {
        return {};
    }
    if (!S_ISDIR(info.st_mode)) {
        return folder.string() + " is not a folder";
    }
    return OthersCanChange(folder, info, false);
}

} // namespace

TResolvedPath ResolveTrusted(const std::filesystem::path& path) {
    return Walk(path);
}

std::string TrustedFolderProblem(const std::filesystem::path& folder) {
    const TResolvedPath walked = Walk(folder);
    if (!walked.problem.empty()) {
        return walked.problem;
    }
    return StrictFolder(walked.resolved);
}

TCheckedFile::~TCheckedFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

TCheckedFile& TCheckedFile::operator=(TCheckedFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

std::filesystem::path TCheckedFile::OpenPath() const {
    // On Linux, /proc/self/fd/N reopens the file the descriptor refers to, even if its path now
    // names something else.
    return fd_ < 0 ? std::filesystem::path()
                   : std::filesystem::path("/proc/self/fd") / std::to_string(fd_);
}

std::optional<TCheckedFile> OpenCheckedFile(const std::filesystem::path& file, std::string& why) {
    why.clear();
    const TResolvedPath walked = Walk(file);
    if (!walked.problem.empty()) {
        why = walked.problem;
        return std::nullopt;
    }
    if (std::string folder = StrictFolder(walked.resolved.parent_path()); !folder.empty()) {
        why = folder;
        return std::nullopt;
    }
    struct stat checked {};
    // An lstat failure after the walk is treated as an absent file: nothing is returned and why
    // stays empty.
    if (::lstat(walked.resolved.c_str(), &checked) != 0) {
        return std::nullopt; // missing
    }
    // Opened without following a link: what is at the resolved path now must be the file judged.
    TCheckedFile opened(
        ::open(walked.resolved.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // O_NONBLOCK keeps a FIFO placed at the path from blocking the open; a link there makes the
    // open fail, and this check reports it.
    if (opened.Descriptor() < 0) {
        why = walked.resolved.string() + " cannot be opened";
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(opened.Descriptor(), &info) != 0 || !S_ISREG(info.st_mode)) {
        why = walked.resolved.string() + " is not a plain file";
        return std::nullopt;
    }
    // The device and inode of the open file must match the lstat result; a file swapped in between
    // the two calls differs and is refused.
    if (info.st_dev != checked.st_dev || info.st_ino != checked.st_ino) {
        why = walked.resolved.string() + " was replaced while it was checked";
        return std::nullopt;
    }
    // The open descriptor's own owner and mode are judged strictly, so a file others can write is
    // refused even inside a strict folder.
    if (std::string change = OthersCanChange(file, info, false); !change.empty()) {
        why = change;
        return std::nullopt;
    }
    return opened;
}

} // namespace glx
