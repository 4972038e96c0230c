// What a camera's SSDP answer and UPnP description turn into, without a
// network: the answer headers, the M-SEARCH bytes, which LOCATION may be
// fetched, the description's device and services with the helpers the
// transports ask (host, Canon product id, PTP/IP GUID, Sony API URLs), the
// descriptions that are refused whole, and the PTP/IP transport made from a
// Canon description (host, ids, GUID, connection number 1, and the
// description living exactly as long as the transport).

#include "lqtest.h"

#include "device/dslrdevicediscovery.h"
#include "device/ssdpdevice.h"
#include "device/ssdpservice.h"
#include "ptp/ptpcommunicatorptpip.h"
#include "simssdpdescription.h"
#include "simssdpresponder.h"

#include <QDomDocument>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QtEndian>

namespace {
// Service ids that make a description Canon's in the tables below. A row with only the second one
// is still expected to be Canon, and when both are present the USB id of the first one counts.
const QString kSmartPhone = QStringLiteral("urn:schemas-canon-com:serviceId:ICPO-SmartPhoneEOSSystemService-1");
const QString kWft = QStringLiteral("urn:schemas-canon-com:serviceId:ICPO-WFTEOSSystemService-1");

// Null when the description is refused, so a caller checks the pointer before using it. The reason
// is lost here; refusedDescriptions() calls fromDescription() itself to get at the error text.
QSharedPointer<SsdpDevice> parsed(const QByteArray& description)
{
    return SsdpDevice::fromDescription(QString::fromUtf8(description));
}

// Entity a0 is "lol" and each later one is ten references to the one before, so &a9; would expand
// to 10^9 copies, 3,000,000,000 characters. The text itself stays under a kilobyte, so a size
// limit can't catch it; it has to be refused for its document type before anything is expanded.
QByteArray billionLaughs()
{
    QByteArray text = "<?xml version=\"1.0\"?>\n<!DOCTYPE root [\n<!ENTITY a0 \"lol\">\n";
    // Runs from a1 to a9. The last number has to match the &a9; in the body below, or the
    // reference would name an undefined entity and the row would test something else.
    for (int i = 1; i < 10; ++i)
        text += "<!ENTITY a" + QByteArray::number(i) + " \"" + QByteArray("&a" + QByteArray::number(i - 1) + ";").repeated(10) + "\">\n";
    return text + "]>\n<root><device><modelName>&a9;</modelName></device></root>\n";
}
}

// Qt Test pairs each slot with the function of the same name ending in _data and runs the slot
// once per row. The slots share no fields, so each can be run alone and in whatever order.
class TestSsdpDevice : public QObject
{
    Q_OBJECT
private slots:
    // The first rows read an answer made by the simulated responder; the later ones use
    // hand-written text for shapes the responder doesn't give. An empty expected value stands both
    // for a header without a value and for one that isn't there, as the lookup returns the same
    // for both.
    void headerValue_data()
    {
        QTest::addColumn<QString>("response");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        const QString answer = QString::fromLatin1(lqsim::SimSsdpResponder::answerText(
            {QStringLiteral("uuid:cam::upnp:rootdevice"), QStringLiteral("http://192.168.1.2:49152/desc.xml")}));
        QTest::newRow("USN") << answer << "USN" << "uuid:cam::upnp:rootdevice";
        QTest::newRow("usn") << answer << "usn" << "uuid:cam::upnp:rootdevice";
        QTest::newRow("Location") << answer << "Location" << "http://192.168.1.2:49152/desc.xml";
        QTest::newRow("LOCATION") << answer << "LOCATION" << "http://192.168.1.2:49152/desc.xml";
        // The name asked for may carry blanks and a trailing colon; both are stripped before the
        // comparison, which also ignores case.
        QTest::newRow("name with colon and spaces") << answer << "  location:  " << "http://192.168.1.2:49152/desc.xml";
        QTest::newRow("empty header") << answer << "EXT" << "";
        QTest::newRow("absent") << answer << "NT" << "";
        // The first line is the status line and is never searched, even if it looks like a header.
        // "USN: first" is passed over here, and no other USN follows.
        QTest::newRow("name on the first line") << "USN: first\r\nST: x\r\n\r\n" << "usn" << "";
        QTest::newRow("request line is no header") << "LOCATION: http://a:1/\r\n\r\n" << "location" << "";
        // A value counts only once its CR LF has been seen. An answer cut off in the middle of a
        // value thus gives nothing rather than a shortened id or URL.
        QTest::newRow("no line end after the value") << "HTTP/1.1 200 OK\r\nUSN: uuid:x" << "usn" << "";
        QTest::newRow("spaces around the value") << "HTTP/1.1 200 OK\r\nUSN:\t  uuid:y  \r\n" << "USN" << "uuid:y";
        // The earlier line wins although the later one matches the case of the name asked for
        // exactly.
        QTest::newRow("first of two") << "HTTP/1.1 200 OK\r\nUSN: one\r\nusn: two\r\n" << "usn" << "one";
        // Only CR LF separates lines, so with bare line feeds USN never starts a line of its own.
        QTest::newRow("bare line feeds are not line ends") << "HTTP/1.1 200 OK\nUSN: one\n\n" << "usn" << "";
    }
    void headerValue()
    {
        QFETCH(QString, response);
        QFETCH(QString, name);
        QFETCH(QString, value);
        QCOMPARE(DslrDeviceDiscovery::headerValue(response, name), value);
    }

    void searchMessageBytes()
    {
        // Compared byte for byte: a blank after a colon, another header order or a missing empty
        // line at the end fails the test. The empty line is what ends the header block.
        QCOMPARE(DslrDeviceDiscovery::ssdpSearchMessage(),
                 QByteArray("M-SEARCH * HTTP/1.1\r\nHost:239.255.255.250:1900\r\nST:upnp:rootdevice\r\n"
                            "Man:\"ssdp:discover\"\r\nMX:4\r\n\r\n"));
    }

    // A LOCATION is taken only if it is plain http and its host is the address the answer came
    // from. Otherwise an answer could send the fetch to another machine or to a local file.
    void descriptionUrl_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<bool>("taken");
        QTest::newRow("http on the sender") << "http://192.168.1.2:49152/desc.xml" << "192.168.1.2" << true;
        QTest::newRow("no port") << "http://192.168.1.2/desc.xml" << "192.168.1.2" << true;
        QTest::newRow("another host") << "http://192.168.1.3:49152/desc.xml" << "192.168.1.2" << false;
        // A name is refused without being looked up, even if it might resolve to the sender; only
        // a literal address can match.
        QTest::newRow("a host name") << "http://camera.local:49152/desc.xml" << "192.168.1.2" << false;
        QTest::newRow("https") << "https://192.168.1.2/desc.xml" << "192.168.1.2" << false;
        QTest::newRow("file") << "file:///etc/passwd" << "192.168.1.2" << false;
        QTest::newRow("qrc") << "qrc:/qml/qml/main.qml" << "192.168.1.2" << false;
        // The host matches the sender here, so the user name and password alone cause the refusal.
        QTest::newRow("user info") << "http://me:pw@192.168.1.2/desc.xml" << "192.168.1.2" << false;
        QTest::newRow("not a URL") << "http://[::1" << "192.168.1.2" << false;
        QTest::newRow("loopback") << "http://127.0.0.1:8080/d.xml" << "127.0.0.1" << true;
        QTest::newRow("mapped sender") << "http://10.0.0.5:80/d.xml" << "::ffff:10.0.0.5" << true;
    }
    void descriptionUrl()
    {
        QFETCH(QString, location);
        QFETCH(QString, sender);
        QFETCH(bool, taken);
        const QUrl url = DslrDeviceDiscovery::descriptionUrl(location, QHostAddress(sender));
        // A refusal is told by an invalid QUrl, so the caller needs no separate flag. A URL that
        // is taken must come back unchanged, which the next check looks at.
        QCOMPARE(url.isValid(), taken);
        if (taken)
            QCOMPARE(url.toString(), location);
    }

    // Each row changes one thing in a simulated description and lists everything the device should
    // answer. Fields that can't be read fall back to an empty host or product id 0; they don't
    // cause the description to be refused.
    void descriptionTable_data()
    {
        QTest::addColumn<QByteArray>("description");
        QTest::addColumn<bool>("sony");
        QTest::addColumn<bool>("canon");
        QTest::addColumn<bool>("lumix");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("productId");
        QTest::addColumn<QString>("modelName");

        // The starting point for the Canon rows. The variants below are copies, so changing one
        // leaves the others as they were.
        lqsim::SimCanonDescription canon;
        canon.urlBase = QStringLiteral("http://192.168.1.2:49152/");
        QTest::newRow("Canon, smartphone service") << lqsim::canonDescription(canon) << false << true << false
                                                   << "192.168.1.2" << 12345 << "Canon EOS SimCam";
        lqsim::SimCanonDescription wft = canon;
        wft.serviceIds = QStringList{kWft};
        wft.usbId = QStringLiteral("777");
        QTest::newRow("Canon, WFT service") << lqsim::canonDescription(wft) << false << true << false << "192.168.1.2"
                                            << 777 << "Canon EOS SimCam";
        // The smartphone service comes second in both lists. Code that took the first service it
        // met would answer 777 instead of 12345.
        lqsim::SimCanonDescription both = canon;
        both.serviceIds = QStringList{kWft, kSmartPhone};
        both.usbIds = QStringList{QStringLiteral("777"), QStringLiteral("12345")};
        QTest::newRow("Canon, both: smartphone preferred") << lqsim::canonDescription(both) << false << true << false
                                                           << "192.168.1.2" << 12345 << "Canon EOS SimCam";
        lqsim::SimCanonDescription noUsb = canon;
        noUsb.usbId.clear();
        QTest::newRow("Canon without USB id") << lqsim::canonDescription(noUsb) << false << true << false
                                              << "192.168.1.2" << 0 << "Canon EOS SimCam";
        lqsim::SimCanonDescription badUsb = canon;
        // Above 65535, the largest 16-bit id. Cutting the number to 16 bits would give 70000 -
        // 65536 = 4464, a wrong but plausible id; 0 is expected instead.
        badUsb.usbId = QStringLiteral("70000");
        QTest::newRow("Canon, USB id too large") << lqsim::canonDescription(badUsb) << false << true << false
                                                 << "192.168.1.2" << 0 << "Canon EOS SimCam";
        // Hexadecimal for 12754, but the id is read as decimal digits only, so the prefix makes it
        // unreadable and the answer is 0.
        badUsb.usbId = QStringLiteral("0x31D2");
        QTest::newRow("Canon, USB id not decimal") << lqsim::canonDescription(badUsb) << false << true << false
                                                   << "192.168.1.2" << 0 << "Canon EOS SimCam";
        // The host is taken from the URL base only when a port follows it. Without one it stays
        // empty, while the product id and model name are still read.
        lqsim::SimCanonDescription noPort = canon;
        noPort.urlBase = QStringLiteral("http://192.168.1.2/");
        QTest::newRow("URL base without port") << lqsim::canonDescription(noPort) << false << true << false << ""
                                               << 12345 << "Canon EOS SimCam";
        noPort.urlBase.clear();
        QTest::newRow("no URL base") << lqsim::canonDescription(noPort) << false << true << false << "" << 12345
                                     << "Canon EOS SimCam";
        lqsim::SimCanonDescription upper = canon;
        upper.urlBase = QStringLiteral("HTTP://10.0.0.7:80/");
        QTest::newRow("scheme in capitals") << lqsim::canonDescription(upper) << false << true << false << "10.0.0.7"
                                            << 12345 << "Canon EOS SimCam";
        lqsim::SimSonyDescription sony;
        sony.actionListUrl = QStringLiteral("http://192.168.122.1:8080/sony");
        QTest::newRow("Sony") << lqsim::sonyDescription(sony) << true << false << false << "" << 0 << "ILCE-SIM";
        // Both makers may be recognised at once. Host and product id then come from the Canon
        // part, while the model name is the Sony one.
        QTest::newRow("Sony and Canon") << lqsim::sonyAndCanonDescription(sony, canon) << true << true << false
                                        << "192.168.1.2" << 12345 << "ILCE-SIM";
        QTest::newRow("Lumix") << lqsim::lumixDescription() << false << false << true << "192.168.54.1" << 0 << "LUMIX";
        // A description from no known maker still gives a device, with all three maker checks
        // false. Leaving such devices out is up to whoever asks.
        QTest::newRow("media renderer") << lqsim::mediaRendererDescription() << false << false << false << "192.168.1.9"
                                        << 0 << "Renderer 2";
    }
    void descriptionTable()
    {
        QFETCH(QByteArray, description);
        QFETCH(bool, sony);
        QFETCH(bool, canon);
        QFETCH(bool, lumix);
        QFETCH(QString, host);
        QFETCH(int, productId);
        QFETCH(QString, modelName);
        const QSharedPointer<SsdpDevice> device = parsed(description);
        QVERIFY(device);
        QCOMPARE(device->isSony(), sony);
        QCOMPARE(device->isCanon(), canon);
        QCOMPARE(device->isLumix(), lumix);
        QCOMPARE(device->host(), host);
        // QCOMPARE wants the same type on both sides, hence the cast to the column's int.
        QCOMPARE(int(device->canonProductId()), productId);
        QCOMPARE(device->modelName(), modelName);
        // Only Canon devices have a GUID, always the full 16 bytes; for the others it is empty.
        // This also holds for the Canon rows without a host or a usable USB id.
        QCOMPARE(device->ptpIpGuid().size(), canon ? 16 : 0);
    }

    // Follows each text of one full description to its getter, so that a mixed-up element name
    // shows at once. The table above checks only what is derived from these texts.
    void deviceTexts()
    {
        lqsim::SimCanonDescription d;
        d.urlBase = QStringLiteral("http://192.168.1.2:49152/");
        const QSharedPointer<SsdpDevice> device = parsed(lqsim::canonDescription(d));
        QVERIFY(device);
        QCOMPARE(device->urlBase(), d.urlBase);
        QCOMPARE(device->friendlyName(), QStringLiteral("Canon EOS SimCam"));
        QCOMPARE(device->manufacturer(), QStringLiteral("CANON INC."));
        QCOMPARE(device->udn(), d.udn);
        QCOMPARE(device->serialNumber(), QStringLiteral("SIM0000000001"));
        QCOMPARE(device->deviceType(), QStringLiteral("urn:schemas-upnp-org:device:Basic:1"));
        QCOMPARE(device->services().size(), 1);
        // value() gives null for an id that isn't there and, unlike operator[], adds nothing to
        // the map. The check has to come before the uses below.
        const SsdpService* service = device->services().value(kSmartPhone);
        QVERIFY(service);
        // The device is the QObject parent of its services and deletes them with itself, so a
        // service pointer is good only as long as the device is held.
        QCOMPARE(service->parent(), device.data());
        QCOMPARE(service->serviceType(), QStringLiteral("urn:schemas-canon-com:service:ICPO-SmartPhoneEOSSystemService:1"));
        QCOMPARE(service->scpdUrl(), QStringLiteral("/desc/desc_ICPO.xml"));
        QCOMPARE(service->controlUrl(), QStringLiteral("/ICPO/"));
        // An element that is absent or empty reads as an empty string, not as an error.
        QCOMPARE(service->eventSubUrl(), QString());
        // Only the part after the first colon.
        QCOMPARE(service->targetId(), QStringLiteral("3f2504e0-4f89-11d3-9a0c-0305e82c3301"));
        QCOMPARE(service->onService(), QStringLiteral("0"));
        QCOMPARE(service->deviceUsbId(), QStringLiteral("12345"));
        QCOMPARE(service->deviceNickname(), QStringLiteral("SimCam"));
    }

    void serviceList()
    {
        // A service without id is dropped; a later one with the same id
        // replaces the earlier.
        const QByteArray text = "<root><device><serviceList>"
                                "<service><serviceType>a</serviceType></service>"
                                "<service><serviceId>x</serviceId><controlURL>/first</controlURL></service>"
                                "<service><serviceId>x</serviceId><controlURL>/second</controlURL></service>"
                                "<notAService><serviceId>y</serviceId></notAService>"
                                "</serviceList></device></root>";
        const QSharedPointer<SsdpDevice> device = parsed(text);
        QVERIFY(device);
        // The element with id y is passed over because it isn't named service, whatever it
        // contains.
        QCOMPARE(device->services().keys(), QStringList{QStringLiteral("x")});
        QCOMPARE(device->services().value(QStringLiteral("x"))->controlUrl(), QStringLiteral("/second"));
        // One child means that the service without an id and the replaced "/first" one were
        // deleted. Left under the device, they would stay allocated until it went.
        QCOMPARE(device->children().size(), 1);
    }

    // The text is cut after its first colon and then trimmed. "uuid:a:b" keeps "a:b", and text
    // without a colon is kept whole.
    void targetIdTexts_data()
    {
        QTest::addColumn<QString>("announced");
        QTest::addColumn<QString>("kept");
        QTest::newRow("uuid prefix") << "uuid:abc" << "abc";
        QTest::newRow("only the first colon") << "uuid:a:b" << "a:b";
        QTest::newRow("no colon, trimmed") << "  abc  " << "abc";
        QTest::newRow("spaces after the colon") << "uuid:  abc " << "abc";
        QTest::newRow("empty") << "" << "";
    }
    void targetIdTexts()
    {
        QFETCH(QString, announced);
        QFETCH(QString, kept);
        QDomDocument document;
        // The second argument turns on namespace processing. Without it QDom leaves localName()
        // empty on the elements, and code that goes by local names would find nothing.
        QVERIFY(document.setContent(QStringLiteral("<service><X_targetId>%1</X_targetId></service>").arg(announced), true));
        // Made without a device: parse() needs only the service element, so the texts can be
        // tested without a whole description around them.
        SsdpService service;
        service.parse(document.documentElement());
        QCOMPARE(service.targetId(), kept);
    }

    // The GUID's first three fields are sent with their bytes reversed and the last eight bytes as
    // written: 3f2504e0-4f89-11d3 becomes e004253f 894f d311, followed by 9a0c0305e82c3301
    // unchanged.
    void ptpIpGuid_data()
    {
        QTest::addColumn<QString>("targetId");
        QTest::addColumn<QByteArray>("guid"); // empty: a random one
        QTest::newRow("known target id") << "uuid:3f2504e0-4f89-11d3-9a0c-0305e82c3301"
                                         << QByteArray::fromHex("e004253f894fd3119a0c0305e82c3301");
        // Has no colon to cut at, so the braces reach the UUID parser, which accepts them. The
        // result is the same as for the bare form.
        QTest::newRow("braced") << "{00112233-4455-6677-8899-aabbccddeeff}"
                                << QByteArray::fromHex("33221100554477668899aabbccddeeff");
        QTest::newRow("not a UUID") << "uuid:camera" << QByteArray(16, '\0');
        // The empty array isn't an expected GUID; it tells the test below to check for a random
        // one.
        QTest::newRow("empty target id") << "" << QByteArray();
    }
    void ptpIpGuid()
    {
        QFETCH(QString, targetId);
        QFETCH(QByteArray, guid);
        lqsim::SimCanonDescription d;
        d.targetId = targetId;
        const QSharedPointer<SsdpDevice> device = parsed(lqsim::canonDescription(d));
        QVERIFY(device);
        const QByteArray first = device->ptpIpGuid();
        QCOMPARE(first.size(), 16);
        if (!guid.isEmpty()) {
            // Compared as hexadecimal so that a failure prints readable digits.
            QCOMPARE(first.toHex(), guid.toHex());
        } else {
            // A fresh random id: version 4 in RFC order is byte 7 here.
            QCOMPARE(quint8(first.at(7)) >> 4, 4);
            // With no target id every call makes a new id. Code that must show the same GUID twice
            // has to keep the first answer instead of asking again.
            QVERIFY(device->ptpIpGuid() != first);
        }
    }

    // The URL is the listed base, a slash and the service's name. Only services the description
    // lists get one; "system" isn't listed and gives an empty string rather than a guessed URL.
    void sonyServiceUrl()
    {
        lqsim::SimSonyDescription d;
        d.actionListUrl = QStringLiteral("http://192.168.122.1:8080/sony");
        const QSharedPointer<SsdpDevice> device = parsed(lqsim::sonyDescription(d));
        QVERIFY(device);
        QCOMPARE(device->actionListUrls().size(), 2);
        QCOMPARE(device->sonyServiceUrl(QStringLiteral("camera")), QStringLiteral("http://192.168.122.1:8080/sony/camera"));
        QCOMPARE(device->sonyServiceUrl(QStringLiteral("avContent")),
                 QStringLiteral("http://192.168.122.1:8080/sony/avContent"));
        QCOMPARE(device->sonyServiceUrl(QStringLiteral("system")), QString());
        QVERIFY(device->ptpIpGuid().isEmpty());
    }

    // The second column is a piece of the error text, so each row also proves which check refused
    // it. Without that, a row could pass because some other check happened to fail first.
    void refusedDescriptions_data()
    {
        QTest::addColumn<QByteArray>("description");
        QTest::addColumn<QString>("why");
        QTest::newRow("entity expansion") << billionLaughs() << "document type";
        // The QByteArray around the literal is needed: Qt Test stores a bare literal as a QString,
        // which doesn't fit this column's type.
        QTest::newRow("external entity") << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                                                       "<root><device><modelName>&x;</modelName></device></root>")
                                         << "document type";
        // XML knows the declaration only in capitals, so a parser would call this malformed. The
        // expected reason shows that the search for a declaration ignores case and comes before
        // parsing.
        QTest::newRow("lower-case declaration") << QByteArray("<!doctype root><root/>") << "document type";
        QTest::newRow("malformed") << QByteArray("<root><device><modelName>x</device></root>") << "does not parse";
        QTest::newRow("not XML") << QByteArray("HTTP/1.1 200 OK") << "does not parse";
        QByteArray huge = lqsim::canonDescription({});
        // Blanks between elements keep the text well formed, so size is the only reason to refuse
        // it. The blanks alone fill the cap, and the description around them takes it over.
        huge.insert(huge.indexOf("<device>"), QByteArray(SsdpDevice::MaximumDescriptionBytes, ' '));
        QTest::newRow("larger than the cap") << huge << "larger";
        // The first depth past the bound; nestingUpToTheBound() takes the last one allowed. The 64
        // in the expected texts is written out, so changing MaximumElementDepth means changing
        // these rows too.
        QTest::newRow("one level too deep") << lqsim::nestedSonyDescription({}, SsdpDevice::MaximumElementDepth + 1)
                                            << "nests deeper than 64";
        // Under the size cap, and deep enough to exhaust the thread's stack in
        // a parser that recurses per level.
        const QByteArray deep = lqsim::nestedSonyDescription({}, 36000);
        // Keeps the row below honest: if the cap were lowered under this size, the text would be
        // refused as too large and its depth would no longer be tested.
        QVERIFY(deep.size() < SsdpDevice::MaximumDescriptionBytes);
        QTest::newRow("36,000 levels") << deep << "nests deeper than 64";
        // The entity and the 36,000 unclosed elements would each trouble a parser. The depth is
        // expected as the reason, so the count must neither stop at the reference nor wait for a
        // parse error.
        QTest::newRow("deep after an undefined entity")
            << QByteArray("<root>&x;" + QByteArray("<a>").repeated(36000) + "</root>") << "nests deeper than 64";
        // Nothing closes here, root included. The depth must be noticed while elements open, not
        // worked out from matching end tags.
        QTest::newRow("deep and left open") << QByteArray("<root>" + QByteArray("<a>").repeated(36000)) << "nests deeper";
    }
    void refusedDescriptions()
    {
        QFETCH(QByteArray, description);
        QFETCH(QString, why);
        QString error;
        // The error pointer is optional; parsed() leaves it out. A refusal gives both a null
        // device and a reason.
        QVERIFY(!SsdpDevice::fromDescription(QString::fromUtf8(description), &error));
        QVERIFY2(error.contains(why), qPrintable(error));
    }

    // A camera's nesting is read as before, up to the bound.
    void nestingUpToTheBound()
    {
        lqsim::SimSonyDescription d;
        d.actionListUrl = QStringLiteral("http://192.168.122.1:8080/sony");
        // Exactly at the bound, which is therefore still allowed. The checks below make sure that
        // the data is found at that depth and not merely that the text is accepted.
        const QSharedPointer<SsdpDevice> device = parsed(lqsim::nestedSonyDescription(d, SsdpDevice::MaximumElementDepth));
        QVERIFY(device);
        QVERIFY(device->isSony());
        QCOMPARE(device->modelName(), QStringLiteral("ILCE-SIM"));
        QCOMPARE(device->sonyServiceUrl(QStringLiteral("camera")), QStringLiteral("http://192.168.122.1:8080/sony/camera"));
    }

    // Without a declaration nothing defines an entity: a reference stays a
    // reference and expands to nothing.
    void undefinedEntityExpandsToNothing()
    {
        // The description is accepted because it declares no document type; only the unknown
        // reference is lost, leaving the model name empty.
        const QSharedPointer<SsdpDevice> device = parsed("<root><device><modelName>&x;</modelName></device></root>");
        QVERIFY(device);
        QCOMPARE(device->modelName(), QString());
    }

    // Device elements are matched without regard to case, and the later one replaces the earlier.
    // The URL base stands outside both, so the host is kept.
    void lastDeviceElementCounts()
    {
        const QByteArray text = "<root><URLBase>http://1.2.3.4:5/</URLBase><device><modelName>first</modelName></device>"
                                "<DEVICE><modelName>second</modelName></DEVICE></root>";
        const QSharedPointer<SsdpDevice> device = parsed(text);
        QVERIFY(device);
        QCOMPARE(device->modelName(), QStringLiteral("second"));
        QCOMPARE(device->host(), QStringLiteral("1.2.3.4"));
    }

    // The PTP/IP transport made from a Canon description.
    void canonTransport()
    {
        lqsim::SimCanonDescription d;
        d.urlBase = QStringLiteral("http://192.168.1.2:49152/");
        QSharedPointer<SsdpDevice> device = parsed(lqsim::canonDescription(d));
        QVERIFY(device);
        // Watches the description without keeping it alive, so the test can see when the last
        // owner lets go.
        QWeakPointer<SsdpDevice> watch = device;
        // The address given here differs from the description's on purpose: host() below shows
        // that the description's host wins.
        auto* transport = new PtpCommunicatorPtpIp(QStringLiteral("10.9.9.9"), 15740, device);
        // Drops the test's own reference, so from here on only the transport can keep the
        // description alive.
        device.reset();
        QCOMPARE(transport->host(), QStringLiteral("192.168.1.2"));
        QCOMPARE(transport->usbVendorId(), quint16(0x04A9));
        QCOMPARE(transport->usbProductId(), quint16(12345));
        // The GUID starts at byte 8, after the packet's 4-byte length and 4-byte type, and takes
        // 16 bytes. It is the same reordered id that ptpIpGuid() gives.
        QCOMPARE(transport->initCommandRequest().mid(8, 16).toHex(), QByteArray("e004253f894fd3119a0c0305e82c3301"));
        // The transport alone keeps the description, and it goes with it.
        QVERIFY(!watch.isNull());
        delete transport;
        QVERIFY(watch.isNull());
    }

    // With a description the event connection names number 1 whatever the
    // camera's acknowledgement said; without one the camera's number.
    void eventConnectionNumber_data()
    {
        QTest::addColumn<bool>("described");
        QTest::addColumn<quint32>("number");
        QTest::newRow("by address") << false << quint32(5);
        QTest::newRow("by description") << true << quint32(1);
    }
    void eventConnectionNumber()
    {
        QFETCH(bool, described);
        QFETCH(quint32, number);
        // The test plays the camera on a free loopback port and speaks just enough PTP/IP to make
        // the transport open its second connection.
        QTcpServer camera;
        QVERIFY(camera.listen(QHostAddress::LocalHost));
        QSharedPointer<SsdpDevice> device;
        if (described) {
            lqsim::SimCanonDescription d;
            // The port has to be in the URL base: without one host() would be empty, as the
            // description table shows. The transport gets the port to connect to from its
            // constructor.
            d.urlBase = QStringLiteral("http://127.0.0.1:%1/").arg(camera.serverPort());
            device = parsed(lqsim::canonDescription(d));
        }
        // Has no parent, because Qt refuses to move an object with a parent to another thread.
        auto* transport = new PtpCommunicatorPtpIp(QStringLiteral("127.0.0.1"), camera.serverPort(), device);
        QThread thread;
        transport->moveToThread(&thread);
        thread.start();
        // Queued to the transport's thread, where it must run because the transport lives there.
        // The call returns at once, leaving this thread free to accept the connection.
        QMetaObject::invokeMethod(transport, [transport] { transport->startCommunicator(); });

        QVERIFY(camera.waitForNewConnection(lqtest::scaled(5000)));
        QTcpSocket* command = camera.nextPendingConnection();
        QByteArray request;
        // TCP may deliver the request in pieces, so they are gathered until at least 70 bytes are
        // there. Only then does the camera answer.
        QVERIFY(lqtest::waitFor([&] { request += command->readAll(); return request.size() >= 70; },
                                lqtest::scaled(5000), "Init Command Request"));
        QByteArray ack(8, '\0');
        // The length counts the header itself: 8 + 4 for the connection number + 16 for the GUID +
        // 2 for an empty name's end = 30, just what is written below. The type, 2, follows at byte
        // 4.
        qToLittleEndian<quint32>(8 + 4 + 16 + 2, reinterpret_cast<uchar*>(ack.data()));
        qToLittleEndian<quint32>(2, reinterpret_cast<uchar*>(ack.data()) + 4);
        // The camera's connection number. It must not be 1, or the two rows couldn't be told
        // apart.
        QByteArray five(4, '\0');
        qToLittleEndian<quint32>(5, reinterpret_cast<uchar*>(five.data()));
        command->write(ack + five + QByteArray(16, '\x11') + QByteArray(2, '\0'));
        command->flush();
        // Pending connections are asked for first because waitForNewConnection() waits for a
        // further one and would miss a connection already accepted. Its short 10 ms wait lets the
        // outer time limit decide.
        QVERIFY(lqtest::waitFor([&] { return camera.hasPendingConnections() || camera.waitForNewConnection(10); },
                                lqtest::scaled(5000), "event connection"));
        QTcpSocket* event = camera.nextPendingConnection();
        QByteArray eventRequest;
        QVERIFY(lqtest::waitFor([&] { eventRequest += event->readAll(); return eventRequest.size() >= 12; },
                                lqtest::scaled(5000), "Init Event Request"));
        // Both fields are little-endian: length 12, then type 3. The connection number is the last
        // 4 of those 12 bytes.
        QCOMPARE(eventRequest.left(8).toHex(), QByteArray("0c00000003000000"));
        QCOMPARE(qFromLittleEndian<quint32>(eventRequest.constData() + 8), number);

        // The transport must be stopped and deleted in its own thread, while that thread's event
        // loop still runs. The blocking call makes sure this is done before quit().
        QMetaObject::invokeMethod(transport, [transport] {
            transport->stopCommunicator();
            delete transport;
        }, Qt::BlockingQueuedConnection);
        thread.quit();
        // A QThread destroyed while still running ends the program, so the thread must have
        // finished before it leaves scope.
        QVERIFY(thread.wait(lqtest::scaled(5000)));
    }
};

LQ_TEST_MAIN_CORE(TestSsdpDevice)
#include "tst_ssdpdevice.moc"
