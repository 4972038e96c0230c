#pragma once

#include <QList>
#include <QObject>
#include <QQmlListProperty>
#include <QString>

#include "shell/dslrbuttonmodel.h"

// The buttons of a message; each bit also serves as a result value.
enum MessageButton {
    MSG_CANCEL = 1,
    MSG_OK = 2,
    MSG_NO = 4,
    MSG_YES = 8
};

// A short question or notice shown by the window's message layer. It reports
// exactly one messageResult and then messageClosing, whichever way it is left.
class MessageModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString messageUi READ messageUi WRITE setMessageUi NOTIFY messageUiChanged)
    Q_PROPERTY(QString message READ message WRITE setMessage NOTIFY messageChanged)
    Q_PROPERTY(QString soundFile READ soundFile WRITE setSoundFile NOTIFY soundFileChanged)
    Q_PROPERTY(bool canCancel READ canCancel WRITE setCanCancel NOTIFY canCancelChanged)
    Q_PROPERTY(bool playSound READ playSound WRITE setPlaySound NOTIFY playSoundChanged)
    Q_PROPERTY(quint64 timeout READ timeout WRITE setTimeout NOTIFY timeoutChanged)
    Q_PROPERTY(QQmlListProperty<DslrButtonModel> buttons READ buttons NOTIFY buttonsChanged)

public:
    explicit MessageModel(QObject* parent = nullptr);

    // The message has no parent: whoever shows it has the window delete it
    // when it closes.
    static MessageModel* createMessage(const QString& message, int buttons, bool canCancel, quint64 timeout);

    QString messageUi() const { return m_messageUi; }
    QString message() const { return m_message; }
    QString soundFile() const { return m_soundFile; }
    bool canCancel() const { return m_canCancel; }
    bool playSound() const { return m_playSound; }
    int buttonMask() const { return m_buttonMask; }
    quint64 timeout() const { return m_timeout; }
    QQmlListProperty<DslrButtonModel> buttons();
    const QList<DslrButtonModel*>& buttonList() const { return m_buttons; }

    void setMessageUi(const QString& messageUi);
    void setMessage(const QString& message);
    void setSoundFile(const QString& soundFile);
    void setCanCancel(bool canCancel);
    void setPlaySound(bool playSound);
    void setTimeout(quint64 timeout);
    void setButtons(int mask);

    Q_INVOKABLE void acceptMessage();
    Q_INVOKABLE void cancelMessage();

public Q_SLOTS:
    void onButtonPressed(DslrButtonModel* button);

Q_SIGNALS:
    void messageResult(MessageModel* model, int value);
    void messageClosing(MessageModel* model);
    void messageUiChanged();
    void messageChanged();
    void canCancelChanged();
    void timeoutChanged();
    void buttonsChanged();
    void soundFileChanged();
    void playSoundChanged();

private:
    void finish(int value);

    QString m_messageUi = QStringLiteral("MessageUi.qml");
    QString m_message;
    QString m_soundFile;
    bool m_canCancel = true;
    bool m_playSound = false;
    int m_buttonMask = 0;
    quint64 m_timeout = 0;
    QList<DslrButtonModel*> m_buttons;
};
