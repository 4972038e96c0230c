#pragma once
// One remembered lens position. Every camera has two (start and end of a
// focus stack); the drivers fill them when the user remembers a position.

#include <QObject>

#include <atomic>

class DslrFocusPoint : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int focusIndex READ focusIndex NOTIFY focusIndexChanged)
    Q_PROPERTY(bool isSet READ isSet WRITE setIsSet NOTIFY isSetChanged)
    Q_PROPERTY(int focusPoint READ focusPoint WRITE setFocusPoint NOTIFY focusPointChanged)

public:
    explicit DslrFocusPoint(int index, QObject* parent = nullptr);
    ~DslrFocusPoint() override;

    int focusIndex() const { return m_focusIndex; }
    bool isSet() const { return m_isSet; }
    // Position in the driver's focus-drive units; kept when the point is cleared.
    int focusPoint() const { return m_focusPoint; }

    // Stores the position; a point that was not set becomes set.
    void setFocusPoint(int position);
    void setIsSet(bool value);

signals:
    void focusIndexChanged();
    void isSetChanged(DslrFocusPoint* point, bool value);
    void focusPointChanged(DslrFocusPoint* point, int position);

private:
    const int m_focusIndex;
    // Written by the driver on the device thread, read by the window.
    std::atomic<bool> m_isSet{false};
    std::atomic<int> m_focusPoint{0};
};
