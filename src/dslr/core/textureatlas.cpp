/*
 * Tests and sets each dimension separately, so a user's width stays beside the default height.
 */
#include "core/textureatlas.h"

#include <QByteArray>
#include <QtGlobal>

void limitTextureAtlas()
{
    if (!qEnvironmentVariableIsSet("QSG_ATLAS_WIDTH"))
        qputenv("QSG_ATLAS_WIDTH", "1024");
    if (!qEnvironmentVariableIsSet("QSG_ATLAS_HEIGHT"))
        qputenv("QSG_ATLAS_HEIGHT", "512");
}
