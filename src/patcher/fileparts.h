#pragma once

namespace wlk::patcher {

class Clock;
class DecodePool;
class InstallationRecords;
class KnownFolders;
class MirrorSet;
class ProgressSink;
class Transport;
struct PatcherOptions;

// The parts of a patcher that its managed files and their downloads work
// with; the patcher owns them and outlives every file.
struct FileParts {
    Transport& transport;
    MirrorSet& mirrors;
    ProgressSink& progress;
    const Clock& clock;
    DecodePool& decode;
    InstallationRecords& records;
    const PatcherOptions& options;
    // While the files are built: the folders made or checked for the files before.
    KnownFolders* folders = nullptr;
};

} // namespace wlk::patcher
