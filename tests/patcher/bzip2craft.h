#pragma once

// Valid bzip2 streams of unusual shapes, made from libbz2's own blocks, for
// the tests and benchmarks of the parallel decoder.

#include <cstddef>
#include <string>

namespace wlk::testing {

// One stream of `blocks` blocks of one byte each (bytes drawn from `seed`),
// written as bzip2 would with block-size digit `level`; `content` receives
// what it decodes to.
std::string tinyBlockStream(std::size_t blocks, unsigned seed, std::string* content = nullptr, char level = '9');

// `content` compressed at `level` in blocks of at most `blockSize` bytes,
// where each block holds `magics` false block magics in its table of
// selectors: unused selectors after the ones the block needs, which libbz2
// reads and skips (none in a block of fewer than
// about 200 bytes, which has only two tables). The stream stays valid (`bzip2 -t` accepts it).
std::string falseMagicStream(const std::string& content, unsigned magics, std::size_t blockSize, char level = '9');

} // namespace wlk::testing
