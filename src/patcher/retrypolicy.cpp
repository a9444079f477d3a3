#include "patcher/retrypolicy.h"

#include "patcher/errors.h"
#include "platform/httpclient.h"

namespace wlk::patcher {
namespace {

template <class... Kinds> bool isOneOf(const std::exception& e)
{
    return ((dynamic_cast<const Kinds*>(&e) != nullptr) || ...);
}

} // namespace

RetryPolicy::Step RetryPolicy::onRequestFailure(const std::exception& e) const
{
    if (isOneOf<platform::TransportError>(e))
        return Step::NextMirror;
    if (isOneOf<platform::TlsError>(e))
        return Step::RetryFile;
    return Step::Fail;
}

bool RetryPolicy::retriesFile(const std::exception& e) const
{
    return isOneOf<platform::NetworkError>(e);
}

bool RetryPolicy::rerunsRun(std::exception_ptr failure) const
{
    if (!rerunOnOneThread || !failure)
        return false;
    try {
        std::rethrow_exception(failure);
    } catch (const platform::NetworkError&) {
        return true;
    } catch (...) {
        return false;
    }
}

bool RetryPolicy::patchGivesWay(const std::exception& e) const
{
    return isOneOf<HashMismatchException, PatchFormatError, DownloadLimitError>(e);
}

bool RetryPolicy::resumedStartsOver(const std::exception& e) const
{
    return isOneOf<DecompressionError, HashMismatchException>(e);
}

} // namespace wlk::patcher
