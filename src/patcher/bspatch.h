#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace wlk::patcher {

// Largest new content a patch may announce unless the caller says otherwise.
inline constexpr std::uint64_t kDefaultMaxPatchedSize = std::uint64_t(4) << 30;

// Reads exactly `n` bytes of the old content at `offset` into `out`.
using OldContentReader = std::function<void(std::uint64_t offset, char* out, std::size_t n)>;
// Takes the next piece of the new content.
using NewContentSink = std::function<void(std::string_view)>;

// Applies a BSDIFF40 patch (header, then bzip2-compressed control, diff and
// extra blocks) to old content of `oldSize` bytes, read through `readOld`, and
// hands the new content to `sink` piece by piece as it is made. Memory holds
// the patch and a few fixed buffers, never the old or the new content, and
// nothing is allocated for the size the patch announces. Every length and
// offset is checked before use; a malformed or hostile patch, or one that
// does not fit the old content, throws PatchFormatError and never reads or
// writes out of bounds. So does one whose work is out of proportion to the
// new size: two control entries in a row that make nothing, or more than
// 24 x (new size + 1) bytes of control data. `sink` may have received part
// of the content by then.
void bspatch(std::string_view patch, std::uint64_t oldSize, const OldContentReader& readOld, const NewContentSink& sink,
    std::uint64_t maxNewSize = kDefaultMaxPatchedSize);

// The same with both contents in memory.
std::string bspatch(
    std::string_view oldData, std::string_view patch, std::uint64_t maxNewSize = kDefaultMaxPatchedSize);

} // namespace wlk::patcher
