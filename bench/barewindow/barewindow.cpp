// The start benchmark's anchor: the least a Qt Quick program does to show a
// window, a QML file of ten lines loaded by a plain engine. It links Qt only,
// so what it maps and holds is Qt's own share of any such program.

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QUrl>

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    if (argc < 2)
        return 2;
    QQmlApplicationEngine engine;
    engine.load(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1])));
    if (engine.rootObjects().isEmpty())
        return 1;
    return app.exec();
}
