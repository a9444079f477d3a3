// Saves a picture of the X screen once something has been drawn on it and
// the picture has stopped changing. Used by scripts/screenshot and the demo
// tests, which also read the colours of a part of the screen with it: the
// state of a widget a player sees (a box drawn locked, a text shown).
//
//   wlk_screengrab OUTPUT.png [TIMEOUT_SECONDS]
//   wlk_screengrab --colours X,Y,WIDTH,HEIGHT   the colours found there, one
//                                               #rrggbb a line, sorted
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string_view>

namespace {

// Looks at every fourth pixel of every fourth row, so a mark that falls between the samples still
// counts as blank.
bool blank(const QImage& image)
{
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            if (image.pixel(x, y) != first)
                return false;
    return true;
}

int printColours(const char* rectangle)
{
    int x = 0, y = 0, width = 0, height = 0;
    if (std::sscanf(rectangle, "%d,%d,%d,%d", &x, &y, &width, &height) != 4 || width <= 0 || height <= 0) {
        std::fprintf(stderr, "--colours wants X,Y,WIDTH,HEIGHT, not %s\n", rectangle);
        return 2;
    }
    const QImage part = QGuiApplication::primaryScreen()->grabWindow(0, x, y, width, height).toImage();
    std::set<QRgb> colours;
    for (int row = 0; row < part.height(); ++row)
        for (int column = 0; column < part.width(); ++column)
            colours.insert(part.pixel(column, row) & RGB_MASK);
    for (const QRgb colour : colours)
        std::printf("#%06x\n", colour);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || (std::string_view(argv[1]) == "--colours" && argc != 3)) {
        std::fprintf(stderr, "usage: %s OUTPUT.png [TIMEOUT_SECONDS] | --colours X,Y,WIDTH,HEIGHT\n", argv[0]);
        return 2;
    }
    QGuiApplication app(argc, argv);
    if (std::string_view(argv[1]) == "--colours")
        return printColours(argv[2]);
    const int timeoutMs = (argc > 2 ? std::atoi(argv[2]) : 60) * 1000;
    QElapsedTimer clock;
    clock.start();
    QImage previous;
    while (clock.elapsed() < timeoutMs) {
        const QImage now = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        if (!blank(now) && now == previous) {
            if (!now.save(QString::fromLocal8Bit(argv[1]))) {
                std::fprintf(stderr, "cannot write %s\n", argv[1]);
                return 1;
            }
            std::printf("saved %s after %lld ms\n", argv[1], static_cast<long long>(clock.elapsed()));
            return 0;
        }
        previous = now;
        QThread::msleep(250);
    }
    std::fprintf(stderr, "nothing settled on the screen within the time-out\n");
    return 1;
}
