#include "core/processsetup.h"

#include "core/heaptuning.h"
#include "core/textureatlas.h"

#include <QLoggingCategory>
#include <QString>

void prepareProcess()
{
    keepFrameBuffersInHeap();
    limitTextureAtlas();
    // Debug output is for developers: the program's own categories and the
    // views' console.log lines ("qml", "js") are off unless asked for, e.g.
    // QT_LOGGING_RULES="lq.*.debug=true;qml.debug=true", whose rules win
    // over these. Warnings and errors always show.
    QLoggingCategory::setFilterRules(QStringLiteral("lq.*.debug=false\n"
                                                    "qml.debug=false\n"
                                                    "js.debug=false"));
}
