#pragma once
// What the gallery tests share: finding an entry of a folder node by name,
// running the deletions the tree has put off, and answering a question the
// way a user does (a button, the Enter key or a cancel).

#include "image/dslrimageobject.h"
#include "shell/dslrbuttonmodel.h"
#include "shell/messagemodel.h"

#include <QCoreApplication>
#include <QEvent>
#include <QString>

namespace galleryfixtures {

inline DslrImageObject* childNamed(DslrImageObject* folder, const QString& name)
{
    if (!folder)
        return nullptr;
    for (DslrImageObject* child : folder->itemList())
        if (child->fileName() == name)
            return child;
    return nullptr;
}

inline void flushDeferredDeletes()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// `how`: "yes", "no", "enter" or "cancel". False when the message has no
// such button.
inline bool answer(MessageModel* message, const QString& how)
{
    if (!message)
        return false;
    if (how == QLatin1String("enter")) {
        message->acceptMessage();
        return true;
    }
    if (how == QLatin1String("cancel")) {
        message->cancelMessage();
        return true;
    }
    const int type = how == QLatin1String("yes") ? MSG_YES : MSG_NO;
    for (DslrButtonModel* b : message->buttonList()) {
        if (b->buttonType() == type) {
            b->performButtonPress();
            return true;
        }
    }
    return false;
}

} // namespace galleryfixtures
