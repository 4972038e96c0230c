#include "simusbdevice.h"

#include <QByteArray>
#include <QMutex>
#include <QQueue>
#include <QRecursiveMutex>
#include <QSemaphore>
#include <QSet>
#include <QVector>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <functional>
#include <thread>

#include <glob.h>
#include <pthread.h>
#include <libusb.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
// GLib's headers use "signals" as a name, which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <umockdev.h>
#pragma pop_macro("signals")

namespace lqsim {

namespace {

const char* const kSysfs = "/sys/devices/usb1";
const char* const kDev = "/dev/bus/usb/001/001";
const int kMaxQueuedEvents = 256;
const quint32 kMaxContainer = 64u * 1024 * 1024;

QByteArray descriptors(const SimPersonality& p)
{
    SimWriter w;
    // Device descriptor.
    w.u8(18).u8(1).u16(0x0200).u8(0).u8(0).u8(0).u8(64);
    w.u16(p.usbVendorId).u16(p.usbProductId).u16(0x0100).u8(1).u8(2).u8(3).u8(1);
    // Configuration: one still-image interface (class 6, subclass 1, protocol 1)
    // with bulk in, bulk out and interrupt in.
    w.u8(9).u8(2).u16(9 + 9 + 3 * 7).u8(1).u8(1).u8(0).u8(0xC0).u8(50);
    w.u8(9).u8(4).u8(0).u8(0).u8(3).u8(6).u8(1).u8(1).u8(0);
    w.u8(7).u8(5).u8(SimUsbDevice::kBulkIn).u8(2).u16(512).u8(0);
    w.u8(7).u8(5).u8(SimUsbDevice::kBulkOut).u8(2).u16(512).u8(0);
    w.u8(7).u8(5).u8(SimUsbDevice::kInterruptIn).u8(3).u16(64).u8(8);
    return w.data();
}

QByteArray stringDescriptor(const QString& s)
{
    SimWriter w;
    const QString cut = s.left(126);
    w.u8(quint8(2 + 2 * cut.size())).u8(3);
    for (QChar c : cut)
        w.u16(c.unicode());
    return w.data();
}

} // namespace

class SimUsbDevice::Impl
{
public:
    explicit Impl(SimCamera* camera) : m_camera(camera) {}

    SimCamera* m_camera;
    std::thread m_thread;
    GMainContext* m_ctx = nullptr;
    GMainLoop* m_loop = nullptr;
    UMockdevTestbed* m_tb = nullptr;
    UMockdevIoctlBase* m_handler = nullptr;
    QString m_error;
    std::atomic<bool> m_plugged{false};
    std::atomic<bool> m_running{false};
    bool m_ioctlAttached = false; // GLib thread
    libusb_context* m_listener = nullptr; // GLib thread; keeps libusb's uevent monitor open
    int m_sink = 0;

    // umockdev answers the ioctls on a worker thread of its own, while the
    // plugging, the unplugging and the timers run on our testbed thread:
    // everything below is shared by the two and taken under this lock. The
    // answer to a request holds it throughout, so a removal comes before or
    // after a request, never in its middle (a transfer filed after the
    // removal had failed the others waited for ever; a reap took from the
    // queue the removal had just emptied). Recursive: umockdev may serve
    // another client's request from inside one we are answering.
    QRecursiveMutex m_stateLock;
    QByteArray m_outBuffer;            // bulk-out bytes not yet forming a container
    bool m_waitingData = false;
    SimRequest m_pending;
    QQueue<QByteArray> m_inUnits;      // each unit leaves in its own transfer(s)
    QQueue<gulong> m_completed;        // client URB addresses ready to be reaped
    struct PendingUrb { gulong address; quint8 endpoint; };
    QVector<PendingUrb> m_pendingUrbs; // submitted, not answerable yet
    QVector<gulong> m_orphanUrbs;      // still out when the device was unplugged
    // Connections to the device node, each holding a reference: those of
    // this plug, and those left from an earlier one, which a kernel answers
    // ENODEV until the program closes them.
    QSet<UMockdevIoctlClient*> m_clients;
    QSet<UMockdevIoctlClient*> m_staleClients;
    bool m_unplugAfterIn = false;

    // Filled by the engine's event sink on whatever thread raised the event.
    QMutex m_eventLock;
    QQueue<QByteArray> m_events;

    std::atomic<int> m_bulkOut{0}, m_bulkIn{0}, m_interrupt{0}, m_control{0};

    // Runs fn on the testbed's thread and waits for it.
    bool runOnThread(const std::function<bool()>& fn)
    {
        if (!m_running)
            return false;
        struct Call { std::function<bool()> fn; bool result = false; QSemaphore done; };
        Call call;
        call.fn = fn;
        g_main_context_invoke(m_ctx, [](gpointer p) -> gboolean {
            auto* c = static_cast<Call*>(p);
            c->result = c->fn();
            c->done.release();
            return G_SOURCE_REMOVE;
        }, &call);
        call.done.acquire();
        return call.result;
    }

    bool addDevice()
    {
        const SimPersonality& p = m_camera->personality();
        const QString text = QStringLiteral(
            "P: /devices/usb1\n"
            "N: bus/usb/001/001\n"
            "E: SUBSYSTEM=usb\n"
            "E: DEVTYPE=usb_device\n"
            "E: DEVNAME=/dev/bus/usb/001/001\n"
            "E: BUSNUM=001\n"
            "E: DEVNUM=001\n"
            "E: PRODUCT=%1/%2/100\n"
            "A: busnum=1\\n\n"
            "A: devnum=1\\n\n"
            "A: speed=480\\n\n"
            "A: idVendor=%3\\n\n"
            "A: idProduct=%4\\n\n"
            "A: bConfigurationValue=1\\n\n"
            "A: bNumConfigurations=1\\n\n"
            "A: bDeviceClass=00\\n\n"
            "A: manufacturer=%5\\n\n"
            "A: product=%6\\n\n"
            "A: serial=%7\\n\n"
            "A: dev=189:0\\n\n")
            .arg(p.usbVendorId, 0, 16).arg(p.usbProductId, 0, 16)
            .arg(p.usbVendorId, 4, 16, QLatin1Char('0')).arg(p.usbProductId, 4, 16, QLatin1Char('0'))
            .arg(p.manufacturer, p.model, p.serialNumber);
        GError* err = nullptr;
        if (!umockdev_testbed_add_from_string(m_tb, text.toUtf8().constData(), &err)) {
            m_error = QString::fromUtf8(err ? err->message : "add_from_string failed");
            g_clear_error(&err);
            return false;
        }
        const QByteArray desc = descriptors(p);
        umockdev_testbed_set_attribute_binary(m_tb, kSysfs, "descriptors",
                                              reinterpret_cast<guint8*>(const_cast<char*>(desc.constData())), desc.size());
        // The handler stays attached from the first plug to the end:
        // detaching it resets the connections still open to the old device,
        // and umockdev's preload aborts the whole process when an ioctl then
        // meets its reset connection (errno 104). The program closes an
        // unplugged device on its own threads, some time after the unplug.
        if (!m_ioctlAttached && !umockdev_testbed_attach_ioctl(m_tb, kDev, m_handler, &err)) {
            m_error = QString::fromUtf8(err ? err->message : "attach_ioctl failed");
            g_clear_error(&err);
            return false;
        }
        m_ioctlAttached = true;
        QMutexLocker state(&m_stateLock);
        m_orphanUrbs.clear();
        resetTransport();
        m_plugged = true;
        return true;
    }

    void detachIoctl()
    {
        if (!m_ioctlAttached)
            return;
        m_ioctlAttached = false;
        GError* err = nullptr;
        umockdev_testbed_detach_ioctl(m_tb, kDev, &err);
        g_clear_error(&err);
    }

    // umockdev delivers a uevent to every "event*" socket in the testbed
    // folder and aborts the whole process when a socket it connected to is
    // closed before the send, or its file disappears between the listing
    // and the connect (a new monitor that reuses the number replaces it).
    // libusb opens its monitor with the first context of the process and
    // closes it with the last, so a client that exits or opens its only
    // context while we send (a transport torn down on its own thread as the
    // test unplugs) killed the test now and then. Holding a context of our
    // own keeps that monitor open and in place until our last uevent has
    // gone, which is sent from this same thread.
    void sendUevent(const char* action)
    {
        keepUeventListener();
        umockdev_testbed_uevent(m_tb, kSysfs, action);
    }

    void keepUeventListener()
    {
        if (m_listener)
            return;
        if (libusb_init(&m_listener) != 0) {
            m_listener = nullptr;
            return;
        }
        libusb_set_option(m_listener, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_NONE);
        // A context still open from an earlier testbed keeps its monitor in
        // that folder; holding ours would then keep the clients of this
        // testbed from ever getting one here. Try again at the next uevent.
        if (liveEventSockets() == 0)
            releaseUeventListener();
    }

    void releaseUeventListener()
    {
        if (m_listener)
            libusb_exit(m_listener);
        m_listener = nullptr;
    }

    // Counts the event sockets in the testbed folder that someone listens
    // on. umockdev's preload leaves the file of a closed monitor behind;
    // connecting to it is refused, and umockdev skips it too.
    int liveEventSockets()
    {
        const QByteArray pattern = QByteArray(umockdev_testbed_get_root_dir(m_tb)) + "/event*";
        glob_t found{};
        if (glob(pattern.constData(), 0, nullptr, &found) != 0) {
            globfree(&found);
            return 0;
        }
        int live = 0;
        for (size_t i = 0; i < found.gl_pathc; ++i) {
            const char* path = found.gl_pathv[i];
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            if (std::strlen(path) >= sizeof(addr.sun_path))
                continue;
            std::strncpy(addr.sun_path, path, sizeof(addr.sun_path) - 1);
            const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0)
                continue;
            if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0)
                ++live;
            close(fd);
        }
        globfree(&found);
        return live;
    }

    void removeDevice()
    {
        {
            QMutexLocker state(&m_stateLock);
            if (!m_plugged)
                return;
            // The ioctl handler stays: a request already on its way (an
            // interrupt read waiting for an event), and every later one on a
            // connection opened before now, is answered ENODEV as by a real
            // kernel, instead of never.
            m_plugged = false;
            m_staleClients.unite(m_clients);
            m_clients.clear();
            for (const PendingUrb& urb : qAsConst(m_pendingUrbs))
                m_orphanUrbs.append(urb.address);
            m_orphanUrbs.append(m_completed.toVector());
            resetTransport();
        }
        // Outside the lock, which the ioctl worker needs to answer: the
        // uevent is built from the device's files, so before they go.
        sendUevent("remove");
        umockdev_testbed_remove_device(m_tb, kSysfs);
    }

    void resetTransport()
    {
        m_outBuffer.clear();
        m_waitingData = false;
        m_pending = SimRequest();
        m_inUnits.clear();
        m_completed.clear();
        m_pendingUrbs.clear();
        m_unplugAfterIn = false;
        QMutexLocker l(&m_eventLock);
        m_events.clear();
    }

    void run(QSemaphore* ready)
    {
        // Named, so a benchmark can tell the camera's time from the program's.
        pthread_setname_np(pthread_self(), "sim usb");
        m_ctx = g_main_context_new();
        g_main_context_push_thread_default(m_ctx);
        m_tb = umockdev_testbed_new();
        m_handler = umockdev_ioctl_base_new();
        g_signal_connect(m_handler, "handle-ioctl", G_CALLBACK(&Impl::onIoctl), this);
        const bool ok = addDevice();
        if (ok) {
            sendUevent("add");
            m_loop = g_main_loop_new(m_ctx, FALSE);
            m_running = true;
        }
        ready->release();
        if (ok)
            g_main_loop_run(m_loop);
        removeDevice();
        detachIoctl();
        {
            QMutexLocker state(&m_stateLock);
            for (UMockdevIoctlClient* client : qAsConst(m_staleClients))
                g_object_unref(client);
            m_staleClients.clear();
        }
        // After the last uevent, and while the testbed folder where the
        // monitor socket lives is still there.
        releaseUeventListener();
        if (m_loop)
            g_main_loop_unref(m_loop);
        m_loop = nullptr;
        g_object_unref(m_handler);
        g_object_unref(m_tb);
        m_handler = nullptr;
        m_tb = nullptr;
        // Sources other parts of umockdev left on the context run out here.
        while (g_main_context_iteration(m_ctx, FALSE)) {
        }
        g_main_context_pop_thread_default(m_ctx);
        g_main_context_unref(m_ctx);
        m_ctx = nullptr;
    }

    static void complete(UMockdevIoctlClient* client, long result, int err)
    {
        umockdev_ioctl_client_complete(client, result, err);
    }

    static gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
    {
        return static_cast<Impl*>(self)->handleIoctl(client) ? TRUE : FALSE;
    }

    bool handleIoctl(UMockdevIoctlClient* client)
    {
        QMutexLocker state(&m_stateLock);
        const gulong request = umockdev_ioctl_client_get_request(client);
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        const bool stale = m_staleClients.contains(client);
        if (!stale && !m_clients.contains(client)) {
            g_object_ref(client);
            m_clients.insert(client);
        }
        if (!m_plugged || stale) {
            // As the kernel does on a disconnect: every URB still out is
            // handed back with -ENODEV before the reaps fail, so a transfer
            // waiting for it ends instead of waiting for ever.
            if ((request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY) && reapOrphanUrb(client, arg))
                return true;
            complete(client, -1, ENODEV);
            return true;
        }
        switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            GError* err = nullptr;
            UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(guint32), &err);
            if (!caps) {
                g_clear_error(&err);
                complete(client, -1, EFAULT);
                return true;
            }
            // No packet-size limit: one URB per transfer, whatever its length.
            const guint32 value = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
            std::memcpy(caps->data, &value, sizeof value);
            g_object_unref(caps);
            complete(client, 0, 0);
            return true;
        }
        case USBDEVFS_CLAIMINTERFACE:
        case USBDEVFS_RELEASEINTERFACE:
        case USBDEVFS_SETINTERFACE:
        case USBDEVFS_SETCONFIGURATION:
        case USBDEVFS_CLEAR_HALT:
            complete(client, 0, 0);
            return true;
        case USBDEVFS_RESET:
            resetTransport();
            complete(client, 0, 0);
            return true;
        case USBDEVFS_GETDRIVER:
        case USBDEVFS_IOCTL:
            complete(client, -1, ENODATA); // no kernel driver bound
            return true;
        case USBDEVFS_SUBMITURB:
            submitUrb(client, arg);
            return true;
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY:
            reapUrb(client, arg);
            return true;
        case USBDEVFS_DISCARDURB:
            discardUrb(client, arg);
            return true;
        default:
            return false;
        }
    }

    void submitUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg)
    {
        GError* err = nullptr;
        UMockdevIoctlData* urbData = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &err);
        if (!urbData) {
            g_clear_error(&err);
            complete(client, -1, EFAULT);
            return;
        }
        auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
        // The URB's address in the client's memory: what the kernel hands
        // back when the URB is reaped (the argument itself holds a local copy).
        const gulong clientUrb = urbData->client_addr;
        UMockdevIoctlData* buf = nullptr;
        if (urb->buffer_length > 0) {
            buf = umockdev_ioctl_data_resolve(urbData, offsetof(usbdevfs_urb, buffer), gsize(urb->buffer_length), &err);
            if (!buf) {
                g_clear_error(&err);
                g_object_unref(urbData);
                complete(client, -1, EFAULT);
                return;
            }
        }
        urb->status = 0;
        urb->actual_length = 0;
        bool done = true;
        if (urb->type == USBDEVFS_URB_TYPE_CONTROL) {
            ++m_control;
            urb->actual_length = controlTransfer(buf);
            if (urb->actual_length < 0) {
                urb->actual_length = 0;
                urb->status = -EPIPE;
            }
        } else if (urb->endpoint == kBulkOut) {
            ++m_bulkOut;
            if (buf)
                bulkOut(QByteArray(reinterpret_cast<const char*>(buf->data), buf->data_len));
            urb->actual_length = urb->buffer_length;
        } else if (urb->endpoint == kBulkIn) {
            ++m_bulkIn;
            done = fillIn(urb, buf, m_inUnits);
            if (done && m_inUnits.isEmpty() && m_unplugAfterIn)
                scheduleUnplug();
        } else if (urb->endpoint == kInterruptIn) {
            ++m_interrupt;
            QMutexLocker l(&m_eventLock);
            done = fillIn(urb, buf, m_events);
        } else {
            urb->status = -EINVAL;
        }
        if (buf)
            g_object_unref(buf);
        g_object_unref(urbData);
        if (done)
            m_completed.enqueue(clientUrb);
        else
            m_pendingUrbs.append({clientUrb, urb->endpoint});
        complete(client, 0, 0);
    }

    // Moves the head of a queue into an IN buffer: a unit longer than the
    // buffer continues in the next transfer, and no transfer carries bytes of
    // two units.
    static bool fillIn(usbdevfs_urb* urb, UMockdevIoctlData* buf, QQueue<QByteArray>& queue)
    {
        if (queue.isEmpty())
            return false;
        QByteArray& head = queue.head();
        const int n = buf ? qMin(head.size(), buf->data_len) : 0;
        if (n > 0)
            std::memcpy(buf->data, head.constData(), size_t(n));
        urb->actual_length = n;
        head.remove(0, n);
        if (head.isEmpty())
            queue.dequeue();
        return true;
    }

    void reapUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg)
    {
        if (m_completed.isEmpty() && completeWaitingInterruptUrb(client, arg))
            return;
        if (m_completed.isEmpty()) {
            complete(client, -1, EAGAIN);
            return;
        }
        GError* err = nullptr;
        UMockdevIoctlData* out = umockdev_ioctl_data_resolve(arg, 0, sizeof(gulong), &err);
        if (!out) {
            g_clear_error(&err);
            complete(client, -1, EFAULT);
            return;
        }
        // Another request may have been answered while the slot was fetched
        // (umockdev serves other clients while it waits for this one) and
        // taken the last one.
        if (m_completed.isEmpty()) {
            g_object_unref(out);
            complete(client, -1, EAGAIN);
            return;
        }
        // The client's own URB address goes back, as the kernel does.
        const gulong addr = m_completed.dequeue();
        std::memcpy(out->data, &addr, sizeof addr);
        g_object_unref(out);
        complete(client, 0, 0);
    }

    // An interrupt read submitted while no event was queued waits; an event
    // that came later is written into it here, while the client is inside a
    // reap request (its memory can only be reached during a request): the
    // output slot is pointed at the waiting URB, which is then resolved.
    bool completeWaitingInterruptUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg)
    {
        int index = -1;
        for (int i = 0; i < m_pendingUrbs.size(); ++i) {
            if (m_pendingUrbs[i].endpoint == kInterruptIn) {
                index = i;
                break;
            }
        }
        {
            QMutexLocker l(&m_eventLock);
            if (index < 0 || m_events.isEmpty())
                return false;
        }
        GError* err = nullptr;
        UMockdevIoctlData* out = umockdev_ioctl_data_resolve(arg, 0, sizeof(gulong), &err);
        g_clear_error(&err);
        if (!out)
            return false;
        const gulong addr = m_pendingUrbs[index].address;
        std::memcpy(out->data, &addr, sizeof addr);
        UMockdevIoctlData* urbData = umockdev_ioctl_data_resolve(out, 0, sizeof(usbdevfs_urb), &err);
        g_clear_error(&err);
        if (!urbData) {
            g_object_unref(out);
            return false;
        }
        auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
        UMockdevIoctlData* buf = urb->buffer_length > 0
            ? umockdev_ioctl_data_resolve(urbData, offsetof(usbdevfs_urb, buffer), gsize(urb->buffer_length), &err)
            : nullptr;
        g_clear_error(&err);
        urb->status = 0;
        {
            QMutexLocker l(&m_eventLock);
            fillIn(urb, buf, m_events);
        }
        if (buf)
            g_object_unref(buf);
        g_object_unref(urbData);
        g_object_unref(out);
        m_pendingUrbs.removeAt(index);
        complete(client, 0, 0);
        return true;
    }

    bool reapOrphanUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg)
    {
        if (m_orphanUrbs.isEmpty())
            return false;
        GError* err = nullptr;
        UMockdevIoctlData* out = umockdev_ioctl_data_resolve(arg, 0, sizeof(gulong), &err);
        g_clear_error(&err);
        if (!out)
            return false;
        const gulong addr = m_orphanUrbs.takeFirst();
        std::memcpy(out->data, &addr, sizeof addr);
        UMockdevIoctlData* urbData = umockdev_ioctl_data_resolve(out, 0, sizeof(usbdevfs_urb), &err);
        g_clear_error(&err);
        if (urbData) {
            auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
            urb->status = -ENODEV;
            urb->actual_length = 0;
            g_object_unref(urbData);
        }
        g_object_unref(out);
        complete(client, 0, 0);
        return true;
    }

    void discardUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg)
    {
        GError* err = nullptr;
        UMockdevIoctlData* urbData = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &err);
        g_clear_error(&err);
        int index = -1;
        for (int i = 0; urbData && i < m_pendingUrbs.size(); ++i) {
            if (m_pendingUrbs[i].address == urbData->client_addr)
                index = i;
        }
        if (index < 0) {
            if (urbData)
                g_object_unref(urbData);
            complete(client, -1, EINVAL);
            return;
        }
        m_pendingUrbs.removeAt(index);
        auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
        urb->status = -ENOENT;
        urb->actual_length = 0;
        m_completed.enqueue(urbData->client_addr);
        g_object_unref(urbData);
        complete(client, 0, 0);
    }

    // Returns the data length written behind the setup packet, -1 to stall.
    int controlTransfer(UMockdevIoctlData* buf)
    {
        if (!buf || buf->data_len < 8)
            return -1;
        const guint8* setup = buf->data;
        const quint8 requestType = setup[0];
        const quint8 request = setup[1];
        const quint16 value = quint16(setup[2] | (setup[3] << 8));
        const quint16 length = quint16(setup[6] | (setup[7] << 8));
        QByteArray answer;
        const SimPersonality& p = m_camera->personality();
        if (requestType == 0x80 && request == 6 /* GET_DESCRIPTOR */) {
            const int type = value >> 8, index = value & 0xFF;
            if (type == 1) {
                answer = descriptors(p).left(18);
            } else if (type == 2) {
                answer = descriptors(p).mid(18);
            } else if (type == 3) {
                if (index == 0)
                    answer = QByteArray("\x04\x03\x09\x04", 4); // English (US)
                else if (index == 1)
                    answer = stringDescriptor(p.manufacturer);
                else if (index == 2)
                    answer = stringDescriptor(p.model);
                else if (index == 3)
                    answer = stringDescriptor(p.serialNumber);
                else
                    return -1;
            } else {
                return -1;
            }
        } else if (requestType == 0x80 && request == 0 /* GET_STATUS */) {
            answer = QByteArray(2, '\0');
        } else if (requestType == 0xA1 && request == 0x67 /* still image: get device status */) {
            answer = QByteArray("\x04\x00\x01\x20", 4);
        } else if (requestType == 0x21 && (request == 0x64 || request == 0x66) /* cancel, reset */) {
            m_outBuffer.clear();
            m_waitingData = false;
            m_inUnits.clear();
        } else if ((requestType & 0x80) == 0) {
            // Other host-to-device requests (clear feature and the like) succeed.
        } else {
            return -1;
        }
        const int n = qMin(qMin(answer.size(), int(length)), buf->data_len - 8);
        if (n > 0)
            std::memcpy(buf->data + 8, answer.constData(), size_t(n));
        return n;
    }

    void bulkOut(const QByteArray& bytes)
    {
        m_outBuffer.append(bytes);
        // Each pass consumes one whole container or stops.
        while (m_outBuffer.size() >= 12) {
            SimReader r(m_outBuffer);
            const quint32 len = r.u32();
            const quint16 type = r.u16();
            const quint16 code = r.u16();
            const quint32 tid = r.u32();
            if (len < 12 || len > kMaxContainer) {
                m_outBuffer.clear(); // not a container: resynchronise on the next write
                return;
            }
            if (quint32(m_outBuffer.size()) < len)
                return;
            const QByteArray payload = m_outBuffer.mid(12, int(len) - 12);
            m_outBuffer.remove(0, int(len));
            if (type == CommandBlock) {
                SimRequest rq;
                rq.code = code;
                rq.tid = tid;
                SimReader pr(payload);
                while (pr.remaining() >= 4 && rq.params.size() < 5)
                    rq.params.append(pr.u32());
                if (m_camera->expectsDataOut(code)) {
                    m_waitingData = true;
                    m_pending = rq;
                } else {
                    answer(rq);
                }
            } else if (type == DataBlock && m_waitingData && tid == m_pending.tid && code == m_pending.code) {
                m_waitingData = false;
                SimRequest rq = m_pending;
                rq.hasDataOut = true;
                rq.dataOut = payload;
                answer(rq);
            }
        }
    }

    void answer(const SimRequest& rq)
    {
        const SimReply reply = m_camera->handle(rq);
        switch (reply.fault) {
        case SimFault::Stall:
            return;
        case SimFault::Unplug:
            scheduleUnplug();
            return;
        case SimFault::DisconnectInData:
            if (reply.hasData) {
                QByteArray data = usbContainer(DataBlock, rq.code, rq.tid, reply.data);
                data.truncate(12 + reply.data.size() / 2);
                m_inUnits.enqueue(data);
                m_unplugAfterIn = true;
            } else {
                scheduleUnplug();
            }
            return;
        default:
            break;
        }
        // A camera that lost count of its transactions.
        const quint32 tid = reply.fault == SimFault::WrongTransactionId ? rq.tid + 0x1000 : rq.tid;
        if (reply.hasData) {
            QByteArray data = usbContainer(DataBlock, rq.code, tid, reply.data);
            if (reply.fault == SimFault::OversizedContainer) {
                const quint32 claimed = quint32(data.size()) + 0x7FFF0000u;
                std::memcpy(data.data(), &claimed, 4); // little-endian host
            }
            m_inUnits.enqueue(data);
        }
        if (reply.fault == SimFault::ShortContainer) {
            SimWriter w;
            w.u32(8).u16(ResponseBlock).u16(reply.code);
            m_inUnits.enqueue(w.data());
            return;
        }
        if (reply.fault == SimFault::ZeroLengthContainer) {
            SimWriter w;
            w.u32(0).u16(ResponseBlock).u16(reply.code).u32(tid);
            m_inUnits.enqueue(w.data());
            return;
        }
        m_inUnits.enqueue(usbContainer(ResponseBlock, reply.code, tid, paramBytes(reply.params)));
    }

    void scheduleUnplug() // under the state lock
    {
        m_unplugAfterIn = false;
        // After the current request completed, so the client sees its answer
        // first. On the testbed's own context: the default one belongs to
        // the process's main thread, which would remove the device whenever
        // it next iterated its loop (never, while it waits without one), and
        // then from the wrong thread, beside the requests served here.
        GSource* timer = g_timeout_source_new(50);
        g_source_set_callback(timer, [](gpointer p) -> gboolean {
            static_cast<Impl*>(p)->removeDevice();
            return G_SOURCE_REMOVE;
        }, this, nullptr);
        g_source_attach(timer, m_ctx);
        g_source_unref(timer);
    }

    void queueEvent(const SimEvent& e)
    {
        SimWriter params;
        for (int i = 0; i < e.params.size() && i < 3; ++i)
            params.u32(e.params.at(i));
        queueEventBytes(usbContainer(EventBlock, e.code, 0xFFFFFFFF, params.data()));
    }

    void queueEventBytes(const QByteArray& bytes)
    {
        QMutexLocker l(&m_eventLock);
        if (m_events.size() >= kMaxQueuedEvents)
            m_events.dequeue();
        m_events.enqueue(bytes);
    }
};

SimUsbDevice::SimUsbDevice(SimCamera* camera)
    : d(new Impl(camera))
{
}

SimUsbDevice::~SimUsbDevice()
{
    stop();
}

bool SimUsbDevice::inMockEnvironment()
{
    // umockdev_in_mock_environment() answers false under umockdev-wrapper on
    // this umockdev version, so look for the preload library itself.
    return qEnvironmentVariable("LD_PRELOAD").contains(QLatin1String("umockdev-preload"));
}

bool SimUsbDevice::start(QString* error)
{
    if (d->m_running)
        return true;
    if (!inMockEnvironment()) {
        if (error)
            *error = QStringLiteral("not running under umockdev-wrapper");
        return false;
    }
    d->m_sink = d->m_camera->addEventSink([impl = d.get()](const SimEvent& e) { impl->queueEvent(e); });
    QSemaphore ready;
    d->m_thread = std::thread([this, &ready] { d->run(&ready); });
    ready.acquire();
    if (!d->m_running) {
        d->m_thread.join();
        d->m_camera->removeEventSink(d->m_sink);
        d->m_sink = 0;
        if (error)
            *error = d->m_error;
        return false;
    }
    return true;
}

void SimUsbDevice::stop()
{
    if (!d->m_running)
        return;
    d->m_camera->removeEventSink(d->m_sink);
    d->m_sink = 0;
    d->runOnThread([this] {
        g_main_loop_quit(d->m_loop);
        return true;
    });
    d->m_running = false;
    d->m_thread.join();
}

bool SimUsbDevice::isRunning() const
{
    return d->m_running;
}

bool SimUsbDevice::unplug()
{
    return d->runOnThread([this] {
        if (!d->m_plugged)
            return false;
        d->removeDevice();
        return true;
    });
}

bool SimUsbDevice::plug()
{
    return d->runOnThread([this] {
        if (d->m_plugged)
            return false;
        if (!d->addDevice())
            return false;
        d->sendUevent("add");
        return true;
    });
}

bool SimUsbDevice::isPlugged() const
{
    return d->m_plugged;
}

void SimUsbDevice::queueRawEvent(const QByteArray& container)
{
    d->queueEventBytes(container);
}

QString SimUsbDevice::devicePath() const
{
    return QString::fromLatin1(kDev);
}

QString SimUsbDevice::sysfsPath() const
{
    return QString::fromLatin1(kSysfs);
}

int SimUsbDevice::bulkOutTransfers() const { return d->m_bulkOut; }
int SimUsbDevice::bulkInTransfers() const { return d->m_bulkIn; }
int SimUsbDevice::interruptTransfers() const { return d->m_interrupt; }
int SimUsbDevice::controlTransfers() const { return d->m_control; }

} // namespace lqsim
