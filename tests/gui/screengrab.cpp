// Saves a picture of the X screen once something has been drawn on it and
// the picture has stopped changing. Used by scripts/screenshot.
//
//   wlk_screengrab OUTPUT.png [TIMEOUT_SECONDS]
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>

#include <cstdio>
#include <cstdlib>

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

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png [TIMEOUT_SECONDS]\n", argv[0]);
        return 2;
    }
    QGuiApplication app(argc, argv);
    // Text that is no number becomes 0 in atoi; the loop is then not entered and the program ends
    // with the time-out message.
    const int timeoutMs = (argc > 2 ? std::atoi(argv[2]) : 60) * 1000;
    QElapsedTimer clock;
    clock.start();
    QImage previous;
    while (clock.elapsed() < timeoutMs) {
        const QImage now = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        // previous starts out null, so a save takes at least two equal grabs about 250 ms apart.
        // The blank test is needed because an empty screen also stays the same from one grab to
        // the next.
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
