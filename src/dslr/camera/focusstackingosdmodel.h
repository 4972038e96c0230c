#pragma once

#include "shell/uibuttonbase.h"

#include <QPointer>

class DslrButtonModel;
class DslrDeviceBase;
class DslrDeviceButtons;
class DslrFocusStacking;

// The focus-stacking panel of the camera screen: direction, step and the two
// end points of the camera's focus-stacking engine as list buttons, the frame
// count, numeric step and delay as values. A camera that drives its lens in
// numeric steps shows the step as a number; others choose small, medium or
// large.
class FocusStackingOsdModel : public UiButtonBase
{
    Q_OBJECT
    Q_PROPERTY(bool hasFocusStep READ hasFocusStep NOTIFY hasFocusStepChanged)
    Q_PROPERTY(QString focusStep READ focusStep NOTIFY focusStepChanged)
    Q_PROPERTY(QString frameCount READ frameCount NOTIFY frameCountChanged)
    Q_PROPERTY(qint64 focusDelay READ focusDelay NOTIFY focusDelayChanged)

public:
    enum ButtonType {
        FocusDirectionButton = 4000,
        FocusStartButton = 4001,
        FocusEndButton = 4002,
        FocusStepButton = 4003,
    };

    explicit FocusStackingOsdModel(DslrDeviceButtons* deviceButtons);
    ~FocusStackingOsdModel() override;

    Q_INVOKABLE DslrButtonModel* focusDirectionBtn() const { return getDslrButton(FocusDirectionButton); }
    Q_INVOKABLE DslrButtonModel* focusStepBtn() const { return getDslrButton(FocusStepButton); }
    Q_INVOKABLE DslrButtonModel* focusStartBtn() const { return getDslrButton(FocusStartButton); }
    Q_INVOKABLE DslrButtonModel* focusEndBtn() const { return getDslrButton(FocusEndButton); }
    Q_INVOKABLE void incDecFrameCount(int amount);
    Q_INVOKABLE void incDecFocusStep(int amount);
    Q_INVOKABLE void setFocusDelay(qulonglong delay);
    Q_INVOKABLE void stopFocusStacking();

    bool hasFocusStep() const { return m_hasFocusStep; }
    QString focusStep() const;
    QString frameCount() const;
    qint64 focusDelay() const;

    void onButtonPressed(DslrButtonModel* btn) override;
    void onButtonItemIndexChanged(DslrButtonModel* btn, int index) override;

Q_SIGNALS:
    void hasFocusStepChanged();
    void focusStepChanged();
    void frameCountChanged();
    void focusDelayChanged();

public Q_SLOTS:
    void onDeviceFocusDirectionChanged(int direction);
    void onDeviceFocusPointStartChanged(uint point);
    void onDeviceFocusPointEndChanged(uint point);
    void onDeviceFocusStepChanged(int step);
    void onDeviceFocusFrameCountChanged(int count);
    void onDeviceFocusDelayChanged();

private:
    DslrDeviceBase* device() const;
    DslrFocusStacking* engine() const;

    QPointer<DslrDeviceButtons> m_deviceButtons;
    bool m_hasFocusStep = false;
};
