#pragma once

#include <stdexcept>
#include <string>

namespace wlk::patcher {

// Every failure the patcher raises itself.
class PatcherError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A request for a file found no mirror that answered.
class NoMirrorsException : public PatcherError {
public:
    NoMirrorsException()
        : PatcherError("")
    {
    }
};

// A SHA-1 check failed: of a fresh download, of a patch, or of a patch's result.
class HashMismatchException : public PatcherError {
public:
    HashMismatchException()
        : PatcherError("")
    {
    }
};

// A body or a patch block is not a valid bzip2 stream.
class DecompressionError : public PatcherError {
public:
    using PatcherError::PatcherError;
};
// What a DecompressionError says of a stream whose data is corrupt.
inline constexpr const char* kCorruptBzip2 = "Invalid bzip2 stream (corrupt data)";

// A BSDIFF40 patch is malformed or does not fit the old content.
class PatchFormatError : public PatcherError {
public:
    using PatcherError::PatcherError;
};

// A download ran past the most it may bring (a body that does not end, or a
// bzip2 stream that expands without end).
class DownloadLimitError : public PatcherError {
public:
    using PatcherError::PatcherError;
};

// Writing on would leave the installation's disk almost full.
class DiskSpaceError : public PatcherError {
public:
    using PatcherError::PatcherError;
};

// Another run holds the installation and this one was told not to wait.
class InstallationBusyError : public PatcherError {
public:
    using PatcherError::PatcherError;
};

} // namespace wlk::patcher
