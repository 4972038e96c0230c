#pragma once
// What the simulated Canon keeps between the release operations, the focus
// operations and the structured properties (custom functions 0xD1A0 and
// flash settings 0xD1CB), and the faults a test sets on them.

#include <QByteArray>
#include <QMap>
#include <QtGlobal>

namespace lqsim {

struct SimCanonShooting
{
    // The exposure open between a press and its let-go: 0 none, else the
    // stage that ends it (1 bulb, 2 continuous, 3 mirror-up bulb), and 0x9125.
    quint32 openUntilStage = 0;
    bool bulbOperationOpen = false;
    // Release faults: this stage's press is answered 0x2019; after this
    // stage's press the camera goes (unplugged) before the next operation.
    quint32 refuseStage = 0;
    quint32 unplugAfterStage = 0;

    // The custom-function block as last reported (empty: the camera has
    // none), and the values it holds by function id.
    QByteArray customBlock;
    QMap<quint32, quint32> customValues;
    // Flash settings by id (empty: no flash); the controls locked by
    // 0x911B and a begin block seen.
    QMap<quint16, quint8> flash;
    bool controlsLocked = false;
    bool flashBlockOpen = false;
};

} // namespace lqsim
