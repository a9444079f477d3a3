// The saved-login file as outside input: whatever the bytes, unpacking and
// decoding must end cleanly, and a record read must survive being encoded and
// decoded again (names, order and selection; cookies are never written). The
// xz writer is left out of the loop: it takes no outside input and would
// slow every run down.
#include "savedlogins/lzmacodec.h"
#include "savedlogins/savedloginsdecoder.h"
#include "savedlogins/savedloginsencoder.h"
#include "usersroundtrip.h"

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>

using namespace wlk::savedlogins;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The decoder's upgrade line would flood the output.
    std::cout.setstate(std::ios::badbit);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string text;
    try {
        text = decompress_lzma(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const LzmaError&) {
        return 0;
    }
    const std::optional<SavedLogins> read = SavedLoginsDecoder().decode(text);
    if (!read)
        return 0;
    checkRoundTrip(*read, SavedLoginsEncoder().encode(*read));
    return 0;
}
