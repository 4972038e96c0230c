/*
 * Holds the content of one message and turns each way of leaving it into a result value. The
 * button mask drives both the button models and the value of an accepted message. A pressed
 * button, acceptMessage and cancelMessage all end in finish, which emits the result and then the
 * closing signal. The timeout is only stored and announced here; this class runs no timer.
 */
#include "shell/messagemodel.h"

MessageModel::MessageModel(QObject* parent)
    : QObject(parent)
{
}

// setCanCancel has to come before setButtons, which turns cancelling back on for an empty mask. In
// the other order, mask 0 with canCancel false would leave no way out.
MessageModel* MessageModel::createMessage(const QString& message, int buttons, bool canCancel, quint64 timeout)
{
    auto* model = new MessageModel(nullptr);
    model->setMessage(message);
    model->setCanCancel(canCancel);
    model->setButtons(buttons);
    model->setTimeout(timeout);
    return model;
}

QQmlListProperty<DslrButtonModel> MessageModel::buttons()
{
    return QQmlListProperty<DslrButtonModel>(this, &m_buttons);
}

void MessageModel::setMessageUi(const QString& messageUi)
{
    if (m_messageUi == messageUi)
        return;
    m_messageUi = messageUi;
    Q_EMIT messageUiChanged();
}

void MessageModel::setMessage(const QString& message)
{
    if (m_message == message)
        return;
    m_message = message;
    Q_EMIT messageChanged();
}

void MessageModel::setSoundFile(const QString& soundFile)
{
    if (m_soundFile == soundFile)
        return;
    m_soundFile = soundFile;
    // A sound given is meant to be heard; clearing it silences the message.
    const bool play = !m_soundFile.isEmpty();
    if (play != m_playSound) {
        m_playSound = play;
        Q_EMIT playSoundChanged();
    }
    Q_EMIT soundFileChanged();
}

void MessageModel::setCanCancel(bool canCancel)
{
    if (m_canCancel == canCancel)
        return;
    m_canCancel = canCancel;
    Q_EMIT canCancelChanged();
}

// The file has to be set first, or a request for sound stays false. Passing false afterwards mutes
// the message but keeps its file.
void MessageModel::setPlaySound(bool playSound)
{
    if (m_playSound == playSound)
        return;
    // There is nothing to play without a file; the signal still tells a
    // binding that asked for sound to read the value back.
    m_playSound = playSound && !m_soundFile.isEmpty();
    Q_EMIT playSoundChanged();
}

void MessageModel::setTimeout(quint64 timeout)
{
    if (m_timeout == timeout)
        return;
    m_timeout = timeout;
    Q_EMIT timeoutChanged();
}

// Rebuilds the buttons on each call, even for an unchanged mask. They come in rising bit order:
// MSG_YES | MSG_NO is 12, which gives No (4) and then Yes (8).
void MessageModel::setButtons(int mask)
{
    m_buttonMask = mask;
    while (!m_buttons.isEmpty())
        m_buttons.takeFirst()->deleteLater();

    const quint32 bits = static_cast<quint32>(mask);
    for (int bit = 0; bit < 32; ++bit) {
        const quint32 value = 1u << bit;
        if (!(bits & value))
            continue;
        const int buttonType = static_cast<int>(value);
        // The dash remains as the title of a bit that the switch does not name.
        auto* button = DslrButtonModel::createTextButton(buttonType, QStringLiteral("-"), this);
        switch (buttonType) {
        case MSG_CANCEL: button->setTitle(QStringLiteral("Cancel")); break;
        case MSG_OK: button->setTitle(QStringLiteral("Ok")); break;
        case MSG_NO: button->setTitle(QStringLiteral("No")); break;
        case MSG_YES: button->setTitle(QStringLiteral("Yes")); break;
        default: break;
        }
        connect(button, SIGNAL(buttonPressed(DslrButtonModel*)), this, SLOT(onButtonPressed(DslrButtonModel*)));
        m_buttons.append(button);
    }
    Q_EMIT buttonsChanged();

    // With no button to press, a message that could not be cancelled could
    // never be left.
    if (m_buttons.isEmpty() && !m_canCancel) {
        m_canCancel = true;
        Q_EMIT canCancelChanged();
    }
}

// The result goes out before the closing signal, so that receivers can still read the model, for
// example an entered address.
void MessageModel::finish(int value)
{
    Q_EMIT messageResult(this, value);
    Q_EMIT messageClosing(this);
}

// With mask 12 this gives 2 | 8 = 10, with mask 2 just 2. A receiver that offers Yes must
// therefore test the bit, while one that offers only Ok may compare exactly.
void MessageModel::acceptMessage()
{
    finish(MSG_OK | (m_buttonMask & MSG_YES));
}

void MessageModel::cancelMessage()
{
    finish(MSG_CANCEL);
}

void MessageModel::onButtonPressed(DslrButtonModel* button)
{
    if (!button)
        return;
    finish(button->buttonType());
}
