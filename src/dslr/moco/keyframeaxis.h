#pragma once

#include <QList>
#include <QObject>

class KeyFrameValues;

// The key frames of one axis and the axis's own value (its answer to the
// key-frame query 101). Owns its key frames.
class KeyFrameAxis : public QObject
{
    Q_OBJECT
public:
    explicit KeyFrameAxis(QObject* parent = nullptr);
    ~KeyFrameAxis() override;

    QList<KeyFrameValues*> keyFrames() const { return m_keyFrames; }
    int keyFrameCount() const { return m_keyFrames.size(); }
    qint32 value() const { return m_value; }

    // Appends a key frame of three zeros and returns it.
    KeyFrameValues* addKeyFrame();
    void setValue(int value);
    // Deletes the key frames, the last first.
    void clear();
    // Nothing when `other` is null; otherwise the key frames become copies
    // of other's, in order.
    void copyFrom(const KeyFrameAxis* other);

private:
    QList<KeyFrameValues*> m_keyFrames;
    qint32 m_value = 0;
};
