#include "skystackitemmodel.h"

SkyStackItemModel::SkyStackItemModel(QObject* parent)
    : UiButtonBase(parent)
{
}
