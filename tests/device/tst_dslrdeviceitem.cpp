/*
 * Checks the list entry that describes a camera, from its empty state through the ways of filling
 * it to its creation in QML. Bulk filling has to stay silent, while the proxy flag and the active
 * status each notify by a rule of their own. Entries also come from a JSON device list, where
 * malformed values must turn into zero or empty text and not into wrong numbers. Each test makes
 * its own entries, so the tests share no state and can run in any order.
 */
#include "lqtest.h"

#include "device/dslrdeviceitem.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>

class TestDslrDeviceItem : public QObject
{
    Q_OBJECT
private slots:
    void newEntryIsEmpty();
    void fillingEmitsNothing();
    void proxyFlagEmitsOnlyOnChange();
    void activeStatusEmitsEveryTime();
    void openDeviceHasNoTransportData();
    void fromDeviceList_data();
    void fromDeviceList();
    void creatableFromQml();
};

void TestDslrDeviceItem::newEntryIsEmpty()
{
    DslrDeviceItem item;
    QVERIFY(item.deviceId().isNull());
    QVERIFY(item.vendorName().isEmpty());
    QVERIFY(item.productName().isEmpty());
    QVERIFY(item.ip().isEmpty());
    QVERIFY(item.androidName().isEmpty());
    QCOMPARE(item.busNo(), quint8(0));
    QCOMPARE(item.portNo(), quint8(0));
    QCOMPARE(item.addressNo(), quint8(0));
    QCOMPARE(item.vendorId(), quint16(0));
    QCOMPARE(item.productId(), quint16(0));
    QCOMPARE(item.port(), quint16(0));
    QCOMPARE(item.communicatorType(), 0);
    QVERIFY(!item.isActiveDevice());
    QVERIFY(!item.isProxyDevice());
}

void TestDslrDeviceItem::fillingEmitsNothing()
{
    DslrDeviceItem item;
    int emitted = 0;
    // The meta-object lets the test find the signals itself, so a signal added later is watched
    // without a change to the loop.
    const QMetaObject* mo = item.metaObject();
    // Every signal of the entry.
    QList<QSignalSpy*> spies;
    // methodOffset() skips the inherited methods, so QObject's own signals, such as destroyed, are
    // not watched.
    for (int i = mo->methodOffset(); i < mo->methodCount(); ++i) {
        // The leading "2" is the mark that the SIGNAL() macro puts before a signature;
        // QSignalSpy's text constructor does not accept a signal without it.
        if (mo->method(i).methodType() == QMetaMethod::Signal)
            spies << new QSignalSpy(&item, QByteArray("2" + mo->method(i).methodSignature()).constData());
    }
    // Guards the loop above: with no spies the sum of emissions would be zero and the test would
    // pass without checking anything. A signal added to or removed from the entry means this
    // number has to change too.
    QCOMPARE(spies.size(), 9);
    const QUuid id = QUuid::createUuid();
    item.setDeviceInfo(id, "Nikon", "D850", 1, 0x04B0, 0x0441, "10.0.0.2", 4757);
    item.setUsbLocation(2, 3, 17);
    // The counts are summed and the spies deleted before the next check, since a failing QCOMPARE
    // leaves the function at once and the spies have no parent to free them.
    for (QSignalSpy* s : spies)
        emitted += s->count();
    qDeleteAll(spies);
    QCOMPARE(emitted, 0);
    QCOMPARE(item.deviceId(), id);
    QCOMPARE(item.vendorName(), QStringLiteral("Nikon"));
    QCOMPARE(item.productName(), QStringLiteral("D850"));
    QCOMPARE(item.communicatorType(), 1);
    QCOMPARE(item.vendorId(), quint16(0x04B0));
    QCOMPARE(item.productId(), quint16(0x0441));
    QCOMPARE(item.ip(), QStringLiteral("10.0.0.2"));
    QCOMPARE(item.port(), quint16(4757));
    QCOMPARE(item.busNo(), quint8(2));
    QCOMPARE(item.portNo(), quint8(3));
    QCOMPARE(item.addressNo(), quint8(17));
}

void TestDslrDeviceItem::proxyFlagEmitsOnlyOnChange()
{
    DslrDeviceItem item;
    QSignalSpy spy(&item, &DslrDeviceItem::isProxyDeviceChanged);
    // A new entry already has false here, so setting it again is no change and must not notify.
    item.setIsProxyDevice(false);
    QCOMPARE(spy.count(), 0);
    item.setIsProxyDevice(true);
    item.setIsProxyDevice(true);
    QCOMPARE(spy.count(), 1);
    QVERIFY(item.isProxyDevice());
    // Writable from QML as well.
    QVERIFY(item.setProperty("isProxyDevice", false));
    // The property write took the flag from true back to false, the second real change after the
    // one above.
    QCOMPARE(spy.count(), 2);
}

void TestDslrDeviceItem::activeStatusEmitsEveryTime()
{
    DslrDeviceItem item;
    QSignalSpy spy(&item, &DslrDeviceItem::isActiveDeviceChanged);
    // Unlike the proxy flag, this notifies even when the value stays the same: one emission here
    // and two for the repeated true below give 3.
    item.onDeviceActiveStatusChanged(false);
    QCOMPARE(spy.count(), 1);
    item.onDeviceActiveStatusChanged(true);
    item.onDeviceActiveStatusChanged(true);
    QCOMPARE(spy.count(), 3);
    QVERIFY(item.isActiveDevice());
}

void TestDslrDeviceItem::openDeviceHasNoTransportData()
{
    // Whatever was in the entry before, an open camera shows no USB ids and
    // no relay address: the manager finds it by its id.
    DslrDeviceItem item;
    // Ids, address and port start out filled, so the zeros and the empty address checked below
    // show that setOpenDevice() clears them and does not merely leave them unset.
    item.setDeviceInfo(QUuid::createUuid(), "a", "b", 1, 0x04A9, 0x3218, "192.168.1.2", 4757);
    const QUuid id = QUuid::createUuid();
    item.setOpenDevice(id, "Canon", "EOS R5", 2);
    QCOMPARE(item.deviceId(), id);
    QCOMPARE(item.vendorName(), QStringLiteral("Canon"));
    QCOMPARE(item.productName(), QStringLiteral("EOS R5"));
    QCOMPARE(item.communicatorType(), 2);
    QCOMPARE(item.vendorId(), quint16(0));
    QCOMPARE(item.productId(), quint16(0));
    QVERIFY(item.ip().isEmpty());
    QCOMPARE(item.port(), quint16(0));
}

void TestDslrDeviceItem::fromDeviceList_data()
{
    // document; expected entries as "type vId pId vName pName ip port bNo pNo aNo"
    QTest::addColumn<QByteArray>("document");
    // The fields are joined by single blanks, so an empty one shows as two blanks in a row: "D850
    // 0" is a product name, no address and port 0.
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("usb list")
        << QByteArray(R"({"type":3,"devices":[
              {"vId":1200,"pId":1089,"vName":"Nikon","pName":"D850","androidName":"","bNo":1,"pNo":4,"aNo":9},
              {"vId":1193,"pId":12824,"vName":"Canon Inc.","pName":"EOS","androidName":"","bNo":2,"pNo":1,"aNo":3}]})")
        << QStringList{"3 1200 1089 Nikon D850  0 1 4 9", "3 1193 12824 Canon Inc. EOS  0 2 1 3"};
    // Address and port stand once, at the top of the document, and are copied into the entry; the
    // bus, port and address numbers that the list lacks become 0.
    QTest::newRow("relay list")
        << QByteArray(R"({"type":1,"ip":"10.1.2.3","port":4757,"devices":[
              {"vId":1200,"pId":1089,"vName":"Nikon","pName":"Z6"}]})")
        << QStringList{"1 1200 1089 Nikon Z6 10.1.2.3 4757 0 0 0"};
    QTest::newRow("address only for relay lists")
        << QByteArray(R"({"type":3,"ip":"10.1.2.3","port":4757,"devices":[{"vId":1,"pId":2,"vName":"v","pName":"p"}]})")
        << QStringList{"3 1 2 v p  0 0 0 0"};
    QTest::newRow("no devices key") << QByteArray(R"({"type":3})") << QStringList{};
    QTest::newRow("empty relay list") << QByteArray(R"({"type":1,"ip":"h","port":1,"devices":[]})") << QStringList{};
    // Elements of other types are skipped and leave no empty entry behind: five elements give one
    // entry.
    QTest::newRow("elements that are not objects")
        << QByteArray(R"({"type":3,"devices":[1,"x",null,[],{"vId":5,"pId":6,"vName":"a","pName":"b"}]})")
        << QStringList{"3 5 6 a b  0 0 0 0"};
    // A bad number becomes 0 and is not cut to the field's width: port 70000 would otherwise read
    // 4464 and vId -1 would read 65535. Text such as "1200" and fractions such as 1.5 also give 0,
    // while the limits 65535 and 255 are kept. A bad field does not drop its entry.
    QTest::newRow("numbers out of range or of the wrong type")
        << QByteArray(R"({"type":1,"ip":"h","port":70000,"devices":[
              {"vId":-1,"pId":65536,"vName":7,"pName":"p"},
              {"vId":"1200","pId":1.5,"vName":"v","pName":"p","bNo":256,"pNo":-3,"aNo":"9"},
              {"vId":65535,"pId":0,"vName":"v","pName":"p","bNo":255}]})")
        << QStringList{"1 0 0  p h 0 0 0 0", "1 0 0 v p h 0 0 0 0", "1 65535 0 v p h 0 255 0 0"};
}

void TestDslrDeviceItem::fromDeviceList()
{
    QFETCH(QByteArray, document);
    QFETCH(QStringList, expected);

    QJsonParseError error;
    const QJsonObject doc = QJsonDocument::fromJson(document, &error).object();
    // A typing error in a row's JSON would give an empty object, and the rows that expect no
    // entries would then pass for the wrong reason.
    QCOMPARE(error.error, QJsonParseError::NoError);
    // Owns the entries made below, so they are freed even when a failing check leaves the function
    // early.
    QObject parent;
    const QList<DslrDeviceItem*> items = DslrDeviceItem::fromDeviceList(doc, &parent);
    QStringList got;
    QSet<QUuid> ids;
    for (DslrDeviceItem* item : items) {
        QCOMPARE(item->parent(), &parent);
        QVERIFY(!item->deviceId().isNull());
        ids.insert(item->deviceId());
        QVERIFY(!item->isActiveDevice());
        QVERIFY(!item->isProxyDevice());
        // Each arg() call fills the lowest-numbered markers still left, so the chain must keep the
        // field order given above the table. QString reads %10 as one marker.
        got << QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9 %10")
                   .arg(item->communicatorType()).arg(item->vendorId()).arg(item->productId())
                   .arg(item->vendorName(), item->productName(), item->ip())
                   .arg(item->port()).arg(item->busNo()).arg(item->portNo()).arg(item->addressNo());
    }
    QCOMPARE(got, expected);
    // The documents carry no ids, so each entry needs a fresh one; two equal ids would collapse in
    // the set and make it smaller than the list.
    QCOMPARE(ids.size(), items.size());
}

void TestDslrDeviceItem::creatableFromQml()
{
    // The views make entries without arguments.
    qmlRegisterType<DslrDeviceItem>("lqtest.deviceitem", 1, 0, "DslrDeviceItem");
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import lqtest.deviceitem 1.0\nDslrDeviceItem { isProxyDevice: true }\n", QUrl());
    // Declared after the engine and the component, so the object is destroyed before both of them.
    QScopedPointer<QObject> object(component.create());
    QVERIFY2(object, qPrintable(component.errorString()));
    auto* item = qobject_cast<DslrDeviceItem*>(object.data());
    QVERIFY(item);
    QVERIFY(item->isProxyDevice());
    // Creation from QML gives the entry no id, whereas fromDeviceList() gives it one.
    QVERIFY(item->deviceId().isNull());
}

LQ_TEST_MAIN_CORE(TestDslrDeviceItem)
#include "tst_dslrdeviceitem.moc"
