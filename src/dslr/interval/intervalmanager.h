#pragma once

#include <QList>
#include <QLoggingCategory>
#include <QObject>

#include "interval/intervalchannel.h"

class IntervalController;

Q_DECLARE_LOGGING_CATEGORY(lcInterval)

// The process-wide registry of interval channels. Cameras and motion-control
// devices register a channel when they are created (from their own threads)
// and unregister it when they go; the manager owns the channels, knows which
// ones the program uses and offers the others as available channels.
//
// The manager, its lists and the channels live on the GUI thread and are only
// touched there: calls from other threads are re-posted.
class IntervalManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<QObject*> availableChannels READ availableChannels NOTIFY availableChannelsChanged)

public:
    // How long a registration from another thread waits for the manager's
    // thread. It normally answers at once; the bound only matters when that
    // thread is blocked or no longer runs its event loop (shutdown), where an
    // unbounded wait would deadlock the registering thread.
    static constexpr int DefaultRegisterWaitMs = 10000;

    explicit IntervalManager(QObject* parent = nullptr);
    ~IntervalManager() override;

    // Created on first use and moved to the application's thread, so the
    // registry is a GUI-thread object whichever thread asks first.
    static IntervalManager* instance();

    // From another thread this blocks until the manager's thread has created
    // the channel; it returns null only when that thread did not answer
    // within registerWaitMs().
    Q_INVOKABLE IntervalChannel* registerChannel(const QString& chName,
                                                 IntervalChannel::IntervalChannelType chType,
                                                 QObject* chObject, qint64 startingValue,
                                                 bool canAcceptOperator);
    // From another thread this is queued and returns at once; the channel
    // stays valid until the manager's thread has run the call.
    Q_INVOKABLE void unregisterChannel(IntervalChannel* channel);

    QList<QObject*> availableChannels() const;
    QList<IntervalChannel*> registeredChannels() const { return m_registeredChannels; }
    QList<IntervalChannel*> usedChannels() const { return m_usedChannels; }

    // A channel joins or leaves the program: false, and no change, when it is
    // not registered or already in that state.
    Q_INVOKABLE bool markUsed(IntervalChannel* channel);
    Q_INVOKABLE bool markUnused(IntervalChannel* channel);

    // The program's controller, created on first request as a child.
    IntervalController* intervalController();

    int registerWaitMs() const { return m_registerWaitMs; }
    void setRegisterWaitMs(int ms) { m_registerWaitMs = ms; }

Q_SIGNALS:
    void availableChannelsChanged();

private:
    IntervalChannel* createChannel(const QString& chName, IntervalChannel::IntervalChannelType chType,
                                   QObject* chObject, qint64 startingValue, bool canAcceptOperator);
    IntervalChannel* registerFromOtherThread(const QString& chName,
                                             IntervalChannel::IntervalChannelType chType,
                                             QObject* chObject, qint64 startingValue,
                                             bool canAcceptOperator);

    QList<IntervalChannel*> m_registeredChannels;
    QList<IntervalChannel*> m_usedChannels;
    IntervalController* m_intervalController = nullptr;
    int m_registerWaitMs = DefaultRegisterWaitMs;
};
