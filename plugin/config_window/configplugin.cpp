/*
 * Builds the port and speed dialog and carries its choices into the shared settings. The
 * constructor loads the settings, lists the serial devices and marks the saved choices;
 * MessageReceived then handles the codes sent by the buttons. A speed click changes `speed` in
 * memory at once, whereas the port is taken from the menu only on OK, which also saves to file.
 * Every use of the shared settings here happens under settings_guard(), because other threads load
 * and save them too.
 */
#include "config_window/configplugin.h"

#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>

#include "host_interface/entry_points.h"
#include "interface/BBox.h"
#include "interface/BButton.h"
#include "interface/BFont.h"
#include "interface/BMenuField.h"
#include "interface/BMenuItem.h"
#include "interface/BStringView.h"
#include "settings/plugin_settings.h"
#include "settings/rates.h"

namespace {

constexpr uint32 kFollowLeftTop = B_FOLLOW_LEFT | B_FOLLOW_TOP;                  // 0x1212
constexpr uint32 kControlFlags = B_WILL_DRAW | B_NAVIGABLE;                      // 0x22000000
constexpr uint32 kWindowFlags = B_NOT_RESIZABLE | B_NOT_ZOOMABLE | B_WILL_DRAW;  // 0x20000042
constexpr rgb_color kPanelColor{216, 216, 216, 0};
// Includes the terminator, so a listed device name has at most 31 characters.
constexpr size_t kNameSize = 32;

BSerialPort* MakeSerialPort() {
    return new BSerialPort;
}

// Adds a radio button to `group` and returns it; the message is owned by the button.
BRadioButton* AddSpeedButton(BView* group, BRect frame, const char* label, uint32 what) {
    // The unique_ptr frees the message if making the button throws. It lets go only after the
    // button exists, since the button then owns the message and a second delete would follow
    // otherwise.
    auto message = std::make_unique<BMessage>(what);
    auto button = std::make_unique<BRadioButton>(frame, "", label, message.get(), kFollowLeftTop,
                                                 kControlFlags);
    message.release();
    group->AddChild(button.get());
    return button.release();
}

}  // namespace

// The constructor deletes the object it gets from this function and uses it without a null check,
// so a replacement must return a new, non-null object on each call.
BSerialPort* (*configplugin_port_lister)() = MakeSerialPort;

// Views are held by unique_ptr until a parent takes them, so an exception on the way does not leak
// them. The plain pointers kept in members or locals do not own anything; they stay usable because
// the view tree holds the objects.
configplugin::configplugin(BRect frame)
    : BWindow(frame, "Communication Properties", B_MODAL_WINDOW, kWindowFlags, B_CURRENT_WORKSPACE),
      commView(nullptr),
      radio115200(nullptr),
      radio57600(nullptr),
      radio38400(nullptr),
      radio19200(nullptr),
      radio9600(nullptr),
      portMenu(nullptr) {
    // The host's openCamera and other windows' threads load and save too: hold the settings
    // from the load until both have been read.
    std::lock_guard<std::recursive_mutex> settingsLock(settings_guard());
    LoadSettingsFromFile();

    std::unique_ptr<BSerialPort> port(configplugin_port_lister());
    auto menu = std::make_unique<BPopUpMenu>("", true, true, B_ITEMS_IN_COLUMN);
    portMenu = menu.get();
    for (int32 i = 0; i < port->CountDevices(); i++) {
        char name[kNameSize];
        std::memset(name, 0, sizeof name);
        // A device that went away between counting and reading is not listed.
        if (port->GetDeviceName(i, name, sizeof name) != B_OK) continue;
        // Guarantees termination even when the device name fills the whole buffer.
        name[kNameSize - 1] = '\0';
        auto item = std::make_unique<BMenuItem>(name, nullptr, 0, 0);
        // The match is exact and case-sensitive. If the saved port is not among the devices, no
        // item gets marked here.
        if (serialportsetting.Compare(name) == 0) item->SetMarked(true);
        portMenu->AddItem(item.get());
        item.release();
    }

    auto field =
        std::make_unique<BMenuField>(BRect(10, 160, 150, 180), "port", "Serial Port :", menu.get(),
                                     kFollowLeftTop, kControlFlags);
    // The field has taken over the menu by now. `portMenu` still points to it, and MessageReceived
    // uses that pointer to find the chosen port.
    menu.release();
    // Measured from the label's own text, so the menu begins 5 units after it in the plain font.
    field->SetDivider(be_plain_font->StringWidth("Serial Port :") + 5);

    auto background = std::make_unique<BView>(BRect(0, 0, 500, 500), "Communications View",
                                              B_FOLLOW_ALL, B_WILL_DRAW);
    background->SetViewColor(kPanelColor);
    commView = background.get();
    AddChild(background.release());

    auto box =
        std::make_unique<BBox>(BRect(7, 8, 140, 232), "name", kFollowLeftTop,
                               B_WILL_DRAW | B_FRAME_EVENTS | B_NAVIGABLE_JUMP, B_FANCY_BORDER);
    box->SetLabel("Communications");
    // release() empties `box`, so this pointer is kept for adding the remaining children.
    BBox* group = box.get();
    commView->AddChild(box.release());
    group->AddChild(field.release());

    auto speedGroup =
        std::make_unique<BView>(BRect(22, 43, 115, 156), "name", kFollowLeftTop, kControlFlags);
    // From the fastest down, as the rate table lists them from the slowest up; the message
    // codes count up from CONFIG_SPEED_115200, one a button.
    BRadioButton** const speedButtons[] = {&radio115200, &radio57600, &radio38400, &radio19200,
                                           &radio9600};
    // Adding a rate without a button, or the reverse, stops the build here instead of indexing
    // past an array.
    static_assert(std::size(speedButtons) == zorv::settings::kRateCount);
    for (size_t i = 0; i < zorv::settings::kRateCount; ++i) {
        // With five rates, i = 0 takes kRates[4], the fastest, and i = 4 takes kRates[0], the
        // slowest.
        const zorv::settings::Rate& rate =
            zorv::settings::kRates[zorv::settings::kRateCount - 1 - i];
        const float top = 22.0f * i;
        const float bottom = 23.0f * i;
        *speedButtons[i] = AddSpeedButton(speedGroup.get(), BRect(0, top, 113, bottom),
                                          (std::to_string(rate.bps) + " bps").c_str(),
                                          CONFIG_SPEED_115200 + static_cast<uint32>(i));
    }
    speedGroup->SetViewColor(kPanelColor);
    group->AddChild(speedGroup.release());

    group->AddChild(
        new BStringView(BRect(22, 20, 92, 40), "name", "Port Speed", kFollowLeftTop, B_WILL_DRAW));

    auto okMessage = std::make_unique<BMessage>(CONFIG_OK);
    auto ok = std::make_unique<BButton>(BRect(20, 190, 120, 215), "name", "OK", okMessage.get(),
                                        kFollowLeftTop, kControlFlags);
    okMessage.release();
    group->AddChild(ok.release());

    // A speed that is none of the five shows as the fastest.
    const zorv::settings::Rate* saved = zorv::settings::RateForDataRate(speed);
    // `saved` points into kRates, so the subtraction yields an index from the fast end: &kRates[4]
    // gives 0 and &kRates[1] gives 3, the 19200 button.
    const size_t fromFastest =
        saved != nullptr
            ? static_cast<size_t>(zorv::settings::kRates + zorv::settings::kRateCount - 1 - saved)
            : 0;
    (*speedButtons[fromFastest])->SetValue(B_CONTROL_ON);
}

configplugin::~configplugin() {}

// Codes the window does not know go on to BWindow, so its standard handling still works.
void configplugin::MessageReceived(BMessage* message) {
    switch (message->what) {
        case CONFIG_OK: {
            {
                // Store and save as one step, so no load or other save falls in between.
                std::lock_guard<std::recursive_mutex> settingsLock(settings_guard());
                BMenuItem* marked = portMenu->FindMarked();
                // With nothing marked, the previous port setting is kept and saved again, so an
                // unplugged device does not erase the choice.
                if (marked != nullptr) serialportsetting = marked->Label();
                SaveSettingsToFile();
            }
            // Called after the inner block has ended, so the settings lock is no longer held while
            // the window closes.
            Quit();
            break;
        }
        case CONFIG_SPEED_115200:
        case CONFIG_SPEED_57600:
        case CONFIG_SPEED_38400:
        case CONFIG_SPEED_19200:
        case CONFIG_SPEED_9600: {
            // The buttons' codes count down the rate table from its fastest speed.
            const size_t fromFastest = message->what - CONFIG_SPEED_115200;
            std::lock_guard<std::recursive_mutex> settingsLock(settings_guard());
            // The case labels limit the offset to 0 through 4, which keeps the index in range. For
            // CONFIG_SPEED_9600 the offset is 4 and kRates[0] is taken.
            speed = zorv::settings::kRates[zorv::settings::kRateCount - 1 - fromFastest].rate;
            break;
        }
        default:
            BWindow::MessageReceived(message);
            break;
    }
}

// Lets the window close without saving; only CONFIG_OK writes the settings file.
bool configplugin::QuitRequested() {
    return true;
}

// Centres the window on the given point, reaching 74 to each side and 122 up and down: (400, 300)
// gives the frame (326, 178, 474, 422). Without a point no window is made and the result is null.
BWindow* configurePlugin(BPoint* center) {
    if (center == nullptr) return nullptr;
    const float x = center->x;
    const float y = center->y;
    return new configplugin(BRect(x - 74, y - 122, x + 74, y + 122));
}
