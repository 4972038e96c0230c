#include "imagerenderer.h"

#include "core/nativepath.h"
#include "image/dslrexifreader.h"
#include "image/dslrexifvalue.h"
#include "image/dslrimageobject.h"
#include "image/picturereaderpool.h"
#include "image/imageinfborenderer.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QThreadPool>

#include <opencv2/core.hpp>

Q_LOGGING_CATEGORY(lcRenderer, "lq.image.renderer")

std::atomic<int> ImageRenderer::s_histogramMode{1};
std::atomic<int> ImageRenderer::s_regionHistogramMode{1};

// What a load job shares with its item. The item may be destroyed while a
// job decodes; the job reaches the item only through post(), under the
// mutex that the item's destructor takes to cut the link, so a job never
// posts to an item that is gone (and Qt drops what was posted before).
struct imagerenderer::LoadLink
{
    QMutex mutex;
    ImageRenderer* owner = nullptr;
    // The newest request, readable without the GUI thread: a job that starts
    // after a newer request skips its decode.
    std::atomic<quint64> newest{0};

    // Runs call(item) on the item's thread, unless the item is gone.
    template <typename F>
    void post(F call)
    {
        QMutexLocker lock(&mutex);
        if (ImageRenderer* item = owner)
            QMetaObject::invokeMethod(item, [item, call] { call(item); }, Qt::QueuedConnection);
    }
};

struct ImageRenderer::LoadResult
{
    cv::Mat image;
    QByteArray exif;
    bool raw = false;
    // Why the picture was not decoded, in words.
    QString words;
    // Why it came smaller than it is, in a sentence; empty when whole.
    QString reducedNote;
};

namespace {

// The viewer's sentence for a picture the reader could only hold reduced.
QString reducedInWords(int reduction)
{
    if (reduction <= 1)
        return QString();
    const QString size = reduction == 2   ? QStringLiteral("half")
                         : reduction == 4 ? QStringLiteral("a quarter of its")
                                          : QStringLiteral("an eighth of its");
    return QStringLiteral("Shown at %1 size: there is not enough memory for the whole picture.").arg(size);
}

} // namespace

ImageRenderer::ImageRenderer(QQuickItem* parent)
    : QQuickFramebufferObject(parent)
    , m_loadLink(std::make_shared<imagerenderer::LoadLink>())
{
    m_loadLink->owner = this;
    dblClickTimer.setParent(this);
    dblClickTimer.setObjectName(QStringLiteral("dblClickTimer"));
    dblClickTimer.setSingleShot(true);
    connect(&dblClickTimer, &QTimer::timeout, this, &ImageRenderer::onDblClickTimeout);
    connect(this, &ImageRenderer::updateDisplay, this, &QQuickItem::update);
    setAcceptedMouseButtons(Qt::LeftButton);
    setAcceptTouchEvents(true);
    setFlag(ItemAcceptsInputMethod, false);
}

ImageRenderer::~ImageRenderer()
{
    QMutexLocker lock(&m_loadLink->mutex);
    m_loadLink->owner = nullptr;
}

QQuickFramebufferObject::Renderer* ImageRenderer::createRenderer() const
{
    return new ImageInFboRenderer();
}

int ImageRenderer::histogramMode() const
{
    return s_histogramMode;
}

void ImageRenderer::setHistogramMode(int mode)
{
    if (mode == s_histogramMode)
        return;
    s_histogramMode = mode > 2 ? 0 : mode;
    emit histogramModeChanged();
    updateHistograms();
    composeFrame();
}

int ImageRenderer::regionHistogramMode() const
{
    return s_regionHistogramMode;
}

void ImageRenderer::setRegionHistogramMode(int mode)
{
    if (mode == s_regionHistogramMode)
        return;
    s_regionHistogramMode = mode > 2 ? 0 : mode;
    emit regionHistogramModeChanged();
    updateHistograms();
    composeFrame();
}

void ImageRenderer::setLockPanAndZoom(bool lock)
{
    if (lock == m_lockPanAndZoom)
        return;
    m_lockPanAndZoom = lock;
    emit lockPanAndZoomChanged();
}

void ImageRenderer::setExifDataMode(int mode)
{
    if (mode == m_exifDataMode)
        return;
    m_exifDataMode = (mode < 0 || mode > 2) ? 0 : mode;
    emit exifDataModeChanged();
    emit exifValuesChanged();
}

void ImageRenderer::setIsLoading(bool loading)
{
    if (loading == m_isLoading)
        return;
    m_isLoading = loading;
    emit isLoadingChanged();
}

void ImageRenderer::setImgRotationMode(int mode)
{
    if (mode < 0 || mode > 3 || mode == m_imgRotationMode)
        return;
    const int old = m_imgRotationMode;
    m_imgRotationMode = mode;
    applyRotationChange(old, mode);
    emit imgRotationModeChanged();
}

void ImageRenderer::setTimeSource(std::function<qint64()> now)
{
    m_now = std::move(now);
}

qint64 ImageRenderer::now() const
{
    return m_now ? m_now() : QDateTime::currentMSecsSinceEpoch();
}

// ---------------------------------------------------------------------------
// Loading

void ImageRenderer::setImageObject(DslrImageObject* object)
{
    if (object == m_imageObject)
        return;
    m_imageObject = object;
    emit imageObjectChanged();
    startLoadJob(object);
}

void ImageRenderer::startLoadJob(DslrImageObject* object)
{
    const quint64 generation = ++m_loadGeneration;
    m_loadLink->newest = generation;
    setLoadError(QString());
    setReducedNote(QString());

    // What the job needs is copied here: tree nodes are deleted on the GUI
    // thread while jobs run.
    QString path, name;
    bool decodable = false, raw = false;
    if (object) {
        path = object->filePath();
        name = object->fileName();
        raw = object->isRaw();
        decodable = (object->isJpg() || raw) && nativepath::isFile(path);
    }

    // The item is loading from the request on, not from when a pool thread
    // takes the job up (on a busy machine that may be much later): in
    // between, the previous picture is still shown, and keys or swipes
    // taken as if it were the newest would act on the wrong one.
    if (decodable) {
        ++m_loadsRunning;
        setIsLoading(true);
    }

    const std::shared_ptr<imagerenderer::LoadLink> link = m_loadLink;
    loadPool().start([link, generation, path, name, decodable, raw] {
        // A load passed by a newer request is dropped where it is seen: its
        // result would never be shown. Only its end is counted.
        const auto passed = [&link, generation] { return link->newest.load() != generation; };
        const auto abandon = [&link, decodable] {
            if (decodable)
                link->post([](ImageRenderer* item) { item->onLoadEnded(); });
        };
        if (passed())
            return abandon();
        if (decodable)
            link->post([generation, name](ImageRenderer* item) { item->onLoadStarted(generation, name); });
        auto result = std::make_shared<LoadResult>();
        result->raw = raw;
        bool passingFailure = false;
        if (decodable) {
            // Looked at again once a reader is free: while every reader is
            // busy, the person may have stepped on many times.
            bool dropped = false;
            const PictureReader::Result read =
                PictureReaderPool::shared().with([&path, raw, &passed, &dropped](PictureReader& reader) {
                    if ((dropped = passed()))
                        return PictureReader::Result();
                    qCDebug(lcRenderer) << "viewer reads the picture of" << path;
                    return reader.viewerPicture(path, raw);
                });
            if (dropped || passed())
                return abandon();
            if (read.ok()) {
                result->image = read.picture;
                result->reducedNote = reducedInWords(read.reduction);
            } else {
                result->words = read.words.isEmpty() ? QStringLiteral("it cannot be decoded (%1)").arg(read.error)
                                                     : read.words;
                passingFailure = read.passing();
                qCWarning(lcRenderer) << "cannot decode" << path << ":" << read.error;
            }
        }
        // A picture whose read ended for time or for the program's reader (a
        // file on a file system that stopped answering) would hold the EXIF
        // read as long again before its words are shown: its facts come with
        // the picture when it is next opened.
        if (!passingFailure) {
            qCDebug(lcRenderer) << "viewer reads the EXIF of" << path;
            result->exif = DslrExifReader::readExif(path);
        }
        if (passed())
            return abandon();
        link->post([generation, result, decodable](ImageRenderer* item) {
            item->onLoadFinished(generation, result);
            if (decodable)
                item->onLoadEnded();
        });
    });
}

QThreadPool& ImageRenderer::loadPool()
{
    // The viewer's own threads: a picture stepped to never waits behind
    // downloads or a bulk job on the program's shared pool, nor holds
    // theirs. Two, so that the newest picture need not wait for a slow raw
    // stepped past; every reader is taken by at most these two and the EXIF
    // panel, and each job drops out as soon as it sees it was passed.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setObjectName(QStringLiteral("viewer loads"));
        p->setMaxThreadCount(LoadThreads);
        return p;
    }();
    return *pool;
}

void ImageRenderer::onLoadStarted(quint64 generation, const QString& fileName)
{
    Q_UNUSED(generation)
    m_loadStartReported = true;
    emit imageLoadProgress(true, fileName);
}

void ImageRenderer::onLoadEnded()
{
    // Every reported start is followed by an end; while several loads run
    // the end is reported once the last one is done, so the view stays in
    // its loading state until the picture it waits for is there.
    if (--m_loadsRunning > 0)
        return;
    if (m_loadStartReported) {
        m_loadStartReported = false;
        emit imageLoadProgress(false, QString());
    }
    setIsLoading(false);
}

void ImageRenderer::onLoadFinished(quint64 generation, const std::shared_ptr<LoadResult>& result)
{
    if (generation != m_loadGeneration)
        return;
    m_isRaw = result->raw && !result->image.empty();
    setImageData(result->image, result->exif);
    setLoadError(result->image.empty() ? result->words : QString());
    setReducedNote(result->reducedNote);
}

void ImageRenderer::setReducedNote(const QString& note)
{
    if (note == m_reducedNote)
        return;
    m_reducedNote = note;
    emit reducedNoteChanged();
}

void ImageRenderer::setLoadError(const QString& words)
{
    if (words == m_loadError)
        return;
    m_loadError = words;
    emit loadErrorChanged();
}

void ImageRenderer::decodeImage(DslrImageObject* object, cv::Mat& out)
{
    if (!object)
        return;
    const QString path = object->filePath();
    const bool raw = object->isRaw();
    if (!(object->isJpg() || raw) || !nativepath::isFile(path))
        return;

    setIsLoading(true);
    emit imageLoadProgress(true, object->fileName());

    const PictureReader::Result read =
        PictureReaderPool::shared().with([&path, raw](PictureReader& reader) { return reader.viewerPicture(path, raw); });
    out = read.picture;
    if (!read.ok())
        qCWarning(lcRenderer) << "cannot decode" << path << ":" << read.error;

    emit imageLoadProgress(false, QString());
    setIsLoading(false);
}

// ---------------------------------------------------------------------------
// Showing and turning

void ImageRenderer::setImageData(const cv::Mat& image, QByteArray exif)
{
    m_exifData = std::move(exif);
    emit exifValuesChanged();

    if (m_lockPanAndZoom && !m_image.empty()) {
        m_savedCenterX = m_centerX;
        m_savedCenterY = m_centerY;
        m_savedZoom = m_zoom;
        m_savedWidth = m_image.cols;
        m_savedHeight = m_image.rows;
    }
    m_image.release();
    m_regionImage.release();
    // Only 8-bit pictures of three channels are shown: anything else from a
    // caller would be drawn wrongly or make the histogram throw.
    if (!image.empty() && image.type() == CV_8UC3)
        m_image = image;
    else if (!image.empty())
        qCWarning(lcRenderer) << "an image of type" << image.type() << "is not shown";

    if (!m_image.empty()) {
        rotateImage(m_image, m_imgRotationMode);
        afterImageChange();
    } else {
        composeFrame();
    }
    emit hasImageChanged();
    emit imgWidthChanged();
    emit imgHeightChanged();
}

void ImageRenderer::applyRotationChange(int oldMode, int newMode)
{
    if (m_image.empty())
        return;
    rotateImage(m_image, rotationBetween(oldMode, newMode));
    afterImageChange();
    emit imgWidthChanged();
    emit imgHeightChanged();
}

void ImageRenderer::afterImageChange()
{
    drawRegionMarker();
    restoreOrResetView();
    updatePanBounds();
    updateHistograms();
    composeFrame();
    calcAspectSize();
}

void ImageRenderer::restoreOrResetView()
{
    if (m_lockPanAndZoom && m_savedWidth == m_image.cols && m_savedHeight == m_image.rows) {
        m_centerX = m_savedCenterX;
        m_centerY = m_savedCenterY;
        m_zoom = m_savedZoom;
    } else {
        m_centerX = 0.5;
        m_centerY = 0.5;
        m_zoom = 1.0;
    }
}

void ImageRenderer::rotateImage(cv::Mat& image, int mode)
{
    if (image.empty())
        return;
    // The same pixels as a transpose followed by a flip, in one pass.
    switch (mode) {
    case 1:
        cv::rotate(image, image, cv::ROTATE_90_CLOCKWISE);
        break;
    case 2:
        cv::rotate(image, image, cv::ROTATE_90_COUNTERCLOCKWISE);
        break;
    case 3:
        cv::rotate(image, image, cv::ROTATE_180);
        break;
    default:
        break;
    }
}

int ImageRenderer::rotationBetween(int oldMode, int newMode)
{
    // Quarter turns clockwise of each mode; the difference, back as a mode.
    auto quarters = [](int mode) { return mode == 1 ? 1 : mode == 2 ? 3 : mode == 3 ? 2 : 0; };
    static const int modeOfQuarters[4] = {0, 1, 3, 2};
    return modeOfQuarters[((quarters(newMode) - quarters(oldMode)) % 4 + 4) % 4];
}

// ---------------------------------------------------------------------------
// EXIF list

QQmlListProperty<DslrExifValue> ImageRenderer::exifValues()
{
    rebuildExifValues();
    return QQmlListProperty<DslrExifValue>(this, this, &ImageRenderer::exifCount, &ImageRenderer::exifAt);
}

int ImageRenderer::exifCount(QQmlListProperty<DslrExifValue>* list)
{
    return static_cast<ImageRenderer*>(list->data)->m_exifValueList.size();
}

DslrExifValue* ImageRenderer::exifAt(QQmlListProperty<DslrExifValue>* list, int index)
{
    const auto& values = static_cast<ImageRenderer*>(list->data)->m_exifValueList;
    return index >= 0 && index < values.size() ? values.at(index) : nullptr;
}

void ImageRenderer::rebuildExifValues()
{
    for (DslrExifValue* value : qAsConst(m_exifValueList))
        value->deleteLater();
    m_exifValueList.clear();
    if (m_exifDataMode == 0 || m_exifData.isEmpty())
        return;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    const QJsonObject object = QJsonDocument::fromBinaryData(m_exifData).object();
#pragma GCC diagnostic pop
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QString key = it.key().toLower();
        if (m_exifDataMode == 2 && key != QLatin1String("shutter") && key != QLatin1String("fnumber")
            && key != QLatin1String("iso"))
            continue;
        m_exifValueList << new DslrExifValue(it.key(), it.value().toString(), this);
    }
}
