// The gallery screen model over the simulated USB camera (generic PTP) on
// the umockdev testbed, handed to the device manager as discovery hands it,
// in the application's real window: a camera picture opened
// without a local copy, the download question, bulk downloads compared byte
// for byte with the camera's files, a cancelled job, the bulk delete with a
// protected picture, leaving during a job and unplugging the camera during
// one; a picture picked while the save folder is full or read-only; a bulk
// download into a folder with room for only some of the pictures, and one
// into a card's mount point after the card was unmounted, over USB and over
// PTP/IP; a bulk download stopped short, through another instance's relay
// too. Runs under umockdev-wrapper, in a mount namespace of its own.

#include "../image/galleryfixtures.h"
#include "camerarun.h"
#include "diskcalls.h"
#include "filelookups.h"
#include "lqtest.h"
#include "relayshare.h"
#include "scratchmount.h"
#include "shellwindow.h"
#include "signallog.h"
#include "uprightthumb.h"

#include "core/dslrsettings.h"
#include "device/dslrdevicebase.h"
#include "device/dslrdevicemanager.h"
#include "image/dslrimagemanager.h"
#include "image/dslrimageobject.h"
#include "image/dslrimageprogress.h"
#include "image/imagegalleryscreen.h"
#include "image/thumbretries.h"
#include "ptp/canon/ptpdevicecanon.h"
#include "ptp/nikon/ptpdevicenikon.h"
#include "ptp/ptpcommand.h"
#include "ptp/ptpcommunicatornetwork.h"
#include "ptp/ptpcommunicatorptpip.h"
#include "ptp/ptpcommunicatorusb.h"
#include "ptp/ptpdevicebase.h"
#include "ptp/ptprelayframe.h"
#include "shell/dslrbuttonmodel.h"
#include "shell/messagemodel.h"
#include "shell/screenmanager.h"

#include "simcamera.h"
#include "simptpipserver.h"
#include "simusbdevice.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QMutex>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>

using namespace lqsim;

// Loading the window pulls in the platform's D-Bus plugin and the software GL
// driver, which keep a few allocations until exit; they are not ours to free.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\nleak:libQt5Widgets.so\nleak:libLLVM\nleak:libxcb-glx\n";
}

namespace {

constexpr int kImages = 5;

QString imageName(int i)
{
    return QStringLiteral("DSC_%1.JPG").arg(i + 1, 4, 10, QLatin1Char('0'));
}

// Counts the calls queued to objects of the thread it filters for (as an
// application's filter: the GUI thread's), by the receiver's class: every
// receiver, Qt's own objects and the application object too, since a hop
// through any of them costs the window's thread the same. Except Qt Quick's
// scene graph and animation driver: they are called for each frame the
// window draws, and how many frames it draws while the job ends depends on
// the time that takes, not on the pictures (under load 34 such calls were
// seen where the job's own were 5).
class QueuedCallCounter : public QObject
{
public:
    int count() const { return m_count; }
    QStringList receivers() const
    {
        QStringList out;
        for (auto it = m_byClass.cbegin(); it != m_byClass.cend(); ++it)
            out << QStringLiteral("%1 %2").arg(it.key()).arg(it.value());
        return out;
    }

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        if (event->type() == QEvent::MetaCall) {
            const QString type = QString::fromLatin1(receiver->metaObject()->className());
            if (isFrameMachinery(type))
                return false;
            ++m_count;
            ++m_byClass[type];
        }
        return false;
    }

private:
    static bool isFrameMachinery(const QString& type)
    {
        return type.startsWith(QLatin1String("QQuick")) || type.startsWith(QLatin1String("QQml"))
            || type.startsWith(QLatin1String("QSG")) || type == QLatin1String("QUnifiedTimer");
    }

    int m_count = 0;
    QMap<QString, int> m_byClass;
};

// Carries the relay link between this side and the sharing side's server,
// as the network between two instances does, on a thread of its own (this
// side's calls block the test's thread while they wait for an answer). It
// can fall silent: from then on nothing passes either way, and a new
// connection is taken by the system but never greeted, as when the sharing
// instance's machine stops; the connections end with the link.
class SilenceableLink : public QObject
{
public:
    SilenceableLink()
        : m_listener(new QTcpServer(this))
    {
        connect(m_listener, &QTcpServer::newConnection, this, &SilenceableLink::onNewConnection);
    }

    // Listens on loopback for connections to carry to `target`; the port,
    // or 0 when none could be had.
    quint16 listen(quint16 target)
    {
        m_target = target;
        return m_listener->listen(QHostAddress::LocalHost, 0) ? m_listener->serverPort() : 0;
    }
    void fallSilent() { m_silent = true; }

private:
    void onNewConnection()
    {
        while (QTcpSocket* near = m_listener->nextPendingConnection()) {
            near->setParent(this);
            if (m_silent)
                continue;
            auto* far = new QTcpSocket(this);
            const auto carry = [this](QTcpSocket* from, QTcpSocket* to) {
                if (!m_silent)
                    to->write(from->readAll());
            };
            connect(near, &QTcpSocket::readyRead, far, [=] { carry(near, far); });
            connect(far, &QTcpSocket::readyRead, near, [=] { carry(far, near); });
            connect(near, &QTcpSocket::disconnected, far, [=] {
                if (!m_silent)
                    far->disconnectFromHost();
            });
            connect(far, &QTcpSocket::disconnected, near, [=] {
                if (!m_silent)
                    near->disconnectFromHost();
            });
            far->connectToHost(QHostAddress::LocalHost, m_target);
        }
    }

    QTcpServer* m_listener;
    quint16 m_target = 0;
    std::atomic<bool> m_silent{false};
};

} // namespace

using galleryfixtures::childNamed;
using galleryfixtures::flushDeferredDeletes;

class TestGalleryCamera : public QObject
{
    Q_OBJECT

private:
    lqtest::ShellWindow m_shell;
    QTemporaryDir m_save;
    SimCamera* m_camera = nullptr;
    SimUsbDevice* m_usb = nullptr;
    std::unique_ptr<SimPtpIpServer> m_server;
    QVector<quint32> m_handles;
    quint32 m_protected = 0;
    QPointer<DslrDeviceBase> m_device;
    lqtest::CameraRun m_run;
    // Over the relay: the USB camera as the sharing instance runs it, and
    // its relay server; m_device is then the camera reached through it.
    lqtest::CameraRun m_shared;
    lqtest::RelayShare m_share;
    // The link between this side and the sharing side, on its thread.
    SilenceableLink* m_link = nullptr;
    QThread* m_linkThread = nullptr;
    QList<QPointer<ImageGalleryScreen>> m_models;
    QList<QPointer<MessageModel>> m_messages;
    QStringList m_screens;

    DslrImageObject* store() const
    {
        return m_device ? lqtest::storeNode(m_device->deviceId(), 1) : nullptr;
    }
    DslrImageObject* image(int i) const { return childNamed(store(), imageName(i)); }
    ImageGalleryScreen* openGallery(DslrImageObject* start)
    {
        auto* model = new ImageGalleryScreen(m_shell.window(), start);
        m_models << model;
        model->uiLoaded();
        return model;
    }
    QString savedPath(int i) const { return QDir(m_save.path()).filePath(imageName(i)); }
    // Keeps the window's thread from its events (as a machine too busy to
    // serve it would) until `done` holds; bounded by `timeoutMs`, after
    // which it records a failure that names `what`.
    static bool holdWindowThreadUntil(const std::function<bool()>& done, int timeoutMs, const char* what)
    {
        QElapsedTimer held;
        held.start();
        while (!done()) {
            if (held.elapsed() > timeoutMs) {
                QTest::qFail(qPrintable(QStringLiteral("timed out after %1 ms waiting for %2").arg(timeoutMs).arg(what)),
                             __FILE__, __LINE__);
                return false;
            }
            QTest::qSleep(10);
        }
        return true;
    }
    bool cameraScreenOpened() const { return m_screens.contains(QStringLiteral("DeviceScreen")); }
    // The objects the camera was asked for (GetPartialObject), in order.
    QList<quint32> fetchedObjects() const
    {
        QList<quint32> handles;
        for (const SimOpRecord& r : m_camera->operationLog()) {
            if (r.code == 0x101B && !r.params.isEmpty() && !handles.contains(r.params.first()))
                handles << r.params.first();
        }
        return handles;
    }
    // The camera opened again over PTP/IP, with nothing said before left.
    void reopenOverPtpIp(const QString& vendor = QString()) { reopen(true, vendor, false); }
    // The same through the relay, from a sharing side that has it over USB.
    void reopenThroughRelay() { reopen(false, QString(), true); }
    void reopen(bool overPtpIp, const QString& vendor, bool overRelay)
    {
        closeCamera();
        openCamera(overPtpIp, vendor, overRelay);
        // What the USB camera's going said is not this test's.
        for (const QPointer<MessageModel>& message : qAsConst(m_messages))
            if (message)
                message->cancelMessage();
        m_messages.clear();
    }

    // Opens the camera through the device manager and lists its card into
    // the image tree; over USB, or over PTP/IP on loopback, where it may
    // be a Nikon or a Canon (`vendor`) with its own driver; or through
    // the relay on loopback (`overRelay`), from a sharing side that runs
    // the USB camera.
    void openCamera(bool overPtpIp = false, const QString& vendor = QString(), bool overRelay = false)
    {
        const bool nikon = vendor == QLatin1String("nikon");
        const bool canon = vendor == QLatin1String("canon");
        m_camera = new SimCamera(nikon ? SimPersonality::nikon(0x0430)
                                 : canon ? SimPersonality::canon()
                                         : SimPersonality::generic());
        m_handles.clear();
        for (int i = 0; i < kImages; ++i)
            m_handles << m_camera->addJpeg(imageName(i), 1600, 1200, 11 + i);
        m_protected = m_camera->addJpeg(QStringLiteral("KEEP_0001.JPG"), 320, 240, 99);
        QVERIFY(m_camera->store().setProtected(m_protected, true));
        DslrCommunicatorBase* transport = nullptr;
        if (overPtpIp) {
            m_server = std::make_unique<SimPtpIpServer>(m_camera);
            QVERIFY(m_server->start(0, QHostAddress::LocalHost));
            auto* ptpip = new PtpCommunicatorPtpIp(QStringLiteral("127.0.0.1"), m_server->port());
            ptpip->setUsbIds(m_camera->personality().usbVendorId, m_camera->personality().usbProductId);
            transport = ptpip;
            QVERIFY(lqtest::startTransport(transport, QStringLiteral("ptpip communicator"), 10000,
                                           QStringLiteral("the PTP/IP transport")));
        } else {
            m_usb = new SimUsbDevice(m_camera);
            QString error;
            QVERIFY2(m_usb->start(&error), qPrintable(error));
            transport = lqtest::usbTransport(m_camera->personality().usbVendorId,
                                             m_camera->personality().usbProductId);
            QVERIFY(lqtest::startTransport(transport, QStringLiteral("USB communicator"), 10000,
                                           QStringLiteral("the USB transport")));
            if (overRelay) {
                transport = shareOverRelay(transport);
                QVERIFY(transport);
            }
        }
        DslrDeviceBase* device = nikon ? new PtpDeviceNikon(transport)
            : canon                    ? static_cast<DslrDeviceBase*>(new PtpDeviceCanon(transport))
                                       : new PtpDeviceBase(transport);
        // The device manager initialises it, as it does a camera discovery found.
        m_run.place(device);
        QVERIFY(lqtest::handToManager(DslrDeviceManager::instance(), device));
        m_device = device;
        QVERIFY(lqtest::waitFor([&] { return store() != nullptr; }, lqtest::scaled(10000), "the camera's store node"));
        store()->refresh();
        QVERIFY(lqtest::waitFor([&] { return childNamed(store(), "KEEP_0001.JPG") && image(kImages - 1); },
                                lqtest::scaled(20000), "the store's listing"));
        QVERIFY(childNamed(store(), "KEEP_0001.JPG")->isLocked());
    }

    // Runs the USB camera on `usb` as the sharing side does and opens it
    // through its relay server; the relay's transport, started and open, or
    // null with a failure.
    DslrCommunicatorBase* shareOverRelay(DslrCommunicatorBase* usb)
    {
        if (!m_shared.start(new PtpDeviceBase(usb), 20000, QStringLiteral("the sharing side's camera"))
            || !m_shared.initialised()) {
            QTest::qFail("the sharing side's camera did not initialise", __FILE__, __LINE__);
            return nullptr;
        }
        if (!m_share.start([this] { return m_shared.device(); })) {
            QTest::qFail("the relay share did not listen", __FILE__, __LINE__);
            return nullptr;
        }
        m_link = new SilenceableLink;
        m_linkThread = new QThread;
        m_linkThread->setObjectName(QStringLiteral("relay link"));
        m_link->moveToThread(m_linkThread);
        m_linkThread->start();
        quint16 port = 0;
        QMetaObject::invokeMethod(m_link, [&] { port = m_link->listen(m_share.port()); }, Qt::BlockingQueuedConnection);
        if (port == 0) {
            QTest::qFail("the relay link did not listen", __FILE__, __LINE__);
            return nullptr;
        }
        auto* relay = new PtpCommunicatorNetwork(QStringLiteral("127.0.0.1"), port);
        if (!lqtest::startTransport(relay, QStringLiteral("PTP network communicator"), 10000,
                                    QStringLiteral("the relay greeting")))
            return nullptr;
        PtpCommand open(PtpRelayFrame::RequestOpen);
        open.addParam(m_camera->personality().usbVendorId).addParam(m_camera->personality().usbProductId);
        if (!relay->execute(&open) || !open.isResponseOk()) {
            QTest::qFail("the shared camera did not open through the relay", __FILE__, __LINE__);
            relay->stopCommunicator();
            QMetaObject::invokeMethod(relay, "deleteLater", Qt::QueuedConnection);
            return nullptr;
        }
        relay->setUsbIds(m_camera->personality().usbVendorId, m_camera->personality().usbProductId);
        return relay;
    }

    void closeCamera()
    {
        if (m_shared.hasDevice() || m_share.port() != 0) {
            // The camera reached through the relay first, as this side's
            // user closes it; then the sharing side lets its own go.
            DslrDeviceManager* manager = DslrDeviceManager::instance();
            manager->closeAllDevices();
            QVERIFY(lqtest::waitFor([&] { return manager->devicesCount() == 0 && !m_run.hasDevice(); },
                                    lqtest::scaled(20000), "the camera through the relay closed"));
            if (m_link) {
                SilenceableLink* link = m_link;
                QMetaObject::invokeMethod(link, [link] { delete link; }, Qt::BlockingQueuedConnection);
                m_link = nullptr;
                m_linkThread->quit();
                m_linkThread->wait();
                delete m_linkThread;
                m_linkThread = nullptr;
            }
            QVERIFY(m_share.stop());
            QVERIFY(m_shared.stop());
        }
        if (m_server) {
            // The camera leaves the network; the device manager closes it.
            m_server->stop();
            QVERIFY(lqtest::waitForCamerasGone(DslrDeviceManager::instance()));
            QVERIFY(lqtest::waitFor([this] { return !m_run.hasDevice(); }, lqtest::scaled(20000), "the camera to go"));
            m_server.reset();
        }
        if (m_usb && m_usb->isPlugged()) {
            QVERIFY(m_usb->unplug());
            QVERIFY(lqtest::waitForCamerasGone(DslrDeviceManager::instance()));
        }
        delete m_usb;
        m_usb = nullptr;
        delete m_camera;
        m_camera = nullptr;
    }

    bool answer(const QString& how)
    {
        return galleryfixtures::answer(m_messages.isEmpty() ? nullptr : m_messages.last().data(), how);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(SimUsbDevice::inMockEnvironment(), "run this test under umockdev-wrapper");
        qRegisterMetaType<DslrDeviceBase*>("DslrDeviceBase*");
        QVERIFY(m_save.isValid());
        lqtest::prepareCameraSettings(m_save.path());
        DslrSettings::instance()->setConnectAll(false);
        QVERIFY(m_shell.load());
        connect(m_shell.window(), &ScreenManager::showScreen, this, [this](UiButtonBase* screen) {
            m_screens << QString::fromLatin1(screen->metaObject()->className());
        });
        connect(m_shell.window(), &ScreenManager::doDisplayMessage, this, [this](QObject* message) {
            m_messages << qobject_cast<MessageModel*>(message);
        });
    }

    void init()
    {
        ImageGalleryScreen::resetProcessRotation();
        m_screens.clear();
        m_messages.clear();
        openCamera();
    }

    void cleanup()
    {
        for (const QPointer<MessageModel>& message : qAsConst(m_messages))
            if (message)
                message->cancelMessage();
        for (const QPointer<ImageGalleryScreen>& model : qAsConst(m_models))
            delete model.data();
        m_models.clear();
        closeCamera();
        flushDeferredDeletes();
        for (const QString& name : QDir(m_save.path()).entryList(QDir::Files))
            QFile::remove(QDir(m_save.path()).filePath(name));
        QVERIFY2(m_shell.warnings()->isEmpty(), qPrintable(m_shell.warnings()->messages().join('\n')));
    }

    void cleanupTestCase()
    {
        m_shell.unload();
    }

    void cameraImageOpensOnceDownloaded()
    {
        DslrImageObject* first = image(0);
        QVERIFY(first && first->filePath().isEmpty());
        ImageGalleryScreen* model = openGallery(first);
        // No copy yet: no page until the download has completed, clicks ignored.
        QCOMPARE(model->startGalleryMode(), 1);
        QCOMPARE(model->galleryMode(), -1);
        QCOMPARE(model->pendingImage(), first);
        QCOMPARE(model->imageProgress(), static_cast<QObject*>(first->progress()));
        QCOMPARE(model->images(), store());
        model->galleryItemClicked(image(1), false);
        model->galleryItemClicked(store()->itemList().first(), false);
        QCOMPARE(model->images(), store());
        QCOMPARE(model->pendingImage(), first);

        QVERIFY(lqtest::waitFor([&] { return model->galleryMode() == 1; }, lqtest::scaled(20000), "the download"));
        QCOMPARE(model->displayedImage(), first);
        QVERIFY(!model->pendingImage());
        QVERIFY(!model->imageProgress());
        QCOMPARE(first->filePath(), savedPath(0));
        QCOMPARE(lqtest::fileBytes(savedPath(0)), m_camera->objectData(m_handles.at(0)));
        // The copy is there now: the next click shows it at once.
        model->closeImageGallery();
        QVERIFY(cameraScreenOpened());
    }

    void failedDownloadReleasesThePendingImage()
    {
        // The camera answers no question about the picture.
        m_camera->injectFault(SimFault::DeviceBusy, 0x1008, -1);
        ImageGalleryScreen* model = openGallery(store());
        model->galleryItemClicked(image(2), false);
        QCOMPARE(model->pendingImage(), image(2));
        QVERIFY(lqtest::waitFor([&] { return !model->pendingImage(); }, lqtest::scaled(30000),
                                "the failed download to let go"));
        QCOMPARE(model->galleryMode(), 0);
        QVERIFY(!model->imageProgress());
        m_camera->clearFaults();
        // Clicks work again.
        model->galleryItemClicked(image(3), false);
        QVERIFY(lqtest::waitFor([&] { return model->galleryMode() == 1; }, lqtest::scaled(20000), "the download"));
        QCOMPARE(model->displayedImage(), image(3));
    }

    // A picture picked while the save folder cannot take it is told in the
    // window, over whatever screen is shown, with the folder and the reason;
    // a second one lost the same way adds to that message, and nothing is
    // left in the folder.
    void cardPictureIntoAFailingFolderIsTold_data()
    {
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<QString>("reason");
        QTest::newRow("full folder") << false << QStringLiteral("because of: no space left on device.");
        QTest::newRow("read-only folder") << true << QStringLiteral("because of: read-only file system.");
    }

    void cardPictureIntoAFailingFolderIsTold()
    {
        QFETCH(bool, readOnly);
        QFETCH(QString, reason);
        QTemporaryDir base;
        QVERIFY(base.isValid());
        const QString folder = base.filePath(QStringLiteral("pictures"));
        QVERIFY(QDir().mkpath(folder));
        lqtest::ScratchMount mount;
        QString error;
        // Smaller than one of the camera's pictures.
        QVERIFY2(mount.mount(folder, 16 * 1024, readOnly, &error), qPrintable(error));
        DslrSettings::instance()->setSavePath(folder);
        const auto restore = qScopeGuard([this] { DslrSettings::instance()->setSavePath(m_save.path()); });

        ImageGalleryScreen* model = openGallery(store());
        model->galleryItemClicked(image(1), false);
        QVERIFY(lqtest::waitFor([&] { return !model->pendingImage() && !m_messages.isEmpty(); },
                                lqtest::scaled(30000), "the failed download to be told"));
        QCOMPARE(m_messages.size(), 1);
        const QPointer<MessageModel> told = m_messages.first();
        QVERIFY(told);
        QVERIFY2(told->message().startsWith(QStringLiteral("A picture could not be saved in the folder\n") + folder
                                            + QLatin1Char('\n') + reason),
                 qPrintable(told->message()));
        // Not copied, but not lost: the camera keeps it on its card.
        QVERIFY2(told->message().contains(
                     QStringLiteral("It was not copied to this computer. It is still on the camera's card.\n")),
                 qPrintable(told->message()));
        QCOMPARE(m_shell.window()->property("displayedMessage").value<QObject*>(), told.data());
        QVERIFY(m_shell.waitForMessageBox());

        model->galleryItemClicked(image(2), false);
        QVERIFY(lqtest::waitFor([&] { return told && told->message().startsWith(QStringLiteral("2 pictures")); },
                                lqtest::scaled(30000), "the second picture to be counted"));
        QCOMPARE(m_messages.size(), 1);
        QVERIFY(image(1)->filePath().isEmpty() && image(2)->filePath().isEmpty());
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList());
    }

    // A download of several pictures into a folder with room for two and a
    // half of them stops at the first one refused: the rest are not fetched
    // from the camera, the one message says how many remain there, and they
    // stay selected; downloading again once there is room goes on with them.
    void fullFolderStopsTheBulkDownload_data()
    {
        QTest::addColumn<bool>("overPtpIp");
        QTest::newRow("USB") << false;
        QTest::newRow("PTP/IP") << true;
    }

    void fullFolderStopsTheBulkDownload()
    {
        QFETCH(bool, overPtpIp);
        if (overPtpIp) {
            reopenOverPtpIp();
            QVERIFY(!QTest::currentTestFailed());
        }
        QTemporaryDir base;
        QVERIFY(base.isValid());
        const QString folder = base.filePath(QStringLiteral("pictures"));
        QVERIFY(QDir().mkpath(folder));
        lqtest::ScratchMount mount;
        QString error;
        QVERIFY2(mount.mount(folder, 4 << 20, false, &error), qPrintable(error));
        DslrSettings::instance()->setSavePath(folder);
        const auto restore = qScopeGuard([this] { DslrSettings::instance()->setSavePath(m_save.path()); });

        ImageGalleryScreen* model = openGallery(store());
        QSignalSpy ended(model, &ImageGalleryScreen::bulkJobFinished);
        for (int i = 0; i < kImages; ++i)
            image(i)->setIsChecked(true);
        // In the order the job takes them: room for the first two and half
        // the third (the file system counts in pages).
        QList<DslrImageObject*> order;
        store()->checkedItems(order);
        QCOMPARE(order.size(), kImages);
        auto pages = [this](DslrImageObject* object) {
            return (m_camera->objectData(object->objectId()).size() + 4095) / 4096 * 4096;
        };
        QVERIFY(pages(order.at(2)) >= 4 * 4096);
        QVERIFY(lqtest::ScratchMount::fillLeaving(folder, pages(order.at(0)) + pages(order.at(1))
                                                              + pages(order.at(2)) / 2 + 4096));
        m_camera->clearLog();
        model->onDownloadMessageResult(nullptr, MSG_YES);
        QVERIFY(lqtest::waitFor([&] { return !ended.isEmpty(); }, lqtest::scaled(60000), "the bulk download"));

        // The two that fitted and the one refused were fetched; nothing more.
        QCOMPARE(fetchedObjects(), (QList<quint32>{order.at(0)->objectId(), order.at(1)->objectId(), order.at(2)->objectId()}));
        for (int i = 0; i < kImages; ++i) {
            const bool saved = i < 2;
            const QString path = QDir(folder).filePath(order.at(i)->fileName());
            QCOMPARE(QFile::exists(path), saved);
            QCOMPARE(order.at(i)->isChecked(), !saved);
        }
        QVERIFY(lqtest::waitFor(
            [&] { return m_messages.size() == 1 && m_messages.first() && m_messages.first()->message().contains("remain"); },
            lqtest::scaled(10000), "the message"));
        const QString told = m_messages.first()->message();
        QVERIFY2(told.startsWith(QStringLiteral("A picture could not be saved in the folder\n") + folder
                                 + QStringLiteral("\nbecause of: no space left on device."))
                     && told.contains(QStringLiteral("The download stopped there: 2 pictures were saved, 3 pictures remain "
                                                     "on the camera, still selected in the gallery.")),
                 qPrintable(told));

        // Room again: the next download goes on with the three left.
        QVERIFY(QFile::remove(QDir(folder).filePath(QStringLiteral("filler.bin"))));
        m_camera->clearLog();
        ended.clear();
        model->onDownloadMessageResult(nullptr, MSG_YES);
        QVERIFY(lqtest::waitFor([&] { return !ended.isEmpty(); }, lqtest::scaled(60000), "the second download"));
        QCOMPARE(fetchedObjects(), (QList<quint32>{order.at(2)->objectId(), order.at(3)->objectId(), order.at(4)->objectId()}));
        for (DslrImageObject* object : qAsConst(order)) {
            QCOMPARE(lqtest::fileBytes(QDir(folder).filePath(object->fileName())),
                     m_camera->objectData(object->objectId()));
            QVERIFY(!object->isChecked());
        }
        QCOMPARE(m_messages.size(), 1);
    }

    void unmountedCardStopsTheBulkDownload_data()
    {
        QTest::addColumn<bool>("overPtpIp");
        QTest::newRow("USB") << false;
        QTest::newRow("PTP/IP") << true;
    }

    // The save folder is a card's mount point, and the card was unmounted:
    // a bare folder stands at its path on the disk beneath. Nothing is
    // fetched or written there, the user is told the folder is not there,
    // and the pictures stay selected; with another card in and the folder
    // chosen again, the next download brings them all.
    void unmountedCardStopsTheBulkDownload()
    {
        QFETCH(bool, overPtpIp);
        if (overPtpIp) {
            reopenOverPtpIp();
            QVERIFY(!QTest::currentTestFailed());
        }
        QTemporaryDir base;
        QVERIFY(base.isValid());
        const QString card = base.filePath(QStringLiteral("card"));
        QVERIFY(QDir().mkpath(card));
        lqtest::ScratchMount mount;
        QString error;
        QVERIFY2(mount.mount(card, 16 << 20, false, &error), qPrintable(error));
        DslrSettings::instance()->setSavePath(card);
        const auto restore = qScopeGuard([this] { DslrSettings::instance()->setSavePath(m_save.path()); });
        mount.unmount();
        QVERIFY(QFileInfo(card).isDir());

        ImageGalleryScreen* model = openGallery(store());
        QSignalSpy ended(model, &ImageGalleryScreen::bulkJobFinished);
        for (int i = 0; i < kImages; ++i)
            image(i)->setIsChecked(true);
        QList<DslrImageObject*> order;
        store()->checkedItems(order);
        QCOMPARE(order.size(), kImages);
        m_camera->clearLog();
        model->onDownloadMessageResult(nullptr, MSG_YES);
        QVERIFY(lqtest::waitFor([&] { return !ended.isEmpty(); }, lqtest::scaled(60000), "the bulk download"));

        QCOMPARE(fetchedObjects(), QList<quint32>());
        QCOMPARE(QDir(card).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList());
        for (DslrImageObject* object : qAsConst(order))
            QVERIFY(object->isChecked());
        QVERIFY(lqtest::waitFor(
            [&] { return m_messages.size() == 1 && m_messages.first() && m_messages.first()->message().contains("remain"); },
            lqtest::scaled(10000), "the message"));
        const QString told = m_messages.first()->message();
        QVERIFY2(told.startsWith(QStringLiteral("The save folder\n") + card
                                 + QStringLiteral("\nis not there (card removed?)."))
                     && told.contains(QStringLiteral("The download stopped there: no picture was saved, %1 pictures "
                                                         "remain on the camera, still selected in the gallery.")
                                          .arg(kImages)),
                 qPrintable(told));

        // Another card in, and the folder chosen again.
        QVERIFY2(mount.mount(card, 16 << 20, false, &error), qPrintable(error));
        DslrSettings::instance()->setSavePath(card);
        m_camera->clearLog();
        ended.clear();
        model->onDownloadMessageResult(nullptr, MSG_YES);
        QVERIFY(lqtest::waitFor([&] { return !ended.isEmpty(); }, lqtest::scaled(60000), "the second download"));
        QCOMPARE(fetchedObjects().size(), kImages);
        for (DslrImageObject* object : qAsConst(order)) {
            QCOMPARE(lqtest::fileBytes(QDir(card).filePath(object->fileName())),
                     m_camera->objectData(object->objectId()));
            QVERIFY(!object->isChecked());
        }
        QCOMPARE(m_messages.size(), 1);
    }

    // The pictures of a bulk download are flushed and named off the
    // camera's threads, the transfer going on meanwhile, and nothing more
    // is asked of the camera for their thumbnails: one that is shown takes
    // its thumbnail from its file. Every picture still ends on the disk
    // whole, named, unchecked, its node pointing at it.
    void picksAreSavedOffTheCameraThread()
    {
        lqtest::enableThumbnailCache();
        diskcalls::watch({m_save.path()});
        const auto stopWatching = qScopeGuard([] { diskcalls::reset(); });
        diskcalls::setCoveredByOneFlush(true);
        ImageGalleryScreen* model = openGallery(store());
        QSignalSpy ended(model, &ImageGalleryScreen::bulkJobFinished);
        // The card's thumbnails as the grid shows them, all but the last
        // picture's.
        for (int i = 0; i < kImages - 1; ++i) {
            DslrImageObject* node = image(i);
            node->thumbPath();
            QVERIFY(lqtest::waitFor([&] { return !node->thumbPath().isEmpty(); }, lqtest::scaled(10000),
                                    "the card's thumbnail"));
        }
        for (int i = 0; i < kImages; ++i)
            image(i)->setIsChecked(true);
        m_camera->clearLog();
        model->onDownloadMessageResult(nullptr, MSG_YES);
        QVERIFY(lqtest::waitFor([&] { return !ended.isEmpty(); }, lqtest::scaled(60000), "the bulk download"));

        QCOMPARE(m_camera->operationCount(0x100A), 0);
        const std::vector<diskcalls::Call> calls = diskcalls::calls();
        QVERIFY(!calls.empty());
        for (const diskcalls::Call& call : calls)
            QVERIFY2(call.thread == QLatin1String("save flusher"),
                     qPrintable(QStringLiteral("%1 flushed on %2").arg(call.path, call.thread)));
        for (int i = 0; i < kImages; ++i) {
            const QByteArray bytes = m_camera->objectData(m_handles.at(i));
            QCOMPARE(lqtest::fileBytes(savedPath(i)), bytes);
            QCOMPARE(image(i)->filePath(), savedPath(i));
            QVERIFY(!image(i)->isChecked());
        }
        // Shown in the grid afterwards, a picture that had no thumbnail yet
        // takes it from its copy, not from the camera.
        m_camera->clearLog();
        DslrImageObject* unseen = image(kImages - 1);
        unseen->thumbPath();
        QVERIFY(lqtest::waitFor([&] { return !unseen->thumbPath().isEmpty(); }, lqtest::scaled(10000),
                                "the grid's thumbnail"));
        QCOMPARE(m_camera->operationCount(0x100A), 0);
        const QString mismatch = lqtest::uprightThumbnailMismatch(unseen->thumbPath(),
                                                                  m_camera->objectData(m_handles.at(kImages - 1)));
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }

    // A card thumbnail the camera could not give this time (it was busy) is
    // not told as "No preview" and is asked again: on the gallery's Refresh,
    // and, left alone, once the thumbnail loader is idle. The camera's own
    // thumbnail then arrives. One the camera gave but that does not decode
    // stays "No preview", also after Refresh.
    void passingThumbnailFailureIsAskedAgain_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("then");
        QTest::newRow("busy camera, Refresh") << QStringLiteral("busy") << QStringLiteral("refresh");
        QTest::newRow("busy camera, idle gallery") << QStringLiteral("busy") << QStringLiteral("idle");
        QTest::newRow("thumbnail that does not decode, Refresh") << QStringLiteral("none")
                                                                 << QStringLiteral("refresh");
    }

    void passingThumbnailFailureIsAskedAgain()
    {
        QFETCH(QString, fault);
        QFETCH(QString, then);
        lqtest::enableThumbnailCache();
        constexpr quint16 kOpGetThumb = 0x100A;
        ImageGalleryScreen* model = openGallery(store());
        QString name = imageName(0);
        QByteArray picture = m_camera->objectData(m_handles.at(0));
        if (fault == QLatin1String("busy")) {
            m_camera->injectFault(SimFault::DeviceBusy, kOpGetThumb, 1);
        } else {
            name = QStringLiteral("BADTHUMB.JPG");
            m_camera->addObject(name, picture, 0x3801, QByteArray("\xFF\xD8\xFF\xE0 not a JPEG", 16));
            model->refreshImages();
            QVERIFY(lqtest::waitFor([&] { return childNamed(store(), name); }, lqtest::scaled(20000),
                                    "the added picture listed"));
        }
        m_camera->clearLog();
        QPointer<DslrImageObject> node = childNamed(store(), name);
        QVERIFY(node);
        const quint32 handle = node->objectId();
        auto thumbRequests = [&] {
            int n = 0;
            for (const SimOpRecord& r : m_camera->operationLog())
                n += r.code == kOpGetThumb && !r.params.isEmpty() && r.params.first() == handle ? 1 : 0;
            return n;
        };
        QVERIFY(node->thumbPath().isEmpty());
        QVERIFY(lqtest::waitFor([&] { return node && !node->thumbPending(); }, lqtest::scaled(20000),
                                "the first thumbnail request's end"));
        QCOMPARE(thumbRequests(), 1);
        if (fault == QLatin1String("none")) {
            if (then == QLatin1String("refresh"))
                model->refreshImages();
            // Longer than a retry would wait, and the listing again.
            QTest::qWait(ThumbRetries::FirstWaitMs + 1000);
            QVERIFY(lqtest::waitFor([&] { return childNamed(store(), name); }, lqtest::scaled(20000), "the listing"));
            node = childNamed(store(), name);
            QVERIFY(node->thumbMissing());
            QVERIFY(node->thumbPath().isEmpty());
            QCOMPARE(thumbRequests(), 1);
            return;
        }
        QVERIFY(!node->thumbMissing());
        QVERIFY(node->thumbWaitsForRetry());
        // A view reads it again only when told; reading now asks nothing.
        QVERIFY(node->thumbPath().isEmpty());
        QCOMPARE(thumbRequests(), 1);
        QSignalSpy told(node.data(), &DslrImageObject::thumbPathChanged);
        if (then == QLatin1String("refresh"))
            model->refreshImages();
        QVERIFY(lqtest::waitFor([&] { return !told.isEmpty(); }, lqtest::scaled(20000), "the thumbnail asked again"));
        // The view bound to it reads it again when told, as here.
        QVERIFY(lqtest::waitFor([&] { return node && !node->thumbPath().isEmpty(); }, lqtest::scaled(20000),
                                "the camera's thumbnail"));
        QVERIFY(!node->thumbMissing());
        QCOMPARE(thumbRequests(), 2);
        const QString mismatch = lqtest::uprightThumbnailMismatch(node->thumbPath(), picture);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }

    // A picture whose data cannot be flushed to the disk is not named and
    // stays checked, and the user is told; the others are saved.
    void failedFlushOfAPickReachesIt()
    {
        diskcalls::watch({m_save.path()});
        const auto stopWatching = qScopeGuard([] { diskcalls::reset(); });
        // Each picture flushed on its own, the third one's flush failing.
        diskcalls::setCoveredByOneFlush(false);
        diskcalls::setFileDataFlushFailsAt(m_camera->objectData(m_handles.at(2)).size());
        ImageGalleryScreen* model = openGallery(store());
        QSignalSpy ended(model, &ImageGalleryScreen::bulkJobFinished);
        for (int i = 0; i < kImages; ++i)
            image(i)->setIsChecked(true);
        model->onDownloadMessageResult(nullptr, MSG_YES);
        QVERIFY(lqtest::waitFor([&] { return !ended.isEmpty(); }, lqtest::scaled(60000), "the bulk download"));
        for (int i = 0; i < kImages; ++i) {
            const bool failed = i == 2;
            QCOMPARE(QFile::exists(savedPath(i)), !failed);
            QCOMPARE(image(i)->isChecked(), failed);
            QCOMPARE(image(i)->filePath().isEmpty(), failed);
        }
        QStringList hidden = QDir(m_save.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
        QCOMPARE(hidden.size(), kImages - 1);
        QVERIFY(lqtest::waitFor([&] { return !m_messages.isEmpty() && m_messages.last(); }, lqtest::scaled(10000),
                                "the message"));
        QVERIFY2(m_messages.last()->message().startsWith(QStringLiteral("A picture could not be saved")),
                 qPrintable(m_messages.last()->message()));
    }

    void downloadQuestionAnswers_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("downloads");
        QTest::newRow("Yes") << "yes" << true;
        QTest::newRow("Enter (10)") << "enter" << true;
        QTest::newRow("No") << "no" << false;
        QTest::newRow("cancel") << "cancel" << false;
    }

    void downloadQuestionAnswers()
    {
        QFETCH(QString, how);
        QFETCH(bool, downloads);

        ImageGalleryScreen* model = openGallery(store());
        QVERIFY(model->getDslrButton(2003)->isVisible());
        QSignalSpy ended(model, &ImageGalleryScreen::bulkJobFinished);
        QSignalSpy bulkFlag(model, &ImageGalleryScreen::isBulkImageDownloadChanged);
        model->getDslrButton(2011)->performButtonPress();
        QCOMPARE(store()->selectionCount(), kImages + 1);
        childNamed(store(), "KEEP_0001.JPG")->setIsChecked(false);
        model->getDslrButton(2003)->performButtonPress();
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages.last()->message(), QStringLiteral("Download 5 images from camera"));
        QCOMPARE(m_messages.last()->buttonMask(), 12);
        QVERIFY(answer(how));

        if (!downloads) {
            QCoreApplication::processEvents();
            QVERIFY(!model->isBulkJobRunning());
            QCOMPARE(store()->selectionCount(), kImages);
            QVERIFY(!QFile::exists(savedPath(0)));
            return;
        }
        QVERIFY(model->isBulkImageDownload());
        QVERIFY(lqtest::waitFor([&] { return !ended.isEmpty(); }, lqtest::scaled(60000), "the bulk download"));
        QVERIFY(!model->isBulkImageDownload());
        QCOMPARE(bulkFlag.count(), 2);
        for (int i = 0; i < kImages; ++i) {
            QCOMPARE(lqtest::fileBytes(savedPath(i)), m_camera->objectData(m_handles.at(i)));
            QCOMPARE(image(i)->filePath(), savedPath(i));
            QVERIFY(!image(i)->isChecked());
        }
        QCOMPARE(store()->selectionCount(), 0);
        // The last object's transfer stays shown; the job's progress is done.
        QVERIFY(model->imageProgress());
        QVERIFY(!static_cast<DslrImageProgress*>(model->bulkProgress())->inProgress());
        QVERIFY(!QFile::exists(QDir(m_save.path()).filePath("KEEP_0001.JPG")));
    }

    // One checked picture is asked about in the singular.
    void oneImageQuestions_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("question");
        QTest::newRow("download") << 2003 << "Download 1 image from camera";
        QTest::newRow("delete") << 2009 << "Delete 1 image";
    }
    void oneImageQuestions()
    {
        QFETCH(int, button);
        QFETCH(QString, question);
        ImageGalleryScreen* model = openGallery(store());
        image(2)->setIsChecked(true);
        model->getDslrButton(button)->performButtonPress();
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages.last()->message(), question);
        QVERIFY(answer(QStringLiteral("no")));
        QVERIFY(m_camera->hasObject(m_handles.at(2)));
        QVERIFY(!QFile::exists(savedPath(2)));
    }

    void cancelAfterTheFirstLeavesTheRestChecked()
    {
        ImageGalleryScreen* model = openGallery(store());
        QSignalSpy ended(model, &ImageGalleryScreen::bulkJobFinished);
        for (int i = 0; i < kImages; ++i)
            image(i)->setIsChecked(true);
        lqtest::SignalLog progressCompleted(static_cast<DslrImageProgress*>(model->bulkProgress()),
                                            &DslrImageProgress::progressCompleted);
        model->onDownloadMessageResult(nullptr, MSG_YES);
        // Asked while the first object is in hand: the job stops after it.
        model->cancelBulkProgress();
        QVERIFY(lqtest::waitFor([&] { return !ended.isEmpty(); }, lqtest::scaled(30000), "the cancelled job"));
        QCOMPARE(progressCompleted.count(), 1);
        int checked = 0;
        int downloaded = 0;
        for (int i = 0; i < kImages; ++i) {
            checked += image(i)->isChecked() ? 1 : 0;
            downloaded += QFile::exists(savedPath(i)) ? 1 : 0;
        }
        QCOMPARE(checked, kImages - 1);
        QCOMPARE(downloaded, 1);
        QVERIFY(!image(0)->isChecked());
    }

    void bulkDeleteOnTheCameraKeepsTheProtected()
    {
        ImageGalleryScreen* model = openGallery(store());
        QSignalSpy ended(model, &ImageGalleryScreen::bulkJobFinished);
        DslrImageObject* keep = childNamed(store(), "KEEP_0001.JPG");
        keep->setIsChecked(true);
        image(0)->setIsChecked(true);
        image(4)->setIsChecked(true);
        model->getDslrButton(2009)->performButtonPress();
        QCOMPARE(m_messages.last()->message(), QStringLiteral("Delete 3 images"));
        answer(QStringLiteral("yes"));
        QVERIFY(lqtest::waitFor([&] { return !ended.isEmpty(); }, lqtest::scaled(30000), "the bulk delete"));
        flushDeferredDeletes();
        QVERIFY(!m_camera->hasObject(m_handles.at(0)));
        QVERIFY(!m_camera->hasObject(m_handles.at(4)));
        QVERIFY(m_camera->hasObject(m_protected));
        QVERIFY(!image(0));
        QVERIFY(!image(4));
        QVERIFY(image(1));
        // Access Denied: still listed, still checked.
        QCOMPARE(childNamed(store(), "KEEP_0001.JPG"), keep);
        QVERIFY(keep->isChecked());
        QCOMPARE(store()->selectionCount(), 1);
    }

    void escapeDuringABulkJobWaitsForIt()
    {
        ImageGalleryScreen* model = openGallery(store());
        QSignalSpy ended(model, &ImageGalleryScreen::bulkJobFinished);
        for (int i = 0; i < kImages; ++i)
            image(i)->setIsChecked(true);
        model->onDownloadMessageResult(nullptr, MSG_YES);
        model->closeImageGallery();
        QVERIFY(model->isBulkJobRunning());
        QVERIFY(!cameraScreenOpened());
        // No second job while it winds down.
        model->onDownloadMessageResult(nullptr, MSG_YES);
        QVERIFY(lqtest::waitFor([&] { return cameraScreenOpened(); }, lqtest::scaled(30000), "the gallery to leave"));
        QCOMPARE(ended.count(), 1);
        int checked = 0;
        for (int i = 0; i < kImages; ++i)
            checked += image(i)->isChecked() ? 1 : 0;
        QVERIFY(checked >= kImages - 1);
    }

    // A download of many pictures reaches the progress panel and the grid
    // in a few changes, not once per picture (each change the window shows
    // costs it a frame), and so does everything else the window's thread
    // hears of the job: however long its thread is held up, the work it is
    // handed (queued calls, to any receiver) stays a handful, it looks up
    // no file for the pictures (the camera's side knows their paths, and
    // that it made no thumbnail of them), and the camera is busy
    // downloading once, from before its first picture is asked for to the
    // job's end. It still ends exact: every picture on the computer byte
    // for byte, unchecked, its node pointing at it, the job's last count
    // and title those of its last picture, whose transfer stays shown. Over
    // USB and over PTP/IP.
    void manyPicturesReachTheWindowInFewCalls_data()
    {
        QTest::addColumn<bool>("overPtpIp");
        QTest::newRow("USB") << false;
        QTest::newRow("PTP/IP") << true;
    }

    void manyPicturesReachTheWindowInFewCalls()
    {
        QFETCH(bool, overPtpIp);
        if (overPtpIp) {
            reopenOverPtpIp();
            QVERIFY(!QTest::currentTestFailed());
        }
        constexpr int kMany = 200;
        const QByteArray bytes = m_camera->objectData(m_camera->addJpeg(QStringLiteral("SEED.JPG"), 160, 120, 3));
        QStringList names;
        for (int i = 0; i < kMany; ++i) {
            names << QStringLiteral("BULK_%1.JPG").arg(i, 4, 10, QLatin1Char('0'));
            // Distinct bytes, so that a picture saved under another's name shows.
            QByteArray picture = bytes;
            picture.append(QByteArray::number(i));
            m_camera->addObject(names.last(), picture, 0x3801);
        }
        store()->refresh();
        QVERIFY(lqtest::waitFor([&] { return childNamed(store(), names.last()) && childNamed(store(), names.first()); },
                                lqtest::scaled(60000), "the listing of the new pictures"));
        ImageGalleryScreen* model = openGallery(store());
        QString lastName;
        for (DslrImageObject* child : store()->itemList()) {
            if (names.contains(child->fileName())) {
                child->setIsChecked(true);
                lastName = child->fileName();
            }
        }
        QCOMPARE(store()->selectionCount(), kMany);

        auto* bulk = static_cast<DslrImageProgress*>(model->bulkProgress());
        lqtest::SignalLog titles(bulk, &DslrImageProgress::progressTitleChanged);
        lqtest::SignalLog shownTransfers(model, &ImageGalleryScreen::imageProgressChanged);
        // What the panel read at each new title, from whatever thread set it.
        struct Seen
        {
            QMutex lock;
            QList<QPair<QString, quint64>> values;
        };
        auto seen = std::make_shared<Seen>();
        QObject context;
        connect(bulk, &DslrImageProgress::progressTitleChanged, &context, [seen, bulk] {
            QMutexLocker locker(&seen->lock);
            seen->values.append({bulk->progressTitle(), bulk->progressCurrent()});
        }, Qt::DirectConnection);
        // The grid's marks change in passes of the event loop: those that
        // come within one pass are drawn in one frame.
        int gridPasses = 0;
        bool inPass = false;
        connect(store(), &DslrImageObject::selectionCountChanged, &context, [&] {
            if (inPass)
                return;
            inPass = true;
            ++gridPasses;
            QTimer::singleShot(0, &context, [&inPass] { inPass = false; });
        });
        QSignalSpy ended(model, &ImageGalleryScreen::bulkJobFinished);
        // The camera's busy marks, each with how many pictures the camera
        // had been asked for by then.
        struct Busy
        {
            QMutex lock;
            QList<QPair<bool, int>> downloading;
        };
        auto busy = std::make_shared<Busy>();
        connect(m_device.data(), &DslrDeviceBase::busyStatusChanged, &context,
                [busy, camera = m_camera](uint before, uint now) {
                    if (!((before ^ now) & DslrDeviceBase::BUSY_DOWNLOAD))
                        return;
                    QMutexLocker locker(&busy->lock);
                    busy->downloading.append({(now & DslrDeviceBase::BUSY_DOWNLOAD) != 0,
                                              camera->operationCount(0x101B)});
                }, Qt::DirectConnection);
        m_camera->clearLog();
        // Work handed to the window's thread from others while the job runs.
        QueuedCallCounter handed;
        qApp->installEventFilter(&handed);
        filelookups::watch(pthread_self());

        model->onDownloadMessageResult(nullptr, MSG_YES);
        // The window's thread is held up while the camera's side downloads
        // every picture, as on a machine too busy to serve it: what the job
        // has for it meanwhile waits in its queue. However long that takes,
        // it must not grow with the pictures.
        QVERIFY(holdWindowThreadUntil(
            [&] {
                QMutexLocker locker(&busy->lock);
                return busy->downloading.size() >= 2;
            },
            lqtest::scaled(240000), "the camera's side to finish the bulk download"));
        QVERIFY(lqtest::waitFor([&] { return !ended.isEmpty(); }, lqtest::scaled(60000), "the bulk download"));
        filelookups::stop();
        qApp->removeEventFilter(&handed);
        // The feed's hop and its last one, the busy mark's two, the job's
        // end, and a few of the camera's and the window's own: a tenth of
        // the pictures at most, where one call a picture is more than all.
        const int bound = kMany / 10;
        const QString shown = QStringLiteral("%1 titles, %2 transfers shown, %3 grid passes (at most %4)")
                                  .arg(titles.count()).arg(shownTransfers.count()).arg(gridPasses).arg(bound);
        QVERIFY2(titles.count() <= bound, qPrintable(shown));
        QVERIFY2(shownTransfers.count() <= bound, qPrintable(shown));
        QVERIFY2(gridPasses <= bound, qPrintable(shown));
        QVERIFY2(handed.count() <= bound,
                 qPrintable(QStringLiteral("%1 queued calls (at most %2): %3")
                                .arg(handed.count()).arg(bound)
                                .arg(handed.receivers().join(QStringLiteral(", ")))));
        qInfo().noquote() << handed.count() << "queued calls:" << handed.receivers().join(QStringLiteral(", "));
        QVERIFY2(filelookups::count() <= 10,
                 qPrintable(QStringLiteral("%1 file look-ups on the window's thread: %2")
                                .arg(filelookups::count())
                                .arg(filelookups::paths().mid(0, 20).join(QStringLiteral(", ")))));
        {
            QMutexLocker locker(&busy->lock);
            // On before the first picture was asked for, off once, at the end.
            QCOMPARE(busy->downloading.size(), 2);
            QCOMPARE(busy->downloading.first(), qMakePair(true, 0));
            QCOMPARE(busy->downloading.last(), qMakePair(false, m_camera->operationCount(0x101B)));
        }
        QVERIFY(!(m_device->busyStatus() & DslrDeviceBase::BUSY_DOWNLOAD));

        // The end is exact.
        for (int i = 0; i < kMany; ++i) {
            DslrImageObject* node = childNamed(store(), names.at(i));
            const QString saved = QDir(m_save.path()).filePath(names.at(i));
            QCOMPARE(node->filePath(), saved);
            QVERIFY(!node->isChecked());
            QByteArray picture = bytes;
            picture.append(QByteArray::number(i));
            QCOMPARE(lqtest::fileBytes(saved), picture);
        }
        QCOMPARE(store()->selectionCount(), 0);
        QCOMPARE(model->imageProgress(), static_cast<QObject*>(childNamed(store(), lastName)->progress()));
        QVERIFY(!bulk->inProgress());
        QList<QPair<QString, quint64>> values;
        {
            QMutexLocker locker(&seen->lock);
            values = seen->values;
        }
        QVERIFY(values.size() >= 2);
        // The last title before the panel was cleared names the last picture, with the full count.
        QCOMPARE(values.last().first, QString());
        QCOMPARE(values.at(values.size() - 2).first, QStringLiteral("Downloading ") + lastName);
        QCOMPARE(values.at(values.size() - 2).second, quint64(kMany));
    }

    // A bulk download stopped short, by the user's Cancel or by the
    // camera's going, says how many pictures it saved and how many remain,
    // and those are the folder's numbers: the saved ones on the disk whole
    // and unchecked, the rest still checked. The camera's going is told in
    // the message of its loss, which then waits to be read, and its card in
    // the gallery offers neither Download nor Delete any more. Over USB,
    // over PTP/IP and through another instance's relay; the stop comes as
    // the picture stopIndex (in the job's order) starts: a Cancel keeps
    // that one, a loss takes it. A camera lost in the first picture, its
    // link stalled for a while before it goes, is told the same way.
    void stoppedDownloadTellsWhatWasSaved_data()
    {
        QTest::addColumn<bool>("overPtpIp");
        // The camera's make over PTP/IP (its own driver); empty: generic.
        QTest::addColumn<QString>("vendor");
        QTest::addColumn<bool>("cameraGoes");
        QTest::addColumn<int>("stopIndex");
        // The camera stops answering in the picture's transfer: when it
        // goes, its whole link falls silent and is declared gone when the
        // silence has lasted too long; when it stays, only its calls go
        // unanswered (its link answers a probe).
        QTest::addColumn<bool>("stalled");
        // Reached through the relay, from a sharing side that runs the
        // camera over USB: "camera", its camera goes or stalls there, and
        // that is told here through the relay link; "link", the relay link
        // itself falls silent (the sharing side stopped), to be declared
        // gone; empty, not through the relay.
        QTest::addColumn<QString>("relay");
        const QString generic;
        const QString direct;
        QTest::newRow("USB, Cancel") << false << generic << false << 6 << false << direct;
        QTest::newRow("USB, camera lost") << false << generic << true << 6 << false << direct;
        QTest::newRow("PTP/IP, Cancel") << true << generic << false << 6 << false << direct;
        QTest::newRow("PTP/IP, camera lost") << true << generic << true << 6 << false << direct;
        QTest::newRow("USB, Cancel in the first") << false << generic << false << 0 << false << direct;
        QTest::newRow("USB, camera lost in the first, stalled") << false << generic << true << 0 << true << direct;
        QTest::newRow("PTP/IP, camera lost in the first") << true << generic << true << 0 << false << direct;
        QTest::newRow("PTP/IP, camera lost in the first, stalled") << true << generic << true << 0 << true << direct;
        QTest::newRow("Nikon PTP/IP, camera lost in the first, stalled")
            << true << "nikon" << true << 0 << true << direct;
        QTest::newRow("Canon PTP/IP, camera lost in the first, stalled")
            << true << "canon" << true << 0 << true << direct;
        QTest::newRow("Nikon PTP/IP, camera lost later, stalled") << true << "nikon" << true << 6 << true << direct;
        QTest::newRow("PTP/IP, camera stops answering in the first") << true << generic << false << 0 << true << direct;
        QTest::newRow("PTP/IP, camera stops answering later") << true << generic << false << 6 << true << direct;
        const QString camera = QStringLiteral("camera");
        QTest::newRow("relay, Cancel in the first") << false << generic << false << 0 << false << camera;
        QTest::newRow("relay, Cancel") << false << generic << false << 6 << false << camera;
        QTest::newRow("relay, camera lost in the first") << false << generic << true << 0 << false << camera;
        QTest::newRow("relay, camera lost in the first, stalled") << false << generic << true << 0 << true << camera;
        QTest::newRow("relay, link lost in the first, stalled")
            << false << generic << true << 0 << true << QStringLiteral("link");
    }

    void stoppedDownloadTellsWhatWasSaved()
    {
        QFETCH(bool, overPtpIp);
        QFETCH(QString, vendor);
        QFETCH(bool, cameraGoes);
        QFETCH(int, stopIndex);
        QFETCH(bool, stalled);
        QFETCH(QString, relay);
        if (overPtpIp) {
            reopenOverPtpIp(vendor);
            QVERIFY(!QTest::currentTestFailed());
        } else if (!relay.isEmpty()) {
            reopenThroughRelay();
            QVERIFY(!QTest::currentTestFailed());
        }
        constexpr int kMany = 12;
        const int kStopAt = stopIndex;
        QStringList names;
        for (int i = 0; i < kMany; ++i) {
            names << QStringLiteral("STOP_%1.JPG").arg(i, 4, 10, QLatin1Char('0'));
            m_camera->addJpeg(names.last(), 640, 480, 40 + i);
        }
        store()->refresh();
        QVERIFY(lqtest::waitFor([&] { return childNamed(store(), names.last()) && childNamed(store(), names.first()); },
                                lqtest::scaled(20000), "the listing of the new pictures"));
        // The camera's card node, which stays when the camera goes.
        const QPointer<DslrImageObject> card = store();
        ImageGalleryScreen* model = openGallery(card);
        for (const QString& name : qAsConst(names))
            childNamed(card, name)->setIsChecked(true);
        QList<DslrImageObject*> order;
        card->checkedItems(order);
        QCOMPARE(order.size(), kMany);
        QList<QPointer<DslrImageObject>> nodes;
        QList<QByteArray> bytes;
        for (DslrImageObject* node : qAsConst(order)) {
            nodes << node;
            bytes << m_camera->objectData(node->objectId());
        }

        // On the camera's thread, as the picture's transfer starts.
        DslrImageProgress* stopAt = order.at(kStopAt)->progress();
        QObject context;
        std::atomic<bool> stopped{false};
        connect(stopAt, &DslrImageProgress::inProgressChanged, &context, [&, model] {
            if (!stopAt->inProgress() || stopped.exchange(true))
                return;
            if (stalled && cameraGoes && overPtpIp) {
                // The whole link falls silent, its probes unanswered too,
                // as when the camera walks out of the Wi-Fi's reach.
                m_server->freeze(lqtest::scaled(120000));
            } else if (stalled && relay == QLatin1String("link")) {
                m_link->fallSilent();
            } else if (stalled) {
                m_camera->injectFault(SimFault::Stall, 0x101B, -1);
            } else if (cameraGoes) {
                m_camera->injectFault(SimFault::Unplug, 0x101B, 1);
            } else {
                model->cancelBulkProgress();
            }
        }, Qt::DirectConnection);
        QPointer<DslrDeviceBase> device = m_device;
        QSignalSpy ended(model, &ImageGalleryScreen::bulkJobFinished);
        m_camera->clearLog();
        model->onDownloadMessageResult(nullptr, MSG_YES);
        QVERIFY(lqtest::waitFor([&] { return !ended.isEmpty(); }, lqtest::scaled(60000), "the bulk download"));
        if (cameraGoes)
            QVERIFY(lqtest::waitFor([&] { return !device; }, lqtest::scaled(20000), "the camera to go"));

        const int saved = cameraGoes || stalled ? kStopAt : kStopAt + 1;
        const int remaining = kMany - saved;
        for (int i = 0; i < kMany; ++i) {
            QVERIFY(nodes.at(i));
            const QString path = QDir(m_save.path()).filePath(nodes.at(i)->fileName());
            if (i < saved) {
                QCOMPARE(lqtest::fileBytes(path), bytes.at(i));
                QVERIFY(!nodes.at(i)->isChecked());
            } else {
                QVERIFY2(!QFile::exists(path), qPrintable(path));
                QVERIFY(nodes.at(i)->isChecked());
            }
        }
        QVERIFY(card);
        QCOMPARE(card->selectionCount(), remaining);

        const QString savedWords = saved == 0 ? QStringLiteral("no picture was saved")
            : saved == 1                      ? QStringLiteral("1 picture was saved")
                                              : QStringLiteral("%1 pictures were saved").arg(saved);
        const QString left =
            QStringLiteral("%1, %2 pictures remain on the camera, still selected in the gallery.").arg(savedWords).arg(remaining);
        QPointer<MessageModel> told;
        QVERIFY(lqtest::waitFor([&] {
            for (const QPointer<MessageModel>& message : qAsConst(m_messages))
                if (message && message->message().contains(left))
                    told = message;
            return !told.isNull();
        }, lqtest::scaled(stalled ? 30000 : 10000), "the message of what was saved"));
        QCOMPARE(m_shell.window()->property("displayedMessage").value<QObject*>(), told.data());
        // Nothing half-fetched stays in the folder, under any name.
        QCOMPARE(QDir(m_save.path()).entryList(QDir::Files | QDir::Hidden).size(), saved);
        if (!cameraGoes && stalled) {
            // Told on its own, once the camera had the time to be declared
            // lost and stayed; waiting to be read.
            QVERIFY2(told->message().startsWith(QStringLiteral("The camera ")), qPrintable(told->message()));
            QVERIFY2(told->message().endsWith(QStringLiteral(" stopped answering during the download.\n"
                                                             "The download stopped there: ") + left),
                     qPrintable(told->message()));
            QCOMPARE(told->timeout(), quint64(0));
            QVERIFY(!model->isCameraGone());
            // Not asked for the pictures after the one it left unanswered.
            QCOMPARE(fetchedObjects().size(), kStopAt + 1);
            return;
        }
        if (!cameraGoes) {
            QVERIFY2(told->message().startsWith(QStringLiteral("The download was cancelled: ") + left),
                     qPrintable(told->message()));
            QVERIFY(!model->isCameraGone());
            QVERIFY(model->getDslrButton(2003)->isEnabled());
            QVERIFY(model->getDslrButton(2009)->isEnabled());
            return;
        }
        // One message for the loss and what it cost, waiting to be read.
        QVERIFY2(told->message().startsWith(QStringLiteral("Connection to the camera ")), qPrintable(told->message()));
        QVERIFY2(told->message().endsWith(QStringLiteral("\nThe download stopped with it: ") + left),
                 qPrintable(told->message()));
        if (relay == QLatin1String("link")) {
            // Judged by the relay link's silence, and said so.
            QVERIFY2(told->message().contains(QStringLiteral(" was lost: it stopped answering (the LQServer sent "
                                                             "nothing for 10 s while the program waited for ")),
                     qPrintable(told->message()));
        }
        QCOMPARE(told->timeout(), quint64(0));

        // The card of the gone camera: still shown, nothing offered.
        QVERIFY(model->isCameraGone());
        QCOMPARE(model->images(), card.data());
        QVERIFY(!model->getDslrButton(2003)->isEnabled());
        QVERIFY(!model->getDslrButton(2009)->isEnabled());
        const int shown = m_messages.size();
        model->getDslrButton(2003)->performButtonPress();
        model->getDslrButton(2009)->performButtonPress();
        model->onDownloadMessageResult(nullptr, MSG_YES);
        model->onDeleteMessageResult(nullptr, MSG_YES);
        QVERIFY(!model->isBulkJobRunning());
        QCOMPARE(m_messages.size(), shown);
        QVERIFY(card);
        QCOMPARE(card->selectionCount(), remaining);
    }

    void unplugDuringABulkJob()
    {
        ImageGalleryScreen* model = openGallery(store());
        QSignalSpy ended(model, &ImageGalleryScreen::bulkJobFinished);
        QPointer<DslrImageObject> last = image(kImages - 1);
        for (int i = 0; i < kImages; ++i)
            image(i)->setIsChecked(true);
        QPointer<DslrDeviceBase> device = m_device;
        model->onDownloadMessageResult(nullptr, MSG_YES);
        QVERIFY(m_usb->unplug());
        QVERIFY(lqtest::waitFor([&] { return !ended.isEmpty(); }, lqtest::scaled(60000), "the job to end"));
        QVERIFY(lqtest::waitForCamerasGone(DslrDeviceManager::instance()));
        QVERIFY(lqtest::waitFor([&] { return !device; }, lqtest::scaled(20000), "the camera to go"));
        QVERIFY(!model->isBulkImageDownload());
        QVERIFY(!model->isBulkJobRunning());
        // The camera's nodes stay; what was not downloaded stays checked.
        QVERIFY(last);
        QVERIFY(last->isChecked());
        QVERIFY(!QFile::exists(savedPath(kImages - 1)));
        // The gallery still answers.
        model->closeImageGallery();
        QVERIFY(cameraScreenOpened());
    }
};

LQ_TEST_MAIN(TestGalleryCamera)
#include "tst_gallerycamera.moc"
