#include "linksilencerule.h"

bool LinkSilenceRule::failed(qint64 nowMs)
{
    if (m_firstFailureMs < 0) {
        m_firstFailureMs = nowMs;
        return false;
    }
    return nowMs - m_firstFailureMs >= m_graceMs;
}
