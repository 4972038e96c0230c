// lq-closingprogram: the program's way out, with pictures being read.
// Sets up closing as the program's main() does (the process prepared, a
// GUI application, the close request watcher, the readers closed when the
// loop ends), then starts reads of the given pictures the way the program
// does: a thumbnail through the thumbnail maker on the shared thread pool,
// the viewer's load, and a camera's ghost picture. Prints "reading" once
// they are under way and runs until asked to close.
//
// Usage: lq-closingprogram <thumbnail picture> <viewer picture>
//        <ghost picture> <thumbnail file to write>

#include "ghostcamera.h"

#include "core/dslrsettings.h"
#include "core/processsetup.h"
#include "image/dslrimageobject.h"
#include "image/dslrthumb.h"
#include "image/dslrthumbloader.h"
#include "image/imagerenderer.h"
#include "image/picturereader.h"
#include "shell/closerequestwatcher.h"
#include "shell/qmlregistry.h"

#include <QGuiApplication>
#include <QThreadPool>
#include <QUuid>

#include <cstdio>
#include <memory>

int main(int argc, char* argv[])
{
    prepareProcess();
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: lq-closingprogram <thumbnail picture> <viewer picture> <ghost picture> <thumbnail file>\n");
        return 2;
    }
    CloseRequestWatcher closeRequests;
    registerMetaTypes();
    DslrSettings::instance()->setLiveViewAutoStart(false);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [] { PictureReader::closeAll(); });

    QThreadPool::globalInstance()->start([source = args.at(1), thumbPath = args.at(4)] {
        std::unique_ptr<DslrThumb> job(DslrThumb::createLocalJob(QUuid(), QUuid(), source, thumbPath));
        const bool ok = DslrThumbLoader::makeThumbnail(job.get());
        std::fprintf(stderr, "thumbnail ended: %s\n", ok ? "made" : "not made");
    });

    ImageRenderer viewer;
    auto* object = new DslrImageObject(&viewer);
    object->setImageObjectType(DslrImageObject::OBJ_IMAGE);
    object->setFilePath(args.at(2));
    viewer.setImageObject(object);

    GhostCamera camera;
    camera.enableLvGhostFile(args.at(3));

    std::printf("reading\n");
    std::fflush(stdout);
    const int code = app.exec();
    std::fprintf(stderr, "loop ended\n");
    return code;
}
