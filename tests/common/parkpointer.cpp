// lq-parkpointer: moves the X server's pointer to the bottom-right corner of
// the screen, where no test window reaches, before the suite starts.
//
// The suite's tests share one X server. The pointer starts in the middle of
// the screen, inside every test window placed at the top left, so a window
// one test maps or unmaps moves the pointer into or out of another test's
// window. The X server then tells that window the pointer entered at, or
// left to, the middle of the screen: its items lose their hover, and a
// MouseArea held down at that moment by a test's synthetic press never
// reports its press-and-hold. A pointer parked outside every window gets no
// window's enter or leave. Nothing here is fatal: without X (another
// platform) there is nothing to park.

#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>

#include <cstdio>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !screen)
        return 0;
    const QPoint corner = screen->geometry().bottomRight();
    QCursor::setPos(screen, corner);
    // The warp is asked of the server; reading the pointer back waits for it.
    QElapsedTimer waited;
    waited.start();
    while (QCursor::pos(screen) != corner && waited.elapsed() < 2000)
        QThread::msleep(10);
    if (QCursor::pos(screen) != corner)
        std::fprintf(stderr, "lq-parkpointer: the pointer stayed at %d,%d\n", QCursor::pos(screen).x(),
                     QCursor::pos(screen).y());
    return 0;
}
