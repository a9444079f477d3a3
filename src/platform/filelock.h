#pragma once

#include <cstdint>
#include <filesystem>

namespace wlk::platform {

// An exclusive lock on a file, held by this process until unlock() or the
// object's end. The system releases it when the process dies, however it dies,
// so a lock left by a killed process never blocks anyone. The file itself is
// created when missing and never removed: removing it would let two processes
// lock two different files of the same name.
class FileLock {
public:
    // Opens or creates `file` without locking it; throws filesystem_error
    // naming the file when it can be neither opened nor created (a link there
    // is not followed and counts as a failure).
    explicit FileLock(std::filesystem::path file);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Takes the lock without waiting: true when this object holds it now.
    bool tryLock();
    void unlock() noexcept;
    bool held() const { return held_; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::intptr_t handle_; // a descriptor on POSIX, a HANDLE on Windows
    bool held_ = false;
};

} // namespace wlk::platform
