#include "shell/shareutils.h"

#include "shell/platformshareutils.h"

ShareUtils::ShareUtils(QObject* parent)
    : QObject(parent)
    , m_backEnd(new PlatformShareUtils(this))
{
}

void ShareUtils::share(const QString& text, const QStringList& imgPath)
{
    // The back end takes its own copy of the list.
    m_backEnd->share(text, QStringList(imgPath));
}


#include "moc_shareutils.cpp"
