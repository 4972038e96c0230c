// The Nikon camera's settings behind the camera dialogs: the white-balance
// fine tune, the image comment, and the list of remote flashes that a test
// changes while the camera runs.

#include "simcamera.h"
#include "simpersonality.h"

namespace lqsim {

namespace {

using P = SimProperty;

// Products that code a fine-tune position (row, col) as row x 100 + col x 2;
// the others take row x 13 + col.
bool hundredsCoding(quint16 product)
{
    static const QVector<quint16> products = {0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A,
                                              0x043B, 0x043C, 0x043F, 0x0440, 0x0441};
    return products.contains(product);
}

} // namespace

void addNikonDialogProperties(SimPersonality& p)
{
    const bool hundreds = hundredsCoding(p.usbProductId);
    // The neutral centre (6, 6) and the far corner (12, 12) of the grid.
    const quint32 centre = hundreds ? 6 * 100 + 6 * 2 : 6 * 13 + 6;
    const quint32 last = hundreds ? 12 * 100 + 12 * 2 : 12 * 13 + 12;
    for (quint16 code : {0xD017, 0xD018, 0xD019, 0xD01A, 0xD01B, 0xD01C, 0xD01D, 0xD150, 0xD152, 0xD153,
                         0xD154, 0xD155, 0xD03A, 0xD03B})
        p.setProperty(P::range(code, Dt::UInt16, centre, 0u, last, 1u));
    // The texts as the camera pads them; the dialog shows them trimmed.
    p.setProperty(P::plain(0xD090, Dt::Str, QStringLiteral("  night sky, tripod  ")));
    p.setProperty(P::plain(0xD072, Dt::Str, QStringLiteral("A. Photographer ")));
    p.setProperty(P::plain(0xD073, Dt::Str, QStringLiteral(" (c) 2026")));
    p.setProperty(P::enumeration(0xD091, Dt::UInt8, 1u, {0u, 1u}));
    p.setProperty(P::enumeration(0xD053, Dt::UInt8, 0u, {0u, 1u}));
}

void nikonAddFlash(SimCamera& camera, quint32 flashId, const QString& name)
{
    camera.runLocked([&] {
        camera.vendor().nikonFlashes.insert(flashId, name);
        camera.raiseEvent(0xC120, {flashId});
    });
}

void nikonRemoveFlash(SimCamera& camera, quint32 flashId)
{
    camera.runLocked([&] {
        camera.vendor().nikonFlashes.remove(flashId);
        camera.raiseEvent(0xC121, {flashId});
    });
}

} // namespace lqsim
