#include "guitest.h"

#include "core/localizer.h"
#include "core/settings.h"
#include "gui/statustext.h"
#include "gui/styles.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontInfo>
#include <QMouseEvent>
#include <QProgressBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextLayout>
#include <QtTest/QTest>

#include <optional>
#include <string>
#include <vector>

namespace wlk::test {
namespace {
namespace mt = messagetypes;

QString qtext(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

// What a player reads: the text without its markup, no-break characters read as what they join.
// A text in the plate's paragraph at the plate's own size.
QString paragraph(std::string_view text)
{
    return QString::fromStdString(localizer::format(localizer::GUI_StatusParagraph, text));
}

QString readable(const QString& html)
{
    QString text = QTextDocumentFragment::fromHtml(html).toPlainText();
    text.replace(QChar(0x00A0), QLatin1Char(' '));
    text.remove(QChar(0x2060));
    return text;
}

// The longest realistic account name: 32 letters and digits.
const std::string kLongName = "wendlewickplayerwithlongname2026";

struct Shown {
    const char* name;
    Message message;
};

// Every status text the player meets, at its longest realistic arguments.
std::vector<Shown> everyStatusText()
{
    return {
        {"prompt", Message::of(mt::LAUNCHER_STATUS, localizer::GUI_EnterCredentials)},
        {"authing", Message::of(mt::LAUNCHER_STATUS, localizer::GUI_Authing)},
        {"farewell", Message::of(mt::LAUNCHER_STATUS, localizer::GUI_PlayGameFarewell)},
        {"play again", Message::of(mt::LAUNCHER_STATUS, localizer::GUI_PlayAgain)},
        {"login again", Message::of(mt::LAUNCHER_STATUS, localizer::format(localizer::GUI_LoginAgain, kLongName))},
        {"mirrors", Message::of(mt::LAUNCHER_STATUS, localizer::GUI_FetchingMirrors)},
        {"manifest", Message::of(mt::LAUNCHER_STATUS, localizer::GUI_FetchingManifest)},
        {"checking", Message::of(mt::LAUNCHER_STATUS, localizer::GUI_CheckingForUpdates)},
        {"waiting", Message::of(mt::LAUNCHER_STATUS, localizer::GUI_WaitingForInstallation)},
        {"update check failed", Message::of(mt::LAUNCHER_STATUS, localizer::GUI_UpdateCheckFailed())},
        {"progress", Message::of(mt::LAUNCHER_PROGRESS, 37, "Updated 12345 / 67890 (1234.5 MiB/s)")},
    };
}

std::string messageText(const Message& m)
{
    return m.text(m.code() == mt::LAUNCHER_PROGRESS ? 1 : 0).value_or("");
}

class StatusTextTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        // The address this build shows, as the program sets it up.
        localizer::setupTexts(Settings::fromEnvironment().StatusPageURL);
    }

    // The window drawn in `family` instead of the window's own font.
    void drawIn(const QString& family)
    {
        QFont font = gui::windowFont();
        font.setFamily(family);
        QApplication::setFont(font);
        for (QWidget* w : frame->findChildren<QWidget*>())
            w->setFont(font);
    }

    // Room for the status text: the label, above the bar while it shows.
    int room()
    {
        gui::LauncherPanel& p = panel();
        return p.progress->isVisible() ? p.progress->y() - p.label->y() : p.label->height();
    }

    // The label itself says that its text is not cut: no word wider than the
    // label, and all lines within its room.
    void expectFits(const char* name)
    {
        QLabel* label = panel().label;
        EXPECT_LE(label->minimumSizeHint().width(), label->width()) << name << ": a word runs out sideways";
        EXPECT_LE(label->heightForWidth(label->width()), room()) << name << ": lines run out below";
    }
};

// Arial itself, or Liberation Sans, which has Arial's metrics.
bool isArialsMetrics(const QString& family)
{
    return family == "Arial" || family == "Liberation Sans";
}

TEST_F(StatusTextTest, TheWindowDrawsInArialsMetrics)
{
    EXPECT_TRUE(isArialsMetrics(QFontInfo(panel().label->font()).family()))
        << QFontInfo(panel().label->font()).family().toStdString();
}

TEST_F(StatusTextTest, EveryStatusTextFitsWholeInArialAndInTheFallbackFont)
{
    for (const char* family : {"Arial", "DejaVu Sans"}) {
        drawIn(family);
        for (const Shown& shown : everyStatusText()) {
            SCOPED_TRACE(std::string(family) + ", " + shown.name);
            panel().SetLoginControlsEditable(true);
            panel().HandleInput(shown.message);
            QLabel* label = panel().label;
            const QString drawnIn = QFontInfo(label->font()).family();
            EXPECT_TRUE(std::string(family) == "Arial" ? isArialsMetrics(drawnIn) : drawnIn == family)
                << drawnIn.toStdString();
            EXPECT_EQ(readable(label->text()).toStdString(), messageText(shown.message));
            EXPECT_EQ(label->toolTip().toStdString(), "");
            expectFits(shown.name);
        }
    }
}

TEST_F(StatusTextTest, ATextThatFitsAtThePlatesSizeKeepsItsParagraph)
{
    panel().SetStatusLabel("Have Fun!");
    EXPECT_EQ(panel().label->text(), paragraph(localizer::GUI_PlayGameFarewell));
    // Three lines are too many for the room above the bar: smaller type, closer lines.
    panel().HandleInput(Message::of(mt::LAUNCHER_PROGRESS, 10, localizer::GUI_WaitingForInstallation));
    EXPECT_FALSE(panel().label->text().startsWith(paragraph("").chopped(4)));
    expectFits("waiting above the bar");
    // Once the bar is gone, the plate's own size is back.
    panel().HandleInput(Message::of(mt::LAUNCHER_PROGRESS, -1));
    EXPECT_EQ(panel().label->text(), paragraph(localizer::GUI_WaitingForInstallation));
}

TEST_F(StatusTextTest, ATextTooLongEvenInTheSmallestTypeIsCutWithTheWholeTextInTheToolTip)
{
    QString text;
    for (int i = 0; i < 30; ++i)
        text += QString("Sentence number %1 of a very long status. ").arg(i);
    text = text.trimmed();
    for (const char* family : {"Arial", "DejaVu Sans"}) {
        SCOPED_TRACE(family);
        drawIn(family);
        panel().SetStatusLabel(text);
        const QString shown = readable(panel().label->text());
        EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
        EXPECT_TRUE(text.startsWith(shown.chopped(1))) << shown.toStdString();
        EXPECT_GT(shown.size(), 100);
        EXPECT_EQ(panel().label->toolTip().toStdString(), text.toStdString());
        expectFits("elided");
    }
}

// At every width the plate could have, a line never ends inside a number
// with its unit, a count of a total, or an address.
TEST_F(StatusTextTest, LinesBreakOnlyBetweenWords)
{
    const QString address = QString::fromStdString(Settings::fromEnvironment().StatusPageURL);
    const struct {
        QString text;
        std::vector<QString> whole;
    } cases[] = {
        {"Updated 12 / 345 (1.2 MiB/s)", {"12 / 345", "1.2 MiB/s)"}},
        {"Updated 12345 / 67890 (1234.5 MiB/s)", {"12345 / 67890", "1234.5 MiB/s)"}},
        {qtext(localizer::GUI_UpdateCheckFailed()), {address}},
        {"Check https://status.example.org/a-b/c?d=1&e=2 now", {"https://status.example.org/a-b/c?d=1&e=2"}},
    };
    for (const auto& c : cases) {
        for (int width = 30; width <= 187; width += 3) {
            SCOPED_TRACE(c.text.toStdString() + " at " + std::to_string(width));
            QTextDocument document;
            document.setDefaultFont(gui::windowFont());
            QTextOption option;
            option.setWrapMode(QTextOption::WordWrap);
            document.setDefaultTextOption(option);
            document.setHtml(gui::StatusText::paragraph(gui::StatusText::markup(c.text), 0));
            document.setTextWidth(width);
            document.size(); // lays the document out
            std::vector<QString> lines;
            for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
                for (int i = 0; i < block.layout()->lineCount(); ++i) {
                    const QTextLine line = block.layout()->lineAt(i);
                    lines.push_back(readable(block.text().mid(line.textStart(), line.textLength())));
                }
            for (const QString& token : c.whole)
                EXPECT_TRUE(
                    std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(token); }))
                    << token.toStdString() << " is split";
        }
    }
}

TEST_F(StatusTextTest, TheAddressInAStatusTextOpensInTheBrowser)
{
    UrlRecorder browser;
    panel().SetStatusLabel(qtext(localizer::GUI_UpdateCheckFailed()));
    QLabel* label = panel().label;
    // Click everywhere on the status line: the address opens, nothing else does.
    std::optional<QPoint> onTheLink;
    for (int y = 2; y < label->height(); y += 4)
        for (int x = 2; x < label->width(); x += 6) {
            const auto before = browser.opened.size();
            QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(x, y));
            if (browser.opened.size() > before && !onTheLink)
                onTheLink = QPoint(x, y);
        }
    ASSERT_TRUE(onTheLink);
    for (const QUrl& url : browser.opened)
        EXPECT_EQ(url, QUrl(QString::fromStdString(Settings::fromEnvironment().StatusPageURL)));
    EXPECT_FALSE(panel().dragging);

    // A drag that starts on the link moves the window and opens nothing.
    browser.opened.clear();
    const QPoint start = label->mapToGlobal(*onTheLink);
    const QPoint end = start + QPoint(40, 10);
    const QPoint windowAt = frame->pos();
    QMouseEvent press(QEvent::MouseButtonPress, *onTheLink, start, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(label, &press);
    QMouseEvent move(QEvent::MouseMove, label->mapFromGlobal(end), end, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(label, &move);
    QMouseEvent release(
        QEvent::MouseButtonRelease, label->mapFromGlobal(end), end, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(label, &release);
    EXPECT_EQ(frame->pos(), windowAt + QPoint(40, 10));
    EXPECT_TRUE(browser.opened.isEmpty());
    EXPECT_FALSE(panel().dragging);
}

// One font, sized in pixels, for every control: the window's sheet names
// Arial for the main window alone.
TEST_F(StatusTextTest, EveryControlDrawsInTheWindowsFontInPixels)
{
    const QString family = QFontInfo(frame->font()).family();
    for (QWidget* w : frame->findChildren<QWidget*>()) {
        SCOPED_TRACE(w->metaObject()->className() + (" " + w->objectName()).toStdString());
        w->ensurePolished();
        EXPECT_EQ(QFontInfo(w->font()).family().toStdString(), family.toStdString());
        EXPECT_GT(w->font().pixelSize(), 0);
    }
}

} // namespace
} // namespace wlk::test
