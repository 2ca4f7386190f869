/*
 * Holds a choice's label, message and mark, and tells its menu, if it has one, when the label or
 * mark changes.
 */
#include "interface/BMenuItem.h"

#include "interface/BMenu.h"

BMenuItem::BMenuItem(const char* label, BMessage* message, char shortcut, uint32 modifiers)
    : fLabel(label != nullptr ? label : ""),
      fMessage(message),
      fShortcut(shortcut),
      fModifiers(modifiers) {}

BMenuItem::~BMenuItem() {
    delete fMessage;
}

void BMenuItem::SetLabel(const char* label) {
    fLabel = label != nullptr ? label : "";
    if (fMenu != nullptr) fMenu->ItemChanged();
}

void BMenuItem::SetMarked(bool marked) {
    // Clearing the others comes first, so two marks are not set at once. Unmarking skips this and
    // can leave the menu with none.
    if (marked && fMenu != nullptr && fMenu->IsRadioMode()) fMenu->UnmarkAllBut(this);
    fMarked = marked;
    if (fMenu != nullptr) fMenu->ItemChanged();
}
