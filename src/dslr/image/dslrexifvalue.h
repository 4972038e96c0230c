#pragma once

#include <QObject>
#include <QString>

// One EXIF title and value, a row of the image viewer's EXIF list.
class DslrExifValue : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(QString value READ value WRITE setValue NOTIFY valueChanged)

public:
    DslrExifValue(const QString& title, const QString& value, QObject* parent);

    QString title() const { return m_title; }
    QString value() const { return m_value; }

    void setTitle(const QString& title);
    void setValue(const QString& value);

Q_SIGNALS:
    void titleChanged();
    void valueChanged();

private:
    QString m_title;
    QString m_value;
};
