#pragma once

#include "image/calculatordialog.h"

class DslrButtonModel;

// The star-trail calculator: the longest exposure that still renders stars
// as points, by the 600 rule divided by the crop factor, by the time a star
// on the celestial equator takes to drift across one pixel, and by the NPF
// rule, which also weighs the aperture and the pixel pitch. Values reach the
// view as text in the locale's number format. It follows the camera active
// when its view loads and keeps the sensor, focal length and image size.
class Rule600Dialog : public CalculatorDialog
{
    Q_OBJECT
    Q_PROPERTY(QString sensorWidth READ sensorWidth WRITE setSensorWidth NOTIFY sensorWidthChanged)
    Q_PROPERTY(QString sensorHeight READ sensorHeight WRITE setSensorHeight NOTIFY sensorHeightChanged)
    Q_PROPERTY(QString aperture READ aperture WRITE setAperture NOTIFY apertureChanged)
    Q_PROPERTY(QString focalLength READ focalLength WRITE setFocalLength NOTIFY focalLengthChanged)
    Q_PROPERTY(QString imageWidth READ imageWidth WRITE setImageWidth NOTIFY imageWidthChanged)
    Q_PROPERTY(QString imageHeight READ imageHeight WRITE setImageHeight NOTIFY imageHeightChanged)
    Q_PROPERTY(QString rule600Value READ rule600Value NOTIFY rule600ValueChanged)
    Q_PROPERTY(QString realValue READ realValue NOTIFY realValueChanged)
    Q_PROPERTY(QString npfValue READ npfValue NOTIFY npfValueChanged)

public:
    enum ButtonType { BT_SENSOR_SIZE = 10100 };

    // The parent is the window.
    explicit Rule600Dialog(QObject* parent);
    ~Rule600Dialog() override;

    QString sensorWidth() const;
    QString sensorHeight() const;
    QString aperture() const;
    QString focalLength() const;
    QString imageWidth() const;
    QString imageHeight() const;
    QString rule600Value() const;
    QString realValue() const;
    QString npfValue() const;

    void setSensorWidth(const QString& text);
    void setSensorHeight(const QString& text);
    void setAperture(const QString& text);
    void setFocalLength(const QString& text);
    void setImageWidth(const QString& text);
    void setImageHeight(const QString& text);

    Q_INVOKABLE DslrButtonModel* sensorSizeBtn() const;

    // The three shutter times from the inputs; nothing without a focal length.
    void calculate();

Q_SIGNALS:
    void imageWidthChanged();
    void imageHeightChanged();
    void rule600ValueChanged();
    void realValueChanged();
    void npfValueChanged();

public Q_SLOTS:
    void onButtonItemIndexChanged(DslrButtonModel* button, int index) override;

private:
    // Reads an image size, in pixels, when the view has loaded.
    bool takeImageSize(const QString& text, int* value) const;
    void calculateAll() override;
    void loadLastSettings() override;
    QJsonObject lastSettings() const override;

    double m_rule600Value = 0;
    double m_realValue = 0;
    double m_npfValue = 0;
    // Until the user gives the picture size, that of a common 24-megapixel
    // body, so the pixel rules show a time from the first opening.
    int m_imageWidth = 6000;
    int m_imageHeight = 4000;
};
