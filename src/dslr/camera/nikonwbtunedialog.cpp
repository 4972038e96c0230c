/*
 * Builds the fine-tune buttons of one camera and translates between grid positions and property
 * values. The product id selects one of two value codings, and the static functions hold that
 * arithmetic so that it works without a dialog. The view turns a value into row and column for
 * display, and a chosen cell back into a value that nikonSetWbTuneValue sends. The camera is
 * reached through the link, whose signal closes the dialog when the camera goes.
 */
#include "nikonwbtunedialog.h"

#include "camera/cameradialoglink.h"
#include "device/dslrcommunicatorbase.h"
#include "device/dslrdevicebase.h"
#include "device/dslrpropertybase.h"
#include "shell/dslrbuttonmodel.h"

#include <algorithm>
#include <iterator>

namespace {

// Ties a button type to the property code it edits; the types jump from 7 to 10 in the table.
struct TuneButton
{
    int type;
    quint16 code;
};

// Auto, incandescent, fluorescent, direct sunlight, flash, cloudy, shade,
// colour temperature, presets 1 to 6.
constexpr TuneButton kTuneButtons[] = {
    {0, 0xD017}, {1, 0xD018}, {2, 0xD019}, {3, 0xD01A}, {4, 0xD01B}, {5, 0xD01C}, {6, 0xD01D},
    {7, 0xD150}, {10, 0xD152}, {11, 0xD153}, {12, 0xD154}, {13, 0xD155}, {14, 0xD03A}, {15, 0xD03B},
};

// A product not listed here gets the plain coding, and so does id 0, which productId() returns
// without a camera.
constexpr quint16 kHundredsCodingProducts[] = {0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A,
                                               0x043B, 0x043C, 0x043F, 0x0440, 0x0441};

} // namespace

NikonWbTuneDialog::NikonWbTuneDialog(QObject* parent)
    : NikonWbTuneDialog(parent, CameraDialogLink::activeCamera())
{
}

NikonWbTuneDialog::NikonWbTuneDialog(QObject* parent, DslrDeviceBase* device)
    : UiDialogBase(parent, QStringLiteral("NikonWbTuneDialog.qml"))
    , m_link(new CameraDialogLink(this, device))
{
    setDialogTitle(QStringLiteral("Nikon White Balance fine tune"));
    connect(m_link, &CameraDialogLink::cameraGone, this, &UiDialogBase::closeDialog);
    if (!device)
        return;
    for (const TuneButton& tune : kTuneButtons) {
        if (DslrButtonModel* btn = addPropertyButton(tune.type, device->dslrProperty(tune.code)))
            m_buttons.append(btn);
    }
}

NikonWbTuneDialog::~NikonWbTuneDialog() = default;

DslrDeviceBase* NikonWbTuneDialog::device() const
{
    return m_link->device();
}

QQmlListProperty<DslrButtonModel> NikonWbTuneDialog::buttons()
{
    return QQmlListProperty<DslrButtonModel>(this, &m_buttons);
}

ushort NikonWbTuneDialog::productId() const
{
    DslrDeviceBase* camera = device();
    DslrCommunicatorBase* transport = camera ? camera->communicator() : nullptr;
    return transport ? transport->usbProductId() : 0;
}

// The value must already be in the camera's coding, as tuneValue() returns it; nothing is
// converted here.
void NikonWbTuneDialog::nikonSetWbTuneValue(DslrButtonModel* btn, int value)
{
    DslrDeviceBase* camera = device();
    DslrPropertyBase* property = btn ? btn->dslrProperty() : nullptr;
    if (!camera || !property)
        return;
    camera->setDslrPropertyValue(property->propertyCode(), QVariant(value), 0);
}

int NikonWbTuneDialog::tuneValue(int row, int col) const
{
    return tuneValue(productId(), row, col);
}

int NikonWbTuneDialog::tuneRow(int value) const
{
    // tunePosition() leaves its outputs alone when it fails, so a value off the grid shows as the
    // neutral cell: 13 / 2 = 6.
    int row = GridSize / 2, col = GridSize / 2;
    tunePosition(productId(), value, &row, &col);
    return row;
}

int NikonWbTuneDialog::tuneColumn(int value) const
{
    int row = GridSize / 2, col = GridSize / 2;
    tunePosition(productId(), value, &row, &col);
    return col;
}

bool NikonWbTuneDialog::usesHundredsCoding(quint16 productId)
{
    return std::find(std::begin(kHundredsCodingProducts), std::end(kHundredsCodingProducts), productId)
        != std::end(kHundredsCodingProducts);
}

int NikonWbTuneDialog::tuneValue(quint16 productId, int row, int col)
{
    // The neutral cell (6, 6) is 6 * 100 + 6 * 2 = 612 in the hundreds coding and 6 * 13 + 6 = 84
    // in the plain one.
    return usesHundredsCoding(productId) ? row * 100 + col * 2 : row * GridSize + col;
}

bool NikonWbTuneDialog::tunePosition(quint16 productId, int value, int* row, int* col)
{
    int r = 0, c = 0;
    if (usesHundredsCoding(productId)) {
        // An odd remainder is no position of this coding.
        r = value / 100;
        // For 612 the row is 6 and the rest 12, which gives column 6; 613 leaves 13 and is
        // refused.
        const int rest = value - r * 100;
        if (value < 0 || rest % 2 != 0)
            return false;
        c = rest / 2;
    } else {
        if (value < 0)
            return false;
        r = value / GridSize;
        c = value % GridSize;
    }
    // Catches values past the last cell: 126 in the hundreds coding gives column 13, and 169 in
    // the plain one gives row 13. The outputs are written only after this test.
    if (r >= GridSize || c >= GridSize)
        return false;
    *row = r;
    *col = c;
    return true;
}
