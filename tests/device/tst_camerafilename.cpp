#include "lqtest.h"

#include "device/camerafilename.h"
#include "device/downloadfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

// Names come from a camera or a relay peer: whatever they say, the file they
// name lands inside the save folder or is refused.
class TestCameraFileName : public QObject
{
    Q_OBJECT
private slots:
    void namesStayInFolder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected"); // the name inside the folder; empty: refused
        QTest::newRow("plain") << "DSC_0001.NEF" << "DSC_0001.NEF";
        QTest::newRow("parent") << "../escape.jpg" << "escape.jpg";
        QTest::newRow("parent folders, slash") << "../../.bashrc" << ".bashrc";
        QTest::newRow("parent folders, backslash") << "..\\..\\evil.JPG" << "evil.JPG";
        QTest::newRow("absolute") << "/etc/passwd" << "passwd";
        QTest::newRow("backslashes") << "DCIM\\100\\IMG_1.CR2" << "IMG_1.CR2";
        QTest::newRow("both separators") << "DCIM\\100/sub\\IMG_2.CR2" << "IMG_2.CR2";
        QTest::newRow("drive letter") << "C:\\Windows\\win.ini" << "win.ini";
        QTest::newRow("three dots is a name") << "..." << "...";
        QTest::newRow("dot dot") << ".." << "";
        QTest::newRow("dot") << "." << "";
        QTest::newRow("dot dot after a folder") << "DCIM/.." << "";
        QTest::newRow("dot dot after a backslash") << "DCIM\\.." << "";
        QTest::newRow("trailing slash") << "folder/" << "";
        QTest::newRow("trailing backslash") << "folder\\" << "";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("white space around") << "  A.JPG \t" << "A.JPG";
        QTest::newRow("white space only") << " \t " << "";
        QTest::newRow("dot dot in white space") << " .. " << "";
        QTest::newRow("white space after a separator") << "DCIM/ \t" << "";
        QTest::newRow("control characters") << QString::fromLatin1("a\nb\x01.JPG") << "a_b_.JPG";
        QTest::newRow("delete character") << QString::fromLatin1("a\x7f.JPG") << "a_.JPG";
        QTest::newRow("NUL inside") << QString::fromLatin1("a\0b.JPG", 7) << "a_b.JPG";
        QTest::newRow("line break before the name") << QString::fromLatin1("\nA.JPG") << "A.JPG";
        // Qt takes a path that starts with a colon for one of its resources.
        QTest::newRow("colon first") << ":A.JPG" << ":A.JPG";
        QTest::newRow("non-Latin name") << QString::fromUtf8("写真/Ωμέγα.jpg") << QString::fromUtf8("Ωμέγα.jpg");
    }

    void namesStayInFolder()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(CameraFileName::safeName(name), expected);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = CameraFileName::pathInFolder(dir.path(), name);
        if (expected.isEmpty()) {
            QVERIFY(path.isEmpty());
            QVERIFY(DownloadFile::save(dir.path(), name, "x").isEmpty());
            return;
        }
        QCOMPARE(path, QDir(dir.path()).absolutePath() + QLatin1Char('/') + expected);
        QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(dir.path()).absoluteFilePath());

        const QString saved = DownloadFile::save(dir.path(), name, "x");
        QCOMPARE(QFileInfo(saved).absoluteFilePath(), path);
        QVERIFY(QFileInfo(saved).isFile());
        // The download made that one file and nothing else.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList { expected });
    }

    void noFolderNoPath()
    {
        QVERIFY(CameraFileName::pathInFolder(QString(), QStringLiteral("A.JPG")).isEmpty());
        QVERIFY(DownloadFile::save(QString(), QStringLiteral("A.JPG"), "x").isEmpty());
    }

    void relativeFolderGivesAbsolutePath()
    {
        const QString path = CameraFileName::pathInFolder(QStringLiteral("pictures"), QStringLiteral("../A.JPG"));
        QVERIFY(QFileInfo(path).isAbsolute());
        QCOMPARE(path, QDir::current().absoluteFilePath(QStringLiteral("pictures/A.JPG")));
    }

    void userPartNeverNamesAFolder_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "Dslr" << "Dslr";
        QTest::newRow("slash") << "../up/" << ".._up_";
        QTest::newRow("backslash") << "a\\b" << "a_b";
        QTest::newRow("control characters") << QString::fromLatin1("a\tb\n") << "a_b_";
        QTest::newRow("spaces kept") << " my shot " << " my shot ";
    }

    void userPartNeverNamesAFolder()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(CameraFileName::safePart(text), expected);
    }
};

LQ_TEST_MAIN_CORE(TestCameraFileName)
#include "tst_camerafilename.moc"
