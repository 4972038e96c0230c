// What the capture path does once a picture could not be saved, on the
// recording FakeCamera: a bracketing series holds its next step until the
// shutter button goes on with it, a single picture is still taken, and the
// sound trigger pauses until the folder takes pictures again; each told
// once, with the camera and the reason.

#include "lqtest.h"

#include "automation/dslrcustombracketing.h"
#include "core/dslrsettings.h"
#include "device/dslrdevicesettings.h"
#include "fakecamera.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

class TestSavePause : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void bracketingHoldsItsNextStep();
    void singlePictureIsStillTaken();
    void soundTriggerPausesUntilTheFolderTakesPictures();

private:
    std::unique_ptr<FakeCamera> m_camera;
};

void TestSavePause::init()
{
    m_camera.reset(new FakeCamera);
    m_camera->initialize();
    QVERIFY(m_camera->isInitialized());
    m_camera->setProductName(QStringLiteral("D850"));
    m_camera->customBracketing()->readSettings(QJsonObject{
        {"bktSettings", QJsonObject{{"bktUnderCount", 2}, {"bktOverCount", 2}, {"bktEvStep", 3}, {"bktOrder", 0}}}});
}

void TestSavePause::cleanup()
{
    m_camera.reset();
}

void TestSavePause::bracketingHoldsItsNextStep()
{
    DslrCustomBracketing* engine = m_camera->customBracketing();
    engine->setEnabled(true);
    QSignalSpy notices(m_camera.get(), &DslrDeviceBase::sequenceNotice);
    m_camera->holdExposures = true;
    m_camera->performCapture(0, false);
    QVERIFY(lqtest::waitFor([&] { return m_camera->releases().size() == 1; }, lqtest::scaled(5000), "first step"));
    m_camera->reportPictureNotSaved(QStringLiteral("DSC_0001.JPG"), QStringLiteral("No space left on device"));
    m_camera->finishHeldExposure();
    QVERIFY(lqtest::waitFor([&] { return notices.size() == 1; }, lqtest::scaled(5000), "the notice"));
    QTest::qWait(200);
    // Held: no second release, the series still under way.
    QCOMPARE(m_camera->releases().size(), 1);
    QVERIFY(engine->isStarted());
    const QString text = notices.at(0).at(0).toString();
    QVERIFY2(text.startsWith(QStringLiteral("Bracketing on D850 paused before its next picture"))
                 && text.contains(QStringLiteral("No space left on device")) && text.contains("\"Go on\""),
             qPrintable(text));

    // The shutter button goes on with the held step and the rest follow.
    m_camera->holdExposures = false;
    m_camera->performCapture(0, false);
    QVERIFY(lqtest::waitFor([&] { return m_camera->releases().size() == 2; }, lqtest::scaled(5000), "held step"));
    m_camera->finishHeldExposure();
    QVERIFY(lqtest::waitFor([&] { return m_camera->releases().size() == 5 && !engine->isStarted(); },
                            lqtest::scaled(5000), "the rest of the series"));
    QCOMPARE(notices.size(), 1);
    // Each step once: the held one was not shot twice.
    QList<int> shutters;
    for (const auto& release : m_camera->releases())
        shutters.append(release.shutter.toInt());
    QCOMPARE(QSet<int>(shutters.begin(), shutters.end()).size(), 5);
}

void TestSavePause::singlePictureIsStillTaken()
{
    QSignalSpy notices(m_camera.get(), &DslrDeviceBase::sequenceNotice);
    m_camera->reportPictureNotSaved(QStringLiteral("DSC_0001.JPG"), QStringLiteral("No space left on device"));
    m_camera->performCapture(0, false);
    QVERIFY(lqtest::waitFor([&] { return m_camera->releases().size() == 1 && !m_camera->isPerformingCapture(); },
                            lqtest::scaled(5000), "the picture"));
    QCOMPARE(notices.size(), 0);
}

void TestSavePause::soundTriggerPausesUntilTheFolderTakesPictures()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = QDir(dir.path()).filePath(QStringLiteral("pictures"));
    DslrSettings::instance()->setSavePath(folder);
    QCOMPARE(DslrSettings::instance()->savePath(), folder);
    // A file in the folder's place: no picture can go there.
    QVERIFY(QDir(folder).removeRecursively());
    QFile file(folder);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QSignalSpy notices(m_camera.get(), &DslrDeviceBase::sequenceNotice);
    QSignalSpy lines(m_camera.get(), &DslrDeviceBase::statusMessage);
    m_camera->deviceSettings()->setAudioCaptureEnabled(true);
    QVERIFY(m_camera->soundTriggerMayCapture());
    m_camera->reportPictureNotSaved(QStringLiteral("DSC_0002.JPG"), QStringLiteral("Read-only file system"));
    QVERIFY(!m_camera->soundTriggerMayCapture());
    // Paused, not switched off, and told once however many sounds come.
    QVERIFY(m_camera->deviceSettings()->audioCaptureEnabled());
    QVERIFY(!m_camera->soundTriggerMayCapture());
    QVERIFY(!m_camera->soundTriggerMayCapture());
    QCOMPARE(notices.size(), 1);
    const QString text = notices.at(0).at(0).toString();
    QVERIFY2(text.startsWith(QStringLiteral("The sound trigger on D850 paused before its next picture"))
                 && text.contains(QStringLiteral("Read-only file system")) && text.contains(QStringLiteral("by itself")),
             qPrintable(text));
    // The folder can take pictures: the next sound releases, and says so.
    lines.clear();
    // The user puts the folder back (the program never makes it again).
    QVERIFY(QFile::remove(folder));
    QVERIFY(QDir().mkdir(folder));
    QVERIFY(m_camera->soundTriggerMayCapture());
    QVERIFY(m_camera->soundTriggerMayCapture());
    QCOMPARE(notices.size(), 1);
    bool told = false;
    for (const QList<QVariant>& line : lines)
        told = told || line.value(0).toString().contains(QStringLiteral("The sound trigger on D850 goes on"));
    QVERIFY(told);
}

LQ_TEST_MAIN_CORE(TestSavePause)
#include "tst_savepause.moc"
