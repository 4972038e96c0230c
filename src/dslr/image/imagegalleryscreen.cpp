/*
 * Drives the picture gallery: which folder is listed, which picture or movie is displayed, and
 * what clicks and buttons do. A click either changes the folder, marks a picture in selection
 * mode, or displays a picture, after fetching it from the camera when it has no file yet; while
 * that fetch is pending, further clicks are ignored. The constructor picks the folder and the
 * mode, and uiLoaded later reads the settings and builds the buttons, so code that can run earlier
 * copes with missing buttons. Deleting and downloading a selection run as one bulk job after a
 * question, and closing the gallery waits for that job. The rotation is shared by all galleries of
 * the process, while the other state belongs to one.
 */
#include "imagegalleryscreen.h"

#include "camera/devicescreen.h"
#include "camera/propertydialog.h"
#include "device/dslrdevicebase.h"
#include "device/dslrprofile.h"
#include "device/dslrprofilemanager.h"
#include "image/dslrimagemanager.h"
#include "image/dslrimageobject.h"
#include "image/dslrimageprogress.h"
#include "image/galleryjobfeed.h"
#include "shell/dslrbuttonmodel.h"
#include "shell/messagemodel.h"
#include "shell/screenmanager.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QMutexLocker>

namespace {

// Shared by every gallery of the run and kept for the rest of it.
int g_imgRotationMode = 0;
// While set, the rotation survives a change of picture and the opening of another gallery;
// otherwise both put it back to 0.
bool g_imgRotateKeep = false;

// Indexed by the rotation mode, as are the icons, and the order is not by angle: mode 2 is 270
// degrees and mode 3 is 180. Saved settings hold this index, so reordering would change their
// meaning.
const char* const kRotationTitles[] = {"No rotation", "90", "270", "180"};
const char* const kRotationIcons[] = {"qrc:/images/images/rotate_0.png", "qrc:/images/images/rotate_90.png",
                                      "qrc:/images/images/rotate_270.png", "qrc:/images/images/rotate_180.png"};

// Loading and saving look the profile up under this same serial; if they differed, saved settings
// would not be found again.
const QString kProfileSerial = QStringLiteral("0");

// True for a folder that comes from a camera, whether its card or its History; false for null and
// for local folders.
bool isInFolder(const DslrImageObject* folder)
{
    return folder && (folder->imageLocation() == DslrImageObject::LOC_CAMERA
                      || folder->imageLocation() == DslrImageObject::LOC_HISTORY);
}

} // namespace

ImageGalleryScreen::ImageGalleryScreen(ScreenManager* screenManager, DslrImageObject* startObject)
    : UiScreenBase(screenManager, QStringLiteral("ImageGalleryScreen.qml"))
{
    // Runs before uiLoaded reads the saved settings, which may then turn keeping on and bring a
    // saved mode back.
    if (!g_imgRotateKeep)
        g_imgRotationMode = 0;
    m_bulkProgress = new DslrImageProgress(this);
    // The feed writes into the bulk progress when it flushes, so both are made together and belong
    // to this model.
    m_bulkFeed = new GalleryJobFeed(this);

    if (!startObject) {
        DslrImageObject* local = DslrImageManager::instance()->localFolder();
        // The root answers for a missing local images node; it is no folder to show.
        if (local && local->imageObjectType() == DslrImageObject::OBJ_LOCAL_FOLDER) {
            setImages(local);
            local->refresh();
        }
        // Remembered because closeImageGallery first returns to the mode the gallery started in,
        // and leaves only from there.
        m_startGalleryMode = GM_GRID;
        setGalleryMode(GM_GRID);
    } else if (startObject->imageObjectType() != DslrImageObject::OBJ_IMAGE) {
        setImages(startObject);
        m_startGalleryMode = GM_GRID;
        setGalleryMode(GM_GRID);
    } else {
        m_startGalleryMode = startObject->isMovie() ? GM_MOVIE : GM_IMAGE;
        // Takes the way of a click: a picture with a file is displayed at once, one still on the
        // camera is downloaded first and switches the mode when it arrives.
        galleryItemClicked(startObject, false);
        // Lists the neighbours of the picture, so that going back to a grid has its folder to
        // show.
        setImages(startObject->parentFolder());
    }
}

ImageGalleryScreen::~ImageGalleryScreen()
{
    // A job still running uses this model's progress and lock: it is told
    // to stop and waited for before anything goes.
    waitForBulkJob();
    // Comes after the wait, and writes the rotation that uiLoaded of a later gallery reads back.
    saveSettings();
}

// ---------------------------------------------------------------- properties

DslrImageObject* ImageGalleryScreen::images() const
{
    return m_images.data();
}

// Changes only what is listed. It does not rescan the folder; callers that want that call refresh
// themselves.
void ImageGalleryScreen::setImages(DslrImageObject* images)
{
    if (images == m_images.data())
        return;
    m_images = images;
    // Settles whether the folder's camera is gone, which updateCameraButtons reads next, so the
    // order matters.
    followFolderCamera();
    if (images)
        updateCameraButtons();
    emit imagesChanged();
}

DslrImageObject* ImageGalleryScreen::displayedImage() const
{
    return m_displayedImage.data();
}

void ImageGalleryScreen::setDisplayedImage(DslrImageObject* image)
{
    // Stands before the comparison: even setting the same picture again resets the rotation,
    // unlike in displayImage.
    applyRotationReset(true);
    if (image == m_displayedImage.data())
        return;
    m_displayedImage = image;
    emit displayedImageChanged();
}

void ImageGalleryScreen::setGalleryMode(int mode)
{
    if (mode == m_galleryMode)
        return;
    m_galleryMode = mode;
    // The rotation belongs to the picture being looked at, so going back to the grid ends it
    // unless it is kept.
    if (mode == GM_GRID)
        applyRotationReset(true);
    emit galleryModeChanged();
}

void ImageGalleryScreen::setIsImageSelection(bool value)
{
    // Done even when the value stays the same, so that a range never starts from a picture clicked
    // before this call.
    m_selectionAnchor.clear();
    // Also ahead of the early return: the button may have toggled its own mark and is brought back
    // in line with the model.
    if (DslrButtonModel* select = getDslrButton(GB_SELECT))
        select->setIsChecked(value);
    if (value == m_isImageSelection)
        return;
    m_isImageSelection = value;
    emit isImageSelectionChanged();
}

void ImageGalleryScreen::setIsImageSelectionMenuVisible(bool value)
{
    if (value == m_isImageSelectionMenuVisible)
        return;
    m_isImageSelectionMenuVisible = value;
    emit isImageSelectionMenuVisibleChanged();
}

void ImageGalleryScreen::setIsBulkImageDownload(bool value)
{
    if (value == m_isBulkImageDownload)
        return;
    m_isBulkImageDownload = value;
    emit isBulkImageDownloadChanged();
}

QObject* ImageGalleryScreen::imageProgress() const
{
    return m_imageProgress.data();
}

void ImageGalleryScreen::setImageProgress(QObject* progress)
{
    // An object of another type casts to null and so counts as no progress. The bulk job's feed
    // comes through here too, with the transfer it wants shown.
    auto* value = qobject_cast<DslrImageProgress*>(progress);
    if (value == m_imageProgress.data())
        return;
    m_imageProgress = value;
    emit imageProgressChanged();
}

QObject* ImageGalleryScreen::bulkProgress() const
{
    // GalleryJobFeed casts this back to DslrImageProgress without a check, so it must stay an
    // object of that type.
    return m_bulkProgress;
}

QQmlListProperty<DslrButtonModel> ImageGalleryScreen::galleryButtons()
{
    // QML gets the address of the member list and two read functions, not a copy. It can't change
    // the list, and learns of additions only through the changed signal.
    return QQmlListProperty<DslrButtonModel>(this, &m_galleryButtons, &ImageGalleryScreen::listCount,
                                             &ImageGalleryScreen::listAt);
}

QQmlListProperty<DslrButtonModel> ImageGalleryScreen::selectionButtons()
{
    return QQmlListProperty<DslrButtonModel>(this, &m_selectionButtons, &ImageGalleryScreen::listCount,
                                             &ImageGalleryScreen::listAt);
}

int ImageGalleryScreen::listCount(QQmlListProperty<DslrButtonModel>* list)
{
    // `data` is the list address handed over in galleryButtons or selectionButtons, so the cast
    // must match the type of those members.
    return static_cast<QList<DslrButtonModel*>*>(list->data)->size();
}

DslrButtonModel* ImageGalleryScreen::listAt(QQmlListProperty<DslrButtonModel>* list, int index)
{
    const auto* buttons = static_cast<QList<DslrButtonModel*>*>(list->data);
    // An index outside the list, such as one a view still holds from before, gives null rather
    // than an out-of-range access.
    return index >= 0 && index < buttons->size() ? buttons->at(index) : nullptr;
}

int ImageGalleryScreen::imgRotationMode() const
{
    return g_imgRotationMode;
}

void ImageGalleryScreen::setImgRotationMode(int mode)
{
    if (mode == g_imgRotationMode)
        return;
    // Stored before the button is told: should the button report its new index back,
    // onButtonItemIndexChanged finds it equal and stops there.
    g_imgRotationMode = mode;
    if (DslrButtonModel* rotate = getDslrButton(GB_ROTATE))
        rotate->setItemIndex(mode);
    emit imgRotationModeChanged();
}

bool ImageGalleryScreen::imgRotateKeep()
{
    return g_imgRotateKeep;
}

void ImageGalleryScreen::setImgRotateKeep(bool keep)
{
    // Only the flag changes; the current mode stays, and no signal is sent.
    g_imgRotateKeep = keep;
}

void ImageGalleryScreen::resetProcessRotation()
{
    // Puts the shared state back to its values at program start. Open galleries and their buttons
    // are not told.
    g_imgRotateKeep = false;
    g_imgRotationMode = 0;
}

DslrImageObject* ImageGalleryScreen::pendingImage() const
{
    return m_pendingImage.data();
}

DslrImageObject* ImageGalleryScreen::selectionAnchor() const
{
    return m_selectionAnchor.data();
}

DslrButtonModel* ImageGalleryScreen::filterAllBtn() const
{
    return getDslrButton(GB_FILTER_ALL);
}

DslrButtonModel* ImageGalleryScreen::filterJpgBtn() const
{
    return getDslrButton(GB_FILTER_JPG);
}

DslrButtonModel* ImageGalleryScreen::filterRawBtn() const
{
    return getDslrButton(GB_FILTER_RAW);
}

DslrButtonModel* ImageGalleryScreen::imgRotateBtn() const
{
    return getDslrButton(GB_ROTATE);
}

// ---------------------------------------------------------------- rotation and settings

void ImageGalleryScreen::applyRotationReset(bool notify)
{
    // With keeping on, or with nothing rotated, no button is touched and no signal goes out, so
    // callers can call this freely on each change of picture.
    if (g_imgRotateKeep || g_imgRotationMode == 0)
        return;
    g_imgRotationMode = 0;
    if (DslrButtonModel* rotate = getDslrButton(GB_ROTATE))
        rotate->setItemIndex(0);
    if (notify)
        emit imgRotationModeChanged();
}

void ImageGalleryScreen::readSettings()
{
    DslrProfile profile(nullptr);
    // Without a saved profile the shared values stay as they are, so a rotation kept earlier in
    // this run goes on.
    if (!DslrProfileManager::instance()->findProfile(DslrProfile::ImgGalleryProfile, kProfileSerial, &profile))
        return;
    const QJsonObject settings = profile.loadSettings();
    if (settings.contains(QLatin1String("imgRotateKeep"))) {
        const QJsonValue keep = settings.value(QLatin1String("imgRotateKeep"));
        // Anything but a JSON true counts as off, a number or a text included.
        g_imgRotateKeep = keep.isBool() && keep.toBool();
    }
    if (g_imgRotateKeep) {
        // A missing mode leaves the current one in place, while one that is present but no number
        // becomes 0.
        if (settings.contains(QLatin1String("imgRotateMode"))) {
            const QJsonValue mode = settings.value(QLatin1String("imgRotateMode"));
            const int value = mode.isDouble() ? mode.toInt() : 0;
            // A value from the file outside the four rotations would select no entry.
            g_imgRotationMode = value >= 0 && value <= 3 ? value : 0;
        }
    } else {
        g_imgRotationMode = 0;
    }
}

void ImageGalleryScreen::saveSettings()
{
    QJsonObject settings;
    settings.insert(QStringLiteral("imgRotateKeep"), g_imgRotateKeep);
    settings.insert(QStringLiteral("imgRotateMode"), g_imgRotationMode);
    DslrProfileManager* profiles = DslrProfileManager::instance();
    DslrProfile found(nullptr);
    // An existing profile is overwritten; one is created only the first time, so repeated closing
    // doesn't pile profiles up.
    if (profiles->findProfile(DslrProfile::ImgGalleryProfile, kProfileSerial, &found)) {
        found.saveSettings(settings);
        return;
    }
    DslrProfile* created = profiles->createProfile(QStringLiteral("ImgGalleryLast"), DslrProfile::ImgGalleryProfile,
                                                   0, 0, kProfileSerial, true);
    if (created)
        created->saveSettings(settings);
    // The created profile is owned here, unlike `found`, which lives on the stack; deleting null
    // does nothing.
    delete created;
}

// ---------------------------------------------------------------- view start

void ImageGalleryScreen::uiLoaded()
{
    emit prepareGallery();
    // Has to come before the rotation button is built below, which takes its index and its mark
    // from these values.
    readSettings();

    appendButton(addIconButton(GB_SELECT, QStringLiteral("select_all.png")), &m_galleryButtons);
    appendButton(addIconButton(GB_REFRESH, QStringLiteral("refresh.png")), &m_galleryButtons);
    appendButton(addIconButton(GB_DOWNLOAD, QStringLiteral("download.png")), &m_galleryButtons);
    appendButton(addIconButton(GB_DELETE, QStringLiteral("delete.png")), &m_galleryButtons);
    appendButton(addIconButton(GB_FILTER_ALL, QStringLiteral("img_all.png")), &m_galleryButtons);
    appendButton(addIconButton(GB_FILTER_JPG, QStringLiteral("img_jpg.png")), &m_galleryButtons);
    appendButton(addIconButton(GB_FILTER_RAW, QStringLiteral("img_raw.png")), &m_galleryButtons);

    appendButton(addTextButton(GB_SELECT_ALL, QStringLiteral("Select All")), &m_selectionButtons);
    appendButton(addTextButton(GB_CLEAR_SELECTION, QStringLiteral("Clear Selection")), &m_selectionButtons);
    appendButton(addTextButton(GB_INVERT_SELECTION, QStringLiteral("Invert Selection")), &m_selectionButtons);
    appendButton(addTextButton(GB_SELECT_JPG, QStringLiteral("Select JPG")), &m_selectionButtons);
    appendButton(addTextButton(GB_SELECT_RAW, QStringLiteral("Select RAW")), &m_selectionButtons);
    appendButton(addTextButton(GB_SELECT_MOV, QStringLiteral("Select MOV")), &m_selectionButtons);
    appendButton(addTextButton(GB_SELECT_LOCKED, QStringLiteral("Select locked")), &m_selectionButtons);

    if (m_images)
        updateFilterButtons();
    // The select button shows selection mode even when it was switched on
    // before the buttons existed (a long press on the grid).
    if (DslrButtonModel* select = getDslrButton(GB_SELECT))
        select->setIsChecked(m_isImageSelection);

    // Put in neither button list, so the views reach it through imgRotateBtn.
    DslrButtonModel* rotate = addIconButton(GB_ROTATE, QStringLiteral("rotate_0.png"));
    rotate->setDialogTitle(QStringLiteral("Image rotation"));
    // Four entries, as in the title and icon tables; readSettings allows the same range, 0 to 3.
    for (int i = 0; i < 4; ++i)
        rotate->addListItem(QString::fromLatin1(kRotationTitles[i]), i, QString::fromLatin1(kRotationIcons[i]));
    rotate->setItemIndex(g_imgRotationMode);
    rotate->setIsChecked(g_imgRotateKeep);

    // Sent after both lists are filled, because a view reads the whole list again on this signal.
    emit galleryButtonsChanged();
    emit selectionButtonsChanged();
    // setImages ran in the constructor, before these buttons existed, so their state is applied
    // now.
    if (m_images)
        updateCameraButtons();
}

void ImageGalleryScreen::updateFilterButtons()
{
    if (!m_images)
        return;
    // The folder holds the filter, not the gallery: the buttons only mirror it, and at most one of
    // the three is checked.
    const int filter = m_images->imageFilter();
    if (DslrButtonModel* all = getDslrButton(GB_FILTER_ALL))
        all->setIsChecked(filter == DslrImageObject::FILTER_ALL);
    if (DslrButtonModel* jpg = getDslrButton(GB_FILTER_JPG))
        jpg->setIsChecked(filter == DslrImageObject::FILTER_JPG);
    if (DslrButtonModel* raw = getDslrButton(GB_FILTER_RAW))
        raw->setIsChecked(filter == DslrImageObject::FILTER_RAW);
}

void ImageGalleryScreen::updateCameraButtons()
{
    if (DslrButtonModel* download = getDslrButton(GB_DOWNLOAD)) {
        // Visibility follows the kind of folder, enabling follows the camera: when the camera
        // goes, the button stays in place but is greyed out.
        download->setIsVisible(isInFolder(m_images.data()));
        download->setIsEnabled(!m_isCameraGone);
    }
    if (DslrButtonModel* remove = getDslrButton(GB_DELETE))
        remove->setIsEnabled(!isCardOfGoneCamera());
}

bool ImageGalleryScreen::isCardOfGoneCamera() const
{
    // A History's pictures stored straight to the computer are deleted as
    // files, camera or not; a card's only on the camera.
    return m_isCameraGone && m_images && m_images->imageLocation() == DslrImageObject::LOC_CAMERA;
}

void ImageGalleryScreen::followFolderCamera()
{
    // A local folder has no camera to look for, so it ends with none and any earlier watch is
    // dropped.
    DslrDeviceBase* camera = isInFolder(m_images.data()) ? DslrImageManager::findDevice(m_images->id()) : nullptr;
    // The same camera keeps its watch, so moving between its folders doesn't connect the handler a
    // second time.
    if (camera != m_folderCamera.data() || !camera) {
        // A watch of its own: the download for display drops every
        // connection of its camera to this model when it ends.
        delete m_folderCameraWatch;
        m_folderCameraWatch = nullptr;
        m_folderCamera = camera;
        if (camera) {
            // Serves as the context of both connections below; deleting it cuts them together and
            // leaves the model's other connections to the camera alone.
            m_folderCameraWatch = new QObject(this);
            // A camera that connects again is another camera, with a folder
            // of its own: this one's never comes back.
            const auto gone = [this]() {
                setIsCameraGone(true);
                updateCameraButtons();
                if (m_stopToTellOnClose.pending) {
                    // Copied and cleared before the window is told. Both signals can arrive for
                    // one camera, and the second then finds nothing pending, so the stop is told
                    // once.
                    const StopToTell stop = m_stopToTellOnClose;
                    m_stopToTellOnClose = StopToTell();
                    if (ScreenManager* window = screenManager())
                        window->tellDownloadStopped(stop.cameraName, true, stop.saved, stop.remaining);
                }
            };
            connect(camera, &DslrDeviceBase::deviceClosed, m_folderCameraWatch, gone);
            // Covers a camera object that is deleted without reporting that it closed.
            connect(camera, &QObject::destroyed, m_folderCameraWatch, gone);
        }
    }
    // A card or History whose camera is not found at all counts as gone from the start; a local
    // folder never does.
    setIsCameraGone(isInFolder(m_images.data()) && !camera);
}

void ImageGalleryScreen::setIsCameraGone(bool gone)
{
    if (gone == m_isCameraGone)
        return;
    m_isCameraGone = gone;
    emit isCameraGoneChanged();
}

// ---------------------------------------------------------------- clicks

void ImageGalleryScreen::galleryItemClicked(DslrImageObject* obj)
{
    // The form for callers that know nothing of the Shift key.
    galleryItemClicked(obj, false);
}

void ImageGalleryScreen::galleryItemClicked(DslrImageObject* obj, bool isShift)
{
    // One download for display at a time. nextImage and previousImage come through here too, so
    // they are also held back until it ends.
    if (m_pendingImage || !obj)
        return;
    switch (obj->imageObjectType()) {
    case DslrImageObject::OBJ_PARENT_ENTRY: {
        m_selectionAnchor.clear();
        // The entry's own parent is the folder being listed, and that folder's parent is the one
        // to go up to.
        if (m_galleryMode == GM_IMAGE || !obj->parentFolder())
            return;
        // Going up shows the folder as it is, without a rescan.
        setImages(obj->parentFolder()->parentFolder());
        emit redrawGallery();
        return;
    }
    case DslrImageObject::OBJ_IMAGE:
        if (m_isImageSelection) {
            // With Shift, the range between the last clicked picture and this one is toggled.
            // Without an earlier click nothing is toggled, and this picture only becomes the
            // anchor.
            if (isShift) {
                if (obj->parentFolder() && m_selectionAnchor)
                    obj->parentFolder()->toggleRange(m_selectionAnchor.data(), obj);
            } else {
                obj->setIsChecked(!obj->isChecked());
            }
            // Moves with each click, so ranges chain: a click on the 3rd picture, then Shift on
            // the 7th, leaves the 7th as the start of the next range.
            m_selectionAnchor = obj;
            return;
        }
        m_selectionAnchor.clear();
        if (obj->imageLocation() == DslrImageObject::LOC_LOCAL)
            displayImage(obj);
        else if (obj->imageLocation() == DslrImageObject::LOC_CAMERA
                 || obj->imageLocation() == DslrImageObject::LOC_HISTORY)
            showOrDownloadImage(obj);
        return;
    default:
        // Everything that is neither a picture nor the parent entry is opened as a folder. Only
        // local ones are rescanned; a camera's are shown as already known.
        setImages(obj);
        if (obj->imageLocation() == DslrImageObject::LOC_LOCAL)
            obj->refresh();
        emit redrawGallery();
        return;
    }
}

void ImageGalleryScreen::galleryItemLongClicked(DslrImageObject* obj)
{
    // Asked only when off, since setting it again would drop the anchor of a range.
    if (!m_isImageSelection)
        setIsImageSelection(true);
    // Pressing a folder, or empty space, switches selection mode on without marking anything. The
    // anchor isn't set here, only by a click.
    if (obj && obj->imageObjectType() == DslrImageObject::OBJ_IMAGE)
        obj->setIsChecked(!obj->isChecked());
}

void ImageGalleryScreen::displayImage(DslrImageObject* obj)
{
    if (obj != m_displayedImage.data()) {
        applyRotationReset(true);
        m_displayedImage = obj;
        emit displayedImageChanged();
    }
    // Comes after the picture has changed, so whoever reacts to the mode already finds the new
    // displayed picture.
    setGalleryMode(obj && obj->isMovie() ? GM_MOVIE : GM_IMAGE);
}

void ImageGalleryScreen::showOrDownloadImage(DslrImageObject* obj)
{
    // An empty path means that the picture has not been copied to the computer yet.
    if (!obj->filePath().isEmpty())
        displayImage(obj);
    else
        downloadImage(obj);
}

void ImageGalleryScreen::downloadImage(DslrImageObject* obj)
{
    DslrDeviceBase* device = DslrImageManager::findDevice(obj->id());
    // Without its camera the picture can't be fetched; the click does nothing, and the gallery
    // stays open to others.
    if (!device)
        return;
    // From here until onProgressFinished or releasePendingImage, clicks are ignored; each way out
    // of a download must reach one of the two.
    m_pendingImage = obj;
    m_pendingDevice = device;
    setImageProgress(obj->progress());
    // Connected before the fetch is asked for, so that a completion arriving quickly isn't missed.
    connect(obj->progress(), &DslrImageProgress::progressCompleted, this, &ImageGalleryScreen::onProgressFinished);
    // A camera that goes before the download has ended must not leave the
    // gallery deaf to clicks.
    connect(device, &QObject::destroyed, this, &ImageGalleryScreen::releasePendingImage);
    connect(device, &DslrDeviceBase::deviceClosed, this, &ImageGalleryScreen::releasePendingImage);
    // A picture already on its way (asked for by the review or by a
    // sequence's frame) is waited for, never copied a second time.
    DslrImageManager::instance()->fetchImage(obj);
    // Runs on the camera's thread after the download, whatever its outcome;
    // what it posts here arrives after the completion signal of a download
    // that worked, so it finds nothing pending then. A download that failed
    // leaves the image pending and is released here; one that came through
    // the picture's other node (the store's or the History's) has given
    // this node its path, and the picture is shown.
    QPointer<ImageGalleryScreen> self(this);
    // The guarded pointers only travel through the camera's thread. They are looked at in the
    // inner call, on the GUI thread, where gallery or picture may be gone by then.
    QPointer<DslrImageObject> image(obj);
    QMetaObject::invokeMethod(device, [self, image]() {
        QMetaObject::invokeMethod(qApp, [self, image]() {
            // Also stops when another picture is pending by now: this call answers only for the
            // download it was posted with.
            if (!self || !self->m_pendingImage || self->m_pendingImage != image)
                return;
            if (!image->filePath().isEmpty())
                self->onProgressFinished();
            else
                self->releasePendingImage();
        }, Qt::QueuedConnection);
    }, Qt::QueuedConnection);
}

void ImageGalleryScreen::releasePendingImage()
{
    // Gives a download up without displaying anything. The camera's closing and its deletion can
    // both lead here, and the second call finds nothing left to do.
    if (!m_pendingImage && !m_pendingDevice)
        return;
    if (m_pendingImage)
        disconnect(m_pendingImage->progress(), nullptr, this, nullptr);
    // Drops every connection from this camera to the model, not just the two made in
    // downloadImage.
    if (m_pendingDevice)
        disconnect(m_pendingDevice.data(), nullptr, this, nullptr);
    m_pendingImage.clear();
    m_pendingDevice.clear();
    setImageProgress(nullptr);
}

void ImageGalleryScreen::onProgressFinished()
{
    // The completion signal and the call posted by downloadImage can both arrive; the first one
    // clears the pending picture, and the other stops here.
    if (!m_pendingImage)
        return;
    setImageProgress(nullptr);
    disconnect(m_pendingImage->progress(), nullptr, this, nullptr);
    if (m_pendingDevice)
        disconnect(m_pendingDevice.data(), nullptr, this, nullptr);
    m_pendingDevice.clear();
    // The picture is still pending while this signals the change, so a click made in answer is
    // ignored.
    setDisplayedImage(m_pendingImage.data());
    m_pendingImage.clear();
    // The picture is already the displayed one, so this only switches to the picture or movie
    // mode.
    displayImage(m_displayedImage.data());
}

void ImageGalleryScreen::nextImage()
{
    if (m_displayedImage)
        galleryItemClicked(m_displayedImage->nextImageObject(), false);
}

void ImageGalleryScreen::previousImage()
{
    if (m_displayedImage)
        galleryItemClicked(m_displayedImage->previousImageObject(), false);
}

void ImageGalleryScreen::moveToFolder(DslrImageObject* folder)
{
    if (!folder)
        return;
    // Opens a folder as a click on it would, but without asking for a redraw.
    setImages(folder);
    if (folder->imageLocation() == DslrImageObject::LOC_LOCAL)
        folder->refresh();
}

void ImageGalleryScreen::refreshImages()
{
    if (!m_images)
        return;
    if (m_images->imageObjectType() == DslrImageObject::OBJ_STORE) {
        // The displayed picture is dropped only when the store's camera is found; with the camera
        // gone, it stays on display.
        if (DslrImageManager::findDevice(m_images->id()))
            setDisplayedImage(nullptr);
        // Put on show before refresh is called, so the view follows the store's progress from its
        // start.
        setImageProgress(m_images->progress());
    }
    m_images->refresh();
}

void ImageGalleryScreen::toggleFullScreen()
{
    if (ScreenManager* window = screenManager())
        window->toggleFullScreen();
}

void ImageGalleryScreen::closeImageGallery()
{
    if (m_bulkJob) {
        // Leaving waits for the job: it is told to stop after the object in
        // hand and the gallery goes when it has reported its end.
        m_closeWhenJobEnds = true;
        cancelBulkProgress();
        return;
    }
    // Leaving can take two steps: a gallery opened as a grid goes from a picture back to the grid,
    // and only then to the camera screen. One opened on a picture leaves from it at once.
    if (m_galleryMode == m_startGalleryMode) {
        openCameraScreen();
        return;
    }
    setGalleryMode(m_startGalleryMode);
}

void ImageGalleryScreen::openCameraScreen()
{
    ScreenManager* window = screenManager();
    if (!window)
        return;
    window->openScreen(new DeviceScreen(window));
}

// ---------------------------------------------------------------- buttons

void ImageGalleryScreen::onButtonPressed(DslrButtonModel* btn)
{
    if (!btn)
        return;
    const int type = btn->buttonType();
    switch (type) {
    case GB_SELECT:
        setIsImageSelection(!m_isImageSelection);
        break;
    case GB_DOWNLOAD:
        // The conditions are checked here as well as on the button, because the selection may be
        // empty while the button is enabled.
        if (m_images && !m_isCameraGone && m_images->selectionCount() >= 1 && m_images->imageLocation() == DslrImageObject::LOC_CAMERA)
            askQuestion(QStringLiteral("Download 1 image from camera"), QStringLiteral("Download %1 images from camera"),
                        SLOT(onDownloadMessageResult(MessageModel*, int)));
        break;
    case GB_REFRESH:
        refreshImages();
        break;
    case GB_FILTER_ALL:
    case GB_FILTER_JPG:
    case GB_FILTER_RAW:
        if (m_images) {
            // The filter is the button's distance from GB_FILTER_ALL, so the three button types
            // must follow one another in the same order as the filter values.
            m_images->setImageFilter(type - GB_FILTER_ALL);
            updateFilterButtons();
        }
        break;
    case GB_DELETE:
        // Stricter than the camera being gone: a History's pictures may still be deleted without
        // their camera.
        if (m_images && !isCardOfGoneCamera() && m_images->selectionCount() >= 1)
            askQuestion(QStringLiteral("Delete 1 image"), QStringLiteral("Delete %1 images"),
                        SLOT(onDeleteMessageResult(MessageModel*, int)));
        break;
    case GB_SELECT_ALL:
    case GB_INVERT_SELECTION:
    case GB_CLEAR_SELECTION:
    case GB_SELECT_JPG:
    case GB_SELECT_RAW:
    case GB_SELECT_MOV:
    case GB_SELECT_LOCKED:
        // The menu closes before the command runs, even when there is no folder to select in.
        setIsImageSelectionMenuVisible(false);
        selectionCommand(type);
        break;
    case GB_ROTATE:
        openDialog(new PropertyDialog(screenManager(), btn));
        break;
    default:
        break;
    }
}

void ImageGalleryScreen::selectionCommand(int buttonType)
{
    if (!m_images)
        return;
    switch (buttonType) {
    case GB_SELECT_ALL: m_images->selectByKind(DslrImageObject::SEL_ALL); break;
    case GB_CLEAR_SELECTION: m_images->clearSelection(); break;
    case GB_INVERT_SELECTION: m_images->invertSelection(); break;
    case GB_SELECT_JPG: m_images->selectByKind(DslrImageObject::SEL_JPG); break;
    case GB_SELECT_RAW: m_images->selectByKind(DslrImageObject::SEL_RAW); break;
    case GB_SELECT_MOV: m_images->selectByKind(DslrImageObject::SEL_MOVIE); break;
    case GB_SELECT_LOCKED: m_images->selectByKind(DslrImageObject::SEL_LOCKED); break;
    default: break;
    }
}

void ImageGalleryScreen::askQuestion(const QString& one, const QString& many, const char* slot)
{
    // A job that runs (or a close that waits for one) asks nothing new.
    if (m_bulkJob || m_closeWhenJobEnds)
        return;
    // Both callers have checked that there is a folder with at least one picture selected;
    // `m_images` is not checked again here.
    const int count = m_images->selectionCount();
    // The wording is fixed now: one selected picture uses `one` as it stands, three turn "Delete
    // %1 images" into "Delete 3 images".
    MessageModel* message = MessageModel::createMessage(count == 1 ? one : many.arg(count),
                                                        MSG_NO | MSG_YES, true, 0);
    // The slot comes as text from SLOT(), so it is matched by name at run time; renaming a result
    // handler compiles but breaks this connection.
    connect(message, SIGNAL(messageResult(MessageModel*, int)), this, slot);
    // With no window to display it, no answer would ever come, so the message is deleted instead.
    if (ScreenManager* window = screenManager())
        window->displayMessage(message);
    else
        message->deleteLater();
}

void ImageGalleryScreen::onButtonLongPressed(DslrButtonModel* btn)
{
    if (!btn)
        return;
    if (btn->buttonType() == GB_SELECT) {
        if (!m_isImageSelection)
            setIsImageSelection(true);
        // A long press on the select button opens the menu and leaves selection mode on, while a
        // short press toggles the mode.
        setIsImageSelectionMenuVisible(true);
    } else if (btn->buttonType() == GB_ROTATE) {
        // Changes only whether the rotation is kept, not the rotation itself; the button's mark
        // shows it, and the destructor saves it.
        g_imgRotateKeep = !g_imgRotateKeep;
        btn->setIsChecked(g_imgRotateKeep);
    }
}

void ImageGalleryScreen::onButtonItemIndexChanged(DslrButtonModel* btn, int index)
{
    // An index equal to the current mode is what the button reports after the model itself set it;
    // stopping here avoids a needless second signal.
    if (!btn || btn->buttonType() != GB_ROTATE || index == g_imgRotationMode)
        return;
    g_imgRotationMode = index;
    btn->setItemIndex(index);
    emit imgRotationModeChanged();
}

void ImageGalleryScreen::onDeleteMessageResult(MessageModel* message, int result)
{
    // Disconnected first, so that one question can start at most one job.
    if (message)
        disconnect(message, nullptr, this, nullptr);
    // The flag picks the job: false deletes the selection, true downloads it.
    if (result == MSG_YES)
        startBulkJob(false);
}

void ImageGalleryScreen::onDownloadMessageResult(MessageModel* message, int result)
{
    if (message)
        disconnect(message, nullptr, this, nullptr);
    // An answer without the Yes bit starts nothing and leaves the selection as it was.
    if (result & MSG_YES)
        startBulkJob(true);
}
