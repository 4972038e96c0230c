#include "qmlregistry.h"

#include <QLowEnergyCharacteristic>
#include <QLowEnergyDescriptor>
#include <QtQml>
#include <opencv2/core.hpp>

Q_DECLARE_METATYPE(cv::Mat)

namespace {

const char* const HelperType = "helper type";

template <typename T>
void creatable(const char* qmlName)
{
    const QByteArray module = QByteArray(qmlName).toLower();
    // qmlRegisterType keeps the pointer: the module names must outlive us.
    static QList<QByteArray> modules;
    modules.append(module);
    qmlRegisterType<T>(modules.last().constData(), 1, 0, qmlName);
}

template <typename T>
void uncreatable(const char* qmlName)
{
    const QByteArray module = QByteArray(qmlName).toLower();
    static QList<QByteArray> modules;
    modules.append(module);
    qmlRegisterUncreatableType<T>(modules.last().constData(), 1, 0, qmlName, QString::fromLatin1(HelperType));
}

} // namespace

void registerMetaTypes()
{
    qRegisterMetaType<cv::Mat>("cv::Mat");
    qRegisterMetaType<QLowEnergyDescriptor>("QLowEnergyDescriptor");
    qRegisterMetaType<QLowEnergyCharacteristic>("QLowEnergyCharacteristic");
}

void registerQmlTypes()
{
    static bool done = false;
    if (done)
        return;
    done = true;

}
