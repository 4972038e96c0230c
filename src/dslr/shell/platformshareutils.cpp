#include "shell/platformshareutils.h"

void PlatformShareUtils::share(const QString& text, QStringList imgPath)
{
    // No share facility on this platform: the request ends here.
    Q_UNUSED(text)
    Q_UNUSED(imgPath)
}
