#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wlk::patcher {

// Largest new content a patch may announce unless the caller says otherwise.
inline constexpr std::uint64_t kDefaultMaxPatchedSize = std::uint64_t(4) << 30;

// Applies a BSDIFF40 patch (header, then bzip2-compressed control, diff and
// extra blocks) to `oldData` in memory and gives the new content. Every
// length and offset is checked before use; a malformed or hostile patch
// throws PatchFormatError (DecompressionError for a corrupt block) and never
// reads or writes out of bounds.
std::string bspatch(
    std::string_view oldData, std::string_view patch, std::uint64_t maxNewSize = kDefaultMaxPatchedSize);

} // namespace wlk::patcher
