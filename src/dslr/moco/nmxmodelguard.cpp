#include "nmxmodelguard.h"

NmxModelGuard::~NmxModelGuard()
{
    // Disconnecting is safe from any thread; a clearing that already runs
    // holds its own reference to the state.
    for (const QMetaObject::Connection& connection : qAsConst(m_connections))
        QObject::disconnect(connection);
}

bool NmxModelGuard::isAlive() const
{
    QMutexLocker lock(&m_state->mutex);
    return m_state->object != nullptr;
}

void NmxModelGuard::clear(State& state)
{
    QMutexLocker lock(&state.mutex);
    state.object = nullptr;
    state.controller = nullptr;
}
