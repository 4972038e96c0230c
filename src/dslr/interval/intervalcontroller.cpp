#include "intervalcontroller.h"

IntervalController::IntervalController(QObject* parent)
    : QObject(parent)
{
}
