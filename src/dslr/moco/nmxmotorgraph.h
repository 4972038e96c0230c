#pragma once

#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QQuickPaintedItem>

class NmxMotorModel;

// The motion-profile graph of an NMX motor panel: the motor's speed over its
// travel (lead-in at standstill, acceleration, full-speed plateau,
// deceleration, lead-out), and the turning of released handle positions
// into the motor's lead-in, acceleration, deceleration and lead-out values.
//
// The four fractions are shares of the graph's width, which stands for the
// whole travel: lead-in and acceleration count from the left edge,
// deceleration and lead-out from the right one. They follow the model's
// read-back signals; the change operations only ask the model to write, and
// the fractions settle on what the motor stored once it reports back.
//
// The model is not owned: it may go with its dialog or screen while the
// graph is still shown, and the graph then has no model.
class NmxMotorGraph : public QQuickPaintedItem
{
    Q_OBJECT
    Q_PROPERTY(QObject* nmxMotorModel READ nmxMotorModel WRITE setNmxMotorModel NOTIFY nmxMotorModelChanged)
    Q_PROPERTY(double leadIn READ leadIn WRITE setLeadIn NOTIFY leadInChanged)
    Q_PROPERTY(double leadOut READ leadOut WRITE setLeadOut NOTIFY leadOutChanged)
    Q_PROPERTY(double accel READ accel WRITE setAccel NOTIFY accelChanged)
    Q_PROPERTY(double decel READ decel WRITE setDecel NOTIFY decelChanged)

public:
    explicit NmxMotorGraph(QQuickItem* parent = nullptr);

    QObject* nmxMotorModel() const;
    // Anything but an NmxMotorModel counts as no model.
    void setNmxMotorModel(QObject* model);

    double leadIn() const { return m_leadIn; }
    double leadOut() const { return m_leadOut; }
    double accel() const { return m_accel; }
    double decel() const { return m_decel; }
    // Only the shown fraction: the motor is not touched.
    void setLeadIn(double value);
    void setLeadOut(double value);
    void setAccel(double value);
    void setDecel(double value);

    // A handle released at `value` of the graph's width: stores the fraction
    // and writes the motor's value (travel times the share, truncated), even
    // when the fraction did not change. Without a model nothing happens; a
    // fraction outside 0..1 is taken at the nearer end, and one that is not a
    // number (a handle on a graph of no width) is ignored.
    Q_INVOKABLE void changeAccel(double value);
    Q_INVOKABLE void changeDecel(double value);
    Q_INVOKABLE void changeLeadIn(double value);
    Q_INVOKABLE void changeLeadOut(double value);

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void nmxMotorModelChanged();
    void leadInChanged();
    void leadOutChanged();
    void accelChanged();
    void decelChanged();

public Q_SLOTS:
    // Recomputes the fractions from the motor's values and repaints.
    void updateValues();

private:
    // Stores `value` in `field` and emits `changed` when it differs.
    void store(double& field, double value, void (NmxMotorGraph::*changed)());
    // Stores the handle's fraction and writes the motor through `write`
    // with the truncated share of the travel; `fromEnd` counts the share
    // from the right edge.
    void change(double& field, double value, void (NmxMotorGraph::*changed)(), bool fromEnd,
                void (NmxMotorModel::*write)(quint32));
    void dropModelConnections();

    double m_leadIn = 0.0;
    double m_leadOut = 1.0;
    double m_accel = 0.0;
    double m_decel = 1.0;
    QPointer<NmxMotorModel> m_model;
    QList<QMetaObject::Connection> m_modelConnections;
};
