#pragma once
// The parsers log what they refuse; a fuzzer run would drown in it.
#include <QtGlobal>

inline void lqFuzzQuietMessages()
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
}
