// Decodes a bzip2 stream from standard input with the patcher's parallel
// decoder on a pool of N threads, as a download does, and prints the bytes
// decoded and the process's peak resident memory.
// Usage: wlk_bunzip2file N < file.bz2
#include "patcher/parallelbunzip2.h"
#include "patcher/threadpool.h"
#include "platform/system.h"

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    const unsigned threads = argc > 1 ? unsigned(std::atoi(argv[1])) : 2;
    wlk::platform::returnLargeBlocksWhenFreed(); // as a patch run does
    wlk::patcher::ThreadPool pool(threads, "Decode-");
    wlk::patcher::ParallelBunzip2 decoder(&pool);
    unsigned long long decoded = 0;
    const auto sink = [&](std::string_view data) { decoded += data.size(); };
    std::string piece(1 << 16, '\0');
    while (const std::size_t n = std::fread(piece.data(), 1, piece.size(), stdin))
        decoder.feed(std::string_view(piece.data(), n), sink);
    decoder.finish(sink);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("DECODED_BYTES %llu\nPEAK_RSS_MIB bunzip2file %ld\n", decoded, (usage.ru_maxrss + 1023) / 1024);
    return 0;
}
