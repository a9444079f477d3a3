// The news page's rewrite of site-relative references, on any body (valid
// UTF-8 or not), against a plain byte-wise replacement written here: both
// give the same page, and no site-relative news link or asset reference is left.
#include "gui/newsview.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

const char* const kBase = "https://www.wendlewick.example";

std::string replaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The same decoding as the pane: invalid sequences become U+FFFD.
    const QString page = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const QString shown = wlk::gui::NewsView::rewriteSiteReferences(page, QString::fromLatin1(kBase));

    const std::string base(kBase);
    std::string expected = page.toUtf8().toStdString();
    expected = replaceAll(expected, "href=\"/news", "href=\"" + base + "/news");
    expected = replaceAll(expected, "url('/assets", "url('" + base + "/assets");
    if (shown.toUtf8().toStdString() != expected)
        std::abort();
    if (shown.contains(QLatin1String("href=\"/news")) || shown.contains(QLatin1String("url('/assets")))
        std::abort();
    return 0;
}
