/*
 * Builds the audio trigger's row of buttons and ties it to an AudioCapture and a camera, both
 * fetched from the device manager once at construction. A press either acts at once (microphone,
 * clear, camera) or opens a PropertyDialog on the button's list. A choice in such a list comes
 * back through onButtonItemIndexChanged, which hands it to the AudioCapture. Both switches go by
 * the button's type, so the types given at construction decide what each button does.
 */
#include "audiocapturedialog.h"

#include "audiocapture.h"

#include "camera/propertydialog.h"
#include "device/dslrdevicebase.h"
#include "device/dslrdevicemanager.h"
#include "device/dslrdevicesettings.h"
#include "shell/dslrbuttonmodel.h"
#include "shell/screenmanager.h"

namespace {

enum ButtonType {
    MicrophoneButton = 0,
    BarsButton = 1,
    LowFrequencyButton = 2,
    HighFrequencyButton = 3,
    WindowButton = 4,
    ClearButton = 5,
    CameraButton = 6,
};

void addFrequencies(DslrButtonModel* btn)
{
    // The low and the high button share this list. The text is rounded to one decimal, while the
    // item's value stays a double, the type both frequency setters take.
    static const double frequencies[] = {0.0,    1000.0, 2000.0, 3000.0,  4000.0,  5000.0,  6000.0,
                                         7000.0, 8000.0, 9000.0, 10000.0, 11025.0, 22050.0, 44100.0};
    for (double hz : frequencies)
        btn->addListItem(QString::number(hz, 'f', 1), hz);
}

} // namespace

AudioCaptureDialog::AudioCaptureDialog(QObject* parent)
    : UiDialogBase(parent, QStringLiteral("AudioCaptureDialog.qml"))
{
    setDialogTitle(QStringLiteral("Audio initiated capture"));
    // Without a manager both pointers stay null. The buttons are made all the same, and each later
    // use of the pointers checks for null.
    if (DslrDeviceManager* manager = DslrDeviceManager::instance()) {
        m_camera = manager->activeDevice();
        m_audioCapture = manager->audioCapture();
    }

    appendButton(addIconButton(MicrophoneButton, QStringLiteral("microphone.png")), &m_topButtons);

    DslrButtonModel* camera = appendButton(addIconButton(CameraButton, QStringLiteral("camera.png")), &m_topButtons);
    // The mark shows the camera's own setting; without a camera or its settings the button keeps
    // its initial state.
    if (m_camera && m_camera->deviceSettings())
        camera->setIsChecked(m_camera->deviceSettings()->audioCaptureEnabled());

    appendButton(addTextButton(ClearButton, QStringLiteral("Clear")), &m_topButtons);

    DslrButtonModel* bars = appendButton(addTextButton(BarsButton, QStringLiteral("16")), &m_topButtons);
    bars->setDialogTitle(QStringLiteral("Spectrum bars number"));
    for (int count : {16, 32, 64, 128, 256})
        bars->addListItem(QString::number(count), count);

    DslrButtonModel* low = appendButton(addTextButton(LowFrequencyButton, QStringLiteral("0.0")), &m_topButtons);
    low->setDialogTitle(QStringLiteral("Spectrum low frequency"));
    addFrequencies(low);

    DslrButtonModel* high = appendButton(addTextButton(HighFrequencyButton, QStringLiteral("0.0")), &m_topButtons);
    high->setDialogTitle(QStringLiteral("Spectrum high frequency"));
    addFrequencies(high);

    DslrButtonModel* window = appendButton(addTextButton(WindowButton, QStringLiteral("Off")), &m_topButtons);
    window->setDialogTitle(QStringLiteral("Spectrum window function"));
    // The values equal the positions, 0 to 2, so a position can stand for the window type:
    // setItemIndex() gets it below, and onButtonItemIndexChanged() passes it on.
    window->addListItem(QStringLiteral("Off"), 0);
    window->addListItem(QStringLiteral("Hann"), 1);
    window->addListItem(QStringLiteral("Cosine"), 2);

    // Selecting the current values reports them back through
    // onButtonItemIndexChanged, which sets what is already set: harmless.
    if (m_audioCapture) {
        // Comes after the lists are filled, since a value can only be selected among items already
        // added. Bars and frequencies are selected by value, the window by position.
        bars->setItemIndexByValue(m_audioCapture->spectrumNumBands());
        low->setItemIndexByValue(m_audioCapture->spectrumLowFreq());
        high->setItemIndexByValue(m_audioCapture->spectrumHighFreq());
        window->setItemIndex(m_audioCapture->windowFunction());
        connect(m_audioCapture, &AudioCapture::isStartedChanged, this, &AudioCaptureDialog::onAudoStartedChanged);
    }
    emit topButtonsChanged();
    // The signal tells only of later changes; this direct call shows a trigger that was already
    // listening when the dialog opened.
    onAudoStartedChanged(m_audioCapture && m_audioCapture->isStarted());
}

AudioCaptureDialog::~AudioCaptureDialog()
{
    // Only the list of pointers is emptied; the buttons are not deleted here.
    m_topButtons.clear();
}

DslrDeviceBase* AudioCaptureDialog::camera() const
{
    return m_camera.data();
}

QObject* AudioCaptureDialog::audioCapture() const
{
    return m_audioCapture.data();
}

QQmlListProperty<DslrButtonModel> AudioCaptureDialog::topButtons()
{
    // Gives QML a read-only list: it can count and fetch, but not append or clear. The static
    // functions find the dialog again through the list's object pointer.
    return QQmlListProperty<DslrButtonModel>(this, nullptr, &AudioCaptureDialog::buttonCount,
                                             &AudioCaptureDialog::buttonAt);
}

int AudioCaptureDialog::buttonCount(QQmlListProperty<DslrButtonModel>* list)
{
    return static_cast<AudioCaptureDialog*>(list->object)->m_topButtons.size();
}

DslrButtonModel* AudioCaptureDialog::buttonAt(QQmlListProperty<DslrButtonModel>* list, int index)
{
    const QList<DslrButtonModel*>& buttons = static_cast<AudioCaptureDialog*>(list->object)->m_topButtons;
    return index >= 0 && index < buttons.size() ? buttons.at(index) : nullptr;
}

void AudioCaptureDialog::onAudoStartedChanged(bool isStarted)
{
    if (DslrButtonModel* btn = getDslrButton(MicrophoneButton))
        btn->setIsChecked(isStarted);
}

void AudioCaptureDialog::onButtonPressed(DslrButtonModel* btn)
{
    if (!btn)
        return;
    switch (btn->buttonType()) {
    case MicrophoneButton:
        // The check mark is left alone here; onAudoStartedChanged() sets it from what the trigger
        // reports.
        if (m_audioCapture)
            m_audioCapture->startStopCapture();
        break;
    case BarsButton:
    case LowFrequencyButton:
    case HighFrequencyButton:
    case WindowButton:
        if (ScreenManager* window = screenManager())
            window->openDialog(new PropertyDialog(window, btn));
        break;
    case ClearButton:
        if (m_audioCapture)
            m_audioCapture->clearLimits();
        break;
    case CameraButton: {
        // Only the camera kept at construction, and only while it is open.
        DslrDeviceSettings* settings = m_camera ? m_camera->deviceSettings() : nullptr;
        if (!settings)
            break;
        settings->setAudioCaptureEnabled(!settings->audioCaptureEnabled());
        // Read back rather than assumed, so the mark shows what the settings really hold.
        btn->setIsChecked(settings->audioCaptureEnabled());
        break;
    }
    default:
        break;
    }
}

void AudioCaptureDialog::onButtonItemIndexChanged(DslrButtonModel* btn, int index)
{
    if (!btn || !m_audioCapture)
        return;
    const QVariant value = btn->propertyValueAt(index);
    switch (btn->buttonType()) {
    case BarsButton:
        if (value.isValid())
            m_audioCapture->setSpectrumNumBands(value.toInt());
        break;
    case LowFrequencyButton:
        if (value.isValid())
            m_audioCapture->setSpectrumLowFreq(value.toDouble());
        break;
    case HighFrequencyButton:
        if (value.isValid())
            m_audioCapture->setSpectrumHighFreq(value.toDouble());
        break;
    case WindowButton:
        m_audioCapture->setWindowFunction(index);
        break;
    default:
        break;
    }
}
