// The pictures of capture sequences in the application's real window over
// the simulated Nikon on the USB testbed, with image review on: every frame
// of an interval run and every step of a custom-bracketing series comes to
// the save folder byte for byte as the card holds it, just as a single
// capture's picture does; while a sequence runs no review covers the screen
// and the interval timer's progress stays in sight; a single capture's
// review opens only once its picture is on the computer, never on an empty
// black screen. Runs under umockdev-wrapper.

#include "lqtest.h"
#include "windowcamera.h"

#include "automation/dslrcustombracketing.h"
#include "automation/dslrintervaltimer.h"
#include "camera/dslrdevicebuttons.h"
#include "core/dslrsettings.h"
#include "device/dslrdevicebase.h"
#include "image/dslrimageobject.h"
#include "image/imagegalleryscreen.h"
#include "shell/dslrbuttonmodel.h"
#include "shell/screenmanager.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QQuickItem>
#include <QScopeGuard>
#include <QSet>

#include <functional>
#include <memory>

using namespace lqsim;

class TestSequencePicturesUsb : public QObject
{
    Q_OBJECT

private:
    lqtest::WindowCamera m_cam;
    // What each screen opened since the test began looked like as it came.
    QStringList m_screensOpened;
    QStringList m_emptyReviews;
    // Called on every look while a test waits for pictures.
    std::function<void()> m_onPoll;

    DslrDeviceBase* device() const { return m_cam.device(); }
    void onDevice(const std::function<void()>& call)
    {
        QMetaObject::invokeMethod(device(), call, Qt::BlockingQueuedConnection);
    }

    // The card's pictures by name, with their bytes.
    QMap<QString, QByteArray> cardPictures() const
    {
        QMap<QString, QByteArray> pictures;
        for (quint32 handle : m_cam.camera()->fileHandles()) {
            const SimObject* object = m_cam.camera()->store().object(handle);
            if (object && object->name.endsWith(QLatin1String(".JPG")))
                pictures.insert(object->name, m_cam.camera()->objectData(handle));
        }
        return pictures;
    }
    QStringList savedNames() const
    {
        return QDir(m_cam.saveFolder()).entryList({QStringLiteral("*.JPG")}, QDir::Files, QDir::Name);
    }
    // Waits until every picture the card gained since `before` is in the save
    // folder, then compares each with the card's bytes.
    bool picturesSaved(const QStringList& before, int expected)
    {
        QStringList added;
        if (!lqtest::waitFor([&] {
                if (m_onPoll)
                    m_onPoll();
                added = cardPictures().keys();
                for (const QString& name : before)
                    added.removeAll(name);
                if (added.size() < expected)
                    return false;
                for (const QString& name : added) {
                    if (!savedNames().contains(name))
                        return false;
                }
                return true;
            }, lqtest::scaled(30000), QStringLiteral("%1 pictures in the save folder").arg(expected))) {
            qInfo().noquote() << "on the card:" << cardPictures().keys().join(QLatin1Char(' '))
                              << "saved:" << savedNames().join(QLatin1Char(' '));
            return false;
        }
        if (added.size() != expected) {
            QTest::qFail(qPrintable(QStringLiteral("the card gained %1").arg(added.join(QLatin1Char(' ')))),
                         __FILE__, __LINE__);
            return false;
        }
        const QMap<QString, QByteArray> card = cardPictures();
        for (const QString& name : added) {
            QFile file(QDir(m_cam.saveFolder()).filePath(name));
            // The file is written under a temporary name and renamed whole.
            if (!file.open(QIODevice::ReadOnly) || file.readAll() != card.value(name)) {
                QTest::qFail(qPrintable(name + QStringLiteral(" differs from the card's file")), __FILE__, __LINE__);
                return false;
            }
        }
        return true;
    }
    bool backToCameraScreen()
    {
        // A gallery left on its picture first goes back to its grid.
        return lqtest::waitFor([&] {
            if (auto* gallery = qobject_cast<ImageGalleryScreen*>(m_cam.window()->currentScreen()))
                gallery->closeImageGallery();
            return m_cam.cameraScreen() && m_cam.buttons();
        }, lqtest::scaled(10000), "the camera screen again");
    }
    bool cameraIdle()
    {
        return lqtest::waitFor([&] { return device() && device()->busyStatus() == 0; }, lqtest::scaled(20000),
                               "the camera idle");
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_cam.load());
        DslrSettings::instance()->setImageReview(true);
        DslrSettings::instance()->setShowCaptureHistory(true);
        QVERIFY(m_cam.plug(SimPersonality::nikon(0x0430)));
        connect(m_cam.window(), &ScreenManager::showScreen, this, [this](UiButtonBase* screen) {
            auto* gallery = qobject_cast<ImageGalleryScreen*>(screen);
            DslrImageObject* shown = gallery ? gallery->displayedImage() : nullptr;
            m_screensOpened << (shown ? shown->fileName() : QStringLiteral("a screen without a picture"));
            // A review is a gallery opened on a picture that is already here.
            if (gallery && (!shown || shown->filePath().isEmpty()))
                m_emptyReviews << (shown ? shown->fileName() : QStringLiteral("nothing"));
        });
    }

    void init()
    {
        m_screensOpened.clear();
        m_emptyReviews.clear();
    }

    void cleanup()
    {
        QVERIFY(backToCameraScreen());
        QVERIFY(m_cam.noWarnings());
    }

    void cleanupTestCase()
    {
        QVERIFY(m_cam.unload());
    }

    void singleCaptureReviewedOnceSaved()
    {
        const QStringList before = cardPictures().keys();
        m_cam.buttons()->getDslrButton(3)->performButtonPress();
        QVERIFY(picturesSaved(before, 1));
        QVERIFY(lqtest::waitFor([&] { return !m_screensOpened.isEmpty(); }, lqtest::scaled(10000), "the review"));
        QCOMPARE(m_emptyReviews, QStringList());
        auto* gallery = qobject_cast<ImageGalleryScreen*>(m_cam.window()->currentScreen());
        QVERIFY(gallery);
        QVERIFY(gallery->displayedImage());
        QVERIFY(cameraIdle());
    }

    void intervalRunFramesSavedProgressInSight()
    {
        // The interval timer's dialog, as its button opens it.
        m_cam.buttons()->getDslrButton(17)->performButtonPress();
        QQuickItem* frameText = nullptr;
        QVERIFY(lqtest::waitFor([&] {
            frameText = m_cam.item(QStringLiteral("statusFrameText"));
            return m_cam.item(QStringLiteral("startBtn")) != nullptr;
        }, lqtest::scaled(10000), "the interval-timer dialog"));
        DslrIntervalTimer* timer = device()->intervalTimer();
        timer->setInterval(2000);
        timer->setFrameCount(3);
        // The run's clock stands still in frame 2 until the test has seen
        // the dialog show it: on a slow machine the two seconds could pass
        // between two looks. Otherwise it runs as the wall's clock does.
        struct FrameTwoClock
        {
            QMutex lock;
            bool seen = false;
            qint64 frozen = -1;
            qint64 offset = 0;
        };
        const auto clock = std::make_shared<FrameTwoClock>();
        timer->setClock([clock, timer] {
            QMutexLocker locker(&clock->lock);
            const qint64 wall = QDateTime::currentMSecsSinceEpoch();
            if (!clock->seen && timer->currentFrame() == 2) {
                if (clock->frozen < 0)
                    clock->frozen = wall - clock->offset;
                return clock->frozen;
            }
            return wall - clock->offset;
        });
        auto frameTwoSeen = [clock] {
            QMutexLocker locker(&clock->lock);
            if (!clock->seen && clock->frozen >= 0)
                clock->offset = QDateTime::currentMSecsSinceEpoch() - clock->frozen;
            clock->seen = true;
        };
        auto wallClockAgain = qScopeGuard([timer] { timer->setClock(nullptr); });
        const QStringList before = cardPictures().keys();
        const QStringList savedBefore = savedNames();
        QVERIFY(m_cam.click(m_cam.item(QStringLiteral("startBtn"))));
        QVERIFY(lqtest::waitFor([&] { return timer->isStarted(); }, lqtest::scaled(5000), "the run"));

        // Through the whole run the camera screen stays with the dialog on
        // it, and the dialog counts the frames.
        // The window is kept once two frames are saved, or as a review
        // opens over it.
        bool grabbed = false;
        m_onPoll = [&] {
            if (!grabbed && (!m_screensOpened.isEmpty() || savedNames().size() >= savedBefore.size() + 2))
                grabbed = m_cam.grab(QStringLiteral("sequence-interval-run.png"));
        };
        // The dialog's frame count shows once the run has begun; from then
        // on until the run ends it never leaves the screen.
        QVERIFY(lqtest::waitFor([&] {
            frameText = m_cam.item(QStringLiteral("statusFrameText"));
            return !timer->isStarted() || (m_cam.cameraScreen() && frameText && frameText->isVisible());
        }, lqtest::scaled(5000), "the frame count shown"));
        QStringList hidden;
        QSet<QString> framesShown;
        QVERIFY(lqtest::waitFor([&] {
            m_onPoll();
            if (!timer->isStarted())
                return true;
            frameText = m_cam.item(QStringLiteral("statusFrameText"));
            if (!m_cam.cameraScreen() || !frameText || !frameText->isVisible())
                hidden << QStringLiteral("frame %1").arg(timer->currentFrame());
            else
                framesShown.insert(frameText->property("text").toString());
            if (framesShown.contains(QStringLiteral("2")))
                frameTwoSeen();
            return false;
        }, lqtest::scaled(30000), "the run to end"));
        const bool saved = picturesSaved(before, 3);
        m_onPoll = nullptr;
        QVERIFY(saved);
        QVERIFY(cameraIdle());
        QVERIFY(lqtest::waitForLayout(m_cam.window()));
        QCOMPARE(hidden, QStringList());
        // The last frame, which comes after the run has ended, is the run's
        // too: no review opened for any of them.
        QCOMPARE(m_screensOpened, QStringList());
        QVERIFY(m_cam.cameraScreen());
        QVERIFY(framesShown.contains(QStringLiteral("2")));
        if (!grabbed)
            QVERIFY(m_cam.grab(QStringLiteral("sequence-interval-run.png")));
        QQuickItem* content = m_cam.item(QStringLiteral("intervalTimerContent"));
        QVERIFY(content);
        QObject* dialog = qvariant_cast<QObject*>(content->property("model"));
        QVERIFY(dialog);
        QVERIFY(QMetaObject::invokeMethod(dialog, "closeDialog"));
        QVERIFY(lqtest::waitFor([&] { return m_cam.item(QStringLiteral("startBtn")) == nullptr; },
                                lqtest::scaled(5000), "the dialog to close"));
    }

    void bracketingStepsSaved()
    {
        DslrCustomBracketing* engine = device()->customBracketing();
        onDevice([&] { device()->switchCustomMode(1); });
        QVERIFY(engine->isEnabled());
        const QStringList before = cardPictures().keys();
        m_cam.buttons()->getDslrButton(3)->performButtonPress();
        QVERIFY(lqtest::waitFor([&] { return engine->isStarted(); }, lqtest::scaled(10000), "the series"));
        QVERIFY(picturesSaved(before, 5));
        QVERIFY(lqtest::waitFor([&] { return !engine->isStarted(); }, lqtest::scaled(15000), "the series to end"));
        QVERIFY(cameraIdle());
        QVERIFY(lqtest::waitForLayout(m_cam.window()));
        QCOMPARE(m_screensOpened, QStringList());
        onDevice([&] { device()->switchCustomMode(0); });
    }
};

LQ_TEST_MAIN(TestSequencePicturesUsb)
#include "tst_sequencepicturesusb.moc"
