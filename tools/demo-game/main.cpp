// WLKEngine, the demo game client: stands in for the real game so that the
// whole road from the launcher's Go button to the game and back can be seen on
// one machine. It shows the game server it was given and whether a play cookie
// arrived (never the cookie itself), and ends with the exit statuses the
// launcher tells apart: Quit 0, Log in again 19, Crash by SIGABRT.
#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QTextStream>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <cstdlib>

namespace {

constexpr int kLoginAgainStatus = 19;

// One line per event in demo-game.log in the working directory (the
// installation), so an operator or a test can follow what the game saw.
void note(const QString& line)
{
    QFile file(QStringLiteral("demo-game.log"));
    if (file.open(QIODevice::Append | QIODevice::Text))
        QTextStream(&file) << QDateTime::currentDateTime().toString(Qt::ISODate) << ' ' << line << '\n';
}

QString readVersion()
{
    QFile file(QStringLiteral("version.txt"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QStringLiteral("unknown");
    return QString::fromUtf8(file.readLine()).trimmed();
}

void addAction(
    QWidget& window, QVBoxLayout& layout, const QString& text, const QString& key, const std::function<void()>& action)
{
    auto* button = new QPushButton(text + QStringLiteral("  (") + key + QStringLiteral(")"), &window);
    layout.addWidget(button);
    QObject::connect(button, &QPushButton::clicked, action);
    auto* shortcut = new QShortcut(QKeySequence(key), &window);
    QObject::connect(shortcut, &QShortcut::activated, action);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString server = qEnvironmentVariable("WLK_GAMESERVER");
    const bool cookieArrived = !qEnvironmentVariable("WLK_PLAYCOOKIE").isEmpty();
    const bool persistent = qEnvironmentVariable("WLK_PERSISTCOOKIE") == QStringLiteral("1");
    note(QStringLiteral("started; game server %1; play cookie %2; remembered login %3")
             .arg(server.isEmpty() ? QStringLiteral("(none)") : server, cookieArrived ? "arrived" : "missing",
                 persistent ? "yes" : "no"));

    QWidget window;
    window.setWindowTitle(QStringLiteral("Wendlewick demo game"));
    auto* layout = new QVBoxLayout(&window);
    auto* title = new QLabel(QStringLiteral("<h2>Wendlewick demo game</h2>"), &window);
    layout->addWidget(title);
    layout->addWidget(new QLabel(QStringLiteral("Game version: ") + readVersion(), &window));
    layout->addWidget(new QLabel(
        QStringLiteral("Game server: ") + (server.isEmpty() ? QStringLiteral("(none given)") : server), &window));
    layout->addWidget(new QLabel(
        cookieArrived ? QStringLiteral("Play cookie: arrived") : QStringLiteral("Play cookie: missing"), &window));
    layout->addWidget(new QLabel(
        persistent ? QStringLiteral("Remembered login: yes") : QStringLiteral("Remembered login: no"), &window));

    addAction(window, *layout, QStringLiteral("Quit"), QStringLiteral("Q"), [] {
        note(QStringLiteral("quit"));
        std::exit(0);
    });
    addAction(window, *layout, QStringLiteral("Log in again"), QStringLiteral("L"), [] {
        note(QStringLiteral("log in again"));
        std::exit(kLoginAgainStatus);
    });
    addAction(window, *layout, QStringLiteral("Crash"), QStringLiteral("C"), [] {
        note(QStringLiteral("crash"));
        std::abort();
    });

    window.resize(420, 280);
    window.show();
    window.activateWindow();
    return app.exec();
}
