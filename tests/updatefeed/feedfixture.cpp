/*
 * Builds test appcasts by plain string concatenation, and reads files back as one text or as
 * lines. Values go into the XML unescaped, so callers pass text without &, < or double quotes
 * unless they want broken markup.
 */
#include "feedfixture.h"

#include <fstream>
#include <sstream>

namespace wlk::test {

std::string appcast(const std::vector<FeedItem>& items, const std::string& prefix)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\" xmlns:" + prefix
        + "=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">\n<channel>\n<title>Wendlewick Launcher</title>\n";
    for (const FeedItem& item : items) {
        xml += "<item>\n<title>Version " + item.version + "</title>\n";
        // The same flag is tested the other way round below, so an item carries its version once,
        // as element or as attribute.
        if (!item.versionInAttribute)
            xml += "<" + prefix + ":version>" + item.version + "</" + prefix + ":version>\n";
        xml += "<enclosure url=\"" + item.url + "\" length=\"" + std::to_string(item.length)
            + "\" type=\"application/octet-stream\"";
        if (!item.os.empty())
            xml += " " + prefix + ":os=\"" + item.os + "\"";
        if (item.versionInAttribute)
            xml += " " + prefix + ":version=\"" + item.version + "\"";
        if (!item.signature.empty())
            xml += " " + prefix + ":dsaSignature=\"" + item.signature + "\"";
        xml += "/>\n</item>\n";
    }
    return xml + "</channel>\n</rss>\n";
}

std::string readFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    // An unopened stream inserts nothing, which leaves the result "".
    content << in.rdbuf();
    return content.str();
}

// "a\nb\n" gives two lines: a final newline adds no empty one.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

} // namespace wlk::test
