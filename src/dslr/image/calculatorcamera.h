#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class DslrButtonModel;
class DslrDeviceBase;
class DslrPropertyBase;

// The camera a calculator dialog follows: the one active when its view
// loaded, with its aperture property and, for a Nikon camera, its focal
// length. The calculator lets go of all three when the camera goes, and a
// change notice still queued from a property that has gone finds nothing.
class CalculatorCamera : public QObject
{
    Q_OBJECT

public:
    static constexpr quint16 NikonVendorId = 0x04B0;
    static constexpr quint16 ApertureCode = 0x5007;
    static constexpr quint16 CanonApertureCode = 0xD101;
    static constexpr quint16 FocalLengthCode = 0x5008;

    explicit CalculatorCamera(QObject* parent = nullptr);

    // Takes the active camera once. The properties' change signals reach
    // `receiver`'s slot onPropertyChanged(DslrPropertyBase*), which is also
    // called once for each at once. A Nikon camera selects the full-frame
    // preset on `sensorButton` when it is one of fullFrameNikons(), else the
    // Nikon APS-C preset.
    void bindActiveCamera(QObject* receiver, DslrButtonModel* sensorButton);

    // Nikon cameras with a full-frame sensor, by USB product id. One list for
    // every calculator, so two dialogs never disagree about one body.
    static const QList<quint16>& fullFrameNikons();

    // What a change notice of a followed property means for a calculator.
    struct Reading
    {
        enum Kind { None, Aperture, FocalLength } kind = None;
        double value = 0; // the f-number, or millimetres
    };
    // Only a property of the camera that is still there is read: a notice
    // still queued from one that has gone finds nothing, and nothing is read
    // through its pointer. An aperture the camera cannot tell (f-number 0)
    // reads as nothing.
    Reading read(DslrPropertyBase* property) const;
    DslrDeviceBase* device() const;
    DslrPropertyBase* apertureProperty() const;
    DslrPropertyBase* focalLengthProperty() const;
    // The camera's f-number; 0 without a camera or when it knows none.
    double fNumber() const;

public Q_SLOTS:
    void release();

private Q_SLOTS:
    void onDeviceRemoved(DslrDeviceBase* device);

private:
    QPointer<QObject> m_receiver;
    QPointer<DslrDeviceBase> m_device;
    QPointer<DslrPropertyBase> m_aperture;
    QPointer<DslrPropertyBase> m_focalLength;
};
