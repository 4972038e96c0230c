// The gallery screen in the application's real window, opened with the
// shell's image-viewer button: a page per mode (none while the mode is
// undecided), Escape from an image to the grid and from the grid to the
// camera screen, the grid's place kept across a visit to an image, the
// selection menu and its two ways of hiding, and the progress panel with its
// "Cancel" button. Pictures of the window go to screenshots/gallery-*.png.
// Any QML warning fails the test.

#include "../qml/sentencecheck.h"
#include "galleryfixtures.h"
#include "lqtest.h"
#include "shellwindow.h"

#include "core/dslrsettings.h"
#include "image/dslrimagemanager.h"
#include "image/dslrimageobject.h"
#include "image/dslrimageprogress.h"
#include "image/imagegalleryscreen.h"
#include "shell/dslrbuttonmodel.h"
#include "shell/messagemodel.h"
#include "shell/screenmanager.h"

#include "thumbfixtures.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QUuid>

using galleryfixtures::childNamed;

// Loading the window pulls in the platform's D-Bus plugin and the software GL
// driver, which keep a few allocations until exit; they are not ours to free.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\nleak:libQt5Widgets.so\nleak:libLLVM\nleak:libxcb-glx\n";
}

namespace {

bool writeJpeg(const QString& path, const QColor& colour)
{
    QImage image(320, 240, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    return image.save(&buffer, "JPG") && thumbfixtures::writeFile(path, bytes)
           && thumbfixtures::setExifThumb(path, bytes);
}

} // namespace

class TestImageGalleryScreenView : public QObject
{
    Q_OBJECT

private:
    lqtest::ShellWindow m_shell;
    ScreenManager* m_window = nullptr;

    QQuickItem* named(const char* name) const
    {
        return lqtest::findNamed(m_window->contentItem(), QString::fromLatin1(name));
    }
    ImageGalleryScreen* gallery() const { return qobject_cast<ImageGalleryScreen*>(m_window->currentScreen()); }
    QQuickItem* cellNamed(const QString& name) const
    {
        return lqtest::findItem(m_window->contentItem(), [&](QQuickItem* item) {
            if (item->objectName() != QLatin1String("galleryCell"))
                return false;
            auto* entry = qvariant_cast<DslrImageObject*>(item->property("imgData"));
            return entry && entry->fileName() == name;
        });
    }
    bool laidOut() { return lqtest::waitForLayout(m_window); }
    // The file name of the image object the page's viewer item shows.
    QString shownName(const char* item) const
    {
        QQuickItem* viewer = named(item);
        auto* object = viewer ? qvariant_cast<DslrImageObject*>(viewer->property("imageObject")) : nullptr;
        return object ? object->fileName() : QString();
    }
    void click(QQuickItem* item, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QVERIFY(item);
        QVERIFY(laidOut());
        QTest::mouseClick(m_window, Qt::LeftButton, modifiers,
                          item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    }
    void key(int k)
    {
        QTest::keyClick(m_window, Qt::Key(k));
    }
    void openFromTopButton()
    {
        DslrButtonModel* viewer = nullptr;
        QQmlListProperty<DslrButtonModel> buttons = m_window->topButtons();
        for (int i = 0; i < buttons.count(&buttons); ++i)
            if (buttons.at(&buttons, i)->buttonType() == 7)
                viewer = buttons.at(&buttons, i);
        QVERIFY(viewer);
        viewer->performButtonPress();
        QVERIFY(lqtest::waitFor([&] { return gallery() && named("galleryCtrl"); }, lqtest::scaled(10000),
                                "the gallery's grid"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_shell.load());
        m_window = m_shell.window();
        QDir dir(DslrSettings::instance()->savePath());
        const QColor colours[] = {Qt::red, Qt::darkGreen, Qt::blue, Qt::darkYellow, Qt::darkCyan, Qt::magenta};
        for (int i = 0; i < 24; ++i)
            QVERIFY(writeJpeg(dir.filePath(QStringLiteral("IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0'))),
                              colours[i % 6]));
        QVERIFY(thumbfixtures::writeFile(dir.filePath("clip.mov"), QByteArray(64, 'm')));
        QVERIFY(dir.mkdir("Trip"));
    }

    void cleanup()
    {
        // A test that stopped half-way leaves its gallery: it goes now.
        for (int i = 0; i < 3 && gallery(); ++i) {
            QPointer<ImageGalleryScreen> model(gallery());
            model->setIsImageSelectionMenuVisible(false);
            model->closeImageGallery();
            QVERIFY(lqtest::waitFor([&] { return !model; }, lqtest::scaled(5000), "the gallery to go"));
        }
        QVERIFY2(m_shell.warnings()->isEmpty(), qPrintable(m_shell.warnings()->messages().join('\n')));
    }

    void pagesFollowTheMode()
    {
        openFromTopButton();
        ImageGalleryScreen* model = gallery();
        QCOMPARE(model->galleryMode(), 0);
        QVERIFY(named("galleryLoader")->property("active").toBool());
        QVERIFY(!named("imageLoader")->property("active").toBool());
        QVERIFY(!named("movieLoader")->property("active").toBool());
        QVERIFY(lqtest::waitFor([&] { return cellNamed("IMG_0001.jpg") != nullptr; }, lqtest::scaled(5000), "cells"));
        QQuickItem* thumb = cellNamed("IMG_0001.jpg")->findChild<QQuickItem*>("galleryThumb");
        QVERIFY(lqtest::waitFor([&] { return thumb->property("status").toInt() == 1; }, lqtest::scaled(10000),
                                "a thumbnail"));
        QVERIFY(laidOut());
        QVERIFY(m_window->grabWindow().save(lqtest::screenshotPath("gallery-grid.png")));

        // An image: its page, and only it.
        click(cellNamed("IMG_0001.jpg"));
        QCOMPARE(model->galleryMode(), 1);
        QVERIFY(named("imageLoader")->property("active").toBool());
        QVERIFY(!named("galleryLoader")->property("active").toBool());
        QCOMPARE(shownName("imgRenderer"), QStringLiteral("IMG_0001.jpg"));
        // Escape: back to the grid.
        key(Qt::Key_Escape);
        QCOMPARE(model->galleryMode(), 0);
        QVERIFY(named("galleryLoader")->property("active").toBool());
        // A movie: its page.
        QVERIFY(lqtest::waitFor([&] { return cellNamed("clip.mov") != nullptr; }, lqtest::scaled(5000), "the movie"));
        click(cellNamed("clip.mov"));
        QCOMPARE(model->galleryMode(), 2);
        QVERIFY(named("movieLoader")->property("active").toBool());
        QVERIFY(named("movieRoot"));
        QCOMPARE(model->displayedImage()->fileName(), QStringLiteral("clip.mov"));
        key(Qt::Key_Escape);
        QCOMPARE(model->galleryMode(), 0);
        // No page while the mode is undecided.
        model->setGalleryMode(-1);
        QVERIFY(!named("galleryLoader")->property("active").toBool());
        QVERIFY(!named("imageLoader")->property("active").toBool());
        QVERIFY(!named("movieLoader")->property("active").toBool());
        model->setGalleryMode(0);
        // Escape in the grid of a gallery opened on a folder leaves it.
        QPointer<ImageGalleryScreen> guard(model);
        QVERIFY(lqtest::waitFor([&] { return named("galleryCtrl") != nullptr; }, lqtest::scaled(5000), "the grid"));
        key(Qt::Key_Escape);
        QVERIFY(lqtest::waitFor([&] { return !gallery(); }, lqtest::scaled(5000), "the camera screen"));
        QVERIFY(lqtest::waitFor([&] { return !guard; }, lqtest::scaled(5000), "the gallery's model to go"));
    }

    void gridPlaceSurvivesAVisitToAnImage()
    {
        openFromTopButton();
        ImageGalleryScreen* model = gallery();
        QQuickItem* grid = named("galleryCtrl");
        QVERIFY(lqtest::waitFor([&] { return cellNamed("IMG_0001.jpg") != nullptr; }, lqtest::scaled(5000), "cells"));
        grid->setProperty("contantY", 300.0);
        grid->setProperty("focusedImageRow", 2);
        grid->setProperty("focusedImageColumn", 1);
        QCoreApplication::processEvents();
        QQuickItem* cell = lqtest::findItem(grid, [](QQuickItem* item) {
            return item->objectName() == QLatin1String("galleryCell") && item->isVisible()
                   && qvariant_cast<DslrImageObject*>(item->property("imgData"))
                   && qvariant_cast<DslrImageObject*>(item->property("imgData"))->isImage()
                   && item->property("row").toInt() >= 3;
        });
        QVERIFY(cell);
        const QString name = qvariant_cast<DslrImageObject*>(cell->property("imgData"))->fileName();
        model->galleryItemClicked(qvariant_cast<DslrImageObject*>(cell->property("imgData")), false);
        QCOMPARE(model->galleryMode(), 1);
        QCOMPARE(shownName("imgRenderer"), name);
        model->closeImageGallery();
        QVERIFY(lqtest::waitFor([&] { return named("galleryCtrl") != nullptr; }, lqtest::scaled(5000), "the grid"));
        grid = named("galleryCtrl");
        QCOMPARE(grid->property("contantY").toDouble(), 300.0);
        QCOMPARE(grid->property("focusedImageRow").toInt(), 2);
        QCOMPARE(grid->property("focusedImageColumn").toInt(), 1);
        QCOMPARE(named("galleryLoader")->property("itemRow").toInt(), 0);
        model->closeImageGallery();
        QVERIFY(lqtest::waitFor([&] { return !gallery(); }, lqtest::scaled(5000), "the camera screen"));
    }

    void selectionMenuHides()
    {
        openFromTopButton();
        ImageGalleryScreen* model = gallery();
        model->getDslrButton(2002)->performButtonLongPress();
        QQuickItem* menu = named("selectionMenuItem");
        QCOMPARE(menu->state(), QStringLiteral("visible"));
        QVERIFY(lqtest::waitFor([&] { return menu->x() >= 5; }, lqtest::scaled(5000), "the menu to slide in"));
        QVERIFY(!named("galleryTopRow")->isEnabled());
        QVERIFY(!named("galleryCtrl")->isEnabled());
        QObject* timer = named("galleryComponentRoot")->findChild<QObject*>("selectionMenuTimer");
        QVERIFY(timer);
        QVERIFY(timer->property("running").toBool());
        QCOMPARE(timer->property("interval").toInt(), 7000);
        QVERIFY(!timer->property("repeat").toBool());
        // Its seven seconds must not run out on a slow machine before the
        // click below: the test fires the timer itself further on.
        timer->setProperty("interval", 24 * 3600 * 1000);
        QVERIFY(timer->property("running").toBool());
        QVERIFY(laidOut());
        QVERIFY(m_window->grabWindow().save(lqtest::screenshotPath("gallery-menu.png")));

        // A click outside its buttons hides it.
        QVERIFY(model->isImageSelectionMenuVisible());
        QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, QPoint(m_window->width() - 40, m_window->height() - 40));
        QVERIFY(!model->isImageSelectionMenuVisible());
        QVERIFY(!timer->property("running").toBool());
        QVERIFY(lqtest::waitFor([&] { return named("galleryCtrl")->isEnabled(); }, lqtest::scaled(5000), "the grid"));

        // The timer hides it when it fires.
        model->getDslrButton(2002)->performButtonLongPress();
        QVERIFY(timer->property("running").toBool());
        QVERIFY(QMetaObject::invokeMethod(timer, "triggered"));
        QVERIFY(!model->isImageSelectionMenuVisible());
        model->closeImageGallery();
        QVERIFY(lqtest::waitFor([&] { return !gallery(); }, lqtest::scaled(5000), "the camera screen"));
    }

    void progressPanelAndCancel()
    {
        openFromTopButton();
        ImageGalleryScreen* model = gallery();
        auto* bulk = static_cast<DslrImageProgress*>(model->bulkProgress());
        QQuickItem* panel = named("imageProgressItem");
        QVERIFY(!panel->isVisible());
        QVERIFY(named("galleryCloseButton")->isEnabled());

        // A bulk download: both sections, the close button disabled, the grid too.
        model->setIsBulkImageDownload(true);
        bulk->startProgress(QStringLiteral("Downloading "), 5);
        bulk->setProgressCurrent(2);
        bulk->setProgressTitle(QStringLiteral("Downloading IMG_0002.jpg"));
        QVERIFY(lqtest::waitFor([&] { return panel->isVisible() && panel->state() == QLatin1String("visible"); },
                                lqtest::scaled(5000), "the panel"));
        QVERIFY(named("imageLoadBulkProgress")->isVisible());
        QVERIFY(named("imageLoadProgress")->isVisible());
        QCOMPARE(named("bulkProgressTitle")->property("text").toString(), QStringLiteral("Downloading IMG_0002.jpg"));
        QCOMPARE(named("transferProgressTitle")->property("text").toString(), QStringLiteral(".."));
        QVERIFY(!named("galleryCloseButton")->isEnabled());
        QVERIFY(!named("galleryLoader")->isEnabled());
        QVERIFY(lqtest::waitFor([&] { return panel->y() + panel->height() <= m_window->height() - 9; },
                                lqtest::scaled(5000), "the panel to slide in"));
        QVERIFY(m_window->grabWindow().save(lqtest::screenshotPath("gallery-bulk.png")));
        click(named("bulkCancelButton"));
        QVERIFY(model->isBulkCancelRequested());

        // A bulk delete: the bulk section only; the close button works.
        model->setIsBulkImageDownload(false);
        QVERIFY(!named("imageLoadProgress")->isVisible());
        QVERIFY(named("imageLoadBulkProgress")->isVisible());
        QVERIFY(named("galleryCloseButton")->isEnabled());
        bulk->completeProgress();
        QVERIFY(lqtest::waitFor([&] { return !panel->isVisible(); }, lqtest::scaled(5000), "the panel to go"));
        QVERIFY(named("galleryLoader")->isEnabled());
        click(named("galleryCloseButton"));
        QVERIFY(lqtest::waitFor([&] { return !gallery(); }, lqtest::scaled(5000), "the camera screen"));
    }

    // The card of a camera that is not connected (its nodes stay in the
    // tree once it has gone) says so, and its download and delete buttons
    // are greyed out; the local folder offers them again.
    void goneCameraCardOffersNothing()
    {
        openFromTopButton();
        ImageGalleryScreen* model = gallery();
        DslrImageManager* images = DslrImageManager::instance();
        const QUuid gone = QUuid::createUuid();
        images->registerCamera(gone, QStringLiteral("Gone camera"));
        images->registerStore(gone, 1, QStringLiteral("Card"));
        DslrImageObject* card = nullptr;
        for (DslrImageObject* child : images->cameraFolder(gone)->itemList())
            if (child->imageObjectType() == DslrImageObject::OBJ_STORE)
                card = child;
        QVERIFY(card);
        auto button = [this](int type) {
            return lqtest::findItem(m_window->contentItem(), [type](QQuickItem* item) {
                auto* btn = qvariant_cast<DslrButtonModel*>(item->property("btnModel"));
                return btn && btn->buttonType() == type;
            });
        };
        QQuickItem* label = named("cameraGoneLabel");
        QVERIFY(label);
        QVERIFY(!label->isVisible());
        QVERIFY(button(2009)->isEnabled());

        model->moveToFolder(card);
        QVERIFY(model->isCameraGone());
        QVERIFY(label->isVisible());
        QVERIFY(button(2003)->isVisible());
        QVERIFY(!button(2003)->isEnabled());
        QVERIFY(!button(2009)->isEnabled());
        QVERIFY(m_window->grabWindow().save(lqtest::screenshotPath("gallery-camera-gone.png")));

        model->moveToFolder(images->localFolder());
        QVERIFY(!model->isCameraGone());
        QVERIFY(!label->isVisible());
        QVERIFY(button(2009)->isEnabled());
    }

    // "Select All" from the menu the select icon's long press opens, with
    // the mouse: the press on the menu's item never also presses the ".."
    // cell under it, whenever it comes: while the menu slides in, once it
    // is in, or pressed twice (a double click) while the menu slides away.
    void menuItemPressesNothingUnder_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("while the menu slides in") << "sliding in";
        QTest::newRow("once the menu is in") << "in";
        QTest::newRow("pressed again as it slides away") << "twice";
    }
    void menuItemPressesNothingUnder()
    {
        QFETCH(QString, when);
        openFromTopButton();
        ImageGalleryScreen* model = gallery();
        DslrImageObject* folder = model->images();
        QVERIFY(lqtest::waitFor([&] { return cellNamed("IMG_0001.jpg") != nullptr; }, lqtest::scaled(5000), "cells"));
        QQuickItem* select = lqtest::findItem(m_window->contentItem(), [](QQuickItem* item) {
            auto* btn = qvariant_cast<DslrButtonModel*>(item->property("btnModel"));
            return btn && btn->buttonType() == 2002;
        });
        QVERIFY(select);
        QVERIFY(laidOut());
        QQuickItem* menu = named("selectionMenuItem");
        const QPoint icon = select->mapToScene(QPointF(select->width() / 2, select->height() / 2)).toPoint();
        // The long press: held past the platform's hold time, released where
        // it was pressed.
        auto longPress = [&] {
            QTest::mousePress(m_window, Qt::LeftButton, Qt::NoModifier, icon);
            const bool shown = lqtest::waitFor([&] { return model->isImageSelectionMenuVisible(); },
                                               lqtest::scaled(5000), "the menu");
            QTest::mouseRelease(m_window, Qt::LeftButton, Qt::NoModifier, icon);
            return shown;
        };
        QVERIFY(longPress());
        // Where "Select All" stands once the menu is in; the ".." cell lies
        // under it.
        QVERIFY(lqtest::waitFor([&] { return menu->x() >= 5; }, lqtest::scaled(5000), "the menu to slide in"));
        QQuickItem* selectAll = lqtest::findItem(menu, [](QQuickItem* item) {
            auto* btn = qvariant_cast<DslrButtonModel*>(item->property("btnModel"));
            return btn && btn->title() == QLatin1String("Select All");
        });
        QVERIFY(selectAll);
        const QPoint at = selectAll->mapToScene(QPointF(selectAll->width() / 2, selectAll->height() / 2)).toPoint();
        QQuickItem* up = lqtest::findItem(named("galleryCtrl"), [](QQuickItem* item) {
            auto* entry = qvariant_cast<DslrImageObject*>(item->property("imgData"));
            return item->objectName() == QLatin1String("galleryCell") && entry
                   && entry->imageObjectType() == DslrImageObject::OBJ_PARENT_ENTRY;
        });
        QVERIFY(up);
        QVERIFY2(layoutcheck::sceneRect(up).contains(at), "the \"..\" cell lies under \"Select All\"");

        if (when == QLatin1String("sliding in")) {
            model->setIsImageSelectionMenuVisible(false);
            QVERIFY(lqtest::waitFor([&] { return menu->x() + menu->width() <= 0; }, lqtest::scaled(5000),
                                    "the menu to go"));
            QVERIFY(longPress());
            QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, at);
        } else if (when == QLatin1String("in")) {
            QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, at);
        } else {
            // The second press comes once the menu has slid part of the way,
            // with nothing run between the look and the press. A frame late
            // enough to take the menu all the way out is tried again.
            bool pressed = false;
            for (int attempt = 0; attempt < 5 && !pressed; ++attempt) {
                if (attempt > 0) {
                    QVERIFY(longPress());
                    QVERIFY(lqtest::waitFor([&] { return menu->x() >= 5; }, lqtest::scaled(5000), "the menu"));
                }
                QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, at);
                const qreal width = menu->width();
                QVERIFY(lqtest::waitFor([&] { return menu->x() <= 5 - width * 0.4; }, lqtest::scaled(5000),
                                        "the menu to slide away"));
                if (menu->x() + width <= 0)
                    continue;
                QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, at);
                pressed = true;
            }
            QVERIFY2(pressed, "the menu never stood half way out when looked at");
        }
        QVERIFY(lqtest::waitFor([&] { return menu->x() + menu->width() <= 0; }, lqtest::scaled(5000),
                                "the menu to go"));
        QCOMPARE(model->images(), folder);
        QVERIFY(!model->isImageSelectionMenuVisible());
        if (when != QLatin1String("sliding in")) {
            // The menu's item was pressed: every picture is selected.
            int pictures = 0;
            for (DslrImageObject* child : folder->itemList()) {
                if (child->isImage()) {
                    ++pictures;
                    QVERIFY2(child->isChecked(), qPrintable(child->fileName()));
                }
            }
            QVERIFY(pictures > 0);
        }
        model->closeImageGallery();
        QVERIFY(lqtest::waitFor([&] { return !gallery(); }, lqtest::scaled(5000), "the camera screen"));
    }

    // What the gallery says at a window of each size, at the density the
    // run has: the gone camera's sentence, the download box with its two
    // titles and bars, and the sentence of a stopped download are whole,
    // clear of every button and inside the window.
    void sentencesStayWhole_data() { layoutcheck::addWindowSizes(); }
    void sentencesStayWhole()
    {
        QFETCH(QSize, size);
        const QSize before = m_window->size();
        m_window->resize(size);
        const QString tag = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
        openFromTopButton();
        QVERIFY(lqtest::waitFor([&] { return m_window->contentItem()->width() == size.width(); },
                                lqtest::scaled(5000), "the window's size"));
        ImageGalleryScreen* model = gallery();

        // A camera that has gone: its card's sentence.
        DslrImageManager* images = DslrImageManager::instance();
        const QUuid gone = QUuid::createUuid();
        images->registerCamera(gone, QStringLiteral("Gone camera"));
        images->registerStore(gone, 1, QStringLiteral("Card"));
        DslrImageObject* card = nullptr;
        for (DslrImageObject* child : images->cameraFolder(gone)->itemList())
            if (child->imageObjectType() == DslrImageObject::OBJ_STORE)
                card = child;
        QVERIFY(card);
        model->moveToFolder(card);
        QVERIFY(model->isCameraGone());
        QVERIFY(laidOut());
        QVERIFY(m_window->grabWindow().save(lqtest::screenshotPath("gallery-gone-" + tag + ".png")));
        QStringList findings = sentencecheck::whole(named("cameraGoneLabel"), m_window);
        QVERIFY2(findings.isEmpty(), qPrintable(findings.join('\n')));
        // The grid starts below the sentence.
        QVERIFY(layoutcheck::sceneRect(named("galleryCtrl")).top()
                >= sentencecheck::paintedRect(named("cameraGoneLabel")).bottom());
        model->moveToFolder(images->localFolder());

        // A bulk download, its picture on the way.
        auto* bulk = static_cast<DslrImageProgress*>(model->bulkProgress());
        DslrImageProgress transfer;
        model->setIsBulkImageDownload(true);
        bulk->startProgress(QStringLiteral("Downloading "), 60);
        bulk->setProgressCurrent(12);
        bulk->setProgressTitle(QStringLiteral("Downloading DSC_0012.JPG"));
        transfer.startProgress(QStringLiteral("DSC_0012.JPG"), 1000);
        transfer.setProgressCurrent(400);
        model->setImageProgress(&transfer);
        QQuickItem* panel = named("imageProgressItem");
        QVERIFY(lqtest::waitFor([&] { return panel->isVisible() && panel->y() + panel->height() <= size.height() - 9; },
                                lqtest::scaled(5000), "the panel to slide in"));
        QVERIFY(laidOut());
        QVERIFY(m_window->grabWindow().save(lqtest::screenshotPath("gallery-download-" + tag + ".png")));
        findings = sentencecheck::boxInside(panel, m_window);
        findings << sentencecheck::whole(named("bulkProgressTitle"), m_window)
                 << sentencecheck::whole(named("transferProgressTitle"), m_window);
        QVERIFY2(findings.isEmpty(), qPrintable(findings.join('\n')));

        // Cancelled: the sentence of what it saved and what remains.
        m_window->tellDownloadStopped(QStringLiteral("Nikon Z 6"), false, 12, 48);
        model->setImageProgress(nullptr);
        model->setIsBulkImageDownload(false);
        bulk->completeProgress();
        QQuickItem* box = named("messageBox");
        QVERIFY(lqtest::waitFor([&] { return box->property("inPlace").toBool(); }, lqtest::scaled(5000),
                                "the message"));
        QQuickItem* sentence = lqtest::findItem(box, [](QQuickItem* item) {
            return item->inherits("QQuickText") && item->property("text").toString().startsWith("The download was cancelled");
        });
        QVERIFY(sentence);
        QVERIFY(laidOut());
        QVERIFY(m_window->grabWindow().save(lqtest::screenshotPath("gallery-stopped-" + tag + ".png")));
        findings = sentencecheck::whole(sentence, m_window, box) + sentencecheck::boxInside(box, m_window);
        QVERIFY2(findings.isEmpty(), qPrintable(findings.join('\n')));
        QQuickItem* body = lqtest::findItem(box, [](QQuickItem* item) {
            return qvariant_cast<MessageModel*>(item->property("messageData")) != nullptr;
        });
        QVERIFY(body);
        qvariant_cast<MessageModel*>(body->property("messageData"))->acceptMessage();
        QVERIFY(lqtest::waitFor([&] { return !panel->isVisible(); }, lqtest::scaled(5000), "the panel to go"));
        m_window->resize(before);
    }
};

LQ_TEST_MAIN(TestImageGalleryScreenView)
#include "tst_imagegalleryscreenview.moc"
