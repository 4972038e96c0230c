// A capture that could not be saved says "Not saved on the computer" on
// every card that shows it: its card in the capture History strip, its cell
// in the gallery's History folder and, when the picture stays on the
// camera's card, its cell there. The save is made to fail for real, by the
// save folder removed under a simulated camera, on every link: the generic
// camera over USB, a Nikon and a Canon over PTP/IP, the Sony over Wi-Fi, and
// a USB Nikon shared by the relay. The folder goes either before the capture
// (a Nikon keeps that picture on its card) or as the picture starts coming
// over. The views are the application's own, in a real QML engine. Runs
// under umockdev-wrapper.

#include "../qml/qmlharness.h"
#include "../sony/sonytestcamera.h"
#include "camerarun.h"
#include "lqtest.h"
#include "relayshare.h"
#include "usbcamerafixture.h"

#include "core/dslrsettings.h"
#include "device/dslrbuffer.h"
#include "device/dslrdevicesettings.h"
#include "image/dslrimagemanager.h"
#include "image/dslrimageobject.h"
#include "image/dslrimageprogress.h"
#include "ptp/canon/ptpdevicecanon.h"
#include "ptp/nikon/ptpdevicenikon.h"
#include "ptp/ptpcommand.h"
#include "ptp/ptpcommunicatornetwork.h"
#include "ptp/ptpcommunicatorptpip.h"
#include "ptp/ptpdevicebase.h"
#include "ptp/ptprelayframe.h"
#include "sony/sonyrpcdevice.h"

#include "simcamera.h"
#include "simptpipserver.h"
#include "simsony.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <memory>

using namespace lqsim;

// Loading the views pulls in the software GL driver, which keeps a few
// allocations until exit; they are not ours to free.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\nleak:libLLVM\nleak:libxcb-glx\nleak:libGLX_mesa\n";
}

namespace {

const char* const kGridHost = R"QML(
import QtQuick 2.4
import "qrc:/qml/qml/image"
Item {
    property int itemRow: 0
    property int itemColumn: 0
    width: 600
    height: 420
    GalleryControl {
        objectName: "grid"
        anchors.fill: parent
    }
}
)QML";

const QString kWords = QStringLiteral("Not saved on the computer");

} // namespace

class TestNotSavedCards : public QObject
{
    Q_OBJECT

private:
    lqtest::UsbCameraFixture m_fx;
    std::unique_ptr<qmlharness::Window> m_window;
    std::unique_ptr<lqtest::QmlWarnings> m_warnings;
    // The network cameras and the relay's two ends.
    std::unique_ptr<SimCamera> m_ipCamera;
    std::unique_ptr<SimPtpIpServer> m_ipServer;
    std::unique_ptr<SimSony> m_sony;
    lqtest::CameraRun m_run;
    lqtest::CameraRunOf<SonyRpcDevice> m_sonyRun;
    std::unique_ptr<lqtest::RelayShare> m_share;
    DslrImageProgress m_progress;
    QString m_folder;

    // The camera of the row, opened on its link; null (with a failure) when
    // it did not initialise.
    DslrDeviceBase* open(const QString& link)
    {
        if (link == QLatin1String("usb")) {
            if (!m_fx.open(SimPersonality::generic(), [](PtpCommunicatorUsb* t) { return new PtpDeviceBase(t); }))
                return nullptr;
            return m_fx.run().device();
        }
        if (link == QLatin1String("sony")) {
            m_sony = std::make_unique<SimSony>();
            if (!m_sony->start())
                return nullptr;
            const QString name = QStringLiteral("DSC00001.JPG");
            m_sony->setPostview(name, QByteArray(40000, 'p'));
            m_sony->setPictureUrls({m_sony->postviewUrl(name)});
            return sonytest::startSonyCamera(*m_sony, m_sonyRun) ? m_sonyRun.device() : nullptr;
        }
        if (link == QLatin1String("relay")) {
            // Another instance's USB Nikon, reached only through its relay.
            if (!m_fx.open(SimPersonality::nikon(0x0430), [](PtpCommunicatorUsb* t) { return new PtpDeviceNikon(t); }))
                return nullptr;
            m_share = std::make_unique<lqtest::RelayShare>();
            lqtest::CameraRun* shared = &m_fx.run();
            if (!m_share->start([shared] { return shared->device(); }))
                return nullptr;
            auto* relay = new PtpCommunicatorNetwork(QStringLiteral("127.0.0.1"), m_share->port());
            if (!lqtest::startTransport(relay, QStringLiteral("PTP network communicator"), 10000,
                                        QStringLiteral("the relay greeting")))
                return nullptr;
            const SimPersonality& p = m_fx.camera()->personality();
            PtpCommand request(PtpRelayFrame::RequestOpen);
            request.addParam(p.usbVendorId).addParam(p.usbProductId);
            if (!relay->execute(&request) || !request.isResponseOk())
                return nullptr;
            relay->setUsbIds(p.usbVendorId, p.usbProductId);
            return start(new PtpDeviceNikon(relay));
        }
        const bool nikon = link == QLatin1String("nikon");
        m_ipCamera = std::make_unique<SimCamera>(nikon ? SimPersonality::nikon(0x0430) : SimPersonality::canon());
        m_ipServer = std::make_unique<SimPtpIpServer>(m_ipCamera.get());
        if (!m_ipServer->start(0, QHostAddress::LocalHost))
            return nullptr;
        auto* transport = new PtpCommunicatorPtpIp(QStringLiteral("127.0.0.1"), m_ipServer->port());
        transport->setUsbIds(m_ipCamera->personality().usbVendorId, m_ipCamera->personality().usbProductId);
        if (!lqtest::startTransport(transport, QStringLiteral("ptpip communicator"), 10000,
                                    QStringLiteral("the PTP/IP transport")))
            return nullptr;
        return start(nikon ? static_cast<DslrDeviceBase*>(new PtpDeviceNikon(transport))
                           : static_cast<DslrDeviceBase*>(new PtpDeviceCanon(transport)));
    }
    DslrDeviceBase* start(DslrDeviceBase* device)
    {
        if (!m_run.start(device, 30000, QStringLiteral("the camera to initialise")) || !m_run.initialised())
            return nullptr;
        return m_run.device();
    }

    // The picture's node in the History once it is there and marked.
    static DslrImageObject* notSavedNode(const QUuid& cameraId)
    {
        DslrImageObject* history = DslrImageManager::instance()->cameraHistoryFolder(cameraId);
        if (!history || history->imageObjectType() != DslrImageObject::OBJ_HISTORY)
            return nullptr;
        for (DslrImageObject* item : history->itemList())
            if (item->imageObjectType() == DslrImageObject::OBJ_IMAGE && item->notSaved())
                return item;
        return nullptr;
    }
    // The node of the same camera object in one of the camera's stores.
    static DslrImageObject* cardNode(const QUuid& cameraId, quint32 objectId)
    {
        DslrImageObject* camera = DslrImageManager::instance()->cameraFolder(cameraId);
        if (!camera || objectId == 0)
            return nullptr;
        for (DslrImageObject* child : camera->itemList())
            if (child->imageObjectType() == DslrImageObject::OBJ_STORE)
                if (DslrImageObject* node = child->findObject(objectId))
                    return node;
        return nullptr;
    }

    // Every item at or below `root` with this object name, through the
    // visual tree (the views' delegates have no QObject parent there).
    static void collect(QQuickItem* root, const QString& name, QList<QQuickItem*>* found)
    {
        if (root->objectName() == name)
            found->append(root);
        for (QQuickItem* child : root->childItems())
            collect(child, name, found);
    }
    static QQuickItem* first(QQuickItem* root, const QString& name)
    {
        QList<QQuickItem*> found;
        collect(root, name, &found);
        return found.value(0);
    }

    // Whether the label named `word` among the items named `holder` whose
    // `role` property is `entry` shows the words; waits (bounded) for it.
    bool saysNotSaved(QQuickItem* root, const QString& holder, const char* role, const QString& word,
                      DslrImageObject* entry, const QString& where)
    {
        QQuickItem* label = nullptr;
        const bool shown = lqtest::waitFor([&] {
            label = nullptr;
            QList<QQuickItem*> holders;
            collect(root, holder, &holders);
            for (QQuickItem* item : qAsConst(holders)) {
                if (qvariant_cast<QObject*>(item->property(role)) == static_cast<QObject*>(entry))
                    label = first(item, word);
            }
            return label && label->isVisible() && label->width() > 0 && label->height() > 0;
        }, lqtest::scaled(10000), QStringLiteral("the words on %1").arg(where));
        if (!shown)
            return false;
        if (label->property("text").toString() != kWords) {
            QTest::qFail(qPrintable(QStringLiteral("%1 says \"%2\"").arg(where, label->property("text").toString())),
                         __FILE__, __LINE__);
            return false;
        }
        return true;
    }

    QQuickItem* grid()
    {
        QQmlComponent component(&m_window->engine());
        component.setData(kGridHost, QUrl(QStringLiteral("qrc:/harness/NotSavedGrid.qml")));
        auto* host = qobject_cast<QQuickItem*>(component.create(m_window->engine().contextForObject(m_window->root())));
        if (!host)
            return nullptr;
        host->setParentItem(m_window->root());
        return first(host, QStringLiteral("grid"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(lqtest::UsbCameraFixture::prepareProcess(), "run this test under umockdev-wrapper");
        m_window = std::make_unique<qmlharness::Window>(QSize(1280, 720));
        QVERIFY(m_window->ready());
        m_warnings = std::make_unique<lqtest::QmlWarnings>(&m_window->engine());
    }

    void init()
    {
        QVERIFY(m_fx.init());
        m_folder = QDir(m_fx.saveFolder()).filePath(QStringLiteral("shots"));
        QVERIFY(QDir().mkdir(m_folder));
        DslrSettings::instance()->setSavePath(m_folder);
        QCOMPARE(DslrSettings::instance()->savePath(), m_folder);
    }

    void cleanup()
    {
        m_window->clear();
        if (DslrDeviceBase* device = m_run.device())
            device->setImageProgress(nullptr);
        QVERIFY(m_run.stop());
        QVERIFY(m_sonyRun.stop());
        if (m_share)
            QVERIFY(m_share->stop());
        m_share.reset();
        m_ipServer.reset();
        m_ipCamera.reset();
        m_sony.reset();
        if (DslrDeviceBase* device = m_fx.run().device())
            device->setImageProgress(nullptr);
        QVERIFY(m_fx.cleanup());
        disconnect(&m_progress, nullptr, nullptr, nullptr);
        QVERIFY2(m_warnings->isEmpty(), qPrintable(m_warnings->messages().join('\n')));
    }

    void notSavedCaptureSaysSoOnEveryCard_data()
    {
        QTest::addColumn<QString>("link");
        // Whether the folder goes before the capture, or as the picture
        // starts coming over.
        QTest::addColumn<bool>("goneBefore");
        // Whether the picture stays on the camera's card, shown there too.
        QTest::addColumn<bool>("onCard");
        QTest::newRow("USB, folder gone before") << "usb" << true << true;
        QTest::newRow("USB, folder gone during") << "usb" << false << true;
        QTest::newRow("Nikon PTP/IP, folder gone before") << "nikon" << true << true;
        QTest::newRow("Nikon PTP/IP, folder gone during") << "nikon" << false << false;
        QTest::newRow("Canon PTP/IP, folder gone during") << "canon" << false << false;
        QTest::newRow("Sony Wi-Fi, folder gone before") << "sony" << true << false;
        QTest::newRow("relay, folder gone before") << "relay" << true << true;
        QTest::newRow("relay, folder gone during") << "relay" << false << false;
    }

    void notSavedCaptureSaysSoOnEveryCard()
    {
        QFETCH(QString, link);
        QFETCH(bool, goneBefore);
        QFETCH(bool, onCard);
        DslrDeviceBase* device = open(link);
        QVERIFY(device);
        QVERIFY(lqtest::waitFor([device] { return device->deviceSettings(); }, lqtest::scaled(5000),
                                "the camera's options"));
        // Every picture is meant for the computer.
        device->deviceSettings()->setCaptureToSdram(true);
        const QUuid cameraId = device->deviceId();
        const QString folder = m_folder;
        if (goneBefore) {
            QVERIFY(QDir(folder).removeRecursively());
        } else {
            // On the camera's thread, as the transfer starts.
            connect(&m_progress, &DslrImageProgress::inProgressChanged, &m_progress, [this, folder] {
                if (m_progress.inProgress())
                    QDir(folder).removeRecursively();
            }, Qt::DirectConnection);
            device->setImageProgress(&m_progress);
        }
        device->performCapture(0);
        DslrImageObject* entry = nullptr;
        QVERIFY(lqtest::waitFor([&] { return (entry = notSavedNode(cameraId)) != nullptr; }, lqtest::scaled(30000),
                                "the capture in the History, not saved"));
        const QPointer<DslrImageObject> guarded(entry);
        // Nothing was written where the folder was, nor the folder made
        // again.
        QVERIFY(!QFileInfo::exists(folder));

        // The capture History strip, over the camera's History.
        QVariantMap buttons;
        buttons.insert(QStringLiteral("cameraHistoryFolder"),
                       QVariant::fromValue<QObject*>(DslrImageManager::instance()->cameraHistoryFolder(cameraId)));
        QVariantMap model;
        model.insert(QStringLiteral("deviceButtons"), buttons);
        QVariantMap strip;
        strip.insert(QStringLiteral("width"), 1200);
        strip.insert(QStringLiteral("height"), 300);
        QQuickItem* history = m_window->show(QStringLiteral("qrc:/qml/qml/components/CameraHistoryOsdComponent.qml"),
                                             strip);
        QVERIFY(history);
        // Handed over after it is made, as the camera screen hands it.
        QVERIFY(history->setProperty("osdModel", QVariant(model)));
        QVERIFY(saysNotSaved(history, QStringLiteral("historyCard"), "entry", QStringLiteral("historyNotSaved"), entry,
                             QStringLiteral("the History strip's card")));
        delete history;

        // The gallery's History folder.
        QQuickItem* cells = grid();
        QVERIFY(cells);
        QVERIFY(QMetaObject::invokeMethod(cells, "setImageObject",
                                          Q_ARG(QVariant, QVariant::fromValue<QObject*>(
                                                              DslrImageManager::instance()->cameraHistoryFolder(cameraId)))));
        QVERIFY(guarded);
        QVERIFY(saysNotSaved(cells, QStringLiteral("galleryCell"), "imgData", QStringLiteral("galleryNotSaved"), entry,
                             QStringLiteral("the History folder's cell")));

        // The camera card's cell, where the picture stays.
        DslrImageObject* card = nullptr;
        if (onCard) {
            QVERIFY(lqtest::waitFor([&] { return (card = cardNode(cameraId, entry->objectId())) != nullptr; },
                                    lqtest::scaled(10000), "the picture among the card's"));
            QVERIFY(QMetaObject::invokeMethod(cells, "setImageObject",
                                              Q_ARG(QVariant, QVariant::fromValue<QObject*>(card->parentFolder()))));
            QVERIFY(saysNotSaved(cells, QStringLiteral("galleryCell"), "imgData", QStringLiteral("galleryNotSaved"),
                                 card, QStringLiteral("the card's cell")));
        } else {
            QVERIFY(!cardNode(cameraId, entry->objectId()));
        }
        QVERIFY(m_window->window().grabWindow().save(
            lqtest::screenshotPath(QStringLiteral("not-saved-%1-%2.png").arg(link, goneBefore ? "before" : "during"))));
    }
};

LQ_TEST_MAIN(TestNotSavedCards)
#include "tst_notsavedcards.moc"
