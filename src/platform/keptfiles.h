#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

// Files that a run leaves in its temporary folder for a later run to take up
// (the record of an interrupted download and its data). Anyone who can
// write there may have put something else in their place: a FIFO, a device,
// a link, a second link to someone's file. These calls open such a file
// only when it is still what the patcher made, and never wait on it.
namespace wlk::platform {

// The content of `name` in `dir`, when `dir` is a real directory and `name`
// a plain file (on POSIX, of the running user), reached without following a
// link at either, and no longer than `limit` bytes; absent otherwise. Never
// waits on a FIFO or a device.
std::optional<std::string> readKeptFile(const std::filesystem::path& dir, const std::string& name, std::size_t limit);

} // namespace wlk::platform
