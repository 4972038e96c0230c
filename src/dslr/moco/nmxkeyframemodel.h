#pragma once

#include <QObject>
#include <QPointer>

class KeyFrameModel;
class MocoNmxKeyFrame;

// A snapshot of a key-frame module's key frames for the views, taken once
// when it is made; later changes of the module do not reach it.
class NmxKeyFrameModel : public QObject
{
    Q_OBJECT
public:
    explicit NmxKeyFrameModel(MocoNmxKeyFrame* source, QObject* parent = nullptr);
    ~NmxKeyFrameModel() override;

    MocoNmxKeyFrame* source() const;
    KeyFrameModel* keyFrames() const { return m_keyFrames; }

private:
    QPointer<MocoNmxKeyFrame> m_source;
    KeyFrameModel* m_keyFrames;
};
