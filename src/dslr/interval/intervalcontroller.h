#pragma once

#include <QObject>

// Runs an interval program frame by frame. The frame loop is not built yet:
// the controller exists so the registry and the screen have their object, and
// it runs nothing.
class IntervalController : public QObject
{
    Q_OBJECT

public:
    explicit IntervalController(QObject* parent = nullptr);
};
