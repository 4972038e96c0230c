// Pictures in a folder whose file system stops answering (a network or
// phone mount that hangs), made here by a small FUSE file system
// (fuse/stallingfolder.py) whose open or read of some files is never
// answered. Each path that reads such a file ends in words within its
// bound while the reader waits on the file: the gallery's thumbnail, the
// viewer, the live view's ghost picture and the exposure ramping's sample;
// the viewer shows an ordinary picture of the same folder after it; the
// program's readers close in their usual time with a reader still held by
// the file system; and the program itself, asked to close with such reads
// under way, leaves in its usual time.
//
// Skipped where /dev/fuse or the python FUSE module is missing. The file
// system ends with the test however the test ends: it serves until its
// standard input closes, then aborts its connection (which frees every
// process waiting on it) and unmounts; the test does the same itself.

#include "lqtest.h"

#include "ghostcamera.h"
#include "readerchildren.h"
#include "textlog.h"

#include "automation/dslrlrtimelapse.h"
#include "automation/lrtdata.h"
#include "core/dslrsettings.h"
#include "image/dslrimageobject.h"
#include "image/dslrthumb.h"
#include "image/dslrthumbloader.h"
#include "image/imagerenderer.h"
#include "image/picturereader.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <opencv2/imgcodecs.hpp>

#include <atomic>
#include <memory>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

const QString Python = QStringLiteral("/usr/bin/python3");

// What a read on a thread of its own came to; shared with the thread, which
// may outlive a failed test.
struct ThreadRead
{
    std::atomic<bool> done{false};
    bool ok = false;
    bool passing = false;
    PictureReader::Result result;
};

// A process's state letter from /proc (R, S, D, Z...); 0 when it is gone.
char processState(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    const int close = line.lastIndexOf(')');
    return close > 0 && close + 2 < line.size() ? line.at(close + 2) : 0;
}

// The picture readers of this process that have `path` open.
QSet<qint64> readersHolding(const QString& path)
{
    QSet<qint64> found;
    for (qint64 pid : readerchildren::readerProcesses()) {
        const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
        for (const QString& fd : QDir(fds).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
            if (QFile::symLinkTarget(fds + QLatin1Char('/') + fd) == path)
                found.insert(pid);
        }
    }
    return found;
}

// Whether the words are the file's damage: never said of a file that only
// took time to answer.
bool blamesTheFile(const QString& words)
{
    return words.contains(QLatin1String("damaged")) || words.contains(QLatin1String("not a kind of picture"));
}

} // namespace

class TestStallingFolder : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_mount;
    QProcess m_folder;
    int m_connection = -1;

    QString file(const char* name) const { return QDir(m_mount).filePath(QString::fromLatin1(name)); }

    // Ends the file system for sure: its own clean-up first (its input
    // closed), then the connection aborted, the mount detached and the
    // process killed from here, whatever of that is left.
    void endFolder()
    {
        if (m_folder.state() != QProcess::NotRunning) {
            m_folder.closeWriteChannel();
            if (!m_folder.waitForFinished(lqtest::scaled(10'000)))
                m_folder.kill();
        }
        if (m_connection >= 0) {
            QFile abort(QStringLiteral("/sys/fs/fuse/connections/%1/abort").arg(m_connection));
            if (abort.open(QIODevice::WriteOnly))
                abort.write("1");
        }
        if (!m_mount.isEmpty())
            ::umount2(QFile::encodeName(m_mount).constData(), MNT_DETACH);
        m_folder.waitForFinished(lqtest::scaled(5'000));
        m_connection = -1;
    }

    // The bound within which a read of a file that never answers ends: the
    // reader's hang limit, and room for a busy machine.
    static int hangBound() { return PictureReader::HangLimitMs + lqtest::scaled(60'000); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        DslrSettings::instance()->setLiveViewAutoStart(false);
        if (!QFileInfo::exists(QStringLiteral("/dev/fuse")))
            QSKIP("no /dev/fuse here: FUSE file systems cannot be mounted");
        QProcess probe;
        probe.start(Python, {QStringLiteral("-c"), QStringLiteral("import fusepy")});
        if (!probe.waitForFinished(lqtest::scaled(30'000)) || probe.exitStatus() != QProcess::NormalExit
            || probe.exitCode() != 0)
            QSKIP("the python FUSE module (Debian python3-fusepy) is missing");

        const QString ordinary = m_dir.filePath(QStringLiteral("ordinary.jpg"));
        QVERIFY(cv::imwrite(QFile::encodeName(ordinary).constData(), cv::Mat(120, 160, CV_8UC3, cv::Scalar(40, 90, 200))));
        m_mount = m_dir.filePath(QStringLiteral("stalling"));
        QVERIFY(QDir().mkpath(m_mount));
        m_folder.setProcessChannelMode(QProcess::SeparateChannels);
        const QString script = lqtest::sourcePath() + QStringLiteral("/tests/image/fuse/stallingfolder.py");
        QVERIFY2(QFileInfo::exists(script), qPrintable(script));
        m_folder.start(Python, {script, m_mount, ordinary});
        QVERIFY2(m_folder.waitForStarted(lqtest::scaled(10'000)), qPrintable(m_folder.errorString()));
        QByteArray said;
        lqtest::waitFor(
            [&] {
                m_folder.waitForReadyRead(50);
                said += m_folder.readAllStandardOutput();
                return said.contains('\n') || m_folder.state() == QProcess::NotRunning;
            },
            lqtest::scaled(30'000), QStringLiteral("the stalling folder mounted"));
        if (!said.startsWith("ready ")) {
            const QByteArray why = m_folder.readAllStandardError();
            endFolder();
            QSKIP(qPrintable(QStringLiteral("a FUSE file system cannot be mounted here: %1")
                                 .arg(QString::fromLocal8Bit(why.right(400)))));
        }
        m_connection = said.mid(6).trimmed().toInt();
        QVERIFY(QFileInfo::exists(file("HANGREAD_1.JPG")));
    }

    void cleanupTestCase() { endFolder(); }

    // The four paths at once, each on a file that never answers: the
    // gallery's thumbnail (its own reader, as the thumbnail loader keeps),
    // the viewer, the ghost picture and the ramping sample. Each ends within the bound in words
    // that blame the wait, not the file; then the viewer shows an ordinary
    // picture of the same folder.
    void everyPathEndsInWords()
    {
        QElapsedTimer clock;
        clock.start();

        auto thumb = std::make_shared<ThreadRead>();
        const QString thumbPath = m_dir.filePath(QStringLiteral("thumb-hangread.jpg"));
        QThread* thumbThread = QThread::create([thumb, source = file("HANGREAD_1.JPG"), thumbPath] {
            PictureReader reader;
            std::unique_ptr<DslrThumb> job(DslrThumb::createLocalJob(QUuid(), QUuid(), source, thumbPath));
            bool passing = false;
            thumb->ok = DslrThumbLoader::makeThumbnail(job.get(), reader, &passing);
            thumb->passing = passing;
            thumb->done = true;
        });
        thumbThread->start();

        auto sample = std::make_shared<ThreadRead>();
        auto sampleWords = std::make_shared<QString>();
        QThread* sampleThread = QThread::create([sample, sampleWords, source = file("HANGREAD_1.JPG")] {
            LrtData data;
            sample->ok = data.load(source, sampleWords.get());
            sample->done = true;
        });
        sampleThread->start();

        ImageRenderer item;
        auto* object = new DslrImageObject(&item);
        object->setImageObjectType(DslrImageObject::OBJ_IMAGE);
        object->setFilePath(file("HANGREAD_1.JPG"));
        item.setImageObject(object);

        GhostCamera camera;
        lqtest::TextLog refused;
        refused.listen(&camera, &DslrDeviceBase::lvGhostRefused);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("ghost image could not be read.*HANGOPEN_1.JPG"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot decode.*HANGREAD_1.JPG"));
        camera.enableLvGhostFile(file("HANGOPEN_1.JPG"));

        const bool viewerEnded = lqtest::waitFor(
            [&] {
                QCoreApplication::sendPostedEvents();
                return !item.isLoading();
            },
            hangBound(), QStringLiteral("the viewer's read of a file that never answers to end"));
        const qint64 viewerMs = clock.elapsed();
        const bool ghostEnded = lqtest::waitFor([&] { return !refused.texts().isEmpty(); }, hangBound() - clock.elapsed(),
                                                QStringLiteral("the ghost picture that never opens refused"));
        const qint64 ghostMs = clock.elapsed();
        const bool thumbEnded = lqtest::waitFor([&] { return thumb->done.load(); }, hangBound() - clock.elapsed(),
                                                QStringLiteral("the thumbnail of a file that never answers to end"));
        const qint64 thumbMs = clock.elapsed();
        const bool sampleEnded = lqtest::waitFor([&] { return sample->done.load(); }, hangBound() - clock.elapsed(),
                                                 QStringLiteral("the ramping sample of a file that never answers"));
        const qint64 sampleMs = clock.elapsed();
        qInfo("ended after: viewer %lld ms, ghost %lld ms, thumbnail %lld ms, ramping sample %lld ms", viewerMs,
              ghostMs, thumbMs, sampleMs);
        for (QThread* thread : {thumbThread, sampleThread}) {
            if (thread->isFinished() || thread->wait(lqtest::scaled(1'000))) {
                delete thread;
            } else {
                // Left to end on its own: what it uses is its own.
                QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
            }
        }

        QVERIFY(viewerEnded);
        QVERIFY(!item.hasImage());
        qInfo("viewer: \"%s\"", qPrintable(item.loadError()));
        QVERIFY2(item.loadError().contains(QLatin1String("took too long")), qPrintable(item.loadError()));

        QVERIFY(ghostEnded);
        const QString ghostText = refused.texts().at(0);
        qInfo("ghost: \"%s\"", qPrintable(ghostText));
        QVERIFY2(ghostText.startsWith(QLatin1String("The picture HANGOPEN_1.JPG cannot be used as the ghost image: ")),
                 qPrintable(ghostText));
        QVERIFY2(!blamesTheFile(ghostText), qPrintable(ghostText));
        QVERIFY(!camera.isLvGhostEnabled());

        // The gallery shows no "No preview" for it: the failure passes, and
        // the thumbnail is asked for again later.
        QVERIFY(thumbEnded);
        QVERIFY(!thumb->ok);
        QVERIFY(thumb->passing);

        QVERIFY(sampleEnded);
        qInfo("ramping sample: \"%s\"", qPrintable(*sampleWords));
        QVERIFY(!sample->ok);
        QVERIFY2(sampleWords->contains(QLatin1String("took too long")), qPrintable(*sampleWords));

        // The next picture of the same folder, on a fresh reader.
        auto* ordinary = new DslrImageObject(&item);
        ordinary->setImageObjectType(DslrImageObject::OBJ_IMAGE);
        ordinary->setFilePath(file("ORDINARY.JPG"));
        item.setImageObject(ordinary);
        QVERIFY(lqtest::waitFor(
            [&] {
                QCoreApplication::sendPostedEvents();
                return !item.isLoading();
            },
            lqtest::scaled(30'000), QStringLiteral("the ordinary picture after it")));
        QCOMPARE(item.imgWidth(), 160);
        ImageRenderer::loadPool().waitForDone();
    }

    // A camera closes while its exposure ramping reads a sample from a file
    // that never answers. The close calls the read off and ends in its
    // usual time, its reader left held by the file system; a close that
    // waited for the read would hold the camera (and whoever closes it)
    // until the reader's hang limit.
    void closingCameraCallsOffItsRampingSample()
    {
        GhostCamera camera;
        auto* ramping = new DslrLrTimelapse(&camera);
        const QString sample = file("HANGREAD_2.JPG");
        ramping->processSampleImage(sample);
        QSet<qint64> holding;
        QVERIFY(lqtest::waitFor(
            [&] {
                holding = readersHolding(sample);
                return !holding.isEmpty();
            },
            lqtest::scaled(30'000), QStringLiteral("a reader reading the sample")));
        QTest::qWait(lqtest::scaled(500));
        QCOMPARE(ramping->runningTasks(), 1);

        QElapsedTimer clock;
        clock.start();
        camera.closeDevice();
        const qint64 closedMs = clock.elapsed();
        qInfo("the camera closed in %lld ms with its sample's reader held", closedMs);
        QCOMPARE(ramping->runningTasks(), 0);
        QVERIFY2(closedMs < lqtest::scaled(10'000), qPrintable(QString::number(closedMs)));
        // Not waited for: still held by the file system.
        for (qint64 pid : holding)
            QVERIFY2(processState(pid) != 0, qPrintable(QString::number(pid)));
        QVERIFY(ramping->lrtData());
        QVERIFY(ramping->lrtData()->image().empty());
    }

    // The program itself is asked to close (SIGTERM, as a service manager
    // or a logout asks) while its reads wait on files that never answer: a
    // thumbnail on the shared pool, the viewer's load and a ghost picture.
    // It leaves normally in its usual time, its readers still held by the
    // file system. A program that waited on them would hang until the
    // folder came back, or be killed and lose what it saves on the way out.
    void programClosesWithReadersHeld()
    {
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::SeparateChannels);
        const QString programPath = QStringLiteral(LQ_CLOSING_PROGRAM);
        QVERIFY2(QFileInfo::exists(programPath), qPrintable(programPath));
        program.start(programPath, {file("HANGREAD_1.JPG"), file("HANGOPEN_1.JPG"), file("HANGOPEN_1.JPG"),
                                     m_dir.filePath(QStringLiteral("thumb-closing.jpg"))});
        QVERIFY2(program.waitForStarted(lqtest::scaled(10'000)), qPrintable(program.errorString()));
        // Ends the program however the test ends: its readers are ended by
        // the folder's own end.
        struct Ender
        {
            QProcess& process;
            ~Ender()
            {
                if (process.state() != QProcess::NotRunning) {
                    process.kill();
                    process.waitForFinished(lqtest::scaled(5'000));
                }
            }
        } ender{program};

        QByteArray said;
        QVERIFY(lqtest::waitFor(
            [&] {
                program.waitForReadyRead(50);
                said += program.readAllStandardOutput();
                return said.contains("reading\n") || program.state() == QProcess::NotRunning;
            },
            lqtest::scaled(60'000), QStringLiteral("the program's reads under way")));
        QVERIFY2(said.contains("reading\n"), program.readAllStandardError().right(2000).constData());

        // Its readers took the requests and wait on the files: one each for
        // the thumbnail, the viewer and the ghost picture.
        const qint64 programPid = program.processId();
        QSet<qint64> waiting;
        const bool held = lqtest::waitFor(
            [&] {
                waiting.clear();
                for (qint64 pid : readerchildren::readerProcesses(programPid)) {
                    const char state = processState(pid);
                    if (state == 'D' || state == 'S')
                        waiting.insert(pid);
                }
                return waiting.size() >= 3;
            },
            lqtest::scaled(30'000), QStringLiteral("the program's readers waiting on the files"));
        QVERIFY2(held, program.readAllStandardError().right(2000).constData());
        QTest::qWait(lqtest::scaled(1'000));
        QCOMPARE(program.state(), QProcess::Running);

        QElapsedTimer clock;
        clock.start();
        program.terminate();
        const bool ended = program.waitForFinished(lqtest::scaled(5'000));
        const qint64 closedMs = clock.elapsed();
        const QByteArray stderrText = program.readAllStandardError();
        qInfo("the program said: %s", stderrText.right(2000).constData());
        QVERIFY2(ended, qPrintable(QStringLiteral("the program still runs %1 ms after it was asked to close").arg(closedMs)));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);

        // Its readers are still held: the program did not wait for them.
        int stillHeld = 0;
        for (qint64 pid : waiting)
            stillHeld += processState(pid) == 'D' ? 1 : 0;
        qInfo("closed in %lld ms; %d of its %d readers still held by the folder", closedMs, stillHeld,
              int(waiting.size()));
        QVERIFY(stillHeld > 0);
    }

    // The program closes while a reader waits on a file whose open never
    // answers (its request under way, on a thread of the program): the
    // request ends at once, and the reader's owner goes in its usual time,
    // the reader killed and still held by the kernel (state D) until the
    // file system goes. Last: no reader serves after it.
    void readersCloseWithOneHeld()
    {
        // Readers of the paths before, some perhaps still held.
        const QSet<qint64> before = readerchildren::readerProcesses();
        auto read = std::make_shared<ThreadRead>();
        auto* reader = new PictureReader;
        QThread* asking = QThread::create([read, reader, source = file("HANGOPEN_1.JPG")] {
            read->result = reader->viewerPicture(source, false);
            read->done = true;
        });
        asking->start();
        // The reader took the request and waits on the file (asked of
        // /proc: the reader's owner answers only between requests).
        qint64 pid = 0;
        QVERIFY(lqtest::waitFor(
            [&] {
                const QSet<qint64> started = readerchildren::readerProcesses() - before;
                pid = started.isEmpty() ? 0 : *started.begin();
                const char state = processState(pid);
                return state == 'D' || state == 'S';
            },
            lqtest::scaled(20'000), QStringLiteral("a reader waiting on the file")));
        QTest::qWait(lqtest::scaled(1'000));
        QVERIFY(!read->done);

        QElapsedTimer clock;
        clock.start();
        PictureReader::closeAll();
        QVERIFY(lqtest::waitFor([&] { return read->done.load(); }, lqtest::scaled(5'000),
                                QStringLiteral("the request under way to end")));
        QVERIFY(asking->wait(lqtest::scaled(5'000)));
        delete asking;
        delete reader;
        const qint64 closedMs = clock.elapsed();
        QVERIFY2(closedMs < lqtest::scaled(5'000), qPrintable(QStringLiteral("closing took %1 ms").arg(closedMs)));
        // Killed, and held all the same: the close did not wait for it.
        QTest::qWait(lqtest::scaled(500));
        const char state = processState(pid);
        qInfo("closed in %lld ms; the reader %lld is in state %c", closedMs, pid, state ? state : '-');
        QVERIFY2(state == 'D', qPrintable(QStringLiteral("the reader is in state %1").arg(QLatin1Char(state ? state : '-'))));
        QVERIFY(!read->result.ok());
        QVERIFY2(!blamesTheFile(read->result.words), qPrintable(read->result.words));
    }
};

LQ_TEST_MAIN(TestStallingFolder)
#include "tst_stallingfolder.moc"
