#pragma once
// The simulated Canon's event-list helpers shared by its operation handlers
// (simpersonalitycanon.cpp and simpersonalitycanoncapture.cpp). Called under
// the engine lock.

#include "simpersonality.h"

#include <QByteArray>

namespace lqsim {

class SimCamera;

namespace canonsim {

QByteArray eventRecord(quint32 type, const QByteArray& payload);
void queueRecord(SimCamera& cam, const QByteArray& bytes);
// A value record of a property of the camera's table.
void queuePropertyValue(SimCamera& cam, quint16 code);
// A value record of a structured property: its code, then `value`.
void queueStructuredValue(SimCamera& cam, quint16 code, const QByteArray& value);
void queueCaptureState(SimCamera& cam, bool start);
// The pictures of one exposure, pushed to the computer or to the card.
quint32 deliverPictures(SimCamera& cam);
// Capture state started, pictures, capture state finished.
quint32 shoot(SimCamera& cam);
// The records of the structured properties the camera has (first list).
void queueStructuredValues(SimCamera& cam);

// A 0x9110 write of 0xD1A0 or 0xD1CB (`value`: the bytes after the code)
// answered into `reply`; false for any other property.
bool writeStructured(SimCamera& cam, quint16 code, const QByteArray& value, SimReply* reply);

// The shooting, focusing and structured-property handlers.
void installCanonCaptureHandlers(QHash<quint16, SimHandler>& t);
// The live-view handlers (after the capture handlers, whose AF it follows).
void installCanonLiveViewHandlers(QHash<quint16, SimHandler>& t);
// The session closed: the live-view output is off (0xD1B0 reads 0), and a
// new start begins with the frames a camera is not ready for.
void endCanonLiveView(SimCamera& cam);

} // namespace canonsim
} // namespace lqsim
