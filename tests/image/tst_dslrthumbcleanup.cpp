// The thumbnail clean-up (on exit, and "Delete now" in the settings) removes
// only what the image store wrote: these thumbnails are made the way the
// store makes them, so a change to how they are named that the clean-up does
// not follow shows here as thumbnails left behind.

#include "lqtest.h"
#include "thumbfixtures.h"

#include "core/dslrsettings.h"
#include "image/dslrthumb.h"
#include "image/dslrthumbloader.h"

#include <QDir>
#include <QFileInfo>
#include <QScopedPointer>
#include <QTemporaryDir>
#include <QUuid>

using namespace thumbfixtures;

class TestDslrThumbCleanup : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_sources.isValid());
        DslrSettings::instance()->initialize();
    }

    void removesTheThumbnailsTheStoreMakes()
    {
        const QString thumbs = DslrSettings::instance()->thumbsFolder();
        const QUuid camera = QUuid::createUuid();
        const QUuid local = QUuid::createUuid();

        // A thumbnail made from an image file, as for the local images.
        const QString source = m_sources.filePath(QStringLiteral("DSC_0001.JPG"));
        QVERIFY(makeJpeg(source, 640, 480, 160, 120));
        const QString made = DslrThumb::cachePath(local.toString(), QStringLiteral("DSC_0001.JPG"));
        QScopedPointer<DslrThumb> job(DslrThumb::createLocalJob(local, QUuid::createUuid(), source, made));
        QVERIFY(DslrThumbLoader::makeThumbnail(job.data()));
        QVERIFY(QFileInfo(made).isFile());

        // Thumbnails a camera delivered, under the names the store gives them,
        // and the remains of a write that was cut short.
        QStringList written{made};
        for (const QString& name : {QStringLiteral("IMG_0001.CR2"), QStringLiteral("P1000001.RW2"),
                                    QStringLiteral("a name with spaces.jpg"), QStringLiteral("..\u00e9")}) {
            const QString path = DslrThumb::cachePath(camera.toString(), name);
            QVERIFY(!path.isEmpty());
            QVERIFY(writeFile(path, jpegBytes(160, 120)));
            written << path;
        }
        const QString part = written.last() + QStringLiteral(".part.jpg");
        QVERIFY(writeFile(part, "half"));
        written << part;
        for (const QString& path : written)
            QVERIFY2(DslrSettings::isThumbnailFileName(QFileInfo(path).fileName()), qPrintable(path));

        // Something of the user's in the same places stays.
        QVERIFY(writeFile(thumbs + QStringLiteral("/") + camera.toString() + QStringLiteral("/mine.jpg"), "mine"));

        DslrSettings::instance()->clearThumbsFolder();

        for (const QString& path : written)
            QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
        QVERIFY(!QFileInfo::exists(thumbs + QStringLiteral("/") + local.toString()));
        QCOMPARE(QDir(thumbs + QStringLiteral("/") + camera.toString()).entryList(QDir::Files),
                 QStringList{QStringLiteral("mine.jpg")});
        QVERIFY(QFileInfo(thumbs).isDir());
    }

private:
    QTemporaryDir m_sources;
};

LQ_TEST_MAIN_CORE(TestDslrThumbCleanup)
#include "tst_dslrthumbcleanup.moc"
