/*
 * Keeps an owned list of items and the marks on them, and passes a user's choice on as a message.
 * Items and the showing field are linked back to the menu by pointers, so a change in an item
 * reaches ItemChanged and from there redraws the field. UnmarkAllBut is where radio mode clears
 * the other marks.
 */
#include "interface/BMenu.h"

#include <algorithm>
#include <cstring>

#include "interface/BMenuField.h"
#include "interface/BMenuItem.h"
#include "interface/BWindow.h"

BMenu::BMenu(const char* name, menu_layout layout)
    : fName(name != nullptr ? name : ""), fLayout(layout) {}

BMenu::~BMenu() {
    for (BMenuItem* item : fItems) {
        // Cleared first, so that an item's destructor no longer reaches a menu that is being
        // destroyed.
        item->fMenu = nullptr;
        delete item;
    }
}

bool BMenu::AddItem(BMenuItem* item) {
    if (item == nullptr || item->fMenu != nullptr) return false;
    // The new item is not in the list yet, so this clears the mark of each item already there.
    if (fRadioMode && item->IsMarked()) UnmarkAllBut(item);
    fItems.push_back(item);
    item->fMenu = this;
    ItemChanged();
    return true;
}

BMenuItem* BMenu::ItemAt(int32 index) const {
    if (index < 0 || index >= CountItems()) return nullptr;
    return fItems[static_cast<size_t>(index)];
}

int32 BMenu::IndexOf(const BMenuItem* item) const {
    auto it = std::find(fItems.begin(), fItems.end(), item);
    return it == fItems.end() ? -1 : static_cast<int32>(it - fItems.begin());
}

BMenuItem* BMenu::FindItem(const char* label) const {
    if (label == nullptr) return nullptr;
    for (BMenuItem* item : fItems) {
        // The match is exact, and of several equal labels the first added wins.
        if (std::strcmp(item->Label(), label) == 0) return item;
    }
    return nullptr;
}

BMenuItem* BMenu::FindMarked() const {
    for (BMenuItem* item : fItems) {
        if (item->IsMarked()) return item;
    }
    return nullptr;
}

void BMenu::SetRadioMode(bool on) {
    fRadioMode = on;
    if (on) {
        // Keep the first mark only.
        if (BMenuItem* marked = FindMarked()) UnmarkAllBut(marked);
    }
}

void BMenu::SetLabelFromMarked(bool on) {
    fLabelFromMarked = on;
    ItemChanged();
}

void BMenu::ChooseItem(BMenuItem* item) {
    if (item == nullptr || item->fMenu != this) return;
    if (fRadioMode) item->SetMarked(true);
    // Without a field in a window there is nowhere to send the message; the mark set above stays.
    if (item->Message() != nullptr && fField != nullptr && fField->Window() != nullptr)
        fField->Window()->PostMessage(item->Message());
}

void BMenu::UnmarkAllBut(BMenuItem* keep) {
    for (BMenuItem* item : fItems) {
        // Writes the flag directly, since SetMarked would ask for a redraw per item.
        if (item != keep) item->fMarked = false;
    }
}

void BMenu::ItemChanged() {
    if (fField != nullptr) fField->Invalidate();
}
