#include "intervaleditorchannelmodel.h"

#include "device/dslrdevicebase.h"
#include "interval/intervalchannel.h"
#include "interval/intervalchanneldslrmodel.h"

QObject* createIntervalEditorChannelModel(IntervalChannel* channel, QObject* parent)
{
    if (!channel)
        return nullptr;
    switch (channel->channelType()) {
    case IntervalChannel::IC_DSLR_CAMERA:
        return new IntervalChannelDslrModel(qobject_cast<DslrDeviceBase*>(channel->channelObject()), parent);
    default:
        // The interval channel needs none; the motion-control editors bring
        // their own models.
        return nullptr;
    }
}
