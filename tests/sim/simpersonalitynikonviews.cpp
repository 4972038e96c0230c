// The Nikon camera's level sensor: roll (0xD067), pitch (0xD07D) and yaw
// (0xD07E), which the body changes by itself as it is turned, announcing
// nothing; a driver learns the angles only by reading them.

#include "simcamera.h"
#include "simpersonality.h"

#include <QtMath>

namespace lqsim {

namespace {

// The body codes an angle in 1/65536 degree counting down from 360, so a
// level body reads 360 x 65536 and a quarter turn to the right 270 x 65536.
quint32 sensorValue(double degrees)
{
    double d = std::fmod(degrees, 360.0);
    if (d < 0)
        d += 360.0;
    return quint32(qRound64((360.0 - d) * 65536.0));
}

} // namespace

void addNikonLevelProperties(SimPersonality& p)
{
    for (quint16 code : {0xD067, 0xD07D, 0xD07E})
        p.setProperty(SimProperty::plain(code, Dt::UInt32, sensorValue(0.0), false));
}

void nikonTiltBody(SimCamera& camera, double roll, double pitch, double yaw)
{
    camera.setPropertyValue(0xD067, sensorValue(roll), false);
    camera.setPropertyValue(0xD07D, sensorValue(pitch), false);
    camera.setPropertyValue(0xD07E, sensorValue(yaw), false);
}

} // namespace lqsim
