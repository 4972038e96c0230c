/*
 * Connects the custom bracketing panel with the camera's bracketing engine in both directions. A
 * row chosen on a button is turned into an engine value, and the engine's reports move the buttons
 * back or are passed on as signals that make the view read again. Settings are read live from the
 * engine, but the exposure series is shown from copies that the model owns, made on the engine's
 * thread and delivered later. The camera and engine are looked up on each use, so the methods must
 * cope with having neither.
 */
#include "custbracketingmodel.h"

#include "automation/dslrcustombracketing.h"
#include "automation/dslrcustombracketingvalue.h"
#include "camera/dslrdevicebuttons.h"
#include "camera/propertydialog.h"
#include "device/dslrdevicebase.h"
#include "shell/dslrbuttonmodel.h"
#include "shell/profiledialog.h"
#include "shell/uiscreenbase.h" // screenmanager.h needs the complete type
#include "shell/screenmanager.h"

#include <QCoreApplication>
#include <QThread>

namespace {

// The rows start at 0, so the row number is the count itself, and 0 turns that side off. This is
// why the count handlers need no offset.
void fillCountList(DslrButtonModel* btn)
{
    for (int i = 0; i <= 10; ++i)
        btn->addListItem(QString::number(i), i);
}

// A selection the engine already holds is not reported again.
void selectIfDiffers(DslrButtonModel* btn, int index)
{
    if (btn && btn->itemIndex() != index)
        btn->setItemIndex(index);
}

} // namespace

CustBracketingModel::CustBracketingModel(DslrDeviceButtons* deviceButtons)
    : UiButtonBase(deviceButtons ? deviceButtons->screenManagerObject() : nullptr)
    , m_deviceButtons(deviceButtons)
{
    DslrCustomBracketing* bkt = engine();

    addTextButton(CustBktButton, QStringLiteral("Cust\nBKT"))->setIsChecked(true);

    DslrButtonModel* under = addTextButton(UnderCountButton, QStringLiteral("1"));
    under->setDialogTitle(QStringLiteral("Under exposure count"));
    fillCountList(under);

    DslrButtonModel* over = addTextButton(OverCountButton, QStringLiteral("1"));
    over->setDialogTitle(QStringLiteral("Over exposure count"));
    fillCountList(over);

    DslrButtonModel* evStep = addTextButton(EvStepButton, QStringLiteral("1"));
    evStep->setDialogTitle(QStringLiteral("Bracketing exposuse step"));

    DslrButtonModel* overEvStep = addTextButton(OverEvStepButton, QStringLiteral("1"));
    overEvStep->setDialogTitle(QStringLiteral("Over exposuse EV step"));

    DslrButtonModel* order = addTextButton(OrderButton, QStringLiteral("1"));
    order->setDialogTitle(QStringLiteral("Bracketing order"));
    order->addListItem(QStringLiteral("- 0 +"), 0);
    order->addListItem(QStringLiteral("+ 0 -"), 1);
    order->addListItem(QStringLiteral("0 - +"), 2);

    addIconButton(ProfileButton, QStringLiteral("profiles.png"));

    // The order value is a row just like the two counts: 2 selects "0 - +". Without an engine the
    // buttons keep the text they were made with.
    if (bkt) {
        under->setItemIndex(bkt->underExposureCount());
        over->setItemIndex(bkt->overExposureCount());
        order->setItemIndex(bkt->bracketingOrder());
    }
    // Done outside the engine check because the lists are also needed without an engine;
    // fillEvStepList selects a row only when it finds one.
    fillEvStepList(evStep);
    fillEvStepList(overEvStep);

    // These connections are matched by text at run time. A renamed signal or slot still compiles,
    // and the connection then fails with only a warning, so change both sides together.
    if (bkt) {
        connect(bkt, SIGNAL(underExposureCountChanged(int)), this, SLOT(onBktUnderCountChanged(int)));
        connect(bkt, SIGNAL(overExposureCountChanged(int)), this, SLOT(onBktOverCountChanged(int)));
        connect(bkt, SIGNAL(bracketingEvStepChanged(int)), this, SLOT(onBktEvStepChanged(int)));
        connect(bkt, SIGNAL(bracketingOrderChanged(int)), this, SLOT(onBktOrderChanged(int)));
        connect(bkt, SIGNAL(valuesChanged()), this, SLOT(onBktValuesChanged()));
        connect(bkt, SIGNAL(currentBracketingIndexChanged()), this, SLOT(onBktCurrentIndexChanged()));
        connect(bkt, SIGNAL(bracketingCountChanged()), this, SLOT(onBktCountChanged()));
        connect(bkt, SIGNAL(useBulbForLongerShutterChanged(bool)), this, SLOT(onBktUseBulbForLongerChanged(bool)));
        connect(bkt, SIGNAL(useSeparateEvStepChanged()), this, SLOT(onBktUseSeparateEvStepChanged()));
        connect(bkt, SIGNAL(initialBulbValueChanged(double)), this, SLOT(onBktInitialBulbValueChanged(qreal)));
        connect(bkt, SIGNAL(bracketingDelayChanged()), this, SLOT(onBktBracketingDelayChanged()));
        connect(bkt, SIGNAL(stepDelayChanged()), this, SLOT(onBktStepDelayChanged()));
    }
    // Fetches the first series, since connecting alone reports nothing. With an engine the copies
    // arrive later through the event loop, and until then m_values is empty.
    onBktValuesChanged();
}

CustBracketingModel::~CustBracketingModel()
{
    // The copies are also children of the model. Deleting them here is no double deletion, because
    // each one removes itself from its parent as it goes.
    qDeleteAll(m_values);
}

DslrDeviceBase* CustBracketingModel::device() const
{
    return m_deviceButtons ? m_deviceButtons->device() : nullptr;
}

DslrCustomBracketing* CustBracketingModel::engine() const
{
    DslrDeviceBase* camera = device();
    return camera ? camera->customBracketing() : nullptr;
}

void CustBracketingModel::fillEvStepList(DslrButtonModel* btn)
{
    if (!btn)
        return;
    btn->clearListItems();
    DslrDeviceBase* camera = device();
    const double step = camera ? camera->evStepValue() : 1.0 / 3.0;
    // The list ends at 3 EV for the usual step sizes: 9 thirds, 6 halves or 3 whole steps. With a
    // third the labels run 0.33, 0.67, 1.00 and so on up to 3.00. A step that is neither 1 nor 0.5
    // gets 9 entries.
    int entries = 9;
    if (qFuzzyCompare(step, 1.0))
        entries = 3;
    else if (qFuzzyCompare(step, 0.5))
        entries = 6;
    for (int i = 1; i <= entries; ++i)
        btn->addListItem(QStringLiteral("%1\nEV").arg(i * step, 0, 'f', 2), i - 1);
    DslrCustomBracketing* bkt = engine();
    if (!bkt)
        return;
    // The over list shows its own step only while separate steps are in use; otherwise both lists
    // are set to the common step.
    const bool over = btn->buttonType() == OverEvStepButton && bkt->useSeparateEvStep();
    // The engine stores how many camera steps make one bracketing step, counted from 1, while rows
    // start at 0. With thirds, a stored 3 selects row 2, labelled 1.00 EV.
    btn->setItemIndex((over ? bkt->bracketingOverEvStep() : bkt->bracketingEvStep()) - 1);
}

void CustBracketingModel::onButtonPressed(DslrButtonModel* btn)
{
    if (!btn)
        return;
    ScreenManager* window = screenManager();
    switch (btn->buttonType()) {
    case CustBktButton:
        if (DslrDeviceBase* camera = device())
            camera->switchCustomMode(0);
        break;
    case UnderCountButton:
    case OverCountButton:
    case EvStepButton:
    case OrderButton:
    case OverEvStepButton:
        if (window)
            window->openDialog(new PropertyDialog(window, btn));
        break;
    case ProfileButton:
        if (window)
            window->openDialog(new ProfileDialog(window, 2));
        break;
    default:
        break;
    }
}

// Turns a chosen row into the engine's value, the reverse of the onBkt...Changed slots. The
// engine's answer to such a change comes back through those slots, where selectIfDiffers leaves a
// button alone that is already on the reported row, so the two sides do not keep triggering each
// other.
void CustBracketingModel::onButtonItemIndexChanged(DslrButtonModel* btn, int index)
{
    DslrCustomBracketing* bkt = engine();
    if (!btn || !bkt)
        return;
    switch (btn->buttonType()) {
    case UnderCountButton:
        bkt->setUnderExposureCount(index);
        break;
    case OverCountButton:
        bkt->setOverExposureCount(index);
        break;
    case EvStepButton:
        // Row 0 is one camera step, so the row is raised by 1; onBktEvStepChanged takes it off
        // again.
        bkt->setBracketingEvStep(index + 1);
        break;
    case OrderButton:
        bkt->setBracketingOrder(index);
        break;
    case OverEvStepButton:
        bkt->setBracketingOverEvStep(index + 1);
        break;
    default:
        break;
    }
}

void CustBracketingModel::stopCustBkt()
{
    if (DslrCustomBracketing* bkt = engine())
        bkt->stopBracketing();
}

QString CustBracketingModel::displayValueAt(int index) const
{
    // The index usually comes live from the engine while m_values is a copy that arrives later.
    // The index can therefore point past the end of the list for a moment, and a dash is shown
    // instead.
    if (index < 0 || index >= m_values.size() || !m_values.at(index))
        return QStringLiteral("-");
    return m_values.at(index)->displayValue();
}

QString CustBracketingModel::currentValue() const
{
    DslrCustomBracketing* bkt = engine();
    // The -1 makes displayValueAt return its dash when there is no engine. currentOrderValue works
    // the same way but follows the engine's other index.
    return displayValueAt(bkt ? bkt->currentBracketingIndex() : -1);
}

QString CustBracketingModel::currentOrderValue() const
{
    DslrCustomBracketing* bkt = engine();
    return displayValueAt(bkt ? bkt->currentValueIndex() : -1);
}

void CustBracketingModel::changeCaptureStatus(int index, bool value)
{
    // Only the engine's step is changed. The copy in m_values stays as it was until a
    // valuesChanged report brings a new set.
    if (DslrCustomBracketing* bkt = engine())
        bkt->setValueCaptureEnabled(index, value);
}

QQmlListProperty<DslrCustomBracketingValue> CustBracketingModel::bktValues()
{
    // Only count and at functions are given, so QML can read the list but not alter it. Both
    // functions find the model through list->object, which is why the data pointer can be null.
    return QQmlListProperty<DslrCustomBracketingValue>(this, nullptr, &CustBracketingModel::valueCount,
                                                       &CustBracketingModel::valueAt);
}

int CustBracketingModel::valueCount(QQmlListProperty<DslrCustomBracketingValue>* list)
{
    return static_cast<CustBracketingModel*>(list->object)->m_values.size();
}

DslrCustomBracketingValue* CustBracketingModel::valueAt(QQmlListProperty<DslrCustomBracketingValue>* list, int index)
{
    // value() returns null for an index outside the list, where at() would require a valid one.
    return static_cast<CustBracketingModel*>(list->object)->m_values.value(index, nullptr);
}

double CustBracketingModel::bktBulbValue() const
{
    DslrCustomBracketing* bkt = engine();
    return bkt ? bkt->initialBulbValue() : 0.0;
}

void CustBracketingModel::setBktBulbValue(double seconds)
{
    if (DslrCustomBracketing* bkt = engine())
        bkt->setInitialBulbValue(seconds);
}

bool CustBracketingModel::useBulbForLonger() const
{
    DslrCustomBracketing* bkt = engine();
    return bkt && bkt->useBulbForLongerShutter();
}

void CustBracketingModel::setUseBulbForLonger(bool use)
{
    if (DslrCustomBracketing* bkt = engine())
        bkt->setUseBulbForLongerShutter(use);
}

int CustBracketingModel::currentIndex() const
{
    DslrCustomBracketing* bkt = engine();
    // The number shown without an engine is 0, unlike the -1 that currentValue uses to get its
    // dash.
    return bkt ? bkt->currentBracketingIndex() : 0;
}

int CustBracketingModel::count() const
{
    DslrCustomBracketing* bkt = engine();
    return bkt ? bkt->bracketingCount() : 0;
}

bool CustBracketingModel::useSeparateEvStep() const
{
    DslrCustomBracketing* bkt = engine();
    return bkt && bkt->useSeparateEvStep();
}

void CustBracketingModel::setUseSeparateEvStep(bool use)
{
    if (DslrCustomBracketing* bkt = engine())
        bkt->setUseSeparateEvStep(use);
}

qint64 CustBracketingModel::bracketingDelay() const
{
    DslrCustomBracketing* bkt = engine();
    return bkt ? bkt->bracketingDelay() : 0;
}

void CustBracketingModel::setBracketingDelay(qint64 ms)
{
    if (DslrCustomBracketing* bkt = engine())
        bkt->setBracketingDelay(ms);
}

bool CustBracketingModel::isStepDelayed() const
{
    DslrCustomBracketing* bkt = engine();
    return bkt && bkt->isStepDelayed();
}

qint64 CustBracketingModel::stepDelayRemainTime() const
{
    DslrCustomBracketing* bkt = engine();
    return bkt ? bkt->stepDelayRemainTime() : 0;
}

void CustBracketingModel::onBktUnderCountChanged(int count)
{
    selectIfDiffers(getDslrButton(UnderCountButton), count);
}

void CustBracketingModel::onBktOverCountChanged(int count)
{
    selectIfDiffers(getDslrButton(OverCountButton), count);
}

void CustBracketingModel::onBktEvStepChanged(int step)
{
    // Step 1 is row 0, so the reported step is lowered by 1 before it is compared with the
    // button's row.
    selectIfDiffers(getDslrButton(EvStepButton), step - 1);
}

void CustBracketingModel::onBktOrderChanged(int order)
{
    selectIfDiffers(getDslrButton(OrderButton), order);
}

void CustBracketingModel::onBktValuesChanged()
{
    DslrCustomBracketing* bkt = engine();
    if (!bkt) {
        setValues({}, -1);
        return;
    }
    // The series belongs to the engine's thread: the copies are made there
    // and handed over, so the window never reads a list that the camera's
    // thread may be rebuilding, and never waits for that thread. They are
    // made once the engine's current call has returned, also when the engine
    // shares this thread: a series start rebuilds the steps and then puts
    // back which of them are left out, and a copy taken in between would
    // show a left-out step as ticked.
    QPointer<CustBracketingModel> self(this);
    QThread* modelThread = thread();
    // The engine is the context object, so this part runs on its thread and is dropped if the
    // engine is destroyed first. Several quick reports each queue their own copy, and the last one
    // delivered stays.
    QMetaObject::invokeMethod(bkt, [bkt, self, modelThread] {
        QList<DslrCustomBracketingValue*> copies;
        for (const DslrCustomBracketingValue* value : bkt->series()) {
            if (DslrCustomBracketingValue* copy = DslrCustomBracketingValue::copyOf(value, nullptr)) {
                // A copy is made without a parent because an object with a parent cannot change
                // threads, and the move has to be made from the thread that owns it, which is this
                // one.
                copy->moveToThread(modelThread);
                copies.append(copy);
            }
        }
        // Taken with the copies: a side the camera's list cut short moves
        // the reference away from the under count the panel asked for.
        const int reference = bkt->seriesReferencePosition();
        // Posted to qApp and not to the model, so that it still runs when the model has been
        // deleted; the copies are then freed instead of leaking. The guard is tested only there,
        // on the application's thread.
        QMetaObject::invokeMethod(qApp, [self, copies, reference] {
            if (self)
                self->setValues(copies, reference);
            else
                qDeleteAll(copies);
        });
    }, Qt::QueuedConnection);
}

void CustBracketingModel::setValues(const QList<DslrCustomBracketingValue*>& copies, int referenceIndex)
{
    // An index outside the new list becomes -1: with three copies 0 to 2 are kept, and 3 is not.
    m_referenceIndex = referenceIndex >= 0 && referenceIndex < copies.size() ? referenceIndex : -1;
    const QList<DslrCustomBracketingValue*> old = m_values;
    m_values.clear();
    // Deletion waits for the event loop, so a view still holding an old value can let go of it
    // when bktValuesChanged is emitted below.
    for (DslrCustomBracketingValue* value : old)
        value->deleteLater();
    // The model can become the parent only now, since parent and child must live on the same
    // thread.
    for (DslrCustomBracketingValue* copy : copies)
        copy->setParent(this);
    m_values = copies;
    emit bktValuesChanged();
}

void CustBracketingModel::onBktCurrentIndexChanged()
{
    emit currentIndexChanged();
}

void CustBracketingModel::onBktCountChanged()
{
    emit countChanged();
}

void CustBracketingModel::onBktUseBulbForLongerChanged(bool)
{
    emit useBulbForLongerChanged();
}

void CustBracketingModel::onBktUseSeparateEvStepChanged()
{
    emit useSeparateEvStepChanged();
}

void CustBracketingModel::onBktInitialBulbValueChanged(qreal)
{
    // The reported seconds are not kept; bktBulbValue asks the engine again when the view reads
    // it.
    emit bktBulbValueChanged();
}

void CustBracketingModel::onBktBracketingDelayChanged()
{
    emit bracketingDelayChanged();
}

void CustBracketingModel::onBktStepDelayChanged()
{
    emit isStepDelayedChanged();
}
