#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// The platform's share facility behind ShareUtils. This platform has none,
// so the base does nothing; a platform with one derives from it and
// overrides share. Nothing waits for it or reads a result from it.
class PlatformShareUtils : public QObject
{
public:
    explicit PlatformShareUtils(QObject* parent = nullptr)
        : QObject(parent)
    {
    }

    virtual void share(const QString& text, QStringList imgPath);
};
