#include "lqtest.h"

#include "thumbfixtures.h"

#include "core/dslrsettings.h"
#include "image/thumbwriter.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

cv::Mat picture(int shade)
{
    return cv::Mat(120, 160, CV_8UC3, cv::Scalar(shade, 255 - shade, 90));
}

struct Told
{
    int index = -1;
    bool ok = false;
    bool passing = false;
    bool fileThere = false;
    bool partThere = false;
    bool onCallersThread = false;
};

// What the writer told, in the order it told it; checked on the writer's
// thread the moment it tells.
struct Reports
{
    std::mutex mutex;
    std::vector<Told> told;

    ThumbWriter::Done at(int index, const QString& path)
    {
        QThread* caller = QThread::currentThread();
        return [this, index, path, caller](bool ok, bool passing) {
            Told t;
            t.index = index;
            t.ok = ok;
            t.passing = passing;
            t.fileThere = QFileInfo::exists(path);
            t.partThere = QFileInfo::exists(DslrSettings::thumbnailPartPath(path));
            t.onCallersThread = QThread::currentThread() == caller;
            std::lock_guard<std::mutex> lock(mutex);
            told.push_back(t);
        };
    }
};

} // namespace

class TestThumbWriter : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    QString thumb(int i) { return dir.filePath(QStringLiteral("cache/%1.jpg").arg(i, 8, 16, QLatin1Char('0'))); }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QVERIFY(QDir().mkpath(dir.filePath("cache")));
    }

    // Each thumbnail is told once, in the order handed over, off the
    // worker's thread, and only once its file is in place: a node that
    // reads its path on the report finds the whole file.
    void writesInOrderAndTellsOnceEach()
    {
        Reports reports;
        constexpr int Count = 12;
        {
            ThumbWriter writer(3);
            for (int i = 0; i < Count; ++i)
                writer.write(thumb(i), picture(i * 20), reports.at(i, thumb(i)));
            writer.waitUntilWritten();
            QCOMPARE(int(reports.told.size()), Count);
        }
        QCOMPARE(int(reports.told.size()), Count);
        for (int i = 0; i < Count; ++i) {
            const Told& t = reports.told[size_t(i)];
            QCOMPARE(t.index, i);
            QVERIFY(t.ok);
            QVERIFY(!t.passing);
            QVERIFY2(t.fileThere, qPrintable(QString("thumbnail %1 told before its file was there").arg(i)));
            QVERIFY(!t.partThere);
            QVERIFY(!t.onCallersThread);
            const cv::Mat back = cv::imread(thumbfixtures::local(thumb(i)), cv::IMREAD_COLOR);
            QCOMPARE(back.cols, 160);
            QCOMPARE(back.rows, 120);
        }
    }

    // A folder that can't take the file: told as a failure that may pass
    // (the folder's, not the picture's), with nothing left behind.
    void failureIsTheFolders()
    {
        Reports reports;
        const QString missing = dir.filePath("no-such-folder/00000001.jpg");
        {
            ThumbWriter writer;
            writer.write(missing, picture(10), reports.at(0, missing));
            writer.write(thumb(100), picture(10), reports.at(1, thumb(100)));
        }
        QCOMPARE(int(reports.told.size()), 2);
        QVERIFY(!reports.told[0].ok);
        QVERIFY(reports.told[0].passing);
        QVERIFY(!reports.told[0].fileThere);
        QVERIFY(!reports.told[0].partThere);
        // The next one is not held up by it.
        QVERIFY(reports.told[1].ok);
    }

    // Ending the writer (the worker stopped) still writes and tells what
    // was handed over: no job is left unanswered.
    void endingWritesWhatIsWaiting()
    {
        Reports reports;
        {
            ThumbWriter writer(8);
            for (int i = 0; i < 8; ++i)
                writer.write(thumb(200 + i), picture(i), reports.at(i, thumb(200 + i)));
        }
        QCOMPARE(int(reports.told.size()), 8);
        for (const Told& t : reports.told)
            QVERIFY(t.ok && t.fileThere);
    }

    // A worker ahead of the writer by more than it may be waits for room:
    // memory stays bounded however slow the thumbnail folder is.
    void workerWaitsForRoom()
    {
        std::mutex gateMutex;
        std::condition_variable gateOpened;
        bool open = false;
        std::atomic<bool> firstBusy{false};
        std::atomic<int> handedOver{0};
        ThumbWriter writer(2);
        // The first thumbnail's report holds the writer until the gate opens.
        writer.write(thumb(300), picture(1), [&](bool, bool) {
            firstBusy = true;
            std::unique_lock<std::mutex> lock(gateMutex);
            gateOpened.wait(lock, [&] { return open; });
        });
        QVERIFY(lqtest::waitFor([&] { return firstBusy.load(); }, lqtest::scaled(5000), "first written"));
        std::thread worker([&] {
            for (int i = 1; i <= 3; ++i) {
                writer.write(thumb(300 + i), picture(i), nullptr);
                ++handedOver;
            }
        });
        // Two fit beside the one being told; the third waits.
        QVERIFY(lqtest::waitFor([&] { return handedOver == 2; }, lqtest::scaled(5000), "two handed over"));
        QTest::qWait(200);
        QCOMPARE(handedOver.load(), 2);
        {
            std::lock_guard<std::mutex> lock(gateMutex);
            open = true;
        }
        gateOpened.notify_all();
        worker.join();
        QCOMPARE(handedOver.load(), 3);
        writer.waitUntilWritten();
        for (int i = 0; i <= 3; ++i)
            QVERIFY(QFileInfo::exists(thumb(300 + i)));
    }
};

LQ_TEST_MAIN_CORE(TestThumbWriter)
#include "tst_thumbwriter.moc"
