#pragma once
// The interval program the timeline benchmarks draw: `frames` frames of 1 s,
// the interval channel and three channels each ramped by one long eased
// operator starting at a different frame. Shared by the graph's paint
// benchmark and the screen's scroll benchmark, so both time the same program.

#include "interval/intervalchannel.h"
#include "interval/intervalframe.h"
#include "interval/intervalmanager.h"
#include "interval/intervaloperator.h"

#include <QEasingCurve>

inline void fillBenchProgram(IntervalFrame* first, int frames)
{
    first->setDuration(quint64(frames - 1) * 1000u);
    auto* manager = IntervalManager::instance();
    const int length = first->frameCount();
    for (int c = 1; c <= 3; ++c) {
        first->addChannel(manager->registerChannel(QStringLiteral("channel %1").arg(c),
                                                   IntervalChannel::IC_DSLR_CAMERA, nullptr, 100 * c, true));
        auto* op = new IntervalOperator(first);
        op->setTargetChannel(c);
        op->setTargetFrame(first->frameAt(uint(c * 10)));
        const quint64 duration = quint64(length - c * 10 - 20) * 1000u;
        if (!first->applyOperatorEdit(op, duration, int(QEasingCurve::InOutQuad) + c, 5000 * c))
            delete op;
    }
}
