#pragma once

#include "shell/uiscreenbase.h"

#include <QList>
#include <QMutex>
#include <QPointer>
#include <QQmlListProperty>
#include <QUuid>

#include <memory>

class DslrButtonModel;
class DslrDeviceBase;
class DslrImageObject;
class DslrImageProgress;
class GalleryJobFeed;
class MessageModel;
class ScreenManager;
struct GalleryBulkJob;

// The model of the gallery screen ("ImageGalleryScreen.qml"): browses the
// image tree one folder at a time in a thumbnail grid, opens one image or
// movie over the whole screen, keeps the selection of the shown folder, runs
// the bulk download and delete jobs, and holds the viewer's rotation, which
// every gallery of the run shares.
//
// The tree has no lock and lives on the GUI thread. A bulk job runs on the
// global thread pool with a copy of what it needs, taken on the GUI thread
// when it starts; every change it makes to the tree or to this model is
// posted back to the GUI thread.
class ImageGalleryScreen : public UiScreenBase
{
    Q_OBJECT
    Q_PROPERTY(DslrImageObject* images READ images WRITE setImages NOTIFY imagesChanged)
    Q_PROPERTY(DslrImageObject* displayedImage READ displayedImage WRITE setDisplayedImage NOTIFY displayedImageChanged)
    Q_PROPERTY(int galleryMode READ galleryMode WRITE setGalleryMode NOTIFY galleryModeChanged)
    Q_PROPERTY(bool isImageSelection READ isImageSelection WRITE setIsImageSelection NOTIFY isImageSelectionChanged)
    Q_PROPERTY(bool isImageSelectionMenuVisible READ isImageSelectionMenuVisible WRITE setIsImageSelectionMenuVisible
                   NOTIFY isImageSelectionMenuVisibleChanged)
    Q_PROPERTY(bool isBulkImageDownload READ isBulkImageDownload WRITE setIsBulkImageDownload
                   NOTIFY isBulkImageDownloadChanged)
    Q_PROPERTY(QObject* imageProgress READ imageProgress WRITE setImageProgress NOTIFY imageProgressChanged)
    Q_PROPERTY(QObject* bulkProgress READ bulkProgress NOTIFY bulkProgressChanged)
    Q_PROPERTY(QQmlListProperty<DslrButtonModel> galleryButtons READ galleryButtons NOTIFY galleryButtonsChanged)
    Q_PROPERTY(QQmlListProperty<DslrButtonModel> selectionButtons READ selectionButtons NOTIFY selectionButtonsChanged)
    Q_PROPERTY(int imgRotationMode READ imgRotationMode WRITE setImgRotationMode NOTIFY imgRotationModeChanged)
    // The folder shown is a camera's (its card or its History) and that
    // camera is no longer connected: nothing is offered of it.
    Q_PROPERTY(bool isCameraGone READ isCameraGone NOTIFY isCameraGoneChanged)

public:
    enum GalleryMode { GM_NONE = -1, GM_GRID = 0, GM_IMAGE = 1, GM_MOVIE = 2 };
    Q_ENUM(GalleryMode)

    enum GalleryButtonType {
        GB_SELECT = 2002,
        GB_DOWNLOAD = 2003,
        GB_REFRESH = 2004,
        GB_FILTER_ALL = 2005,
        GB_FILTER_JPG = 2006,
        GB_FILTER_RAW = 2007,
        GB_DELETE = 2009,
        GB_SELECT_ALL = 2011,
        GB_INVERT_SELECTION = 2012,
        GB_CLEAR_SELECTION = 2013,
        GB_SELECT_JPG = 2014,
        GB_SELECT_RAW = 2015,
        GB_SELECT_MOV = 2016,
        GB_SELECT_LOCKED = 2017,
        GB_ROTATE = 2018
    };
    Q_ENUM(GalleryButtonType)

    // `startObject` is the folder or image to open; null opens the local
    // images folder.
    ImageGalleryScreen(ScreenManager* screenManager, DslrImageObject* startObject);
    ~ImageGalleryScreen() override;

    int screenType() const override { return SCREEN_IMAGE_GALLERY; }

    DslrImageObject* images() const;
    void setImages(DslrImageObject* images);
    DslrImageObject* displayedImage() const;
    void setDisplayedImage(DslrImageObject* image);
    int galleryMode() const { return m_galleryMode; }
    void setGalleryMode(int mode);
    int startGalleryMode() const { return m_startGalleryMode; }
    bool isImageSelection() const { return m_isImageSelection; }
    void setIsImageSelection(bool value);
    bool isImageSelectionMenuVisible() const { return m_isImageSelectionMenuVisible; }
    void setIsImageSelectionMenuVisible(bool value);
    bool isBulkImageDownload() const { return m_isBulkImageDownload; }
    void setIsBulkImageDownload(bool value);
    QObject* imageProgress() const;
    void setImageProgress(QObject* progress);
    QObject* bulkProgress() const;
    QQmlListProperty<DslrButtonModel> galleryButtons();
    QQmlListProperty<DslrButtonModel> selectionButtons();
    int imgRotationMode() const;
    void setImgRotationMode(int mode);
    bool isCameraGone() const { return m_isCameraGone; }

    // The process-wide rotation values every gallery of the run shares.
    static bool imgRotateKeep();
    static void setImgRotateKeep(bool keep);
    static void resetProcessRotation();

    DslrImageObject* pendingImage() const;
    DslrImageObject* selectionAnchor() const;
    // A bulk job has been started and has not yet reported its end.
    bool isBulkJobRunning() const;
    // The running job was asked to stop after the picture in hand.
    bool isBulkCancelRequested();
    const QList<DslrButtonModel*>& galleryButtonList() const { return m_galleryButtons; }
    const QList<DslrButtonModel*>& selectionButtonList() const { return m_selectionButtons; }

    Q_INVOKABLE DslrButtonModel* filterAllBtn() const;
    Q_INVOKABLE DslrButtonModel* filterJpgBtn() const;
    Q_INVOKABLE DslrButtonModel* filterRawBtn() const;
    Q_INVOKABLE DslrButtonModel* imgRotateBtn() const;
    Q_INVOKABLE DslrButtonModel* shareBtn() const { return nullptr; }

    Q_INVOKABLE void closeImageGallery();
    Q_INVOKABLE void galleryItemClicked(DslrImageObject* obj, bool isShift);
    Q_INVOKABLE void galleryItemClicked(DslrImageObject* obj);
    Q_INVOKABLE void galleryItemLongClicked(DslrImageObject* obj);
    Q_INVOKABLE void moveToFolder(DslrImageObject* folder);
    Q_INVOKABLE void refreshImages();
    Q_INVOKABLE void toggleFullScreen();
    Q_INVOKABLE void nextImage();
    Q_INVOKABLE void previousImage();
    Q_INVOKABLE void cancelBulkProgress();

    void onButtonPressed(DslrButtonModel* btn) override;
    void onButtonLongPressed(DslrButtonModel* btn) override;
    void onButtonItemIndexChanged(DslrButtonModel* btn, int index) override;
    void uiLoaded() override;

public Q_SLOTS:
    void onProgressFinished();
    void onDeleteMessageResult(MessageModel* message, int result);
    void onDownloadMessageResult(MessageModel* message, int result);

Q_SIGNALS:
    void imagesChanged();
    void displayedImageChanged();
    void prepareGallery();
    void redrawGallery();
    void galleryModeChanged();
    void imageProgressChanged();
    void bulkProgressChanged();
    void isBulkImageDownloadChanged();
    void galleryButtonsChanged();
    void selectionButtonsChanged();
    void isImageSelectionChanged();
    void isImageSelectionMenuVisibleChanged();
    void imgRotationModeChanged();
    void isCameraGoneChanged();
    // A bulk job has ended and its changes have reached the tree.
    void bulkJobFinished();

private:
    friend struct GalleryBulkJob;

    void applyRotationReset(bool notify);
    void displayImage(DslrImageObject* obj);
    void showOrDownloadImage(DslrImageObject* obj);
    void downloadImage(DslrImageObject* obj);
    void releasePendingImage();
    void updateFilterButtons();
    // The download and delete buttons: download shown only for a camera's
    // folder, both offered only while that camera is connected.
    void updateCameraButtons();
    // Follows the camera of the folder shown, for as long as it is shown.
    void followFolderCamera();
    void setIsCameraGone(bool gone);
    // The folder shown is the card of a camera that is gone: nothing of it
    // can be deleted.
    bool isCardOfGoneCamera() const;
    void selectionCommand(int buttonType);
    // Asks a yes/no question about the checked entries: `one` when a single
    // entry is checked, else `many` with the count for %1.
    void askQuestion(const QString& one, const QString& many, const char* slot);
    void readSettings();
    void saveSettings();
    void openCameraScreen();

    // Bulk jobs (imagegalleryscreenbulk.cpp)
    bool startBulkJob(bool download);
    void onBulkJobEnded();
    void waitForBulkJob();

    static int listCount(QQmlListProperty<DslrButtonModel>* list);
    static DslrButtonModel* listAt(QQmlListProperty<DslrButtonModel>* list, int index);

    // Nodes are not owned: the image manager owns the tree and may drop them.
    QPointer<DslrImageObject> m_images;
    QPointer<DslrImageObject> m_displayedImage;
    QPointer<DslrImageObject> m_pendingImage;
    QPointer<DslrImageObject> m_selectionAnchor;
    int m_startGalleryMode = GM_NONE;
    int m_galleryMode = GM_NONE;
    bool m_isImageSelection = false;
    bool m_isImageSelectionMenuVisible = false;
    bool m_isBulkImageDownload = false;
    QPointer<DslrImageProgress> m_imageProgress;
    DslrImageProgress* m_bulkProgress = nullptr;
    // Carries a running job's changes to the tree and to this model.
    GalleryJobFeed* m_bulkFeed = nullptr;
    QList<DslrButtonModel*> m_galleryButtons;
    QList<DslrButtonModel*> m_selectionButtons;
    QMutex m_bulkMutex;
    bool m_bulkCancelRequested = false;

    // The camera of the folder shown, and what hears of its going.
    QPointer<DslrDeviceBase> m_folderCamera;
    QObject* m_folderCameraWatch = nullptr;
    bool m_isCameraGone = false;
    // A download that ended short as its camera failed, told when that
    // camera closes (ImageGalleryScreen::followFolderCamera); one the camera
    // left unanswered also on its own, once the camera has had the time to
    // be declared lost and stayed (tellStopOfCameraThatStayed).
    struct StopToTell
    {
        bool pending = false;
        QString cameraName;
        int saved = 0;
        int remaining = 0;
        bool unanswered = false;
    };
    StopToTell m_stopToTellOnClose;
    void tellStopOfCameraThatStayed();
    // The camera a download for display waits on.
    QPointer<DslrDeviceBase> m_pendingDevice;
    // The running bulk job's shared state; null when none runs.
    std::shared_ptr<GalleryBulkJob> m_bulkJob;
    // Leaving was asked for while a bulk job ran: it happens when the job ends.
    bool m_closeWhenJobEnds = false;
};
