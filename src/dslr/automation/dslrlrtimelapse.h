#pragma once

#include "automation/lrtdirection.h"
#include "automation/lrtexposureplan.h"
#include "image/readstop.h"

#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QVariant>
#include <QWaitCondition>

#include <functional>
#include <memory>

namespace cv {
class Mat;
}

class DslrDeviceBase;
class DslrPropertyBase;
class LrtData;
class QTemporaryDir;
class SunCalc;

// The exposure-ramping engine of one camera. It keeps a day-to-night (or
// night-to-day) sequence evenly bright: every few frames it asks the driver
// for the frame's JPEG, measures it on the thread pool and, when the
// brightness drifted from the reference, moves shutter, aperture and ISO by
// steps of their allowed-value lists within the user's limits. Limits and
// steps are list positions, never values.
//
// Threads: the engine lives on its camera's thread (driver hooks, settings);
// the screen calls getters and setters from the GUI thread; sample analysis
// and the settle task that writes new values run on the global pool. One
// state mutex guards the values, the pending writes have one mutex each, and
// signals go out after unlocking. The camera's close ends the pool tasks and
// the engine waits for them, so none outlives the camera.
class DslrLrTimelapse : public QObject
{
    Q_OBJECT

public:
    using Clock = std::function<qint64()>;
    // How long one settle retry sleeps after a rejected write.
    static constexpr int SettleRetryMs = 30;
    // The settle task gives up after this long even when no frame comes to
    // end it (ramping off, the sequence stopped).
    static constexpr int SettleGiveUpMs = 10000;
    // A blocked property write is given up in slices of this length once
    // the camera closes.
    static constexpr int WriteSliceMs = 50;
    // The running state of the "Last" profile resumes only this fresh.
    static constexpr qint64 ResumeWithinMs = 1800 * 1000;

    // `parent` is the camera (a DslrDeviceBase); the engine binds to its
    // exposure properties at once.
    explicit DslrLrTimelapse(QObject* parent = nullptr);
    // Ends and waits for the pool tasks.
    ~DslrLrTimelapse() override;

    // "Now" for the sequence times, the "lrtDate" of the settings and the sun
    // times; the system clock unless a test sets another.
    void setClock(Clock clock);
    qint64 now() const;
    // The sun calculator, on the engine's thread only.
    SunCalc* sunCalc() const { return m_sunCalc; }
    // The folder samples are written to: private to this process, never the
    // user's picture folder, removed with the engine.
    QString sampleFolder() const;
    // A path for a sample of that file name inside the sample folder; empty
    // when the name is unusable.
    QString samplePath(const QString& fileName) const;

    // ---- State ----
    bool isInitialized() const;
    bool isLrtMode() const;
    bool displayNextJpg() const;
    bool displayAlwaysJpg() const;
    bool isLrtAutoEnabled() const;
    bool useAperture() const;
    bool isAutoNightTimeComp() const;
    double nightTimeCompFactor() const;
    QString ntcStatusTxt() const;
    int lrtAutoDirection() const;
    int lrtEvStep() const;
    int slowestShutterIndex() const;
    int maxIsoIndex() const;
    int minIsoIndex() const;
    int wideApertureIndex() const;
    int smallApertureIndex() const;
    int poolSize() const;
    int histogramMode() const;
    int regionHistogramMode() const;
    bool reverseCorrection() const;
    bool autoDirectionEnabled() const;
    double reversePercentage() const;
    double referencePoint() const;
    double ntcReference() const;
    double lastAverage() const;
    double calculatedAverage() const;
    int frameCount() const;
    int correctionFrameCount() const;
    int currentFrame() const;
    bool regionEnabled() const;
    QRectF region() const;
    qint64 startTime() const;
    qint64 elapsedTime() const;
    QString lastCaptureTime() const;
    // Whether a settle task is writing values now.
    bool isSettling() const;
    // The shown sample. A reader holds lrtDataMutex() (recursive) while it
    // copies the sample's image and EXIF, so a new sample cannot delete it
    // meanwhile.
    LrtData* lrtData() const;
    QMutex* lrtDataMutex() const { return &m_lrtDataMutex; }

    void setIsLrtMode(bool value);
    void setDisplayNextJpg(bool value);
    void setDisplayAlwaysJpg(bool value);
    void setIsLrtAutoEnabled(bool value);
    void setUseAperture(bool value);
    void setIsAutoNightTimeComp(bool value);
    void setNightTimeCompFactor(double value);
    void setNtcStatusTxt(const QString& value);
    void setLrtAutoDirection(int value);
    void setLrtEvStep(int value);
    void setSlowestShutterIndex(int value);
    void setMaxIsoIndex(int value);
    void setMinIsoIndex(int value);
    void setWideApertureIndex(int value);
    void setSmallApertureIndex(int value);
    void setPoolSize(int value);
    void setHistogramMode(int value);
    void setRegionHistogramMode(int value);
    void setReverseCorrection(bool value);
    void setAutoDirectionEnabled(bool value);
    void setReversePercentage(double value);
    void setReferencePoint(double value);
    void setLastAverage(double value);
    void setFrameCount(int value);
    void setCorrectionFrameCount(int value);
    void setCurrentFrame(int value);
    void setStartTime(qint64 value);
    void setLastCaptureTime(const QString& value);

    // ---- For the camera and its drivers (camera thread) ----
    // Once per new JPEG while in ramping mode or ramping: true when this
    // frame's JPEG is wanted as a sample.
    bool onImageCaptured();
    // Analyses the transferred sample on the pool; the file is deleted.
    void processSampleImage(const QString& path);
    // A frame's sample that will not be analysed (it could not be fetched,
    // copied or read), and why: the user is told once, and the ramp holds
    // the exposure it has until a sample is measured again. Any thread.
    void sampleNotAnalysed(const QString& reason);
    // The "lrtSettings" object; the running state only for the "Last"
    // profile. readSettings is false when the settings hold no such object.
    bool readSettings(const QJsonObject& settings, bool restoreRunState);
    bool writeSettings(QJsonObject& settings, bool withRunState) const;

    // ---- For the screen ----
    void setRegion(const QRectF& region, const cv::Mat* image);
    void clearRegion(const cv::Mat* image);
    // Measures an image: the reference (ramping off) or the pool and the
    // decision (ramping on). False when the image could not be measured.
    bool calculateBrightness(const cv::Mat& image);
    // The reference after night-time compensation; updates the status text.
    double updateNtcReference();
    // The correction decision of one measured sample.
    void evaluateExposure();
    void restartRamping();
    // Pool tasks still running (samples and settles).
    int runningTasks() const;

    Q_INVOKABLE void decShutter();
    Q_INVOKABLE void incShutter();
    Q_INVOKABLE void decIso();
    Q_INVOKABLE void incIso();
    Q_INVOKABLE void decAperture();
    Q_INVOKABLE void incAperture();
    Q_INVOKABLE void decRefPoint();
    Q_INVOKABLE void incRefPoint();
    Q_INVOKABLE void setReferenceNow();
    Q_INVOKABLE void incDecRefPoint(double percent);
    Q_INVOKABLE void captureSample();
    Q_INVOKABLE void newSequence();

    void stepShutter(bool increase, bool updateLimits);
    void stepIso(bool increase, bool updateLimits);
    void stepAperture(bool increase, bool updateLimits);
    void applyShutter(const QVariant& value);
    void applyIso(const QVariant& value);
    void applyAperture(const QVariant& value);
    void recordCaptureTime(qint64 time);

signals:
    void isInitializedChanged(bool value);
    void isLrtModeChanged(bool value);
    void isAutoNightTimeCompChanged(bool value);
    void nightTimeCompFactorChanged(double value);
    void isLrtAutoEnabledChanged(bool value);
    void lrtAutoDirectionChanged(int value);
    void displayNextJpgChanged(bool value);
    void displayAlwaysJpgChanged(bool value);
    void lrtEvStepChanged(int value);
    void slowestShutterIndexChanged(int value);
    void maxIsoIndexChanged(int value);
    void minIsoIndexChanged(int value);
    void wideApertureIndexChanged(int value);
    void smallApertureIndexChanged(int value);
    void reverseCorrectionChanged(bool value);
    void autoDirectionEnabledChanged(bool value);
    void reversePercentageChanged(double value);
    void referencePointChanged(double value);
    void ntcReferenceChanged(double value);
    void ntcStatusTxtChanged(QString value);
    void lastAverageChanged(double value);
    void calculatedAverageChanged();
    void poolSizeChanged(int value);
    void frameCountChanged(int value);
    void startTimeChanged(qulonglong time);
    void elapsedTimeChanged();
    void correctionFrameCountChanged(int value);
    void currentFrameChanged(int value);
    void regionEnabledChanged(bool value);
    void regionChanged(QRectF value);
    void useApertureChanged();
    void lastCaptureTimeChanged();
    void renderLrtImage();
    void histogramModeChanged(int value);
    void regionHistogramModeChanged(int value);
    void gpsError();

public slots:
    void onSuncalcGpsError();

private:
    struct Pending
    {
        QMutex mutex;
        bool isSet = false;
        QVariant value;
    };

    void bindDevice();
    void setDefaultLimits();
    void onDeviceClosing(bool closing);
    // Stops the pool tasks and waits for them.
    void shutDown();
    bool startTask(const std::function<void()>& task);
    void analyseSample(const QString& path);
    // A sample was measured: after a gap the user hears that the ramp goes on.
    void sampleAnalysed();
    void settleExposure();
    // Writes the pending values; true when all were written.
    bool applyPending();
    bool writeProperty(DslrPropertyBase* property, const QVariant& value);
    // Runs `call` on the thread of `context` and waits for it; false when it
    // did not run (the camera closed, or its thread never took the call).
    bool callOnThreadOf(QObject* context, const std::function<void()>& call);
    void apply(Pending& pending, DslrPropertyBase* property, const QVariant& value);
    void clearPending();
    void clearPool();
    void addToPool(double average);
    void increaseExposure();
    void decreaseExposure();
    void applyPositions(const LrtExposurePlan::Positions& positions);
    LrtExposurePlan::Positions currentPositions() const;
    LrtExposurePlan::Limits limits() const;
    LrtExposurePlan::Vendor vendor() const;
    bool isLumix() const;
    bool isSonyRpc() const;
    void requestSaveLastProfile();
    void replaceLrtData(LrtData* data);
    bool isClosing() const;
    // Stores a different value under the state mutex; true on a change.
    template <typename T> bool store(T& field, const T& value)
    {
        QMutexLocker locker(&m_mutex);
        if (field == value)
            return false;
        field = value;
        return true;
    }

    QPointer<DslrDeviceBase> m_device;
    DslrPropertyBase* m_shutterProperty = nullptr;
    DslrPropertyBase* m_isoProperty = nullptr;
    DslrPropertyBase* m_apertureProperty = nullptr;
    SunCalc* m_sunCalc = nullptr;
    Clock m_clock;
    std::unique_ptr<QTemporaryDir> m_sampleDir;

    mutable QMutex m_mutex;
    bool m_isInitialized = false;
    bool m_isLrtMode = false;
    bool m_displayNextJpg = true;
    bool m_displayAlwaysJpg = false;
    bool m_isLrtAutoEnabled = false;
    bool m_useAperture = false;
    bool m_isAutoNightTimeComp = false;
    double m_nightTimeCompFactor = 2.0;
    QString m_ntcStatusTxt = QStringLiteral(" ");
    int m_lrtAutoDirection = LRT_SUNSET;
    int m_lrtEvStep = 1;
    int m_slowestShutterIndex = -1;
    int m_maxIsoIndex = -1;
    int m_minIsoIndex = -1;
    int m_wideApertureIndex = -1;
    int m_smallApertureIndex = -1;
    int m_poolSize = 1;
    int m_histogramMode = 1;
    int m_regionHistogramMode = 1;
    bool m_reverseCorrection = false;
    bool m_autoDirectionEnabled = false;
    double m_reversePercentage = 40.0;
    double m_referencePoint = 0.0;
    double m_ntcReference = 0.0;
    double m_lastAverage = 0.0;
    QList<double> m_averagesPool;
    double m_poolSum = 0.0;
    int m_frameCount = 0;
    int m_correctionFrameCount = 2;
    int m_currentFrame = 0;
    bool m_regionEnabled = false;
    QRectF m_region;
    bool m_exposureApplied = false;
    bool m_poolStale = false;
    // Samples are missing and the user was told so.
    bool m_samplesMissing = false;
    qint64 m_startTime = 0;
    qint64 m_lastCaptureMs = 0;
    QString m_lastCaptureTime;

    Pending m_pendingShutter;
    Pending m_pendingIso;
    Pending m_pendingAperture;

    mutable QMutex m_settlingMutex;
    bool m_isSettling = false;

    mutable QMutex m_lrtDataMutex{QMutex::Recursive};
    LrtData* m_lrtData = nullptr;

    mutable QMutex m_tasksMutex;
    QWaitCondition m_tasksDone;
    int m_tasks = 0;
    bool m_closing = false;
    // Calls off the samples' reads when the camera closes.
    const std::shared_ptr<ReadStop> m_readStop = std::make_shared<ReadStop>();
};
