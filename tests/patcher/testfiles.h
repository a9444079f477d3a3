#pragma once

// Plain helpers for patcher tests: files, bzip2 bodies, and BSDIFF40 patches
// made by Debian's bsdiff program.

#include "support/scratchdir.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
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

// A bzip2 stream of random bytes that never ends, piece after piece; every
// piece is valid as far as it goes, so only a limit on size can stop it.
inline std::function<std::string()> endlessBzip2(unsigned seed)
{
    struct State {
        bz_stream stream{};
        std::mt19937 rng;
        ~State() { BZ2_bzCompressEnd(&stream); }
    };
    auto state = std::make_shared<State>();
    state->rng.seed(seed);
    BZ2_bzCompressInit(&state->stream, 1, 0, 0); // 100k blocks: output comes soon
    return [state] {
        std::string out;
        while (out.empty()) {
            std::string in(64 * 1024, '\0');
            for (auto& c : in)
                c = char(state->rng());
            bz_stream& s = state->stream;
            s.next_in = in.data();
            s.avail_in = unsigned(in.size());
            while (s.avail_in > 0) {
                char buffer[64 * 1024];
                s.next_out = buffer;
                s.avail_out = sizeof buffer;
                BZ2_bzCompress(&s, BZ_RUN);
                out.append(buffer, sizeof buffer - s.avail_out);
            }
        }
        return out;
    };
}

// A BSDIFF40 patch from `older` to `newer`, made by the bsdiff program.
std::string makePatch(const std::string& older, const std::string& newer);

struct CommandOutcome {
    int status;
    std::string output; // standard output and standard error together
};

// Runs a command line with the system's shell and collects what it prints.
CommandOutcome runCommand(const std::string& commandLine);

} // namespace wlk::test
