// The JSON reader of the saved-login file on any text, without the xz
// container around it (a mutated compressed stream rarely gets this far;
// usersfile_fuzzer covers the bytes of the whole file). What it reads must
// come back unchanged (names, order, selection; cookies are never written)
// after the writer's encoding and a second read, and that text must be ASCII.
#include "savedlogins/savedloginsdecoder.h"
#include "savedlogins/savedloginsencoder.h"
#include "usersroundtrip.h"

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string_view>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Older forms make the reader print an upgrade line for each input.
    std::cout.setstate(std::ios::badbit);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace wlk::savedlogins;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<SavedLogins> read = SavedLoginsDecoder().decode(text);
    if (!read)
        return 0;
    if (read->version != SavedLogins::STRUCT_VERSION)
        std::abort();

    const std::string written = SavedLoginsEncoder().encode(*read);
    for (const char c : written)
        if (static_cast<unsigned char>(c) > 0x7f)
            std::abort();
    checkRoundTrip(*read, written);
    return 0;
}
