#pragma once
// The download bench's gallery sides, each in a process of its own: this
// program started again with "--gallery shown|hidden <folder> <pictures> <vendor> <product>"
// as the application runs. Its window (main.qml) is shown at 1280 x 800,
// or made and hidden for the side that measures the gallery without its
// drawing; the Nikon behind the PTP/IP front-end on 127.0.0.1 is opened by
// the device manager, its card listed, and the gallery opened on the card.
// Once the grid's first screenful is up and the camera has answered for its
// thumbnails (two seconds on), the process prints "ready" and waits
// for a line on its standard input (the bench clears the camera's log
// meanwhile); then it does what a user does: Select All, Download, Yes. It
// prints "done <seconds from Yes to the job's end> <CPU seconds of the
// process meanwhile>" when the gallery reports the job finished, and exits.

#include "benchusbcamera.h"

#include "core/dslrsettings.h"
#include "core/threadworker.h"
#include "device/dslrdevicemanager.h"
#include "device/saveflusher.h"
#include "image/dslrimagemanager.h"
#include "image/dslrimageobject.h"
#include "image/imagegalleryscreen.h"
#include "ptp/nikon/ptpdevicenikon.h"
#include "ptp/ptpcommunicatorptpip.h"
#include "shell/dslrbuttonmodel.h"
#include "shell/messagemodel.h"
#include "shell/qmlregistry.h"
#include "shell/screenmanager.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <iostream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace gallerybench {

// User and system time of every thread of this process so far.
inline double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

inline int fail(const char* why)
{
    std::printf("gallery side: %s\n", why);
    std::fflush(stdout);
    _exit(1);
}

// Never the user's settings, profiles or thumbnails: HOME and the XDG
// folders in `home`, Qt's paths in test mode.
inline void useScratchHome(const QTemporaryDir& home)
{
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/.cache")).toLocal8Bit());
    QStandardPaths::setTestModeEnabled(true);
}

inline DslrImageObject* cardNode(const QUuid& cameraId)
{
    DslrImageObject* camera = DslrImageManager::instance()->cameraFolder(cameraId);
    if (!camera || camera->imageObjectType() != DslrImageObject::OBJ_CAMERA)
        return nullptr;
    for (DslrImageObject* child : camera->itemList()) {
        if (child->imageObjectType() == DslrImageObject::OBJ_STORE)
            return child;
    }
    return nullptr;
}

inline int imagesIn(const DslrImageObject* folder)
{
    int n = 0;
    for (const DslrImageObject* child : folder->itemList())
        n += child->isImage() ? 1 : 0;
    return n;
}

// The grid's cells that are shown.
inline void countCells(QQuickItem* item, int* cells)
{
    if (!item)
        return;
    if (item->objectName() == QLatin1String("galleryCell") && item->isVisible())
        ++*cells;
    for (QQuickItem* child : item->childItems())
        countCells(child, cells);
}

// argv: program --gallery shown|hidden folder pictures vendorId productId
inline int galleryMain(int argc, char** argv)
{
    if (argc < 7)
        return 2;
    const bool shown = qstrcmp(argv[2], "shown") == 0;
    const QString folder = QString::fromLocal8Bit(argv[3]);
    const int pictures = atoi(argv[4]);
    const quint16 vendorId = quint16(strtoul(argv[5], nullptr, 16));
    const quint16 productId = quint16(strtoul(argv[6], nullptr, 16));

    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/lqdlwin-XXXXXX"));
    useScratchHome(home);
    // As the program runs: debug output off.
    QLoggingCategory::setFilterRules(QStringLiteral("lq.*.debug=false\nqml.debug=false\njs.debug=false"));

    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Lumenquarters"));
    QCoreApplication::setApplicationName(QStringLiteral("qLumenquarters"));
    registerMetaTypes();
    registerQmlTypes();
    DslrSettings* settings = DslrSettings::instance();
    settings->setSavePath(folder);
    settings->setLoadSdCardImages(false);
    settings->setSyncDslrTime(false);

    QQmlApplicationEngine engine;
    engine.load(QUrl(QStringLiteral("qrc:/qml/qml/main.qml")));
    auto* window = engine.rootObjects().isEmpty() ? nullptr
                                                  : qobject_cast<ScreenManager*>(engine.rootObjects().first());
    if (!window)
        return fail("no window (is there a display?)");
    window->resize(1280, 800);
    if (!shown)
        window->hide();

    auto* transport = new PtpCommunicatorPtpIp(QStringLiteral("127.0.0.1"), PtpCommunicatorPtpIp::DefaultPort);
    transport->setUsbIds(vendorId, productId);
    new ThreadWorker(QStringLiteral("ptpip communicator"), transport);
    QPointer<PtpCommunicatorPtpIp> guardedTransport(transport);
    QMetaObject::invokeMethod(transport, "startCommunicator", Qt::QueuedConnection);
    if (!benchusb::spinUntil([&] { return guardedTransport && guardedTransport->isInitialized(); }, 20000))
        return fail("the PTP/IP transport did not open the camera");
    QPointer<PtpDeviceNikon> device = new PtpDeviceNikon(transport);
    new ThreadWorker(QStringLiteral("dslr device worker"), device);
    DslrDeviceManager* manager = DslrDeviceManager::instance();
    manager->onDslrDeviceCraeted(device);
    if (!benchusb::spinUntil([&] { return device && manager->activeDevice() == device; }, 30000))
        return fail("the camera did not open");
    const QUuid id = device->deviceId();
    if (!benchusb::spinUntil([&] { return cardNode(id) != nullptr; }, 20000))
        return fail("no card in the image tree");
    DslrImageObject* card = cardNode(id);
    card->refresh();
    if (!benchusb::spinUntil([&] { return imagesIn(card) == pictures; }, 120000))
        return fail("the card was not listed");

    window->setManagerVisible(false);
    QPointer<ImageGalleryScreen> gallery = new ImageGalleryScreen(window, card);
    QPointer<MessageModel> question;
    QObject::connect(window, &ScreenManager::doDisplayMessage, window,
                     [&question](QObject* message) { question = qobject_cast<MessageModel*>(message); });
    window->openScreen(gallery);
    if (!benchusb::spinUntil([&] { return gallery && gallery->getDslrButton(ImageGalleryScreen::GB_SELECT_ALL); }, 20000))
        return fail("the gallery did not open");
    // The first screenful of the grid as the user sees it before picking:
    // its cells, and the camera's answers for their thumbnails (a hidden
    // window may lay out no cells at all).
    int cells = 0;
    if (!benchusb::spinUntil([&] {
            cells = 0;
            countCells(window->contentItem(), &cells);
            return cells > 0 || !shown;
        }, 60000))
        return fail("the grid showed no cells");
    benchusb::spinUntil([] { return false; }, 2000);

    std::printf("ready %d cells\n", cells);
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);

    // Served as the program serves its window: by the event loop.
    QEventLoop loop;
    bool finished = false;
    QObject::connect(gallery, &ImageGalleryScreen::bulkJobFinished, &loop, [&finished, &loop] {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    gallery->getDslrButton(ImageGalleryScreen::GB_SELECT_ALL)->performButtonPress();
    gallery->getDslrButton(ImageGalleryScreen::GB_DOWNLOAD)->performButtonPress();
    if (!question)
        return fail("no download question");
    DslrButtonModel* yes = nullptr;
    for (DslrButtonModel* button : question->buttonList())
        if (button->buttonType() == MSG_YES)
            yes = button;
    if (!yes)
        return fail("the question has no Yes");
    const double cpuBefore = processCpuSeconds();
    clock.start();
    yes->performButtonPress();
    if (!finished)
        loop.exec();
    if (!finished)
        return fail("the download did not end");
    const double seconds = clock.nsecsElapsed() / 1e9;
    const double cpu = processCpuSeconds() - cpuBefore;
    SaveFlusher::instance()->drain();
    std::printf("done %.4f %.4f\n", seconds, cpu);
    std::fflush(stdout);
    // The window and the camera's threads end with the process.
    _exit(0);
}

} // namespace gallerybench
