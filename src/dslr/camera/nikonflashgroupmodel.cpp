#include "nikonflashgroupmodel.h"

NikonFlashGroupModel::NikonFlashGroupModel(QObject* parent)
    : UiButtonBase(parent)
{
}
