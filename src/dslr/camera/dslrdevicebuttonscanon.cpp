// The Canon button set: the camera's own property buttons, its live-view
// zoom and mirror-up delay lists, its custom functions and flash settings.

#include "dslrdevicebuttons.h"

#include "device/dslrdevicebase.h"
#include "device/dslrdevicesettings.h"
#include "ptp/ptpcanoncustomfunc.h"
#include "ptp/ptpdevicebase.h"
#include "ptp/ptpproperty.h"
#include "shell/dslrbuttonmodel.h"

namespace {

// The current value of this property carries a PtpCanonCustomFunc pointer, which addCanonButtons
// asks which functions the camera has.
constexpr quint16 kCustomFunctions = 0xD1A0;
constexpr quint16 kFlashSettings = 0xD1CB;

// Button type and custom-function id, in display order.
const QList<QPair<int, quint32>> kCustomFunctionButtons = {
    {200, 0x101}, {201, 0x103}, {202, 0x203}, {203, 0x50E},
    {204, 0x60F}, {205, 0x701}, {206, 0x704}, {207, 0x811}};

// Flash-setting numbers in display order; the button type is 398 + number.
const QList<int> kFlashSettingOrder = {2, 4, 3, 5, 6, 8, 9, 10, 7, 16, 12, 11, 15, 13, 14, 17, 18, 19};

} // namespace

void DslrDeviceButtons::addCanonButtons()
{
    DslrDeviceBase* device = this->device();
    if (!device)
        return;
    DslrDeviceSettings* settings = options();

    addDeviceProperty(116, 0xD105, CAT_CAMERA);
    addDeviceProperty(130, 0xD108, CAT_FOCUS_METERING);
    addDeviceProperty(132, 0xD107, CAT_FOCUS_METERING);
    if (device->hasMovieRecording())
        addIconButton(6, QStringLiteral("lv_still.png"), CAT_LIVEVIEW);
    addDeviceProperty(149, 0xD1BA, CAT_LIVEVIEW);
    addDeviceProperty(150, 0xD1C9, CAT_LIVEVIEW);
    addListButton(106, QStringLiteral("1x"), QStringLiteral("Live view zoom"),
                  {{QStringLiteral("1x"), 1}, {QStringLiteral("5x"), 5}, {QStringLiteral("10x"), 10}}, CAT_LIVEVIEW);
    // The pointer is used untested because addListButton has just been called for 106; index 0 is
    // the 1x entry.
    getDslrButton(106)->setItemIndex(0);
    if (device->hasMirrorUp()) {
        addListButton(208, QStringLiteral("Off"), QStringLiteral("Mirror-up delay"),
                      {{QStringLiteral("Off"), 0}, {QStringLiteral("1 sec"), 1}, {QStringLiteral("2 sec"), 2},
                       {QStringLiteral("3 sec"), 3}},
                      CAT_NONE);
        DslrButtonModel* delay = getDslrButton(208);
        // Entries 0 to 3 stand for 0 to 3 seconds, so the stored delay serves directly as the
        // index: 2 selects "2 sec". Choosing an entry stores its index back, so the entries must
        // stay in this order without gaps.
        if (settings)
            delay->setItemIndex(settings->mirrorUpDelay());
        // The list is made once for a camera with mirror-up and then merely shown or hidden as the
        // mode changes.
        delay->setIsVisible(device->isMirrorUpEnabled());
        connect(device, SIGNAL(isMirrorUpEnabledChanged()), this, SLOT(onDeviceMirrorUpChanged()));
        if (settings)
            connect(settings, SIGNAL(mirrorUpDelayChanged(int)), this, SLOT(onDeviceMirrorUpDelayChanged(int)));
    }
    addDeviceProperty(151, 0xD1B2, CAT_LIVEVIEW);
    // String-based connections are matched at run time: after renaming the slot or changing its
    // parameters this still compiles but no longer connects.
    connect(device, SIGNAL(lvZoomValueChanged(int)), this, SLOT(onCanonLvZoomChanged(int)));
    addDeviceProperty(118, 0xD106, CAT_CAMERA);
    addDeviceProperty(209, 0xD1BF, CAT_CAMERA);
    addDeviceProperty(133, 0xD120, CAT_IMAGE);
    addDeviceProperty(173, 0xD122, CAT_IMAGE);
    addDeviceProperty(172, 0xD121, CAT_IMAGE);
    // These follow the image-format buttons whether or not the camera has
    // them: a camera without one of those formats still shows its white
    // balance, comment and custom functions.
    addButtonToCategory(104, CAT_IMAGE);
    addDeviceProperty(142, 0xD110, CAT_IMAGE);
    addButtonToCategory(21, CAT_IMAGE);
    addCategory(CAT_CANON_CUSTOM, QStringLiteral("Canon custom functions"));

    // The cast gives null for a device that is not a PtpDeviceBase. Each later step passes that
    // null on, so such a device gets neither custom-function nor flash buttons.
    auto* ptpDevice = qobject_cast<PtpDeviceBase*>(device);
    PtpProperty* customFunctions = ptpDevice ? ptpDevice->ptpProperty(kCustomFunctions) : nullptr;
    auto* functions = customFunctions ? customFunctions->currentValue().value<PtpCanonCustomFunc*>() : nullptr;
    if (functions) {
        // All these buttons share one property and are told apart by the function id: 203 edits
        // function 0x50E within it. A function the camera does not report gets no button.
        for (const auto& entry : kCustomFunctionButtons) {
            if (functions->hasCustomFunction(entry.second))
                addPropertyButton(entry.first, customFunctions, int(entry.second), CAT_CANON_CUSTOM);
        }
    }

    if (PtpProperty* flash = ptpDevice ? ptpDevice->ptpProperty(kFlashSettings) : nullptr) {
        // Number 2 becomes button 400 and 19 becomes 417. The list order, not the number, decides
        // the sequence, so 405 (number 7) follows 408 (number 10).
        for (int number : kFlashSettingOrder)
            addPropertyButton(398 + number, flash, number, CAT_FLASH);
    }
}
