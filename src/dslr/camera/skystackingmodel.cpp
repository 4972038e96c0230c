/*
 * Mirrors the camera's sky-stacking engine as a list of row models and forwards the user's
 * commands to it. The engine holds the real state: the getters ask it on each call, and its change
 * signals are repeated so that the view reads again. When the engine reports a new item list, the
 * row models are thrown away and rebuilt. Without a camera the panel still works, with no rows,
 * zero counters and commands that do nothing.
 */
#include "skystackingmodel.h"

#include "automation/dslrskystacking.h"
#include "automation/skystackeritem.h"
#include "camera/dslrdevicebuttons.h"
#include "camera/skystackitemmodel.h"
#include "device/dslrdevicebase.h"
#include "shell/dslrbuttonmodel.h"
#include "shell/profiledialog.h"
#include "shell/uiscreenbase.h" // screenmanager.h needs the complete type
#include "shell/screenmanager.h"

namespace {

// The camera button model's 600-rule calculator button.
constexpr int kRule600ButtonType = 19;

} // namespace

SkyStackingModel::SkyStackingModel(DslrDeviceButtons* deviceButtons)
    : UiButtonBase(deviceButtons ? deviceButtons->screenManagerObject() : nullptr)
    , m_deviceButtons(deviceButtons)
{
    addTextButton(SkyStackButton, QStringLiteral("Sky\nStack"))->setIsChecked(true);
    addTextButton(AddButton, QStringLiteral("Add"));
    addIconButton(ProfileButton, QStringLiteral("profiles.png"));
    // These string-based connections are resolved at run time, so a renamed slot still compiles
    // but no longer gets called. The unusual "SKy" spelling must therefore match the header.
    if (DslrSkyStacking* sky = engine()) {
        connect(sky, SIGNAL(isPauseTimerStartedChanged()), this, SLOT(onSkyPauseItemStarted()));
        connect(sky, SIGNAL(currentItemChanged()), this, SLOT(onSKyCurrentItemChanged()));
        connect(sky, SIGNAL(currentCountChanged()), this, SLOT(onSkyCurrentCountChanged()));
        connect(sky, SIGNAL(currentItemCountChanged()), this, SLOT(onSKyCurrentItemCountChanged()));
        connect(sky, SIGNAL(isStartedChanged()), this, SLOT(onSkyIsStartedChanged()));
        connect(sky, SIGNAL(itemsChanged()), this, SLOT(onSkyStackingItemsChanged()));
    }
    // Shows the rows the engine already holds; its signal only tells of later changes.
    onSkyStackingItemsChanged();
}

SkyStackingModel::~SkyStackingModel()
{
    // The rows get the screen manager object as parent, not this panel, so the panel deletes them
    // itself. Rows already handed to deleteLater() have left the list and are not deleted twice.
    qDeleteAll(m_items);
}

DslrDeviceButtons* SkyStackingModel::deviceButtons() const
{
    return m_deviceButtons.data();
}

DslrDeviceBase* SkyStackingModel::device() const
{
    return m_deviceButtons ? m_deviceButtons->device() : nullptr;
}

// Looked up on every call and not stored, so callers must test for null each time: the camera can
// be gone between two calls.
DslrSkyStacking* SkyStackingModel::engine() const
{
    DslrDeviceBase* camera = device();
    return camera ? camera->skyStacking() : nullptr;
}

// This button belongs to the camera's button model, not to the panel; null when that model is
// gone.
DslrButtonModel* SkyStackingModel::rule600Btn() const
{
    return m_deviceButtons ? m_deviceButtons->getDslrButton(kRule600ButtonType) : nullptr;
}

qulonglong SkyStackingModel::pauseRemain() const
{
    DslrSkyStacking* sky = engine();
    const qint64 remain = sky ? sky->pauseRemainTime() : 0;
    // A pause that is over (or none) has nothing left, not 2^64 - 1 ms.
    return remain > 0 ? qulonglong(remain) : 0;
}

void SkyStackingModel::togglePause()
{
    if (DslrSkyStacking* sky = engine())
        sky->pauseResume();
}

void SkyStackingModel::stopSkyStacking()
{
    if (DslrSkyStacking* sky = engine())
        sky->stopSkyStacking();
}

void SkyStackingModel::removeItem(SkyStackItemModel* itemModel)
{
    // The search compares pointers only, so null or a row that has left the list ends here before
    // anything is read from it.
    const int index = m_items.indexOf(itemModel);
    DslrSkyStacking* sky = engine();
    if (index < 0 || !sky)
        return;
    // The running sequence shoots the rows: they stay until it ends.
    if (sky->isStarted())
        return;
    sky->removeItem(itemModel->item());
    m_items.removeAt(index);
    // Deletion waits for the event loop, because the call can come from a view handler that is
    // still using this row.
    itemModel->deleteLater();
    emit itemsChanged();
}

QQmlListProperty<SkyStackItemModel> SkyStackingModel::items()
{
    // Only count and access functions are given, so QML can read the list but not append to it or
    // clear it.
    return QQmlListProperty<SkyStackItemModel>(this, nullptr, &SkyStackingModel::itemCount, &SkyStackingModel::itemAt);
}

int SkyStackingModel::itemCount(QQmlListProperty<SkyStackItemModel>* list)
{
    return static_cast<SkyStackingModel*>(list->object)->m_items.size();
}

SkyStackItemModel* SkyStackingModel::itemAt(QQmlListProperty<SkyStackItemModel>* list, int index)
{
    // An index past the end yields null, which can happen when the view asks with a count from
    // before a rebuild.
    return static_cast<SkyStackingModel*>(list->object)->m_items.value(index, nullptr);
}

bool SkyStackingModel::isStarted() const
{
    DslrSkyStacking* sky = engine();
    return sky && sky->isStarted();
}

bool SkyStackingModel::isPauseTimerStarted() const
{
    DslrSkyStacking* sky = engine();
    return sky && sky->isPauseTimerStarted();
}

int SkyStackingModel::currentItem() const
{
    DslrSkyStacking* sky = engine();
    return sky ? sky->currentItem() : 0;
}

int SkyStackingModel::currentCount() const
{
    DslrSkyStacking* sky = engine();
    return sky ? sky->currentCount() : 0;
}

int SkyStackingModel::currentItemCount() const
{
    DslrSkyStacking* sky = engine();
    return sky ? sky->currentItemCount() : 0;
}

void SkyStackingModel::onButtonPressed(DslrButtonModel* btn)
{
    if (!btn)
        return;
    switch (btn->buttonType()) {
    case SkyStackButton:
        if (DslrDeviceBase* camera = device())
            camera->switchCustomMode(0);
        break;
    case AddButton:
        // Not waited for: the engine reports its new list and the rows are
        // rebuilt from it.
        if (DslrSkyStacking* sky = engine())
            QMetaObject::invokeMethod(sky, "addItem", Qt::QueuedConnection);
        break;
    case ProfileButton:
        if (ScreenManager* window = screenManager())
            window->openDialog(new ProfileDialog(window, 3));
        break;
    default:
        break;
    }
}

// Bound to the engine's general change signal, not to a start alone; the view calls
// isPauseTimerStarted() to learn the state.
void SkyStackingModel::onSkyPauseItemStarted()
{
    emit isPauseTimerStartedChanged();
}

void SkyStackingModel::onSKyCurrentItemChanged()
{
    emit currentItemChanged();
}

void SkyStackingModel::onSkyCurrentCountChanged()
{
    emit currentCountChanged();
}

void SkyStackingModel::onSKyCurrentItemCountChanged()
{
    emit currentItemCountChanged();
}

void SkyStackingModel::onSkyIsStartedChanged()
{
    emit isStartedChanged();
}

void SkyStackingModel::onSkyStackingItemsChanged()
{
    // The member list is emptied before the old rows are scheduled for deletion, so it never
    // offers a dying row. The rows live on until the event loop runs, which lets view bindings
    // finish with them.
    const QList<SkyStackItemModel*> old = m_items;
    m_items.clear();
    for (SkyStackItemModel* row : old)
        row->deleteLater();
    // The rows follow the engine's order. Without an engine the list stays empty.
    if (DslrSkyStacking* sky = engine()) {
        for (SkyStackerItem* item : sky->items())
            m_items.append(new SkyStackItemModel(this, item));
    }
    // Sent once, after the list is complete, so that the view never reads a half-built one.
    emit itemsChanged();
}
