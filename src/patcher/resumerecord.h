#pragma once

#include "patcher/parallelbunzip2.h"
#include "patcher/streamdownload.h"

#include <filesystem>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wlk::patcher {

// What a fresh download that broke off leaves in the temporary folder so
// that a later run can go on from where it stopped: the decoded bytes before
// a block boundary in a data file, and this record of them. The record is
// written only after those bytes are on disk, and replaced in one step, so
// that it is true or absent whenever the process ends.
//
// A parallel-decoded body is also copied, as it arrives, to a spare file:
// the compressed bytes from `from` on, of which the first `bytes` were on
// disk when the record was saved. A later run decodes those past the
// boundary from there and asks the mirror only for what follows them.
struct KeptBody {
    std::string file; // the spare file's name in the temporary folder
    std::uint64_t from = 0; // the body's byte its first byte is
    std::uint64_t bytes = 0;
    std::string sha1; // of those bytes

    bool operator==(const KeptBody& other) const = default;
};

struct ResumeRecord {
    std::string name; // the manifest member
    std::string hash; // the manifest's SHA-1 of the whole content
    std::string url; // where the body was downloaded from
    BodyValidators validators;
    Bzip2Boundary boundary;
    std::string prefixSha1; // of the decoded bytes before the boundary
    std::string dataFile; // the name, in the temporary folder, of the file holding them
    std::optional<KeptBody> body; // absent in a record of an older run

    // The record's own file name in the temporary folder.
    static std::string fileName(const std::string& member);
    // The record of `member`, or absent when there is none or it cannot be
    // read: read only from a plain file of at most 64 KiB, never through a
    // link, and only with values the patcher could have written.
    static std::optional<ResumeRecord> load(const std::filesystem::path& dir, const std::string& member);
    // The names of the files in the temporary folder that this record keeps:
    // its own, its data file and its spare file.
    std::vector<std::string> files() const;
    // Removes the record with its data file and spare file.
    void removeAll(const std::filesystem::path& dir) const noexcept;
    void save(const std::filesystem::path& dir) const;

    bool operator==(const ResumeRecord& other) const;
};

} // namespace wlk::patcher
