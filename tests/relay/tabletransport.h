#pragma once
// A camera transport for the relay tests that answers every operation at
// once from a small table, with transaction ids of its own far from any
// client's: GetDeviceInfo (0x1001) gives 300 data bytes, 0x7777 fails the
// transaction, 0x9999 answers 0x2005 alone, everything else 0x2001.
// (No Q_OBJECT: the folder has no moc step for headers.)

#include "relaybytes.h"

#include "device/dslrcommunicatorbase.h"
#include "ptp/ptpcommand.h"

#include <QMutex>

// A camera transport that answers every operation at once from a small
// table, with transaction ids of its own far from the client's.
class TableTransport : public DslrCommunicatorBase
{
public:
    TableTransport()
    {
        setUsbIds(0x04B0, 0x0430);
        for (int i = 0; i < 5000; ++i)
            nextTransactionId();
    }
    quint8 communicatorType() const override { return COMMUNICATOR_USB; }

    QByteArray lastDataOut() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lastDataOut;
    }
    QList<quint32> lastParams() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lastParams;
    }

protected:
    void startConnection() override { setIsInitialized(true); }
    void stopConnection() override {}
    void sendCommand(DslrCommandBase* base) override
    {
        auto* command = qobject_cast<PtpCommand*>(base);
        const quint32 tid = nextTransactionId();
        {
            QMutexLocker lock(&m_mutex);
            m_lastParams = command->params();
            m_lastDataOut = command->hasDataOut() ? command->usbDataContainer() : QByteArray();
        }
        switch (command->operationCode()) {
        case 0x1001:
            command->takeUsbContainer(relaybytes::container(2, 0x1001, tid, QByteArray(300, 'd')));
            command->takeUsbContainer(relaybytes::response(0x2001, tid));
            break;
        case 0x7777:
            completeCurrentCommand(false);
            return;
        case 0x9999:
            command->takeUsbContainer(relaybytes::response(0x2005, tid));
            break;
        default:
            command->takeUsbContainer(relaybytes::response(0x2001, tid));
            break;
        }
        completeCurrentCommand(true);
    }

private:
    mutable QMutex m_mutex;
    QByteArray m_lastDataOut;
    QList<quint32> m_lastParams;
};
