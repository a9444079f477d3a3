#pragma once

// Plain helpers for patcher tests: files, bzip2 bodies, and BSDIFF40 patches
// made by Debian's bsdiff program.

#include "support/scratchdir.h"
#include "support/shellcommand.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace wlk::test {

inline std::string bzip(const std::string& data, int level = 9)
{
    std::string out(data.size() + data.size() / 100 + 600, '\0');
    unsigned len = static_cast<unsigned>(out.size());
    if (BZ2_bzBuffToBuffCompress(out.data(), &len, const_cast<char*>(data.data()), data.size(), level, 0, 0) != BZ_OK)
        throw std::runtime_error("libbz2 could not compress the test data");
    out.resize(len);
    return out;
}

// libbz2's own decode of a whole stream of at most `most` bytes; absent when
// it refuses the stream (or it decodes to more).
inline std::optional<std::string> libbz2Decode(const std::string& compressed, std::size_t most)
{
    std::string out(most + 1, '\0');
    unsigned len = static_cast<unsigned>(out.size());
    if (BZ2_bzBuffToBuffDecompress(
            out.data(), &len, const_cast<char*>(compressed.data()), unsigned(compressed.size()), 0, 0)
        != BZ_OK)
        return std::nullopt;
    out.resize(len);
    return out;
}

// A BSDIFF40 offset: eight bytes, least significant first, sign in the top bit.
inline std::string offt(std::int64_t v)
{
    std::uint64_t m = v < 0 ? std::uint64_t(-(v + 1)) + 1 : std::uint64_t(v);
    std::string s(8, '\0');
    for (int i = 0; i < 8; ++i)
        s[i] = char((m >> (8 * i)) & 0xff);
    if (v < 0)
        s[7] = char(s[7] | 0x80);
    return s;
}

struct Ctrl {
    std::int64_t add, copy, seek;
};

// A BSDIFF40 patch from raw parts; `newSize` and the lengths may lie on purpose.
inline std::string craft(
    std::int64_t newSize, const std::vector<Ctrl>& ctrl, const std::string& diff, const std::string& extra)
{
    std::string c;
    for (const auto& t : ctrl)
        c += offt(t.add) + offt(t.copy) + offt(t.seek);
    const std::string cb = bzip(c), db = bzip(diff), eb = bzip(extra);
    return "BSDIFF40" + offt(std::int64_t(cb.size())) + offt(std::int64_t(db.size())) + offt(newSize) + cb + db + eb;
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

// Bytes without any pattern: content that does not compress.
inline std::string randomBytes(unsigned seed, std::size_t n)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = char(rng());
    return s;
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

} // namespace wlk::test
