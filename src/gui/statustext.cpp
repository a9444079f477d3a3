#include "gui/statustext.h"

#include "core/localizer.h"

#include <QRegularExpression>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextOption>

namespace wlk::gui {
namespace {

constexpr QChar kNoBreakSpace(0x00A0);
constexpr QChar kWordJoiner(0x2060);
constexpr const char* kLinkColour = "#f0c770";

// Between these and what follows, the toolkit may break a line (as after the
// slashes of "https://"); inside an address or a unit a word joiner forbids it.
const QString kBreakAfter = QStringLiteral("/-?&=+_~#%!");

QString unbreakable(const QString& token)
{
    QString out;
    for (int i = 0; i < token.size(); ++i) {
        out += token[i];
        if (i + 1 < token.size() && kBreakAfter.contains(token[i]))
            out += kWordJoiner;
    }
    return out;
}

// A number and its unit ("1.2 MiB/s", "50 %"), and "12 / 345".
QString joinNumbers(QString text)
{
    static const QRegularExpression withUnit(
        QStringLiteral(R"((\d) ((?:[KMGT]i?B|[KMG]?B|kB|bytes?)(?:/s)?|%|ms|s|min)(?![\w/]))"));
    static const QRegularExpression ofTotal(QStringLiteral(R"((\d) / (\d))"));
    QString out;
    int last = 0;
    for (auto it = withUnit.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += text.mid(last, m.capturedStart() - last);
        out += m.captured(1) + kNoBreakSpace + unbreakable(m.captured(2));
        last = m.capturedEnd();
    }
    out += text.mid(last);
    // Twice, so that "1 / 2 / 3" is joined throughout.
    for (int pass = 0; pass < 2; ++pass)
        out.replace(ofTotal,
            QStringLiteral("\\1") + kNoBreakSpace + QStringLiteral("/") + kNoBreakSpace + QStringLiteral("\\2"));
    return out;
}

// Plain text between tags: addresses become links, numbers keep their units.
QString markUpText(const QString& text)
{
    static const QRegularExpression address(QStringLiteral(R"(https?://[^\s<>"']+)"));
    static const QRegularExpression trailing(QStringLiteral(R"([.,;:!?)\]]+$)"));
    QString out;
    int last = 0;
    for (auto it = address.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        QString url = m.captured();
        url.remove(trailing);
        out += joinNumbers(text.mid(last, m.capturedStart() - last));
        out += QStringLiteral("<a href=\"%1\" style=\"color: %2;\">%3</a>")
                   .arg(url, QLatin1String(kLinkColour), unbreakable(url));
        last = m.capturedStart() + url.size();
    }
    out += joinNumbers(text.mid(last));
    return out;
}

} // namespace

QString StatusText::markup(const QString& text)
{
    // The worker's own markup stays as it is, and so does a link it made.
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    if (text.contains(QLatin1String("<a "), Qt::CaseInsensitive))
        return text;
    QString out;
    int last = 0;
    for (auto it = tag.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += markUpText(text.mid(last, m.capturedStart() - last)) + m.captured();
        last = m.capturedEnd();
    }
    return out + markUpText(text.mid(last));
}

QString StatusText::paragraph(const QString& markup, std::size_t step)
{
    // The plate's own size reads exactly as it always has.
    if (step == 0)
        return QString::fromStdString(localizer::format(localizer::GUI_StatusParagraph, markup.toStdString()));
    const Step& s = kSteps[step];
    QString style = QStringLiteral("line-height: %1px; font-size: %2px;").arg(s.lineHeightPixels).arg(s.fontPixels);
    if (s.tighterLetters > 0)
        style += QStringLiteral(" letter-spacing: -%1px;").arg(s.tighterLetters);
    return QStringLiteral("<p style='") + style + QStringLiteral("'>") + markup + QStringLiteral("</p>");
}

bool StatusText::fits(const QString& html, const QFont& font, QSize box)
{
    // Laid out as the label lays out its rich text.
    QTextDocument document;
    document.setDocumentMargin(0);
    document.setDefaultFont(font);
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(QTextOption::WordWrap);
    document.setDefaultTextOption(option);
    document.setHtml(html);
    document.setTextWidth(box.width());
    return document.idealWidth() <= box.width() && document.size().height() <= box.height();
}

QString StatusText::readable(const QString& html)
{
    QString text = QTextDocumentFragment::fromHtml(html).toPlainText();
    text.replace(kNoBreakSpace, QLatin1Char(' '));
    text.remove(kWordJoiner);
    return text;
}

StatusText::Layout StatusText::fit(const QString& text, const QFont& font, QSize box)
{
    const QString marked = markup(text);
    constexpr std::size_t floor = std::size(kSteps) - 1;
    for (std::size_t step = 0; step <= floor; ++step) {
        const QString html = paragraph(marked, step);
        if (fits(html, font, box))
            return {html, {}};
    }
    // Too long even at the smallest type: as much as fits, cut after a word.
    const QString plain = QTextDocumentFragment::fromHtml(marked).toPlainText();
    const auto shortened
        = [&](int length) { return paragraph(plain.left(length).trimmed().toHtmlEscaped() + QChar(0x2026), floor); };
    int shortest = 0;
    int longest = plain.size();
    while (shortest < longest) {
        const int middle = (shortest + longest + 1) / 2;
        if (fits(shortened(middle), font, box))
            shortest = middle;
        else
            longest = middle - 1;
    }
    const int wordEnd = plain.lastIndexOf(QLatin1Char(' '), shortest);
    const int length
        = wordEnd > 0 && shortest < plain.size() && plain[shortest] != QLatin1Char(' ') ? wordEnd : shortest;
    return {shortened(length), readable(marked)};
}

} // namespace wlk::gui
