/*
 * Runs the nlohmann SAX parser over the text with nothing but a depth counter, so no document tree
 * is built. Values, keys and opening brackets are checked against the limit at the depth where
 * they stand. The first refusal returns false, which ends the parse, and what was noted until then
 * stays in the shape.
 */
#include "patcher/documentshape.h"

#include <nlohmann/json.hpp>

namespace wlk::patcher {
namespace {

// Counts the arrays and objects around each event; stops at the first one
// found too deep, before it is read any further.
class ShapeReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    ShapeReader(DocumentShape& shape, int maxDepth, bool noteMembers)
        : shape_(shape)
        , maxDepth_(maxDepth)
        , noteMembers_(noteMembers)
    {
    }

    bool null() override { return allowed(); }
    bool boolean(bool) override { return allowed(); }
    bool number_integer(number_integer_t) override { return allowed(); }
    bool number_unsigned(number_unsigned_t) override { return allowed(); }
    bool number_float(number_float_t, const string_t&) override { return allowed(); }
    bool string(string_t&) override { return allowed(); }
    bool binary(binary_t&) override { return allowed(); }
    bool start_object(std::size_t) override { return enter(); }
    bool end_object() override { return leave(); }
    bool start_array(std::size_t) override { return enter(); }
    bool end_array() override { return leave(); }
    bool key(string_t& name) override
    {
        // Depth 1 is directly inside the outermost value, and only objects have keys, so names in
        // nested objects are passed over. A name given twice is noted twice.
        if (depth_ == 1 && noteMembers_)
            shape_.members.push_back(name);
        return allowed();
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool allowed()
    {
        shape_.tooDeep = depth_ > maxDepth_;
        return !shape_.tooDeep;
    }
    bool enter()
    {
        // Checked before counting: with a limit of 1, `[[]]` passes, but `[[1]]` is refused at the
        // 1, which lies at depth 2.
        if (!allowed())
            return false;
        ++depth_;
        return true;
    }
    bool leave()
    {
        --depth_;
        return true;
    }

    DocumentShape& shape_;
    int maxDepth_;
    bool noteMembers_;
    int depth_ = 0;
};

} // namespace

DocumentShape readShape(std::string_view text, int maxDepth, bool noteMembers)
{
    DocumentShape shape;
    ShapeReader reader(shape, maxDepth, noteMembers);
    // The result is not needed: a refusal for depth shows in `tooDeep`, and a syntax error leaves
    // it false.
    nlohmann::json::sax_parse(text, &reader);
    return shape;
}

} // namespace wlk::patcher
