#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include "core/dslrpropertyvaluetext.h"

class DslrCommunicatorBase;
class DslrPropertyBase;
class DslrPropertyResource;
class PtpCanonCustomFunction;
class PtpCanonFlashInfo;

// The model behind every on-screen button: caption or icon, visibility,
// enabled and checked state, the owner's button type, and optionally a list
// of entries with a selected index. A property button follows one camera
// property: it shows its value, lists its allowed values and writes the
// chosen one to the camera.
class DslrButtonModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(QString iconPath READ iconPath WRITE setIconPath NOTIFY iconPathChanged)
    Q_PROPERTY(QString dialogTitle READ dialogTitle WRITE setDialogTitle NOTIFY dialogTitleChanged)
    Q_PROPERTY(bool isVisible READ isVisible WRITE setIsVisible NOTIFY isVisibleChanged)
    Q_PROPERTY(bool isEnabled READ isEnabled WRITE setIsEnabled NOTIFY isEnabledChanged)
    Q_PROPERTY(bool forceEnabled READ forceEnabled WRITE setForceEnabled NOTIFY forceEnabledChanged)
    Q_PROPERTY(bool isTextual READ isTextual WRITE setIsTextual NOTIFY isTextualChanged)
    Q_PROPERTY(bool isChecked READ isChecked WRITE setIsChecked NOTIFY isCheckedChanged)
    Q_PROPERTY(bool isHighlighted READ isHighlighted WRITE setIsHighlighted NOTIFY isHighlightedChanged)
    Q_PROPERTY(bool isPropertyButton READ isPropertyButton WRITE setIsPropertyButton NOTIFY isPropertyButtonChanged)
    Q_PROPERTY(bool showHover READ showHover WRITE setShowHover NOTIFY showHoverChanged)
    Q_PROPERTY(QList<QObject*> propertyDisplayValues READ propertyDisplayValues NOTIFY propertyDisplayValuesChanged)
    Q_PROPERTY(int itemIndex READ itemIndex WRITE setItemIndex NOTIFY itemIndexChanged)
    Q_PROPERTY(int width READ width WRITE setWidth NOTIFY widthChanged)
    Q_PROPERTY(int height READ height WRITE setHeight NOTIFY heightChanged)
    Q_PROPERTY(int buttonType READ buttonType WRITE setButtonType NOTIFY buttonTypeChanged)
    Q_PROPERTY(QVariant propertyValue READ propertyValue NOTIFY propertyValueChanged)
    Q_PROPERTY(DslrPropertyBase* dslrProperty READ dslrProperty WRITE setDslrProperty NOTIFY dslrPropertyChanged)

public:
    explicit DslrButtonModel(QObject* parent = nullptr);
    ~DslrButtonModel() override;

    static DslrButtonModel* createIconButton(int buttonType, const QString& icon, QObject* parent);
    static DslrButtonModel* createTextButton(int buttonType, const QString& title, QObject* parent);
    static DslrButtonModel* createPropertyButton(int buttonType, DslrPropertyBase* property,
                                                 QObject* parent, quint16 subPropertyCode = 0);

    QString title() const { return m_title; }
    QString iconPath() const { return m_iconPath; }
    QString dialogTitle() const { return m_dialogTitle; }
    bool isVisible() const { return m_isVisible; }
    bool isEnabled() const { return m_isEnabled; }
    bool forceEnabled() const { return m_forceEnabled; }
    bool isTextual() const { return m_isTextual; }
    bool isChecked() const { return m_isChecked; }
    bool isHighlighted() const { return m_isHighlighted; }
    bool isPropertyButton() const { return m_isPropertyButton; }
    bool showHover() const { return m_showHover; }
    QList<QObject*> propertyDisplayValues() const { return m_displayValues; }
    int itemIndex() const { return m_itemIndex; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    int buttonType() const { return m_buttonType; }
    QVariant propertyValue() const;
    DslrPropertyBase* dslrProperty() const;
    quint16 subPropertyCode() const { return m_subPropertyCode; }
    quint32 valueOffset() const { return m_valueOffset; }
    DslrPropertyResource* propertyResource() const { return m_resource; }
    const QVariantList& valueList() const { return m_values; }

    void setTitle(const QString& title);
    void setIconPath(const QString& iconPath);
    void setDialogTitle(const QString& dialogTitle);
    void setIsVisible(bool isVisible);
    void setIsEnabled(bool isEnabled);
    void setForceEnabled(bool forceEnabled);
    void setIsTextual(bool isTextual);
    void setIsChecked(bool isChecked);
    void setIsHighlighted(bool isHighlighted);
    void setIsPropertyButton(bool isPropertyButton);
    void setShowHover(bool showHover);
    void setItemIndex(int index);
    void setItemIndexByValue(const QVariant& value);
    // Selects the entry that holds `value`; for a value not in the list it
    // selects nothing, leaving the index and the title as they are, so that
    // a button can show that the current value is none of its entries.
    void setItemIndexByListedValue(const QVariant& value);
    void setWidth(int width);
    void setHeight(int height);
    void setButtonType(int buttonType);
    // Stores the pointer only: no connection, no refresh.
    void setDslrProperty(DslrPropertyBase* property);

    void bindDslrProperty(DslrPropertyBase* property, quint16 subPropertyCode = 0);
    void refreshProperty();

    void addListItem(const QString& title, const QVariant& value, const QString& icon = QString());
    void copyListItems(DslrButtonModel* other);
    void clearDisplayItems();
    void clearListItems();
    QVariant propertyValueAt(int index) const;

    Q_INVOKABLE void performButtonPress(QObject* qmlButton);
    Q_INVOKABLE void performButtonPress();
    Q_INVOKABLE void performButtonLongPress(QObject* qmlButton);
    Q_INVOKABLE void performButtonLongPress();
    Q_INVOKABLE void performButtonRepeatPress(QObject* qmlButton);
    Q_INVOKABLE void performButtonRepeatPress();
    Q_INVOKABLE void setDslrPropertyValue(int index);

    // Longest value list a range property may unfold into: a camera that
    // reports a huge range with a tiny step must not make the GUI thread
    // build millions of entries.
    static constexpr int MaxRangeValues = 4096;
    // Most range positions examined in one walk, so that a driver that hides
    // nearly every value cannot make the walk long either.
    static constexpr int MaxRangeSteps = 4 * MaxRangeValues;

Q_SIGNALS:
    void titleChanged();
    void iconPathChanged();
    void dialogTitleChanged();
    void isVisibleChanged();
    void isEnabledChanged();
    void forceEnabledChanged();
    void isTextualChanged();
    void isCheckedChanged();
    void isHighlightedChanged();
    void showHoverChanged();
    void isPropertyButtonChanged();
    void propertyDisplayValuesChanged();
    void itemIndexChanged(DslrButtonModel* button, int index);
    void widthChanged();
    void heightChanged();
    void buttonTypeChanged();
    void propertyValueChanged();
    void dslrPropertyChanged();
    void subPropertyCodeChanged();
    void propertyChanged(DslrButtonModel* button);
    void buttonPressed(DslrButtonModel* button);
    void buttonLongPressed(DslrButtonModel* button);
    void buttonRepeatPressed(DslrButtonModel* button);

public Q_SLOTS:
    void onPropertyChanged(DslrPropertyBase* property);
    void onCanonFlashChanged(PtpCanonFlashInfo* fInfo);
    void onCanonCustFuncChanged(PtpCanonCustomFunction* custFunc, int paramIndex);

private:
    DslrCommunicatorBase* communicator() const;
    quint16 vendorId() const;
    DslrPropertyValueText valueText() const;
    DslrPropertyValueText::Property propertySnapshot() const;
    void updateValueOffset();
    void followProperty(DslrPropertyBase* other);
    void updateValueText();
    void applyValueText(const DslrPropertyValueText::Text& text);
    void bindCanonSubProperty();
    void followCanonSource(QObject* source, const char* signal, const char* slot);
    void buildValueList();
    void buildSubPropertyValues();
    void buildDisplayValues();
    int currentItemIndex() const;
    int currentSubItemIndex() const;

    QString m_title;
    QString m_iconPath;
    QString m_dialogTitle;
    bool m_isVisible = true;
    bool m_isEnabled = true;
    bool m_forceEnabled = false;
    bool m_isTextual = true;
    bool m_isChecked = false;
    bool m_isHighlighted = false;
    bool m_isPropertyButton = false;
    bool m_showHover = true;
    int m_itemIndex = -1;
    int m_width = 0;
    int m_height = 0;
    int m_buttonType = -1;
    quint32 m_valueOffset = 0;
    QVariantList m_values;
    QList<QObject*> m_displayValues;
    // Not owned: the camera driver owns its properties. Guarded so that a
    // button that outlives its camera sees null rather than a dead object.
    QPointer<DslrPropertyBase> m_dslrProperty;
    quint16 m_subPropertyCode = 0;
    DslrPropertyResource* m_resource = nullptr;
    // The Canon custom function or flash-settings object this button listens
    // to; connected once, however often the packed property refreshes.
    QPointer<QObject> m_canonSource;
};
