#pragma once
// What makes one simulated camera model: its DeviceInfo, its properties and
// its operation handlers. A vendor personality starts from the generic one and
// layers its own tables over it (more operations, events, properties and
// handlers), so the standard behaviour lives in one place.

#include "simproperty.h"
#include "simtypes.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QVector>
#include <functional>

namespace lqsim {

class SimCamera;
using SimHandler = std::function<SimReply(SimCamera&, const SimRequest&)>;

struct SimPersonality
{
    QString name;                      // "generic", "nikon", "panasonic", "canon"
    quint16 usbVendorId = 0;
    quint16 usbProductId = 0;

    quint16 standardVersion = 100;
    quint32 vendorExtensionId = 0;
    quint16 vendorExtensionVersion = 0;
    QString vendorExtensionDesc;
    quint16 functionalMode = 0;
    QString manufacturer;
    QString model;
    QString deviceVersion;
    QString serialNumber;

    QVector<quint16> operations;       // in DeviceInfo order
    QSet<quint16> hiddenOperations;    // answered but not listed (models that leave them out)
    QVector<quint16> events;
    QVector<quint16> captureFormats;
    QVector<quint16> imageFormats;
    QVector<SimProperty> properties;   // those listed in DeviceInfo, in order
    QVector<SimProperty> hiddenProperties; // answered but not listed (vendor lists)
    QSet<quint16> dataOutOperations;   // operations whose data phase goes to the camera
    QHash<quint16, SimHandler> handlers;

    // Camera behaviour the vendor handlers read.
    bool vendorEventPoll = false;      // events are also queued for a poll operation
    int captureBusyPolls = 0;          // device-ready answers 0x2019 this often after a capture
    QString filePrefix = QStringLiteral("IMG_");
    QString rawExtension = QStringLiteral("RAW");
    quint16 rawFormat = 0x3000;

    static SimPersonality generic();
    // A Nikon camera; the product id chooses the live-view frame layout.
    static SimPersonality nikon(quint16 productId = 0x0430);
    // A Panasonic camera: standard operations and events only, the vendor's
    // shutter-speed property 0xD001 unless left out.
    static SimPersonality panasonic(bool vendorShutterSpeed = true);
    // A Canon camera: its properties live in the event list (0x9116). The
    // product id chooses the capture-state and pushed-object record forms;
    // 0x0CB2, 0x323A, 0x3299 and 0x3199 are models the driver treats apart.
    static SimPersonality canon(quint16 productId = CanonDefaultProduct);
    static constexpr quint16 CanonDefaultProduct = 0x3218;

    void addOperations(const QVector<quint16>& ops);
    void addEvents(const QVector<quint16>& codes);
    void setProperty(const SimProperty& p); // replaces a listed one or appends
    const SimProperty* findProperty(quint16 code) const;
};

// The standard operation handlers, shared by every personality.
void installGenericHandlers(QHash<quint16, SimHandler>& table);
// The Nikon vendor handlers.
void installNikonHandlers(QHash<quint16, SimHandler>& table);
// The Canon vendor handlers.
void installCanonHandlers(QHash<quint16, SimHandler>& table);

// ---- The Nikon camera's dialog settings and remote flashes ----
// The white-balance fine-tune properties (0xD017-0xD01D, 0xD150,
// 0xD152-0xD155, 0xD03A, 0xD03B, in the value coding of the product) and
// the image-comment texts (0xD090, 0xD072, 0xD073) with their switches
// (0xD091, 0xD053).
void addNikonDialogProperties(SimPersonality& p);
// A remote flash comes into the camera's list (0xC120 announces it); a
// blank name is kept as it is.
void nikonAddFlash(SimCamera& camera, quint32 flashId, const QString& name);
// A remote flash leaves the list (0xC121 announces it).
void nikonRemoveFlash(SimCamera& camera, quint32 flashId);
// The level sensor's roll, pitch and yaw (0xD067, 0xD07D, 0xD07E), the
// body held level.
void addNikonLevelProperties(SimPersonality& p);
// The body turned: the sensor's new angles in degrees, clockwise positive,
// read by the next poll (the camera announces no change).
void nikonTiltBody(SimCamera& camera, double roll, double pitch, double yaw);

// ---- The Canon camera's event list, driven by tests (each takes the lock) ----
// Faults of single records a test can put in the next list.
enum class CanonRecordFault {
    SizeZero,          // a record that declares 0 bytes
    SizeUnderHeader,   // a record that declares fewer bytes than its header
    PastEnd,           // the last record declares more bytes than the list holds
    CountBeyondRecord, // an allowed-value list whose count runs past its record
    NameWithPath,      // a pushed object named "../../x.CR2"
};
// Raw bytes appended to the next event list as they are.
void canonQueueRecords(SimCamera& camera, const QByteArray& records);
void canonQueueFault(SimCamera& camera, CanonRecordFault fault);
// The camera's own dial turned: the new value comes in the next list.
void canonTurnDial(SimCamera& camera, quint16 code, quint32 value);
// A shot taken on the camera body: the capture states of the product and the
// new picture, pushed to the computer when bit 0x4 of 0xD11C is set, else
// written to the card. The picture's handle.
quint32 canonShoot(SimCamera& camera);
// An object of any content pushed to the computer as a shot would push it.
quint32 canonPushObject(SimCamera& camera, const QString& name, const QByteArray& data, quint16 format);
// The pushed objects not closed with 0x9117 yet.
QVector<quint32> canonHeldObjects(SimCamera& camera);
// Release faults: the press of `refuseStage` is answered 0x2019; after the
// press of `unplugAfterStage` the camera goes. 0 turns either off.
void canonSetReleaseFaults(SimCamera& camera, quint32 refuseStage, quint32 unplugAfterStage);
// The body's custom-function block (reported in the first list, or at once
// when the events already run) and its flash settings by id, the flash being
// an E-TTL wireless one (type 17, mode 0, wireless on).
void canonSetCustomFunctions(SimCamera& camera, const QByteArray& block);
void canonSetFlash(SimCamera& camera, const QMap<quint16, quint8>& settings);
QMap<quint16, quint8> canonFlash(SimCamera& camera);
// The first value of every custom function, as last taken.
QMap<quint32, quint32> canonCustomValues(SimCamera& camera);

} // namespace lqsim
