#pragma once

// Plain helpers for patcher tests: files, bzip2 bodies, and BSDIFF40 patches
// made by Debian's bsdiff program.

#include <bzlib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace wlk::test {

inline std::string bzip(const std::string& data)
{
    std::string out(data.size() + data.size() / 100 + 600, '\0');
    unsigned len = static_cast<unsigned>(out.size());
    BZ2_bzBuffToBuffCompress(out.data(), &len, const_cast<char*>(data.data()), data.size(), 9, 0, 0);
    out.resize(len);
    return out;
}

inline std::string readFile(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const std::filesystem::path& p, const std::string& data)
{
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
}

inline std::string randomContent(unsigned seed, std::size_t n)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = char(rng() % 16 == 0 ? rng() : 'a' + rng() % 4);
    return s;
}

// A BSDIFF40 patch from `older` to `newer`, made by the bsdiff program.
inline std::string makePatch(const std::string& older, const std::string& newer)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("wlk-mkpatch-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    writeFile(dir / "old", older);
    writeFile(dir / "new", newer);
    const std::string cmd
        = "/usr/bin/bsdiff " + (dir / "old").string() + " " + (dir / "new").string() + " " + (dir / "patch").string();
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::string patch = readFile(dir / "patch");
    fs::remove_all(dir);
    return patch;
}

} // namespace wlk::test
