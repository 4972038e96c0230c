// The Nikon button set: the camera's own property buttons grouped by
// category, the movie switches, the white-balance fine tune and the wireless
// flash dialog, then the states of the buttons that depend on another one.

#include "dslrdevicebuttons.h"

#include "device/dslrdevicebase.h"
#include "device/dslrdevicesettings.h"
#include "shell/dslrbuttonmodel.h"

namespace {

// Pairs a button type, which the press handlers switch on, with the camera property behind it. The
// category is left to the call that adds the table.
struct NikonButton
{
    int type;
    quint16 code;
};

const NikonButton kMovie[] = {
    {152, 0xD0A7}, {153, 0xD036}, {154, 0xD0A0}, {155, 0xD0A1}, {157, 0xD0A2}, {156, 0xD0A8},
    {110, 0xD1A8}, {111, 0xD1A9}, {112, 0xD1AA}, {175, 0xD0AD}, {113, 0xD1AB}, {114, 0xD23A},
    {158, 0xD237}, {178, 0xD0AF}, {179, 0xD236}, {180, 0xD314}, {81, 0xD23D},  {82, 0xD034}};
// Types 106, 149, 150 and 151 also occur in the Canon set with other contents. A handler that
// switches on the type alone therefore serves both makes and has to check the vendor where they
// differ.
const NikonButton kLiveview[] = {{149, 0xD061}, {150, 0xD05D}, {106, 0xD1A3},
                                 {151, 0xD1A5}, {177, 0xD1AC}, {80, 0xD1AD}};
const NikonButton kCamera[] = {{116, 0xD0F9}, {117, 0xD037}, {118, 0x5013}, {119, 0x5018},
                               {174, 0xD069}, {120, 0xD035}, {129, 0xD06A}, {183, 0xD20D}};
const NikonButton kExposure[] = {{121, 0xD109}, {124, 0xD054}, {125, 0xD183}, {126, 0xD164},
                                 {127, 0xD1F4}, {128, 0xD16A}, {122, 0xD056}, {123, 0xD055}};
const NikonButton kFocusMetering[] = {{130, 0xD161}, {131, 0x501C}, {132, 0x500B}, {181, 0xD049}, {182, 0xD048}};
const NikonButton kImageQuality[] = {{133, 0x5003}, {134, 0x5004}};
// The image tables are split because buttons 21, 104 and 50 go between them; merging them would
// change the order in which the buttons are added.
const NikonButton kImageFormat[] = {{135, 0xD031}, {136, 0xD016}, {137, 0xD149}, {138, 0xD032}, {139, 0xD030}};
const NikonButton kImageWhiteBalance[] = {{176, 0xD01F}, {140, 0xD01E}};
const NikonButton kImageProcessing[] = {{141, 0xD14E}, {142, 0xD200}, {143, 0xD06B}, {144, 0xD070},
                                        {145, 0xD0F8}, {146, 0xD148}, {148, 0xD10B}};
const NikonButton kBracketing[] = {{159, 0xD0C0}, {160, 0xD078}, {161, 0xD07A}, {162, 0xD0C1}, {163, 0xD0C2},
                                   {164, 0xD0C3}, {165, 0xD0C4}, {166, 0xD0C5}, {167, 0xD0C7}, {168, 0xD0C6},
                                   {169, 0xD130}, {170, 0xD131}, {171, 0xD132}};
const NikonButton kFlash[] = {{300, 0x500C}, {301, 0xD167}, {302, 0xD126}, {303, 0xD074}, {304, 0xD075},
                              {305, 0xD16D}, {306, 0xD1D0}, {307, 0xD1D1}, {308, 0xD1D2}, {309, 0xD1D3},
                              {310, 0xD1D4}, {311, 0xD1D5}, {312, 0xD1D7}, {313, 0xD1D8}, {314, 0xD1D9},
                              {315, 0xD1DA}, {316, 0xD1DB}, {317, 0xD1DC}};
const NikonButton kWirelessFlash[] = {{318, 0xD1E2}, {319, 0xD1E3}, {320, 0xD1E7}, {321, 0xD1E8}, {322, 0xD1E9}};

// The operation the wireless flash dialog needs.
constexpr quint16 kWirelessFlashOperation = 0x9414;

} // namespace

void DslrDeviceButtons::addNikonButtons()
{
    DslrDeviceBase* device = this->device();
    if (!device)
        return;
    // Taking the table as const auto& keeps its array type, so the loop knows its length. Passed
    // by value it would decay to a pointer and the range-for would not compile.
    auto addAll = [this](const auto& table, int categoryId) {
        for (const NikonButton& entry : table)
            addDeviceProperty(entry.type, entry.code, categoryId);
    };

    // Just the two switches depend on this test; the movie table below is offered to
    // addDeviceProperty either way.
    if (device->hasMovieRecording()) {
        addIconButton(6, QStringLiteral("lv_still.png"), CAT_LIVEVIEW);
        addIconButton(31, QStringLiteral("movierecrestart.png"), CAT_MOVIE);
        DslrDeviceSettings* settings = options();
        // Sets the starting state, unchecked when there are no settings. Later presses of 31
        // toggle the setting and refresh the check mark themselves.
        setButtonChecked(31, settings && settings->restartMovieRecording());
    }
    addAll(kMovie, CAT_MOVIE);
    addAll(kLiveview, CAT_LIVEVIEW);
    addAll(kCamera, CAT_CAMERA);
    addAll(kExposure, CAT_EXPOSURE);
    addAll(kFocusMetering, CAT_FOCUS_METERING);
    addAll(kImageQuality, CAT_IMAGE);
    addButtonToCategory(21, CAT_IMAGE);
    addAll(kImageFormat, CAT_IMAGE);
    addButtonToCategory(104, CAT_IMAGE);
    addAll(kImageWhiteBalance, CAT_IMAGE);
    // Not a property button: its type is below 100 and has its own case in onButtonPressed, which
    // opens the white-balance tuning dialog.
    addTextButton(50, QStringLiteral("WB\nTune"), CAT_IMAGE);
    addAll(kImageProcessing, CAT_IMAGE);
    addAll(kBracketing, CAT_BRACKETING);
    addAll(kFlash, CAT_FLASH);
    // The operation check covers the dialog button alone. The wireless flash properties after it
    // are added without it.
    if (device->isOperationSupported(kWirelessFlashOperation))
        addIconButton(323, QStringLiteral("0x04a9d109/0x00000005.png"), CAT_FLASH);
    addAll(kWirelessFlash, CAT_FLASH);

    // These run last because they depend on buttons added above. They give the starting states;
    // afterwards onButtonPropertyChanged calls the matching one when a controlling button changes,
    // for example 159 for bracketing or 169 for HDR. A new dependency needs an entry in both
    // places.
    updateBracketingButton();
    updateHdrButton();
    updateExposureModeButtons();
    updateReleaseModeButtons();
    updateAutoIsoButtons();
    updateSceneAutoIsoButton();
}
