// The import window's menu: the import options and the check of the folder against its
// import record; and the marks the record gives each listed picture.
#include "import_window.h"
#include "importer/translation.h"

namespace zorv::gui {

using importer::tr;

// The menu (F10 opens it): "Import Options…" (also Ctrl+,) and "Verify the Folder".
GtkWidget* ImportWindow::buildMenuButton() {
    // The actions go into the window's own map, which gives them the "win." prefix used below, so
    // fWindow and fApp must be set before this runs.
    GSimpleAction* options = g_simple_action_new("import-options", nullptr);
    g_signal_connect_swapped(options, "activate",
                             G_CALLBACK(+[](ImportWindow* self) { self->openImportOptions(); }),
                             this);
    g_action_map_add_action(G_ACTION_MAP(fWindow), G_ACTION(options));
    // The map keeps its own reference; this drops the one from creation.
    g_object_unref(options);
    GSimpleAction* verify = g_simple_action_new("verify", nullptr);
    g_signal_connect_swapped(verify, "activate",
                             G_CALLBACK(+[](ImportWindow* self) { self->verifyFolder(); }), this);
    g_action_map_add_action(G_ACTION_MAP(fWindow), G_ACTION(verify));
    g_object_unref(verify);
    const char* optionKeys[] = {"<Control>comma", nullptr};
    gtk_application_set_accels_for_action(fApp, "win.import-options", optionKeys);

    GMenu* menu = g_menu_new();
    g_menu_append(menu, tr("Import _Options…"), "win.import-options");
    g_menu_append(menu, tr("_Verify the Folder"), "win.verify");
    fMenuButton = gtk_menu_button_new();
    gtk_menu_button_set_icon_name(GTK_MENU_BUTTON(fMenuButton), "open-menu-symbolic");
    gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(fMenuButton), G_MENU_MODEL(menu));
    gtk_menu_button_set_primary(GTK_MENU_BUTTON(fMenuButton), TRUE);
    gtk_widget_set_tooltip_text(fMenuButton, tr("Import options and the check of the folder"));
    gtk_accessible_update_property(GTK_ACCESSIBLE(fMenuButton), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   tr("Menu"), -1);
    g_object_unref(menu);
    return fMenuButton;
}

// Does nothing during an import, the wait for a lost reader included, or while the dialog is open:
// the shortcut could otherwise replace a dialog in use.
void ImportWindow::openImportOptions() {
    if (importing() || (fOptionsDialog && fOptionsDialog->open())) return;
    fOptionsDialog = std::make_unique<ImportOptionsDialog>(
        GTK_WINDOW(fWindow), fFolder, fChoices, [this](const ImportChoices& choices) {
            // Stored before the marks are refreshed, since markByRecord() reads fChoices.again. If
            // saving fails, the new choices still hold in this window and a warning tells why.
            fChoices = choices;
            refreshMarks();
            std::string error;
            if (!saveImportChoices(fDestination.keyFile(), choices, &error))
                showMessage(error, GTK_MESSAGE_WARNING);
        });
}

// Only starts the check; its result arrives through folderVerified(). The empty message first
// replaces what an earlier check or error left.
void ImportWindow::verifyFolder() {
    if (importing()) return;
    showMessage("", GTK_MESSAGE_INFO);
    fBackend->verifyFolder(fFolder);
}

void ImportWindow::folderVerified(const std::string& sentence, bool allHold) {
    // Runs on a backend thread, so the work is queued for the main loop with its own copy of the
    // sentence, which may outlive the caller's.
    onMain([this, sentence, allHold] {
        setStatus(sentence);
        if (!allHold) showMessage(sentence, GTK_MESSAGE_WARNING);
    });
}

// Needs the label and child that makeThumb() creates, as setMark() writes to both. A picture
// deleted since its import has imported true while fChoices.again is off, so "Select new" passes
// over it; with again on, imported is false and it gets selected, though its mark still reads
// "imported before".
void ImportWindow::markByRecord(Thumb& thumb) {
    const ImportedMark mark = fBackend->importedMark(fFolder, thumb.picture);
    // Left out of "Select new" where an import would skip it.
    thumb.imported =
        mark == ImportedMark::There || (mark == ImportedMark::DeletedSince && !fChoices.again);
    setMark(thumb, mark == ImportedMark::There          ? tr("already there")
                   : mark == ImportedMark::DeletedSince ? tr("imported before")
                                                        : "");
}

}  // namespace zorv::gui
