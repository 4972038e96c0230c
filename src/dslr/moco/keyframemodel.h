#pragma once

#include <QList>
#include <QObject>

class KeyFrameAxis;

// The key frames of a controller's axes: an ordered list of axes that the
// model owns.
class KeyFrameModel : public QObject
{
    Q_OBJECT
public:
    explicit KeyFrameModel(QObject* parent = nullptr);
    ~KeyFrameModel() override;

    QList<KeyFrameAxis*> axes() const { return m_axes; }
    int axisCount() const { return m_axes.size(); }
    // Null for an index outside the list.
    KeyFrameAxis* axis(int index) const;
    // Clears, then appends `count` empty axes.
    void setAxisCount(int count);
    // Deletes the axes, the last first.
    void clear();
    // Nothing when `other` is null; otherwise the axes become copies of
    // other's.
    void copyFrom(const KeyFrameModel* other);

private:
    QList<KeyFrameAxis*> m_axes;
};
