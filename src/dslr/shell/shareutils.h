#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class PlatformShareUtils;

// The one entry point for handing a text and images to the platform's share
// facility. A request is fire-and-forget: no result, signal or error.
class ShareUtils : public QObject
{
    Q_OBJECT

public:
    explicit ShareUtils(QObject* parent = nullptr);

    Q_INVOKABLE void share(const QString& text, const QStringList& imgPath);

    PlatformShareUtils* backEnd() const { return m_backEnd; }

private:
    // A child: deleted with this object.
    PlatformShareUtils* const m_backEnd;
};
