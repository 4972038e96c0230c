// The ghost-image picker: its size from the dialog layer as a table (over a
// view the test makes, down to a layer narrower than one card slot, which
// asks for no width at all rather than a negative one); and in the
// application's real window over the simulated Nikon on the USB testbed,
// opened by the camera screen's ghost button on an image tree the test
// writes (JPEG, raw and movie files, a sub-folder): only the JPEG files and
// the folders are offered, ".." at "Local images" does nothing, a sub-folder
// and back, Escape closes without a choice, and a picture clicked closes the
// picker and becomes the camera's ghost. The tree's image filter is its own
// again afterwards. A picture the program refuses (a TIFF named .jpg whose
// header gives its size twice) is told on the camera screen in plain words.
// Runs under umockdev-wrapper.

#include "lqtest.h"
#include "peakmemory.h"
#include "windowcamera.h"

#include "../image/claimfixtures.h"

#include "camera/dslrdevicebuttons.h"
#include "camera/imageselectordialog.h"
#include "device/dslrdevicebase.h"
#include "image/dslrimagemanager.h"
#include "image/dslrimageobject.h"
#include "shell/dslrbuttonmodel.h"
#include "shell/messagemodel.h"
#include "shell/screenmanager.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTemporaryDir>

#include <memory>

using namespace lqsim;

namespace {

constexpr int kGhostButton = 30;

DslrImageObject* cellObject(QQuickItem* cell)
{
    return qobject_cast<DslrImageObject*>(qvariant_cast<QObject*>(cell->property("imgData")));
}

QString cellName(QQuickItem* cell)
{
    DslrImageObject* obj = cellObject(cell);
    if (!obj)
        return QStringLiteral("?");
    return obj->isParentFolder() ? QStringLiteral("..") : obj->fileName();
}

} // namespace

class TestImageSelectorUsb : public QObject
{
    Q_OBJECT

private:
    lqtest::WindowCamera m_cam;
    QTemporaryDir m_pictures;
    int m_treeFilter = 0;

    QQuickItem* pickerContent() const { return m_cam.item(QStringLiteral("imageSelectorRoot")); }
    QList<QQuickItem*> cells() const
    {
        return lqtest::WindowCamera::itemsNamed(pickerContent(), QStringLiteral("galleryCell"));
    }
    QStringList offered() const
    {
        QStringList names;
        for (QQuickItem* cell : cells())
            names << cellName(cell);
        names.sort();
        return names;
    }
    QQuickItem* cellNamed(const QString& name) const
    {
        for (QQuickItem* cell : cells()) {
            if (cellName(cell) == name)
                return cell;
        }
        return nullptr;
    }
    bool waitOffered(const QStringList& names)
    {
        QStringList sorted = names;
        sorted.sort();
        if (lqtest::waitFor([&] { return offered() == sorted; }, lqtest::scaled(10000),
                            QStringLiteral("the picker to offer %1").arg(sorted.join(QLatin1Char(' ')))))
            return lqtest::waitForLayout(m_cam.window());
        qInfo() << "offered:" << offered();
        return false;
    }
    bool openPicker()
    {
        m_cam.buttons()->getDslrButton(kGhostButton)->performButtonPress();
        return lqtest::waitFor([&] { return pickerContent() != nullptr; }, lqtest::scaled(5000), "the picker")
            && waitOffered({QStringLiteral(".."), QStringLiteral("sub"), QStringLiteral("a.jpg"),
                            QStringLiteral("b.jpg")});
    }
    bool waitClosed()
    {
        return lqtest::waitFor([&] { return pickerContent() == nullptr; }, lqtest::scaled(5000), "the picker to close");
    }


private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_pictures.isValid());
        QDir root(m_pictures.path());
        QVERIFY(root.mkpath(QStringLiteral("sub")));
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QVERIFY(image.save(root.filePath(QStringLiteral("a.jpg")), "JPG"));
        image.fill(Qt::darkMagenta);
        QVERIFY(image.save(root.filePath(QStringLiteral("b.jpg")), "JPG"));
        QVERIFY(image.save(root.filePath(QStringLiteral("sub/inner.jpg")), "JPG"));
        {
            // Named as a JPEG, offered as one: the content decides.
            QFile huge(root.filePath(QStringLiteral("sub/huge.jpg")));
            QVERIFY(huge.open(QIODevice::WriteOnly));
            huge.write(claimfixtures::tiffGivingSizeTwice(30000, 16));
        }
        for (const char* other : {"c.nef", "d.mov"}) {
            QFile file(root.filePath(QLatin1String(other)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not shown by the picker");
        }

        QVERIFY(m_cam.load());
        DslrImageObject* local = DslrImageManager::instance()->localFolder();
        QVERIFY(local);
        local->setFilePath(m_pictures.path());
        m_treeFilter = local->imageFilter();
        QVERIFY(m_cam.plug(SimPersonality::nikon(0x0430)));
        QVERIFY(m_cam.buttons()->getDslrButton(kGhostButton));
    }

    void cleanup()
    {
        QVERIFY(m_cam.noWarnings());
    }

    void cleanupTestCase()
    {
        QVERIFY(m_cam.unload());
    }

    void sizeFollowsTheLayer_data()
    {
        // At scale 1 a card slot is 170 + 10 wide and a card 136 high.
        QTest::addColumn<QSize>("layer");
        QTest::addColumn<QSize>("wanted");
        QTest::newRow("full HD") << QSize(1920, 1080) << QSize(9 * 180 + 20, 7 * 136 + 20);
        QTest::newRow("small window") << QSize(1000, 600) << QSize(4 * 180 + 20, 4 * 136 + 20);
        QTest::newRow("two slots exactly") << QSize(360, 272) << QSize(180 + 20, 2 * 136 + 20);
        QTest::newRow("narrower than two slots") << QSize(300, 135) << QSize(20, 20);
        QTest::newRow("narrower than one slot") << QSize(150, 100) << QSize(0, 20);
    }

    void sizeFollowsTheLayer()
    {
        QFETCH(QSize, layer);
        QFETCH(QSize, wanted);
        // A view of its own, outside the window, so the layer can be any size.
        QQmlEngine* engine = qmlEngine(m_cam.window());
        QVERIFY(engine);
        QQuickItem host;
        host.setSize(layer);
        QPointer<ImageSelectorDialog> model(new ImageSelectorDialog(nullptr, QStringLiteral("Select LV Ghost Image"), 1));
        QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/qml/qml/dialog/ImageSelectorDialog.qml")));
        std::unique_ptr<QObject> created(component.beginCreate(engine->rootContext()));
        QVERIFY2(created, qPrintable(component.errorString()));
        auto* view = qobject_cast<QQuickItem*>(created.get());
        QVERIFY(view);
        view->setProperty("dialogModel", QVariant::fromValue<QObject*>(model.data()));
        view->setParentItem(&host);
        component.completeCreate();
        QQuickItem* content = lqtest::findNamed(view, QStringLiteral("imageSelectorRoot"));
        QVERIFY(content);
        QCOMPARE(QSizeF(content->implicitWidth(), content->implicitHeight()), QSizeF(wanted));
        // The frame is never narrower than its title bar.
        QQuickItem* frame = lqtest::findNamed(view, QStringLiteral("dialogRect"));
        QVERIFY(frame && frame->width() > 100);
        created.reset();
        delete model.data();
    }

    void onlyJpegFilesAndFoldersAreOffered()
    {
        QVERIFY(openPicker());
        DslrImageObject* local = DslrImageManager::instance()->localFolder();
        QCOMPARE(local->imageFilter(), int(DslrImageObject::FILTER_JPG));
        QVERIFY(m_cam.grab(QStringLiteral("dialog-ghost-picker.png")));

        // ".." at "Local images" goes nowhere and the picker stays.
        QVERIFY(m_cam.click(cellNamed(QStringLiteral(".."))));
        QVERIFY(waitOffered({QStringLiteral(".."), QStringLiteral("sub"), QStringLiteral("a.jpg"), QStringLiteral("b.jpg")}));
        QVERIFY(pickerContent());

        // Into the sub-folder and back.
        QVERIFY(m_cam.click(cellNamed(QStringLiteral("sub"))));
        QVERIFY(waitOffered({QStringLiteral(".."), QStringLiteral("inner.jpg"), QStringLiteral("huge.jpg")}));
        QVERIFY(m_cam.click(cellNamed(QStringLiteral(".."))));
        QVERIFY(waitOffered({QStringLiteral(".."), QStringLiteral("sub"), QStringLiteral("a.jpg"), QStringLiteral("b.jpg")}));

        // Escape closes it without a choice; the tree has its filter back.
        m_cam.tap(Qt::Key_Escape);
        QVERIFY(waitClosed());
        QVERIFY(lqtest::waitFor([&] { return local->imageFilter() == m_treeFilter; }, lqtest::scaled(5000),
                                "the tree's own filter"));
        QVERIFY(!m_cam.device()->isLvGhostEnabled());
    }

    void aPictureBecomesTheGhost()
    {
        QVERIFY(!m_cam.device()->isLvGhostEnabled());
        QVERIFY(openPicker());
        QVERIFY(m_cam.click(cellNamed(QStringLiteral("b.jpg"))));
        QVERIFY(waitClosed());
        QVERIFY(lqtest::waitFor([&] { return m_cam.device()->isLvGhostEnabled(); }, lqtest::scaled(10000),
                                "the camera's ghost picture"));
        QVERIFY(lqtest::waitFor([&] { return DslrImageManager::instance()->localFolder()->imageFilter() == m_treeFilter; },
                                lqtest::scaled(5000), "the tree's own filter"));
    }

    // A picture whose decoder would take gigabytes is refused before any
    // decode, and the camera screen says why.
    void aRefusedPictureIsTold()
    {
        // The ghost button opens the picker only while no ghost is shown.
        m_cam.device()->disableLvGhost();
        QVERIFY(lqtest::waitFor(
            [&] {
                return !m_cam.device()->isLvGhostEnabled()
                    && !m_cam.buttons()->getDslrButton(kGhostButton)->isChecked();
            },
            lqtest::scaled(5000), "the ghost turned off"));
        QVERIFY(openPicker());
        QVERIFY(m_cam.click(cellNamed(QStringLiteral("sub"))));
        QVERIFY(waitOffered({QStringLiteral(".."), QStringLiteral("inner.jpg"), QStringLiteral("huge.jpg")}));
        lqtest::resetPeakRss();
        const qint64 before = lqtest::peakRssMiB();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("ghost image could not be read"));
        QVERIFY(m_cam.click(cellNamed(QStringLiteral("huge.jpg"))));
        QVERIFY(waitClosed());
        const auto shown = [&] {
            return qobject_cast<MessageModel*>(m_cam.window()->property("displayedMessage").value<QObject*>());
        };
        QVERIFY(lqtest::waitFor([&] { return shown() != nullptr; }, lqtest::scaled(20000), "the refusal told"));
        const QString text = shown()->message();
        QVERIFY2(text == QStringLiteral("The picture huge.jpg cannot be used as the ghost image: its TIFF header gives "
                                        "the picture's layout twice, in two different ways."),
                 qPrintable(text));
        const qint64 grown = lqtest::peakRssMiB() - before;
        QVERIFY2(grown < 200, qPrintable(QStringLiteral("memory grew by %1 MiB").arg(grown)));
        QVERIFY(m_cam.grab(QStringLiteral("ghost-refused.png")));
        shown()->cancelMessage();
    }
};

LQ_TEST_MAIN(TestImageSelectorUsb)
#include "tst_imageselectorusb.moc"
