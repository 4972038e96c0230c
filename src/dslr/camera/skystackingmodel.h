#pragma once

#include "shell/uibuttonbase.h"

#include <QList>
#include <QPointer>
#include <QQmlListProperty>

class DslrButtonModel;
class DslrDeviceBase;
class DslrDeviceButtons;
class DslrSkyStacking;
class SkyStackItemModel;

// The sky-stacking panel of the camera screen: the engine's rows, one
// SkyStackItemModel each, the buttons to add a row and to load a profile, and
// the running sequence's position. Rows are made and removed on the camera's
// thread; the panel asks for them without waiting and rebuilds its rows when
// the engine reports its list changed, so a camera thread that hangs never
// holds up the window.
class SkyStackingModel : public UiButtonBase
{
    Q_OBJECT
    Q_PROPERTY(QQmlListProperty<SkyStackItemModel> items READ items NOTIFY itemsChanged)
    Q_PROPERTY(bool isStarted READ isStarted NOTIFY isStartedChanged)
    Q_PROPERTY(bool isPauseTimerStarted READ isPauseTimerStarted NOTIFY isPauseTimerStartedChanged)
    Q_PROPERTY(int currentItem READ currentItem NOTIFY currentItemChanged)
    Q_PROPERTY(int currentCount READ currentCount NOTIFY currentCountChanged)
    Q_PROPERTY(int currentItemCount READ currentItemCount NOTIFY currentItemCountChanged)

public:
    enum ButtonType {
        SkyStackButton = 4000,
        AddButton = 4001,
        ProfileButton = 4002,
    };

    explicit SkyStackingModel(DslrDeviceButtons* deviceButtons);
    ~SkyStackingModel() override;

    DslrDeviceButtons* deviceButtons() const;
    const QList<SkyStackItemModel*>& itemList() const { return m_items; }

    Q_INVOKABLE int itemsCount() const { return m_items.size(); }
    Q_INVOKABLE DslrButtonModel* skyStackBtn() const { return getDslrButton(SkyStackButton); }
    Q_INVOKABLE DslrButtonModel* addBtn() const { return getDslrButton(AddButton); }
    Q_INVOKABLE DslrButtonModel* profileBtn() const { return getDslrButton(ProfileButton); }
    Q_INVOKABLE DslrButtonModel* rule600Btn() const;
    // Time left of the running pause, ms; 0 when none runs.
    Q_INVOKABLE qulonglong pauseRemain() const;
    Q_INVOKABLE void togglePause();
    Q_INVOKABLE void stopSkyStacking();
    Q_INVOKABLE void removeItem(SkyStackItemModel* itemModel);

    QQmlListProperty<SkyStackItemModel> items();
    bool isStarted() const;
    bool isPauseTimerStarted() const;
    int currentItem() const;
    int currentCount() const;
    int currentItemCount() const;

    void onButtonPressed(DslrButtonModel* btn) override;

Q_SIGNALS:
    void itemsChanged();
    void isStartedChanged();
    void isPauseTimerStartedChanged();
    void currentItemChanged();
    void currentCountChanged();
    void currentItemCountChanged();

public Q_SLOTS:
    void onSkyPauseItemStarted();
    void onSKyCurrentItemChanged();
    void onSkyCurrentCountChanged();
    void onSKyCurrentItemCountChanged();
    void onSkyIsStartedChanged();
    void onSkyStackingItemsChanged();

private:
    DslrDeviceBase* device() const;
    DslrSkyStacking* engine() const;
    static int itemCount(QQmlListProperty<SkyStackItemModel>* list);
    static SkyStackItemModel* itemAt(QQmlListProperty<SkyStackItemModel>* list, int index);

    QPointer<DslrDeviceButtons> m_deviceButtons;
    QList<SkyStackItemModel*> m_items; // owned
};
