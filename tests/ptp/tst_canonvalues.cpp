// The Canon driver's value tables and format tests on values the camera
// reports in its records, and its writes of the structured properties
// against the simulated Canon through an in-process transport: a custom
// function written and reported back, a refused one put back, and the flash
// setting sequence with its refusals.

#include "camerarun.h"
#include "lqtest.h"
#include "signallog.h"
#include "simbridge.h"

#include "device/dslrbuffer.h"
#include "ptp/canon/ptpdevicecanon.h"
#include "ptp/ptpcanoncustomfunc.h"
#include "ptp/ptpcanoncustomfunction.h"
#include "ptp/ptpcanonflashinfo.h"
#include "ptp/ptpproperty.h"

#include "simcamera.h"
#include "simwire.h"

#include <QPointer>
#include <QTemporaryDir>

#include <limits>
#include <memory>

using namespace lqsim;

namespace {

// The length word counts its own eight header bytes as well as the payload, so an eight-byte
// payload gives a record that says 16. A wrong length would shift every record joined after this
// one, because parse() takes several in one byte array.
QByteArray rec(quint32 type, const QByteArray& payload)
{
    SimWriter w;
    w.u32(quint32(8 + payload.size())).u32(type).bytes(payload);
    return w.data();
}

// The property code is widened to 32 bits, so the payload is two words and the whole record 16
// bytes. Records built here can be joined with + and parsed in one go, as numbers() does.
QByteArray value(quint16 code, quint32 v)
{
    SimWriter w;
    w.u32(code).u32(v);
    return rec(0xC189, w.data());
}

// An image-format value in the camera's packed form.
QByteArray packed(quint16 code, quint32 v)
{
    SimWriter w;
    // A value above 0xFFFF carries two formats and becomes two entries; a smaller one becomes one.
    // The count is written before the entries, so it has to be known first.
    const int n = v > 0xFFFF ? 2 : 1;
    w.u32(code).u32(quint32(n));
    for (int i = 0; i < n; ++i) {
        // The low half goes first. For 0x08033004 the first entry comes from 0x3004 and splits
        // into 6, 0, 4; the second comes from 0x0803 and splits into 1, 0, 3. The three fields
        // take 5, 6 and 5 bits, which together cover the 16-bit half, so no bit of it is lost.
        const quint32 h = i == 0 ? (v & 0xFFFF) : (v >> 16);
        w.u32(16).u32(h >> 11).u32((h >> 5) & 0x3F).u32(h & 0x1F);
    }
    return rec(0xC189, w.data());
}

// A custom-function block of one group per function, one value each.
QByteArray customBlock(const QList<QPair<quint32, quint32>>& functions)
{
    // Six words are written per function: the group (the id without its low byte, so 0x60F is in
    // group 6), the size 20, a count of one, the id, a count of one and the value. The size covers
    // itself and the four words after it, but not the group word.
    SimWriter body;
    for (const auto& f : functions)
        body.u32(f.first >> 8).u32(8 + 12).u32(1).u32(f.first).u32(1).u32(f.second);
    SimWriter w;
    // The block's length includes this length word and the function count. Two functions make a
    // 48-byte body and a length of 56.
    w.u32(quint32(8 + body.data().size())).u32(quint32(functions.size())).bytes(body.data());
    return w.data();
}

// The same block layout is used in two ways: wrapped here as a reported record for parse(), and
// handed bare to canonSetCustomFunctions() as the simulated camera's own state.
QByteArray customRecord(const QList<QPair<quint32, quint32>>& functions)
{
    SimWriter w;
    w.u32(0xD1A0).bytes(customBlock(functions));
    return rec(0xC189, w.data());
}

// The result is what the expected lists spell out, for example 9110()[2]: the code in four hex
// digits, the parameters in hex between the brackets, then the kind of the block. A 0x9110 write
// of fewer than 13 bytes has no byte at index 12 and gets no suffix.
QString describe(const SimOpRecord& r)
{
    QStringList p;
    for (quint32 v : r.params)
        p << QString::number(v, 16);
    QString s = QStringLiteral("%1(%2)").arg(r.code, 4, 16, QLatin1Char('0')).arg(p.join(QLatin1Char(',')));
    // A flash block is named by its kind byte (block offset 24).
    if (r.code == 0x9110 && r.dataOut.size() >= 13)
        s += QStringLiteral("[%1]").arg(int(quint8(r.dataOut.at(12))));
    return s;
}

// The log's order is kept and the other operations drop out. Event polls run at their own pace
// between the writes, so only a filtered list can be compared as a whole.
QStringList opsOf(const QVector<SimOpRecord>& log, const QSet<quint16>& codes)
{
    QStringList out;
    for (const SimOpRecord& r : log) {
        if (codes.contains(r.code))
            out << describe(r);
    }
    return out;
}

} // namespace

// A test either calls open(), or creates m_camera itself, gives it custom functions or a flash,
// and then calls start(). After that, parse() feeds records straight to the driver, while
// waitPolls() lets the camera's own reports arrive.
class TestCanonValues : public QObject
{
    Q_OBJECT
private:
    // The transport made in start() holds a plain pointer to this camera, so the camera has to
    // outlive the run.
    std::unique_ptr<SimCamera> m_camera;
    // The pointer turns null by itself when the device object is destroyed. It is valid for use
    // only between a successful start() and the end of the run.
    QPointer<PtpDeviceCanon> m_device;
    lqtest::CameraRun m_run;
    std::unique_ptr<QTemporaryDir> m_saveDir;

    bool open(const SimPersonality& personality = SimPersonality::canon())
    {
        m_camera.reset(new SimCamera(personality));
        return start();
    }

    // Separate from open() so that a test can prepare the camera first: the driver then meets the
    // custom functions or the flash from its first contact on.
    bool start()
    {
        auto* transport = new lqtest::SimBridge(m_camera.get(), DslrCommunicatorBase::COMMUNICATOR_USB);
        if (!lqtest::startTransport(transport, QStringLiteral("sim communicator"), 5000,
                                    QStringLiteral("the transport")))
            return false;
        auto* device = new PtpDeviceCanon(transport);
        m_device = device;
        return m_run.start(device, 20000, QStringLiteral("the camera to initialise")) && m_run.initialised();
    }

    // The records are parsed on the device's thread, and the call blocks until that is done, so a
    // test can check the result on the next line. Calling it from the device's own thread would
    // deadlock.
    void parse(const QByteArray& records)
    {
        QMetaObject::invokeMethod(
            m_device,
            [this, records] {
                // A closing record of length 8 and type 0 ends the list. It is added here, so
                // callers pass only the records they care about, or none at all.
                SimWriter end;
                end.u32(8).u32(0);
                // The container header makes the bytes look like the data of a 0x9116 reply, the
                // operation whose polls waitPolls() counts.
                DslrBuffer data(usbContainer(DataBlock, 0x9116, 1, records + end.data()));
                m_device->parseEventRecords(&data);
            },
            Qt::BlockingQueuedConnection);
    }

    bool waitPolls(int n)
    {
        // The target is relative to the count at the time of the call, so polls answered earlier
        // do not satisfy the wait.
        const int target = m_camera->operationCount(0x9116) + n;
        return lqtest::waitFor([&] { return m_camera->operationCount(0x9116) >= target; }, lqtest::scaled(10000),
                               QStringLiteral("%1 more event polls").arg(n));
    }

    // Null means the property is missing, its value holds no such object, or the block lacks this
    // id. The tests use that null as the condition to wait on after start().
    PtpCanonCustomFunction* customFunction(quint32 id) const
    {
        PtpProperty* p = m_device->ptpProperty(0xD1A0);
        auto* functions = p ? p->currentValue().value<PtpCanonCustomFunc*>() : nullptr;
        return functions ? functions->customFunction(id) : nullptr;
    }

    PtpCanonFlashInfo* flash() const
    {
        PtpProperty* p = m_device->ptpProperty(0xD1CB);
        return p ? p->currentValue().value<PtpCanonFlashInfo*>() : nullptr;
    }

    // A flash: E-TTL wireless, groups A:B C, master firing.
    static QMap<quint16, quint8> wirelessFlash()
    {
        // Each pair is a setting's sub-code and its value. The 2 under sub-code 11 is what
        // flashSetting() waits for to know the map has reached the driver, and its rows write
        // values that differ from these: 13 goes from 6 to 4, for example.
        return {{3, 0}, {5, 1}, {6, 0}, {8, 0}, {11, 2}, {15, 8}, {9, 0}, {10, 0}, {7, 0}, {12, 1}, {13, 6}, {14, 0}};
    }

private slots:
    // A fresh directory for each test keeps files and settings of one from reaching the next. It
    // is prepared before any driver object exists; if a check here fails, Qt Test skips the test
    // function.
    void init()
    {
        m_saveDir.reset(new QTemporaryDir);
        QVERIFY(m_saveDir->isValid());
        lqtest::prepareCameraSettings(m_saveDir->path());
    }

    // The order matters: the run ends while the camera behind its transport still exists, and only
    // then do the camera and the directory go. The last line carries out pending deleteLater()
    // calls, so no object of this test is left for the next.
    void cleanup()
    {
        QVERIFY(m_run.stop());
        m_camera.reset();
        m_saveDir.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // ---- Tables and formatting ----

    void formatting_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<quint32>("value");
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("number");
        // Rows with 42.5 and "kept" expect both outputs untouched. They must match the starting
        // values set in formatting().
        const double kept = 42.5;
        // As a formatted number bulb is the largest double. shutterSpeedToSeconds() gives 0.0 for
        // the same 0x0C, as numbers() checks.
        QTest::newRow("Bulb") << 0xD102 << 0x0Cu << "Bulb" << std::numeric_limits<double>::max();
        QTest::newRow("1/4") << 0xD102 << 0x48u << "1/4" << 0.25;
        QTest::newRow("3.2 s") << 0xD102 << 0x2Bu << "3.2" << 3.2;
        QTest::newRow("30 s") << 0xD102 << 0x10u << "30" << 30.0;
        QTest::newRow("shutter not in the table") << 0xD102 << 0x11u << "kept" << kept;
        QTest::newRow("-1.0 EV") << 0xD104 << 0xF8u << "-1.0 EV" << -1.0;
        QTest::newRow("0.6 EV") << 0xD104 << 0x05u << "0.6 EV" << 0.6;
        // 0x07 lies near the listed 0x05 and is still left alone: a value outside the table is not
        // interpolated.
        QTest::newRow("compensation not in the table") << 0xD104 << 0x07u << "kept" << kept;
        // 0x48 reads as 1/4 under 0xD102 but changes nothing here, so the property's code decides
        // which table applies.
        QTest::newRow("other property") << 0xD103 << 0x48u << "kept" << kept;
    }

    void formatting()
    {
        QFETCH(int, code);
        QFETCH(quint32, value);
        QFETCH(QString, text);
        QFETCH(double, number);
        QVERIFY(open());
        DslrPropertyBase* property = m_device->dslrProperty(quint16(code));
        QVERIFY(property);
        QString seenText = QStringLiteral("kept");
        double seenNumber = 42.5;
        m_device->formatPropertyValue(property, value, seenNumber, seenText);
        QCOMPARE(seenText, text);
        QCOMPARE(seenNumber, number);
        // A null property is treated differently from an unknown value: text and number are
        // cleared instead of kept.
        seenText = QStringLiteral("x");
        m_device->formatPropertyValue(nullptr, value, seenNumber, seenText);
        QCOMPARE(seenText, QString());
        QCOMPARE(seenNumber, 0.0);
    }

    void numbers()
    {
        QVERIFY(open());
        QCOMPARE(m_device->shutterSpeedToSeconds(0x2Bu), 3.2);
        QCOMPARE(m_device->shutterSpeedToSeconds(0x0Cu), 0.0);
        QCOMPARE(m_device->shutterSpeedToSeconds(0x11u), 0.0);
        QCOMPARE(m_device->apertureToFNumber(0x30u), 5.6);
        QCOMPARE(m_device->apertureToFNumber(0x24u), 3.5);
        QCOMPARE(m_device->apertureToFNumber(0x99u), 0.0);
        QCOMPARE(m_device->isoToNumber(0x88u), 25600.0);
        QCOMPARE(m_device->isoToNumber(0x49u), 0.0);
        // The simulated body: 1/60 s, f/5.6, ISO 200, manual.
        QCOMPARE(m_device->shutterSpeedSeconds(), 1.0 / 60.0);
        QCOMPARE(m_device->fNumber(), 5.6);
        QCOMPARE(m_device->isoNumber(), 200.0);
        QVERIFY(m_device->isManualExposureMode());
        QVERIFY(!m_device->isAutoIsoEnabled());
        QCOMPARE(m_device->shutterSpeedProperty(), m_device->dslrProperty(0xD102));
        QCOMPARE(m_device->exposureProgramModeProperty(), m_device->dslrProperty(0xD105));
        QCOMPARE(m_device->flashCompensationProperty(), nullptr);
        QCOMPARE(m_device->focalLengthProperty(), nullptr);
        // Both records go in one parse. ISO value 0 switches on auto ISO, and 0xD138 makes its
        // first appearance, which the checks below depend on.
        parse(value(0xD103, 0) + value(0xD138, 1));
        QVERIFY(m_device->isAutoIsoEnabled());
        // The dial's mode takes over from the older property.
        QCOMPARE(m_device->exposureProgramModeProperty(), m_device->dslrProperty(0xD138));
        QVERIFY(!m_device->isManualExposureMode());
    }

    void imageFormats_data()
    {
        QTest::addColumn<QByteArray>("records");
        QTest::addColumn<bool>("rawPlusJpeg");
        QTest::addColumn<bool>("jpegOnly");
        QTest::addColumn<bool>("rawOnly");
        QTest::newRow("0x08033004, raw plus JPEG") << packed(0xD120, 0x08033004) << true << false << false;
        QTest::newRow("raw") << packed(0xD120, 0x3004) << false << false << true;
        QTest::newRow("JPEG") << packed(0xD120, 0x0803) << false << true << false;
        // The flags do not exclude each other. With raw on one card and JPEG on the other, the
        // camera counts as raw plus JPEG and as JPEG only at once.
        QTest::newRow("two cards, raw and JPEG")
            << packed(0xD120, 0x3004) + packed(0xD121, 0x3004) + packed(0xD122, 0x0803) << true << true << false;
        // 0x3104 differs from 0x3004 only in the middle field, 8 against 0, and both count as raw.
        QTest::newRow("two cards, both raw")
            << packed(0xD121, 0x3004) + packed(0xD122, 0x3104) << false << false << true;
        QTest::newRow("two cards, raw plus JPEG overall")
            << packed(0xD120, 0x08033004) + packed(0xD121, 0x0803) + packed(0xD122, 0x0803) << true << true << false;
        // With no format reported all three flags are false, so a caller cannot take "not raw" to
        // mean JPEG.
        QTest::newRow("none") << QByteArray() << false << false << false;
    }

    void imageFormats()
    {
        QFETCH(QByteArray, records);
        QFETCH(bool, rawPlusJpeg);
        QFETCH(bool, jpegOnly);
        QFETCH(bool, rawOnly);
        QVERIFY(open());
        parse(records);
        QCOMPARE(m_device->isRawPlusJpeg(), rawPlusJpeg);
        QCOMPARE(m_device->isJpegOnly(), jpegOnly);
        QCOMPARE(m_device->isRawOnly(), rawOnly);
    }

    // The step is a third until function 0x101 is reported as 1, which makes it a half. The third
    // parse sets it to 0 and shows that the step follows later reports too.
    void evStep()
    {
        QVERIFY(open());
        QCOMPARE(m_device->evStepValue(), 1.0 / 3.0);
        parse(customRecord({{0x101, 1}}));
        QCOMPARE(m_device->evStepValue(), 0.5);
        parse(customRecord({{0x101, 0}}));
        QCOMPARE(m_device->evStepValue(), 1.0 / 3.0);
    }

    // ---- Custom-function writes ----

    void customFunctionRoundTrip()
    {
        m_camera.reset(new SimCamera(SimPersonality::canon()));
        canonSetCustomFunctions(*m_camera, customBlock({{0x101, 0}, {0x60F, 0}}));
        QVERIFY(start());
        QVERIFY(lqtest::waitFor([&] { return customFunction(0x60F) != nullptr; }, lqtest::scaled(5000),
                                QStringLiteral("the custom functions")));
        // This holds with 0x60F present at value 0, before anything has switched it on.
        QVERIFY(m_device->hasMirrorUp());
        PtpProperty* property = m_device->ptpProperty(0xD1A0);
        // Only 0x101 is named in the call, yet the camera must end up with 0x60F unchanged. The
        // checks look at both ends: the camera's stored values and the driver's object.
        QVERIFY(m_device->setPropertyValue(property, 1, true, 0x101));
        QCOMPARE(canonCustomValues(*m_camera).value(0x101), 1u);
        QCOMPARE(canonCustomValues(*m_camera).value(0x60F), 0u);
        QCOMPARE(customFunction(0x101)->value(0), 1);
        QCOMPARE(m_device->evStepValue(), 0.5);
        // The camera's own report of the block reached the property.
        QVERIFY(waitPolls(2));
        QCOMPARE(customFunction(0x101)->value(0), 1);
    }

    void refusedCustomFunctionPutBack()
    {
        m_camera.reset(new SimCamera(SimPersonality::canon()));
        canonSetCustomFunctions(*m_camera, customBlock({{0x101, 1}}));
        QVERIFY(start());
        QVERIFY(lqtest::waitFor([&] { return customFunction(0x101) != nullptr; }, lqtest::scaled(5000),
                                QStringLiteral("the custom functions")));
        PtpCanonCustomFunction* f = customFunction(0x101);
        // The log is attached before the write, since both changes, 1 to 3 and 3 back to 1, happen
        // inside that one call.
        lqtest::SignalLog changes(f, &PtpCanonCustomFunction::propertyValueChanged);
        QVERIFY(!m_device->setPropertyValue(m_device->ptpProperty(0xD1A0), 3, true, 0x101));
        QCOMPARE(f->value(0), 1);
        // Shown as sent, then put back: the screen ends on the camera's value.
        QCOMPARE(changes.count(), 2);
        QCOMPARE(canonCustomValues(*m_camera).value(0x101), 1u);
        // A function the camera does not have sends nothing.
        m_camera->clearLog();
        QVERIFY(!m_device->setPropertyValue(m_device->ptpProperty(0xD1A0), 1, true, 0x811));
        QCOMPARE(m_camera->operationCount(0x9110), 0);
    }

    // ---- Flash settings ----

    void flashSetting_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<int>("value");
        QTest::addColumn<bool>("lockRefused");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QStringList>("expected");
        // A lock, three blocks of kinds 2, 4 and 6, then the release of the lock. Order and
        // completeness both count, as the whole list is compared.
        const QStringList sequence = {"911b()", "9110()[2]", "9110()[4]", "9110()[6]", "911c()"};
        QTest::newRow("exposure compensation") << 9 << 0xF8 << false << true << sequence;
        QTest::newRow("A:B ratio") << 13 << 4 << false << true << sequence;
        QTest::newRow("sub-code 0 sends the begin block twice")
            << 0 << 1 << false << true << QStringList{"911b()", "9110()[2]", "9110()[2]", "9110()[6]", "911c()"};
        // Without the lock nothing follows, not even 0x911C. In the next row the lock was taken,
        // so it is released although the setting is refused.
        QTest::newRow("lock refused") << 9 << 0xF8 << true << false << QStringList{"911b()"};
        QTest::newRow("setting refused, controls given back") << 7 << 4 << false << false << sequence;
    }

    void flashSetting()
    {
        QFETCH(int, id);
        QFETCH(int, value);
        QFETCH(bool, lockRefused);
        QFETCH(bool, taken);
        QFETCH(QStringList, expected);
        m_camera.reset(new SimCamera(SimPersonality::canon()));
        canonSetFlash(*m_camera, wirelessFlash());
        QVERIFY(start());
        // The object can exist before its settings have arrived, so the wait also asks for a known
        // one.
        QVERIFY(lqtest::waitFor([&] { return flash() != nullptr && flash()->settingValue(11).toInt() == 2; },
                                lqtest::scaled(5000), QStringLiteral("the flash settings")));
        lqtest::SignalLog changes(flash(), &PtpCanonFlashInfo::flashPropertiesChanged);
        const int before = flash()->settingValue(quint16(id)).toInt();
        m_camera->clearLog();
        // The busy answer is armed for a single 0x911B, after start(), so it hits the lock of the
        // write under test.
        if (lockRefused)
            m_camera->injectFault(SimFault::DeviceBusy, 0x911B, 1);
        const bool ok = m_device->setPropertyValue(m_device->ptpProperty(0xD1CB), value, true, quint16(id));
        QCOMPARE(ok, taken);
        QVERIFY(waitPolls(2));
        QCOMPARE(opsOf(m_camera->operationLog(), {0x911B, 0x911C, 0x9110}), expected);
        // Sub-code 0 is accepted but goes to the other branch: its reading stays as it was
        // although the call returned true.
        if (taken && id != 0) {
            // The camera reports the new settings; the object changes then.
            QVERIFY(lqtest::waitFor([&] { return flash()->settingValue(quint16(id)).toInt() == value; },
                                    lqtest::scaled(5000), QStringLiteral("the new setting reported")));
            QVERIFY(changes.count() >= 1);
            QCOMPARE(int(canonFlash(*m_camera).value(quint16(id))), value);
        } else {
            QCOMPARE(flash()->settingValue(quint16(id)).toInt(), before);
        }
    }
};

// The moc output is included below because a class with Q_OBJECT is declared in this .cpp and not
// in a header.
LQ_TEST_MAIN_CORE(TestCanonValues)
#include "tst_canonvalues.moc"
