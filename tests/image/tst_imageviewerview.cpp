// The image page and the movie page of the gallery in the application's real
// window: the image with its panels, the on-screen display's focus cycle and
// buttons, the EXIF panel's font sizes, next and previous by keys, the strip
// of at most 15 cards; the movie page playing movies made here with
// gst-launch-1.0 (one silent, one with a PCM sound track), its rate buttons,
// stop then play, the time text, Alt and AltGr, and an unplayable file.
// Swipes on the image move through the folder; while an image is decoded
// neither keys nor swipes nor the OSD's controls move anything; a hide timer
// started while the OSD is hidden keeps its run when the OSD shows; the
// movie's seek handle, dragged, seeks the player to the time it stands for.
// Pictures go to screenshots/viewer-*.png. Any QML warning fails the test.

#include "../qml/layoutcheck.h"
#include "../qml/sentencecheck.h"
#include "claimfixtures.h"
#include "exiffixtures.h"
#include "galleryfixtures.h"
#include "rawfixtures.h"
#include "thumbfixtures.h"
#include "lqtest.h"
#include "shellwindow.h"

#include "core/dslrsettings.h"
#include "image/dslrexifvalue.h"
#include "image/dslrimagemanager.h"
#include "image/dslrimageobject.h"
#include "image/imagegalleryscreen.h"
#include "image/imagerenderer.h"
#include "image/picturereader.h"
#include "shell/dslrbuttonmodel.h"
#include "shell/screenmanager.h"

#include <QDir>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QQuickItem>
#include <QSignalSpy>
#include <QStandardPaths>

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\nleak:libQt5Widgets.so\nleak:libLLVM\nleak:libxcb-glx\nleak:libgst\nleak:libglib\n";
}

namespace {

// Styled text would show it bold and fetch probe.png.
const QString MarkupName = QStringLiteral("zz_<b>x<img src=probe.png>.jpg");

// A short movie made by GStreamer's own tools: a test picture as Motion
// JPEG in AVI, with or without a PCM sound track.
bool makeMovie(const QString& path, bool withSound)
{
    QStringList args{"-q", "videotestsrc", "num-buffers=60", "pattern=smpte", "!",
                     "video/x-raw,width=320,height=240,framerate=20/1", "!", "jpegenc", "!", "avimux", "name=mux",
                     "!", "filesink", "location=" + path};
    if (withSound)
        args << "audiotestsrc" << "num-buffers=30" << "samplesperbuffer=2205" << "!"
             << "audio/x-raw,format=S16LE,rate=22050,channels=1" << "!" << "mux.";
    QProcess gst;
    gst.start(QStringLiteral("gst-launch-1.0"), args);
    return gst.waitForFinished(lqtest::scaled(60000)) && gst.exitCode() == 0 && QFileInfo(path).size() > 1000;
}

} // namespace

class TestImageViewerView : public QObject
{
    Q_OBJECT

private:
    lqtest::ShellWindow m_shell;
    ScreenManager* m_window = nullptr;
    QString m_folder;

    QQuickItem* named(const char* name) const
    {
        return lqtest::findNamed(m_window->contentItem(), QString::fromLatin1(name));
    }
    ImageGalleryScreen* gallery() const { return qobject_cast<ImageGalleryScreen*>(m_window->currentScreen()); }
    ImageRenderer* renderer() const { return qobject_cast<ImageRenderer*>(named("imgRenderer")); }
    void key(int k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(m_window, Qt::Key(k), modifiers);
    }
    // Keys that QTest cannot type (AltGr), straight to the window.
    void release(int k)
    {
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, k, Qt::NoModifier);
        QCoreApplication::sendEvent(m_window, &press);
        QCoreApplication::sendEvent(m_window, &release);
    }
    void click(QQuickItem* item)
    {
        QVERIFY(item);
        QVERIFY(lqtest::waitForLayout(m_window));
        QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier,
                          item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    }
    void open(const QString& name)
    {
        openGallery();
        DslrImageObject* entry = galleryfixtures::childNamed(gallery()->images(), name);
        QVERIFY(entry);
        gallery()->galleryItemClicked(entry, false);
    }
    void openGallery()
    {
        DslrButtonModel* viewer = nullptr;
        QQmlListProperty<DslrButtonModel> buttons = m_window->topButtons();
        for (int i = 0; i < buttons.count(&buttons); ++i)
            if (buttons.at(&buttons, i)->buttonType() == 7)
                viewer = buttons.at(&buttons, i);
        QVERIFY(viewer);
        viewer->performButtonPress();
        QVERIFY(lqtest::waitFor([&] { return gallery() && gallery()->images(); }, lqtest::scaled(10000),
                                "the gallery"));
    }
    bool imageShown(const QString& name)
    {
        return lqtest::waitFor(
            [&] {
                ImageRenderer* r = renderer();
                return r && r->imageObject() && r->imageObject()->fileName() == name && r->hasImage()
                       && !r->isLoading();
            },
            lqtest::scaled(20000), "the image " + name);
    }
    // A mouse swipe across the middle of the page, dx pixels to the right.
    void swipe(int dx)
    {
        QVERIFY(lqtest::waitForLayout(m_window));
        const QPoint from(m_window->width() / 2, m_window->height() / 2);
        QTest::mousePress(m_window, Qt::LeftButton, Qt::NoModifier, from);
        for (int i = 1; i <= 4; ++i)
            QTest::mouseMove(m_window, from + QPoint(dx * i / 4, 0));
        QTest::mouseRelease(m_window, Qt::LeftButton, Qt::NoModifier, from + QPoint(dx, 0));
    }
    QObject* hideTimer() const
    {
        QQuickItem* root = named("imageViewerRoot");
        return root ? root->findChild<QObject*>(QStringLiteral("hideTimer")) : nullptr;
    }
    QObject* player() const
    {
        QQuickItem* output = named("moviePlayer");
        return output ? qvariant_cast<QObject*>(output->property("source")) : nullptr;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The picture readers are held to 100 MB, as on a machine whose
        // memory is spoken for: the pictures here take a few, but a large
        // one (zx_large.jpg) does not fit whole.
        qputenv(PictureReader::MemoryVariable, "100");
        QVERIFY(m_shell.load());
        m_window = m_shell.window();
        QDir dir(DslrSettings::instance()->savePath());
        // Landscape and portrait colour pictures with EXIF tags, and a grey
        // one. The pictures of one kind are the same bytes: each kind is
        // encoded once and copied under the other names.
        QMap<int, QString> firstOfKind;
        for (int i = 0; i < 200; ++i) {
            const QString path = dir.filePath(QStringLiteral("IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
            const int kind = i == 2 ? 2 : i % 2;
            if (firstOfKind.contains(kind)) {
                QVERIFY(QFile::copy(firstOfKind.value(kind), path));
            } else {
                QVERIFY(exiffixtures::makeJpeg(path, i % 2 ? 300 : 600, i % 2 ? 600 : 400, i == 2));
                firstOfKind.insert(kind, path);
            }
        }
        QVERIFY(makeMovie(dir.filePath("silent.avi"), false));
        QVERIFY(makeMovie(dir.filePath("sound.avi"), true));
        QVERIFY(exiffixtures::writeFile(dir.filePath("broken.mov"), QByteArray(4096, 'm')));
        // 8000 x 6000 pixels take 144 MB, more than the readers have.
        QVERIFY(exiffixtures::writeFile(dir.filePath("zx_large.jpg"),
                                        exiffixtures::jpegBytes(exiffixtures::patches(8000, 6000))));
        // A progressive picture whose decoder would take far more memory
        // than its bytes allow.
        QVERIFY(exiffixtures::writeFile(dir.filePath("zy_progressive.jpg"),
                                        claimfixtures::jpegClaiming(14000, 14000, true, true, 197'632)));
        // Near the end of the folder, a raw without a preview that declares
        // 14,000 x 14,000 in one 64-byte strip.
        rawfixtures::RawDng outrun;
        outrun.width = outrun.height = 14000;
        outrun.piece = QByteArray(64, 'r');
        outrun.fileBytes = 300 * 1024;
        QVERIFY(exiffixtures::writeFile(dir.filePath("zz_outrun.nef"), rawfixtures::rawDng(outrun)));
        // A name that reads as markup, of a picture no decoder reads.
        QVERIFY(exiffixtures::writeFile(dir.filePath(MarkupName), QByteArray(4096, 'k')));
        // Last in the folder: a picture no decoder reads.
        QVERIFY(exiffixtures::writeFile(dir.filePath("zz_unreadable.jpg"), QByteArray(4096, 'j')));
        m_folder = dir.path();
    }

    void cleanup()
    {
        for (int i = 0; i < 3 && gallery(); ++i) {
            QPointer<ImageGalleryScreen> model(gallery());
            model->closeImageGallery();
            model->closeImageGallery();
            // Leaving redraws the grid page and opens the camera screen
            // first: on a loaded machine that alone can take seconds.
            QVERIFY(lqtest::waitFor([&] { return !model; }, lqtest::scaled(20000), "the gallery to go"));
        }
        QVERIFY2(m_shell.warnings()->isEmpty(), qPrintable(m_shell.warnings()->messages().join('\n')));
    }

    void imageWithPanelsAndOsd()
    {
        open(QStringLiteral("IMG_0001.jpg"));
        QVERIFY(imageShown("IMG_0001.jpg"));
        ImageRenderer* r = renderer();
        QCOMPARE(r->imgWidth(), 300);
        QVERIFY(r->aspectWidth() < r->width()); // portrait: black bars
        QVERIFY(named("imageViewerRoot")->property("isImageLoading").toBool() == false);
        QVERIFY(lqtest::waitForLayout(m_window));
        QVERIFY(m_window->grabWindow().save(lqtest::screenshotPath("viewer-image.png")));

        // The histogram button and the Exif button cycle through their modes.
        QQuickItem* root = named("imageViewerRoot");
        // The OSD hides itself after a few seconds without a step (that has
        // its own test below); here it must stay while the test drives it,
        // however long a loaded machine takes between two steps.
        QVERIFY(hideTimer());
        hideTimer()->setProperty("interval", 24 * 3600 * 1000);
        root->setProperty("isOsdVisible", true);
        QVERIFY(lqtest::waitFor([&] { return named("osdRow")->y() >= 0; }, lqtest::scaled(5000), "the OSD row"));
        const int start = r->histogramMode();
        for (int i = 1; i <= 3; ++i) {
            click(named("lrtHistogramBtn"));
            QCOMPARE(r->histogramMode(), (start + i) % 3);
            QCOMPARE(named("lrtHistogramBtn")->property("isChecked").toBool(), r->histogramMode() > 0);
        }
        const int sizes[3] = {14, 20, 14};
        for (int i = 1; i <= 3; ++i) {
            click(named("lrtExifBtn"));
            QCOMPARE(r->exifDataMode(), i % 3);
            if (i < 3) {
                QCOMPARE(named("exifColumn")->property("fontSize").toInt(), sizes[i - 1]);
                // Every title and value lies on the panel's backdrop, in
                // either font size.
                QVERIFY(lqtest::waitForLayout(m_window));
                QVERIFY(named("exifBackdrop"));
                const QStringList findings = layoutcheck::textsInside(named("exifBackdrop"), named("exifColumn"));
                QVERIFY2(findings.isEmpty(), qPrintable(findings.join(QLatin1Char('\n'))));
            }
            if (i == 2) {
                QVERIFY(lqtest::waitFor([&] { return named("exifFlickable")->x() >= 10; }, lqtest::scaled(5000),
                                        "the EXIF panel"));
                QVERIFY(lqtest::waitForLayout(m_window));
                QVERIFY(m_window->grabWindow().save(lqtest::screenshotPath("viewer-osd.png")));
            }
        }
        QCOMPARE(named("exifFlickable")->property("state").toString(), QString());

        // OSD focus: Left from 0 goes to 6, Right from 6 to 0.
        root->setProperty("focusedItem", 0);
        key(Qt::Key_Left);
        QCOMPARE(root->property("focusedItem").toInt(), 6);
        key(Qt::Key_Right);
        QCOMPARE(root->property("focusedItem").toInt(), 0);
        for (int i = 0; i < 7; ++i)
            key(Qt::Key_Right);
        QCOMPARE(root->property("focusedItem").toInt(), 0);

        // The strip holds at most 15 cards for a folder of 200 and more.
        int cards = 0;
        lqtest::findItem(named("imgViewerGalleryPath"), [&](QQuickItem* item) {
            if (item->objectName() == QLatin1String("imgRect"))
                ++cards;
            return false;
        });
        QVERIFY2(cards > 0 && cards <= 15, qPrintable(QString::number(cards)));
        // The folder's parent entry ".." has a place on the strip but no
        // card drawn: it is no picture.
        int parents = 0;
        QStringList wrong;
        lqtest::findItem(named("imgViewerGalleryPath"), [&](QQuickItem* item) {
            if (item->objectName() != QLatin1String("imgRect"))
                return false;
            auto* entry = qobject_cast<DslrImageObject*>(qvariant_cast<QObject*>(item->property("entry")));
            if (entry && entry->isParentFolder()) {
                ++parents;
                if (item->isVisible())
                    wrong << QStringLiteral("a card drawn for ..");
            } else if (entry && entry->isImage() && !item->isVisible()) {
                wrong << QStringLiteral("no card drawn for ") + entry->fileName();
            }
            return false;
        });
        QCOMPARE(parents, 1);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral(", "))));

        // F6 in the row moves the strip forward, Shift shows that card.
        const int before = named("imgViewerGalleryPath")->property("currentIndex").toInt();
        key(Qt::Key_F6);
        QCOMPARE(named("imgViewerGalleryPath")->property("currentIndex").toInt(), before + 1);
        QCOMPARE(gallery()->displayedImage()->fileName(), QStringLiteral("IMG_0001.jpg"));
        key(Qt::Key_Shift);
        QVERIFY(lqtest::waitFor([&] { return gallery()->displayedImage()->index() == before + 1; },
                                lqtest::scaled(5000), "the strip's card shown"));
        // Control hides the OSD again, once the card's image is loaded (the
        // row takes no keys while the viewer decodes).
        QVERIFY(imageShown(gallery()->displayedImage()->fileName()));
        QVERIFY(lqtest::waitFor([&] { return !root->property("isImageLoading").toBool(); }, lqtest::scaled(5000),
                                "the view's loading state to end"));
        key(Qt::Key_Control);
        QCOMPARE(root->property("isOsdVisible").toBool(), false);
    }

    // A picture the viewer cannot decode, or refuses, leaves no empty
    // black field: the view says there is nothing to show, and names the
    // file.
    void unreadablePictureSaysSo_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("screenshot");
        QTest::newRow("no decoder reads it") << QStringLiteral("zz_unreadable.jpg")
                                             << QStringLiteral("viewer-unreadable.png");
        QTest::newRow("a raw declaring more than its data") << QStringLiteral("zz_outrun.nef")
                                                            << QStringLiteral("viewer-outrun.png");
        QTest::newRow("a name that reads as markup") << MarkupName << QStringLiteral("viewer-markup-name.png");
    }
    void unreadablePictureSaysSo()
    {
        QFETCH(QString, name);
        QFETCH(QString, screenshot);
        open(name);
        QVERIFY(lqtest::waitFor([&] {
            ImageRenderer* r = renderer();
            return r && r->imageObject() && r->imageObject()->fileName() == name && !r->isLoading();
        }, lqtest::scaled(20000), "the viewer to give up on the file"));
        QVERIFY(!renderer()->hasImage());
        QVERIFY(lqtest::waitForLayout(m_window));
        QVERIFY(m_window->grabWindow().save(lqtest::screenshotPath(screenshot)));
        QQuickItem* label = named("noPictureLabel");
        QVERIFY(label);
        QVERIFY(lqtest::waitFor([&] { return label->isVisible(); }, lqtest::scaled(10000), "the label"));
        QVERIFY(label->property("text").toString().contains(name));
        // Every text that shows the name shows it as it is, never as markup
        // (styled, or loading what an <img> names).
        int showing = 0;
        QList<QQuickItem*> items{m_window->contentItem()};
        for (int i = 0; i < items.size(); ++i)
            items += items.at(i)->childItems();
        for (QQuickItem* item : qAsConst(items)) {
            if (!item->inherits("QQuickText") || !item->property("text").toString().contains(name))
                continue;
            ++showing;
            QVERIFY2(item->property("textFormat").toInt() == Qt::PlainText,
                     qPrintable(item->objectName() + QStringLiteral(" ") + item->property("text").toString()));
        }
        QVERIFY(showing >= 1);
        // Its thumbnail was refused as well: the grid's cell says "No
        // preview" (what the cell shows is read from this).
        DslrImageObject* entry = galleryfixtures::childNamed(gallery()->images(), name);
        QVERIFY(entry);
        QVERIFY(lqtest::waitFor([&] { return entry->thumbMissing(); }, lqtest::scaled(10000), "no thumbnail"));
    }

    // A picture refused before its decode (a progressive one whose decoder
    // would hold far more than its bytes allow) is said so with why.
    void refusedPictureSaysWhy()
    {
        open(QStringLiteral("zy_progressive.jpg"));
        QVERIFY(lqtest::waitFor([&] {
            ImageRenderer* r = renderer();
            return r && r->imageObject() && r->imageObject()->fileName() == QLatin1String("zy_progressive.jpg")
                && !r->isLoading() && !r->loadError().isEmpty();
        }, lqtest::scaled(20000), "the viewer to refuse the file"));
        QVERIFY(!renderer()->hasImage());
        QVERIFY(lqtest::waitForLayout(m_window));
        QVERIFY(m_window->grabWindow().save(lqtest::screenshotPath("viewer-refused.png")));
        QQuickItem* label = named("noPictureLabel");
        QVERIFY(label);
        QVERIFY(label->isVisible());
        const QString text = label->property("text").toString();
        QVERIFY2(text.startsWith(QLatin1String("The picture zy_progressive.jpg cannot be shown: it claims to be "
                                               "14000 x 14000 pixels in several scans (progressive)")),
                 qPrintable(text));
    }

    // The viewer's words for a picture it cannot show are whole at a
    // window of each size, at the density the run has: all painted, inside
    // the window, under no button. A name no decoder reads, a raw that
    // claims more than its data, a picture too large to decode.
    void refusalWordsStayWhole_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("name");
        for (const QSize& size : {QSize(1280, 720), QSize(800, 600)}) {
            for (const char* name : {"zz_unreadable.jpg", "zz_outrun.nef", "zy_progressive.jpg"}) {
                const QString tag = QStringLiteral("%1x%2, %3").arg(size.width()).arg(size.height()).arg(name);
                QTest::newRow(qPrintable(tag)) << size << QString::fromLatin1(name);
            }
        }
    }
    void refusalWordsStayWhole()
    {
        QFETCH(QSize, size);
        QFETCH(QString, name);
        const QSize before = m_window->size();
        const auto restore = qScopeGuard([&] { m_window->resize(before); });
        m_window->resize(size);
        QVERIFY(lqtest::waitFor([&] { return m_window->contentItem()->width() == size.width(); },
                                lqtest::scaled(5000), "the window's size"));
        open(name);
        QVERIFY(lqtest::waitFor([&] {
            ImageRenderer* r = renderer();
            return r && r->imageObject() && r->imageObject()->fileName() == name && !r->isLoading();
        }, lqtest::scaled(20000), "the viewer to give up on the file"));
        QQuickItem* label = named("noPictureLabel");
        QVERIFY(label);
        QVERIFY(lqtest::waitFor([&] { return label->isVisible() && label->property("text").toString().contains(name); },
                                lqtest::scaled(10000), "the words"));
        QVERIFY(lqtest::waitForLayout(m_window));
        QVERIFY(m_window->grabWindow().save(lqtest::screenshotPath(
            QStringLiteral("viewer-words-%1x%2-%3.png").arg(size.width()).arg(size.height()).arg(name))));
        const QStringList findings = sentencecheck::whole(label, m_window);
        QVERIFY2(findings.isEmpty(), qPrintable(label->property("text").toString() + '\n' + findings.join('\n')));
    }

    // A picture the reader's memory does not hold whole is shown at half
    // size, and the viewer says so under it; the next picture, shown
    // whole, says nothing.
    void reducedPictureSaysSo()
    {
        open(QStringLiteral("zx_large.jpg"));
        QVERIFY(imageShown(QStringLiteral("zx_large.jpg")));
        QCOMPARE(renderer()->imgWidth(), 4000);
        QQuickItem* label = named("reducedLabel");
        QVERIFY(label);
        QVERIFY(lqtest::waitFor([&] { return label->isVisible(); }, lqtest::scaled(10000), "the note"));
        QCOMPARE(label->property("text").toString(),
                 QStringLiteral("Shown at half size: there is not enough memory for the whole picture."));
        QVERIFY(lqtest::waitForLayout(m_window));
        QVERIFY(m_window->grabWindow().save(lqtest::screenshotPath("viewer-reduced.png")));
        gallery()->galleryItemClicked(galleryfixtures::childNamed(gallery()->images(), QStringLiteral("IMG_0001.jpg")),
                                      false);
        QVERIFY(imageShown(QStringLiteral("IMG_0001.jpg")));
        QVERIFY(!label->isVisible());
    }

    // F5 and F6 step through the folder; so do Right and Left while the
    // picture is shown whole, and the strip follows the shown picture.
    void nextAndPreviousByKeys_data()
    {
        QTest::addColumn<int>("next");
        QTest::addColumn<int>("previous");
        QTest::newRow("F5, F6") << int(Qt::Key_F5) << int(Qt::Key_F6);
        QTest::newRow("Right, Left") << int(Qt::Key_Right) << int(Qt::Key_Left);
    }
    void nextAndPreviousByKeys()
    {
        QFETCH(int, next);
        QFETCH(int, previous);
        open(QStringLiteral("IMG_0002.jpg"));
        QVERIFY(imageShown("IMG_0002.jpg")); // the grey one
        QVERIFY(lqtest::waitForLayout(m_window));
        QVERIFY(m_window->grabWindow().save(lqtest::screenshotPath("viewer-grey.png")));
        DslrImageObject* first = gallery()->displayedImage();
        key(next);
        DslrImageObject* shown = gallery()->displayedImage();
        QVERIFY(shown != first);
        QCOMPARE(shown->index(), first->index() + 1);
        QVERIFY(imageShown(shown->fileName()));
        QCOMPARE(named("imgViewerGalleryPath")->property("currentIndex").toInt(), shown->index());
        key(previous);
        QCOMPARE(gallery()->displayedImage(), first);
        QVERIFY(imageShown(QStringLiteral("IMG_0002.jpg")));
        QCOMPARE(named("imgViewerGalleryPath")->property("currentIndex").toInt(), first->index());
    }

    // Zoomed in, Right and Left pan the picture and step nowhere.
    void arrowsPanWhenZoomed()
    {
        open(QStringLiteral("IMG_0003.jpg"));
        QVERIFY(imageShown("IMG_0003.jpg"));
        DslrImageObject* first = gallery()->displayedImage();
        ImageRenderer* r = renderer();
        // A tall picture: zoomed until it is wider than the view.
        for (int i = 0; i < 25; ++i)
            key(Qt::Key_F4);
        QVERIFY(r->maxCenterX() > 0.55);
        const double centre = r->centerX();
        key(Qt::Key_Right);
        QVERIFY2(r->centerX() > centre, qPrintable(QStringLiteral("%1 -> %2").arg(centre).arg(r->centerX())));
        key(Qt::Key_Left);
        key(Qt::Key_Left);
        QVERIFY(r->centerX() < centre);
        QCOMPARE(gallery()->displayedImage(), first);
        // Back at the fitted size the arrows step again.
        r->resetPositionAndZoom();
        key(Qt::Key_Right);
        QCOMPARE(gallery()->displayedImage()->index(), first->index() + 1);
    }

    void swipesMoveThroughTheFolder()
    {
        open(QStringLiteral("IMG_0010.jpg"));
        QVERIFY(imageShown("IMG_0010.jpg"));
        DslrImageObject* first = gallery()->displayedImage();
        // A swipe to the left shows the next image, one to the right the previous one.
        swipe(-200);
        QCOMPARE(gallery()->displayedImage()->index(), first->index() + 1);
        QVERIFY(imageShown(gallery()->displayedImage()->fileName()));
        QCOMPARE(renderer()->zoom(), 1.0);
        swipe(200);
        QCOMPARE(gallery()->displayedImage(), first);
        QVERIFY(imageShown(QStringLiteral("IMG_0010.jpg")));
        // A swipe shorter than a fling moves nothing.
        swipe(-30);
        QCOMPARE(gallery()->displayedImage(), first);
    }

    void nothingMovesWhileLoading()
    {
        open(QStringLiteral("IMG_0030.jpg"));
        QVERIFY(imageShown("IMG_0030.jpg"));
        ImageRenderer* r = renderer();
        QQuickItem* root = named("imageViewerRoot");
        DslrImageObject* shown = gallery()->displayedImage();
        // The viewer item in the middle of a decode, as a load reports it.
        r->setIsLoading(true);
        emit r->imageLoadProgress(true, QStringLiteral("IMG_0031.jpg"));
        QVERIFY(root->property("isImageLoading").toBool());
        QCOMPARE(named("imageProgressItem")->property("fileName").toString(), QStringLiteral("Displaying IMG_0031.jpg"));
        QVERIFY(named("greyOverlay")->isVisible());
        QVERIFY(!named("controlsLayer")->isEnabled());
        QVERIFY(!hideTimer()->property("running").toBool());

        key(Qt::Key_F5);
        key(Qt::Key_F6);
        swipe(-200);
        swipe(200);
        QCOMPARE(gallery()->displayedImage(), shown);
        // Refused steps do not start the hide timer either.
        QVERIFY(!hideTimer()->property("running").toBool());
        // The OSD toggle takes no clicks.
        click(named("toggleOSD"));
        QCOMPARE(root->property("isOsdVisible").toBool(), false);

        // Once the decode ends the same key moves on.
        emit r->imageLoadProgress(false, QString());
        r->setIsLoading(false);
        QVERIFY(!root->property("isImageLoading").toBool());
        QVERIFY(named("controlsLayer")->isEnabled());
        key(Qt::Key_F5);
        QCOMPARE(gallery()->displayedImage()->index(), shown->index() + 1);
        QVERIFY(imageShown(gallery()->displayedImage()->fileName()));
    }

    // A step taken while the OSD is hidden starts the hide timer; showing the
    // OSD within its run keeps that run, so the OSD hides when it ends.
    void hideTimerStartedWhileHidden()
    {
        open(QStringLiteral("IMG_0040.jpg"));
        QVERIFY(imageShown("IMG_0040.jpg"));
        QQuickItem* root = named("imageViewerRoot");
        QObject* timer = hideTimer();
        QVERIFY(timer);
        QCOMPARE(root->property("isOsdVisible").toBool(), false);
        QVERIFY(!timer->property("running").toBool());
        const int first = gallery()->displayedImage()->index();
        key(Qt::Key_F5);
        DslrImageObject* next = gallery()->displayedImage();
        QCOMPARE(next->index(), first + 1);
        QVERIFY(timer->property("running").toBool());

        QSignalSpy runs(timer, SIGNAL(runningChanged()));
        root->setProperty("isOsdVisible", true);
        QCOMPARE(runs.count(), 0); // neither stopped nor started afresh
        QVERIFY(timer->property("running").toBool());
        QVERIFY(lqtest::waitFor([&] { return !root->property("isOsdVisible").toBool(); }, lqtest::scaled(20000),
                                "the OSD to hide by itself"));
        QVERIFY(!timer->property("running").toBool());
        QVERIFY(imageShown(next->fileName()));
    }

    // The strip makes cards for at most 15 entries, so a long folder asks
    // for the thumbnails of those and of no other entry near them.
    void stripAsksOnlyItsCardsThumbnails()
    {
        open(QStringLiteral("IMG_0100.jpg"));
        QVERIFY(imageShown("IMG_0100.jpg"));
        const int shown = gallery()->displayedImage()->index();
        named("imageViewerRoot")->setProperty("isOsdVisible", true);
        const QList<DslrImageObject*> entries = gallery()->images()->itemList();
        QVERIFY(entries.size() >= 200);
        // An entry keeps its cache path untouched until its thumbnail is
        // asked for; the job then either leaves the file there or clears the path.
        auto asked = [](DslrImageObject* entry) {
            return entry->isImage()
                   && (entry->thumbPending() || entry->storedThumbPath().isEmpty()
                       || QFileInfo::exists(entry->storedThumbPath()));
        };
        auto askedNear = [&] {
            int n = 0;
            for (DslrImageObject* entry : entries)
                if (qAbs(entry->index() - shown) <= 7 && asked(entry))
                    ++n;
            return n;
        };
        QVERIFY(lqtest::waitFor([&] { return askedNear() >= 10; }, lqtest::scaled(20000),
                                "the strip's thumbnails"));
        // The grid shown before the image covers the folder's first entries;
        // everything from 8 to 40 entries away from the shown one is untouched.
        for (DslrImageObject* entry : entries) {
            const int distance = qAbs(entry->index() - shown);
            if (distance > 7 && distance <= 40)
                QVERIFY2(!asked(entry), qPrintable(entry->fileName()));
        }
    }

    void formatTime_data()
    {
        QTest::addColumn<QVariant>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("65 s") << QVariant(65000) << "1:05";
        QTest::newRow("zero") << QVariant(0) << "0:00";
        QTest::newRow("missing") << QVariant() << "0:00";
        QTest::newRow("an hour") << QVariant(3600000) << "60:00";
        QTest::newRow("negative") << QVariant(-5) << "0:00";
    }
    void formatTime()
    {
        QFETCH(QVariant, ms);
        QFETCH(QString, text);
        open(QStringLiteral("silent.avi"));
        QQuickItem* root = nullptr;
        QVERIFY(lqtest::waitFor([&] { return (root = named("movieRoot")) != nullptr; }, lqtest::scaled(5000),
                                "the movie page"));
        QVariant result;
        QVERIFY(QMetaObject::invokeMethod(root, "formatTime", Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, ms)));
        QCOMPARE(result.toString(), text);
    }

    void moviesPlay_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("silent") << "silent.avi";
        QTest::newRow("with sound") << "sound.avi";
    }
    void moviesPlay()
    {
        QFETCH(QString, name);
        open(name);
        QObject* media = nullptr;
        QVERIFY(lqtest::waitFor([&] { return (media = player()) != nullptr; }, lqtest::scaled(5000), "the player"));
        QVERIFY(lqtest::waitFor([&] { return media->property("position").toLongLong() > 200; },
                                lqtest::scaled(20000), "the movie to play"));
        QVERIFY(lqtest::waitFor([&] { return media->property("duration").toLongLong() > 2000; },
                                lqtest::scaled(10000), "the movie's length"));
        qInfo() << name << "has audio:" << media->property("hasAudio").toBool() << "error:"
                << media->property("errorString").toString();

        // The controls show on a click.
        QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, QPoint(m_window->width() / 2, 100));
        QVERIFY(lqtest::waitFor([&] { return named("videoControlsContainer")->opacity() == 1.0; },
                                lqtest::scaled(5000), "the controls"));
        QVERIFY(lqtest::waitForLayout(m_window));
        QVERIFY(m_window->grabWindow().save(lqtest::screenshotPath("viewer-movie-" + name.left(5) + ".png")));

        // Rates: forward from 1 gives 2, 4, 4, 4, 4; reverse from 1 gives 0.5, 0.25, 0.25.
        const QList<double> up{2, 4, 4, 4, 4}, down{0.5, 0.25, 0.25};
        for (double rate : up) {
            click(named("videoForward"));
            QCOMPARE(media->property("playbackRate").toDouble(), rate);
        }
        click(named("videoPlay"));
        QCOMPARE(media->property("playbackRate").toDouble(), 1.0);
        for (double rate : down) {
            click(named("videoReverse"));
            QCOMPARE(media->property("playbackRate").toDouble(), rate);
        }
        // Stop, then play: from the start at rate 1.
        click(named("videoStop"));
        QVERIFY(lqtest::waitFor([&] { return media->property("playbackState").toInt() == 0; },
                                lqtest::scaled(5000), "the stop"));
        click(named("videoPlay"));
        QCOMPARE(media->property("playbackRate").toDouble(), 1.0);
        QVERIFY(lqtest::waitFor([&] { return media->property("playbackState").toInt() == 1
                                             && media->property("position").toLongLong() > 0; },
                                lqtest::scaled(10000), "playing again"));

        // Alt and AltGr go to the previous and next entries.
        DslrImageObject* shown = gallery()->displayedImage();
        release(Qt::Key_AltGr);
        DslrImageObject* next = gallery()->displayedImage();
        QCOMPARE(next->index(), shown->index() + 1);
        if (next->isMovie()) {
            QVERIFY(lqtest::waitFor([&] { return named("movieRoot") != nullptr; }, lqtest::scaled(5000), "the page"));
            release(Qt::Key_Alt);
            QCOMPARE(gallery()->displayedImage(), shown);
        }
    }

    void seekHandleDragged()
    {
        open(QStringLiteral("silent.avi"));
        QObject* media = nullptr;
        QVERIFY(lqtest::waitFor([&] { return (media = player()) != nullptr; }, lqtest::scaled(5000), "the player"));
        QVERIFY(lqtest::waitFor([&] { return media->property("duration").toLongLong() > 2000
                                             && media->property("position").toLongLong() > 0; },
                                lqtest::scaled(20000), "the movie to play"));
        QVERIFY(QMetaObject::invokeMethod(media, "pause"));
        QVERIFY(lqtest::waitFor([&] { return media->property("playbackState").toInt() == 2; },
                                lqtest::scaled(5000), "the pause"));
        QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, QPoint(m_window->width() / 2, 100));
        QVERIFY(lqtest::waitFor([&] { return named("videoControlsContainer")->opacity() == 1.0; },
                                lqtest::scaled(5000), "the controls"));
        QVERIFY(lqtest::waitForLayout(m_window));

        QQuickItem* handle = named("seekHandle");
        QQuickItem* bar = named("seekBar");
        const double track = bar->width() - handle->width();
        QVERIFY(track > 100);
        // Drag the handle from where it stands to about 70 % of the bar.
        const QPointF grip(handle->width() / 2, handle->height() / 2);
        const QPoint from = handle->mapToScene(grip).toPoint();
        const QPoint to = bar->mapToScene(QPointF(handle->width() / 2 + track * 0.7, bar->height() / 2)).toPoint();
        QTest::mousePress(m_window, Qt::LeftButton, Qt::NoModifier, from);
        QVERIFY(handle->property("seeking").toBool());
        for (int i = 1; i <= 10; ++i)
            QTest::mouseMove(m_window, from + (to - from) * i / 10);
        // The handle stays where the mouse holds it, and the time it stands for is the target.
        const double heldX = handle->x();
        const qint64 duration = media->property("duration").toLongLong();
        const qint64 target = qRound64((heldX - bar->x()) * duration / track);
        QVERIFY2(target > duration / 2, qPrintable(QString::number(target)));
        QTest::mouseRelease(m_window, Qt::LeftButton, Qt::NoModifier, to);
        QVERIFY(!handle->property("seeking").toBool());
        QCOMPARE(handle->property("seekPosition").toLongLong(), target);
        QVERIFY(lqtest::waitFor([&] { return qAbs(media->property("position").toLongLong() - target) <= 500; },
                                lqtest::scaled(10000), "the player at the handle's time"));
        // The handle follows the player again, near where it was let go.
        QVERIFY(lqtest::waitFor([&] { return qAbs(handle->x() - heldX) <= track * 500 / duration + 1; },
                                lqtest::scaled(5000), "the handle to follow the player"));
    }

    void unplayableShowsNothing()
    {
        open(QStringLiteral("broken.mov"));
        QObject* media = nullptr;
        QVERIFY(lqtest::waitFor([&] { return (media = player()) != nullptr; }, lqtest::scaled(5000), "the player"));
        QVERIFY(lqtest::waitFor([&] { return media->property("error").toInt() != 0
                                             || media->property("status").toInt() == 8; },
                                lqtest::scaled(20000), "the player to give up"));
        QCOMPARE(media->property("duration").toLongLong(), 0LL);
        // With no length, the handle stays at the bar's start.
        QCOMPARE(named("seekHandle")->x(), named("seekBar")->x());
    }
    // A shot taken with the camera held upright (landscape pixels, an
    // unturned EXIF thumbnail, orientation 6) shows upright in the grid and
    // in the viewer, and the viewer's EXIF box gives the upright size. Turned
    // a quarter clockwise, the stored quadrants red, green / blue, yellow
    // read blue, red / yellow, green.
    void uprightShotShownUpright()
    {
        const QString name = QStringLiteral("0_upright.jpg");
        const QString path = QDir(m_folder).filePath(name);
        QVERIFY(thumbfixtures::writeFile(path, thumbfixtures::encode(thumbfixtures::quadrants(600, 400), 95)));
        QVERIFY(thumbfixtures::setExifThumb(path, thumbfixtures::encode(thumbfixtures::quadrants(160, 120), 95), 6));
        DslrImageManager::instance()->localFolder()->refresh();
        openGallery();
        DslrImageObject* entry = galleryfixtures::childNamed(gallery()->images(), name);
        QVERIFY(entry);
        const QColor blue(0, 0, 220), red(220, 0, 0), yellow(220, 220, 0), green(0, 200, 0);
        auto near = [](const QColor& a, const QColor& b) {
            return qAbs(a.red() - b.red()) < 40 && qAbs(a.green() - b.green()) < 40 && qAbs(a.blue() - b.blue()) < 40;
        };
        auto quarters = [&](const QImage& frame, const QRectF& area) {
            const QPointF at[4] = {{0.25, 0.25}, {0.75, 0.25}, {0.25, 0.75}, {0.75, 0.75}};
            QList<QColor> seen;
            for (const QPointF& f : at)
                seen << QColor(frame.pixel(QPointF(area.left() + f.x() * area.width(),
                                                   area.top() + f.y() * area.height()).toPoint()));
            return seen;
        };
        auto upright = [&](const QList<QColor>& seen) {
            return near(seen[0], blue) && near(seen[1], red) && near(seen[2], yellow) && near(seen[3], green);
        };
        auto describe = [](const QList<QColor>& seen) {
            QStringList names;
            for (const QColor& c : seen)
                names << c.name();
            return names.join(' ');
        };

        // The grid: the entry sorts first, so its cell is in view.
        QQuickItem* thumb = nullptr;

        QVERIFY(lqtest::waitFor([&] {
            // The cells are the grid's by the item tree, not by QObject parents.
            QList<QQuickItem*> items{m_window->contentItem()};
            for (int i = 0; i < items.size(); ++i) {
                QQuickItem* item = items.at(i);
                items += item->childItems();
                if (item->objectName() != QLatin1String("galleryCell"))
                    continue;
                auto* data = qvariant_cast<DslrImageObject*>(item->property("imgData"));
                if (data && data->fileName() == name)
                    thumb = lqtest::findNamed(item, QStringLiteral("galleryThumb"));
            }
            return thumb && thumb->isVisible() && thumb->property("status").toInt() == 1;
        }, lqtest::scaled(20000), "the thumbnail in the grid"));
        QVERIFY(lqtest::waitForLayout(m_window));
        const QImage grid = m_window->grabWindow();
        QVERIFY(grid.save(lqtest::screenshotPath("viewer-upright-grid.png")));
        // The picture is fitted into its cell with its shape kept, centred.
        const qreal paintedWidth = thumb->property("paintedWidth").toReal();
        const qreal paintedHeight = thumb->property("paintedHeight").toReal();
        QVERIFY(paintedHeight > paintedWidth);
        const QRectF cell = thumb->mapRectToScene(QRectF((thumb->width() - paintedWidth) / 2,
                                                         (thumb->height() - paintedHeight) / 2, paintedWidth,
                                                         paintedHeight));
        const QList<QColor> inGrid = quarters(grid, cell);
        QVERIFY2(upright(inGrid), qPrintable(describe(inGrid)));

        // The viewer.
        gallery()->galleryItemClicked(entry, false);
        QVERIFY(imageShown(name));
        ImageRenderer* r = renderer();
        QCOMPARE(QSize(r->imgWidth(), r->imgHeight()), QSize(400, 600));
        // The EXIF box with every value.
        const int exifMode = r->exifDataMode();
        r->setExifDataMode(1);
        QQmlListProperty<DslrExifValue> values = r->exifValues();
        QString resolution;
        for (int i = 0; i < values.count(&values); ++i)
            if (values.at(&values, i)->title() == QLatin1String("Resolution"))
                resolution = values.at(&values, i)->value();
        r->setExifDataMode(exifMode);
        QCOMPARE(resolution, QStringLiteral("400x600"));
        QVERIFY(lqtest::waitForLayout(m_window));
        const QImage viewer = m_window->grabWindow();
        QVERIFY(viewer.save(lqtest::screenshotPath("viewer-upright.png")));
        // The picture fits the item, centred, in its own proportions.
        const QRectF item = r->mapRectToScene(QRectF(0, 0, r->width(), r->height()));
        const QRectF shown(item.center().x() - r->aspectWidth() / 2, item.center().y() - r->aspectHeight() / 2,
                           r->aspectWidth(), r->aspectHeight());
        const QList<QColor> inViewer = quarters(viewer, shown);
        QVERIFY2(upright(inViewer), qPrintable(describe(inViewer)));
        QVERIFY(QFile::remove(path));
    }
};

LQ_TEST_MAIN(TestImageViewerView)
#include "tst_imageviewerview.moc"
