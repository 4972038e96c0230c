#include "intervaleditorchannelmodel.h"

#include "device/dslrdevicebase.h"
#include "interval/intervalchannel.h"
#include "interval/intervalchanneldslrmodel.h"
#include "moco/moconmxcamera.h"
#include "moco/moconmxmotor.h"
#include "moco/nmxcameramodel.h"
#include "moco/nmxmotormodel.h"

QObject* createIntervalEditorChannelModel(IntervalChannel* channel, QObject* parent)
{
    if (!channel)
        return nullptr;
    switch (channel->channelType()) {
    case IntervalChannel::IC_DSLR_CAMERA:
        return new IntervalChannelDslrModel(qobject_cast<DslrDeviceBase*>(channel->channelObject()), parent);
    // An object of another class gives a model over nothing, which stays
    // inert like one whose device went.
    case IntervalChannel::IC_NMX_MOTOR:
        return new NmxMotorModel(qobject_cast<MocoNmxMotor*>(channel->channelObject()), parent);
    case IntervalChannel::IC_NMX_CAMERA:
        return new NmxCameraModel(qobject_cast<MocoNmxCamera*>(channel->channelObject()), parent);
    default:
        // The interval channel needs none.
        return nullptr;
    }
}
