#include "nikonflashmodel.h"

NikonFlashModel::NikonFlashModel(QObject* parent)
    : UiButtonBase(parent)
{
}
