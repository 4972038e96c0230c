#pragma once

#include "shell/uibuttonbase.h"

#include <QList>
#include <QPointer>
#include <QQmlListProperty>

class DslrButtonModel;
class DslrCustomBracketing;
class DslrCustomBracketingValue;
class DslrDeviceBase;
class DslrDeviceButtons;

// The custom-bracketing panel of the camera screen: the counts, EV steps and
// order of the camera's bracketing engine as list buttons, and the engine's
// series as copies the panel can read on this thread. The engine is looked up
// through the camera at every use; the model keeps no pointer to it.
class CustBracketingModel : public UiButtonBase
{
    Q_OBJECT
    Q_PROPERTY(QQmlListProperty<DslrCustomBracketingValue> bktValues READ bktValues NOTIFY bktValuesChanged)
    Q_PROPERTY(double bktBulbValue READ bktBulbValue WRITE setBktBulbValue NOTIFY bktBulbValueChanged)
    Q_PROPERTY(bool useBulbForLonger READ useBulbForLonger WRITE setUseBulbForLonger NOTIFY useBulbForLongerChanged)
    // The position of the reference among bktValues, the value the series
    // is planned around; -1 without a series.
    Q_PROPERTY(int referenceIndex READ referenceIndex NOTIFY bktValuesChanged)
    Q_PROPERTY(int currentIndex READ currentIndex NOTIFY currentIndexChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(bool useSeparateEvStep READ useSeparateEvStep WRITE setUseSeparateEvStep NOTIFY useSeparateEvStepChanged)
    Q_PROPERTY(qint64 bracketingDelay READ bracketingDelay WRITE setBracketingDelay NOTIFY bracketingDelayChanged)
    // A running series waits out the delay before its next step.
    Q_PROPERTY(bool isStepDelayed READ isStepDelayed NOTIFY isStepDelayedChanged)

public:
    enum ButtonType {
        CustBktButton = 3000,
        UnderCountButton = 3001,
        OverCountButton = 3002,
        EvStepButton = 3003,
        OrderButton = 3004,
        ProfileButton = 3005,
        OverEvStepButton = 3006,
    };

    explicit CustBracketingModel(DslrDeviceButtons* deviceButtons);
    ~CustBracketingModel() override;

    Q_INVOKABLE DslrButtonModel* custBktBtn() const { return getDslrButton(CustBktButton); }
    Q_INVOKABLE DslrButtonModel* underCountBtn() const { return getDslrButton(UnderCountButton); }
    Q_INVOKABLE DslrButtonModel* overCountBtn() const { return getDslrButton(OverCountButton); }
    Q_INVOKABLE DslrButtonModel* evStepBtn() const { return getDslrButton(EvStepButton); }
    Q_INVOKABLE DslrButtonModel* orderBtn() const { return getDslrButton(OrderButton); }
    Q_INVOKABLE DslrButtonModel* profileBtn() const { return getDslrButton(ProfileButton); }
    Q_INVOKABLE DslrButtonModel* overEvStepBtn() const { return getDslrButton(OverEvStepButton); }

    Q_INVOKABLE void stopCustBkt();
    // The display text of the series step at the engine's index; "-" when
    // no step is there (before the first step, or without a camera).
    Q_INVOKABLE QString currentValue() const;
    Q_INVOKABLE QString currentOrderValue() const;
    Q_INVOKABLE void changeCaptureStatus(int index, bool value);
    // What is left of the wait before the next step, ms; 0 when none runs.
    Q_INVOKABLE qint64 stepDelayRemainTime() const;

    QQmlListProperty<DslrCustomBracketingValue> bktValues();
    const QList<DslrCustomBracketingValue*>& values() const { return m_values; }
    int referenceIndex() const { return m_referenceIndex; }
    double bktBulbValue() const;
    void setBktBulbValue(double seconds);
    bool useBulbForLonger() const;
    void setUseBulbForLonger(bool use);
    int currentIndex() const;
    int count() const;
    bool useSeparateEvStep() const;
    void setUseSeparateEvStep(bool use);
    qint64 bracketingDelay() const;
    void setBracketingDelay(qint64 ms);
    bool isStepDelayed() const;

    void onButtonPressed(DslrButtonModel* btn) override;
    void onButtonItemIndexChanged(DslrButtonModel* btn, int index) override;

Q_SIGNALS:
    void bktValuesChanged();
    void bktBulbValueChanged();
    void useBulbForLongerChanged();
    void currentIndexChanged();
    void countChanged();
    void useSeparateEvStepChanged();
    void bracketingDelayChanged();
    void isStepDelayedChanged();

public Q_SLOTS:
    void onBktUnderCountChanged(int count);
    void onBktOverCountChanged(int count);
    void onBktEvStepChanged(int step);
    void onBktOrderChanged(int order);
    void onBktValuesChanged();
    void onBktCurrentIndexChanged();
    void onBktCountChanged();
    void onBktUseBulbForLongerChanged(bool use);
    void onBktUseSeparateEvStepChanged();
    void onBktInitialBulbValueChanged(qreal seconds);
    void onBktBracketingDelayChanged();
    void onBktStepDelayChanged();

private:
    DslrDeviceBase* device() const;
    DslrCustomBracketing* engine() const;
    void fillEvStepList(DslrButtonModel* btn);
    void setValues(const QList<DslrCustomBracketingValue*>& copies, int referenceIndex);
    QString displayValueAt(int index) const;
    static int valueCount(QQmlListProperty<DslrCustomBracketingValue>* list);
    static DslrCustomBracketingValue* valueAt(QQmlListProperty<DslrCustomBracketingValue>* list, int index);

    QPointer<DslrDeviceButtons> m_deviceButtons;
    QList<DslrCustomBracketingValue*> m_values; // owned copies
    int m_referenceIndex = -1;
};
