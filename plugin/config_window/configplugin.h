// The "Communication Properties" window: the serial port and the speed the plugin reaches
// the reader with. It shows the saved settings, sets `speed` on each speed click, and on OK
// stores the chosen port and saves both.
#pragma once

#include "device/BSerialPort.h"
#include "interface/BPopUpMenu.h"
#include "interface/BRadioButton.h"
#include "interface/BView.h"
#include "interface/BWindow.h"

// The codes of the window's messages: three characters in the low three bytes.
enum : uint32 {
    CONFIG_SPEED_115200 = 0x535030,  // 'SP0'
    CONFIG_SPEED_57600 = 0x535031,   // 'SP1'
    CONFIG_SPEED_38400 = 0x535032,   // 'SP2'
    CONFIG_SPEED_19200 = 0x535033,   // 'SP3'
    CONFIG_SPEED_9600 = 0x535034,    // 'SP4'
    CONFIG_OK = 0x435357,            // 'CSW'
};

class configplugin : public BWindow {
public:
    // Builds the window at `frame` (screen coordinates), hidden, from the saved settings and
    // the serial devices listed now.
    explicit configplugin(BRect frame);
    ~configplugin() override;
    void MessageReceived(BMessage* message) override;
    bool QuitRequested() override;

private:
    BView* commView;
    BRadioButton* radio115200;
    BRadioButton* radio57600;
    BRadioButton* radio38400;
    BRadioButton* radio19200;
    BRadioButton* radio9600;
    BPopUpMenu* portMenu;
};

// Makes the port object the window lists the devices with; tests put a stand-in here.
extern BSerialPort* (*configplugin_port_lister)();
