#pragma once
// The generic PTP camera: what the Picture Transfer Protocol itself defines
// and every PTP driver (Nikon, Canon, Panasonic) shares on top of the
// vendor-independent device: the session, DeviceInfo and the description of
// every listed property, property writes, the storages and their objects,
// announcing objects to the image store, thumbnails, deletion and the chunked
// download into the image folder. Vendor decisions go to the driver through
// the hooks below, called at fixed points.
//
// On its own it is a usable standard camera (standard events from the USB
// interrupt endpoint, InitiateCapture, SetDevicePropValue); drivers replace
// what their camera does differently.
//
// Everything runs on the device thread except the jobs started with
// startJob (card listing at start, download after a capture), which run on
// the shared thread pool. A job never outlives its camera: stopJobs, called by
// the destructor, stops the transport (which fails every waiting command) and
// then joins the jobs. A driver whose jobs call its own overrides calls
// stopJobs() first thing in its own destructor, so no job runs into a
// half-destroyed driver.

#include "device/dslrdevicebase.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QVariant>
#include <QWaitCondition>

#include <atomic>
#include <functional>

class DslrBuffer;
class DslrImageObject;
class DslrImageProgress;
class DslrThumb;
class PtpCommand;
class PtpDeviceInfo;
class PtpObjectInfo;
class PtpProperty;
class PtpStorageInfo;

class PtpDeviceBase : public DslrDeviceBase
{
    Q_OBJECT
public:
    // Response codes this layer answers or tests.
    static constexpr quint16 ResponseUndefined = 0x2000;
    static constexpr quint16 ResponseOk = 0x2001;
    static constexpr quint16 ResponseNotCarried = 0x200F;
    static constexpr quint16 ResponseStoreNotAvailable = 0x2013;
    static constexpr quint16 ResponseDeviceBusy = 0x2019;
    static constexpr quint16 ResponseSessionAlreadyOpen = 0x201E;

    // Objects are read in pieces of this size and written as they come.
    static constexpr quint32 DownloadChunkSize = 0x100000;

    // Waiting out a camera that answers Device Busy: one retry per interval,
    // at most BusyWaitMaxPolls retries and at most busyWaitTimeout() ms
    // (BusyWaitTimeoutMs unless changed); the wait ends at once when the
    // transport stops or the camera closes.
    static constexpr int BusyWaitIntervalMs = 50;
    static constexpr int BusyWaitTimeoutMs = 10000;
    static constexpr int BusyWaitMaxPolls = 400;

    // How many events one poll takes from the interrupt endpoint at most, so
    // that a chattering camera cannot hold the device thread.
    static constexpr int MaxEventsPerPoll = 4;

    explicit PtpDeviceBase(DslrCommunicatorBase* communicator, QObject* parent = nullptr);
    ~PtpDeviceBase() override;

    // ---- Driver interface of the vendor-independent device ----
    bool isOperationSupported(quint16 operationCode) const override;
    QString lrTimelapseRequirements() const override;
    // The standard FNumber property counts hundredths (560 is f/5.6); a
    // driver whose aperture property counts otherwise reads its own.
    double apertureToFNumber(const QVariant& value) const override;
    double fNumber() const override;

    // ---- Object formats ----
    // Shown in the image store (announceObject).
    static bool isAnnouncedFormat(quint16 format);
    // Downloaded from the gallery (downloadToSaveFolder).
    static bool isGalleryFormat(quint16 format);
    // Whose thumbnail the camera is asked for (loadThumbnail).
    static bool isThumbnailFormat(quint16 format);
    // Whether the first bytes of the object's file may carry an orientation
    // the EXIF reader reads (a JPEG, a raw file built on TIFF), by its
    // format or else by the extension of its name; a name not known asks.
    static bool headMayTellOrientation(quint16 format, const QString& fileName);

    // ---- Transport ----
    // Runs one command on the camera's transport; false without a transport
    // or when the transaction could not be carried out.
    bool execute(PtpCommand* command) const;
    // execute and an OK response.
    bool executeOk(PtpCommand* command) const;
    // executeOk and a dataset holding more than its header: the caller owns
    // the returned buffer; null for anything less.
    DslrBuffer* executeForData(PtpCommand* command) const;
    // executeForData for a live-view frame request: when it brings no
    // frame, the live view is told why (noteLvFrameFailed), and the answer
    // `notInLiveview` (0: none) counts as the camera saying it is not in
    // live view (noteLvFrameRefused).
    DslrBuffer* executeForLvFrame(PtpCommand* command, quint16 notInLiveview);
    // Sends a command without parameters; its response code, 0 when it was
    // not carried out.
    quint16 sendOperation(quint16 operationCode, const QList<quint32>& params = {});
    bool isTransportReady() const;

    // ---- Session and DeviceInfo ----
    // The part of the initialisation after OpenSession; also run again when
    // a relay client leaves.
    bool initializeSession();
    PtpDeviceInfo* deviceInfo() const { return m_deviceInfo; }
    // The relay server calls it when its client leaves: the camera's state is
    // read afresh, then the local event poll resumes. Re-posts itself to the
    // device thread.
    Q_INVOKABLE void proxyModeEnded();

    // ---- Properties ----
    // The property of that code, or null when the camera has none (looked up
    // under the property-table mutex).
    PtpProperty* ptpProperty(quint16 code) const;
    // One GetDevicePropDesc per code of the DeviceInfo list, in list order.
    void readPropertyDescriptions();
    void refreshPropertyDescription(quint16 code);
    // A dataset of 12 bytes or fewer (header only) is ignored; otherwise the
    // property is made when missing, filled, and propertyUpdated is called.
    void applyPropertyDescription(quint16 code, DslrBuffer* dataIn);
    PtpProperty* refreshPropertyValue(quint16 code);
    // GetDevicePropValue into the property; returns the same property.
    PtpProperty* readPropertyValue(PtpProperty* property);
    // The driver's setDevicePropValue, or 0x200F without sending anything
    // when the transport is not ready.
    quint16 writePropertyValue(quint16 code, const QVariant& value, bool update, quint16 subCode = 0);

    // ---- Storages and objects ----
    void registerStorages();
    // The entry of the storage's physical number, made when missing and
    // refreshed from the camera (an id without logical part clears it).
    PtpStorageInfo* storageInfo(quint32 storageId);
    // The entry of a physical number, or null; under the storage-table lock.
    PtpStorageInfo* storage(quint16 physicalId) const;
    // The full ids of every entry, under the storage-table lock.
    QList<quint32> storageIds() const;
    void listStorageObjects(quint32 storageId, DslrImageObject* progressObject);
    // GetObjectHandles (storage id only); appends to handles.
    bool getObjectHandles(quint32 storageId, QList<quint32>& handles);
    // A new ObjectInfo owned by the caller, or null when the camera did not
    // give one (sent with priority).
    PtpObjectInfo* getObjectInfo(quint32 handle);
    bool announceObject(PtpObjectInfo* object, bool isNew);
    bool announceNewObject(PtpObjectInfo* object);
    void refreshObjectInfo(quint32 handle);
    // True when the same name was the last one seen for the format; the name
    // is remembered otherwise.
    bool isRepeatedObject(quint16 format, const QString& fileName);

    // ---- Downloads, thumbnails, history ----
    // The response code of the transfer (0 when it was not carried out).
    // `path` is the path wished for; the picture goes there, or under a free
    // name beside it when the name is taken (never over a file already
    // there), and `savedPath` tells where, empty when nothing was saved. A
    // picture that cannot be saved in the folder is told to the user.
    // With `onSaved` the picture is named and flushed to the disk off the
    // transfer path, batched with the pictures after it (SaveFlusher):
    // `savedPath` stays empty, and `onSaved` runs on the camera's thread
    // with the final path once the picture is on the disk (never when it
    // could not be saved); `onNotSaved` then runs instead, at once or after
    // the flush, with whether the folder refused the picture as a whole.
    // `makeThumbnail`: the saved picture's local thumbnail is made from its
    // file, off this thread (nothing more is asked of the camera for it).
    using SavedCall = std::function<void(const QString& path)>;
    using NotSavedCall = std::function<void(bool folderRefused)>;
    quint16 downloadObject(PtpObjectInfo* object, const QString& path, quint32 chunkSize, bool makeThumbnail,
                           bool noFastTransfer, DslrImageProgress* progress, QString* savedPath,
                           const SavedCall& onSaved = SavedCall(), const NotSavedCall& onNotSaved = NotSavedCall());
    // The local path of a finished gallery download, empty otherwise.
    QString downloadToSaveFolder(PtpObjectInfo* object, DslrImageProgress* progress);
    // Where a gallery download of `object` goes; empty (and told) when the
    // camera's name gives none.
    QString galleryPath(PtpObjectInfo* object);
    // A frame the exposure-ramping engine asked for: downloaded into the
    // engine's private folder under the camera's name (never beside the
    // user's pictures) and handed to the engine, which deletes it. The path
    // handed over, or empty when there was no engine or usable name or the
    // download failed (nothing stays behind then).
    QString downloadRampingSample(PtpObjectInfo* object, quint32 chunkSize);
    // A picture that exists only in the save folder (taken from the camera's
    // buffer memory, or pushed and not left on the card) is the user's frame:
    // the engine, which deletes what it analyses, is handed a copy in its own
    // folder. False when there was nothing to copy to or the copy failed.
    bool handRampingSampleCopy(const QString& savedPath, const QString& cameraName);
    // What a picture saved at `local` gets: the position, its thumbnail
    // (when asked for), the save folder's note that it takes pictures.
    void finishSavedPicture(const QString& local, bool makeThumbnail);
    // A file of the camera's picture `cameraName` that could not be written
    // at `path`: a ramping sample's loss is the engine's to tell, any other
    // is a picture not saved; `onCard` as isOnCard() said of it.
    void reportFileNotWritten(const QString& cameraName, const QString& path, const QString& reason,
                              bool folderRefused = false, bool onCard = false);
    // Whether the camera keeps `object` on a card: it lies in a storage with
    // a card in its slot (a picture in the buffer memory lies in none).
    static bool isOnCard(const PtpObjectInfo* object);
    // A release the camera refused with `response`: one it refused for want
    // of a card to record to (Store Not Available) is told to the user in
    // plain words, as nothing else on the screen says why no picture came.
    void tellReleaseRefused(quint16 response);
    // The camera's thumbnail of an object stored at `path`. On false,
    // `passing` says whether asking again may give it: the link was cut or
    // slow, the camera busy, the thumbnail could not be written here; not
    // when the camera has none to give or gave one that does not decode.
    bool loadThumbnail(quint32 handle, const QString& path, quint16 format, const QString& fileName = QString(),
                       bool* passing = nullptr);
    // Whether a thumbnail request that ended this way may succeed another
    // time: no answer at all (link cut, past its time, the transport
    // stopped), or an answer that says "not now".
    static bool thumbnailFailurePasses(const PtpCommand& command);
    // The EXIF orientation a JPEG thumbnail carries itself; 0 for none.
    static int thumbnailOrientation(const QByteArray& thumbnail);
    // The orientation of a picture still on the camera, from the first
    // bytes of its file (one small partial read); 0 when the camera cannot
    // say or the file carries none.
    int objectOrientation(quint32 handle, quint16 format, const QString& fileName);
    // A JPEG thumbnail is decoded and written; anything else must be a raw
    // 160 x 120 RGB image, rejected when shorter than that. A thumbnail
    // without an orientation of its own is turned by its picture's
    // (`pictureOrientation`, EXIF's 1 to 8, 0 when not known). False when
    // nothing was written.
    // `writeFailed`, when given, is set when the thumbnail decoded but could
    // not be written (the thumbnail folder's trouble).
    static bool saveThumbnail(DslrBuffer* dataIn, const QString& path, int pictureOrientation = 0,
                              bool* writeFailed = nullptr);
    void addHistoryImage(const QString& path);

    // ---- Waiting for a busy camera ----
    // Runs the command again while the camera answers Device Busy, within
    // the bounds above; a timeoutMs of 0 or more replaces busyWaitTimeout()
    // (a capture waits as long as its exposure). True when the last run was
    // carried out; the command then holds the camera's last answer.
    bool executeWhileBusy(PtpCommand* command, int intervalMs = BusyWaitIntervalMs, int timeoutMs = -1);
    // Polls deviceReadyOperation until its answer is not Device Busy; that
    // answer, or 0 when the last poll was not carried out.
    virtual quint16 waitDeviceReady(int intervalMs = BusyWaitIntervalMs, int timeoutMs = -1);
    int busyWaitTimeout() const { return m_busyWaitTimeoutMs.load(); }
    void setBusyWaitTimeout(int ms);

    // ---- Jobs on the shared thread pool ----
    // False (the job is dropped) once stopJobs has run.
    bool startJob(const std::function<void()>& job);
    // Stops the transport, refuses new jobs and waits for the running ones.
    void stopJobs();
    bool jobsStopped() const { return m_jobsStopped.load(); }
    int runningJobCount() const;

public Q_SLOTS:
    void onDownloadProgress(PtpObjectInfo* object, quint32 offset);

protected:
    // ---- The five every camera supplies, and the other device operations ----
    bool initializeDevice() override;
    void closeDeviceImpl() override;
    void pollEvents() override;
    bool setDslrPropertyValueImpl(DslrPropertyBase* property, const QVariant& value,
                                  quint16 subPropertyCode) override;
    // InitiateCapture, waiting out Device Busy; the end comes with the
    // camera's CaptureComplete event.
    bool performCaptureImpl(quint64 bulbTime, bool af, bool isIntervalCapture) override;
    bool setPropertyValueImpl(DslrPropertyBase* property, const QVariant& value, bool update,
                              quint16 subPropertyCode) override;
    void loadThumbImpl(DslrThumb* thumb) override;
    void refreshObjListImpl(DslrImageObject* object) override;
    void downloadImageObjectImpl(DslrImageObject* object) override;
    void downloadImageObjectBatchedImpl(DslrImageObject* object, const PictureDone& done) override;
    bool deleteImageImpl(DslrImageObject* object) override;

    // ---- The driver's hooks, in the order the drivers know them ----
    // After a property was made from its description, or its description or
    // value was read again.
    virtual void propertyUpdated(PtpProperty* property);
    // Right after OpenSession, before GetDeviceInfo.
    virtual void prepareSession();
    // After the property descriptions, before the camera is registered.
    virtual void deviceInfoReceived();
    // After the storages are registered.
    virtual void updateCapabilities();
    // At a normal close: give the camera back.
    virtual void leaveRemoteMode();
    virtual quint16 sendPropertyValue(PtpProperty* property, const QVariant& value, bool update,
                                      quint16 subCode);
    // Standard SetDevicePropValue (0x1016); update reads the description
    // back after a successful write.
    virtual quint16 setDevicePropValue(quint16 code, const QVariant& value, bool update, quint16 subCode);
    // Every 25 ms from the event poll.
    virtual void checkEvents();
    virtual void prepareStorageIdsCommand(PtpCommand* command);
    virtual void preparePartialDownload(PtpCommand* command, PtpObjectInfo* object, const QString& path,
                                        quint32 chunkSize, bool noFastTransfer);
    // False: the driver did not list them; the generic GetObjectHandles runs.
    virtual bool listObjectHandles(quint32 storageId, QList<quint32>& handles);

    // ---- Standard behaviour the drivers may replace ----
    // One standard event: ObjectAdded, DevicePropChanged, StoreAdded,
    // StoreRemoved, CaptureComplete.
    virtual void handleEvent(quint16 code, const QList<quint32>& params);
    // The query waitDeviceReady sends; the generic camera has no dedicated
    // one and asks for its storage list.
    virtual quint16 deviceReadyOperation() const;
    // A pool job after ObjectAdded: announce the object, download it into
    // the image folder and report the finished download.
    virtual void downloadNewObject(quint32 handle);

    // One event container from the USB interrupt endpoint; empty over other
    // transports or when none is pending.
    QByteArray readUsbEvent();
    // Registers one storage with the image store when it holds a card.
    void registerStorage(quint32 storageId);
    // On the thread pool: lists every card not listed yet.
    void loadCardObjects();

private:
    // Sleeps one interval of a busy wait; false when the wait must end.
    bool busyWaitStep(int intervalMs, qint64 deadline) const;

    mutable QMutex m_storageMutex;
    QHash<quint16, PtpStorageInfo*> m_storages;
    PtpDeviceInfo* m_deviceInfo = nullptr;
    QMutex m_objectNameMutex;
    QHash<quint16, QString> m_lastObjectNames;

    std::atomic<int> m_busyWaitTimeoutMs{BusyWaitTimeoutMs};

    mutable QMutex m_jobMutex;
    QWaitCondition m_jobsDone;
    int m_runningJobs = 0;
    std::atomic<bool> m_jobsStopped{false};
};
