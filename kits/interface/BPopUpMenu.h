// A menu that pops up from a field; by default in radio mode, showing the marked label.
#pragma once

#include "interface/BMenu.h"

class BPopUpMenu : public BMenu {
public:
    explicit BPopUpMenu(const char* name, bool radioMode = true, bool labelFromMarked = true,
                        menu_layout layout = B_ITEMS_IN_COLUMN);
};
