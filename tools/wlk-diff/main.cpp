// wlk-diff: writes a BSDIFF40 patch from an old file to a new one, as
// Debian's bsdiff does, with a 32-bit suffix array: it holds about 5 times the
// old file plus the new file (bsdiff: about 17 times the old one). Old files
// of 2 GiB and more are refused. Exits 0 when the patch is written, 1 with the
// failure on standard error, 2 for a wrong command line.

#include "bsdiffwriter.h"
#include "differ.h"
#include "suffixmatcher.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr const char* kUsage = R"(Usage: wlk-diff OLD NEW PATCH

Writes to PATCH a BSDIFF40 patch (what bspatch and the launcher apply) that
makes NEW from OLD. OLD must be under 2 GiB.
)";

std::vector<std::uint8_t> readWhole(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + path.string());
    std::vector<std::uint8_t> data(std::filesystem::file_size(path));
    if (!in.read(reinterpret_cast<char*>(data.data()), std::streamsize(data.size())))
        throw std::runtime_error("cannot read " + path.string());
    return data;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::string(argv[1]) == "--help") {
        std::cout << kUsage;
        return 0;
    }
    if (argc != 4) {
        std::cerr << kUsage;
        return 2;
    }
    try {
        const std::filesystem::path oldPath = argv[1], newPath = argv[2], patchPath = argv[3];
        const auto oldSize = std::filesystem::file_size(oldPath);
        if (oldSize >= std::uint64_t(wlk::diff::SuffixMatcher::kMaxOldSize)) {
            std::cerr << "wlk-diff: " << oldPath.string() << " is " << oldSize
                      << " bytes; old files of 2 GiB and more are not diffed (32-bit suffix offsets)\n";
            return 1;
        }
        const std::vector<std::uint8_t> old = readWhole(oldPath);
        const wlk::diff::SuffixMatcher matcher(old);
        const std::vector<std::uint8_t> current = readWhole(newPath);
        wlk::diff::BsdiffWriter writer(patchPath, std::int64_t(current.size()));
        wlk::diff::Differ(old, current, matcher).write(writer);
        writer.finish();
    } catch (const std::exception& e) {
        std::cerr << "wlk-diff: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
