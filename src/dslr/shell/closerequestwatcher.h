#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM and SIGINT into the window's close request, so that a
// terminal's Ctrl-C or a service manager's stop runs the same orderly
// shutdown as the window's close button (cameras closed, then quit).
class CloseRequestWatcher : public QObject
{
    Q_OBJECT
public:
    explicit CloseRequestWatcher(QObject* parent = nullptr);
    ~CloseRequestWatcher() override;

private Q_SLOTS:
    void onSignalled();

private:
    QSocketNotifier* m_notifier = nullptr;
    int m_requests = 0;
};
