#pragma once

#include "patcher/retrypolicy.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace wlk::patcher {

class Transport;

// HEAD probes sent at once while the managed files are built. 16 keeps a
// launch 100 ms away from the mirror near the time of one round trip per 16
// files without opening more connections than a browser would to a few hosts.
inline constexpr unsigned kProbesInFlight = 16;

// What the product fixes and tests or tools may change.
struct PatcherOptions {
    std::chrono::milliseconds connectTimeout{30'000};
    std::chrono::milliseconds readTimeout{60'000};
    std::chrono::milliseconds writeTimeout{15'000};
    // The platform tag whose manifest entries apply; getPlatform() when absent.
    std::optional<std::string> platform;
    // Number of logical processors; the system's count when empty.
    std::function<std::optional<unsigned>()> processorCount;
    // Monotonic clock in seconds; the steady clock when empty.
    std::function<double()> clock;
    // HEAD probes in flight at once while the files are built; 1 sends them
    // one after the other.
    unsigned probesInFlight = kProbesInFlight;
    // Most bytes of one patch, as received or decompressed, that may be held
    // in memory, whatever the file's size suggests.
    std::uint64_t patchCeiling = std::uint64_t(256) << 20;
    // Bytes a download may bring beyond twice the length its probe announced.
    std::uint64_t downloadSlack = std::uint64_t(16) << 20;
    // Downloads announced at this size or more are decoded on the pool,
    // block by block, and can be taken up again by a later run.
    std::uint64_t parallelFrom = std::uint64_t(4) << 20;
    // Most bytes the parallel decoders of a run hold at once, whatever the
    // number of threads and downloads: compressed blocks, the blocks' tables
    // (4.6 MB for a block of bzip2 -9) and decoded output waiting for its
    // turn. Each download may always hold one block (ParallelBunzip2::kFloor)
    // and at most ParallelBunzip2::kMostHeld.
    std::uint64_t decodeBudget = std::uint64_t(256) << 20;
    // How many decoded bytes such a download writes between two records of
    // where a later run could go on from, at most.
    std::uint64_t resumeRecordEvery = std::uint64_t(16) << 20;
    // And at most this share of its probed length comes over the wire
    // between two records (one bzip2 block at the least): a kill costs a few
    // percent of a download of any size, for about this many records each.
    unsigned resumeRecordsPerDownload = 64;
    // Free space a download must leave on the installation's disk.
    std::uint64_t diskReserve = std::uint64_t(64) << 20;
    // Most bytes of the mirror list or the manifest that are read; a longer
    // body fails the fetch.
    std::size_t documentCeiling = std::size_t(64) << 20;
    // A download that brings fewer than `stallBytesPerSecond` bytes a second
    // over `stallTime` counts as a transport error of its mirror.
    long stallBytesPerSecond = 1024;
    std::chrono::seconds stallTime{60};
    // Read every installed file again, whatever the digests kept from
    // earlier runs say: after the game crashed, and when asked to.
    bool verify = false;
    // Whether to wait while another run holds the installation; when false
    // the patcher fails at once with InstallationBusyError.
    bool waitForLock = true;
    // How often a waiting patcher tries the lock again.
    std::chrono::milliseconds lockRetry{200};
    // When to try a download again.
    RetryPolicy retry;
    // What the downloads and probes go over; HTTP(S) by the patcher's own client when empty.
    std::shared_ptr<Transport> transport;
};

} // namespace wlk::patcher
