/*
 * Moves the picture texts between a Canon or Nikon camera and the dialog's properties. The
 * constructor ties the dialog to a camera through a CameraDialogLink, then readCamera() fills the
 * texts, the flags for what the camera has, and the length limits. Edits stay in the fields until
 * saveComment() sends them. Reading and saving both look up the vendor id and take their property
 * codes from codesFor(), so the two directions use the same codes. The property setters go through
 * update(), which signals real changes only.
 */
#include "imagecommentdialog.h"

#include "camera/cameradialoglink.h"
#include "device/dslrcommunicatorbase.h"
#include "device/dslrdevicebase.h"
#include "device/dslrpropertybase.h"

ImageCommentDialog::ImageCommentDialog(QObject* parent)
    : ImageCommentDialog(parent, CameraDialogLink::activeCamera())
{
}

// The link is made in the initialiser list because readCamera() finds the vendor through it.
// Without a camera nothing is read: the has flags stay false and the lengths stay at 255.
ImageCommentDialog::ImageCommentDialog(QObject* parent, DslrDeviceBase* device)
    : UiDialogBase(parent, QStringLiteral("ImageCommentDialog.qml"))
    , m_link(new CameraDialogLink(this, device))
{
    setDialogTitle(QStringLiteral("Image comment"));
    connect(m_link, &CameraDialogLink::cameraGone, this, &UiDialogBase::closeDialog);
    if (device)
        readCamera(device);
}

ImageCommentDialog::~ImageCommentDialog() = default;

DslrDeviceBase* ImageCommentDialog::device() const
{
    return m_link->device();
}

// A vendor id that matches neither branch gets the defaults: every code 0 and a length of 255.
// Canon has no switch codes, so those two stay 0 for it.
ImageCommentDialog::Codes ImageCommentDialog::codesFor(quint16 vendorId)
{
    Codes codes;
    if (vendorId == CanonVendorId) {
        codes.artist = 0xD1D0;
        codes.copyright = 0xD1D1;
        codes.comment = 0xD115;
        codes.length = 64;
    } else if (vendorId == NikonVendorId) {
        codes.artist = 0xD072;
        codes.copyright = 0xD073;
        codes.comment = 0xD090;
        codes.commentSwitch = 0xD091;
        codes.copyrightSwitch = 0xD053;
        codes.length = 36;
    }
    return codes;
}

// Gives 0 when the camera or its communicator is missing. That matches neither vendor, so reading
// and saving then do nothing.
quint16 ImageCommentDialog::vendorId() const
{
    DslrDeviceBase* camera = device();
    DslrCommunicatorBase* transport = camera ? camera->communicator() : nullptr;
    return transport ? transport->usbVendorId() : 0;
}

// A property the camera lacks reads as an empty text. Blanks around the camera's text are cut off,
// so an unedited text is saved back without them.
QString ImageCommentDialog::cameraText(DslrDeviceBase* device, quint16 code) const
{
    DslrPropertyBase* property = device->dslrProperty(code);
    return property ? property->currentValue().toString().trimmed() : QString();
}

void ImageCommentDialog::readCamera(DslrDeviceBase* device)
{
    const quint16 vendor = vendorId();
    if (vendor != CanonVendorId && vendor != NikonVendorId)
        return;
    const Codes codes = codesFor(vendor);
    // The has flags are set first, since they decide below which texts are read and later, in
    // saveComment(), which are written.
    setHasArtist(device->hasDslrProperty(codes.artist));
    setHasComment(device->hasDslrProperty(codes.comment));
    setHasCopyright(device->hasDslrProperty(codes.copyright));
    setArtistLength(codes.length);
    setCommentLength(codes.length);
    setCopyrightLength(codes.length);
    if (m_hasArtist)
        setArtist(cameraText(device, codes.artist));
    if (m_hasComment)
        setComment(cameraText(device, codes.comment));
    if (m_hasCopyright)
        setCopyright(cameraText(device, codes.copyright));

    // There is no switch code for the artist with either vendor, so its enabled state simply
    // follows whether the property exists.
    setEnableArtist(m_hasArtist);
    if (vendor == CanonVendorId) {
        // Canon cameras write every text they have.
        setEnableComment(m_hasComment);
        setEnableCopyright(m_hasCopyright);
        return;
    }
    // A Nikon text whose switch property is absent keeps its switch hidden and its enabled flag
    // false. The presence check also has to come before the property is dereferenced.
    if (m_hasComment && device->hasDslrProperty(codes.commentSwitch)) {
        setShowEnableComment(true);
        // Only the value 1 counts as on; a camera reporting 0 or 2 shows the switch as off.
        setEnableComment(device->dslrProperty(codes.commentSwitch)->currentValue().toInt() == 1);
    }
    if (m_hasCopyright && device->hasDslrProperty(codes.copyrightSwitch)) {
        setShowEnableCopyright(true);
        setEnableCopyright(device->dslrProperty(codes.copyrightSwitch)->currentValue().toInt() == 1);
    }
}

void ImageCommentDialog::write(DslrDeviceBase* device, quint16 code, const QVariant& value) const
{
    // A camera without the property is handed no object and skips the write.
    device->setDslrPropertyValue(device->dslrProperty(code), value, 0);
}

void ImageCommentDialog::saveComment()
{
    DslrDeviceBase* camera = device();
    if (!camera)
        return;
    // The vendor is looked up afresh, not remembered from the reading, so a camera that has lost
    // its communicator by now gives 0 and no branch runs.
    const quint16 vendor = vendorId();
    const Codes codes = codesFor(vendor);
    if (vendor == CanonVendorId) {
        if (m_hasComment)
            write(camera, codes.comment, m_comment);
        if (m_hasCopyright)
            write(camera, codes.copyright, m_copyright);
        if (m_hasArtist)
            write(camera, codes.artist, m_artist);
    } else if (vendor == NikonVendorId) {
        // The switches go as the single byte 1 or 0 the camera takes.
        if (m_hasComment) {
            // The text goes out even when its switch is off: with "Holiday" entered and the switch
            // cleared, the camera is sent "Holiday" and then 0.
            write(camera, codes.comment, m_comment);
            write(camera, codes.commentSwitch, m_enableComment ? 1u : 0u);
        }
        if (m_hasArtist)
            write(camera, codes.artist, m_artist);
        if (m_hasCopyright) {
            write(camera, codes.copyright, m_copyright);
            write(camera, codes.copyrightSwitch, m_enableCopyright ? 1u : 0u);
        }
    }
}

template <typename T>
void ImageCommentDialog::update(T& field, const T& value, void (ImageCommentDialog::*changed)())
{
    // Stopping on an equal value keeps a view that writes back what it was just told from setting
    // off another round of signals.
    if (field == value)
        return;
    // Stored before the signal, so a handler that reads the property sees the new value.
    field = value;
    emit(this->*changed)();
}

void ImageCommentDialog::setArtist(const QString& value) { update(m_artist, value, &ImageCommentDialog::artistChanged); }
void ImageCommentDialog::setCopyright(const QString& value) { update(m_copyright, value, &ImageCommentDialog::copyrightChanged); }
void ImageCommentDialog::setComment(const QString& value) { update(m_comment, value, &ImageCommentDialog::commentChanged); }
void ImageCommentDialog::setHasArtist(bool value) { update(m_hasArtist, value, &ImageCommentDialog::hasArtistChanged); }
void ImageCommentDialog::setHasCopyright(bool value) { update(m_hasCopyright, value, &ImageCommentDialog::hasCopyrightChanged); }
void ImageCommentDialog::setHasComment(bool value) { update(m_hasComment, value, &ImageCommentDialog::hasCommentChanged); }
void ImageCommentDialog::setEnableArtist(bool value) { update(m_enableArtist, value, &ImageCommentDialog::enableArtistChanged); }
void ImageCommentDialog::setEnableCopyright(bool value) { update(m_enableCopyright, value, &ImageCommentDialog::enableCopyrightChanged); }
void ImageCommentDialog::setEnableComment(bool value) { update(m_enableComment, value, &ImageCommentDialog::enableCommentChanged); }
void ImageCommentDialog::setShowEnableCopyright(bool value) { update(m_showEnableCopyright, value, &ImageCommentDialog::showEnableCopyrightChanged); }
void ImageCommentDialog::setShowEnableComment(bool value) { update(m_showEnableComment, value, &ImageCommentDialog::showEnableCommentChanged); }
void ImageCommentDialog::setArtistLength(int value) { update(m_artistLength, value, &ImageCommentDialog::artistLengthChanged); }
void ImageCommentDialog::setCopyrightLength(int value) { update(m_copyrightLength, value, &ImageCommentDialog::copyrightLengthChanged); }
void ImageCommentDialog::setCommentLength(int value) { update(m_commentLength, value, &ImageCommentDialog::commentLengthChanged); }
