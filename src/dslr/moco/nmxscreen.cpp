#include "nmxscreen.h"


NmxScreen::NmxScreen(QObject* parent, MocoDeviceNmx* device)
    : UiScreenBase(parent, QStringLiteral("NmxScreen.qml"))
    , m_device(device)
{
}
