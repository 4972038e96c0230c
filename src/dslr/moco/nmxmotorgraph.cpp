#include "nmxmotorgraph.h"

#include "nmxmotormodel.h"

#include <QEasingCurve>
#include <QLine>
#include <QPainter>
#include <QPen>

#include <cmath>

namespace {

// A fraction as the painting uses it. The fractions come from the motor's
// values, which the controller may report beyond its travel, or from a
// binding; the ramps are drawn pixel by pixel, so an unbounded fraction
// would mean an unbounded loop.
double drawnFraction(double fraction)
{
    if (std::isnan(fraction))
        return 0.0;
    return qBound(0.0, fraction, 1.0);
}

int truncated(double v)
{
    return int(std::trunc(v));
}

QEasingCurve::Type curveFor(const NmxMotorModel* model)
{
    if (!model)
        return QEasingCurve::Linear;
    switch (model->easingMode()) {
    case 2:
        return QEasingCurve::InQuad;
    case 3:
        return QEasingCurve::OutQuad;
    default:
        return QEasingCurve::Linear;
    }
}

} // namespace

NmxMotorGraph::NmxMotorGraph(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
}

QObject* NmxMotorGraph::nmxMotorModel() const
{
    return m_model.data();
}

void NmxMotorGraph::setNmxMotorModel(QObject* model)
{
    // Compared after the cast: a foreign object given while there is no
    // model changes nothing and tells nobody.
    NmxMotorModel* motorModel = qobject_cast<NmxMotorModel*>(model);
    if (motorModel == m_model.data())
        return;
    dropModelConnections();
    m_model = motorModel;
    emit nmxMotorModelChanged();
    if (!motorModel)
        return;
    // The fractions stay as they are until the motor reports a value.
    for (auto signal : {&NmxMotorModel::programAccelChanged, &NmxMotorModel::programDecelChanged,
                        &NmxMotorModel::leadinValueChanged, &NmxMotorModel::leadoutValueChanged,
                        &NmxMotorModel::travelValueChanged})
        m_modelConnections << connect(motorModel, signal, this, &NmxMotorGraph::updateValues);
    m_modelConnections << connect(motorModel, &NmxMotorModel::easingModeChanged, this, [this] { update(); });
    // The guarded pointer already reads null here; the views learn it too,
    // and the profile is drawn linear from now on.
    m_modelConnections << connect(motorModel, &QObject::destroyed, this, [this] {
        m_modelConnections.clear();
        emit nmxMotorModelChanged();
        update();
    });
}

void NmxMotorGraph::dropModelConnections()
{
    for (const QMetaObject::Connection& c : qAsConst(m_modelConnections))
        disconnect(c);
    m_modelConnections.clear();
}

void NmxMotorGraph::store(double& field, double value, void (NmxMotorGraph::*changed)())
{
    if (field == value)
        return;
    field = value;
    emit(this->*changed)();
}

void NmxMotorGraph::setLeadIn(double value)
{
    store(m_leadIn, value, &NmxMotorGraph::leadInChanged);
}

void NmxMotorGraph::setLeadOut(double value)
{
    store(m_leadOut, value, &NmxMotorGraph::leadOutChanged);
}

void NmxMotorGraph::setAccel(double value)
{
    store(m_accel, value, &NmxMotorGraph::accelChanged);
}

void NmxMotorGraph::setDecel(double value)
{
    store(m_decel, value, &NmxMotorGraph::decelChanged);
}

void NmxMotorGraph::change(double& field, double value, void (NmxMotorGraph::*changed)(), bool fromEnd,
                           void (NmxMotorModel::*write)(quint32))
{
    if (!m_model || std::isnan(value))
        return;
    const double fraction = qBound(0.0, value, 1.0);
    store(field, fraction, changed);
    const double share = fromEnd ? 1.0 - fraction : fraction;
    // Within 0..1 the product lies within 0..travel, so it fits.
    const quint32 written = quint32(std::trunc(double(m_model->travelValue()) * share));
    (m_model.data()->*write)(written);
}

void NmxMotorGraph::changeAccel(double value)
{
    change(m_accel, value, &NmxMotorGraph::accelChanged, false, &NmxMotorModel::setProgramAccel);
}

void NmxMotorGraph::changeDecel(double value)
{
    change(m_decel, value, &NmxMotorGraph::decelChanged, true, &NmxMotorModel::setProgramDecel);
}

void NmxMotorGraph::changeLeadIn(double value)
{
    change(m_leadIn, value, &NmxMotorGraph::leadInChanged, false, &NmxMotorModel::setLeadinValue);
}

void NmxMotorGraph::changeLeadOut(double value)
{
    change(m_leadOut, value, &NmxMotorGraph::leadOutChanged, true, &NmxMotorModel::setLeadoutValue);
}

void NmxMotorGraph::updateValues()
{
    if (!m_model)
        return;
    const quint32 travel = m_model->travelValue();
    if (travel != 0) {
        const double t = travel;
        setAccel(m_model->programAccel() / t);
        setLeadIn(m_model->leadinValue() / t);
        setDecel(1.0 - m_model->programDecel() / t);
        setLeadOut(1.0 - m_model->leadoutValue() / t);
    } else {
        // No travel: the profile rises at the left edge and falls at the right.
        setLeadIn(0.0);
        setAccel(0.0);
        setDecel(1.0);
        setLeadOut(1.0);
    }
    update();
}

void NmxMotorGraph::paint(QPainter* painter)
{
    const double w = width() - 1.0;
    const double h = height() - 1.0;
    if (!(w >= 0.0 && h >= 0.0) || !std::isfinite(w) || !std::isfinite(h))
        return;
    const double l = drawnFraction(m_leadIn) * w;
    const double a = drawnFraction(m_accel) * w;
    const double d = drawnFraction(m_decel) * w;
    const double o = drawnFraction(m_leadOut) * w;
    const QEasingCurve curve(curveFor(m_model.data()));

    QPoint current;
    auto lineTo = [&](const QPoint& next) {
        const QLine line(current, next);
        painter->drawLines(&line, 1);
        current = next;
    };

    // Standing still through the lead-in, along the bottom.
    painter->setPen(QPen(Qt::green, 1));
    current = QPoint(0, truncated(h));
    lineTo(QPoint(truncated(l), truncated(h)));

    // Acceleration, one segment per pixel of its width; a ramp narrower
    // than a pixel is a jump to full speed, and one that ends left of the
    // lead-in is not drawn.
    const int n = truncated(a - l);
    if (a == l || n == 0) {
        lineTo(QPoint(truncated(a), 0));
    } else {
        for (int i = 1; i <= n; ++i)
            lineTo(QPoint(truncated(l + i), truncated(h - curve.valueForProgress(double(i) / n) * h)));
    }

    // The plateau, at whatever height the acceleration reached.
    painter->setPen(QPen(Qt::white, 1));
    lineTo(QPoint(truncated(d), current.y()));

    // Deceleration, the acceleration's mirror image.
    painter->setPen(QPen(Qt::red, 1));
    if (d == o) {
        lineTo(QPoint(truncated(o), truncated(h)));
    } else {
        const int m = truncated(o - d);
        for (int j = 0; j <= m; ++j) {
            const double progress = m == 0 ? 0.0 : double(m - j) / m;
            lineTo(QPoint(truncated(d + j), truncated(h - curve.valueForProgress(progress) * h)));
        }
    }

    // The lead-out, at whatever height the deceleration left.
    lineTo(QPoint(truncated(w), current.y()));
}
