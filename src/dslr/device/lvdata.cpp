#include "device/lvdata.h"

#include "device/dslrbuffer.h"

LvData::LvData(QObject* parent)
    : QObject(parent)
{
}

LvData::~LvData()
{
    delete frame;
}
