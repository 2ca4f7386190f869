// Constants of the interface kit: window types and flags, view resizing modes and flags,
// borders, menu layouts and control values.
#pragma once

#include "interface/GraphicsDefs.h"
#include "support/SupportDefs.h"

enum window_type {
    B_UNTYPED_WINDOW = 0,
    B_TITLED_WINDOW = 1,
    // While shown, the application's other windows take no input.
    B_MODAL_WINDOW = 3,
    B_DOCUMENT_WINDOW = 11,
    B_BORDERED_WINDOW = 20,
};

// Window flags.
enum : uint32 {
    B_NOT_RESIZABLE = 0x00000002,
    B_NOT_ZOOMABLE = 0x00000040,
};

// Workspaces: the one the user is on.
enum : uint32 { B_CURRENT_WORKSPACE = 0 };

// Resizing modes: how a view follows its parent's edges (four nibbles: left, top, right,
// bottom, from the most significant). Windows here do not resize, so they are kept, not
// acted upon.
enum : uint32 {
    B_FOLLOW_NONE = 0,
    B_FOLLOW_LEFT = 0x00001010,
    B_FOLLOW_RIGHT = 0x00002020,
    B_FOLLOW_LEFT_RIGHT = 0x00001020,
    B_FOLLOW_TOP = 0x00000202,
    B_FOLLOW_BOTTOM = 0x00000101,
    B_FOLLOW_TOP_BOTTOM = 0x00000201,
    B_FOLLOW_ALL = 0x00001234,  // left, top, right and bottom
};

// View flags.
enum : uint32 {
    B_WILL_DRAW = 0x20000000,  // Draw is called; without it only the view colour is shown
    B_NAVIGABLE = 0x02000000,
    B_FRAME_EVENTS = 0x04000000,
    B_NAVIGABLE_JUMP = 0x08000000,
};

enum border_style {
    B_PLAIN_BORDER = 0,
    B_FANCY_BORDER = 1,
    B_NO_BORDER = 2,
};

enum menu_layout {
    B_ITEMS_IN_ROW = 0,
    B_ITEMS_IN_COLUMN = 1,
};

// Values of two-state controls.
enum : int32 {
    B_CONTROL_OFF = 0,
    B_CONTROL_ON = 1,
};

// The grey of panels and dialogs.
inline rgb_color ui_panel_color() {
    return rgb_color{216, 216, 216, 255};
}
