#pragma once

#include "image/calculatordialog.h"

class DslrButtonModel;

// The depth-of-field calculator: from the sensor size, the circle-of-
// confusion formula, the aperture, the focal length and the subject distance
// it computes the circle of confusion, the hyperfocal distance, the near and
// far limits and the total depth of field, live while the user types. Every
// value reaches the view as text in the locale's number format. It follows
// the camera active when its view loads and keeps the last inputs.
class DofCalculatorDialog : public CalculatorDialog
{
    Q_OBJECT
    Q_PROPERTY(QString sensorWidth READ sensorWidth WRITE setSensorWidth NOTIFY sensorWidthChanged)
    Q_PROPERTY(QString sensorHeight READ sensorHeight WRITE setSensorHeight NOTIFY sensorHeightChanged)
    Q_PROPERTY(QString cocFormulaValue READ cocFormulaValue WRITE setCocFormulaValue NOTIFY cocFormulaValueChanged)
    Q_PROPERTY(QString cocValue READ cocValue NOTIFY cocValueChanged)
    Q_PROPERTY(QString aperture READ aperture WRITE setAperture NOTIFY apertureChanged)
    Q_PROPERTY(QString focalLength READ focalLength WRITE setFocalLength NOTIFY focalLengthChanged)
    Q_PROPERTY(QString distance READ distance WRITE setDistance NOTIFY distanceChanged)
    Q_PROPERTY(QString hyperFocal READ hyperFocal NOTIFY hyperFocalChanged)
    Q_PROPERTY(QString hyperFocalNear READ hyperFocalNear NOTIFY hyperFocalNearChanged)
    Q_PROPERTY(QString hyperFocalFar READ hyperFocalFar NOTIFY hyperFocalFarChanged)
    Q_PROPERTY(QString focusTotal READ focusTotal NOTIFY focusTotalChanged)

public:
    enum ButtonType { BT_SENSOR_SIZE = 10000, BT_COC_FORMULA = 10001, BT_DISTANCE_UNIT = 10002 };

    // The parent is the window.
    explicit DofCalculatorDialog(QObject* parent);
    ~DofCalculatorDialog() override;

    QString sensorWidth() const;
    QString sensorHeight() const;
    QString cocFormulaValue() const;
    QString cocValue() const;
    QString aperture() const;
    QString focalLength() const;
    QString distance() const;
    QString hyperFocal() const;
    QString hyperFocalNear() const;
    QString hyperFocalFar() const;
    QString focusTotal() const;

    void setSensorWidth(const QString& text);
    void setSensorHeight(const QString& text);
    void setCocFormulaValue(const QString& text);
    void setAperture(const QString& text);
    void setFocalLength(const QString& text);
    void setDistance(const QString& text);

    Q_INVOKABLE DslrButtonModel* sensoreSizeBtn() const;
    Q_INVOKABLE DslrButtonModel* cocFormulaBtn() const;
    Q_INVOKABLE DslrButtonModel* distanceUnitBtn() const;

    // Recomputes the circle of confusion from the sensor diagonal, then the
    // depth of field.
    void calculateCoc();
    // Recomputes the hyperfocal distance and the two limits.
    void calculateDof();

Q_SIGNALS:
    void cocFormulaValueChanged();
    void cocValueChanged();
    void distanceChanged();
    void hyperFocalChanged();
    void hyperFocalNearChanged();
    void hyperFocalFarChanged();
    void focusTotalChanged();

public Q_SLOTS:
    void onButtonItemIndexChanged(DslrButtonModel* button, int index) override;

private:
    void calculateAll() override;
    void loadLastSettings() override;
    QJsonObject lastSettings() const override;
    // Millimetres per unit of the selected distance unit.
    double unitScale() const;
    QString withUnit(double value) const;
    // What the near and far limits read where there is no depth of field.
    static QString noDepthText();

    double m_cocFormulaValue = 1500;
    double m_cocValue = 0;
    double m_distance = 35.0;
    double m_hyperFocal = 0;
    double m_hyperFocalNear = 0;
    double m_hyperFocalFar = 0;
    // The far limit has no end: the subject is at or beyond the hyperfocal
    // point, where the far formula's denominator reaches 0 or below.
    bool m_farInfinite = false;
    // The subject distance is not beyond the focal length: no image of it
    // forms, so there is no depth of field to speak of.
    bool m_noDepth = false;
    DslrButtonModel* m_cocFormulaBtn = nullptr;
    DslrButtonModel* m_distanceUnitBtn = nullptr;
};
