// The capture history panel in the application's real window over the
// simulated Nikon on the USB testbed: without captures no card shows; each
// capture the camera takes is downloaded into the camera's history with its
// thumbnail and comes to the middle of the arch with the accent border, which
// the one before loses; stepping by key past the oldest crosses the hidden
// parent entry ".." and comes round to the newest; the wheel steps (a
// horizontal-only turn to the newer side); F3 steps the carousel and writes
// nothing to the camera; Escape reaches the camera screen; Enter opens the
// gallery on the picture in the middle; an unplugged camera takes the panel
// with it. Runs under umockdev-wrapper.

#include "lqtest.h"
#include "windowcamera.h"

#include "camera/devicescreen.h"
#include "camera/dslrdevicebuttons.h"
#include "core/dslrsettings.h"
#include "device/dslrdevicebase.h"
#include "image/dslrimagemanager.h"
#include "image/dslrimageobject.h"
#include "image/imagegalleryscreen.h"
#include "shell/dslrbuttonmodel.h"
#include "shell/screenmanager.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QQmlProperty>
#include <QQuickItem>
#include <QWheelEvent>

using namespace lqsim;

namespace {

constexpr quint16 kOpInitiateCapture = 0x100E;
constexpr quint16 kOpCaptureInSdram = 0x90C0;
constexpr quint16 kOpCaptureInMedia = 0x9207;

DslrImageObject* entryOf(QQuickItem* card)
{
    return qobject_cast<DslrImageObject*>(qvariant_cast<QObject*>(card->property("entry")));
}

} // namespace

class TestCaptureHistoryUsb : public QObject
{
    Q_OBJECT

private:
    lqtest::WindowCamera m_cam;

    QQuickItem* pathView() const { return m_cam.item(QStringLiteral("captureHistoryPath")); }
    int currentIndex() const { return pathView() ? pathView()->property("currentIndex").toInt() : -1; }
    int entryCount() const { return pathView() ? pathView()->property("count").toInt() : -1; }

    QList<QQuickItem*> cards() const
    {
        return lqtest::WindowCamera::itemsNamed(pathView(), QStringLiteral("historyCard"));
    }
    QQuickItem* cardOf(const QString& fileName) const
    {
        for (QQuickItem* card : cards()) {
            DslrImageObject* entry = entryOf(card);
            if (entry && entry->fileName() == fileName)
                return card;
        }
        return nullptr;
    }
    // The name on the card that stands in the middle of the arch, "" when
    // that card is hidden (the parent entry) or none is there.
    QString middleName() const
    {
        QQuickItem* view = pathView();
        for (QQuickItem* card : cards()) {
            const QPointF centre = card->mapToItem(view, QPointF(card->width() / 2, card->height() / 2));
            // The path's middle, within a small share of the width (the
            // neighbours lie a tenth of the path away).
            if (qAbs(centre.x() - view->width() / 2) < view->width() / 50 && card->isVisible())
                return entryOf(card) ? entryOf(card)->fileName() : QStringLiteral("?");
        }
        return QString();
    }
    QColor borderOf(QQuickItem* card) const { return QQmlProperty::read(card, QStringLiteral("border.color")).value<QColor>(); }
    QColor windowColour(const char* name) const { return m_cam.window()->property(name).value<QColor>(); }

    bool settled() const { return pathView() && !pathView()->property("moving").toBool(); }
    bool waitSettled(int index)
    {
        if (lqtest::waitFor([&] { return settled() && currentIndex() == index && middleName() == nameAt(index); },
                            lqtest::scaled(5000), QStringLiteral("the carousel to rest at %1").arg(index)))
            return true;
        qInfo().noquote() << describe();
        return false;
    }
    // A new capture enters the list before the carousel has moved its cards
    // to it: waits until the newest stands in the middle.
    bool waitNewestInMiddle(const QString& name)
    {
        if (lqtest::waitFor([&] { return settled() && currentIndex() == 1 && middleName() == name; },
                            lqtest::scaled(10000), QStringLiteral("%1 in the middle").arg(name)))
            return true;
        qInfo().noquote() << describe();
        return false;
    }
    // What the carousel shows, for a failure's message.
    QString describe() const
    {
        QStringList shown;
        QQuickItem* view = pathView();
        for (QQuickItem* card : cards()) {
            const QPointF centre = card->mapToItem(view, QPointF(card->width() / 2, card->height() / 2));
            shown << QStringLiteral("%1 [%2] at %3 scale %4%5")
                         .arg(entryOf(card) ? entryOf(card)->fileName() : QStringLiteral("?"))
                         .arg(card->property("entryIndex").toInt())
                         .arg(centre.x())
                         .arg(card->scale())
                         .arg(card->isVisible() ? QString() : QStringLiteral(" hidden"));
        }
        return QStringLiteral("current %1 of %2, moving %3, width %4: %5")
            .arg(currentIndex())
            .arg(entryCount())
            .arg(view ? view->property("moving").toBool() : false)
            .arg(view ? view->width() : 0)
            .arg(shown.join(QStringLiteral("; ")));
    }
    // The entry's name at that index of the list the carousel shows ("" for
    // the hidden parent entry).
    QString nameAt(int index) const
    {
        for (QQuickItem* card : cards()) {
            if (card->property("entryIndex").toInt() == index)
                return card->isVisible() && entryOf(card) ? entryOf(card)->fileName() : QString();
        }
        return QString();
    }

    int captures() const
    {
        return m_cam.countSince(0, kOpInitiateCapture) + m_cam.countSince(0, kOpCaptureInSdram)
            + m_cam.countSince(0, kOpCaptureInMedia);
    }
    // Takes a picture with the camera screen's capture button and waits until
    // the carousel shows it; its name.
    QString capture()
    {
        const int entries = entryCount();
        const int shots = captures();
        m_cam.buttons()->getDslrButton(3)->performButtonPress();
        if (!lqtest::waitFor([&] { return captures() == shots + 1; }, lqtest::scaled(10000), "the capture"))
            return QString();
        if (!lqtest::waitFor([&] { return entryCount() == entries + 1; }, lqtest::scaled(20000),
                             "the picture in the history"))
            return QString();
        if (!lqtest::waitFor([&] { return !m_cam.buttons()->isDeviceBusy(); }, lqtest::scaled(20000), "the camera free"))
            return QString();
        return QStringLiteral("DSC_%1.JPG").arg(entries, 4, 10, QLatin1Char('0'));
    }

    void wheel(const QPoint& angleDelta)
    {
        QQuickItem* view = pathView();
        const QPointF at = view->mapToScene(QPointF(view->width() / 2, view->height() / 2));
        QWheelEvent event(at, m_cam.window()->mapToGlobal(at.toPoint()), QPoint(), angleDelta, Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QGuiApplication::sendEvent(m_cam.window(), &event);
    }


private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_cam.load());
        DslrSettings::instance()->setImageReview(false);
        DslrSettings::instance()->setShowCaptureHistory(true);
        QVERIFY(m_cam.plug(SimPersonality::nikon(0x0430)));
    }

    void cleanup()
    {
        if (m_cam.window())
            m_cam.window()->setManagerVisible(false);
        QVERIFY(m_cam.noWarnings());
    }

    void cleanupTestCase()
    {
        QVERIFY(m_cam.unload());
    }

    void noCapturesNoCard()
    {
        QVERIFY(m_cam.showPanel(1));
        QCOMPARE(entryCount(), 1);
        for (QQuickItem* card : cards())
            QVERIFY(!card->isVisible());
        QCOMPARE(middleName(), QString());
    }

    void newCapturesComeToTheMiddle()
    {
        QVERIFY(m_cam.panel());
        const QColor accent = windowColour("colorAccent");
        const QColor light = windowColour("colorPrimaryLight");
        QVERIFY(accent != light);

        const QString first = capture();
        QCOMPARE(first, QStringLiteral("DSC_0001.JPG"));
        QVERIFY(waitNewestInMiddle(first));
        QCOMPARE(borderOf(cardOf(first)), accent);
        QVERIFY(cardOf(first)->scale() > 1.45);
        // Its thumbnail comes once the image store has made it.
        QVERIFY(lqtest::waitFor([&] {
            QQuickItem* thumb = lqtest::findNamed(cardOf(first), QStringLiteral("historyThumb"));
            return thumb && thumb->property("status").toInt() == 1 /* Image.Ready */;
        }, lqtest::scaled(20000), "the first capture's thumbnail"));

        const QString second = capture();
        QCOMPARE(second, QStringLiteral("DSC_0002.JPG"));
        QVERIFY(waitNewestInMiddle(second));
        QCOMPARE(borderOf(cardOf(second)), accent);
        QCOMPARE(borderOf(cardOf(first)), light);
        QVERIFY(cardOf(first)->scale() < 1.5);

        QCOMPARE(capture(), QStringLiteral("DSC_0003.JPG"));
        QVERIFY(waitNewestInMiddle(QStringLiteral("DSC_0003.JPG")));
        QVERIFY(lqtest::waitFor([&] {
            QQuickItem* thumb = lqtest::findNamed(cardOf(QStringLiteral("DSC_0003.JPG")), QStringLiteral("historyThumb"));
            return thumb && thumb->property("status").toInt() == 1;
        }, lqtest::scaled(20000), "the third capture's thumbnail"));
        QVERIFY(m_cam.grab(QStringLiteral("panel-history.png")));
    }

    void keysStepRoundTheList()
    {
        // .., DSC_0003 (newest), DSC_0002, DSC_0001: Left goes older, past
        // the oldest to the hidden parent entry and round to the newest.
        QCOMPARE(entryCount(), 4);
        QVERIFY(waitSettled(1));
        const QList<QPair<int, int>> steps = {{Qt::Key_Left, 2}, {Qt::Key_Left, 3}, {Qt::Key_Left, 0},
                                              {Qt::Key_Left, 1}, {Qt::Key_Right, 0}, {Qt::Key_Right, 3},
                                              {Qt::Key_F4, 2}, {Qt::Key_F6, 1}, {Qt::Key_F5, 2}, {Qt::Key_F3, 3}};
        const int from = m_cam.logSize();
        for (const auto& step : steps) {
            m_cam.tap(step.first);
            QVERIFY(waitSettled(step.second));
            QCOMPARE(middleName(), step.second == 0 ? QString() : QStringLiteral("DSC_%1.JPG").arg(4 - step.second, 4, 10, QLatin1Char('0')));
        }
        // The function keys stayed in the panel: the same key on the bare
        // screen steps the shutter speed, and only that write comes.
        QVERIFY(m_cam.showPanel(0));
        m_cam.tap(Qt::Key_F3);
        QVERIFY(lqtest::waitFor([&] { return m_cam.writesSince(from).contains(0xD100); }, lqtest::scaled(10000),
                                "the shutter-speed step of the screen"));
        QCOMPARE(m_cam.writesSince(from), QList<quint32>{0xD100});
        QVERIFY(m_cam.showPanel(1));
        QVERIFY(waitSettled(1));
    }

    void wheelSteps_data()
    {
        QTest::addColumn<QPoint>("angleDelta");
        QTest::addColumn<int>("index");
        QTest::newRow("turned away: older") << QPoint(0, 120) << 3;
        QTest::newRow("turned towards: newer") << QPoint(0, -120) << 1;
        QTest::newRow("horizontal only: newer") << QPoint(120, 0) << 1;
        QTest::newRow("horizontal the other way: newer") << QPoint(-120, 0) << 1;
    }

    void wheelSteps()
    {
        QFETCH(QPoint, angleDelta);
        QFETCH(int, index);
        QVERIFY(m_cam.panel());
        m_cam.tap(Qt::Key_Left);
        QVERIFY(waitSettled(2));
        wheel(angleDelta);
        QVERIFY(waitSettled(index));
        // Back to the newest for the next row.
        while (currentIndex() != 1) {
            m_cam.tap(currentIndex() > 1 ? Qt::Key_Right : Qt::Key_Left);
            QVERIFY(lqtest::waitFor([&] { return settled(); }, lqtest::scaled(5000), "the carousel to rest"));
        }
    }

    void escapeReachesTheScreen()
    {
        QVERIFY(m_cam.panel());
        QVERIFY(!m_cam.window()->managerVisible());
        m_cam.tap(Qt::Key_Escape);
        QVERIFY(m_cam.window()->managerVisible());
    }

    void enterOpensTheGallery()
    {
        QVERIFY(m_cam.panel());
        m_cam.tap(Qt::Key_Left);
        QVERIFY(waitSettled(2));
        m_cam.tap(Qt::Key_Return);
        ImageGalleryScreen* gallery = nullptr;
        QVERIFY(lqtest::waitFor([&] {
            gallery = qobject_cast<ImageGalleryScreen*>(m_cam.window()->currentScreen());
            return gallery && gallery->displayedImage();
        }, lqtest::scaled(10000), "the gallery on the picture"));
        QCOMPARE(gallery->displayedImage()->fileName(), QStringLiteral("DSC_0002.JPG"));
        gallery->closeImageGallery();
        QVERIFY(lqtest::waitFor([&] { return m_cam.cameraScreen() && m_cam.buttons(); }, lqtest::scaled(10000),
                                "the camera screen again"));
    }

    // A picture of which no thumbnail can be made (its file does not
    // decode) says so on its card, as the gallery's grid does, instead of
    // a black card with its name; a card with its thumbnail does not.
    void pictureWithoutPreviewSaysSo()
    {
        QVERIFY(m_cam.showPanel(1));
        const QString name = QStringLiteral("DSC_9999.JPG");
        const QString path = QDir(m_cam.saveFolder()).filePath(name);
        QFile broken(path);
        QVERIFY(broken.open(QIODevice::WriteOnly));
        QVERIFY(broken.write(QByteArray(4096, 'x')) == 4096);
        broken.close();
        DslrImageManager::instance()->addNewLocalHistoryImage(m_cam.device()->deviceId(), path,
                                                              QDateTime::currentDateTime());
        QVERIFY(waitNewestInMiddle(name));
        QQuickItem* word = lqtest::findNamed(cardOf(name), QStringLiteral("historyNoPreview"));
        QVERIFY(word);
        QVERIFY(lqtest::waitFor([&] { return word->isVisible(); }, lqtest::scaled(10000), "the word on the card"));
        QCOMPARE(word->property("text").toString(), QStringLiteral("No preview"));
        QQuickItem* good = cardOf(QStringLiteral("DSC_0003.JPG"));
        QVERIFY(good);
        QVERIFY(!lqtest::findNamed(good, QStringLiteral("historyNoPreview"))->isVisible());
        QVERIFY(m_cam.grab(QStringLiteral("panel-history-no-preview.png")));
    }

    // A capture whose copy could not be saved (its node marked so, as the
    // camera's driver marks it) says so on its card in words, over its
    // thumbnail; the other cards do not.
    void pictureNotSavedSaysSo()
    {
        QVERIFY(m_cam.showPanel(1));
        QQuickItem* card = cardOf(QStringLiteral("DSC_0002.JPG"));
        QVERIFY(card);
        DslrImageObject* entry = entryOf(card);
        QVERIFY(entry);
        QQuickItem* word = lqtest::findNamed(card, QStringLiteral("historyNotSaved"));
        QVERIFY(word);
        QVERIFY(!word->isVisible());
        entry->setNotSaved(true);
        QVERIFY(lqtest::waitFor([&] { return word->isVisible(); }, lqtest::scaled(5000), "the word on the card"));
        QCOMPARE(word->property("text").toString(), QStringLiteral("Not saved on the computer"));
        QVERIFY(word->width() > 0 && word->height() > 0);
        QQuickItem* other = cardOf(QStringLiteral("DSC_0003.JPG"));
        QVERIFY(other);
        QVERIFY(!lqtest::findNamed(other, QStringLiteral("historyNotSaved"))->isVisible());
        QVERIFY(m_cam.grab(QStringLiteral("panel-history-not-saved.png")));
        entry->setNotSaved(false);
    }

    // Last: the camera goes while the panel is shown.
    void unpluggedCameraTakesThePanel()
    {
        QVERIFY(m_cam.showPanel(1));
        QVERIFY(m_cam.unplug());
        QVERIFY(lqtest::waitFor([&] { return m_cam.panel() == nullptr; }, lqtest::scaled(5000), "the panel to go"));
        QVERIFY(m_cam.noWarnings());
    }
};

LQ_TEST_MAIN(TestCaptureHistoryUsb)
#include "tst_capturehistoryusb.moc"
