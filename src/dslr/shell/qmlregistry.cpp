/*
 * Makes C++ types known to Qt's meta-type system and to QML. registerMetaTypes covers values and
 * pointers that travel through signals, and registerQmlTypes publishes the item and model classes
 * through two small templates, one for types QML may create and one for types it may only refer
 * to. Each class gets a module of its own, named after its QML name in lower case, at version 1.0.
 * The QML types must be registered before a QML file that imports them is loaded. The two
 * functions do not call each other.
 */
#include "qmlregistry.h"

#include "audio/audiobar.h"
#include "automation/dslrcustombracketingvalue.h"
#include "automation/lrtimelapsescreen.h"
#include "camera/dslrdevicebuttons.h"
#include "camera/lvfbo.h"
#include "camera/nikonflashgroupmodel.h"
#include "camera/nikonflashmodel.h"
#include "camera/skystackitemmodel.h"
#include "device/dslrdeviceitem.h"
#include "image/dslrexifvalue.h"
#include "image/dslrimageobject.h"
#include "image/imagerenderer.h"
#include "interval/intervalchannel.h"
#include "interval/intervalcontroller.h"
#include "interval/intervalcontrollergraph.h"
#include "interval/intervalframe.h"
#include "interval/intervaloperator.h"
#include "moco/mocoitem.h"
#include "moco/nmxkeyframegraph.h"
#include "moco/nmxmotorgraph.h"
#include "shell/busyindicator.h"
#include "shell/buttoncategory.h"
#include "shell/dslrbuttonmodel.h"
#include "shell/fileitemmodel.h"
#include "shell/screenmanager.h"
#include "shell/timeselectorbutton.h"
#include "shell/uidialogbase.h"
#include "shell/uiscreenbase.h"

#include <QLowEnergyCharacteristic>
#include <QLowEnergyDescriptor>
#include <QtQml>
#include <opencv2/core.hpp>

// Has to stand at global scope and ahead of the qRegisterMetaType call for cv::Mat, which does not
// compile without it.
Q_DECLARE_METATYPE(cv::Mat)

namespace {

const char* const HelperType = "helper type";

// For "ScreenManager" the module is "screenmanager", so QML writes import screenmanager 1.0. The
// static list exists once per T. When it grows, only the QByteArray handles may move; their
// character data stays in place, so pointers handed out earlier remain valid.
template <typename T>
void creatable(const char* qmlName)
{
    const QByteArray module = QByteArray(qmlName).toLower();
    // qmlRegisterType keeps the pointer: the module names must outlive us.
    static QList<QByteArray> modules;
    modules.append(module);
    qmlRegisterType<T>(modules.last().constData(), 1, 0, qmlName);
}

// QML can name such a type and use its enums and properties, but an attempt to create one fails
// with the HelperType text.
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
    // Queued connections copy their arguments and need the type registered by then, or Qt drops
    // the call with a warning. Registering a type again is harmless, so this function needs no
    // guard.
    qRegisterMetaType<cv::Mat>("cv::Mat");
    qRegisterMetaType<QLowEnergyDescriptor>("QLowEnergyDescriptor");
    qRegisterMetaType<QLowEnergyCharacteristic>("QLowEnergyCharacteristic");
    // Model pointers that signals hand to the views.
    qRegisterMetaType<UiDialogBase*>("UiDialogBase*");
    qRegisterMetaType<UiScreenBase*>("UiScreenBase*");
}

void registerQmlTypes()
{
    // Makes a repeated call do nothing instead of registering the types a second time.
    static bool done = false;
    if (done)
        return;
    done = true;

    creatable<ScreenManager>("ScreenManager");
    creatable<DslrButtonModel>("DslrButtonModel");
    creatable<ButtonCategory>("ButtonCategory");
    creatable<LvFbo>("LvFbo");
    creatable<ImageRenderer>("ImageRenderer");
    creatable<DslrDeviceItem>("DslrDeviceItem");
    creatable<TimeSelectorButton>("TimeSelectorButton");
    creatable<DslrImageObject>("DslrImageObject");
    creatable<BusyIndicator>("BusyIndicator");
    creatable<DslrCustomBracketingValue>("DslrCustomBracketingValue");
    creatable<SpectrumBar>("SpectrumBar");
    creatable<MocoItem>("MocoItem");
    creatable<NmxMotorGraph>("NmxMotorGraph");
    creatable<NmxKeyFrameGraph>("NmxKeyFrameGraph");
    creatable<FileItemModel>("FileItemModel");
    // The QML name differs from the class name here, and the module follows the QML name:
    // intervalgraph.
    creatable<IntervalControllerGraph>("IntervalGraph");
    creatable<IntervalController>("IntervalController");
    creatable<IntervalFrame>("IntervalFrame");
    creatable<IntervalOperator>("IntervalOperator");
    creatable<IntervalChannel>("IntervalChannel");

    uncreatable<NikonFlashGroupModel>("NikonFlashGroup");
    uncreatable<NikonFlashModel>("NikonFlash");
    uncreatable<DslrDeviceButtons>("DslrDeviceButtons");
    uncreatable<DslrExifValue>("DslrExifValue");
    uncreatable<SkyStackItemModel>("SkyStackItemModel");
    uncreatable<LrTimelapseScreen>("LrTimelapseScreen");
}
