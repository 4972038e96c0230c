// What the program was waiting for when a camera fell silent is told in
// words on every link, never as an operation's number: the PTP operations
// of each vendor (over USB, PTP/IP and the relay, which carry the same
// commands), the relay's own requests, and the calls of the Wi-Fi cameras'
// HTTP APIs, each through the command the link carries.

#include "lqtest.h"

#include "device/awaitedwords.h"
#include "lumix/lumixcommand.h"
#include "ptp/ptpcommand.h"
#include "sony/sonyrpccommand.h"

#include <QRegularExpression>
#include <QtTest>

#include <memory>

namespace {
constexpr quint16 kNikon = 0x04B0;
constexpr quint16 kCanon = 0x04A9;
constexpr quint16 kPanasonic = 0x04DA;
constexpr quint16 kSony = 0x054C;
} // namespace

class TestAwaitedWords : public QObject
{
    Q_OBJECT
private slots:
    void commandsNameTheirWait_data()
    {
        // "ptp:<code>" a PTP operation (or a relay request) of a camera of
        // that vendor; "rpc:<method>" a Sony call; "url" a Sony download;
        // "lumix:<kind>:<value>" a Panasonic Wi-Fi request.
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("vendor");
        QTest::addColumn<QString>("words");
        QTest::newRow("Nikon event poll (long)") << "ptp:941C" << int(kNikon) << "the camera's events";
        QTest::newRow("Nikon event poll (short)") << "ptp:90C7" << int(kNikon) << "the camera's events";
        QTest::newRow("Nikon live-view frame") << "ptp:9203" << int(kNikon) << "a live-view frame";
        QTest::newRow("Nikon capture to the card") << "ptp:9207" << int(kNikon) << "a picture to be taken";
        QTest::newRow("Nikon high-speed read") << "ptp:9400" << int(kNikon) << "a picture";
        QTest::newRow("Nikon ready") << "ptp:90C8" << int(kNikon) << "the camera to be ready";
        QTest::newRow("Canon event list") << "ptp:9116" << int(kCanon) << "the camera's events";
        QTest::newRow("Canon live-view frame") << "ptp:9153" << int(kCanon) << "a live-view frame";
        QTest::newRow("Canon picture piece") << "ptp:9107" << int(kCanon) << "a picture";
        QTest::newRow("Canon release") << "ptp:910F" << int(kCanon) << "a picture to be taken";
        QTest::newRow("Canon property change") << "ptp:9110" << int(kCanon) << "a property change";
        // The vendors' numbers overlap: one vendor's words are not another's.
        QTest::newRow("a Nikon number on a Canon") << "ptp:9203" << int(kCanon) << "an answer from the camera";
        QTest::newRow("a Nikon number on a Panasonic") << "ptp:9415" << int(kPanasonic) << "an answer from the camera";
        QTest::newRow("Panasonic capture") << "ptp:100E" << int(kPanasonic) << "a picture to be taken";
        QTest::newRow("picture piece") << "ptp:101B" << int(kPanasonic) << "a picture";
        QTest::newRow("thumbnail") << "ptp:100A" << int(kNikon) << "a thumbnail";
        QTest::newRow("property") << "ptp:1015" << int(kCanon) << "a property";
        QTest::newRow("card's list") << "ptp:1007" << int(kNikon) << "the card's list";
        QTest::newRow("description") << "ptp:1001" << 0 << "the camera's description";
        QTest::newRow("unknown operation") << "ptp:9999" << int(kNikon) << "an answer from the camera";
        QTest::newRow("relay open") << "ptp:0001" << int(kNikon) << "the shared camera to open";
        QTest::newRow("relay list") << "ptp:0002" << 0 << "the list of shared cameras";
        QTest::newRow("Sony event poll") << "rpc:getEvent" << int(kSony) << "the camera's events";
        QTest::newRow("Sony picture") << "rpc:actTakePicture" << int(kSony) << "a picture to be taken";
        QTest::newRow("Sony card's list") << "rpc:getContentList" << int(kSony) << "the card's list";
        QTest::newRow("Sony setting") << "rpc:setShutterSpeed" << int(kSony) << "a property change";
        QTest::newRow("Sony setting read") << "rpc:getAvailableShutterSpeed" << int(kSony) << "a property";
        QTest::newRow("Sony download") << "url" << int(kSony) << "a picture";
        QTest::newRow("Panasonic Wi-Fi state") << "lumix:1:" << int(kPanasonic) << "the camera's events";
        QTest::newRow("Panasonic Wi-Fi shutter") << "lumix:5:capture" << int(kPanasonic) << "a picture to be taken";
        QTest::newRow("Panasonic Wi-Fi setting") << "lumix:8:" << int(kPanasonic) << "a property change";
    }
    void commandsNameTheirWait()
    {
        QFETCH(QString, command);
        QFETCH(int, vendor);
        QFETCH(QString, words);
        std::unique_ptr<DslrCommandBase> made;
        const QStringList parts = command.split(QLatin1Char(':'));
        if (parts.first() == QLatin1String("ptp")) {
            made = std::make_unique<PtpCommand>(quint16(parts.at(1).toUInt(nullptr, 16)));
        } else if (parts.first() == QLatin1String("rpc")) {
            made = std::make_unique<SonyRpcCommand>(parts.at(1));
        } else if (parts.first() == QLatin1String("url")) {
            made = std::make_unique<SonyRpcCommand>(QString(), true);
        } else {
            auto lumix = std::make_unique<LumixCommand>(QStringLiteral("/cam.cgi"));
            lumix->setCommand(parts.at(1).toInt(), QString(), parts.at(2));
            made = std::move(lumix);
        }
        const QString said = made->awaitedWords(quint16(vendor));
        QCOMPARE(said, words);
        QVERIFY2(!said.contains(QRegularExpression(QStringLiteral("0x|[0-9A-Fa-f]{4}"))), qPrintable(said));
    }

    // The sentence a silence is told with, as the links put it.
    void silenceSentence()
    {
        QCOMPARE(AwaitedWords::silence(QStringLiteral("the camera"), 10000, AwaitedWords::liveViewFrame()),
                 QStringLiteral("the camera sent nothing for 10 s while the program waited for a live-view frame"));
        QCOMPARE(AwaitedWords::silence(QStringLiteral("the LQServer"), 2500, AwaitedWords::events()),
                 QStringLiteral("the LQServer sent nothing for 2.5 s while the program waited for the camera's "
                                "events"));
    }
};

LQ_TEST_MAIN_CORE(TestAwaitedWords)
#include "tst_awaitedwords.moc"
