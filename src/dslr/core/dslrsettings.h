#pragma once

#include <QMutex>
#include <QObject>
#include <QString>

class QSettings;
class QVariant;

// The application's persistent options. Every option lives in a member and is
// mirrored in the per-user INI file: reads never touch the file, and every
// accepted change is written through at once.
//
// The store lives on the GUI thread, but camera threads and download jobs read
// options and advance the image counter. Text options are returned as copies
// taken under a lock, and every access to the settings file is serialised by
// one lock, so a download advancing the counter never interleaves with the
// GUI thread writing another option.
class DslrSettings : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool fullScreen READ fullScreen WRITE setFullScreen NOTIFY fullScreenChanged)
    Q_PROPERTY(bool useAndroidUsb READ useAndroidUsb WRITE setUseAndroidUsb NOTIFY useAndroidUsbChanged)
    Q_PROPERTY(bool keepScreenOn READ keepScreenOn WRITE setKeepScreenOn NOTIFY keepScreenOnChanged)
    Q_PROPERTY(float scaleFactor READ scaleFactor WRITE setScaleFactor NOTIFY scaleFactorChanged)
    Q_PROPERTY(QString savePath READ savePath WRITE setSavePath NOTIFY savePathChanged)
    Q_PROPERTY(QString imagePrefix READ imagePrefix WRITE setImagePrefix NOTIFY imagePrefixChanged)
    Q_PROPERTY(int imageNumber READ imageNumber WRITE setImageNumber NOTIFY imageNumberChanged)
    Q_PROPERTY(bool deleteLocalThumbs READ deleteLocalThumbs WRITE setDeleteLocalThumbs NOTIFY deleteLocalThumbsChanged)
    Q_PROPERTY(bool deleteSdCardThumbs READ deleteSdCardThumbs WRITE setDeleteSdCardThumbs NOTIFY deleteSdCardThumbsChanged)
    Q_PROPERTY(bool connectionSharing READ connectionSharing WRITE setConnectionSharing NOTIFY connectionSharingChanged)
    Q_PROPERTY(bool loadSdCardImages READ loadSdCardImages WRITE setLoadSdCardImages NOTIFY loadSdCardImagesChanged)
    Q_PROPERTY(QString lastOpenWrtIp READ lastOpenWrtIp WRITE setLastOpenWrtIp NOTIFY lastOpenWrtIpChanged)
    Q_PROPERTY(QString lastWifiIp READ lastWifiIp WRITE setLastWifiIp NOTIFY lastWifiIpChanged)
    Q_PROPERTY(QString lastYunAddress READ lastYunAddress WRITE setLastYunAddress NOTIFY lastYunAddressChanged)
    Q_PROPERTY(bool liveViewAFAfterFocus READ liveViewAFAfterFocus WRITE setLiveViewAFAfterFocus NOTIFY liveViewAFAfterFocusChanged)
    Q_PROPERTY(bool liveViewAutoStart READ liveViewAutoStart WRITE setLiveViewAutoStart NOTIFY liveViewAutoStartChanged)
    Q_PROPERTY(bool liveViewRecordVideo READ liveViewRecordVideo WRITE setLiveViewRecordVideo NOTIFY liveViewRecordVideoChanged)
    Q_PROPERTY(bool showCaptureHistory READ showCaptureHistory WRITE setShowCaptureHistory NOTIFY showCaptureHistoryChanged)
    Q_PROPERTY(bool imageReview READ imageReview WRITE setImageReview NOTIFY imageReviewChanged)
    Q_PROPERTY(bool restoreNikonHdr READ restoreNikonHdr WRITE setRestoreNikonHdr NOTIFY restoreNikonHdrChanged)
    Q_PROPERTY(bool imageAddGpsInfo READ imageAddGpsInfo WRITE setImageAddGpsInfo NOTIFY imageAddGpsInfoChanged)
    Q_PROPERTY(bool iosSaveToPhotos READ iosSaveToPhotos WRITE setIosSaveToPhotos NOTIFY iosSaveToPhotosChanged)
    Q_PROPERTY(bool connectionLossAudioNotification READ connectionLossAudioNotification WRITE setConnectionLossAudioNotification NOTIFY connectionLossAudioNotificationChanged)
    Q_PROPERTY(bool connectAll READ connectAll WRITE setConnectAll NOTIFY connectAllChanged)
    Q_PROPERTY(bool syncDslrTime READ syncDslrTime WRITE setSyncDslrTime NOTIFY syncDslrTimeChanged)
    Q_PROPERTY(bool useNikonHighSpeed READ useNikonHighSpeed WRITE setUseNikonHighSpeed NOTIFY useNikonHighSpeedChanged)
    Q_PROPERTY(int brightness READ brightness WRITE setBrightness NOTIFY brightnessChanged)

public:
    explicit DslrSettings(QObject* parent = nullptr);
    ~DslrSettings() override;

    static DslrSettings* instance();

    // The per-user INI file of the application's organisation and name, the
    // one QSettings' user scope names ("<config>/<organisation>/<name>.ini").
    static QString settingsFilePath();

    // The address last used for a Yun relay, without any user information:
    // the program never writes a credential into the settings file.
    static QString defaultYunAddress();
    // Scale factors outside this range make the window unusable; 0 means
    // "not chosen yet, compute it from the screen".
    static constexpr float minScaleFactor = 0.5f;
    static constexpr float maxScaleFactor = 4.0f;

    // Fixes the default image folder and the thumbnail folder, creates them,
    // then loads the file (writing every missing key with its default).
    // Called once by the window, on the GUI thread.
    void initialize();

    QString thumbsFolder() const;
    // Returns the counter; with `advance` the stored counter moves on by one
    // in the same step, so two downloads never get the same number.
    int nextImageNumber(bool advance);
    // Creates the folder with all missing parents when it does not exist.
    void ensureFolder(const QString& path);
    // Removes the files and sub-folders of a folder; hidden entries and
    // symbolic links stay, and so does the folder itself. No link is
    // followed at any level; a folder that is a link is left alone.
    void clearFolder(const QString& path);
    // Removes the thumbnails the image store made (one folder per camera,
    // named by its id) and nothing else; a link is never followed.
    void clearThumbsFolder();
    // The names the image store gives the thumbnail folders and files. A
    // thumbnail is named by the 32-bit Qt hash (seed 0) of its image's file
    // name as eight lower-case hex digits plus ".jpg"; only the name enters
    // the hash, never a folder, so a name from a camera can not choose a
    // path. It is written first under thumbnailPartPath and then renamed,
    // so a view never reads half a thumbnail.
    static QString thumbnailFileName(const QString& imageFileName);
    static QString thumbnailPartPath(const QString& thumbnailPath);
    static bool isThumbnailFolderName(const QString& name);
    static bool isThumbnailFileName(const QString& name);

    bool fullScreen() const;
    bool useAndroidUsb() const;
    bool keepScreenOn() const;
    float scaleFactor() const;
    QString savePath();
    QString imagePrefix() const;
    int imageNumber() const;
    bool deleteLocalThumbs() const;
    bool deleteSdCardThumbs() const;
    bool connectionSharing() const;
    bool loadSdCardImages() const;
    QString lastOpenWrtIp() const;
    QString lastWifiIp() const;
    QString lastYunAddress() const;
    bool liveViewAFAfterFocus() const;
    bool liveViewAutoStart() const;
    bool liveViewRecordVideo() const;
    bool showCaptureHistory() const;
    bool imageReview() const;
    bool restoreNikonHdr() const;
    bool imageAddGpsInfo() const;
    bool iosSaveToPhotos() const;
    bool connectionLossAudioNotification() const;
    bool connectAll() const;
    bool syncDslrTime() const;
    bool useNikonHighSpeed() const;
    int brightness() const;

public slots:
    void setFullScreen(bool value);
    void setUseAndroidUsb(bool value);
    void setKeepScreenOn(bool value);
    void setScaleFactor(float value);
    void setSavePath(const QString& path);
    void setImagePrefix(const QString& value);
    void setImageNumber(int value);
    void setDeleteLocalThumbs(bool value);
    void setDeleteSdCardThumbs(bool value);
    void setConnectionSharing(bool value);
    void setLoadSdCardImages(bool value);
    void setLastOpenWrtIp(const QString& value);
    void setLastWifiIp(const QString& value);
    void setLastYunAddress(const QString& value);
    void setLiveViewAFAfterFocus(bool value);
    void setLiveViewAutoStart(bool value);
    void setLiveViewRecordVideo(bool value);
    void setShowCaptureHistory(bool value);
    void setImageReview(bool value);
    void setRestoreNikonHdr(bool value);
    void setImageAddGpsInfo(bool value);
    void setIosSaveToPhotos(bool value);
    void setConnectionLossAudioNotification(bool value);
    void setConnectAll(bool value);
    void setSyncDslrTime(bool value);
    void setUseNikonHighSpeed(bool value);
    void setBrightness(int value);

signals:
    void fullScreenChanged();
    void useAndroidUsbChanged();
    void keepScreenOnChanged();
    void scaleFactorChanged();
    void savePathChanged();
    void imagePrefixChanged();
    void imageNumberChanged();
    void deleteLocalThumbsChanged();
    void deleteSdCardThumbsChanged();
    void connectionSharingChanged();
    void loadSdCardImagesChanged();
    void lastOpenWrtIpChanged();
    void lastWifiIpChanged();
    void lastYunAddressChanged();
    void liveViewAFAfterFocusChanged();
    void liveViewAutoStartChanged();
    void liveViewRecordVideoChanged();
    void showCaptureHistoryChanged();
    void imageReviewChanged();
    void restoreNikonHdrChanged();
    void imageAddGpsInfoChanged();
    void iosSaveToPhotosChanged();
    void connectionLossAudioNotificationChanged();
    void connectAllChanged();
    void syncDslrTimeChanged();
    void useNikonHighSpeedChanged();
    void brightnessChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

public:
    // What the store makes of what stands at its file's path.
    enum class FileVerdict {
        Usable,           // missing, or a regular file QSettings can read whole
        KeptAside,        // could not be read whole; renamed, the path is free now
        CannotKeepAside,  // could not be read whole, nor renamed
        LeftAlone,        // not a file the store may read or write
    };

private:
    static float saneScaleFactor(double value);

    // Decides, before QSettings sees the file, whether the store may use it:
    // a file that cannot be read whole is kept aside and the store starts
    // from the defaults; anything but a regular file is left alone and
    // nothing is stored. Returns whether the file may be used.
    bool admitSettingsFile();
    // Examines the file and says in the log what became of it; a file the
    // store may no longer write marks the store refused. `whileRunning`
    // words the log for a file changed behind the store's back.
    FileVerdict judgeSettingsFile(bool whileRunning);
    // Writes the pending changes, unless what stands at the path is no
    // longer a file the store may write. Takes the counter and file locks.
    bool syncFile();
    bool syncFileLocked();
    // Every stored option written again, into a file that had to be replaced.
    void rewriteAllOptionsLocked();

    void loadSettings(const QString& imageFolder);
    // Reads `key` ("Group/Key") into the member, or writes the member's value
    // when the file lacks the key. Called only from initialize().
    template <class T>
    void loadValue(const QString& key, T& member);
    // The same for a switch that opens the program to the network: only a
    // stored true (as the store writes it) turns it on, never any other text.
    void loadStrictBool(const QString& key, bool& member);
    QVariant storedValue(const QString& key, bool* present);
    void writeValue(const QString& key, const QVariant& value);

    // Compares and stores under the value lock and writes the file under the
    // file lock; returns whether the option changed.
    template <typename T>
    bool storeValue(T& member, const T& value, const QString& key);
    bool readBool(const bool& member) const;
    QString readString(const QString& member) const;

    // Null when the file at the path may not be used: the options then live
    // only in memory for this session.
    QSettings* m_settings = nullptr;
    QString m_filePath;
    QByteArray m_fileIdentity;  // the file as the store last saw or wrote it
    bool m_fileRefused = false; // once logged, refused until the store ends
    QString m_thumbsFolder;
    bool m_fullScreen = false;
    bool m_useAndroidUsb = true;
    bool m_keepScreenOn = false;
    float m_scaleFactor = 0.0f;
    QString m_savePath;
    QString m_imagePrefix = QStringLiteral("Dslr");
    int m_imageNumber = 1;
    bool m_deleteLocalThumbs = true;
    bool m_deleteSdCardThumbs = true;
    bool m_connectionSharing = false;
    bool m_loadSdCardImages = false;
    QString m_lastOpenWrtIp = QStringLiteral("192.168.1.1");
    QString m_lastWifiIp = QStringLiteral("192.168.1.1");
    QString m_lastYunAddress = defaultYunAddress();
    bool m_liveViewAFAfterFocus = false;
    bool m_liveViewAutoStart = false;
    bool m_liveViewRecordVideo = false;
    bool m_showCaptureHistory = true;
    bool m_imageReview = true;
    bool m_imageAddGpsInfo = false;
    bool m_iosSaveToPhotos = true;
    bool m_connectionLossAudioNotification = false;
    bool m_connectAll = false;
    bool m_syncDslrTime = false;
    bool m_useNikonHighSpeed = true;
    bool m_restoreNikonHdr = false;

    // Lock order: counter, then file, then values. The folder lock is taken alone.
    QMutex m_folderMutex;
    mutable QMutex m_counterMutex;  // m_imageNumber and its read-and-advance
    QMutex m_fileMutex;             // every call on m_settings
    mutable QMutex m_valueMutex;    // every other option member
};
