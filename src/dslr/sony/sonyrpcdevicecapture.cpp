// The capture side of the Sony Wi-Fi camera: single pictures and bulb
// exposures, the pictures the camera offers afterwards (fetched by URL and
// stored in the save folder), movie recording, the still/movie and
// camera-function switches, and the listing of the camera's contents.

#include "sony/sonyrpcdevice.h"

#include "automation/dslrlrtimelapse.h"
#include "core/dslrsettings.h"
#include "device/camerafilename.h"
#include "device/downloadfile.h"
#include "image/dslrimagemanager.h"
#include "sony/sonyrpccommand.h"
#include "sony/sonyrpccommunicator.h"
#include "sony/sonyrpcproperty.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QThread>
#include <QUrl>

#include <limits>

namespace {
Q_LOGGING_CATEGORY(lcSony, "lq.sony.capture")

// The contents listing asks for at most this many entries per page and at
// most this many pages, whatever count the camera claims.
constexpr int kContentPageSize = 100;
constexpr int kMaxContentPages = 100;
// A picture-taking call may take the exposure and this much more.
constexpr int kTakePictureMarginMs = 10000;
constexpr double kMaxExposureSeconds = 3600.0;
} // namespace

// ---------------------------------------------------------------------------
// Capture

bool SonyRpcDevice::performCaptureImpl(quint64 bulbTime, bool, bool)
{
    if (isBulbModeEnabled()) {
        // The exposure running already is the one asked for: a second
        // request neither starts nor ends anything.
        if (isPerformingBulbCapture())
            return true;
        SonyRpcCommand start(QStringLiteral("startBulbShooting"));
        start.setVersion(apiVersion(start.method()));
        run(start);
        startBulbTimer(int(qMin<quint64>(bulbTime, quint64(std::numeric_limits<int>::max()))));
        setIsPerformingCapture(true);
        setIsPerformingBulbCapture(true);
        return true;
    }

    setIsPerformingCapture(true);
    SonyRpcCommand take(QStringLiteral("actTakePicture"));
    take.setVersion(apiVersion(take.method()));
    take.setRequestPriority(1);
    const double seconds = qBound(0.0, shutterSpeedSeconds(), kMaxExposureSeconds);
    take.setTimeoutMs(kTakePictureMarginMs + int(seconds * 1000.0));
    if (!run(take)) {
        setIsPerformingCapture(false);
        return false;
    }
    if (!take.hasError()) {
        takePictureAnswered(take);
        return true;
    }
    if (take.errorArray().at(0).toInt() != ErrorStillProcessing) {
        qCInfo(lcSony) << "picture not taken:" << take.errorArray();
        setIsPerformingCapture(false);
        return false;
    }
    // The camera is still making the picture: its URLs come with the wait.
    SonyRpcCommand await(QStringLiteral("awaitTakePicture"));
    await.setVersion(apiVersion(await.method()));
    await.setRequestPriority(1);
    await.setTimeoutMs(kTakePictureMarginMs + int(seconds * 1000.0));
    if (run(await) && !await.hasError())
        takePictureAnswered(await);
    // Otherwise the capture ends when the camera reports idle again.
    return true;
}

void SonyRpcDevice::takePictureAnswered(const SonyRpcCommand& command)
{
    captureFinished();
    const QJsonArray result = command.resultArray();
    if (!result.isEmpty())
        downloadPostviewUrls(result.at(0).toArray());
}

void SonyRpcDevice::stopBulbCaptureImpl()
{
    if (!isPerformingBulbCapture())
        return;
    SonyRpcCommand stop(QStringLiteral("stopBulbShooting"));
    stop.setVersion(apiVersion(stop.method()));
    run(stop);
    setIsPerformingBulbCapture(false);

    // The camera is busy until the exposure is stored; its event feed says
    // when. A camera that never says so, or a transport that stops, ends
    // the wait at its bound.
    QElapsedTimer waited;
    waited.start();
    const int limit = m_bulbIdleWaitMs.load();
    while (isCameraBusy() && waited.elapsed() < limit) {
        DslrCommunicatorBase* transport = communicator();
        if (!transport || !transport->isStarted() || isClosing())
            break;
        QThread::msleep(BulbIdlePollMs);
        requestEvent(false);
    }
    if (isCameraBusy())
        qCInfo(lcSony) << "camera did not report idle after the bulb exposure";
    captureFinished();
}

// ---------------------------------------------------------------------------
// Pictures

void SonyRpcDevice::downloadPostviewUrls(const QJsonArray& urls)
{
    for (const QJsonValue& url : urls)
        downloadPicture(url.toString(), 1);
}

void SonyRpcDevice::downloadBulbShootingUrls(const QJsonArray& urls)
{
    for (const QJsonValue& item : urls)
        downloadPicture(item.toObject().value(QStringLiteral("postviewUrl")).toString(), 3);
}

void SonyRpcDevice::downloadPicture(const QString& url, int priority)
{
    SonyRpcCommunicator* transport = sonyCommunicator();
    if (!transport)
        return;
    // Only the camera's own web server is asked: a URL of another kind (a
    // local file, another protocol) or on another host is never followed.
    if (!transport->isCameraUrl(url)) {
        qCInfo(lcSony) << "picture URL refused:" << url.left(200);
        return;
    }
    auto* command = new SonyRpcCommand(url, true);
    command->setRequestPriority(priority);
    connect(command, &SonyRpcCommand::urlExecutionFinished, this, &SonyRpcDevice::onImageDownloadFinished,
            Qt::QueuedConnection);
    // The request lives where its reply does; the transport keeps it while it
    // is on the wire.
    command->moveToThread(transport->thread());
    m_downloads.append(command);
    if (!transport->execute(command)) {
        m_downloads.removeAll(command);
        delete command;
    }
}

void SonyRpcDevice::onImageDownloadFinished(SonyRpcCommand* cmd, bool success)
{
    // A command that went with its transport (or one not ours) is not read.
    m_downloads.removeAll(QPointer<SonyRpcCommand>());
    int index = -1;
    for (int i = 0; i < m_downloads.size(); ++i) {
        if (m_downloads.at(i).data() == cmd) {
            index = i;
            break;
        }
    }
    if (index < 0)
        return;
    m_downloads.removeAt(index);
    disconnect(cmd, nullptr, this, nullptr);
    if (success)
        storePicture(cmd->urlData());
    else
        qCInfo(lcSony) << "picture download failed:" << cmd->method().left(200);
    cmd->deleteLater();
}

bool SonyRpcDevice::storePicture(const QByteArray& data)
{
    DslrSettings* settings = DslrSettings::instance();
    const QString folder = settings->savePath();
    // The prefix is the user's, but it still must not name another folder.
    const QString prefix = CameraFileName::safePart(settings->imagePrefix());
    const int counter = settings->nextImageNumber(true);
    const QString name = QStringLiteral("%1%2.jpg").arg(prefix).arg(counter, 4, 10, QLatin1Char('0'));
    // An existing file is never replaced (the name gets a suffix) nor
    // written through, and nothing half-written stays.
    QString error;
    const QString path = DownloadFile::save(folder, name, data, &error);
    DslrLrTimelapse* ramping = lrTimelapse();
    if (path.isEmpty()) {
        reportPictureNotSaved(name, error);
        // The ramp's sample is this very file.
        if (ramping && (ramping->isLrtMode() || ramping->isLrtAutoEnabled())) {
            ramping->sampleNotAnalysed(QStringLiteral("the picture could not be saved: %1").arg(error));
        } else {
            // The capture still stands in the History, saying so.
            DslrImageManager::instance()->addNotSavedHistoryImage(deviceId(), name, QDateTime::currentDateTime());
        }
        return false;
    }
    notePictureSaved(path);

    if (ramping && (ramping->isLrtMode() || ramping->isLrtAutoEnabled())) {
        // Only the file just made here goes again.
        if (ramping->onImageCaptured())
            ramping->processSampleImage(path);
        else
            QFile::remove(path);
        return true;
    }
    DslrImageManager::instance()->addNewLocalHistoryImage(deviceId(), path, QDateTime::currentDateTime());
    return true;
}

// ---------------------------------------------------------------------------
// Movie, still/movie and camera function

void SonyRpcDevice::startMovieRecordingImpl()
{
    SonyRpcCommand start(QStringLiteral("startMovieRec"));
    start.setVersion(apiVersion(start.method()));
    if (run(start) && !start.hasError())
        setIsMovieRecordingStarted(true);
}

void SonyRpcDevice::stopMovieRecordingImpl()
{
    SonyRpcCommand stop(QStringLiteral("stopMovieRec"));
    stop.setVersion(apiVersion(stop.method()));
    if (run(stop) && !stop.hasError())
        setIsMovieRecordingStarted(false);
}

void SonyRpcDevice::changeMovieRecordingModeImpl(bool)
{
    if (isMovieRecordingStarted())
        return;
    SonyRpcProperty* mode = sonyProperty(ShootMode);
    if (!mode)
        return;
    if (mode->currentValue().toString() == QLatin1String("still")) {
        performAfImpl(false);
        setDslrPropertyValueImpl(mode, QStringLiteral("movie"), 0);
    } else {
        setDslrPropertyValueImpl(mode, QStringLiteral("still"), 0);
    }
}

void SonyRpcDevice::changeHostModeImpl(bool on)
{
    // The host-mode state follows the camera's own report of the switch.
    SonyRpcCommand function(QStringLiteral("setCameraFunction"));
    function.setVersion(apiVersion(function.method()));
    function.appendParam(on ? QStringLiteral("Contents Transfer") : QStringLiteral("Remote Shooting"));
    run(function);
}

// ---------------------------------------------------------------------------
// Contents

QStringList SonyRpcDevice::contentSources() const
{
    QMutexLocker lock(&m_contentMutex);
    return m_contentSources;
}

bool SonyRpcDevice::runContents(SonyRpcCommand& command)
{
    command.setService(QStringLiteral("avContent"));
    command.setVersion(apiVersion(command.method()));
    return run(command) && !command.hasError();
}

void SonyRpcDevice::listContents()
{
    SonyRpcCommand methodTypes(QStringLiteral("getMethodTypes"));
    methodTypes.appendParam(QString());
    if (runContents(methodTypes))
        mergeMethodTypes(methodTypes.replyObject().value(QStringLiteral("results")).toArray());

    SonyRpcCommand sourceList(QStringLiteral("getSourceList"));
    sourceList.appendParam(QJsonObject{{QStringLiteral("scheme"), QStringLiteral("storage")}});
    QStringList sources;
    if (runContents(sourceList)) {
        for (const QJsonValue& source : sourceList.resultArray().at(0).toArray()) {
            const QString uri = source.toObject().value(QStringLiteral("source")).toString();
            if (!uri.isEmpty())
                sources.append(uri);
        }
    }
    {
        QMutexLocker lock(&m_contentMutex);
        m_contentSources = sources;
    }
    if (sources.isEmpty())
        return;

    const QString uri = sources.first();
    SonyRpcCommand count(QStringLiteral("getContentCount"));
    count.appendParam(QJsonObject{{QStringLiteral("uri"), uri},
                                  {QStringLiteral("target"), QStringLiteral("all")},
                                  {QStringLiteral("view"), QStringLiteral("flat")}});
    if (!runContents(count))
        return;
    const int total = count.resultArray().at(0).toObject().value(QStringLiteral("count")).toInt(0);
    // However many entries the camera claims, the pages asked are bounded.
    const int pages = qMin(kMaxContentPages, (qMax(0, total) + kContentPageSize - 1) / kContentPageSize);
    int entries = 0;
    for (int page = 0; page < pages; ++page) {
        const int start = page * kContentPageSize;
        SonyRpcCommand list(QStringLiteral("getContentList"));
        list.appendParam(QJsonObject{{QStringLiteral("uri"), uri},
                                     {QStringLiteral("stIdx"), start},
                                     {QStringLiteral("cnt"), qMin(kContentPageSize, total - start)},
                                     {QStringLiteral("view"), QStringLiteral("flat")},
                                     {QStringLiteral("sort"), QStringLiteral("ascending")}});
        if (!runContents(list))
            break;
        const QJsonArray items = list.resultArray().at(0).toArray();
        for (const QJsonValue& item : items) {
            const QJsonObject content = item.toObject().value(QStringLiteral("content")).toObject();
            entries += content.value(QStringLiteral("original")).toArray().isEmpty() ? 0 : 1;
        }
        // A camera that has nothing more to give ends the listing early.
        if (items.isEmpty())
            break;
    }
    qCInfo(lcSony) << "camera contents:" << entries << "pictures in" << uri;
}
