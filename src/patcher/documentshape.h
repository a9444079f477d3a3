#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace wlk::patcher {

// What a JSON document looks like, read without building it: whether it
// nests deeper than a limit, and the names of its top object's members in
// document order. A document that does not parse gives what was read up to
// the fault; parsing it proper reports the fault.
struct DocumentShape {
    bool tooDeep = false; // something lies inside more than `maxDepth` arrays and objects
    std::vector<std::string> members; // of the top object, each time it is named, when asked for
};

DocumentShape readShape(std::string_view text, int maxDepth, bool noteMembers = true);

} // namespace wlk::patcher
