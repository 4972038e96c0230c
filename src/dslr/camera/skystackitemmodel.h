#pragma once

#include "shell/uibuttonbase.h"

#include <QPointer>
#include <QVariant>

class DslrButtonModel;
class SkyStackerItem;
class SkyStackingModel;

// One row of the sky-stacking panel: the row's shutter and ISO values as list
// buttons (the camera's own values), its count, bulb time, pause flag and
// delay as properties read and written straight through to the engine's row.
// The row lives on the camera's thread and may be removed there: it is held
// through a guarded pointer and every read of a row that went answers the
// defaults.
class SkyStackItemModel : public UiButtonBase
{
    Q_OBJECT
    Q_PROPERTY(QString countText READ countText WRITE setCountText NOTIFY countTextChanged)
    Q_PROPERTY(QVariant shutterValue READ shutterValue WRITE setShutterValue NOTIFY shutterValueChanged)
    Q_PROPERTY(QVariant isoValue READ isoValue WRITE setIsoValue NOTIFY isoValueChanged)
    Q_PROPERTY(qint64 bulbTime READ bulbTime WRITE setBulbTime NOTIFY bulbTimeChanged)
    Q_PROPERTY(bool isBulbCapture READ isBulbCapture NOTIFY isBulbCaptureChanged)
    Q_PROPERTY(bool isPauseItem READ isPauseItem WRITE setIsPauseItem NOTIFY isPauseItemChanged)
    Q_PROPERTY(qint64 delay READ delay WRITE setDelay NOTIFY delayChanged)

public:
    enum ButtonType {
        ShutterButton = 4003,
        IsoButton = 4004,
    };
    // The parent is the window (the screen manager of the panel model).
    SkyStackItemModel(SkyStackingModel* panelModel, SkyStackerItem* item);
    ~SkyStackItemModel() override;

    SkyStackingModel* panelModel() const;
    SkyStackerItem* item() const;

    Q_INVOKABLE DslrButtonModel* shutterBtn() const { return getDslrButton(ShutterButton); }
    Q_INVOKABLE DslrButtonModel* isoBtn() const { return getDslrButton(IsoButton); }
    Q_INVOKABLE void incDecCount(int value);

    QString countText() const;
    // Read with the system locale's integer conversion; a text that is not a
    // count the row takes (not a number, out of range, below 1) changes nothing.
    void setCountText(const QString& text);
    QVariant shutterValue() const;
    void setShutterValue(const QVariant& value);
    QVariant isoValue() const;
    void setIsoValue(const QVariant& value);
    qint64 bulbTime() const;
    void setBulbTime(qint64 ms);
    bool isBulbCapture() const;
    bool isPauseItem() const;
    void setIsPauseItem(bool pause);
    qint64 delay() const;
    void setDelay(qint64 ms);

    void onButtonPressed(DslrButtonModel* btn) override;
    void onButtonItemIndexChanged(DslrButtonModel* btn, int index) override;

Q_SIGNALS:
    void countTextChanged();
    void shutterValueChanged();
    void isoValueChanged();
    void bulbTimeChanged();
    void isPauseItemChanged();
    void delayChanged();
    void isBulbCaptureChanged();

public Q_SLOTS:
    void onSkyItemCountChanged();
    void onSkyItemShutterChanged();
    void onSkyItemIsoChanged();
    void onSkyItemBulbChanged();
    void onSkyItemPauseChanged();
    void onSkyItemDelayChanged();
    void onSkyItemIsBulbChanged();

private:
    void fillShutterList(DslrButtonModel* btn);
    void fillIsoList(DslrButtonModel* btn);

    QPointer<SkyStackingModel> m_panelModel;
    QPointer<SkyStackerItem> m_item;
};
