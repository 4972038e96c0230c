#include "nmxkeyframemodel.h"

#include "keyframemodel.h"
#include "moconmxkeyframe.h"

NmxKeyFrameModel::NmxKeyFrameModel(MocoNmxKeyFrame* source, QObject* parent)
    : QObject(parent)
    , m_source(source)
    , m_keyFrames(new KeyFrameModel)
{
    // The module writes its key frames only while it is constructed, before
    // any view can reach it, so the copy needs no lock.
    if (source)
        m_keyFrames->copyFrom(source->keyFrames());
}

NmxKeyFrameModel::~NmxKeyFrameModel()
{
    delete m_keyFrames;
}

MocoNmxKeyFrame* NmxKeyFrameModel::source() const
{
    return m_source.data();
}
