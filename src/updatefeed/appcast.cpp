#include "updatefeed/appcast.h"

#include <QByteArray>
#include <QString>
#include <QXmlStreamReader>

#include <algorithm>

namespace wlk::updatefeed {
namespace {

const QString& sparkle()
{
    static const QString uri
        = QString::fromUtf8(Appcast::kSparkleNamespace.data(), static_cast<int>(Appcast::kSparkleNamespace.size()));
    return uri;
}

// What one <item> says, before it is judged.
struct ItemFields {
    QString version; // the sparkle:version element
    QString enclosureVersion; // the enclosure's sparkle:version attribute
    QString url;
    QString length;
    QString signature;
    bool enclosureFits = false; // an enclosure for our system was seen
};

std::optional<std::uint64_t> parseLength(const QString& text)
{
    bool ok = false;
    const qulonglong value = text.trimmed().toULongLong(&ok);
    return ok && value > 0 ? std::optional<std::uint64_t>(value) : std::nullopt;
}

std::optional<Release> judge(const ItemFields& item)
{
    if (!item.enclosureFits)
        return std::nullopt;
    const QString versionText = item.version.trimmed().isEmpty() ? item.enclosureVersion : item.version;
    auto version = ReleaseVersion::parse(versionText.toStdString());
    auto length = parseLength(item.length);
    if (!version || !length || item.url.trimmed().isEmpty())
        return std::nullopt;
    return Release{*version, item.url.trimmed().toStdString(), *length, item.signature.trimmed().toStdString()};
}

class Reader {
public:
    Reader(std::string_view xml, const std::string& os)
        : xml_(QByteArray(xml.data(), static_cast<int>(xml.size())))
        , os_(QString::fromStdString(os))
    {
    }

    std::vector<Release> read()
    {
        readProlog();
        if (xml_.name() != QLatin1String("rss") || !xml_.namespaceUri().isEmpty())
            fail("the root element is not <rss>");
        while (nextElement()) {
            if (xml_.name() == QLatin1String("channel") && xml_.namespaceUri().isEmpty())
                readChannel();
            else
                skip();
        }
        while (!xml_.atEnd()) // what follows the root must be well-formed too
            xml_.readNext();
        if (xml_.hasError())
            fail(xml_.errorString().toStdString());
        return std::move(releases_);
    }

private:
    // Up to the root element. The reader itself would pass over a document
    // type declaration; it is refused here.
    void readProlog()
    {
        while (!xml_.atEnd()) {
            switch (xml_.readNext()) {
            case QXmlStreamReader::StartElement:
                return;
            case QXmlStreamReader::DTD:
                fail("a document type declaration is not allowed");
            case QXmlStreamReader::Invalid:
                fail(xml_.errorString().toStdString());
            default:
                break;
            }
        }
        fail("no root element");
    }

    // The next start element at this level; false at the end of the enclosing one.
    bool nextElement()
    {
        if (!xml_.readNextStartElement()) {
            if (xml_.hasError())
                fail(xml_.errorString().toStdString());
            return false;
        }
        return true;
    }

    void skip()
    {
        xml_.skipCurrentElement();
        if (xml_.hasError())
            fail(xml_.errorString().toStdString());
    }

    QString text()
    {
        const QString value = xml_.readElementText(QXmlStreamReader::IncludeChildElements);
        if (xml_.hasError())
            fail(xml_.errorString().toStdString());
        return value;
    }

    void readChannel()
    {
        while (nextElement()) {
            if (xml_.name() == QLatin1String("item") && xml_.namespaceUri().isEmpty())
                readItem();
            else
                skip();
        }
    }

    void readItem()
    {
        ItemFields item;
        while (nextElement()) {
            if (xml_.name() == QLatin1String("version") && xml_.namespaceUri() == sparkle())
                item.version = text();
            else if (xml_.name() == QLatin1String("enclosure") && xml_.namespaceUri().isEmpty())
                readEnclosure(item);
            else
                skip();
        }
        if (auto release = judge(item))
            releases_.push_back(std::move(*release));
    }

    void readEnclosure(ItemFields& item)
    {
        const QXmlStreamAttributes attributes = xml_.attributes();
        const bool hasOs = attributes.hasAttribute(sparkle(), QStringLiteral("os"));
        const QString os = attributes.value(sparkle(), QStringLiteral("os")).toString().trimmed();
        if ((!hasOs || os.compare(os_, Qt::CaseInsensitive) == 0) && !item.enclosureFits) {
            item.enclosureFits = true;
            item.url = attributes.value(QStringLiteral("url")).toString();
            item.length = attributes.value(QStringLiteral("length")).toString();
            item.signature = attributes.value(sparkle(), QStringLiteral("dsaSignature")).toString();
            item.enclosureVersion = attributes.value(sparkle(), QStringLiteral("version")).toString();
        }
        skip();
    }

    [[noreturn]] void fail(const std::string& why)
    {
        throw AppcastError(why + " (line " + std::to_string(xml_.lineNumber()) + ")");
    }

    QXmlStreamReader xml_;
    QString os_;
    std::vector<Release> releases_;
};

} // namespace

Appcast Appcast::parse(std::string_view xml, const std::string& os)
{
    Appcast appcast;
    appcast.releases_ = Reader(xml, os).read();
    return appcast;
}

std::optional<Release> Appcast::newest() const
{
    const auto best
        = std::ranges::max_element(releases_, [](const Release& a, const Release& b) { return a.version < b.version; });
    return best == releases_.end() ? std::nullopt : std::optional<Release>(*best);
}

} // namespace wlk::updatefeed
