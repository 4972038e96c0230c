/*
 * Ties an atomic job count to construction and destruction; a null frame deletes harmlessly.
 */
#include "device/lvdata.h"

#include "device/dslrbuffer.h"

std::atomic<int> LvData::s_alive{0};

LvData::LvData(QObject* parent)
    : QObject(parent)
{
    ++s_alive;
}

LvData::~LvData()
{
    delete frame;
    --s_alive;
}

int LvData::aliveCount()
{
    return s_alive.load();
}
