#include "core/processsetup.h"
#include "image/picturereader.h"
#include "shell/closerequestwatcher.h"
#include "shell/qmlregistry.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QUrl>

#include <cstdio>

int main(int argc, char* argv[])
{
    prepareProcess();
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Lumenquarters"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("lumenquarters.org"));
    QCoreApplication::setApplicationVersion(QStringLiteral("%1.%2.%3").arg(3).arg(5).arg(5));
    QCoreApplication::setApplicationName(QStringLiteral("qLumenquarters"));

    // Installed before the window exists, so a stop request that arrives
    // while the shell is still loading is not lost (it waits for the loop).
    CloseRequestWatcher closeRequests;

    registerMetaTypes();
    registerQmlTypes();

    QQmlApplicationEngine engine;
    {
        const QUrl url(QStringLiteral("qrc:/qml/qml/main.qml"));
        engine.load(url);
    }
    // Without its shell the program has no window and nothing to offer:
    // say why (the engine has printed its errors) and stop.
    if (engine.rootObjects().isEmpty()) {
        std::fprintf(stderr, "qLumenquarters: the user interface could not be loaded; see the messages above\n");
        return 1;
    }
    // A read under way when the program closes ends now, whatever its
    // reader does: the threads that wait for it are joined on the way out.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [] { PictureReader::closeAll(); });
    return app.exec();
}
