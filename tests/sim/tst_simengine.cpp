// The simulated camera's engine, driven transaction by transaction without a
// wire: datasets, sessions, the object store, properties, capture, events,
// the Nikon personality and every fault switch.

#include "lqtest.h"
#include "simcamera.h"

using namespace lqsim;

namespace {

// Hands one transaction straight to the engine. The id counter is static, so ids keep rising
// across cameras and tests. hasDataOut follows the pointer and not the size, which keeps a missing
// data phase distinct from an empty one; setPropertyValue() depends on that difference.
SimReply run(SimCamera& cam, quint16 code, const QVector<quint32>& params = {}, const QByteArray* dataOut = nullptr)
{
    static quint32 tid = 0;
    SimRequest rq;
    rq.code = code;
    rq.tid = ++tid;
    rq.params = params;
    if (dataOut) {
        rq.hasDataOut = true;
        rq.dataOut = *dataOut;
    }
    return cam.handle(rq);
}

// A failing QCOMPARE returns from this helper only. The failure is recorded, but the calling test
// runs on with a camera that has no session.
void openSession(SimCamera& cam)
{
    QCOMPARE(run(cam, 0x1002, {1}).code, quint16(Rc::Ok));
}

// The count comes from the dataset, so r.ok() ends the loop at the first element that is not
// there. That element is still appended as 0: a count of 1000 with two elements present gives
// three entries. A caller that cares must check ok() itself.
QVector<quint16> readU16Array(SimReader& r)
{
    QVector<quint16> v;
    const quint32 n = r.u32();
    for (quint32 i = 0; i < n && r.ok(); ++i)
        v.append(r.u16());
    return v;
}

QVector<quint32> readU32Array(SimReader& r)
{
    QVector<quint32> v;
    const quint32 n = r.u32();
    for (quint32 i = 0; i < n && r.ok(); ++i)
        v.append(r.u32());
    return v;
}

struct ObjectInfo { quint32 storage; quint16 format; quint32 size; quint32 parent; QString name; };

// Picks five fields out of an ObjectInfo dataset. The reads whose results are dropped keep the
// position aligned, so none may be removed or reordered. A short dataset is not reported here: the
// missing fields become 0 or an empty name, and the comparisons in the tests catch them.
ObjectInfo parseObjectInfo(const QByteArray& d)
{
    SimReader r(d);
    ObjectInfo o;
    o.storage = r.u32();
    o.format = r.u16();
    r.u16();
    o.size = r.u32();
    // The size ends at byte 12; these seven fields take 2 + 6 * 4 bytes, which puts the parent at
    // 38. Ten more bytes after the parent put the name at 52.
    r.u16(); r.u32(); r.u32(); r.u32(); r.u32(); r.u32(); r.u32();
    o.parent = r.u32();
    r.u16(); r.u32(); r.u32();
    o.name = r.ptpString();
    return o;
}

} // namespace

// Each test builds its own camera, so sessions, objects, faults and event queues never carry over
// from one test or data row to the next. Requests go in as plain numeric operation codes through
// run(), and the tests check the response code, the dataset bytes, the events and the camera's own
// state against each other.
class TestSimEngine : public QObject
{
    Q_OBJECT

private slots:
    void deviceInfo_data()
    {
        QTest::addColumn<QString>("personality");
        QTest::addColumn<QString>("manufacturer");
        QTest::addColumn<QString>("model");
        QTest::addColumn<quint32>("vendorExt");
        QTest::addColumn<quint16>("mustHaveOp");
        QTest::addColumn<quint16>("mustHaveProp");
        QTest::newRow("generic") << "generic" << "Lumen Simulations" << "SimCam 100" << 0u << quint16(0x101B) << quint16(0x5007);
        QTest::newRow("nikon") << "nikon" << "Nikon Corporation" << "D7100" << 0xAu << quint16(0x9203) << quint16(0xD100);
    }

    void deviceInfo()
    {
        QFETCH(QString, personality);
        SimCamera cam(personality == "nikon" ? SimPersonality::nikon(0x0430) : SimPersonality::generic());
        // DeviceInfo is answered outside a session, as initiators ask before opening one.
        const SimReply r = run(cam, 0x1001);
        QCOMPARE(r.code, quint16(Rc::Ok));
        QVERIFY(r.hasData);
        SimReader rd(r.data);
        QCOMPARE(rd.u16(), quint16(100));
        QTEST(rd.u32(), "vendorExt");
        // The dropped fields are the vendor extension version, its description and the functional
        // mode. They have to be read because the description has a variable length, so the arrays
        // have no fixed offset.
        rd.u16();
        rd.ptpString();
        rd.u16();
        const QVector<quint16> ops = readU16Array(rd);
        const QVector<quint16> events = readU16Array(rd);
        const QVector<quint16> props = readU16Array(rd);
        // Capture formats and image formats, read only to reach the strings behind them.
        readU16Array(rd);
        readU16Array(rd);
        QTEST(rd.ptpString(), "manufacturer");
        QTEST(rd.ptpString(), "model");
        QVERIFY(!rd.ptpString().isEmpty());
        QVERIFY(!rd.ptpString().isEmpty());
        QVERIFY(rd.ok());
        // Together with ok() this pins the dataset's length from both sides: no field is cut short
        // and nothing follows the serial number.
        QCOMPARE(rd.remaining(), 0);
        QFETCH(quint16, mustHaveOp);
        QFETCH(quint16, mustHaveProp);
        QVERIFY(ops.contains(mustHaveOp));
        QVERIFY(props.contains(mustHaveProp));
        QVERIFY(events.contains(0x4002));
        // Every announced operation has a handler: nothing listed answers 0x2005.
        openSession(cam);
        // Three zero parameters are not valid for many operations, and a handler may refuse them
        // or change the state for the next one. That is fine here, since any answer except
        // OperationNotSupported proves a handler exists. The unlisted 0x9999 afterwards shows that
        // the engine does give that answer when it should.
        for (quint16 op : ops) {
            const SimReply a = run(cam, op, {0, 0, 0});
            QVERIFY2(a.code != Rc::OperationNotSupported, qPrintable(hex4(op)));
        }
        QCOMPARE(run(cam, 0x9999).code, quint16(Rc::OperationNotSupported));
    }

    void sessionRules()
    {
        SimCamera cam;
        QCOMPARE(run(cam, 0x1004).code, quint16(Rc::SessionNotOpen));
        QCOMPARE(run(cam, 0x1002, {0}).code, quint16(Rc::InvalidParameter));
        QCOMPARE(run(cam, 0x1002, {1}).code, quint16(Rc::Ok));
        // Opening a second session is refused whatever id it asks for. The reply names the session
        // that is still open, so the parameter is 1 and not the 7 just sent.
        const SimReply again = run(cam, 0x1002, {7});
        QCOMPARE(again.code, quint16(Rc::SessionAlreadyOpen));
        QCOMPARE(again.params, QVector<quint32>{1});
        QCOMPARE(run(cam, 0x1003).code, quint16(Rc::Ok));
        QCOMPARE(run(cam, 0x1004).code, quint16(Rc::SessionNotOpen));
        // The log keeps refused requests as well as successful ones, so all six calls above appear
        // in the order they were sent.
        QCOMPARE(cam.operationCodes(), (QVector<quint16>{0x1004, 0x1002, 0x1002, 0x1002, 0x1003, 0x1004}));
    }

    void storages()
    {
        SimCamera cam;
        openSession(cam);
        SimReply r = run(cam, 0x1004);
        SimReader rd(r.data);
        const QVector<quint32> ids = readU32Array(rd);
        // The upper half of a storage id is the physical slot and the lower half the logical store
        // in it. 0x00020001 below therefore asks for a second slot, which this camera does not
        // have.
        QCOMPARE(ids, QVector<quint32>{0x00010001});
        r = run(cam, 0x1005, {0x00010001});
        QCOMPARE(r.code, quint16(Rc::Ok));
        SimReader si(r.data);
        // Storage type, file system type and access capability come before the two 64-bit sizes.
        si.u16(); si.u16(); si.u16();
        const quint64 capacity = si.u64();
        const quint64 free = si.u64();
        QVERIFY(capacity > 0 && free <= capacity);
        QCOMPARE(run(cam, 0x1005, {0x00020001}).code, quint16(Rc::InvalidStorageId));

        // A card taken out leaves the slot without a logical store.
        cam.setCardPresent(false);
        r = run(cam, 0x1004);
        SimReader rd2(r.data);
        QCOMPARE(readU32Array(rd2), QVector<quint32>{0x00010000});
        QCOMPARE(run(cam, 0x1005, {0x00010000}).code, quint16(Rc::StoreNotAvailable));
        QCOMPARE(run(cam, 0x100E).code, quint16(Rc::StoreNotAvailable));
    }

    void objectsOverRealFiles()
    {
        SimCamera cam;
        openSession(cam);
        const quint32 jpeg = cam.addJpeg(QStringLiteral("IMG_0001.JPG"), 800, 600, 1);
        const quint32 raw = cam.addRaw(QStringLiteral("IMG_0002.RAW"), 2621440, 2);
        QVERIFY(jpeg && raw);

        // The parameters are storage, format and parent. Storage 0xFFFFFFFF means all stores,
        // format 0 means any format, and parent 0 means no filter by folder. Parent 0xFFFFFFFF in
        // the next request means only objects at the root, which leaves just DCIM.
        SimReader all(run(cam, 0x1007, {0xFFFFFFFF, 0, 0}).data);
        const QVector<quint32> every = readU32Array(all);
        QCOMPARE(every.size(), 4); // DCIM, its folder, two files
        SimReader root(run(cam, 0x1007, {0x00010001, 0, 0xFFFFFFFF}).data);
        QCOMPARE(readU32Array(root).size(), 1);
        SimReader inFolder(run(cam, 0x1007, {0x00010001, 0, cam.defaultFolder()}).data);
        // The comparison includes the order: handles are listed in the order the files were added.
        QCOMPARE(readU32Array(inFolder), (QVector<quint32>{jpeg, raw}));
        SimReader jpegs(run(cam, 0x1007, {0x00010001, 0x3801, 0}).data);
        QCOMPARE(readU32Array(jpegs), QVector<quint32>{jpeg});
        QCOMPARE(run(cam, 0x1007, {0x00030001, 0, 0}).code, quint16(Rc::InvalidStorageId));
        // The handle exists but belongs to a file, and only a folder can be a parent.
        QCOMPARE(run(cam, 0x1007, {0x00010001, 0, jpeg}).code, quint16(Rc::InvalidParentObject));

        const ObjectInfo info = parseObjectInfo(run(cam, 0x1008, {raw}).data);
        QCOMPARE(info.name, QStringLiteral("IMG_0002.RAW"));
        QCOMPARE(info.size, 2621440u);
        QCOMPARE(info.parent, cam.defaultFolder());
        QCOMPARE(info.storage, 0x00010001u);
        QCOMPARE(run(cam, 0x1008, {4242}).code, quint16(Rc::InvalidObjectHandle));

        const QByteArray whole = cam.objectData(raw);
        QCOMPARE(whole.size(), 2621440);
        QCOMPARE(run(cam, 0x1009, {raw}).data, whole);

        // Chunked reads of 1 MB reassemble the file; the last one is short.
        QByteArray chunks;
        // The file is two and a half chunks long, so the offsets are 0, 1048576 and 2097152 and
        // the last read returns 524288 bytes. The first response parameter must give that real
        // length, not the length asked for.
        for (quint32 off = 0; off < 2621440; off += 1048576) {
            const SimReply c = run(cam, 0x101B, {raw, off, 1048576});
            QCOMPARE(c.code, quint16(Rc::Ok));
            QCOMPARE(c.params.value(0), quint32(c.data.size()));
            chunks += c.data;
        }
        QCOMPARE(chunks, whole);
        // One byte past the end of the file is refused outright instead of giving an empty chunk.
        QCOMPARE(run(cam, 0x101B, {raw, 2621441, 10}).code, quint16(Rc::InvalidParameter));

        const SimReply thumb = run(cam, 0x100A, {jpeg});
        QVERIFY(thumb.data.startsWith("\xFF\xD8"));
        QCOMPARE(run(cam, 0x100A, {cam.defaultFolder()}).code, quint16(Rc::NoThumbnailPresent));

        QVector<SimEvent> events;
        // The sink is added after the files, so whatever adding them raised is not counted and the
        // delete must account for the single event.
        cam.addEventSink([&events](const SimEvent& e) { events.append(e); });
        QCOMPARE(run(cam, 0x100B, {jpeg}).code, quint16(Rc::Ok));
        QVERIFY(!cam.hasObject(jpeg));
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.at(0).code, quint16(0x4003));
        QCOMPARE(run(cam, 0x100B, {jpeg}).code, quint16(Rc::InvalidObjectHandle));
        // A folder that still holds a file is not deleted.
        QCOMPARE(run(cam, 0x100B, {cam.defaultFolder()}).code, quint16(Rc::GeneralError));
    }

    void propertyDescriptions_data()
    {
        QTest::addColumn<quint16>("code");
        QTest::addColumn<quint16>("type");
        QTest::addColumn<int>("form");
        // The form byte selects what ends a description: 0 nothing, 1 a range, 2 an enumeration.
        QTest::newRow("battery range") << quint16(0x5001) << quint16(Dt::UInt8) << 1;
        QTest::newRow("f-number enum") << quint16(0x5007) << quint16(Dt::UInt16) << 2;
        QTest::newRow("exposure comp signed range") << quint16(0x5010) << quint16(Dt::Int16) << 1;
        QTest::newRow("date string") << quint16(0x5011) << quint16(Dt::Str) << 0;
    }

    void propertyDescriptions()
    {
        QFETCH(quint16, code);
        SimCamera cam;
        openSession(cam);
        const SimReply r = run(cam, 0x1014, {code});
        QCOMPARE(r.code, quint16(Rc::Ok));
        SimReader rd(r.data);
        QCOMPARE(rd.u16(), code);
        QTEST(rd.u16(), "type");
        rd.u8();
        // Walk the dataset by its own sizes: it must end exactly at the end.
        QFETCH(quint16, type);
        // A string carries its own length, so it has to be parsed; other types have a fixed size
        // that depends only on the type code.
        auto skipValue = [&rd, type] {
            if (type == Dt::Str)
                rd.ptpString();
            else
                rd.bytes(SimProperty::valueSize(type));
        };
        // The default value comes first, then the current one, both in the property's own type.
        skipValue();
        skipValue();
        const int form = rd.u8();
        QTEST(form, "form");
        if (form == 1) {
            // Minimum, maximum and step.
            skipValue(); skipValue(); skipValue();
        } else if (form == 2) {
            const int n = rd.u16();
            QVERIFY(n > 0);
            for (int i = 0; i < n; ++i)
                skipValue();
        }
        QVERIFY(rd.ok());
        QCOMPARE(rd.remaining(), 0);
        QCOMPARE(run(cam, 0x1015, {code}).data, SimProperty::encodeValue(type, cam.propertyValue(code)));
    }

    void setPropertyValue_data()
    {
        QTest::addColumn<quint16>("code");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<quint16>("response");
        // Values are little-endian: 20 03 is 0x0320, or 800. The lengths are passed explicitly
        // because a NUL inside the literal would otherwise end the array early.
        QTest::newRow("enum member") << quint16(0x5007) << QByteArray("\x20\x03", 2) << quint16(Rc::Ok);
        QTest::newRow("not in enum") << quint16(0x5007) << QByteArray("\x21\x03", 2) << quint16(Rc::InvalidDevicePropValue);
        QTest::newRow("range on step") << quint16(0x5010) << QByteArray("\x97\x02", 2) << quint16(Rc::Ok);     // 663 = -3000 + 11 * 333
        // 0x029A is 666, which lies 3666 above the minimum of -3000. That is not a multiple of
        // 333, so it is refused although it is only 3 away from the accepted 663.
        QTest::newRow("range off step") << quint16(0x5010) << QByteArray("\x9a\x02", 2) << quint16(Rc::InvalidDevicePropValue);
        QTest::newRow("negative in range") << quint16(0x5010) << QByteArray("\x2f\xf8", 2) << quint16(Rc::Ok); // -2001
        QTest::newRow("too few bytes") << quint16(0x5007) << QByteArray("\x20", 1) << quint16(Rc::InvalidDevicePropFormat);
        QTest::newRow("too many bytes") << quint16(0x5007) << QByteArray("\x20\x03\x00", 3) << quint16(Rc::InvalidDevicePropFormat);
        QTest::newRow("read-only") << quint16(0x5001) << QByteArray("\x0a", 1) << quint16(Rc::AccessDenied);
        QTest::newRow("unknown property") << quint16(0x5099) << QByteArray("\x01", 1) << quint16(Rc::DevicePropNotSupported);
        QTest::newRow("string") << quint16(0x5011) << QByteArray("\x03\x41\x00\x42\x00\x00\x00", 7) << quint16(Rc::Ok);
        // A count of 9 promises 1 + 9 * 2 = 19 bytes where only 7 were sent. The row above has the
        // same length with an honest count of 3.
        QTest::newRow("string count lies") << quint16(0x5011) << QByteArray("\x09\x41\x00\x42\x00\x00\x00", 7) << quint16(Rc::InvalidDevicePropFormat);
    }

    // Runs one set and checks that it took effect completely or not at all. The set without data
    // at the end expects the same answer for every row, read-only and unknown codes included, so
    // the engine has to look for the data phase before it looks at the property.
    void setPropertyValue()
    {
        QFETCH(quint16, code);
        QFETCH(QByteArray, value);
        QFETCH(quint16, response);
        SimCamera cam;
        openSession(cam);
        QVector<SimEvent> events;
        cam.addEventSink([&events](const SimEvent& e) { events.append(e); });
        const QVariant before = cam.propertyValue(code);
        QCOMPARE(run(cam, 0x1016, {code}, &value).code, response);
        if (response == Rc::Ok) {
            // A row that expects Ok must use a value other than the property's initial one, or
            // this check fails even though the set worked.
            QVERIFY(cam.propertyValue(code) != before);
            QCOMPARE(run(cam, 0x1015, {code}).data, value);
            QCOMPARE(events.size(), 1);
            QCOMPARE(events.at(0).code, quint16(0x4006));
            QCOMPARE(events.at(0).params, QVector<quint32>{code});
        } else {
            QCOMPARE(cam.propertyValue(code), before);
            QVERIFY(events.isEmpty());
        }
        // A set without its data phase is an incomplete transfer.
        QCOMPARE(run(cam, 0x1016, {code}).code, quint16(Rc::IncompleteTransfer));
    }

    void captureRaisesEvents()
    {
        SimCamera cam;
        openSession(cam);
        QVector<SimEvent> events;
        cam.addEventSink([&events](const SimEvent& e) { events.append(e); });
        const int before = cam.fileHandles().size();
        const SimReply r = run(cam, 0x100E, {0, 0});
        QCOMPARE(r.code, quint16(Rc::Ok));
        QCOMPARE(cam.fileHandles().size(), before + 1);
        // Both events have reached the sink by the time the capture is answered, so no waiting is
        // needed. The new object is announced before the capture is reported complete, and its
        // handle can be used at once.
        QCOMPARE(events.size(), 2);
        QCOMPARE(events.at(0).code, quint16(0x4002));
        const quint32 handle = events.at(0).params.value(0);
        QVERIFY(cam.objectData(handle).startsWith("\xFF\xD8"));
        QCOMPARE(parseObjectInfo(run(cam, 0x1008, {handle}).data).name, QStringLiteral("IMG_0001.JPG"));
        QCOMPARE(events.at(1).code, quint16(0x400D));
        QCOMPARE(run(cam, 0x100E, {0, 0xB103}).code, quint16(Rc::InvalidObjectFormatCode));
    }

    // An opcode of 0 matches any operation, and a count of -1 never runs out. DeviceBusy replaces
    // the response itself, so its rows leave "faulted" empty. The other faults keep the engine's
    // Ok and only mark the reply for the transport; "faulted" holds the positions in "ops" of
    // those replies.
    void faults_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<quint16>("opcode");
        QTest::addColumn<int>("count");
        QTest::addColumn<QVector<quint16>>("ops");
        QTest::addColumn<QVector<quint16>>("codes");   // response codes in order
        QTest::addColumn<QVector<int>>("faulted");    // which transactions carry a wire fault
        using V = QVector<quint16>;
        const quint16 ok = Rc::Ok, busy = Rc::DeviceBusy;
        QTest::newRow("busy once then ok") << int(SimFault::DeviceBusy) << quint16(0x1008) << 1
                                           << V{0x1008, 0x1008} << V{busy, ok} << QVector<int>{};
        QTest::newRow("busy three times") << int(SimFault::DeviceBusy) << quint16(0) << 3
                                          << V{0x1004, 0x1008, 0x1014, 0x1004} << V{busy, busy, busy, ok} << QVector<int>{};
        // The first 0x1004 passes without using up the count, so the fault is still there for the
        // first 0x1014.
        QTest::newRow("busy only for its opcode") << int(SimFault::DeviceBusy) << quint16(0x1014) << 1
                                                  << V{0x1004, 0x1014, 0x1014} << V{ok, busy, ok} << QVector<int>{};
        QTest::newRow("stall once") << int(SimFault::Stall) << quint16(0x1004) << 1
                                    << V{0x1004, 0x1004} << V{ok, ok} << QVector<int>{0};
        QTest::newRow("short container") << int(SimFault::ShortContainer) << quint16(0) << 1
                                         << V{0x1004, 0x1004} << V{ok, ok} << QVector<int>{0};
        QTest::newRow("oversized container") << int(SimFault::OversizedContainer) << quint16(0x1009) << 1
                                             << V{0x1009} << V{ok} << QVector<int>{0};
        QTest::newRow("disconnect in data") << int(SimFault::DisconnectInData) << quint16(0x1009) << 1
                                            << V{0x1009} << V{ok} << QVector<int>{0};
        QTest::newRow("unplug") << int(SimFault::Unplug) << quint16(0) << 1
                                << V{0x1008} << V{ok} << QVector<int>{0};
        QTest::newRow("always busy") << int(SimFault::DeviceBusy) << quint16(0x1004) << -1
                                     << V{0x1004, 0x1004, 0x1004, 0x1004} << V{busy, busy, busy, busy} << QVector<int>{};
    }

    void faults()
    {
        QFETCH(int, fault);
        QFETCH(quint16, opcode);
        QFETCH(int, count);
        QFETCH(QVector<quint16>, ops);
        QFETCH(QVector<quint16>, codes);
        QFETCH(QVector<int>, faulted);
        SimCamera cam;
        const quint32 h = cam.addJpeg(QStringLiteral("A.JPG"), 320, 200, 3);
        openSession(cam);
        // Injected only after the session is open. A fault with opcode 0 would otherwise hit the
        // OpenSession request and be used up before the loop starts.
        cam.injectFault(SimFault(fault), opcode, count);
        for (int i = 0; i < ops.size(); ++i) {
            // One parameter has to suit every operation in the table: 0x1014 needs a property
            // code, 0x1008 and 0x1009 need the object handle, and 0x1004 is expected to answer
            // normally with the handle present.
            const SimReply r = run(cam, ops[i], {ops[i] == 0x1014 ? 0x5007u : h});
            QCOMPARE(r.code, codes[i]);
            QCOMPARE(r.fault, faulted.contains(i) ? SimFault(fault) : SimFault::None);
            // The log names the fault for busy replies too, where the reply's own fault field
            // stays None because nothing goes wrong on the wire.
            QCOMPARE(cam.operationLog().last().fault, SimFault(r.code == Rc::DeviceBusy ? fault : int(r.fault)));
        }
        // A fault leaves the list when its count is used up; one with a negative count stays until
        // clearFaults().
        QCOMPARE(cam.pendingFaults(), count < 0 ? 1 : 0);
        // The request after this must succeed in the unplug and disconnect rows as well: in the
        // engine those faults only mark a reply, and the session stays open.
        cam.clearFaults();
        QCOMPARE(run(cam, 0x1004).code, quint16(Rc::Ok));
    }

    void zeroLengthChunk()
    {
        SimCamera cam;
        const quint32 h = cam.addRaw(QStringLiteral("R.RAW"), 100000, 5);
        openSession(cam);
        // The faulted reply is Ok and has a data phase, but with no bytes in it. The same request
        // sent again returns the full 65536, so the fault touches one reply and not the object.
        cam.injectFault(SimFault::ZeroLengthChunk, 0x101B, 1);
        const SimReply empty = run(cam, 0x101B, {h, 0, 65536});
        QCOMPARE(empty.code, quint16(Rc::Ok));
        QVERIFY(empty.hasData);
        QCOMPARE(empty.data.size(), 0);
        QCOMPARE(run(cam, 0x101B, {h, 0, 65536}).data.size(), 65536);
    }

    void nikonEventsAfterCapture()
    {
        SimCamera cam(SimPersonality::nikon(0x0430));
        openSession(cam);
        QCOMPARE(run(cam, 0x9207, {0xFFFFFFFF, 0}).code, quint16(Rc::Ok));
        // The camera is busy for a while after the shutter.
        QCOMPARE(run(cam, 0x90C8).code, quint16(Rc::DeviceBusy));
        // Readiness is counted in polls, not in time: two busy answers, then Ok. That makes the
        // test independent of how fast it runs.
        QCOMPARE(run(cam, 0x90C8).code, quint16(Rc::DeviceBusy));
        QCOMPARE(run(cam, 0x90C8).code, quint16(Rc::Ok));
        SimReader ev(run(cam, 0x941C).data);
        // The long form is a u32 event count, then for each event a u16 code, a u16 parameter
        // count and the u32 parameters. Two events with one parameter each take 4 + 2 * 8 = 20
        // bytes.
        QCOMPARE(ev.u32(), 2u);
        QCOMPARE(ev.u16(), quint16(0x4002));
        QCOMPARE(ev.u16(), quint16(1));
        const quint32 handle = ev.u32();
        QVERIFY(cam.hasObject(handle));
        QCOMPARE(ev.u16(), quint16(0x400D));
        QCOMPARE(ev.u16(), quint16(1));
        ev.u32();
        QCOMPARE(ev.remaining(), 0);
        // Drained: the short form now reports nothing.
        SimReader none(run(cam, 0x90C7).data);
        QCOMPARE(none.u16(), quint16(0));
        QCOMPARE(none.remaining(), 0);

        // Into buffer memory: C101 with the handle, then C102; the short form
        // carries exactly one parameter per event.
        QCOMPARE(run(cam, 0x9207, {0xFFFFFFFF, 1}).code, quint16(Rc::Ok));
        // Read straight after the capture, without polling 0x90C8 first, so the events must
        // already be queued when the capture is answered. The short form is a u16 count and six
        // bytes per event, 14 bytes here.
        SimReader sd(run(cam, 0x90C7).data);
        QCOMPARE(sd.u16(), quint16(2));
        QCOMPARE(sd.u16(), quint16(0xC101));
        const quint32 buffered = sd.u32();
        QVERIFY(cam.hasObject(buffered));
        QCOMPARE(sd.u16(), quint16(0xC102));
        QCOMPARE(sd.u32(), 0u);
        QCOMPARE(sd.remaining(), 0);
    }

    void nikonRawPlusJpeg()
    {
        SimCamera cam(SimPersonality::nikon(0x0430));
        openSession(cam);
        const QByteArray rawPlusJpeg("\x05", 1);
        QCOMPARE(run(cam, 0x1016, {0x5004}, &rawPlusJpeg).code, quint16(Rc::Ok));
        // Empties the queue so that anything the property change put there cannot shift the
        // indexes used on the capture's events.
        cam.takeVendorEvents();
        QCOMPARE(run(cam, 0x9207, {0xFFFFFFFF, 0}).code, quint16(Rc::Ok));
        const QVector<SimEvent> ev = cam.takeVendorEvents();
        // One added event per file and one for the completed capture. QCOMPARE leaves the test on
        // a mismatch, which protects the indexing below. Both files share one number, with the
        // JPEG announced first.
        QCOMPARE(ev.size(), 3);
        QCOMPARE(parseObjectInfo(run(cam, 0x1008, {ev[0].params[0]}).data).name, QStringLiteral("DSC_0001.JPG"));
        QCOMPARE(parseObjectInfo(run(cam, 0x1008, {ev[1].params[0]}).data).name, QStringLiteral("DSC_0001.NEF"));
    }

    void nikonLiveViewFrame()
    {
        SimCamera cam(SimPersonality::nikon(0x0430));
        openSession(cam);
        QCOMPARE(run(cam, 0x9203).code, quint16(Rc::NikonNotLiveView));
        QCOMPARE(run(cam, 0x9201).code, quint16(Rc::Ok));
        QCOMPARE(cam.propertyValue(0xD1A2).toUInt(), 1u);
        QCOMPARE(run(cam, 0x9205, {1000, 800}).code, quint16(Rc::Ok));
        const SimReply f1 = run(cam, 0x9203);
        QCOMPARE(f1.code, quint16(Rc::Ok));
        const QByteArray& p = f1.data;
        // Has to come before the fixed offsets below, which index the frame without checks of
        // their own.
        QVERIFY(p.size() > 384 + 100);
        // The frame header is big-endian, unlike the datasets, so SimReader cannot be used for it.
        // Bytes 17 70 give 0x1770, or 6000.
        auto be16 = [&p](int at) { return (quint8(p[at]) << 8) | quint8(p[at + 1]); };
        QCOMPARE(be16(8 + 4), 6000);   // whole width
        QCOMPARE(be16(8 + 6), 4000);
        QCOMPARE(be16(8 + 8), 6000);   // not zoomed: all shown
        QCOMPARE(be16(8 + 20), 1000);  // AF centre follows 0x9205
        QCOMPARE(be16(8 + 22), 800);
        QCOMPARE(p.mid(384, 2), QByteArray("\xFF\xD8"));
        QVERIFY(p.endsWith("\xFF\xD9"));
        // Frames are generated anew: consecutive frames differ.
        const SimReply f2 = run(cam, 0x9203);
        // Compares only what follows the 384-byte header, so a change in a header field alone
        // cannot pass for a new picture.
        QVERIFY(f2.data.mid(384) != p.mid(384));
        // The frame refused before live view was started is not counted.
        QCOMPARE(cam.liveViewFramesServed(), 2);
        // Zoom narrows the displayed area.
        QVERIFY(cam.setPropertyValue(0xD1A3, 2, false));
        const QByteArray z = run(cam, 0x9203).data;
        // Bytes 16 and 17 are the displayed width, the field at 8 + 8 that held 6000 in the
        // unzoomed frame.
        QVERIFY(((quint8(z[16]) << 8) | quint8(z[17])) < 6000);
        QCOMPARE(run(cam, 0x9202).code, quint16(Rc::Ok));
        QCOMPARE(run(cam, 0x9203).code, quint16(Rc::NikonNotLiveView));
    }

    void nikonFrameLayoutByProduct_data()
    {
        QTest::addColumn<quint16>("product");
        QTest::addColumn<int>("jpegAt");
        QTest::addColumn<int>("infoAt");
        // The picture's offset and the start of the info block vary independently: the next row
        // also has its JPEG at 384, but its info starts at 0 instead of 8.
        QTest::newRow("D7100") << quint16(0x0430) << 384 << 8;
        QTest::newRow("D800") << quint16(0x042A) << 384 << 0;
        QTest::newRow("0x0426") << quint16(0x0426) << 128 << 0;
        QTest::newRow("0x041A") << quint16(0x041A) << 64 << 0;
    }

    void nikonFrameLayoutByProduct()
    {
        QFETCH(quint16, product);
        QFETCH(int, jpegAt);
        QFETCH(int, infoAt);
        SimCamera cam(SimPersonality::nikon(product));
        openSession(cam);
        run(cam, 0x9201);
        const QByteArray p = run(cam, 0x9203).data;
        QCOMPARE(p.mid(jpegAt, 2), QByteArray("\xFF\xD8"));
        // The whole width sits 4 bytes into the info block in every layout, so one check covers
        // all the rows once the start is known.
        QCOMPARE((quint8(p[infoAt + 4]) << 8) | quint8(p[infoAt + 5]), 6000);
    }

    void nikonVendorOperations()
    {
        SimCamera cam(SimPersonality::nikon(0x0430));
        openSession(cam);
        // Vendor property codes, answered through their descriptions too.
        SimReader codes(run(cam, 0x90CA).data);
        const QVector<quint16> vendor = readU16Array(codes);
        QVERIFY(vendor.contains(0xD1A3));
        QCOMPARE(run(cam, 0x1014, {0xD1A3}).code, quint16(Rc::Ok));

        // The exposure program is writable only in host mode.
        const QByteArray mode("\x02\x00", 2);
        QCOMPARE(run(cam, 0x1016, {0x500E}, &mode).code, quint16(Rc::AccessDenied));
        QCOMPARE(run(cam, 0x90C2, {1}).code, quint16(Rc::Ok));
        QCOMPARE(run(cam, 0x1016, {0x500E}, &mode).code, quint16(Rc::Ok));
        // Byte 4 follows the u16 code and the u16 type and is the flag for writable. The
        // description must follow the current mode, so it reads 1 in host mode and 0 again after
        // leaving it.
        QCOMPARE(quint8(run(cam, 0x1014, {0x500E}).data.at(4)), quint8(1));
        QCOMPARE(run(cam, 0x90C2, {0}).code, quint16(Rc::Ok));
        QCOMPARE(quint8(run(cam, 0x1014, {0x500E}).data.at(4)), quint8(0));

        // High-speed sequential read: (handle, chunk, 0) until the end.
        const quint32 h = cam.addRaw(QStringLiteral("DSC_0100.NEF"), 2621440, 9);
        QByteArray all;
        // The requests are identical and carry no running offset, so the camera has to remember
        // how far it has read. Three reads return 1048576, 1048576 and 524288 bytes.
        for (int i = 0; i < 3; ++i)
            all += run(cam, 0x9400, {h, 1048576, 0}).data;
        QCOMPARE(all, cam.objectData(h));

        // Flash list: u32 count, {u32 id, u32 n, n descriptions}.
        const SimReply flashes = run(cam, 0x9415, {0});
        SimReader fr(flashes.data);
        QCOMPARE(fr.u32(), 1u);
        QCOMPARE(fr.u32(), 1u);
        QCOMPARE(fr.u32(), 4u);
        QCOMPARE(fr.u16(), quint16(0x1001));
        // A second parameter narrows the answer to one property of that flash. The outer layout
        // stays the same, so the flash count and the id are passed over and the description count
        // drops from 4 to 1.
        const SimReply one = run(cam, 0x9415, {1, 0x1003});
        SimReader or1(one.data);
        or1.u32(); or1.u32();
        QCOMPARE(or1.u32(), 1u);
        QCOMPARE(or1.u16(), quint16(0x1003));
        QCOMPARE(run(cam, 0x9418, {2}).code, quint16(Rc::Ok));
        QCOMPARE(run(cam, 0x9418, {3}).code, quint16(Rc::InvalidParameter));

        // Movie recording sets bit 10 of 0xD0A4, only in live view.
        QCOMPARE(run(cam, 0x920A).code, quint16(Rc::NikonNotLiveView));
        run(cam, 0x9201);
        QCOMPARE(run(cam, 0x920A).code, quint16(Rc::Ok));
        QVERIFY(cam.propertyValue(0xD0A4).toUInt() & 0x400);
        // Live view is still running here, so the bit must be cleared by this operation and not as
        // a side effect of live view ending.
        QCOMPARE(run(cam, 0x920B).code, quint16(Rc::Ok));
        QVERIFY(!(cam.propertyValue(0xD0A4).toUInt() & 0x400));
    }
};

// The class uses Q_OBJECT inside a .cpp file, so the output of moc has to be included here, after
// the class definition it refers to.
LQ_TEST_MAIN_CORE(TestSimEngine)
#include "tst_simengine.moc"
