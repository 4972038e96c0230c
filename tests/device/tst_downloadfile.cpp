// A download into the user's folder: what stands there already (a picture of
// the same name, a link to a file elsewhere) is never written, truncated or
// deleted; a download that does not finish leaves nothing behind.

#include "lqtest.h"
#include "userfilefixtures.h"

#include "device/downloadfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

#include <csignal>

#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// The hidden temporary file of a download under way.
QString temporaryIn(const QString& folder)
{
    for (const QString& name : entries(folder)) {
        if (DownloadFile::isTemporaryName(name))
            return QDir(folder).filePath(name);
    }
    return QString();
}

// Dates the file back, as a leftover from an earlier run is.
bool makeOld(const QString& path)
{
    struct timeval times[2] = {{1600000000, 0}, {1600000000, 0}};
    return ::lutimes(QFile::encodeName(path).constData(), times) == 0;
}

// A download in a process of its own that is killed before it finishes, as
// a crash or a power cut ends one; the temporary file it leaves.
QString killedDownloadIn(const QString& folder)
{
    const QStringList before = entries(folder);
    const pid_t child = ::fork();
    if (child == 0) {
        DownloadFile file(folder, QStringLiteral("KILLED.JPG"));
        if (file.open() && file.write("half a picture", 14))
            ::raise(SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFSIGNALED(status))
        return QString();
    for (const QString& name : entries(folder)) {
        if (!before.contains(name))
            return QDir(folder).filePath(name);
    }
    return QString();
}

} // namespace

class TestDownloadFile : public QObject
{
    Q_OBJECT
private slots:
    // Whatever stands at the picture's name: the user's own file, a link to
    // a file elsewhere, or the things the program's own stores must leave
    // alone (userfilefixtures.h).
    void whatStandsThereIsLeftAlone_data()
    {
        QTest::addColumn<QString>("thing");
        QTest::newRow("the user's file") << "file";
        QTest::newRow("link to a file outside") << "link to file";
        QTest::newRow("link to nothing outside") << "link to nothing";
        QTest::newRow("named pipe") << "pipe";
        QTest::newRow("link to a named pipe") << "link to pipe";
        QTest::newRow("folder") << "folder";
        QTest::newRow("link to a device node") << "link to device";
    }

    void whatStandsThereIsLeftAlone()
    {
        QFETCH(QString, thing);
        QTemporaryDir dir;
        QTemporaryDir outside;
        QVERIFY(dir.isValid() && outside.isValid());
        const QString taken = dir.filePath(QStringLiteral("DSC_0006.JPG"));
        const QString target = outside.filePath(QStringLiteral("target"));
        QString pipe;
        if (thing == QLatin1String("file")) {
            QVERIFY(writeFile(taken, "the user's own picture"));
        } else if (thing == QLatin1String("link to file")) {
            QVERIFY(writeFile(target, "a file outside"));
            QVERIFY(QFile::link(target, taken));
        } else {
            const lqtest::Thing made = lqtest::makeThing(thing, taken, target);
            if (!made.skip.isEmpty())
                QSKIP(qPrintable(made.skip));
            QVERIFY(made.made);
            pipe = made.pipe;
        }
        // Nothing here opens what stands there; were it opened, a pipe
        // would hold the test, and is released to fail it instead.
        std::unique_ptr<lqtest::PipeRescuer> rescuer(pipe.isEmpty() ? nullptr : new lqtest::PipeRescuer(pipe));
        struct stat before;
        QCOMPARE(::lstat(QFile::encodeName(taken).constData(), &before), 0);
        const QStringList outsideBefore = entries(outside.path());

        QString error;
        const QString saved = DownloadFile::save(dir.path(), QStringLiteral("DSC_0006.JPG"), "the camera's picture", &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(saved, dir.filePath(QStringLiteral("DSC_0006_1.JPG")));
        QCOMPARE(lqtest::fileBytes(saved), QByteArray("the camera's picture"));
        QCOMPARE(entries(dir.path()), (QStringList{QStringLiteral("DSC_0006.JPG"), QStringLiteral("DSC_0006_1.JPG")}));
        if (rescuer)
            QVERIFY2(rescuer->finish(), "the pipe was opened");

        // The same entry, of the same kind; the same content, and nothing
        // made or changed outside.
        struct stat after;
        QCOMPARE(::lstat(QFile::encodeName(taken).constData(), &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mode, before.st_mode);
        if (thing == QLatin1String("file"))
            QCOMPARE(lqtest::fileBytes(taken), QByteArray("the user's own picture"));
        if (thing == QLatin1String("link to file"))
            QCOMPARE(lqtest::fileBytes(target), QByteArray("a file outside"));
        if (S_ISLNK(after.st_mode))
            QCOMPARE(QFileInfo(taken).symLinkTarget(), target);
        QCOMPARE(entries(outside.path()), outsideBefore);
    }

    void freeNames()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(writeFile(dir.filePath(QStringLiteral("A.JPG")), "keep me"));
        auto save = [&dir](const char* name) {
            return QFileInfo(DownloadFile::save(dir.path(), QString::fromUtf8(name), name)).fileName();
        };
        QCOMPARE(save("A.JPG"), QStringLiteral("A_1.JPG"));
        QCOMPARE(save("DCIM\\A.JPG"), QStringLiteral("A_2.JPG"));
        QCOMPARE(lqtest::fileBytes(dir.filePath(QStringLiteral("A.JPG"))), QByteArray("keep me"));
        QCOMPARE(lqtest::fileBytes(dir.filePath(QStringLiteral("A_2.JPG"))), QByteArray("DCIM\\A.JPG"));
        // Hidden names keep their leading dot; a name without a dot gets the
        // suffix at its end.
        QCOMPARE(save(".x"), QStringLiteral(".x"));
        QCOMPARE(save(".x"), QStringLiteral(".x_1"));
        QCOMPARE(save("README"), QStringLiteral("README"));
        QCOMPARE(save("README"), QStringLiteral("README_1"));
        QCOMPARE(save("a.tar.gz"), QStringLiteral("a.tar.gz"));
        QCOMPARE(save("a.tar.gz"), QStringLiteral("a.tar_1.gz"));
    }

    // The name is only taken when the file is whole: until then the bytes
    // are in a hidden file of the download's own, and a download given up
    // removes that file and nothing else.
    void unfinishedDownloadLeavesNothing()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(writeFile(dir.filePath(QStringLiteral("A.JPG")), "the user's"));
        for (int way = 0; way < 2; ++way) {
            DownloadFile file(dir.path(), QStringLiteral("A.JPG"));
            QVERIFY(file.open());
            QVERIFY(file.write("half of", 7));
            const QString temporary = temporaryIn(dir.path());
            QVERIFY(!temporary.isEmpty());
            QCOMPARE(QFileInfo(temporary).absolutePath(), QFileInfo(dir.path()).absoluteFilePath());
            if (way == 0)
                file.discard();
            // way 1: the download object simply goes.
        }
        QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("A.JPG")});
        QCOMPARE(lqtest::fileBytes(dir.filePath(QStringLiteral("A.JPG"))), QByteArray("the user's"));
    }

    // Whatever is put in place of the temporary file meanwhile is not the
    // program's: neither renamed into the picture's name nor removed.
    void replacedTemporaryIsNotTouched()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        for (const bool commit : {false, true}) {
            DownloadFile file(dir.path(), QStringLiteral("B.JPG"));
            QVERIFY(file.open());
            const QString temporary = temporaryIn(dir.path());
            QVERIFY(QFile::remove(temporary));
            QVERIFY(writeFile(temporary, "someone else's"));
            if (commit) {
                QVERIFY(file.commit().isEmpty());
                QVERIFY(!file.errorString().isEmpty());
            } else {
                file.discard();
            }
            QCOMPARE(lqtest::fileBytes(temporary), QByteArray("someone else's"));
            QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("B.JPG"))));
            QVERIFY(QFile::remove(temporary));
        }
    }

    // The folder moved away or removed while the picture came, also with
    // another folder made at its path since: the picture is named nowhere,
    // its temporary file is gone from the folder wherever it went, and the
    // folder is told as not there.
    void folderGoneMeanwhileKeepsNothing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("moved away") << "moved";
        QTest::newRow("moved, another made in its place") << "replaced";
        QTest::newRow("removed") << "removed";
    }

    void folderGoneMeanwhileKeepsNothing()
    {
        QFETCH(QString, how);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString folder = dir.filePath(QStringLiteral("shots"));
        const QString moved = dir.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkdir(folder));
        DownloadFile file(folder, QStringLiteral("C.JPG"));
        QVERIFY(file.open());
        QVERIFY(file.write("a whole picture", 15));
        QVERIFY(!temporaryIn(folder).isEmpty());
        if (how == QLatin1String("removed")) {
            QVERIFY(QDir(folder).removeRecursively());
        } else {
            QVERIFY(QDir().rename(folder, moved));
            if (how == QLatin1String("replaced"))
                QVERIFY(QDir().mkdir(folder));
        }
        QVERIFY(file.commit().isEmpty());
        QVERIFY2(file.errorString().contains(QStringLiteral("No such file or directory")),
                 qPrintable(file.errorString()));
        QVERIFY(file.folderRefused());
        if (how != QLatin1String("removed"))
            QCOMPARE(entries(moved), QStringList());
        QCOMPARE(QFileInfo::exists(folder), how == QLatin1String("replaced"));
        if (how == QLatin1String("replaced"))
            QCOMPARE(entries(folder), QStringList());
    }

    // A download given up after its folder was moved away takes its
    // temporary file with it.
    void unfinishedDownloadInAMovedFolderLeavesNothing()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString folder = dir.filePath(QStringLiteral("shots"));
        const QString moved = dir.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkdir(folder));
        {
            DownloadFile file(folder, QStringLiteral("D.JPG"));
            QVERIFY(file.open());
            QVERIFY(file.write("half of", 7));
            QVERIFY(QDir().rename(folder, moved));
            QVERIFY(!temporaryIn(moved).isEmpty());
        }
        QCOMPARE(entries(moved), QStringList());
        QVERIFY(!QFileInfo::exists(folder));
    }

    void refusedDownloads_data()
    {
        QTest::addColumn<QString>("folder"); // relative to the test's folder
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        QTest::newRow("name longer than the file system allows")
            << "" << QString(200, QChar(0x00E9)) + QStringLiteral(".JPG") << "longer than the file system allows";
        QTest::newRow("no usable name") << "" << "../.." << "no usable file name";
        QTest::newRow("missing folder") << "missing" << "A.JPG" << "missing";
    }

    void refusedDownloads()
    {
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QString error;
        QVERIFY(DownloadFile::save(dir.filePath(folder), name, "bytes", &error).isEmpty());
        QVERIFY2(error.contains(reason), qPrintable(error));
        QVERIFY(entries(dir.path()).isEmpty());
    }

    // What a killed download left goes at the next start; everything else
    // stays: other names, a link or a folder of that pattern, and the file
    // of a download that is running.
    void leftoversOfKilledDownloadsGo()
    {
        QTemporaryDir dir;
        QTemporaryDir outside;
        QVERIFY(dir.isValid() && outside.isValid());
        const QString killed = killedDownloadIn(dir.path());
        QVERIFY2(DownloadFile::isTemporaryName(QFileInfo(killed).fileName()), qPrintable(killed));
        QCOMPARE(lqtest::fileBytes(killed), QByteArray("half a picture"));

        const QStringList kept{QStringLiteral(".lq-download-x.partial"), QStringLiteral("lq-download-x.part"),
                               QStringLiteral("IMG_0001.part"), QStringLiteral(".lq-download-x.part.JPG"),
                               QStringLiteral("IMG_0002.JPG")};
        for (const QString& name : kept)
            QVERIFY(writeFile(dir.filePath(name), name.toUtf8()));
        const QString target = outside.filePath(QStringLiteral("elsewhere.part"));
        QVERIFY(writeFile(target, "elsewhere"));
        const QString link = dir.filePath(QStringLiteral(".lq-download-link.part"));
        QVERIFY(QFile::link(target, link));
        const QString folder = dir.filePath(QStringLiteral(".lq-download-folder.part"));
        QVERIFY(QDir().mkpath(folder));

        DownloadFile running(dir.path(), QStringLiteral("RUNNING.JPG"));
        QVERIFY(running.open());
        QVERIFY(running.write("the first bytes", 15));
        const QStringList beforeRunning = entries(dir.path());
        QString owned;
        for (const QString& name : beforeRunning) {
            const QString path = dir.filePath(name);
            if (DownloadFile::isTemporaryName(name) && path != killed && path != link && path != folder)
                owned = path;
            QVERIFY(makeOld(path));
        }
        QVERIFY(!owned.isEmpty());

        QCOMPARE(DownloadFile::removeLeftovers(dir.path()), 1);
        QVERIFY(!QFileInfo::exists(killed));
        for (const QString& name : kept)
            QCOMPARE(lqtest::fileBytes(dir.filePath(name)), name.toUtf8());
        QCOMPARE(QFileInfo(link).symLinkTarget(), target);
        QCOMPARE(lqtest::fileBytes(target), QByteArray("elsewhere"));
        QVERIFY(QFileInfo(folder).isDir());
        QCOMPARE(lqtest::fileBytes(owned), QByteArray("the first bytes"));

        // The running download still ends whole under its own name.
        QVERIFY(running.write(" and the rest", 13));
        const QString saved = running.commit();
        QCOMPARE(saved, dir.filePath(QStringLiteral("RUNNING.JPG")));
        QCOMPARE(lqtest::fileBytes(saved), QByteArray("the first bytes and the rest"));
        QVERIFY(!QFileInfo::exists(owned));
    }

    void copyKeepsBoth()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString source = dir.filePath(QStringLiteral("S.JPG"));
        const QByteArray bytes = QByteArray(3 * 1024 * 1024 + 17, 'p');
        QVERIFY(writeFile(source, bytes));
        QString error;
        const QString copied = DownloadFile::copy(source, dir.path(), QStringLiteral("S.JPG"), &error);
        QCOMPARE(QFileInfo(copied).fileName(), QStringLiteral("S_1.JPG"));
        QCOMPARE(lqtest::fileBytes(copied), bytes);
        QCOMPARE(lqtest::fileBytes(source), bytes);
        QVERIFY(DownloadFile::copy(dir.filePath(QStringLiteral("none")), dir.path(), QStringLiteral("N.JPG"), &error)
                    .isEmpty());
        QVERIFY(!error.isEmpty());
        QCOMPARE(entries(dir.path()), (QStringList{QStringLiteral("S.JPG"), QStringLiteral("S_1.JPG")}));
    }
};

LQ_TEST_MAIN_CORE(TestDownloadFile)
#include "tst_downloadfile.moc"
