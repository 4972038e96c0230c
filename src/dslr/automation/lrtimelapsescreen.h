#pragma once

#include "automation/dslrlrtimelapse.h"
#include "shell/uiscreenbase.h"

#include <QPointer>

class DslrButtonModel;

// The model of the exposure-ramping screen ("LrTimelapseScreen.qml"). For now
// it carries what the settings dialog shows: the EV step, frame-check and
// averages-pool buttons (types 1010 to 1012), the camera's live-view button,
// and the engine's direction and aperture settings. The screen mirrors the
// camera's engine: reads and writes go straight to the engine's locked
// getters and setters, and the engine's change signals come back as this
// model's own.
class LrTimelapseScreen : public UiScreenBase
{
    Q_OBJECT
    Q_PROPERTY(DslrButtonModel* lrtEvStepBtn READ lrtEvStepBtn NOTIFY lrtEvStepBtnChanged)
    Q_PROPERTY(DslrButtonModel* frameCheckBtn READ frameCheckBtn NOTIFY frameCheckBtnChanged)
    Q_PROPERTY(DslrButtonModel* avgPoolSizeBtn READ avgPoolSizeBtn NOTIFY avgPoolSizeBtnChanged)
    Q_PROPERTY(DslrButtonModel* lvBtn READ lvBtn NOTIFY lvBtnChanged)
    Q_PROPERTY(bool isLrtAutoEnabled READ isLrtAutoEnabled WRITE setIsLrtAutoEnabled NOTIFY isLrtAutoEnabledChanged)
    Q_PROPERTY(bool reverseCorrection READ reverseCorrection WRITE setReverseCorrection NOTIFY
                   reverseCorrectionChanged)
    Q_PROPERTY(bool autoDirectionEnabled READ autoDirectionEnabled WRITE setAutoDirectionEnabled NOTIFY
                   autoDirectionEnabledChanged)
    Q_PROPERTY(double reversePercentage READ reversePercentage WRITE setReversePercentage NOTIFY
                   reversePercentageChanged)
    Q_PROPERTY(bool useAperture READ useAperture WRITE setUseAperture NOTIFY useApertureChanged)

public:
    enum ButtonType {
        LrtEvStepButton = 1010,
        FrameCheckButton = 1011,
        AvgPoolSizeButton = 1012,
    };

    explicit LrTimelapseScreen(QObject* parent);

    int screenType() const override { return SCREEN_LRTIMELAPSE; }

    // Binds the screen to a camera's engine (null: none) and builds its
    // buttons; the live-view button and the EV steps come from the
    // screen's deviceButtons.
    void bindEngine(DslrLrTimelapse* engine);
    DslrLrTimelapse* lrTimelapse() const { return m_lrTimelapse.data(); }
    // The EV-step entries of the camera's exposure step: two for full
    // steps, four for half steps, six otherwise ("0.33 EV" ...).
    void fillEvStepList();

    DslrButtonModel* lrtEvStepBtn() const { return getDslrButton(LrtEvStepButton); }
    DslrButtonModel* frameCheckBtn() const { return getDslrButton(FrameCheckButton); }
    DslrButtonModel* avgPoolSizeBtn() const { return getDslrButton(AvgPoolSizeButton); }
    DslrButtonModel* lvBtn() const;

    bool isLrtAutoEnabled() const;
    bool reverseCorrection() const;
    bool autoDirectionEnabled() const;
    double reversePercentage() const;
    bool useAperture() const;
    void setIsLrtAutoEnabled(bool value);
    void setReverseCorrection(bool value);
    void setAutoDirectionEnabled(bool value);
    void setReversePercentage(double value);
    void setUseAperture(bool value);

public Q_SLOTS:
    void onButtonPressed(DslrButtonModel* btn) override;
    void onButtonItemIndexChanged(DslrButtonModel* btn, int index) override;

    void onLrtEvStepChanged(int value);
    void onLrtCorrectionFrameCountChanged(int value);
    void onLrtAvgPoolChanged(int value);

Q_SIGNALS:
    void lrtEvStepBtnChanged();
    void frameCheckBtnChanged();
    void avgPoolSizeBtnChanged();
    void lvBtnChanged();
    void isLrtAutoEnabledChanged();
    void reverseCorrectionChanged();
    void autoDirectionEnabledChanged();
    void reversePercentageChanged();
    void useApertureChanged();

private:
    void emitAll();

    QPointer<DslrLrTimelapse> m_lrTimelapse;
};
