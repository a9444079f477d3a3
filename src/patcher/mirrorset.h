#pragma once

#include "patcher/mirrorlist.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace wlk::patcher {

// The mirrors a run may still download from, in order of preference; a
// mirror that fails is removed by whoever met the failure. Safe to use from
// every thread of a run.
class MirrorSet {
public:
    void set(MirrorList list);
    // The mirrors as they stand; throws PatcherError when the list was not
    // an array of strings.
    std::vector<std::string> snapshot() const;
    void remove(const std::string& mirror);
    // No mirror left, and no defect to report instead.
    bool empty() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> mirrors_;
    std::optional<std::string> defect_;
};

} // namespace wlk::patcher
