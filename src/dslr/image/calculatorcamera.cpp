/*
 * Ties a calculator to the camera that is active when bindActiveCamera runs, holding the camera
 * and its properties in QPointers that become null when their objects are deleted. Binding
 * connects the properties' change signals to the receiver's slot and calls that slot once per
 * property. The slot hands the property back to read, which turns it into an f-number or
 * millimetres. release undoes the connections and runs either at the owner's call or when the
 * manager announces the camera's removal.
 */
#include "image/calculatorcamera.h"

#include "device/dslrcommunicatorbase.h"
#include "device/dslrdevicebase.h"
#include "device/dslrdevicemanager.h"
#include "device/dslrpropertybase.h"
#include "image/calculatorsupport.h"
#include "shell/dslrbuttonmodel.h"

#include <cmath>

CalculatorCamera::CalculatorCamera(QObject* parent)
    : QObject(parent)
{
}

const QList<quint16>& CalculatorCamera::fullFrameNikons()
{
    static const QList<quint16> products = {0x041C, 0x0420, 0x0422, 0x0426, 0x042A, 0x042B, 0x042D, 0x042E,
                                            0x0432, 0x0434, 0x0435, 0x0436, 0x0437, 0x043A, 0x043B};
    return products;
}

void CalculatorCamera::bindActiveCamera(QObject* receiver, DslrButtonModel* sensorButton)
{
    DslrDeviceManager* manager = DslrDeviceManager::instance();
    DslrDeviceBase* device = manager->activeDevice();
    if (!device)
        return;
    m_receiver = receiver;
    m_device = device;
    // The manager announces a camera's removal on the GUI thread before the
    // camera and its properties are deleted.
    connect(manager, &DslrDeviceManager::dslrDeviceRemoved, this, &CalculatorCamera::onDeviceRemoved,
            Qt::UniqueConnection);
    m_aperture = device->apertureProperty();
    DslrCommunicatorBase* communicator = device->communicator();
    // Other makes leave m_focalLength null, so the loop below skips it, and they leave the sensor
    // button as it was. For Nikon, a listed product id such as 0x041C selects index 6, an unlisted
    // one index 4.
    if (communicator && communicator->vendorId() == NikonVendorId) {
        m_focalLength = device->dslrProperty(FocalLengthCode);
        if (sensorButton)
            sensorButton->setItemIndex(fullFrameNikons().contains(communicator->productId())
                                           ? CalculatorSupport::FullFramePreset
                                           : CalculatorSupport::NikonApsCPreset);
    }
    for (DslrPropertyBase* property : {m_aperture.data(), m_focalLength.data()}) {
        if (!property)
            continue;
        // The receiver is a plain QObject, so its slot is found by this text at run time: renaming
        // the slot or changing its argument still compiles but breaks the link.
        connect(property, SIGNAL(propertyChanged(DslrPropertyBase*)), receiver,
                SLOT(onPropertyChanged(DslrPropertyBase*)));
        // Runs the slot before the call returns. CalculatorDialog's slot calls read at once, so
        // m_device and both property pointers have to be set before this loop.
        QMetaObject::invokeMethod(receiver, "onPropertyChanged", Qt::DirectConnection,
                                  Q_ARG(DslrPropertyBase*, property));
    }
}

CalculatorCamera::Reading CalculatorCamera::read(DslrPropertyBase* property) const
{
    Reading reading;
    // Null is refused first: without a focal length property m_focalLength is null too, and a null
    // argument would match it and be dereferenced below.
    if (!property || !m_device || (property != m_aperture.data() && property != m_focalLength.data()))
        return reading;
    switch (property->propertyCode()) {
    case ApertureCode:
    case CanonApertureCode: {
        // A camera that knows no f-number (a lens without contacts, a value
        // it does not list, none yet) reports 0: the calculator keeps its
        // own rather than working with an aperture of 0.
        const double fNumber = m_device->fNumber();
        if (std::isfinite(fNumber) && fNumber > 0) {
            reading.kind = Reading::Aperture;
            reading.value = fNumber;
        }
        break;
    }
    case FocalLengthCode:
        // Hundredths of a millimetre.
        reading.kind = Reading::FocalLength;
        // A current value of 3500 reads as 35 mm.
        reading.value = property->currentValue().toDouble() / 100;
        break;
    default:
        break;
    }
    return reading;
}

DslrDeviceBase* CalculatorCamera::device() const
{
    return m_device.data();
}

DslrPropertyBase* CalculatorCamera::apertureProperty() const
{
    return m_aperture.data();
}

DslrPropertyBase* CalculatorCamera::focalLengthProperty() const
{
    return m_focalLength.data();
}

double CalculatorCamera::fNumber() const
{
    return m_device ? m_device->fNumber() : 0;
}

void CalculatorCamera::release()
{
    // A second call finds both pointers null and does nothing.
    for (DslrPropertyBase* property : {m_aperture.data(), m_focalLength.data()}) {
        if (property && m_receiver)
            disconnect(property, nullptr, m_receiver, nullptr);
    }
    m_aperture = nullptr;
    m_focalLength = nullptr;
    m_device = nullptr;
}

void CalculatorCamera::onDeviceRemoved(DslrDeviceBase* device)
{
    // The removal of some other camera leaves the binding alone.
    if (device && device == m_device.data())
        release();
}
