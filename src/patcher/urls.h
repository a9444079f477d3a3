#pragma once

#include <string>

namespace wlk::patcher {

// Resolves `name` as a relative reference against the absolute URL `mirror`
// (RFC 3986, section 5.2): below a path that ends in "/", in place of the
// path's last segment otherwise, in place of the whole path for a name that
// begins with "/", and in place of everything for an absolute URL.
// Throws PatcherError when either cannot be parsed.
std::string resolveUrl(const std::string& mirror, const std::string& name);

} // namespace wlk::patcher
