#pragma once

class IntervalChannel;
class QObject;

// The view model through which the channel and operator editors show and set
// a channel's object, created with `parent`: for a camera channel an
// IntervalChannelDslrModel (with no camera when the object is not one); null
// for the interval channel, for no channel and for kinds of channel whose
// editor model does not exist here.
QObject* createIntervalEditorChannelModel(IntervalChannel* channel, QObject* parent);
