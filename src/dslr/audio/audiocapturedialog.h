#pragma once

#include "shell/uidialogbase.h"

#include <QList>
#include <QPointer>
#include <QQmlListProperty>

class AudioCapture;
class DslrButtonModel;
class DslrDeviceBase;

// The dialog in which the user works the audio trigger: starts and stops
// listening, lets sound fire the active camera, chooses the bars, the range
// and the window, and drags a trigger limit onto each bar. Closing it leaves
// the trigger as it is.
class AudioCaptureDialog : public UiDialogBase
{
    Q_OBJECT
    Q_PROPERTY(QQmlListProperty<DslrButtonModel> topButtons READ topButtons NOTIFY topButtonsChanged)

public:
    // The parent is the window (the screen manager).
    explicit AudioCaptureDialog(QObject* parent);
    ~AudioCaptureDialog() override;

    QQmlListProperty<DslrButtonModel> topButtons();
    const QList<DslrButtonModel*>& topButtonList() const { return m_topButtons; }
    // The camera kept at construction; null when there was none or it has
    // been closed since.
    DslrDeviceBase* camera() const;

    Q_INVOKABLE QObject* audioCapture() const;

public Q_SLOTS:
    void onAudoStartedChanged(bool isStarted);
    void onButtonPressed(DslrButtonModel* btn) override;
    void onButtonItemIndexChanged(DslrButtonModel* btn, int index) override;

Q_SIGNALS:
    void topButtonsChanged();

private:
    static int buttonCount(QQmlListProperty<DslrButtonModel>* list);
    static DslrButtonModel* buttonAt(QQmlListProperty<DslrButtonModel>* list, int index);

    // The camera may be closed, and deleted, while the dialog is open.
    QPointer<DslrDeviceBase> m_camera;
    QPointer<AudioCapture> m_audioCapture;
    QList<DslrButtonModel*> m_topButtons;
};
