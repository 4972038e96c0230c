// A Sony camera's JSON-RPC answer as it might arrive: the body read the way
// the transport reads it, and when it is an answer, its result applied as an
// event answer to a camera with all its properties, then every property's
// value formatted.
#include "fuzzquiet.h"
#include "sony/sonyrpcdevice.h"
#include "sony/sonyrpcproperty.h"
#include "sony/sonyrpcreply.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
SonyRpcDevice* g_device = nullptr;
const quint16 kCodes[] = {0x5001, 0x5003, 0x5004, 0x5005, 0x5007, 0x500A, 0x500D, 0x500E, 0x500F, 0x5010};
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    lqFuzzQuietMessages();
    static QCoreApplication app(*argc, *argv);
    g_device = new SonyRpcDevice(nullptr);
    for (quint16 code : kCodes)
        g_device->addDslrProperty(new SonyRpcProperty(g_device, code, g_device));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), int(size));
    const SonyRpcReply reply = SonyRpcReply::parse(body);
    if (reply.answered && reply.object.isEmpty())
        std::abort();
    if (!reply.answered && (!reply.result.isEmpty() || !reply.error.isEmpty()))
        std::abort();
    if (!reply.answered)
        return 0;
    g_device->handleEvent(reply.result);
    for (quint16 code : kCodes) {
        DslrPropertyBase* property = g_device->dslrProperty(code);
        double number = 0;
        QString text;
        g_device->formatPropertyValue(property, property->currentValue(), number, text);
        for (const QVariant& value : property->values())
            g_device->formatPropertyValue(property, value, number, text);
    }
    (void)g_device->shutterSpeedSeconds();
    return 0;
}
