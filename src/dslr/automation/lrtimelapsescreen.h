#pragma once

#include "automation/dslrlrtimelapse.h"
#include "shell/uiscreenbase.h"

#include <QPointer>
#include <QRectF>

class DslrButtonModel;
class DslrDeviceBase;
class ImageRenderer;

// The model of the exposure-ramping screen ("LrTimelapseScreen.qml"): the
// screen's own buttons (types 1000 to 1014), the camera's exposure buttons
// passed through, and the state of the active camera's ramping engine as
// notifying properties. Reads and writes go straight to the engine's locked
// getters and setters from the GUI thread; the engine's change signals come
// back (queued when emitted on the camera thread) as this model's own.
//
// The screen follows the active camera: it rebinds to a camera that is
// ramping and gives way to the camera screen otherwise. Engine, camera
// buttons and image item are reached through guarded pointers only: any of
// them may go (a camera unplugged, a view torn down) while the screen lives.
class LrTimelapseScreen : public UiScreenBase
{
    Q_OBJECT
    Q_PROPERTY(bool isFullScreen READ isFullScreen WRITE setIsFullScreen NOTIFY isFullScreenChanged)
    Q_PROPERTY(ImageRenderer* imageRenderer READ imageRenderer WRITE setImageRenderer NOTIFY imageRendererChanged)

    Q_PROPERTY(DslrButtonModel* captureSampleBtn READ captureSampleBtn NOTIFY captureSampleBtnChanged)
    Q_PROPERTY(DslrButtonModel* lrtDirectionBtn READ lrtDirectionBtn NOTIFY lrtDirectionBtnChanged)
    Q_PROPERTY(DslrButtonModel* slowestShutterBtn READ slowestShutterBtn NOTIFY slowestShutterBtnChanged)
    Q_PROPERTY(DslrButtonModel* maxIsoBtn READ maxIsoBtn NOTIFY maxIsoBtnChanged)
    Q_PROPERTY(DslrButtonModel* minIsoBtn READ minIsoBtn NOTIFY minIsoBtnChanged)
    Q_PROPERTY(DslrButtonModel* wideApertureBtn READ wideApertureBtn NOTIFY wideApertureBtnChanged)
    Q_PROPERTY(DslrButtonModel* smallApertureBtn READ smallApertureBtn NOTIFY smallApertureBtnChanged)
    Q_PROPERTY(DslrButtonModel* intervalTimerBtn READ intervalTimerBtn NOTIFY intervalTimerBtnChanged)
    Q_PROPERTY(DslrButtonModel* profileBtn READ profileBtn NOTIFY profileBtnChanged)
    Q_PROPERTY(DslrButtonModel* settingsBtn READ settingsBtn NOTIFY settingsBtnChanged)
    Q_PROPERTY(DslrButtonModel* lrtEvStepBtn READ lrtEvStepBtn NOTIFY lrtEvStepBtnChanged)
    Q_PROPERTY(DslrButtonModel* frameCheckBtn READ frameCheckBtn NOTIFY frameCheckBtnChanged)
    Q_PROPERTY(DslrButtonModel* avgPoolSizeBtn READ avgPoolSizeBtn NOTIFY avgPoolSizeBtnChanged)
    Q_PROPERTY(DslrButtonModel* mocoBtn READ mocoBtn NOTIFY mocoBtnChanged)
    Q_PROPERTY(DslrButtonModel* newSequenceBtn READ newSequenceBtn NOTIFY newSequenceBtnChanged)
    Q_PROPERTY(DslrButtonModel* shutterBtn READ shutterBtn NOTIFY shutterBtnChanged)
    Q_PROPERTY(DslrButtonModel* apertureBtn READ apertureBtn NOTIFY apertureBtnChanged)
    Q_PROPERTY(DslrButtonModel* isoBtn READ isoBtn NOTIFY isoBtnChanged)
    Q_PROPERTY(DslrButtonModel* lvBtn READ lvBtn NOTIFY lvBtnChanged)

    Q_PROPERTY(bool isLrtAutoEnabled READ isLrtAutoEnabled WRITE setIsLrtAutoEnabled NOTIFY isLrtAutoEnabledChanged)
    Q_PROPERTY(bool displayNextJpg READ displayNextJpg WRITE setDisplayNextJpg NOTIFY displayNextJpgChanged)
    Q_PROPERTY(bool displayAlwaysJpg READ displayAlwaysJpg WRITE setDisplayAlwaysJpg NOTIFY displayAlwaysJpgChanged)
    Q_PROPERTY(double referencePoint READ referencePoint NOTIFY referencePointChanged)
    Q_PROPERTY(double ntcReference READ ntcReference NOTIFY ntcReferenceChanged)
    Q_PROPERTY(double calculatedAverage READ calculatedAverage NOTIFY calculatedAverageChanged)
    Q_PROPERTY(int currentFrame READ currentFrame NOTIFY currentFrameChanged)
    Q_PROPERTY(int correctionFrameCount READ correctionFrameCount NOTIFY correctionFrameCountChanged)
    Q_PROPERTY(int frameCount READ frameCount NOTIFY frameCountChanged)
    Q_PROPERTY(qulonglong elapsedTime READ elapsedTime NOTIFY elapsedTimeChanged)
    Q_PROPERTY(QString lastCaptureTime READ lastCaptureTime NOTIFY lastCaptureTimeChanged)
    Q_PROPERTY(bool reverseCorrection READ reverseCorrection WRITE setReverseCorrection NOTIFY
                   reverseCorrectionChanged)
    Q_PROPERTY(bool autoDirectionEnabled READ autoDirectionEnabled WRITE setAutoDirectionEnabled NOTIFY
                   autoDirectionEnabledChanged)
    Q_PROPERTY(double reversePercentage READ reversePercentage WRITE setReversePercentage NOTIFY
                   reversePercentageChanged)
    Q_PROPERTY(bool useAperture READ useAperture WRITE setUseAperture NOTIFY useApertureChanged)
    Q_PROPERTY(int histogramMode READ histogramMode WRITE setHistogramMode NOTIFY histogramModeChanged)
    Q_PROPERTY(int regionHistogramMode READ regionHistogramMode WRITE setRegionHistogramMode NOTIFY
                   regionHistogramModeChanged)
    Q_PROPERTY(bool regionEnabled READ regionEnabled NOTIFY regionEnabledChanged)
    Q_PROPERTY(int lrtDirection READ lrtDirection NOTIFY lrtDirectionChanged)
    Q_PROPERTY(bool autoNightTimeComp READ autoNightTimeComp WRITE setAutoNightTimeComp NOTIFY
                   autoNightTimeCompChanged)
    Q_PROPERTY(double nightTimeCompFactor READ nightTimeCompFactor WRITE setNightTimeCompFactor NOTIFY
                   nightTimeCompFactorChanged)
    Q_PROPERTY(QString ntcStatusTxt READ ntcStatusTxt NOTIFY ntcStatusTxtChanged)

public:
    enum ButtonType {
        CaptureSampleButton = 1000,
        LrtDirectionButton = 1001,
        SlowestShutterButton = 1002,
        MaxIsoButton = 1003,
        MinIsoButton = 1004,
        WideApertureButton = 1005,
        SmallApertureButton = 1006,
        IntervalTimerButton = 1007,
        ProfileButton = 1008,
        SettingsButton = 1009,
        LrtEvStepButton = 1010,
        FrameCheckButton = 1011,
        AvgPoolSizeButton = 1012,
        MocoButton = 1013,
        NewSequenceButton = 1014,
    };
    // The camera's own buttons the screen shows (types of DslrDeviceButtons).
    enum CameraButtonType { CameraLvButton = 5, CameraShutterButton = 100, CameraApertureButton = 101,
                            CameraIsoButton = 102 };
    static constexpr double NightTimeCompStep = 0.1;

    explicit LrTimelapseScreen(QObject* parent);

    int screenType() const override { return SCREEN_LRTIMELAPSE; }

    // Binds the screen to a camera's engine (null: none) and builds its
    // buttons from the screen's deviceButtons; then the view is told to
    // read everything again and the engine's last sample is shown.
    void bindEngine(DslrLrTimelapse* engine);
    DslrLrTimelapse* lrTimelapse() const { return m_lrTimelapse.data(); }
    bool deviceChanging() const { return m_deviceChanging; }
    // The EV-step entries of the camera's exposure step: two for full
    // steps, four for half steps, six otherwise ("0.33 EV" ...).
    void fillEvStepList();

    bool isFullScreen() const { return m_isFullScreen; }
    void setIsFullScreen(bool value);
    ImageRenderer* imageRenderer() const;
    void setImageRenderer(ImageRenderer* renderer);

    DslrButtonModel* captureSampleBtn() const { return getDslrButton(CaptureSampleButton); }
    DslrButtonModel* lrtDirectionBtn() const { return getDslrButton(LrtDirectionButton); }
    DslrButtonModel* slowestShutterBtn() const { return getDslrButton(SlowestShutterButton); }
    DslrButtonModel* maxIsoBtn() const { return getDslrButton(MaxIsoButton); }
    DslrButtonModel* minIsoBtn() const { return getDslrButton(MinIsoButton); }
    DslrButtonModel* wideApertureBtn() const { return getDslrButton(WideApertureButton); }
    DslrButtonModel* smallApertureBtn() const { return getDslrButton(SmallApertureButton); }
    DslrButtonModel* intervalTimerBtn() const { return getDslrButton(IntervalTimerButton); }
    DslrButtonModel* profileBtn() const { return getDslrButton(ProfileButton); }
    DslrButtonModel* settingsBtn() const { return getDslrButton(SettingsButton); }
    DslrButtonModel* lrtEvStepBtn() const { return getDslrButton(LrtEvStepButton); }
    DslrButtonModel* frameCheckBtn() const { return getDslrButton(FrameCheckButton); }
    DslrButtonModel* avgPoolSizeBtn() const { return getDslrButton(AvgPoolSizeButton); }
    DslrButtonModel* mocoBtn() const { return getDslrButton(MocoButton); }
    DslrButtonModel* newSequenceBtn() const { return getDslrButton(NewSequenceButton); }
    DslrButtonModel* shutterBtn() const { return cameraButton(CameraShutterButton); }
    DslrButtonModel* apertureBtn() const { return cameraButton(CameraApertureButton); }
    DslrButtonModel* isoBtn() const { return cameraButton(CameraIsoButton); }
    DslrButtonModel* lvBtn() const { return cameraButton(CameraLvButton); }

    bool isLrtAutoEnabled() const;
    bool displayNextJpg() const;
    bool displayAlwaysJpg() const;
    double referencePoint() const;
    double ntcReference() const;
    double calculatedAverage() const;
    int currentFrame() const;
    int correctionFrameCount() const;
    int frameCount() const;
    qulonglong elapsedTime() const;
    QString lastCaptureTime() const;
    bool reverseCorrection() const;
    bool autoDirectionEnabled() const;
    double reversePercentage() const;
    bool useAperture() const;
    int histogramMode() const;
    int regionHistogramMode() const;
    bool regionEnabled() const;
    int lrtDirection() const;
    bool autoNightTimeComp() const;
    double nightTimeCompFactor() const;
    QString ntcStatusTxt() const;

    void setIsLrtAutoEnabled(bool value);
    void setDisplayNextJpg(bool value);
    void setDisplayAlwaysJpg(bool value);
    void setReverseCorrection(bool value);
    void setAutoDirectionEnabled(bool value);
    void setReversePercentage(double value);
    void setUseAperture(bool value);
    void setHistogramMode(int value);
    void setRegionHistogramMode(int value);
    void setAutoNightTimeComp(bool value);
    void setNightTimeCompFactor(double value);

    Q_INVOKABLE void closeLrTimelapseScreen();
    Q_INVOKABLE void incShutter();
    Q_INVOKABLE void decShutter();
    Q_INVOKABLE void incAperture();
    Q_INVOKABLE void decAperture();
    Q_INVOKABLE void incIso();
    Q_INVOKABLE void decIso();
    Q_INVOKABLE void incRefPoint();
    Q_INVOKABLE void decRefPoint();
    Q_INVOKABLE void setReferenceNow();
    Q_INVOKABLE void incNightTimeComp();
    Q_INVOKABLE void decNightTimeComp();
    // The rectangle in pixels of the shown sample. It is clipped to the
    // picture; what is left is measured from then on and returned, so the
    // view marks the same rectangle. Nothing happens (an empty rectangle is
    // returned) without an engine, an image item or a picture, or when
    // nothing of the rectangle lies inside the picture.
    Q_INVOKABLE QRectF setRegion(double left, double top, double width, double height);
    Q_INVOKABLE void clearRegion();

    // The part of `rect` inside an image of that size, in whole pixels;
    // empty when none is (or a value is not finite).
    static QRectF clipToImage(const QRectF& rect, int imageWidth, int imageHeight);

public Q_SLOTS:
    void onButtonPressed(DslrButtonModel* btn) override;
    void onButtonLongPressed(DslrButtonModel* btn) override;
    void onButtonItemIndexChanged(DslrButtonModel* btn, int index) override;
    void uiLoaded() override;

    void onActiveDeviceChanged(DslrDeviceBase* device);
    void onBeforeActiveDeviceChange();

    void onRenderLrtImage();
    void onLrtIsLrtAutoEnabledChanged(bool value);
    void onLrtDisplayNextJpgChanged(bool value);
    void onLrtDisplayAlwaysJpgChanged(bool value);
    void onLrtReferencePointChanged(qreal value);
    void onLrtNtcReferenceChanged(qreal value);
    void onLrtCalculatedAverageChaaged();
    void onLrtCurrentFrameChanged(int value);
    void onLrtCorrectionFrameCountChanged(int value);
    void onLrtElapsedTimeChanged();
    void onLrtLastCaptureTimeChanged();
    void onLrtReverseCorrectionChanged(bool value);
    void onLrtAutoDirectionChanged(bool value);
    void onLrtReversePercentageChanged(qreal value);
    void onLrtUseApertureChanged();
    void onLrtHistogramModeChanged(int value);
    void onLrtRegionHistogramModeChanged(int value);
    void onLrtRegionEnabledChanged(bool value);
    void onLrtFrameCountChanged(int value);
    void onLrtSlowestShutterIndexChanged(int value);
    void onLrtMaxIsoIndexChanged(int value);
    void onLrtMinIsoIndexChanged(int value);
    void onLrtWideApertureIndexChanged(int value);
    void onLrtSmallApertureIndexChanged(int value);
    void onLrtEvStepChanged(int value);
    void onLrtAvgPoolChanged(int value);
    void onLrtDirectionChanged(int value);
    void onLrtAutoNightTimeCompChanged(bool value);
    void onLrtNightTimeCompFactorChanged(qreal value);
    void onLrtNtcStatuxTxtChanged(QString value);
    void onLrtGpsError();

Q_SIGNALS:
    void isFullScreenChanged();
    void imageRendererChanged();

    void captureSampleBtnChanged();
    void lrtDirectionBtnChanged();
    void slowestShutterBtnChanged();
    void maxIsoBtnChanged();
    void minIsoBtnChanged();
    void wideApertureBtnChanged();
    void smallApertureBtnChanged();
    void intervalTimerBtnChanged();
    void profileBtnChanged();
    void settingsBtnChanged();
    void lrtEvStepBtnChanged();
    void frameCheckBtnChanged();
    void avgPoolSizeBtnChanged();
    void mocoBtnChanged();
    void newSequenceBtnChanged();
    void shutterBtnChanged();
    void apertureBtnChanged();
    void isoBtnChanged();
    void lvBtnChanged();

    void isLrtAutoEnabledChanged();
    void displayNextJpgChanged();
    void displayAlwaysJpgChanged();
    void referencePointChanged();
    void ntcReferenceChanged();
    void calculatedAverageChanged();
    void currentFrameChanged();
    void correctionFrameCountChanged();
    void frameCountChanged();
    void elapsedTimeChanged();
    void lastCaptureTimeChanged();
    void reverseCorrectionChanged();
    void autoDirectionEnabledChanged();
    void reversePercentageChanged();
    void useApertureChanged();
    void histogramModeChanged();
    void regionHistogramModeChanged();
    void regionEnabledChanged();
    void lrtDirectionChanged();
    void autoNightTimeCompChanged();
    void nightTimeCompFactorChanged();
    void ntcStatusTxtChanged();

private:
    DslrButtonModel* cameraButton(int type) const;
    void buildButtons(DslrLrTimelapse* engine);
    // A limit button with a copy of the camera button's value list, at the
    // engine's index; the placeholder title alone when the camera has none.
    void addLimitButton(int type, const QString& placeholder, const QString& dialogTitle, int cameraType,
                        int engineIndex);
    void connectEngine(DslrLrTimelapse* engine);
    void unbindEngine();
    void emitAll();
    void showDeviceScreen();
    static void selectIndex(DslrButtonModel* button, int index);

    QPointer<DslrLrTimelapse> m_lrTimelapse;
    QPointer<ImageRenderer> m_imageRenderer;
    bool m_isFullScreen = false;
    bool m_deviceChanging = false;
};
