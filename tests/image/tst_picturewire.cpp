// What crosses between the program and a picture reader, seen on the wire
// itself: the test speaks to a real lq-picturereader over its socket, as
// PictureReader does, and looks at where each answer's bytes come: in the
// packet for what fits one (a thumbnail, a small picture, the EXIF panel's
// facts), in shared memory passed with the answer for the rest. And the
// bytes are the reader's own result, as the same request handled in this
// process gives it.

#include "lqtest.h"

#include "exiffixtures.h"

#include "image/takenword.h"
#include "picturefile/picturewire.h"
#include "picturereader/readerrequests.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <cstring>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace exiffixtures;

namespace {

// The reader the program starts: beside lqcore, which holds the wire's code.
QByteArray readerPath()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&picturewire::send), &info) == 0 || !info.dli_fname)
        return QByteArray();
    return QFile::encodeName(QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath())
           + QByteArrayLiteral("/lq-picturereader");
}

// One reader, started as PictureReader starts it (its socket as descriptor
// 3, and `fourth`, when given, as descriptor 4: where the program passes the
// word the reader notes taken requests in), killed and reaped at the end.
class ReaderProcess
{
public:
    explicit ReaderProcess(int fourth = -1)
    {
        int ends[2] = {-1, -1};
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
            return;
        const QByteArray path = readerPath();
        char memory[] = "1024";
        char cpu[] = "60";
        char* argv[] = {const_cast<char*>(path.constData()), memory, cpu, nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 3);
        // Numbered past 3 and 4, so that neither dup2 undoes the other.
        const int moved = fourth >= 0 ? ::fcntl(fourth, F_DUPFD_CLOEXEC, 5) : -1;
        if (moved >= 0)
            posix_spawn_file_actions_adddup2(&actions, moved, 4);
        if (::posix_spawn(&m_pid, path.constData(), &actions, nullptr, argv, environ) != 0)
            m_pid = 0;
        posix_spawn_file_actions_destroy(&actions);
        if (moved >= 0)
            ::close(moved);
        ::close(ends[1]);
        m_socket = ends[0];
    }
    ~ReaderProcess()
    {
        for (int fd : m_received)
            ::close(fd);
        if (m_socket >= 0)
            ::close(m_socket);
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool running() const { return m_pid > 0 && m_socket >= 0; }

    struct Answered
    {
        bool ok = false;
        picturewire::Answer answer;
        int passed = -1;
        qint64 passedBytes = -1;
    };

    // Sends the request and waits (bounded) for its answer, past the
    // reader's word that it took it.
    Answered ask(picturewire::Request request)
    {
        Answered a;
        request.id = ++m_id;
        if (!picturewire::send(m_socket, picturewire::encode(request)))
            return a;
        for (;;) {
            QByteArray packet;
            int passed = -1;
            if (picturewire::receive(m_socket, &packet, &passed, lqtest::scaled(30'000))
                    != picturewire::Received::Packet
                || !picturewire::decode(packet, &a.answer)) {
                if (passed >= 0)
                    ::close(passed);
                return a;
            }
            if (a.answer.outcome == picturewire::Outcome::Taken) {
                if (passed >= 0)
                    ::close(passed);
                ++m_takenPackets;
                continue;
            }
            if (passed >= 0) {
                struct stat st{};
                a.passedBytes = ::fstat(passed, &st) == 0 ? qint64(st.st_size) : -1;
                m_received.push_back(passed);
            }
            a.passed = passed;
            a.ok = a.answer.id == request.id;
            return a;
        }
    }

    // How many packets said a request was taken.
    int takenPackets() const { return m_takenPackets; }

    // Tells the reader which slots the test holds pictures in, as the
    // program does between requests.
    bool tellHeld(quint8 held)
    {
        return picturewire::send(m_socket, picturewire::encode(picturewire::Held{m_id, held}));
    }

private:
    pid_t m_pid = 0;
    int m_socket = -1;
    quint32 m_id = 0;
    int m_takenPackets = 0;
    // The descriptors that came, kept open until the end (as the program
    // keeps its mappings).
    std::vector<int> m_received;
};

// The descriptors this process has open.
int openDescriptors()
{
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size();
}

// The bytes of memory a file has now (its pages, not its size).
qint64 pagesHeld(int fd)
{
    struct stat st{};
    return ::fstat(fd, &st) == 0 ? qint64(st.st_blocks) * 512 : -1;
}

picturewire::Request requestFor(picturewire::Kind kind, const QString& path, bool keepGrey = false)
{
    picturewire::Request r;
    r.kind = kind;
    r.path = path;
    r.keepGrey = keepGrey;
    return r;
}

} // namespace

class TestPictureWire : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString path(const QString& name) const { return m_dir.filePath(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(makeJpeg(path("ordinary.jpg"), 640, 480, false));
        QVERIFY(makeJpeg(path("grey.jpg"), 64, 48, true));
        QVERIFY(makeJpeg(path("large.jpg"), 1200, 900, false));
        QVERIFY2(!readerPath().isEmpty() && QFileInfo(QFile::decodeName(readerPath())).isExecutable(),
                 readerPath().constData());
    }

    // An answer whose pixels are sent from where they lie is, on the wire,
    // the packet encode() makes with those pixels as its data; one longer
    // than a packet is not sent at all.
    void anAnswerSentInPiecesIsTheEncodedOne_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<QString>("words");
        QTest::addColumn<bool>("sent");
        QTest::newRow("a thumbnail's pixels") << 160 * 120 * 3 << QString() << true;
        QTest::newRow("no pixels, words") << 0 << QStringLiteral("no preview (\u00e9t\u00e9)") << true;
        QTest::newRow("longer than a packet") << picturewire::MaxPacketBytes << QString() << false;
    }
    void anAnswerSentInPiecesIsTheEncodedOne()
    {
        QFETCH(int, bytes);
        QFETCH(QString, words);
        QFETCH(bool, sent);
        int ends[2];
        QCOMPARE(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
        QByteArray pixels(bytes, Qt::Uninitialized);
        for (int i = 0; i < bytes; ++i)
            pixels[i] = char(i * 7 + i / 251);
        picturewire::Answer answer;
        answer.id = 77;
        answer.outcome = picturewire::Outcome::Done;
        answer.words = words;
        answer.width = 160;
        answer.height = 120;
        answer.channels = 3;
        answer.reduction = 2;
        QCOMPARE(picturewire::sendAnswer(ends[0], answer, pixels.constData(), pixels.size()), sent);
        QByteArray packet;
        int passed = -1;
        const picturewire::Received got = picturewire::receive(ends[1], &packet, &passed, sent ? 5000 : 0);
        ::close(ends[0]);
        ::close(ends[1]);
        if (!sent) {
            QCOMPARE(int(got), int(picturewire::Received::TimedOut));
            return;
        }
        QCOMPARE(int(got), int(picturewire::Received::Packet));
        QCOMPARE(passed, -1);
        answer.data = pixels;
        QVERIFY(packet == picturewire::encode(answer));
        picturewire::Answer decoded;
        QVERIFY(picturewire::decode(packet, &decoded));
        QVERIFY(decoded.data == pixels);
        QCOMPARE(decoded.words, words);
        QCOMPARE(decoded.reduction, 2);
        // Decoded in place: the same answer, its pixels where they lie in
        // the packet.
        picturewire::Answer inPlace;
        QVERIFY(picturewire::decodeInPlace(packet.constData(), packet.size(), &inPlace));
        QVERIFY(inPlace.data == pixels);
        QCOMPARE(inPlace.words, words);
        QCOMPARE(inPlace.reduction, 2);
        if (bytes > 0) {
            QVERIFY(inPlace.data.constData() > packet.constData());
            QVERIFY(inPlace.data.constData() + bytes < packet.constData() + packet.size());
        }
    }

    void answersComeWhereTheyFit_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("keepGrey");
        QTest::addColumn<bool>("inPacket");
        QTest::newRow("thumbnail") << int(picturewire::Kind::Thumbnail) << "ordinary.jpg" << false << true;
        QTest::newRow("EXIF panel") << int(picturewire::Kind::Exif) << "ordinary.jpg" << false << true;
        QTest::newRow("small grey picture") << int(picturewire::Kind::Picture) << "grey.jpg" << true << true;
        QTest::newRow("viewer picture") << int(picturewire::Kind::Viewer) << "large.jpg" << false << false;
        QTest::newRow("whole picture") << int(picturewire::Kind::Picture) << "ordinary.jpg" << false << false;
    }
    void answersComeWhereTheyFit()
    {
        QFETCH(int, kind);
        QFETCH(QString, file);
        QFETCH(bool, keepGrey);
        QFETCH(bool, inPacket);
        ReaderProcess reader;
        QVERIFY(reader.running());
        const picturewire::Request request = requestFor(picturewire::Kind(kind), path(file), keepGrey);
        // Twice: the second answer crosses as the first did.
        for (int round = 0; round < 2; ++round) {
            const ReaderProcess::Answered got = reader.ask(request);
            QVERIFY(got.ok);
            QCOMPARE(int(got.answer.outcome), int(picturewire::Outcome::Done));
            // What this process makes of the same request.
            readerrequests::Result here = readerrequests::handle(request);
            QCOMPARE(int(here.answer.outcome), int(picturewire::Outcome::Done));
            QCOMPARE(got.answer.width, here.answer.width);
            QCOMPARE(got.answer.height, here.answer.height);
            QCOMPARE(got.answer.channels, here.answer.channels);
            if (inPacket) {
                QCOMPARE(got.passed, -1);
                QCOMPARE(got.answer.sharedBytes, qint64(0));
                if (request.kind == picturewire::Kind::Exif) {
                    QCOMPARE(got.answer.data, here.answer.data);
                } else {
                    const cv::Mat packed = readerrequests::packetPicture(here);
                    QVERIFY(!packed.empty());
                    QCOMPARE(got.answer.data.size(), got.answer.width * got.answer.height * got.answer.channels);
                    QVERIFY(got.answer.data
                            == QByteArray(reinterpret_cast<const char*>(packed.data),
                                          int(packed.total() * packed.elemSize())));
                }
            } else {
                // The second time in the slot the first one passed.
                QVERIFY(got.answer.slot > 0);
                QCOMPARE(got.passed >= 0, round == 0);
                QVERIFY(got.answer.data.isEmpty());
                QCOMPARE(got.answer.sharedBytes,
                         qint64(got.answer.width) * got.answer.height * got.answer.channels);
                QVERIFY(round > 0 || got.passedBytes >= got.answer.sharedBytes);
                QVERIFY(readerrequests::packetPicture(here).empty());
            }
        }
    }

    // The reader notes each request it takes in the word of memory the
    // program passes it, and sends no packet for it. A descriptor 4 that is
    // not such memory (a file of whoever started it, left open) is never
    // written into: the packet says it then, as it does with none at all.
    void takenRequestsAreNotedInThePassedWord_data()
    {
        QTest::addColumn<QString>("fourth");
        QTest::newRow("the program's word") << "word";
        QTest::newRow("a file in its place") << "file";
        QTest::newRow("nothing") << "none";
    }
    void takenRequestsAreNotedInThePassedWord()
    {
        QFETCH(QString, fourth);
        TakenWord word;
        QString error;
        QVERIFY2(word.create(&error), qPrintable(error));
        const QByteArray before("the file's own bytes");
        QFile file(path(QStringLiteral("fourth-%1.txt").arg(fourth)));
        QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
        QCOMPARE(file.write(before), qint64(before.size()));
        QVERIFY(file.flush());
        const int passed = fourth == "word" ? word.descriptor() : fourth == "file" ? file.handle() : -1;
        ReaderProcess reader(passed);
        QVERIFY(reader.running());
        const picturewire::Request request = requestFor(picturewire::Kind::Thumbnail, path("ordinary.jpg"));
        for (quint32 id = 1; id <= 2; ++id) {
            const ReaderProcess::Answered got = reader.ask(request);
            QVERIFY(got.ok);
            QCOMPARE(got.answer.id, id);
            QCOMPARE(int(got.answer.outcome), int(picturewire::Outcome::Done));
            QCOMPARE(word.read(), fourth == "word" ? id : 0u);
            QCOMPARE(reader.takenPackets(), fourth == "word" ? 0 : int(id));
        }
        QVERIFY(file.seek(0));
        QCOMPARE(file.readAll(), before);
        QCOMPARE(file.size(), qint64(before.size()));
    }

    // A large answer's memory is one of the reader's slots, passed the
    // first time only and used again once the program lets go of its
    // picture; never one the program says it holds. An idle reader gives
    // back the pages of the slots not held, and only those.
    void slotsAreUsedAgainOnlyWhenLetGo()
    {
        ReaderProcess reader;
        QVERIFY(reader.running());
        picturewire::Request request = requestFor(picturewire::Kind::Viewer, path("large.jpg"));
        const ReaderProcess::Answered first = reader.ask(request);
        QVERIFY(first.ok);
        QVERIFY(first.answer.slot > 0);
        QVERIFY(first.passed >= 0);
        const quint8 firstBit = quint8(1 << (first.answer.slot - 1));

        // Held: the next answer goes elsewhere.
        request.held = firstBit;
        const ReaderProcess::Answered second = reader.ask(request);
        QVERIFY(second.ok);
        QVERIFY(second.answer.slot > 0);
        QVERIFY(second.answer.slot != first.answer.slot);
        QVERIFY(second.passed >= 0);
        const quint8 secondBit = quint8(1 << (second.answer.slot - 1));

        // Let go of: used again, without its descriptor this time.
        request.held = secondBit;
        const ReaderProcess::Answered third = reader.ask(request);
        QVERIFY(third.ok);
        QCOMPARE(third.answer.slot, first.answer.slot);
        QCOMPARE(third.passed, -1);
        QCOMPARE(third.answer.sharedBytes, first.answer.sharedBytes);

        // The first slot's picture is held, the second's let go of: only
        // the second's pages go once the reader is idle.
        QVERIFY(pagesHeld(first.passed) > 0);
        QVERIFY(pagesHeld(second.passed) > 0);
        QVERIFY(reader.tellHeld(firstBit));
        QVERIFY(lqtest::waitFor([&] { return pagesHeld(second.passed) == 0; }, lqtest::scaled(20'000),
                                "the idle reader to give back the slot let go of"));
        QVERIFY(pagesHeld(first.passed) >= first.answer.sharedBytes);
    }

    // An inbox keeps its buffer from packet to packet: each packet comes
    // whole and at its own length whatever came before it, one longer than
    // allowed is refused without its descriptor leaking, and the talk goes
    // on after it.
    void anInboxTakesEachPacketAsItCame()
    {
        int ends[2];
        QCOMPARE(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
        const int memory = ::memfd_create("lq-test", MFD_CLOEXEC);
        QVERIFY(memory >= 0);
        struct Sent
        {
            int bytes;
            bool withDescriptor;
            picturewire::Received expected;
        };
        const std::vector<Sent> sent = {
            {160 * 120 * 3 + 40, false, picturewire::Received::Packet},
            {12, true, picturewire::Received::Packet},
            {picturewire::MaxPacketBytes, false, picturewire::Received::Packet},
            {picturewire::MaxPacketBytes + 1, true, picturewire::Received::Failed},
            {1, false, picturewire::Received::Packet},
        };
        picturewire::Inbox inbox;
        for (size_t i = 0; i < sent.size(); ++i) {
            QByteArray packet(sent[i].bytes, Qt::Uninitialized);
            for (int b = 0; b < packet.size(); ++b)
                packet[b] = char(b * 13 + int(i));
            // Sent raw: send() itself holds to the bound.
            iovec io{packet.data(), size_t(packet.size())};
            msghdr message{};
            message.msg_iov = &io;
            message.msg_iovlen = 1;
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
            if (sent[i].withDescriptor) {
                message.msg_control = control;
                message.msg_controllen = sizeof control;
                cmsghdr* c = CMSG_FIRSTHDR(&message);
                c->cmsg_level = SOL_SOCKET;
                c->cmsg_type = SCM_RIGHTS;
                c->cmsg_len = CMSG_LEN(sizeof(int));
                std::memcpy(CMSG_DATA(c), &memory, sizeof(int));
            }
            QCOMPARE(::sendmsg(ends[0], &message, MSG_NOSIGNAL), ssize_t(packet.size()));
            const int openBefore = openDescriptors();
            int passed = -1;
            const picturewire::Received got = inbox.receive(ends[1], &passed, 5000);
            QCOMPARE(int(got), int(sent[i].expected));
            if (got != picturewire::Received::Packet) {
                QCOMPARE(passed, -1);
                QCOMPARE(openDescriptors(), openBefore);
                continue;
            }
            QCOMPARE(passed >= 0, sent[i].withDescriptor);
            if (passed >= 0)
                ::close(passed);
            QCOMPARE(inbox.size(), packet.size());
            QVERIFY(inbox.packet() == packet);
        }
        ::close(memory);
        ::close(ends[0]);
        ::close(ends[1]);
    }

    // The time an inbox waits is the one asked of each call: a short wait
    // ends without a packet, no wait returns at once, and a wait without
    // end after them waits for the packet however late it comes. A socket
    // closed and another opened under the same number gets its own wait,
    // once the inbox is told: the wrong one would be no bound at all.
    void anInboxWaitsAsLongAsAsked()
    {
        int ends[2];
        QCOMPARE(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
        picturewire::Inbox inbox;
        int passed = -1;
        QElapsedTimer waited;
        waited.start();
        QCOMPARE(int(inbox.receive(ends[1], &passed, 100)), int(picturewire::Received::TimedOut));
        QVERIFY2(waited.elapsed() >= 90, qPrintable(QString::number(waited.elapsed())));
        QCOMPARE(int(inbox.receive(ends[1], &passed, 0)), int(picturewire::Received::TimedOut));

        // Past the short wait the call before asked.
        std::thread late([&] {
            QThread::msleep(400);
            picturewire::send(ends[0], QByteArrayLiteral("late"));
        });
        const picturewire::Received got = inbox.receive(ends[1], &passed, -1);
        late.join();
        QCOMPARE(int(got), int(picturewire::Received::Packet));
        QVERIFY(inbox.packet() == QByteArrayLiteral("late"));

        ::close(ends[0]);
        QCOMPARE(int(inbox.receive(ends[1], &passed, -1)), int(picturewire::Received::Closed));
        QCOMPARE(int(inbox.receive(ends[1], &passed, 100)), int(picturewire::Received::Closed));

        // A new socket under the old one's number, with no wait set on it.
        const int number = ends[1];
        int next[2];
        QCOMPARE(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, next), 0);
        QCOMPARE(::dup3(next[1], number, O_CLOEXEC), number);
        ::close(next[1]);
        inbox.clear();
        // Should the wait be missing, a packet long after it ends the call.
        std::thread backstop([&] {
            QThread::msleep(lqtest::scaled(5000));
            picturewire::send(next[0], QByteArrayLiteral("backstop"));
        });
        const picturewire::Received onNew = inbox.receive(number, &passed, 100);
        backstop.join();
        QCOMPARE(int(onNew), int(picturewire::Received::TimedOut));
        ::close(next[0]);
        ::close(number);
    }
};

LQ_TEST_MAIN_CORE(TestPictureWire)
#include "tst_picturewire.moc"
