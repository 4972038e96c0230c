#pragma once
// The image viewer's item: shows one still image fitted into the item, with
// zoom (1 to 32), pan, quarter turns, histogram panels of the whole image and
// of a marked region, and a short EXIF list. On the GUI thread it composes
// one frame of exactly its own size for every change; the render thread only
// copies that frame's header and draws it (ImageInFboRenderer).
//
// Decoding and EXIF reading run as load jobs on the viewer's own threads,
// each dropped as soon as it sees a newer request. Only the newest
// request's result is shown, and it is applied on the GUI thread,
// so a slow raw file finishing after a later JPEG never replaces it and the
// view state is never written from two threads.
//
// The implementation is split by concern: imagerenderer.cpp (properties,
// loading, turning, EXIF list), imagerendererview.cpp (geometry, region,
// histograms, composing) and imagerendererinput.cpp (mouse, touch, wheel,
// keys).

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QPointer>
#include <QQmlListProperty>
#include <QQuickFramebufferObject>
#include <QTimer>

#include <opencv2/core.hpp>

#include <atomic>
#include <functional>
#include <memory>

class DslrExifValue;
class QThreadPool;
#include "image/dslrimageobject.h"

namespace imagerenderer {
struct LoadLink;
}

// QQuickItem is already a QQmlParserStatus; its operations are not changed.
class ImageRenderer : public QQuickFramebufferObject
{
    Q_OBJECT
    Q_PROPERTY(int histogramMode READ histogramMode WRITE setHistogramMode NOTIFY histogramModeChanged)
    Q_PROPERTY(int regionHistogramMode READ regionHistogramMode WRITE setRegionHistogramMode
                   NOTIFY regionHistogramModeChanged)
    Q_PROPERTY(double aspectWidth READ aspectWidth NOTIFY aspectWidthChanged)
    Q_PROPERTY(double aspectHeight READ aspectHeight NOTIFY aspectHeightChanged)
    Q_PROPERTY(int imgWidth READ imgWidth NOTIFY imgWidthChanged)
    Q_PROPERTY(int imgHeight READ imgHeight NOTIFY imgHeightChanged)
    Q_PROPERTY(DslrImageObject* imageObject READ imageObject WRITE setImageObject NOTIFY imageObjectChanged)
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY hasImageChanged)
    Q_PROPERTY(bool lockPanAndZoom READ lockPanAndZoom WRITE setLockPanAndZoom NOTIFY lockPanAndZoomChanged)
    Q_PROPERTY(int exifDataMode READ exifDataMode WRITE setExifDataMode NOTIFY exifDataModeChanged)
    Q_PROPERTY(QQmlListProperty<DslrExifValue> exifValues READ exifValues NOTIFY exifValuesChanged)
    Q_PROPERTY(bool isLoading READ isLoading WRITE setIsLoading NOTIFY isLoadingChanged)
    // Why the picture asked for last could not be shown, in words; empty
    // while it is shown or still loading.
    Q_PROPERTY(QString loadError READ loadError NOTIFY loadErrorChanged)
    // Why the picture shown is smaller than the file's, in a short
    // sentence; empty when it is shown whole (a raw at half size is its
    // ordinary view and says nothing).
    Q_PROPERTY(QString reducedNote READ reducedNote NOTIFY reducedNoteChanged)
    Q_PROPERTY(int imgRotationMode READ imgRotationMode WRITE setImgRotationMode NOTIFY imgRotationModeChanged)

public:
    // The threads that load pictures for every viewer item.
    static constexpr int LoadThreads = 2;
    // The pool they run in, the viewer's own (not the program's global one).
    static QThreadPool& loadPool();

    // Touch and mouse gesture states.
    enum TouchState { TouchIdle = 0, TouchPressed = 1, TouchDoubleTap = 2, TouchDragging = 3, TouchPinching = 4 };
    enum MouseState { MouseIdle = 0, MousePressed = 1, MouseDoubleClick = 2, MouseDragging = 3 };

    static constexpr double MinZoom = 1.0;
    static constexpr double MaxZoom = 32.0;
    // A drag or swipe longer than this many item pixels is a fling.
    static constexpr double FlingDistance = 50.0;
    // The window in which a second tap makes a double tap.
    static constexpr int DoubleTapMs = 150;

    explicit ImageRenderer(QQuickItem* parent = nullptr);
    ~ImageRenderer() override;

    Renderer* createRenderer() const override;

    int histogramMode() const;
    void setHistogramMode(int mode);
    int regionHistogramMode() const;
    void setRegionHistogramMode(int mode);
    double aspectWidth() const { return m_aspectWidth; }
    double aspectHeight() const { return m_aspectHeight; }
    int imgWidth() const { return m_image.cols; }
    int imgHeight() const { return m_image.rows; }
    DslrImageObject* imageObject() const { return m_imageObject; }
    void setImageObject(DslrImageObject* object);
    bool hasImage() const { return !m_image.empty(); }
    bool lockPanAndZoom() const { return m_lockPanAndZoom; }
    void setLockPanAndZoom(bool lock);
    int exifDataMode() const { return m_exifDataMode; }
    void setExifDataMode(int mode);
    QQmlListProperty<DslrExifValue> exifValues();
    bool isLoading() const { return m_isLoading; }
    void setIsLoading(bool loading);
    QString loadError() const { return m_loadError; }
    QString reducedNote() const { return m_reducedNote; }
    int imgRotationMode() const { return m_imgRotationMode; }
    void setImgRotationMode(int mode);

    // Shows a decoded 8-bit BGR image with its binary JSON EXIF object, on
    // the GUI thread; an empty image clears the picture. The pixels are
    // shared with the caller (turned images are new matrices).
    void setImageData(const cv::Mat& image, QByteArray exif);
    // The current picture, after turning, without the region marker.
    const cv::Mat& image() const { return m_image; }
    // The same picture as a matrix header of its own (shared pixels).
    cv::Mat currentImage() const { return m_image; }
    // Whether the picture shown came from a raw file (decoded at half size).
    bool isRawImage() const { return m_isRaw; }

    // Decodes the object's JPEG or raw file into `out` (8-bit BGR; empty
    // when the file can't be decoded), on the calling thread. Movies and
    // other files are left alone, with no signal. Every start signal is
    // followed by an end signal. The item's own load job does not use it (it
    // copies what it needs from the object on the GUI thread and reports
    // through the GUI thread), so other threads may call this one.
    void decodeImage(DslrImageObject* object, cv::Mat& out);

    // The composed frame (red, green, blue, exactly the item's size; empty
    // while there is nothing to show), sharing its pixels.
    cv::Mat displayFrame() const;

    // View geometry, also driven by input.
    double centerX() const { return m_centerX; }
    double centerY() const { return m_centerY; }
    double zoom() const { return m_zoom; }
    double minCenterX() const { return m_minCenterX; }
    double maxCenterX() const { return m_maxCenterX; }
    double minCenterY() const { return m_minCenterY; }
    double maxCenterY() const { return m_maxCenterY; }
    // Horizontal and vertical zoom at zoom `z`: at zoom 1 the image fits the
    // item on its tighter side.
    double zoomX(double z) const;
    double zoomY(double z) const;
    void updatePanBounds();
    void panBy(double dx, double dy);
    void zoomAt(double factor, double fx, double fy);
    void toggleZoom();
    void composeFrame();

    // The region as it is used: the marked rectangle clipped to the image.
    // Empty without a region or when nothing of it lies inside.
    cv::Rect usedRegion() const;
    bool hasRegion() const { return m_hasRegion; }
    const cv::Mat& histogramImage() const { return m_histogramImage; }
    const cv::Mat& regionHistogramImage() const { return m_regionHistogramImage; }

    int touchState() const { return m_touchState; }
    int mouseState() const { return m_mouseState; }

    // Where press times come from (milliseconds since the epoch); the wall
    // clock unless replaced, e.g. to replay recorded gestures.
    void setTimeSource(std::function<qint64()> now);

    // Turning of a matrix by an ImageRotationMode (1 a quarter turn
    // clockwise, 2 counter-clockwise, 3 a half turn, others nothing).
    static void rotateImage(cv::Mat& image, int mode);
    // The mode that turns an image shown in `oldMode` into `newMode`.
    static int rotationBetween(int oldMode, int newMode);
    // Scales a histogram panel down to fit 80 % of the canvas rows and 30 %
    // of its columns; smaller panels stay as they are.
    static cv::Mat fitHistogram(const cv::Mat& panel, int canvasRows, int canvasCols);

public Q_SLOTS:
    void pinchZoom(double factor, double x, double y);
    void onDblClickTimeout();

public:
    Q_INVOKABLE void clearRegion();
    Q_INVOKABLE void calcAspectSize();
    Q_INVOKABLE void resetPositionAndZoom();
    // Zoomed in, so that the arrows pan; at the fitted size there is
    // nothing to pan.
    Q_INVOKABLE bool isZoomed() const { return m_zoom > MinZoom; }
    Q_INVOKABLE void setRegion(double left, double top, double width, double height);

Q_SIGNALS:
    void isLoadingChanged();
    void loadErrorChanged();
    void reducedNoteChanged();
    void mouseLeftClick();
    void mouseDoubleClick();
    void histogramModeChanged();
    void regionHistogramModeChanged();
    void imgRotationModeChanged();
    void aspectHeightChanged();
    void aspectWidthChanged();
    void imgWidthChanged();
    void imgHeightChanged();
    void imageObjectChanged();
    void hasImageChanged();
    void imageLoadProgress(bool started, const QString& fileName);
    void updateDisplay();
    void flingLeft();
    void flingRight();
    void lockPanAndZoomChanged();
    void exifDataModeChanged();
    void exifValuesChanged();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void touchEvent(QTouchEvent* event) override;
    void geometryChanged(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    friend struct imagerenderer::LoadLink;
    struct LoadResult;

    void startLoadJob(DslrImageObject* object);
    void onLoadStarted(quint64 generation, const QString& fileName);
    void onLoadEnded();
    void onLoadFinished(quint64 generation, const std::shared_ptr<LoadResult>& result);
    void applyRotationChange(int oldMode, int newMode);
    void restoreOrResetView();
    void afterImageChange();
    void setLoadError(const QString& words);
    void setReducedNote(const QString& note);
    void updateHistograms();
    void drawRegionMarker();
    void rebuildExifValues();
    void setDisplayFrame(const cv::Mat& frame);
    qint64 now() const;

    static int exifCount(QQmlListProperty<DslrExifValue>* list);
    static DslrExifValue* exifAt(QQmlListProperty<DslrExifValue>* list, int index);

    QTimer dblClickTimer;
    QPointer<DslrImageObject> m_imageObject;
    cv::Mat m_image;
    cv::Mat m_regionImage;
    cv::Mat m_histogramImage;
    cv::Mat m_regionHistogramImage;
    cv::Mat m_displayFrame;
    bool m_isLoading = false;
    QString m_loadError;
    QString m_reducedNote;
    mutable QMutex frameMutex;
    double m_centerX = 0.5;
    double m_centerY = 0.5;
    double m_zoom = 1.0;
    double m_minCenterX = 0.5;
    double m_maxCenterX = 0.5;
    double m_minCenterY = 0.5;
    double m_maxCenterY = 0.5;
    double m_lastX = 0;
    double m_pressX = 0;
    double m_lastY = 0;
    double m_pressY = 0;
    qint64 m_pressTime = 0;
    double m_aspectWidth = 0;
    double m_aspectHeight = 0;
    double m_regionLeft = 0;
    double m_regionTop = 0;
    double m_regionWidth = 0;
    double m_regionHeight = 0;
    bool m_hasRegion = false;
    bool m_isRaw = false;
    bool m_lockPanAndZoom = false;
    double m_savedCenterX = 0.5;
    double m_savedCenterY = 0.5;
    double m_savedZoom = 1.0;
    int m_savedWidth = 0;
    int m_savedHeight = 0;
    int m_touchState = TouchIdle;
    int m_mouseState = MouseIdle;
    int m_exifDataMode = 0;
    QList<DslrExifValue*> m_exifValueList;
    QByteArray m_exifData;
    int m_imgRotationMode = 0;

    // The newest load request; results of older ones are dropped.
    quint64 m_loadGeneration = 0;
    // Load requests of decodable files not yet ended, and whether a start
    // has been reported since the last end.
    int m_loadsRunning = 0;
    bool m_loadStartReported = false;
    std::shared_ptr<imagerenderer::LoadLink> m_loadLink;
    std::function<qint64()> m_now;

    static std::atomic<int> s_histogramMode;
    static std::atomic<int> s_regionHistogramMode;
};
