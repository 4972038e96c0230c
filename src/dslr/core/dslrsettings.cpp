#include "core/dslrsettings.h"

#include "core/dslrfoldersweep.h"
#include "core/dslrinicheck.h"
#include "core/folderdiskrecord.h"
#include "core/dslruserfile.h"
#include "core/singleton.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QUuid>

#include <climits>
#include <cmath>

namespace {

Q_LOGGING_CATEGORY(lcSettings, "lq.settings")

const QString kFullScreen = QStringLiteral("General/FullScreen");
const QString kUseAndroidUsb = QStringLiteral("General/UseAndroidUsb");
const QString kKeepScreenOn = QStringLiteral("General/KeepScreenOn");
const QString kScaleFactor = QStringLiteral("General/ScaleFactor");
const QString kConnectAll = QStringLiteral("General/ConnectAll");
const QString kSyncDslrTime = QStringLiteral("General/SyncDslrTime");
const QString kShowCaptureHistory = QStringLiteral("Capture/ShowCaptureHistory");
const QString kImageReview = QStringLiteral("Capture/ImageReview");
const QString kRestoreNikonCapture = QStringLiteral("Capture/RestoreNikonCapture");
const QString kConnectionLossNotification = QStringLiteral("Connection/ConnectionLossNotification");
const QString kLastOpenWrtIp = QStringLiteral("Connection/LastOpenWrtIp");
const QString kLastWifiIp = QStringLiteral("Connection/LastWifiIp");
const QString kLastYunAddress = QStringLiteral("Connection/LastYunAddress");
const QString kConnectionSharing = QStringLiteral("Network/ConnectionSharing");
const QString kAutoStart = QStringLiteral("LiveView/AutoStart");
const QString kAfAfterMove = QStringLiteral("LiveView/AfAfterMove");
const QString kRecordVideo = QStringLiteral("LiveView/RecordVideo");
const QString kSaveLocation = QStringLiteral("Image/SaveLocation");
const QString kDeleteLocalThumbs = QStringLiteral("Image/DeleteLocalThumbsOnExit");
const QString kDeleteSdCardThumbs = QStringLiteral("Image/DeleteSdCardThumbsOnExit");
const QString kImagePrefix = QStringLiteral("Image/ImagePrefix");
const QString kImageCounter = QStringLiteral("Image/ImageCounter");
const QString kLoadImagesOnSdCard = QStringLiteral("Image/LoadImagesOnSdCard");
const QString kIosSaveToPhotos = QStringLiteral("Image/IosSaveToPhotos");
const QString kAddGpsInfo = QStringLiteral("Image/AddGpsInfo");
const QString kNikonHighSpeed = QStringLiteral("Image/NikonHighSpeed");

const QString kFileScheme = QStringLiteral("file://");
const int kBrightness = 7;

// Every stored option by key and property, for writing them all again.
struct StoredOption
{
    const QString* key;
    const char* property;
};
const StoredOption kStoredOptions[] = {
    {&kFullScreen, "fullScreen"}, {&kUseAndroidUsb, "useAndroidUsb"}, {&kKeepScreenOn, "keepScreenOn"},
    {&kScaleFactor, "scaleFactor"}, {&kConnectAll, "connectAll"}, {&kSyncDslrTime, "syncDslrTime"},
    {&kShowCaptureHistory, "showCaptureHistory"}, {&kImageReview, "imageReview"},
    {&kRestoreNikonCapture, "restoreNikonHdr"},
    {&kConnectionLossNotification, "connectionLossAudioNotification"}, {&kLastOpenWrtIp, "lastOpenWrtIp"},
    {&kLastWifiIp, "lastWifiIp"}, {&kLastYunAddress, "lastYunAddress"},
    {&kConnectionSharing, "connectionSharing"}, {&kAutoStart, "liveViewAutoStart"},
    {&kAfAfterMove, "liveViewAFAfterFocus"}, {&kRecordVideo, "liveViewRecordVideo"},
    {&kSaveLocation, "savePath"}, {&kDeleteLocalThumbs, "deleteLocalThumbs"},
    {&kDeleteSdCardThumbs, "deleteSdCardThumbs"}, {&kImagePrefix, "imagePrefix"},
    {&kImageCounter, "imageNumber"}, {&kLoadImagesOnSdCard, "loadSdCardImages"},
    {&kIosSaveToPhotos, "iosSaveToPhotos"}, {&kAddGpsInfo, "imageAddGpsInfo"},
    {&kNikonHighSpeed, "useNikonHighSpeed"},
};

using FileVerdict = DslrSettings::FileVerdict;

// Looks at the settings file before QSettings does; one that cannot be read
// whole is moved aside. `reason` says why it was not usable, `aside` where
// it went.
FileVerdict examineSettingsFile(const QString& path, QString* reason, QString* aside)
{
    QByteArray bytes;
    switch (DslrUserFile::read(path, DslrUserFile::maxBytes, &bytes, reason)) {
    case DslrUserFile::ReadMissing:
        return FileVerdict::Usable;
    case DslrUserFile::ReadOk:
        if (DslrIniCheck::readableWhole(bytes, reason))
            return FileVerdict::Usable;
        break;
    case DslrUserFile::ReadTooLarge:
        break;
    case DslrUserFile::ReadRefused:
    case DslrUserFile::ReadFailed:
        return FileVerdict::LeftAlone;
    }
    *aside = DslrUserFile::keepAside(path);
    return aside->isEmpty() ? FileVerdict::CannotKeepAside : FileVerdict::KeptAside;
}

// QSettings writes the changes it still holds when it is destroyed. A
// settings object whose file was replaced by something the store must not
// write is parked here instead, so that write never happens; it is one
// object, once, in a session that has already lost its file.
QObject* parkedSettings()
{
    static QObject* holder = new QObject;
    return holder;
}

} // namespace

DslrSettings::DslrSettings(QObject* parent)
    : QObject(parent)
    , m_filePath(settingsFilePath())
{
    if (!admitSettingsFile())
        return;
    // Opened by its path rather than by scope: the user scope would also
    // read the organisation-wide and system-wide files, which this program
    // never writes and which the checks above have not seen.
    m_settings = new QSettings(m_filePath, QSettings::IniFormat, this);
    // QSettings writes its file from a posted event on this thread; that
    // write must not run while a download job is changing the counter.
    m_settings->installEventFilter(this);
}

DslrSettings::~DslrSettings()
{
    if (m_settings && !syncFile()) {
        m_settings->removeEventFilter(this);
        m_settings->setParent(parkedSettings());
        m_settings = nullptr;
    }
    SingletonHolder<DslrSettings>::forget(this);
}

QString DslrSettings::settingsFilePath()
{
    // The names QSettings falls back to when the application set none.
    QString organisation = QCoreApplication::organizationName();
    if (organisation.isEmpty())
        organisation = QStringLiteral("Unknown Organization");
    const QString application = QCoreApplication::applicationName();
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (application.isEmpty())
        return folder + QLatin1Char('/') + organisation + QStringLiteral(".ini");
    return folder + QLatin1Char('/') + organisation + QLatin1Char('/') + application + QStringLiteral(".ini");
}

bool DslrSettings::admitSettingsFile()
{
    judgeSettingsFile(false);
    if (m_fileRefused)
        return false;
    m_fileIdentity = DslrUserFile::identity(m_filePath);
    return true;
}

DslrSettings::FileVerdict DslrSettings::judgeSettingsFile(bool whileRunning)
{
    QString reason;
    QString aside;
    const FileVerdict verdict = examineSettingsFile(m_filePath, &reason, &aside);
    QString text;
    switch (verdict) {
    case FileVerdict::Usable:
        return verdict;
    case FileVerdict::KeptAside:
        text = whileRunning ? QStringLiteral("The settings file %1 was changed and cannot be read whole (%2); it is "
                                             "kept as %3 and the current settings are written anew.")
                            : QStringLiteral("The settings file %1 cannot be read whole (%2); it is kept as %3 and "
                                             "the program starts with the default settings.");
        qCWarning(lcSettings).noquote() << text.arg(m_filePath, reason, aside);
        return verdict;
    case FileVerdict::CannotKeepAside:
        text = whileRunning ? QStringLiteral("The settings file %1 was changed and cannot be read whole (%2) nor "
                                             "moved aside; no further changes are stored in this session.")
                            : QStringLiteral("The settings file %1 cannot be read whole (%2) and cannot be moved "
                                             "aside; the program starts with the default settings and stores no "
                                             "changes in this session.");
        break;
    case FileVerdict::LeftAlone:
        // Writing a new file over one that cannot be read would lose the
        // user's settings; anything but a regular file is not ours to touch.
        text = whileRunning ? QStringLiteral("The settings file %1 %2 now; it is left alone and no further changes "
                                             "are stored in this session.")
                            : QStringLiteral("The settings file %1 %2; it is left alone, the program starts with the "
                                             "default settings and stores no changes in this session.");
        break;
    }
    qCWarning(lcSettings).noquote() << text.arg(m_filePath, reason);
    m_fileRefused = true;
    return verdict;
}

bool DslrSettings::syncFile()
{
    // The counter lock comes first (lock order), and a rewrite reads the counter.
    QMutexLocker counterLock(&m_counterMutex);
    QMutexLocker fileLock(&m_fileMutex);
    return syncFileLocked();
}

bool DslrSettings::syncFileLocked()
{
    if (!m_settings || m_fileRefused)
        return false;
    // QSettings reads the file again before it writes when it changed on
    // disk, and then parses every group: what someone else put there since
    // is examined like the file at start.
    if (DslrUserFile::identity(m_filePath) != m_fileIdentity) {
        const FileVerdict verdict = judgeSettingsFile(true);
        if (m_fileRefused)
            return false;
        if (verdict == FileVerdict::KeptAside)
            rewriteAllOptionsLocked();
    }
    m_settings->sync();
    m_fileIdentity = DslrUserFile::identity(m_filePath);
    return true;
}

void DslrSettings::rewriteAllOptionsLocked()
{
    for (const StoredOption& option : kStoredOptions) {
        // The caller holds the counter lock: the counter is read directly.
        const QVariant value = *option.key == kImageCounter ? QVariant(m_imageNumber)
                                                             : property(option.property);
        m_settings->setValue(*option.key, value);
    }
}

DslrSettings* DslrSettings::instance()
{
    return SingletonHolder<DslrSettings>::instance();
}

QString DslrSettings::defaultYunAddress()
{
    return QStringLiteral("http://192.168.240.1");
}

float DslrSettings::saneScaleFactor(double value)
{
    if (!std::isfinite(value) || value == 0.0)
        return 0.0f;
    return float(qBound(double(minScaleFactor), value, double(maxScaleFactor)));
}

bool DslrSettings::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_settings && event->type() == QEvent::UpdateRequest) {
        syncFile();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void DslrSettings::initialize()
{
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    const QString imageFolder = QFileInfo(QDir(pictures), QStringLiteral("Lumenquarters")).absoluteFilePath();
    const QString thumbs = QFileInfo(QDir(imageFolder), QStringLiteral(".qlqThumbs")).absoluteFilePath();
    {
        QMutexLocker valueLock(&m_valueMutex);
        m_savePath = imageFolder;
        m_thumbsFolder = thumbs;
    }
    ensureFolder(thumbs);
    loadSettings(imageFolder);
    // The disks the folders are on now: a save folder that is a card's
    // mount point is not written to once another disk stands there.
    FolderDiskRecord::forProcess().remember(imageFolder);
    FolderDiskRecord::forProcess().remember(readString(m_savePath));
}

// ---------------------------------------------------------------------------
// Loading

QVariant DslrSettings::storedValue(const QString& key, bool* present)
{
    QMutexLocker fileLock(&m_fileMutex);
    *present = m_settings && m_settings->contains(key);
    return *present ? m_settings->value(key) : QVariant();
}

void DslrSettings::writeValue(const QString& key, const QVariant& value)
{
    QMutexLocker fileLock(&m_fileMutex);
    if (m_settings)
        m_settings->setValue(key, value);
}

template <class T>
void DslrSettings::loadValue(const QString& key, T& member)
{
    bool present = false;
    const QVariant value = storedValue(key, &present);
    QMutexLocker valueLock(&m_valueMutex);
    if (present) {
        member = value.value<T>();
        return;
    }
    const T current = member;
    valueLock.unlock();
    writeValue(key, current);
}

void DslrSettings::loadStrictBool(const QString& key, bool& member)
{
    bool present = false;
    const QVariant value = storedValue(key, &present);
    if (!present) {
        loadValue(key, member);
        return;
    }
    // A text converts to true whenever it is not empty, "0" or "false", so
    // "yes" or a typo would switch the option on.
    const bool on = value.type() == QVariant::Bool
                        ? value.toBool()
                        : value.toString().trimmed().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    if (!on && value.type() != QVariant::Bool
        && value.toString().trimmed().compare(QLatin1String("false"), Qt::CaseInsensitive) != 0)
        qCWarning(lcSettings).noquote() << key << "is neither true nor false; taken as false:" << value.toString().left(40);
    QMutexLocker valueLock(&m_valueMutex);
    member = on;
}

void DslrSettings::loadSettings(const QString& imageFolder)
{
    loadValue(kShowCaptureHistory, m_showCaptureHistory);
    loadValue(kImageReview, m_imageReview);
    loadValue(kRestoreNikonCapture, m_restoreNikonHdr);

    loadValue(kConnectionLossNotification, m_connectionLossAudioNotification);
    loadValue(kLastOpenWrtIp, m_lastOpenWrtIp);
    loadValue(kLastWifiIp, m_lastWifiIp);
    loadValue(kLastYunAddress, m_lastYunAddress);
    if (readString(m_lastYunAddress).isEmpty()) {
        {
            QMutexLocker valueLock(&m_valueMutex);
            m_lastYunAddress = defaultYunAddress();
        }
        writeValue(kLastYunAddress, defaultYunAddress());
    }

    loadValue(kFullScreen, m_fullScreen);
    loadValue(kUseAndroidUsb, m_useAndroidUsb);
    loadValue(kKeepScreenOn, m_keepScreenOn);
    {
        bool present = false;
        const QVariant value = storedValue(kScaleFactor, &present);
        const double stored = value.toReal();
        const float factor = saneScaleFactor(stored);
        if (present) {
            QMutexLocker valueLock(&m_valueMutex);
            m_scaleFactor = factor;
        }
        // A value the window cannot be used with is replaced in the file too,
        // so it does not come back on every start.
        if (!present)
            writeValue(kScaleFactor, scaleFactor());
        else if (!(stored == 0.0 || (stored >= double(minScaleFactor) && stored <= double(maxScaleFactor))))
            writeValue(kScaleFactor, factor);
    }
    loadValue(kConnectAll, m_connectAll);
    loadValue(kSyncDslrTime, m_syncDslrTime);

    loadStrictBool(kConnectionSharing, m_connectionSharing);

    loadValue(kAutoStart, m_liveViewAutoStart);
    loadValue(kAfAfterMove, m_liveViewAFAfterFocus);
    loadValue(kRecordVideo, m_liveViewRecordVideo);

    loadValue(kSaveLocation, m_savePath);
    // An empty folder would send downloads into the working directory; the
    // default image folder serves instead, and the file is mended.
    if (readString(m_savePath).isEmpty()) {
        {
            QMutexLocker valueLock(&m_valueMutex);
            m_savePath = imageFolder;
        }
        writeValue(kSaveLocation, imageFolder);
    }
    loadValue(kDeleteLocalThumbs, m_deleteLocalThumbs);
    loadValue(kDeleteSdCardThumbs, m_deleteSdCardThumbs);
    loadValue(kImagePrefix, m_imagePrefix);
    {
        bool present = false;
        const QVariant value = storedValue(kImageCounter, &present);
        QMutexLocker counterLock(&m_counterMutex);
        if (present) {
            // The counter is kept as an unsigned number; one that does not
            // fit the member reads like one that does not convert.
            const uint stored = value.toUInt();
            m_imageNumber = stored <= uint(INT_MAX) ? int(stored) : 0;
        } else {
            writeValue(kImageCounter, m_imageNumber);
        }
    }
    loadValue(kLoadImagesOnSdCard, m_loadSdCardImages);
    loadValue(kIosSaveToPhotos, m_iosSaveToPhotos);
    loadValue(kAddGpsInfo, m_imageAddGpsInfo);
    loadValue(kNikonHighSpeed, m_useNikonHighSpeed);
}

// ---------------------------------------------------------------------------
// Shared read and write paths

bool DslrSettings::readBool(const bool& member) const
{
    QMutexLocker valueLock(&m_valueMutex);
    return member;
}

QString DslrSettings::readString(const QString& member) const
{
    QMutexLocker valueLock(&m_valueMutex);
    return member;
}

template <typename T>
bool DslrSettings::storeValue(T& member, const T& value, const QString& key)
{
    // The file lock is held across the change so that two writers leave the
    // file with the value the member ends with.
    QMutexLocker fileLock(&m_fileMutex);
    {
        QMutexLocker valueLock(&m_valueMutex);
        if (member == value)
            return false;
        member = value;
    }
    if (m_settings)
        m_settings->setValue(key, value);
    return true;
}

// ---------------------------------------------------------------------------
// Folders and the image counter

QString DslrSettings::thumbsFolder() const
{
    return readString(m_thumbsFolder);
}

void DslrSettings::ensureFolder(const QString& path)
{
    if (path.isEmpty())
        return;
    QMutexLocker folderLock(&m_folderMutex);
    if (!QFileInfo(path).isDir())
        QDir().mkpath(path);
}

void DslrSettings::clearFolder(const QString& path)
{
    // Failures are ignored: whatever could not be removed stays.
    const DslrFolderSweep::Result result = DslrFolderSweep::emptyFolder(path);
    if (result.status == DslrFolderSweep::Refused)
        qCWarning(lcSettings).noquote()
            << QStringLiteral("The folder %1 %2; it is left alone.").arg(path, result.reason);
}

void DslrSettings::clearThumbsFolder()
{
    // The folder lies among the user's pictures, where the user may have put
    // files of their own or linked it elsewhere: only what the image store
    // wrote there goes.
    const QString folder = thumbsFolder();
    const DslrFolderSweep::Result result =
        DslrFolderSweep::removeOwnFiles(folder, &isThumbnailFolderName, &isThumbnailFileName);
    if (result.status == DslrFolderSweep::Refused)
        qCWarning(lcSettings).noquote()
            << QStringLiteral("The thumbnail folder %1 %2; it is left alone.").arg(folder, result.reason);
}

bool DslrSettings::isThumbnailFolderName(const QString& name)
{
    // A camera's id (or the local images' id) as QUuid writes it.
    return name.size() == 38 && QUuid(name).toString() == name;
}

QString DslrSettings::thumbnailFileName(const QString& imageFileName)
{
    return QStringLiteral("%1.jpg").arg(qHash(imageFileName, 0), 8, 16, QLatin1Char('0'));
}

QString DslrSettings::thumbnailPartPath(const QString& thumbnailPath)
{
    return thumbnailPath + QStringLiteral(".part.jpg");
}

bool DslrSettings::isThumbnailFileName(const QString& name)
{
    // What thumbnailFileName gives, or thumbnailPartPath of it.
    static const QRegularExpression pattern(QStringLiteral("\\A[0-9a-f]{8}\\.jpg(\\.part\\.jpg)?\\z"));
    return pattern.match(name).hasMatch();
}

int DslrSettings::nextImageNumber(bool advance)
{
    int current = 0;
    {
        QMutexLocker counterLock(&m_counterMutex);
        current = m_imageNumber;
        if (advance) {
            m_imageNumber = current == INT_MAX ? 1 : current + 1;
            writeValue(kImageCounter, m_imageNumber);
        }
    }
    if (advance)
        emit imageNumberChanged();
    return current;
}

// ---------------------------------------------------------------------------
// Read accessors

bool DslrSettings::fullScreen() const { return readBool(m_fullScreen); }
bool DslrSettings::useAndroidUsb() const { return readBool(m_useAndroidUsb); }
bool DslrSettings::keepScreenOn() const { return readBool(m_keepScreenOn); }

float DslrSettings::scaleFactor() const
{
    QMutexLocker valueLock(&m_valueMutex);
    return m_scaleFactor;
}

QString DslrSettings::savePath()
{
    // A folder that has gone is not made again: it may have been on a card
    // or a disk that was taken away, and made again it would stand on the
    // disk beneath, where pictures are hidden once the card is back. The
    // save path stays as it is, so the drivers tell that it is not there.
    return readString(m_savePath);
}

QString DslrSettings::imagePrefix() const { return readString(m_imagePrefix); }

int DslrSettings::imageNumber() const
{
    QMutexLocker counterLock(&m_counterMutex);
    return m_imageNumber;
}

bool DslrSettings::deleteLocalThumbs() const { return readBool(m_deleteLocalThumbs); }
bool DslrSettings::deleteSdCardThumbs() const { return readBool(m_deleteSdCardThumbs); }
bool DslrSettings::connectionSharing() const { return readBool(m_connectionSharing); }
bool DslrSettings::loadSdCardImages() const { return readBool(m_loadSdCardImages); }
QString DslrSettings::lastOpenWrtIp() const { return readString(m_lastOpenWrtIp); }
QString DslrSettings::lastWifiIp() const { return readString(m_lastWifiIp); }

QString DslrSettings::lastYunAddress() const
{
    const QString address = readString(m_lastYunAddress);
    return address.isEmpty() ? defaultYunAddress() : address;
}

bool DslrSettings::liveViewAFAfterFocus() const { return readBool(m_liveViewAFAfterFocus); }
bool DslrSettings::liveViewAutoStart() const { return readBool(m_liveViewAutoStart); }
bool DslrSettings::liveViewRecordVideo() const { return readBool(m_liveViewRecordVideo); }
bool DslrSettings::showCaptureHistory() const { return readBool(m_showCaptureHistory); }
bool DslrSettings::imageReview() const { return readBool(m_imageReview); }
bool DslrSettings::restoreNikonHdr() const { return readBool(m_restoreNikonHdr); }
bool DslrSettings::imageAddGpsInfo() const { return readBool(m_imageAddGpsInfo); }
bool DslrSettings::iosSaveToPhotos() const { return readBool(m_iosSaveToPhotos); }
bool DslrSettings::connectionLossAudioNotification() const { return readBool(m_connectionLossAudioNotification); }
bool DslrSettings::connectAll() const { return readBool(m_connectAll); }
bool DslrSettings::syncDslrTime() const { return readBool(m_syncDslrTime); }
bool DslrSettings::useNikonHighSpeed() const { return readBool(m_useNikonHighSpeed); }

int DslrSettings::brightness() const
{
    // Screen brightness cannot be set on this platform.
    return kBrightness;
}

// ---------------------------------------------------------------------------
// Write accessors

void DslrSettings::setFullScreen(bool value)
{
    if (storeValue(m_fullScreen, value, kFullScreen))
        emit fullScreenChanged();
}

void DslrSettings::setUseAndroidUsb(bool value)
{
    if (storeValue(m_useAndroidUsb, value, kUseAndroidUsb))
        emit useAndroidUsbChanged();
}

void DslrSettings::setKeepScreenOn(bool value)
{
    if (storeValue(m_keepScreenOn, value, kKeepScreenOn))
        emit keepScreenOnChanged();
}

void DslrSettings::setScaleFactor(float value)
{
    const float factor = saneScaleFactor(value);
    {
        QMutexLocker fileLock(&m_fileMutex);
        {
            QMutexLocker valueLock(&m_valueMutex);
            if (m_scaleFactor == factor)
                return;
            m_scaleFactor = factor;
        }
        if (m_settings)
            m_settings->setValue(kScaleFactor, factor);
    }
    emit scaleFactorChanged();
}

void DslrSettings::setSavePath(const QString& path)
{
    QString text = path;
    if (text.startsWith(kFileScheme, Qt::CaseSensitive))
        text.remove(0, kFileScheme.size());
    if (text.isEmpty())
        return;
    const QString absolute = QFileInfo(text).absoluteFilePath();
    if (absolute == readString(m_savePath)) {
        // Chosen again, as it is now: another card mounted there is taken.
        if (QFileInfo(absolute).isDir())
            FolderDiskRecord::forProcess().remember(absolute);
        return;
    }
    // Only one level is created: a folder whose parent is missing is most
    // likely a typing error, not a place to build a tree of folders.
    if (!QFileInfo(absolute).exists())
        QDir().mkdir(absolute);
    if (!QFileInfo(absolute).isDir())
        return;
    FolderDiskRecord::forProcess().remember(absolute);
    if (storeValue(m_savePath, absolute, kSaveLocation))
        emit savePathChanged();
}

void DslrSettings::setImagePrefix(const QString& value)
{
    if (storeValue(m_imagePrefix, value, kImagePrefix))
        emit imagePrefixChanged();
}

void DslrSettings::setImageNumber(int value)
{
    {
        QMutexLocker counterLock(&m_counterMutex);
        if (m_imageNumber == value)
            return;
        m_imageNumber = value;
        writeValue(kImageCounter, value);
    }
    emit imageNumberChanged();
}

void DslrSettings::setDeleteLocalThumbs(bool value)
{
    if (storeValue(m_deleteLocalThumbs, value, kDeleteLocalThumbs))
        emit deleteLocalThumbsChanged();
}

void DslrSettings::setDeleteSdCardThumbs(bool value)
{
    if (storeValue(m_deleteSdCardThumbs, value, kDeleteSdCardThumbs))
        emit deleteSdCardThumbsChanged();
}

void DslrSettings::setConnectionSharing(bool value)
{
    if (storeValue(m_connectionSharing, value, kConnectionSharing))
        emit connectionSharingChanged();
}

void DslrSettings::setLoadSdCardImages(bool value)
{
    if (storeValue(m_loadSdCardImages, value, kLoadImagesOnSdCard))
        emit loadSdCardImagesChanged();
}

void DslrSettings::setLastOpenWrtIp(const QString& value)
{
    if (storeValue(m_lastOpenWrtIp, value, kLastOpenWrtIp))
        emit lastOpenWrtIpChanged();
}

void DslrSettings::setLastWifiIp(const QString& value)
{
    if (storeValue(m_lastWifiIp, value, kLastWifiIp))
        emit lastWifiIpChanged();
}

void DslrSettings::setLastYunAddress(const QString& value)
{
    if (value.isEmpty())
        return;
    if (storeValue(m_lastYunAddress, value, kLastYunAddress))
        emit lastYunAddressChanged();
}

void DslrSettings::setLiveViewAFAfterFocus(bool value)
{
    if (storeValue(m_liveViewAFAfterFocus, value, kAfAfterMove))
        emit liveViewAFAfterFocusChanged();
}

void DslrSettings::setLiveViewAutoStart(bool value)
{
    if (storeValue(m_liveViewAutoStart, value, kAutoStart))
        emit liveViewAutoStartChanged();
}

void DslrSettings::setLiveViewRecordVideo(bool value)
{
    if (storeValue(m_liveViewRecordVideo, value, kRecordVideo))
        emit liveViewRecordVideoChanged();
}

void DslrSettings::setShowCaptureHistory(bool value)
{
    if (storeValue(m_showCaptureHistory, value, kShowCaptureHistory))
        emit showCaptureHistoryChanged();
}

void DslrSettings::setImageReview(bool value)
{
    if (storeValue(m_imageReview, value, kImageReview))
        emit imageReviewChanged();
}

void DslrSettings::setRestoreNikonHdr(bool value)
{
    if (storeValue(m_restoreNikonHdr, value, kRestoreNikonCapture))
        emit restoreNikonHdrChanged();
}

void DslrSettings::setImageAddGpsInfo(bool value)
{
    if (storeValue(m_imageAddGpsInfo, value, kAddGpsInfo))
        emit imageAddGpsInfoChanged();
}

void DslrSettings::setIosSaveToPhotos(bool value)
{
    if (storeValue(m_iosSaveToPhotos, value, kIosSaveToPhotos))
        emit iosSaveToPhotosChanged();
}

void DslrSettings::setConnectionLossAudioNotification(bool value)
{
    if (storeValue(m_connectionLossAudioNotification, value, kConnectionLossNotification))
        emit connectionLossAudioNotificationChanged();
}

void DslrSettings::setConnectAll(bool value)
{
    if (storeValue(m_connectAll, value, kConnectAll))
        emit connectAllChanged();
}

void DslrSettings::setSyncDslrTime(bool value)
{
    if (storeValue(m_syncDslrTime, value, kSyncDslrTime))
        emit syncDslrTimeChanged();
}

void DslrSettings::setUseNikonHighSpeed(bool value)
{
    if (storeValue(m_useNikonHighSpeed, value, kNikonHighSpeed))
        emit useNikonHighSpeedChanged();
}

void DslrSettings::setBrightness(int value)
{
    // Fixed on this platform: nothing to set and nothing to store.
    Q_UNUSED(value);
}
