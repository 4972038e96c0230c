#include "audiocapture.h"

AudioCapture::AudioCapture(QObject* parent)
    : QObject(parent)
{
}

bool AudioCapture::initialize()
{
    return false;
}
