/*
 * Gives QML the dialog's own sun calculation, formats its times and turns a failed position
 * request into a message on the window. The calculation starts in the constructor and again with
 * each recalculate().
 */
#include "image/twilightdialog.h"

#include "shell/messagemodel.h"
#include "shell/screenmanager.h"

#include <QDateTime>
#include <QQmlEngine>

TwilightDialog::TwilightDialog(QObject* parent)
    : UiDialogBase(parent, QStringLiteral("TwilightDialog.qml"))
{
    setDialogTitle(QStringLiteral("Sun position calculations"));
    // The view reads the calculation; it never takes it over.
    QQmlEngine::setObjectOwnership(&m_sunCalc, QQmlEngine::CppOwnership);
    // Connected before resetTimes(), so an error emitted during that first call is heard too.
    connect(&m_sunCalc, SIGNAL(errorGettingGpsLocation()), this, SLOT(onSunCalcErrorGettingGps()));
    m_sunCalc.resetTimes();
}

TwilightDialog::~TwilightDialog() = default;

QObject* TwilightDialog::sunCalc()
{
    return &m_sunCalc;
}

QString TwilightDialog::getTimeString(qulonglong time) const
{
    if (time == 0)
        return QStringLiteral("N/A");
    return QDateTime::fromMSecsSinceEpoch(qint64(time)).toString(QStringLiteral("HH:mm"));
}

void TwilightDialog::recalculate()
{
    m_sunCalc.resetTimes();
}

void TwilightDialog::onSunCalcErrorGettingGps()
{
    MessageModel* message = MessageModel::createMessage(QStringLiteral("Unable to acquire GPS location"),
                                                        MSG_OK, true, 0);
    // Without a screen manager nothing would take the message to show it, so it is deleted here
    // instead.
    if (ScreenManager* window = screenManager())
        window->displayMessage(message);
    else
        message->deleteLater();
}
