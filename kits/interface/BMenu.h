// A list of items to choose from. Here a menu is shown by the field that owns it, as a
// list that opens over the window; it is not a view of its own.
#pragma once

#include <string>
#include <vector>

#include "interface/InterfaceDefs.h"
#include "support/SupportDefs.h"

class BMenuItem;
class BMenuField;

class BMenu {
public:
    explicit BMenu(const char* name, menu_layout layout = B_ITEMS_IN_COLUMN);
    BMenu(const BMenu&) = delete;
    BMenu& operator=(const BMenu&) = delete;
    // Deletes the items.
    virtual ~BMenu();

    const char* Name() const { return fName.c_str(); }
    menu_layout Layout() const { return fLayout; }

    // Appends `item`, which the menu then owns; false for null or an item of another menu.
    // In radio mode a marked item added unmarks the others.
    bool AddItem(BMenuItem* item);
    int32 CountItems() const { return static_cast<int32>(fItems.size()); }
    BMenuItem* ItemAt(int32 index) const;
    int32 IndexOf(const BMenuItem* item) const;
    BMenuItem* FindItem(const char* label) const;
    // The (first) marked item, null when none is marked.
    BMenuItem* FindMarked() const;

    // In radio mode at most one item is marked, and choosing an item marks it.
    void SetRadioMode(bool on);
    bool IsRadioMode() const { return fRadioMode; }
    // With it, the field showing the menu shows the marked item's label.
    void SetLabelFromMarked(bool on);
    bool IsLabelFromMarked() const { return fLabelFromMarked; }

    // What a user's choice of `item` does: in radio mode marks it (and unmarks the
    // others); an item with a message sends it to the window of the field that shows the
    // menu.
    virtual void ChooseItem(BMenuItem* item);

    // The field that shows the menu, null when none does.
    BMenuField* Field() const { return fField; }

private:
    friend class BMenuItem;
    friend class BMenuField;

    void UnmarkAllBut(BMenuItem* item);
    void ItemChanged();

    std::string fName;
    menu_layout fLayout;
    std::vector<BMenuItem*> fItems;
    bool fRadioMode = false;
    bool fLabelFromMarked = false;
    BMenuField* fField = nullptr;
};
