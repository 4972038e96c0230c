// An SSDP answer as any host on the network may send one: its headers are
// looked up the way the discovery does, and its LOCATION is judged against
// the answering address (chosen by the first input byte).
#include "fuzzquiet.h"

#include "device/dslrdevicediscovery.h"

#include <QHostAddress>
#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = (lqFuzzQuietMessages(), true);
    (void)quiet;
    if (size < 1 || size > 16384)
        return 0;
    static const QHostAddress senders[] = {QHostAddress(QStringLiteral("192.168.1.2")),
                                           QHostAddress(QStringLiteral("127.0.0.1")), QHostAddress(QStringLiteral("::1")),
                                           QHostAddress()};
    const QHostAddress& sender = senders[data[0] % 4];
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), int(size - 1));
    static const QString names[] = {QStringLiteral("usn"), QStringLiteral("LOCATION"), QStringLiteral(" st: "),
                                    QStringLiteral("Cache-Control"), QStringLiteral(":"), QString()};
    for (const QString& name : names) {
        const QString value = DslrDeviceDiscovery::headerValue(text, name);
        if (value.contains(QLatin1String("\r\n")) || value != value.trimmed())
            std::abort();
        if (!value.isEmpty() && !text.contains(value))
            std::abort();
    }
    const QString location = DslrDeviceDiscovery::headerValue(text, QStringLiteral("location"));
    for (const QString& candidate : {location, text}) {
        const QUrl url = DslrDeviceDiscovery::descriptionUrl(candidate, sender);
        if (!url.isValid())
            continue;
        if (url.scheme() != QLatin1String("http")
            || !QHostAddress(url.host()).isEqual(sender, QHostAddress::ConvertV4MappedToIPv4))
            std::abort();
    }
    return 0;
}
