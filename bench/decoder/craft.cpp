// Writes a valid bzip2 stream of an unusual shape to standard output.
// Usage: wlk_bzip2craft tiny BLOCKS           (one-byte blocks)
//        wlk_bzip2craft magics COUNT MIB       (MIB MiB of text in blocks of
//                                               about 850 kB, each with COUNT
//                                               false block magics)
#include "bzip2craft.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

std::string text(std::size_t n)
{
    std::mt19937 rng(20);
    std::string s;
    while (s.size() < n)
        s += "wendlewick quest level " + std::to_string(rng() % 100000) + (rng() % 7 ? " " : "\n");
    s.resize(n);
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string what = argc > 1 ? argv[1] : "";
    std::string out;
    if (what == "tiny" && argc == 3) {
        out = wlk::testing::tinyBlockStream(std::strtoull(argv[2], nullptr, 10), 1);
    } else if (what == "magics" && argc == 4) {
        const std::string content = text(std::size_t(std::strtoull(argv[3], nullptr, 10)) << 20);
        out = wlk::testing::falseMagicStream(content, unsigned(std::atoi(argv[2])), 850'000);
    } else {
        std::fprintf(stderr, "usage: wlk_bzip2craft tiny BLOCKS | magics COUNT MIB\n");
        return 2;
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
