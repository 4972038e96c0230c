// The Sony button set: a live-view zoom readout that takes the quick-zoom
// button's place, the movie/still switch, the shooting-mode switch and three
// property buttons.

#include "dslrdevicebuttons.h"

#include "device/dslrdevicebase.h"
#include "shell/dslrbuttonmodel.h"

void DslrDeviceButtons::addSonyButtons()
{
    DslrDeviceBase* device = this->device();
    if (!device)
        return;
    addTextButton(36, QStringLiteral("0 %"), CAT_LIVEVIEW)->setIsEnabled(false);
    connect(device, SIGNAL(lvZoomValueChanged(int)), this, SLOT(onSonyLvZoomChanged(int)));
    addIconButton(6, QStringLiteral("lv_still.png"), CAT_LIVEVIEW);
    addTextButton(7, QStringLiteral("av"), CAT_CAMERA);
    addDeviceProperty(118, 0x5013, CAT_CAMERA);
    addDeviceProperty(130, 0x500A, CAT_FOCUS_METERING);
    addDeviceProperty(133, 0x5003, CAT_IMAGE);
}
