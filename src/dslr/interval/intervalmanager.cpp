/*
 * Keeps the registered interval channels and the subset the program uses, and offers the
 * difference as available channels. Registration and unregistration may start on another thread:
 * the first waits for the manager's thread to create the channel, the second is posted without
 * waiting. Both change the lists on the manager's own thread, so the lists carry no lock. A
 * channel has to be registered before it can be marked used, and it leaves both lists before its
 * deletion is scheduled.
 */
#include "intervalmanager.h"

#include "interval/intervalcontroller.h"
#include "interval/intervalframe.h"
#include "interval/intervaloperator.h"
#include "core/singleton.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QSemaphore>
#include <QThread>

#include <memory>

Q_LOGGING_CATEGORY(lcInterval, "lq.interval")

namespace {

void registerIntervalMetaTypes()
{
    // Queued delivery of the channels' signals and of a re-posted
    // unregistration carries these pointer types by name.
    qRegisterMetaType<IntervalChannel*>("IntervalChannel*");
    qRegisterMetaType<IntervalFrame*>("IntervalFrame*");
    qRegisterMetaType<IntervalOperator*>("IntervalOperator*");
    qRegisterMetaType<IntervalChannel::IntervalChannelType>("IntervalChannel::IntervalChannelType");
}

// State shared between a registering thread and the manager's thread. The
// registering thread may give up waiting; the manager then must not create a
// channel nobody will ever unregister.
struct PendingRegistration
{
    // Held while the channel is created and while the waiting thread gives up, so exactly one of
    // the two happens.
    QMutex mutex;
    QSemaphore done;
    bool abandoned = false;
    // Guarded, so the waiting thread reads null if the channel is deleted before it collects the
    // result.
    QPointer<IntervalChannel> channel;
};

} // namespace

IntervalManager::IntervalManager(QObject* parent)
    : QObject(parent)
{
    registerIntervalMetaTypes();
}

IntervalManager::~IntervalManager()
{
    SingletonHolder<IntervalManager>::forget(this);
}

IntervalManager* IntervalManager::instance()
{
    return SingletonHolder<IntervalManager>::instance([](IntervalManager* manager) {
        // Without an application object the manager stays on the thread that created it.
        if (QCoreApplication* app = QCoreApplication::instance())
            manager->moveToThread(app->thread());
    });
}

IntervalChannel* IntervalManager::registerChannel(const QString& chName,
                                                  IntervalChannel::IntervalChannelType chType,
                                                  QObject* chObject, qint64 startingValue,
                                                  bool canAcceptOperator)
{
    // The manager's own thread must take the direct path: waiting there for a queued call would
    // block the event loop that has to run it.
    if (QThread::currentThread() != thread())
        return registerFromOtherThread(chName, chType, chObject, startingValue, canAcceptOperator);
    return createChannel(chName, chType, chObject, startingValue, canAcceptOperator);
}

IntervalChannel* IntervalManager::createChannel(const QString& chName,
                                                IntervalChannel::IntervalChannelType chType,
                                                QObject* chObject, qint64 startingValue,
                                                bool canAcceptOperator)
{
    auto* channel = new IntervalChannel(chName, chType, chObject, startingValue, canAcceptOperator, this);
    // Listed before the signal goes out, so a slot that asks for the available channels already
    // finds the new one.
    m_registeredChannels.append(channel);
    emit availableChannelsChanged();
    return channel;
}

IntervalChannel* IntervalManager::registerFromOtherThread(const QString& chName,
                                                          IntervalChannel::IntervalChannelType chType,
                                                          QObject* chObject, qint64 startingValue,
                                                          bool canAcceptOperator)
{
    // Shared with the queued call, which may run after this function has timed out and returned.
    auto pending = std::make_shared<PendingRegistration>();
    // The object is only stored on the manager's thread, never dereferenced
    // there; the channel keeps it as a guarded pointer.
    const bool posted = QMetaObject::invokeMethod(
        this,
        [this, pending, chName, chType, chObject, startingValue, canAcceptOperator]() {
            QMutexLocker locker(&pending->mutex);
            if (pending->abandoned)
                return;
            pending->channel = createChannel(chName, chType, chObject, startingValue, canAcceptOperator);
            // Released only after the pointer is stored, so whoever acquires the semaphore finds
            // the result in place.
            pending->done.release();
        },
        Qt::QueuedConnection);
    if (!posted)
        return nullptr;

    if (pending->done.tryAcquire(1, m_registerWaitMs))
        return pending->channel.data();

    // Waits out a creation already in progress. If the call takes the mutex just as the 10000 ms
    // default expires, this blocks until the channel exists, and the second acquire then returns
    // it instead of leaving it without an owner on the registering side.
    QMutexLocker locker(&pending->mutex);
    if (pending->done.tryAcquire(1)) // answered while we were giving up
        return pending->channel.data();
    pending->abandoned = true;
    qCWarning(lcInterval) << "channel registration of" << chName << "not answered within"
                          << m_registerWaitMs << "ms";
    return nullptr;
}

void IntervalManager::unregisterChannel(IntervalChannel* channel)
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, "unregisterChannel", Qt::QueuedConnection,
                                  Q_ARG(IntervalChannel*, channel));
        return;
    }
    // Looked up by address before any use: a repeated unregistration may
    // carry a pointer to a channel that is already gone.
    if (!channel || !m_registeredChannels.contains(channel))
        return;
    // Removed from both lists before any signal, so slots that query the manager no longer find
    // the channel.
    m_usedChannels.removeAll(channel);
    m_registeredChannels.removeAll(channel);
    channel->emitChannelClosed();
    emit availableChannelsChanged();
    // Deferred to the event loop, so the object outlives the slots called directly by the signals
    // above.
    channel->deleteLater();
}

QList<QObject*> IntervalManager::availableChannels() const
{
    QList<QObject*> result;
    for (IntervalChannel* channel : m_registeredChannels) {
        // Registration order is kept: with A, B and C registered and B used, the result is A, C.
        if (!m_usedChannels.contains(channel))
            result.append(channel);
    }
    return result;
}

bool IntervalManager::markUsed(IntervalChannel* channel)
{
    // Refusing a channel already in use keeps the used list free of duplicates.
    if (!channel || !m_registeredChannels.contains(channel) || m_usedChannels.contains(channel))
        return false;
    m_usedChannels.append(channel);
    emit availableChannelsChanged();
    return true;
}

bool IntervalManager::markUnused(IntervalChannel* channel)
{
    if (!channel || !m_registeredChannels.contains(channel) || !m_usedChannels.contains(channel))
        return false;
    m_usedChannels.removeAll(channel);
    emit availableChannelsChanged();
    return true;
}

IntervalController* IntervalManager::intervalController()
{
    // No lock guards this first-use check, so it relies on calls coming from one thread.
    if (!m_intervalController)
        m_intervalController = new IntervalController(this);
    return m_intervalController;
}
