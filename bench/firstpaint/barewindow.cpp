// The baseline of the first-paint benchmark: a bare Qt window of the
// launcher's size showing the same background picture, and nothing else.
//
//   wlk_barewindow PICTURE.png [--raster]
//
// --raster makes it draw with the raster engine only, as the launcher does.
#include <QApplication>
#include <QLabel>
#include <QPixmap>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc > 2 && QString::fromLocal8Bit(argv[2]) == QLatin1String("--raster"))
        QApplication::setAttribute(Qt::AA_ForceRasterWidgets);
    QLabel window(nullptr, Qt::FramelessWindowHint);
    window.setAttribute(Qt::WA_TranslucentBackground);
    window.resize(900, 680);
    window.setPixmap(QPixmap(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString()));
    window.show();
    return app.exec();
}
