#pragma once
// A transport that runs each PTP command against the simulated camera in
// process, on its own thread like a real one, filing the camera's answers as
// USB containers. It can call itself any transport type, which is how
// driver paths that depend on the transport (PTP/IP session steps, the
// relay) are reached without their wire.

#include "device/dslrcommunicatorbase.h"
#include "ptp/ptpcommand.h"

#include "simcamera.h"
#include "simwire.h"

#include <QThread>

#include <atomic>

namespace lqtest {

class SimBridge : public DslrCommunicatorBase
{
    Q_OBJECT
public:
    SimBridge(lqsim::SimCamera* camera, quint8 type)
        : m_camera(camera)
        , m_type(type)
    {
        setUsbIds(camera->personality().usbVendorId, camera->personality().usbProductId);
    }
    quint8 communicatorType() const override { return m_type; }
    // The next transaction waits this long before the camera takes it, as
    // a camera busy with a long exposure does (any thread).
    void holdNextTransaction(int ms) { m_holdMs = ms; }

protected:
    void startConnection() override { setIsInitialized(true); }
    void stopConnection() override {}
    void sendCommand(DslrCommandBase* base) override
    {
        auto* command = qobject_cast<PtpCommand*>(base);
        if (!command) {
            completeCurrentCommand(false);
            return;
        }
        if (const int hold = m_holdMs.exchange(0))
            QThread::msleep(ulong(hold));
        for (;;) {
            const quint32 tid = nextTransactionId();
            command->usbCommandContainer(tid);
            lqsim::SimRequest request;
            request.code = command->operationCode();
            request.tid = tid;
            for (quint32 p : command->params())
                request.params.append(p);
            if (command->hasDataOut()) {
                request.hasDataOut = true;
                request.dataOut = command->usbDataContainer().mid(12);
            }
            const lqsim::SimReply reply = m_camera->handle(request);
            if (reply.hasData)
                command->takeUsbContainer(lqsim::usbContainer(lqsim::DataBlock, request.code, tid, reply.data));
            command->takeUsbContainer(
                lqsim::usbContainer(lqsim::ResponseBlock, reply.code, tid, lqsim::paramBytes(reply.params)));
            if (!command->processPartial()) {
                completeCurrentCommand(true);
                return;
            }
        }
    }

private:
    lqsim::SimCamera* m_camera;
    quint8 m_type;
    std::atomic<int> m_holdMs{0};
};

} // namespace lqtest
