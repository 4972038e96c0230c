#include "nmxmodelguard.h"

NmxModelGuard::NmxModelGuard(QObject* object, QObject* controller)
    : m_state(std::make_shared<State>())
{
    if (!object)
        return;
    m_state->object = object;
    m_state->controller = controller;
    watch(object);
    if (controller)
        watch(controller);
}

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

void NmxModelGuard::watch(QObject* watched)
{
    std::shared_ptr<State> state = m_state;
    // Direct: it must run on the destroying thread, before the memory goes.
    m_connections.append(QObject::connect(watched, &QObject::destroyed, [state] {
        QMutexLocker lock(&state->mutex);
        state->object = nullptr;
        state->controller = nullptr;
    }));
}
