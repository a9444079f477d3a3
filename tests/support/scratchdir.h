#pragma once

#include <filesystem>
#include <string>

namespace wlk::test {

// A new empty directory of the test's own, "wlk-<what>-<random>" in the
// system's temporary folder; removed with everything in it when the object
// goes, also when the test fails on the way.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& what);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

} // namespace wlk::test
