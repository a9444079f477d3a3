#include "patcher/mirrorset.h"

#include "patcher/errors.h"

#include <algorithm>

namespace wlk::patcher {

void MirrorSet::set(MirrorList list)
{
    std::lock_guard lock(mutex_);
    mirrors_ = std::move(list.mirrors);
    defect_ = std::move(list.defect);
}

std::vector<std::string> MirrorSet::snapshot() const
{
    std::lock_guard lock(mutex_);
    if (defect_)
        throw PatcherError(*defect_);
    return mirrors_;
}

void MirrorSet::remove(const std::string& mirror)
{
    std::lock_guard lock(mutex_);
    if (const auto it = std::find(mirrors_.begin(), mirrors_.end(), mirror); it != mirrors_.end())
        mirrors_.erase(it);
}

bool MirrorSet::empty() const
{
    std::lock_guard lock(mutex_);
    return mirrors_.empty() && !defect_;
}

} // namespace wlk::patcher
