// A UPnP device description as any host on the network may serve it: the
// whole text is parsed into a device with its services, and every helper a
// transport asks is called on the result.
#include "fuzzquiet.h"

#include "device/ssdpdevice.h"
#include "device/ssdpservice.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = (lqFuzzQuietMessages(), true);
    (void)quiet;
    if (size > size_t(SsdpDevice::MaximumDescriptionBytes) + 16)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    QString error;
    const QSharedPointer<SsdpDevice> device = SsdpDevice::fromDescription(text, &error);
    if (!device) {
        if (error.isEmpty())
            std::abort();
        return 0;
    }
    const QString host = device->host();
    if (!host.isEmpty() && !device->urlBase().contains(host))
        std::abort();
    const QByteArray guid = device->ptpIpGuid();
    if (guid.size() != (device->isCanon() ? 16 : 0))
        std::abort();
    if (!device->isCanon() && device->canonProductId() != 0)
        std::abort();
    (void)device->isSony();
    (void)device->isLumix();
    const auto urls = device->actionListUrls();
    for (auto it = urls.begin(); it != urls.end(); ++it) {
        if (it.key().isEmpty() || it.value().isEmpty() || device->sonyServiceUrl(it.key()).isEmpty())
            std::abort();
    }
    const auto services = device->services();
    for (auto it = services.begin(); it != services.end(); ++it) {
        if (!it.value() || it.key() != it.value()->serviceId() || it.value()->parent() != device.data())
            std::abort();
    }
    return 0;
}
