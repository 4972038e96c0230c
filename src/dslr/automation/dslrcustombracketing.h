#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>

class DslrCustomBracketingValue;
class QTimer;
class DslrDeviceBase;
class DslrPropertyBase;

// The custom-bracketing engine of one camera: one capture request becomes a
// series of exposures around the camera's current shutter speed (or exposure
// compensation), each step written to the camera before its release, long
// times shot as bulb exposures, and the reference value put back at the end.
//
// The engine lives on the camera's thread. The bracketing panel edits it from
// the GUI thread: every setter and command called from another thread re-posts
// itself to the engine's thread, so the lists are only ever touched there.
class DslrCustomBracketing : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled WRITE setEnabled NOTIFY isEnabledChanged)

public:
    enum BracketingOrder {
        ORDER_UNDER_REF_OVER = 0, // "- 0 +"
        ORDER_OVER_REF_UNDER = 1, // "+ 0 -"
        ORDER_REF_UNDER_OVER = 2, // "0 - +"
    };
    Q_ENUM(BracketingOrder)

    // How long the end of a series waits for the camera to report the
    // restored reference value, and how often it looks.
    static constexpr int RestoreWaitMs = 1000;
    static constexpr int RestorePollMs = 50;

    // The device is also the parent; the engine lives on the device thread.
    explicit DslrCustomBracketing(DslrDeviceBase* device);
    ~DslrCustomBracketing() override;

    DslrDeviceBase* device() const { return m_device; }

    // Plain one-byte flags written on the engine's thread.
    bool isEnabled() const { return m_isEnabled; }
    bool isStarted() const { return m_isStarted; }
    bool isValid() const { return m_isValid; }
    bool isShutterBracketing() const { return m_isShutterBracketing; }
    bool focusFirstImage() const { return m_focusFirstImage; }
    bool useBulbForLongerShutter() const { return m_useBulbForLongerShutter; }
    bool useSeparateEvStep() const { return m_useSeparateEvStep; }
    int underExposureCount() const { return m_underExposureCount; }
    int overExposureCount() const { return m_overExposureCount; }
    int bracketingEvStep() const { return m_bracketingEvStep; }
    int bracketingOverEvStep() const { return m_bracketingOverEvStep; }
    int bracketingOrder() const { return m_bracketingOrder; }
    double initialBulbValue() const { return m_initialBulbValue; }
    qint64 bracketingDelay() const { return m_bracketingDelay; }
    int currentBracketingIndex() const { return m_currentBracketingIndex; }
    // The steps of the plan that will be shot: fewer than asked when the
    // camera's list has no distinct value left for a step; the steps asked
    // for while there is no plan.
    int bracketingCount() const;
    int referenceIndex() const { return m_referenceIndex; }
    DslrPropertyBase* bracketProperty() const;

    // Engine thread only (the panel shows copies made there).
    QList<DslrCustomBracketingValue*> series() const { return m_series; }
    QList<DslrCustomBracketingValue*> valueList() const { return m_valueList; }
    // Where the reference stands in the series: the under-exposed steps the
    // plan really holds, fewer than asked for when the camera's list ends
    // first; -1 without a plan.
    int seriesReferencePosition() const { return m_series.isEmpty() ? -1 : m_plannedUnderCount; }
    int currentValueIndex() const;
    // Null unless a series runs and its counter is inside the series.
    DslrCustomBracketingValue* currentValue() const;

    // Setters: off the engine's thread they re-post themselves.
    void setEnabled(bool enabled);
    void setUnderExposureCount(int count);
    void setOverExposureCount(int count);
    void setBracketingEvStep(int step);
    void setBracketingOrder(int order);
    void setBracketingOverEvStep(int step);
    void setInitialBulbValue(double seconds);
    void setUseBulbForLongerShutter(bool use);
    void setUseSeparateEvStep(bool use);
    void setBracketingDelay(qint64 ms);
    void setValueCaptureEnabled(int index, bool capture);

    // The camera's capture path (engine thread).
    // Starts nothing when the series has no reference or no step to shoot.
    void startBracketing();
    void restartBracketing();
    void applyCurrentValue();
    void onCaptureFinished();
    // The panel's stop (called from another thread, re-posted): the series
    // ends at its next step, and the reference value is put back once the
    // exposure under way is over (restorePending until then).
    // Called on the engine's thread it is the camera giving up a series whose
    // step could not be shot: the series ends now and the reference value is
    // put back, so a failed release does not leave the camera on a step.
    Q_INVOKABLE void stopBracketing();
    // A stopped series still owes the camera its reference value.
    bool restorePending() const { return m_restorePending; }

    // The pause between the steps of a series (bracketingDelay), for a flash
    // to recycle or the camera to settle: after a step's exposure, when more
    // steps follow, the series waits before the next one; continueCapture
    // goes on with it. Not before the first step, not after the last. A
    // stop ends the wait at once. Engine thread; false when there is no
    // wait.
    bool startStepDelay();
    // True once, right after a wait has run out: the step it followed has
    // already been counted.
    bool takeStepDelayDone();
    // Any thread: whether the series waits, and for how long still (ms).
    bool isStepDelayed() const { return m_stepDelayed.load(); }
    qint64 stepDelayRemainTime() const;
    // Ends a running series now and puts the reference value back.
    void abandonBracketing();

    // The "bktSettings" section of a profile's settings.
    bool readSettings(const QJsonObject& settings);
    bool writeSettings(QJsonObject& settings) const;

    // Chooses the bracketed property from the camera's mode and lists its
    // values; returns isValid.
    bool refreshValueList();
    void rebuildValues();

public Q_SLOTS:
    void onShutterSpeedChanged(DslrPropertyBase* property);
    // The bracketed setting itself reported a change: a new value or a new
    // list moves the plan at once, in every exposure mode.
    void onBracketPropertyChanged(DslrPropertyBase* property);
    void onExposureProgramModeChanged(DslrPropertyBase* property);
    void onEvStepValueChanged();

Q_SIGNALS:
    void dslrDeviceChanged();
    void isEnabledChanged();
    void isStartedChanged();
    void underExposureCountChanged(int count);
    void overExposureCountChanged(int count);
    void bracketingOrderChanged(int order);
    void focusFirstImageChanged();
    void currentBracketingIndexChanged();
    void bracketingCountChanged();
    void bracketingEvStepChanged(int step);
    void useSeparateEvStepChanged();
    void bracketingOverEvStepChanged();
    void isShutterBracketingChanged();
    void valuesChanged();
    void initialBulbValueChanged(double seconds);
    void useBulbForLongerShutterChanged(bool use);
    void bracketingDelayChanged();
    // The series began or ended a wait between its steps.
    void stepDelayChanged();
    void continueCapture();

private:
    bool postIfElsewhere(const std::function<void()>& call);
    bool loadPropertyValues(DslrPropertyBase* property, bool isShutter);
    // The values the plan is made from: the listed ones, or the whole range
    // of a Sony camera's exposure compensation.
    QVariantList sourceValues(DslrPropertyBase* property) const;
    void setBracketProperty(DslrPropertyBase* property);
    void clearLists();
    void dropBulbSteps();
    void fillIndexSteps();
    void fillShutterSteps();
    DslrCustomBracketingValue* makeBulbStep(double seconds);
    void skipDisabledSteps();
    void setCurrentBracketingIndex(int index);
    void setIsStarted(bool started);
    void beginSeries();
    void endSeries(bool restoreReference);
    void restoreReference();
    // The listed time nearest to `target` that lies beyond `bound` (shorter
    // for an under-exposed step, longer for an over-exposed one); null when
    // the list has none left on that side.
    DslrCustomBracketingValue* nearestListedBeyond(double target, double bound, bool shorter) const;
    void setPlannedCount(int count);
    void refreshIfReady();

    DslrDeviceBase* const m_device;
    bool m_isEnabled = false;
    bool m_isStarted = false;
    bool m_useBulbForLongerShutter = true;
    QList<DslrCustomBracketingValue*> m_valueList;
    QList<DslrCustomBracketingValue*> m_series;
    QList<DslrCustomBracketingValue*> m_bulbSteps;
    double m_initialBulbValue = 30.0;
    int m_underExposureCount = 2;
    int m_overExposureCount = 2;
    int m_bracketingOrder = ORDER_UNDER_REF_OVER;
    int m_referenceIndex = -1;
    bool m_focusFirstImage = false;
    int m_currentBracketingIndex = 0;
    DslrCustomBracketingValue* m_referenceValue = nullptr;
    double m_evStepValue = 1.0 / 3.0;
    int m_bracketingEvStep = 3;
    int m_bracketingOverEvStep = 3;
    QPointer<DslrPropertyBase> m_bracketProperty;
    // What the value list was made from, to tell a real change of the
    // setting from a camera repeating it.
    QVariantList m_sourceValues;
    bool m_isShutterBracketing = false;
    bool m_bulbModeReference = false;
    bool m_isValid = false;
    bool m_useSeparateEvStep = false;
    qint64 m_bracketingDelay = 0;
    // Under-exposed steps the plan really holds (the reference's position in
    // the series), and the plan's size, read by the panel from its thread.
    int m_plannedUnderCount = 0;
    std::atomic<int> m_plannedCount{0};
    bool m_restorePending = false;
    QTimer* m_stepDelayTimer = nullptr;
    std::atomic<bool> m_stepDelayed{false};
    std::atomic<qint64> m_stepDelayEnd{0};
    bool m_stepDelayDone = false;

    // Ends a wait between steps; `goOn` lets the camera carry on (with the
    // next step, or with the end of a stopped series).
    void endStepDelay(bool done, bool goOn);
};
