// The motion-profile graph of an NMX motor: its fractions from the motor's
// values (a model over the simulated controller on the real serial link),
// the writes of its change operations as the controller receives them, the
// guarded model, and the profile it paints, looked at pixel by pixel in an
// image.

#include "lqtest.h"

#include "moco/mocodevicenmx.h"
#include "moco/moconmxmotor.h"
#include "moco/nmxmotorgraph.h"
#include "moco/nmxmotormodel.h"

#include "nmxtestbus.h"

#include <QEasingCurve>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>

#include <limits>
#include <memory>

namespace {

using E = NmxTestBus;

const QRgb kNone = 0x00000000;
const QRgb kGreen = 0xFF00FF00;
const QRgb kWhite = 0xFFFFFFFF;
const QRgb kRed = 0xFFFF0000;

struct Fractions {
    double leadIn;
    double accel;
    double decel;
    double leadOut;
};

// A pixel of the painted profile and the colour it must have.
struct Pixel {
    int x;
    int y;
    QRgb rgb;
};

enum class Op { LeadIn, Accel, Decel, LeadOut };

// What one handle of the graph moves: its fraction, the fraction's signal
// and the change operation its release calls.
struct Handle {
    double (NmxMotorGraph::*read)() const;
    void (NmxMotorGraph::*changed)();
    void (NmxMotorGraph::*change)(double);
};

Handle handleFor(Op op)
{
    switch (op) {
    case Op::LeadIn:
        return {&NmxMotorGraph::leadIn, &NmxMotorGraph::leadInChanged, &NmxMotorGraph::changeLeadIn};
    case Op::Accel:
        return {&NmxMotorGraph::accel, &NmxMotorGraph::accelChanged, &NmxMotorGraph::changeAccel};
    case Op::Decel:
        return {&NmxMotorGraph::decel, &NmxMotorGraph::decelChanged, &NmxMotorGraph::changeDecel};
    case Op::LeadOut:
        break;
    }
    return {&NmxMotorGraph::leadOut, &NmxMotorGraph::leadOutChanged, &NmxMotorGraph::changeLeadOut};
}

// How a graph loses the model it was given.
enum class Loss { Deleted, Cleared, ForeignObject, OtherModel };

// Where an eased ramp's middle lies against the linear ramp's.
enum class Bend { OnLinear, Below, Above };

void setFractions(NmxMotorGraph& graph, const Fractions& f)
{
    graph.setLeadIn(f.leadIn);
    graph.setAccel(f.accel);
    graph.setDecel(f.decel);
    graph.setLeadOut(f.leadOut);
}

Fractions fractionsOf(const NmxMotorGraph& graph)
{
    return {graph.leadIn(), graph.accel(), graph.decel(), graph.leadOut()};
}

// The profile as the item paints it, on a transparent image of its size.
QImage painted(NmxMotorGraph& graph, int width, int height)
{
    graph.setWidth(width);
    graph.setHeight(height);
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    graph.paint(&painter);
    painter.end();
    return image;
}

// The first and last row of column `x` in colour `rgb`; (-1, -1) when none.
QPair<int, int> rowsIn(const QImage& image, int x, QRgb rgb)
{
    QPair<int, int> span(-1, -1);
    for (int y = 0; y < image.height(); ++y) {
        if (image.pixel(x, y) != rgb)
            continue;
        if (span.first < 0)
            span.first = y;
        span.second = y;
    }
    return span;
}

QString colourName(QRgb rgb)
{
    return QString::number(rgb, 16).rightJustified(8, QLatin1Char('0'));
}

// The simulated controller's slider with these values.
void setSlider(NmxSimController& c, quint32 travel, quint32 leadin, quint32 accel, quint32 decel, quint32 leadout)
{
    NmxSimController::Motor& m = c.motors[0];
    m.travel = travel;
    m.leadin = leadin;
    m.accel = accel;
    m.decel = decel;
    m.leadout = leadout;
}

} // namespace

Q_DECLARE_METATYPE(Fractions)
Q_DECLARE_METATYPE(Op)
Q_DECLARE_METATYPE(Loss)
Q_DECLARE_METATYPE(Bend)
Q_DECLARE_METATYPE(QVector<Pixel>)

class TestNmxMotorGraph : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fractionsFromTheModel_data();
    void fractionsFromTheModel();
    void changeWritesTheMotor_data();
    void changeWritesTheMotor();
    void withoutAModelNothingHappens();
    void aModelTheGraphLoses_data();
    void aModelTheGraphLoses();
    void paintedProfile_data();
    void paintedProfile();
    void easedRamps_data();
    void easedRamps();
};

void TestNmxMotorGraph::fractionsFromTheModel_data()
{
    QTest::addColumn<QList<quint32>>("motor"); // travel, lead-in, accel, decel, lead-out
    QTest::addColumn<Fractions>("expected");

    QTest::newRow("travel 1000") << QList<quint32>{1000, 100, 300, 200, 50} << Fractions{0.1, 0.3, 0.8, 0.95};
    QTest::newRow("travel 0 rises at the left and falls at the right")
        << QList<quint32>{0, 100, 300, 200, 50} << Fractions{0.0, 0.0, 1.0, 1.0};
    QTest::newRow("all segments empty") << QList<quint32>{500, 0, 0, 0, 0} << Fractions{0.0, 0.0, 1.0, 1.0};
    QTest::newRow("segments over the whole travel")
        << QList<quint32>{4000000000u, 4000000000u, 4000000000u, 4000000000u, 4000000000u}
        << Fractions{1.0, 1.0, 0.0, 0.0};
}

void TestNmxMotorGraph::fractionsFromTheModel()
{
    QFETCH(QList<quint32>, motor);
    QFETCH(Fractions, expected);

    NmxTestBus t;
    QVERIFY(t.start([&](NmxSimController& c) { setSlider(c, motor[0], motor[1], motor[2], motor[3], motor[4]); }));
    NmxMotorModel model(t.nmx()->slider());
    QCOMPARE(model.travelValue(), motor[0]);

    NmxMotorGraph graph;
    const Fractions before{0.25, 0.5, 0.5, 0.75};
    setFractions(graph, before);
    QSignalSpy modelChanged(&graph, &NmxMotorGraph::nmxMotorModelChanged);
    graph.setNmxMotorModel(&model);
    QCOMPARE(modelChanged.count(), 1);
    QCOMPARE(graph.nmxMotorModel(), &model);
    // Giving the model does not read it: the fractions wait for its signal.
    QCOMPARE(graph.leadIn(), before.leadIn);
    QCOMPARE(graph.accel(), before.accel);
    QCOMPARE(graph.decel(), before.decel);
    QCOMPARE(graph.leadOut(), before.leadOut);
    graph.setNmxMotorModel(&model);
    QCOMPARE(modelChanged.count(), 1);

    graph.updateValues();
    QCOMPARE(graph.leadIn(), expected.leadIn);
    QCOMPARE(graph.accel(), expected.accel);
    QCOMPARE(graph.decel(), expected.decel);
    QCOMPARE(graph.leadOut(), expected.leadOut);

    // A travel the motor reports again recomputes through the signal.
    setFractions(graph, before);
    emit model.travelValueChanged();
    QCOMPARE(graph.leadIn(), expected.leadIn);
    QCOMPARE(graph.accel(), expected.accel);
    QCOMPARE(graph.decel(), expected.decel);
    QCOMPARE(graph.leadOut(), expected.leadOut);
}

void TestNmxMotorGraph::changeWritesTheMotor_data()
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QTest::addColumn<Op>("op");
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("stored");    // the fraction right after the call
    QTest::addColumn<bool>("signalled");   // its change signal, right after the call
    QTest::addColumn<QStringList>("wire"); // what the controller then receives
    QTest::addColumn<double>("settled");   // the fraction once the motor reported back

    // The graph starts from a travel of 1000 with lead-in 100, accel 300,
    // decel 200 and lead-out 50: 0.1, 0.3, 0.8 and 0.95.
    QTest::newRow("accel at 0.3333 writes 333 and settles at 0.333")
        << Op::Accel << 0.3333 << 0.3333 << true << QStringList{E::entry(1, 21, E::u32(333)), E::entry(1, 115)}
        << 0.333;
    QTest::newRow("decel at 0.75 writes 250") << Op::Decel << 0.75 << 0.75 << true
                                              << QStringList{E::entry(1, 22, E::u32(250)), E::entry(1, 116)}
                                              << 0.75;
    // 1 - 0.8 is a little under 0.2 in doubles, and the product is truncated.
    QTest::newRow("decel at 0.8 writes 199, unsignalled as it is stored")
        << Op::Decel << 0.8 << 0.8 << false << QStringList{E::entry(1, 22, E::u32(199)), E::entry(1, 116)}
        << 0.801;
    QTest::newRow("lead-out at the right edge writes 0")
        << Op::LeadOut << 1.0 << 1.0 << true << QStringList{E::entry(1, 25, E::u32(0)), E::entry(1, 119)} << 1.0;
    QTest::newRow("lead-in at its stored value writes again, unsignalled")
        << Op::LeadIn << 0.1 << 0.1 << false << QStringList{E::entry(1, 19, E::u32(100)), E::entry(1, 114)}
        << 0.1;
    QTest::newRow("lead-in left of the graph writes 0")
        << Op::LeadIn << -0.1 << 0.0 << true << QStringList{E::entry(1, 19, E::u32(0)), E::entry(1, 114)} << 0.0;
    QTest::newRow("accel right of the graph writes the travel")
        << Op::Accel << 1.2 << 1.0 << true << QStringList{E::entry(1, 21, E::u32(1000)), E::entry(1, 115)}
        << 1.0;
    QTest::newRow("decel left of the graph writes the travel")
        << Op::Decel << -0.1 << 0.0 << true << QStringList{E::entry(1, 22, E::u32(1000)), E::entry(1, 116)}
        << 0.0;
    QTest::newRow("decel right of the graph writes 0")
        << Op::Decel << 1.2 << 1.0 << true << QStringList{E::entry(1, 22, E::u32(0)), E::entry(1, 116)} << 1.0;
    QTest::newRow("lead-out left of the graph writes the travel")
        << Op::LeadOut << -0.1 << 0.0 << true << QStringList{E::entry(1, 25, E::u32(1000)), E::entry(1, 119)}
        << 0.0;
    QTest::newRow("accel not a number is ignored") << Op::Accel << nan << 0.3 << false << QStringList() << 0.3;
    QTest::newRow("lead-in not a number is ignored") << Op::LeadIn << nan << 0.1 << false << QStringList() << 0.1;
    QTest::newRow("decel not a number is ignored") << Op::Decel << nan << 0.8 << false << QStringList() << 0.8;
    QTest::newRow("lead-out not a number is ignored")
        << Op::LeadOut << nan << 0.95 << false << QStringList() << 0.95;
}

void TestNmxMotorGraph::changeWritesTheMotor()
{
    QFETCH(Op, op);
    QFETCH(double, value);
    QFETCH(double, stored);
    QFETCH(bool, signalled);
    QFETCH(QStringList, wire);
    QFETCH(double, settled);

    NmxTestBus t;
    QVERIFY(t.start([](NmxSimController& c) { setSlider(c, 1000, 100, 300, 200, 50); }));
    NmxMotorModel model(t.nmx()->slider());
    NmxMotorGraph graph;
    graph.setNmxMotorModel(&model);
    graph.updateValues();
    QCOMPARE(graph.decel(), 0.8);

    const Handle handle = handleFor(op);
    const auto read = handle.read;
    QSignalSpy changed(&graph, handle.changed);
    t.clearLog();
    (graph.*handle.change)(value);
    QCOMPARE((graph.*read)(), stored);
    QCOMPARE(changed.count(), signalled ? 1 : 0);

    // Every write queued on the device thread has run once this returns.
    QVERIFY(t.onDevice([] {}));
    QCOMPARE(t.log(), wire);
    QVERIFY(lqtest::waitFor([&] { return qFuzzyCompare((graph.*read)(), settled); }, lqtest::scaled(20000),
                            "the fraction of the stored value"));
    QCOMPARE((graph.*read)(), settled);
}

void TestNmxMotorGraph::withoutAModelNothingHappens()
{
    NmxMotorGraph graph;
    QCOMPARE(graph.nmxMotorModel(), nullptr);
    QCOMPARE(graph.leadIn(), 0.0);
    QCOMPARE(graph.accel(), 0.0);
    QCOMPARE(graph.decel(), 1.0);
    QCOMPARE(graph.leadOut(), 1.0);

    QSignalSpy leadIn(&graph, &NmxMotorGraph::leadInChanged);
    QSignalSpy accel(&graph, &NmxMotorGraph::accelChanged);
    QSignalSpy decel(&graph, &NmxMotorGraph::decelChanged);
    QSignalSpy leadOut(&graph, &NmxMotorGraph::leadOutChanged);
    QSignalSpy modelChanged(&graph, &NmxMotorGraph::nmxMotorModelChanged);
    graph.changeLeadIn(0.2);
    graph.changeAccel(0.4);
    graph.changeDecel(0.6);
    graph.changeLeadOut(0.8);
    graph.updateValues();
    QCOMPARE(graph.leadIn(), 0.0);
    QCOMPARE(graph.accel(), 0.0);
    QCOMPARE(graph.decel(), 1.0);
    QCOMPARE(graph.leadOut(), 1.0);

    // An object that is not a motor model is no model, and giving one while
    // there is none changes nothing.
    QObject stranger;
    graph.setNmxMotorModel(&stranger);
    QCOMPARE(graph.nmxMotorModel(), nullptr);
    graph.changeAccel(0.4);
    QCOMPARE(graph.accel(), 0.0);
    QCOMPARE(leadIn.count() + accel.count() + decel.count() + leadOut.count() + modelChanged.count(), 0);

    // The plain property writes only show a fraction.
    graph.setAccel(0.4);
    graph.setAccel(0.4);
    QCOMPARE(graph.accel(), 0.4);
    QCOMPARE(accel.count(), 1);
}

void TestNmxMotorGraph::aModelTheGraphLoses_data()
{
    QTest::addColumn<Loss>("loss");
    QTest::newRow("deleted with its screen") << Loss::Deleted;
    QTest::newRow("cleared") << Loss::Cleared;
    QTest::newRow("replaced by an object that is not a model") << Loss::ForeignObject;
    QTest::newRow("replaced by another model") << Loss::OtherModel;
}

void TestNmxMotorGraph::aModelTheGraphLoses()
{
    QFETCH(Loss, loss);

    // Models over no motor read a travel of 0: their signal sets the
    // fractions to 0, 0, 1, 1, which shows whether the graph still listens.
    auto first = std::make_unique<NmxMotorModel>(nullptr);
    NmxMotorModel second(nullptr);
    QObject stranger;
    NmxMotorGraph graph;
    const Fractions shown{0.25, 0.5, 0.5, 0.75};
    graph.setNmxMotorModel(first.get());
    setFractions(graph, shown);
    emit first->leadinValueChanged();
    QCOMPARE(graph.leadIn(), 0.0);
    QCOMPARE(graph.leadOut(), 1.0);
    setFractions(graph, shown);

    QPointer<NmxMotorModel> old = first.get();
    QSignalSpy modelChanged(&graph, &NmxMotorGraph::nmxMotorModelChanged);
    switch (loss) {
    case Loss::Deleted:
        first.reset();
        break;
    case Loss::Cleared:
        graph.setNmxMotorModel(nullptr);
        break;
    case Loss::ForeignObject:
        graph.setNmxMotorModel(&stranger);
        break;
    case Loss::OtherModel:
        graph.setNmxMotorModel(&second);
        break;
    }
    QCOMPARE(modelChanged.count(), 1);
    QCOMPARE(graph.nmxMotorModel(), loss == Loss::OtherModel ? &second : nullptr);

    // The old model, while it lives, is no longer heard.
    if (old) {
        for (auto signal : {&NmxMotorModel::programAccelChanged, &NmxMotorModel::programDecelChanged,
                            &NmxMotorModel::leadinValueChanged, &NmxMotorModel::leadoutValueChanged,
                            &NmxMotorModel::travelValueChanged})
            emit(old.data()->*signal)();
    }
    const Fractions now = fractionsOf(graph);
    QCOMPARE(now.leadIn, shown.leadIn);
    QCOMPARE(now.accel, shown.accel);
    QCOMPARE(now.decel, shown.decel);
    QCOMPARE(now.leadOut, shown.leadOut);

    if (loss == Loss::OtherModel) {
        emit second.programDecelChanged();
        QCOMPARE(graph.decel(), 1.0);
        QCOMPARE(graph.leadIn(), 0.0);
    } else {
        // Without a model the handles do nothing and the profile is linear.
        graph.changeAccel(0.9);
        graph.updateValues();
        QCOMPARE(graph.accel(), shown.accel);
        const QImage image = painted(graph, 101, 51);
        QCOMPARE(image.pixel(37, 26), kGreen); // on the linear ramp from 25 to 50
    }
}

void TestNmxMotorGraph::paintedProfile_data()
{
    // Painted 101 x 51: fractions of 100 pixels, the bottom row at 50.
    QTest::addColumn<Fractions>("fractions");
    QTest::addColumn<QVector<Pixel>>("pixels");

    QTest::newRow("lead-in, ramp, plateau, ramp, lead-out")
        << Fractions{0.1, 0.3, 0.8, 0.9}
        << QVector<Pixel>{{0, 50, kGreen},  {5, 50, kGreen}, {20, 25, kGreen}, {31, 0, kWhite}, {55, 0, kWhite},
                          {79, 0, kWhite},  {85, 25, kRed},  {95, 50, kRed},    {99, 50, kRed},  {5, 0, kNone},
                          {50, 50, kNone},  {50, 25, kNone}, {95, 0, kNone}};
    QTest::newRow("travel 0: up at the left edge, down at the right")
        << Fractions{0.0, 0.0, 1.0, 1.0}
        << QVector<Pixel>{{0, 25, kGreen}, {50, 0, kWhite}, {100, 25, kRed}, {50, 50, kNone}};
    QTest::newRow("lead-in and accel at one point: one green upright")
        << Fractions{0.3, 0.3, 0.8, 0.9}
        << QVector<Pixel>{{30, 1, kGreen},  {30, 25, kGreen}, {30, 49, kGreen}, {29, 25, kNone},
                          {31, 25, kNone},  {50, 0, kWhite},  {15, 50, kGreen}};
    QTest::newRow("accel under a pixel right of the lead-in: one upright, plateau on top")
        << Fractions{0.3, 0.305, 0.8, 0.9}
        << QVector<Pixel>{{30, 1, kGreen}, {30, 25, kGreen}, {30, 49, kGreen}, {29, 25, kNone},
                          {31, 25, kNone}, {50, 0, kWhite},  {50, 50, kNone}};
    QTest::newRow("accel a pixel or more left of the lead-in: plateau on the bottom")
        << Fractions{0.3, 0.2, 0.8, 0.9}
        << QVector<Pixel>{{25, 50, kGreen}, {20, 25, kNone}, {30, 25, kNone}, {31, 50, kWhite},
                          {50, 50, kWhite}, {79, 50, kWhite}, {50, 0, kNone}};
    QTest::newRow("decel and lead-out at one point: one red upright")
        << Fractions{0.1, 0.3, 0.8, 0.8}
        << QVector<Pixel>{{80, 1, kRed},  {80, 25, kRed}, {80, 49, kRed}, {79, 25, kNone},
                          {81, 25, kNone}, {90, 50, kRed}, {90, 0, kNone}, {50, 0, kWhite}};
    QTest::newRow("decel and lead-out under a pixel apart: one red upright")
        << Fractions{0.1, 0.3, 0.8, 0.805}
        << QVector<Pixel>{{80, 1, kRed},  {80, 25, kRed}, {80, 49, kRed}, {79, 25, kNone},
                          {81, 25, kNone}, {90, 50, kRed}, {90, 0, kNone}};
    QTest::newRow("lead-out a pixel or more left of decel: red goes on at the plateau")
        << Fractions{0.1, 0.3, 0.8, 0.7}
        << QVector<Pixel>{{81, 0, kRed}, {90, 0, kRed}, {99, 0, kRed}, {90, 50, kNone}, {85, 25, kNone},
                          {75, 25, kNone}, {50, 0, kWhite}};
    // A controller may report segments longer than its travel; such a ramp
    // is drawn to the edge, not over a billion pixels.
    QTest::newRow("accel far beyond the travel ends at the right edge")
        << Fractions{0.0, 1e7, 0.8, 0.9}
        << QVector<Pixel>{{50, 25, kGreen}, {0, 50, kGreen}, {90, 0, kWhite}};
    QTest::newRow("fractions outside the graph are drawn at its edges")
        << Fractions{-5.0, 0.3, 0.8, 7.0}
        << QVector<Pixel>{{0, 50, kGreen}, {15, 25, kGreen}, {50, 0, kWhite}, {95, 37, kRed}, {99, 47, kRed}};
    QTest::newRow("fractions that are not numbers are drawn at the left edge")
        << Fractions{0.0, std::numeric_limits<double>::quiet_NaN(), 0.8, 0.9}
        << QVector<Pixel>{{0, 25, kGreen}, {50, 0, kWhite}, {85, 25, kRed}};
}

void TestNmxMotorGraph::paintedProfile()
{
    QFETCH(Fractions, fractions);
    QFETCH(QVector<Pixel>, pixels);

    NmxMotorGraph graph;
    setFractions(graph, fractions);
    const QImage image = painted(graph, 101, 51);
    for (const Pixel& p : pixels) {
        QVERIFY2(image.pixel(p.x, p.y) == p.rgb,
                 qPrintable(QStringLiteral("(%1, %2) is %3, not %4")
                                .arg(p.x)
                                .arg(p.y)
                                .arg(colourName(image.pixel(p.x, p.y)), colourName(p.rgb))));
    }
    // Nothing but the profile: no background, no other colour.
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb rgb = image.pixel(x, y);
            QVERIFY2(rgb == kNone || rgb == kGreen || rgb == kWhite || rgb == kRed,
                     qPrintable(QStringLiteral("(%1, %2) is %3").arg(x).arg(y).arg(colourName(rgb))));
        }
    }
}

void TestNmxMotorGraph::easedRamps_data()
{
    QTest::addColumn<int>("reported"); // the easing the controller answers
    QTest::addColumn<int>("easing");   // as the model shows it
    QTest::addColumn<Bend>("bend");

    QTest::newRow("0 is linear") << 0 << 0 << Bend::OnLinear;
    QTest::newRow("1 is linear") << 1 << 1 << Bend::OnLinear;
    QTest::newRow("2 starts slowly") << 2 << 2 << Bend::Below;
    QTest::newRow("3 starts quickly") << 3 << 3 << Bend::Above;
    QTest::newRow("any other mode is linear") << 7 << 4 << Bend::OnLinear;
}

void TestNmxMotorGraph::easedRamps()
{
    QFETCH(int, reported);
    QFETCH(int, easing);
    QFETCH(Bend, bend);

    // 201 x 101: both ramps 60 pixels wide, from 20 to 80 and 120 to 180.
    const Fractions fractions{0.1, 0.4, 0.6, 0.9};
    const int middle = 50;
    NmxMotorGraph linearGraph;
    setFractions(linearGraph, fractions);
    const QImage linear = painted(linearGraph, 201, 101);

    NmxTestBus t;
    QVERIFY(t.start());
    NmxSimulator::AimedFault answer;
    answer.subAddress = 1;
    answer.command = 110;
    answer.aim = NmxSimulator::Aim::Value;
    answer.valueType = NmxSimController::TypeUInt8;
    answer.value = reported;
    t.sim().aimFault(answer);
    MocoNmxMotor* slider = t.nmx()->slider();
    QVERIFY(t.onDevice([slider] { slider->updateMotorProperty(MocoNmxMotor::QueryEasing); }));
    NmxMotorModel model(slider);
    QCOMPARE(model.easingMode(), easing);

    NmxMotorGraph graph;
    graph.setNmxMotorModel(&model);
    setFractions(graph, fractions);
    const QImage image = painted(graph, 201, 101);
    // For a person to look at, on a dark ground as the panel shows it.
    QImage shown(image.size(), QImage::Format_ARGB32_Premultiplied);
    shown.fill(Qt::black);
    QPainter(&shown).drawImage(0, 0, image);
    shown.save(lqtest::screenshotPath(QStringLiteral("nmxmotorgraph-easing-%1.png").arg(easing)));

    const QPair<int, int> straight = rowsIn(linear, middle, kGreen);
    const QPair<int, int> ramp = rowsIn(image, middle, kGreen);
    QVERIFY(straight.first >= 0);
    QVERIFY(ramp.first >= 0);
    switch (bend) {
    case Bend::OnLinear:
        QCOMPARE(image, linear);
        break;
    case Bend::Below:
        QVERIFY2(ramp.first > straight.second, qPrintable(QStringLiteral("rows %1..%2 against %3..%4")
                                                              .arg(ramp.first)
                                                              .arg(ramp.second)
                                                              .arg(straight.first)
                                                              .arg(straight.second)));
        break;
    case Bend::Above:
        QVERIFY2(ramp.second < straight.first, qPrintable(QStringLiteral("rows %1..%2 against %3..%4")
                                                              .arg(ramp.first)
                                                              .arg(ramp.second)
                                                              .arg(straight.first)
                                                              .arg(straight.second)));
        break;
    }

    // The deceleration is the acceleration seen in a mirror: each corner of
    // the green ramp, one per pixel from column 20, has its red twin as far
    // left of column 180. (The segments between the corners are not
    // compared: both ramps are drawn left to right, so the rasteriser splits
    // a steep step between two columns the same way, not mirrored.)
    const QEasingCurve curve(bend == Bend::Below ? QEasingCurve::InQuad
                             : bend == Bend::Above ? QEasingCurve::OutQuad : QEasingCurve::Linear);
    for (int i = 1; i < 60; ++i) {
        const int y = int(100.0 - curve.valueForProgress(i / 60.0) * 100.0);
        QVERIFY2(image.pixel(20 + i, y) == kGreen && image.pixel(180 - i, y) == kRed,
                 qPrintable(QStringLiteral("step %1: (%2, %3) is %4 and (%5, %3) is %6")
                                .arg(i)
                                .arg(20 + i)
                                .arg(y)
                                .arg(colourName(image.pixel(20 + i, y)))
                                .arg(180 - i)
                                .arg(colourName(image.pixel(180 - i, y)))));
    }
}

LQ_TEST_MAIN(TestNmxMotorGraph)
#include "tst_nmxmotorgraph.moc"
