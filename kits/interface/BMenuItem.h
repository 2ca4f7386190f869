// One choice of a menu: a label, an optional message, and a mark.
#pragma once

#include <string>

#include "app/BMessage.h"
#include "support/SupportDefs.h"

class BMenu;

class BMenuItem {
public:
    // The item owns `message`; an item without one sends nothing when chosen. Shortcut and
    // modifiers are kept for the platform's signature; pop-up menus show none.
    BMenuItem(const char* label, BMessage* message, char shortcut = 0, uint32 modifiers = 0);
    BMenuItem(const BMenuItem&) = delete;
    BMenuItem& operator=(const BMenuItem&) = delete;
    virtual ~BMenuItem();

    const char* Label() const { return fLabel.c_str(); }
    void SetLabel(const char* label);
    BMessage* Message() const { return fMessage; }
    char Shortcut() const { return fShortcut; }

    // In a radio-mode menu, marking an item unmarks the others.
    void SetMarked(bool marked);
    bool IsMarked() const { return fMarked; }

    // The menu the item was added to, null before.
    BMenu* Menu() const { return fMenu; }

private:
    friend class BMenu;

    std::string fLabel;
    BMessage* fMessage;
    char fShortcut;
    uint32 fModifiers;
    bool fMarked = false;
    BMenu* fMenu = nullptr;
};
