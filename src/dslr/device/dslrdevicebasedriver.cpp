// DslrDeviceBase: the driver interface as the base answers it, for a camera
// whose driver does not supply an operation: no property, no number, nothing
// sent, no picture taken.

#include "device/dslrdevicebase.h"

#include "image/dslrthumb.h"

#include <QLoggingCategory>

// Gives each driver operation a neutral answer, so that code calling through the base gets a
// defined result whatever the driver leaves out. Queries hand back null, zero or false, and most
// commands have empty bodies. Where a caller may be waiting for an outcome, as with a thumbnail or
// a batched download, the body still reports an end. The live-view functions fit the pipeline's
// own handling of a missing frame and an empty image. No state is kept here.
Q_DECLARE_LOGGING_CATEGORY(lcDeviceBase)

// ---------------------------------------------------------------------------
// Driver interface: what the base does when a driver does not supply it

bool DslrDeviceBase::isPropertyValueSkipped(DslrPropertyBase*, const QVariant&) const
{
    return false;
}

// True for every code: the base rules nothing out, so a driver with a limited set of operations
// has to answer for itself.
bool DslrDeviceBase::isOperationSupported(quint16) const
{
    return true;
}

DslrPropertyBase* DslrDeviceBase::shutterSpeedProperty() const { return nullptr; }
DslrPropertyBase* DslrDeviceBase::apertureProperty() const { return nullptr; }
DslrPropertyBase* DslrDeviceBase::isoProperty() const { return nullptr; }
DslrPropertyBase* DslrDeviceBase::exposureCompensationProperty() const { return nullptr; }
DslrPropertyBase* DslrDeviceBase::flashCompensationProperty() const { return nullptr; }
DslrPropertyBase* DslrDeviceBase::whiteBalanceProperty() const { return nullptr; }
DslrPropertyBase* DslrDeviceBase::exposureProgramModeProperty() const { return nullptr; }
DslrPropertyBase* DslrDeviceBase::batteryLevelProperty() const { return nullptr; }
DslrPropertyBase* DslrDeviceBase::focalLengthProperty() const { return nullptr; }

// A third of a stop, so three steps make one full stop. The operands are floating point because 1
// / 3 in integers would give 0.
double DslrDeviceBase::evStepValue() const
{
    return 1.0 / 3.0;
}

double DslrDeviceBase::isoStepValue() const
{
    return 1.0 / 3.0;
}

// Both outputs are written, so a caller that reuses its variables does not keep the number or text
// of an earlier property.
void DslrDeviceBase::formatPropertyValue(DslrPropertyBase*, const QVariant&, double& number, QString& text) const
{
    number = 0.0;
    text.clear();
}

// Zero here stands for "not known"; check for it before dividing by it or taking a logarithm.
double DslrDeviceBase::shutterSpeedToSeconds(const QVariant&) const { return 0.0; }
double DslrDeviceBase::shutterSpeedSeconds() const { return 0.0; }
double DslrDeviceBase::apertureToFNumber(const QVariant&) const { return 0.0; }
double DslrDeviceBase::fNumber() const { return 0.0; }
double DslrDeviceBase::isoToNumber(const QVariant&) const { return 0.0; }
double DslrDeviceBase::isoNumber() const { return 0.0; }
bool DslrDeviceBase::isManualExposureMode() const { return false; }
bool DslrDeviceBase::isAutoIsoEnabled() const { return false; }
// All three format queries can be false at once, so two false answers do not prove the third.
bool DslrDeviceBase::isRawOnly() const { return false; }
bool DslrDeviceBase::isJpegOnly() const { return false; }
bool DslrDeviceBase::isRawPlusJpeg() const { return false; }

QString DslrDeviceBase::lrTimelapseRequirements() const
{
    return QStringLiteral("LrTimelapse mode not supported on this device");
}

bool DslrDeviceBase::initializeDevice()
{
    return false;
}

void DslrDeviceBase::closeDeviceImpl() {}

void DslrDeviceBase::pollEvents() {}

bool DslrDeviceBase::setDslrPropertyValueImpl(DslrPropertyBase*, const QVariant&, quint16)
{
    return false;
}

bool DslrDeviceBase::performCaptureImpl(quint64, bool, bool)
{
    qCWarning(lcDeviceBase) << "this camera cannot take pictures:" << vendorName() << productName();
    return false;
}

void DslrDeviceBase::continueCaptureImpl() {}

// Leaves the image empty, which makes runLvJob count the frame as droppedEmpty and return before
// anything is published.
void DslrDeviceBase::decodeLvFrame(LvData*, cv::Mat&, cv::Mat&, cv::Mat&, bool&) {}

void DslrDeviceBase::startMovieRecordingImpl() {}
void DslrDeviceBase::stopMovieRecordingImpl() {}
void DslrDeviceBase::moveFocusImpl(quint8, quint16) {}
void DslrDeviceBase::stopContinousCaptureImpl() {}
void DslrDeviceBase::stopBulbCaptureImpl() {}
void DslrDeviceBase::cancelMirrorUpImpl() {}
void DslrDeviceBase::changeHostModeImpl(bool) {}
void DslrDeviceBase::changeLiveviewModeImpl(bool) {}
void DslrDeviceBase::changeMovieRecordingModeImpl(bool) {}
void DslrDeviceBase::performAfImpl(bool) {}

bool DslrDeviceBase::setPropertyValueImpl(DslrPropertyBase*, const QVariant&, bool, quint16)
{
    return false;
}

// Reports failure through the signal, so whoever waits on the thumbnail is not left waiting.
void DslrDeviceBase::loadThumbImpl(DslrThumb* thumb)
{
    if (thumb)
        emit thumb->thumbLoadFinished(false);
}

void DslrDeviceBase::refreshObjListImpl(DslrImageObject*) {}
void DslrDeviceBase::downloadImageObjectImpl(DslrImageObject*) {}
// The callback runs before this function returns, so the caller must not hold a lock that the
// callback takes.
void DslrDeviceBase::downloadImageObjectBatchedImpl(DslrImageObject*, const PictureDone& done)
{
    if (done)
        done(QString());
}
bool DslrDeviceBase::deleteImageImpl(DslrImageObject*)
{
    return false;
}
void DslrDeviceBase::changeLvFocusImpl(int, int) {}

// Null with no miss noted: onLvFetchMissed then returns at once, with no back-off and without
// ending live view, and the timer keeps its interval.
DslrBuffer* DslrDeviceBase::fetchLvFrame()
{
    return nullptr;
}

// endLiveviewByCamera clears the started flag itself after this call, so live view still ends when
// nothing is read here.
void DslrDeviceBase::readLiveviewState() {}

void DslrDeviceBase::changeLvZoomRatioImpl(int, int) {}
void DslrDeviceBase::toggleQuickZoomImpl() {}
void DslrDeviceBase::changeQuickZoomImpl() {}
void DslrDeviceBase::focusPointRememberImpl(int) {}
void DslrDeviceBase::focusPointMoveToImpl(int) {}
void DslrDeviceBase::onPerformCapture(IntervalFrame*, quint8) {}
