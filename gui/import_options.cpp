/*
 * Loads, checks, edits and stores the choices an import is started with. A load and a save go
 * through one group of the key file, and a save reads the file first so that the rest of it
 * survives. The dialog fills its widgets from the choices it is given; Save reads them back, runs
 * them through the same check as importChoicesProblem and either shows the sentence or closes and
 * hands the choices to the callback. Nothing here writes to the key file on behalf of the dialog:
 * that is up to the callback. Whether fWindow is null tells whether the dialog is open, and the
 * other widget pointers may be used only while it is not.
 */
#include "import_options.h"

#include <glib.h>

#include "key_file.h"
#include "importer/errors.h"
#include "importer/translation.h"
#include "importer/output_folder/backup.h"
#include "importer/output_folder/dates.h"
#include "importer/output_folder/name_template.h"

namespace zorv::gui {

using importer::fill;
using importer::tr;

namespace {

constexpr const char* kGroup = "import";

// The lines of `text` that hold something, without blanks around them.
std::vector<std::string> folderLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // With "/a\n\n /b \n" the passes see "/a", an empty line, " /b " and, at start 9 equal to the
    // size, one more empty piece; the result is "/a" and "/b". The last piece needs no newline
    // after it, and start = end + 1 ends the loop.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        const size_t first = line.find_first_not_of(" \t\r");
        const size_t last = line.find_last_not_of(" \t\r");
        // When a first character is found, a last one exists too, so only `first` is tested.
        // Blanks inside a path stay; the \r goes, so lines ending in \r\n give clean paths.
        if (first != std::string::npos) lines.push_back(line.substr(first, last - first + 1));
        start = end + 1;
    }
    return lines;
}

// `text` is the untranslated string: callers mark it with N_ and it is translated here. The widget
// must exist already, because the mnemonic's Alt key moves the focus to it.
GtkWidget* labelFor(const char* text, GtkWidget* widget) {
    GtkWidget* label = gtk_label_new_with_mnemonic(tr(text));
    gtk_label_set_mnemonic_widget(GTK_LABEL(label), widget);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    return label;
}

GtkWidget* hint(const char* text) {
    GtkWidget* label = gtk_label_new(tr(text));
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    // Wrapped at about 50 characters, so that a long hint grows downwards and does not stretch the
    // dialog.
    gtk_label_set_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 50);
    gtk_widget_add_css_class(label, "dim-label");
    return label;
}

}  // namespace

ImportChoices loadImportChoices(const std::string& keyFile) {
    ImportChoices choices;
    KeyFile file(g_key_file_new());
    if (!g_key_file_load_from_file(file.get(), keyFile.c_str(), G_KEY_FILE_NONE, nullptr))
        return choices;
    // No error is asked for in these reads: a key that is missing is no failure, and an older or
    // partly filled file still gives the choices it does hold.
    choices.into = taken(g_key_file_get_string(file.get(), kGroup, "into", nullptr));
    choices.nameTemplate = taken(g_key_file_get_string(file.get(), kGroup, "name", nullptr));
    gsize count = 0;
    // A missing key gives a null list and leaves the backups empty. The list belongs to this
    // function and is freed whole once its entries are copied; empty entries are dropped, so they
    // never count as folders.
    if (gchar** list = g_key_file_get_string_list(file.get(), kGroup, "backup", &count, nullptr)) {
        for (gsize i = 0; i < count; ++i)
            if (list[i][0] != '\0') choices.backups.emplace_back(list[i]);
        g_strfreev(list);
    }
    choices.again = g_key_file_get_boolean(file.get(), kGroup, "again", nullptr) == TRUE;
    return choices;
}

bool saveImportChoices(const std::string& keyFile, const ImportChoices& choices,
                       std::string* error) {
    // The result of the load is not looked at: when there is no file yet, the first save starts
    // from an empty key file.
    KeyFile file(g_key_file_new());
    // The folder and what a later version writes are kept.
    g_key_file_load_from_file(file.get(), keyFile.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
    g_key_file_set_string(file.get(), kGroup, "into", choices.into.c_str());
    g_key_file_set_string(file.get(), kGroup, "name", choices.nameTemplate.c_str());
    // The pointers borrow from choices.backups, which must not change until GLib has copied the
    // strings in the call below.
    std::vector<const gchar*> list;
    for (const std::string& folder : choices.backups) list.push_back(folder.c_str());
    g_key_file_set_string_list(file.get(), kGroup, "backup", list.data(), list.size());
    g_key_file_set_boolean(file.get(), kGroup, "again", choices.again ? TRUE : FALSE);
    // An empty string means that the file was written; any other is the reason, put into the
    // sentence for the caller. `error` may be null when the caller wants only the result.
    const std::string problem = writeKeyFile(file.get(), keyFile);
    if (problem.empty()) return true;
    if (error != nullptr)
        *error = fill(tr("Cannot remember the import options in {1}: {2}."), {keyFile, problem});
    return false;
}

// The checks report by throwing, and the first that throws ends the run, so one problem is told at
// a time: the date folders before the names, the names before the backup folders. Only
// CommandError becomes a sentence; other exceptions pass through to the caller.
std::string importChoicesProblem(const std::string& folder, const ImportChoices& choices) {
    try {
        importer::checkIntoTemplate(choices.into);
        importer::checkNameTemplate(choices.nameTemplate);
        importer::checkBackupFolders(folder, choices.backups, false);
    } catch (const importer::CommandError& error) {
        return error.what();
    }
    return {};
}

// The signal handlers below hold a bare `this`, so the object has to stay where it is and outlive
// its window; the destructor therefore destroys a window that is still open.
ImportOptionsDialog::ImportOptionsDialog(GtkWindow* parent, const std::string& folder,
                                         const ImportChoices& now,
                                         std::function<void(const ImportChoices&)> chosen)
    : fFolder(folder), fChosen(std::move(chosen)) {
    fWindow = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(fWindow), tr("Import Options"));
    gtk_window_set_transient_for(GTK_WINDOW(fWindow), parent);
    gtk_window_set_modal(GTK_WINDOW(fWindow), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(fWindow), TRUE);
    // Closed by the window manager: GTK destroys it.
    g_signal_connect(fWindow, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer self) {
                         // Forgotten before GTK destroys the window: otherwise the destructor or
                         // close() would destroy it a second time, and open() would still say
                         // true. FALSE lets the default handling go on.
                         static_cast<ImportOptionsDialog*>(self)->fWindow = nullptr;
                         return FALSE;
                     }),
                     this);

    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
    for (auto* set : {gtk_widget_set_margin_start, gtk_widget_set_margin_end,
                      gtk_widget_set_margin_top, gtk_widget_set_margin_bottom})
        set(grid, 12);
    gtk_window_set_child(GTK_WINDOW(fWindow), grid);

    fInto = gtk_entry_new();
    gtk_editable_set_text(GTK_EDITABLE(fInto), now.into.c_str());
    gtk_entry_set_placeholder_text(GTK_ENTRY(fInto), tr("none (for example %Y/%m/%d)"));
    // Enter in this entry presses the window's default button, which is set to Save further down.
    gtk_entry_set_activates_default(GTK_ENTRY(fInto), TRUE);
    gtk_widget_set_hexpand(fInto, TRUE);
    gtk_grid_attach(GTK_GRID(grid), labelFor(N_("Date _folders"), fInto), 0, 0, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), fInto, 1, 0, 1, 1);
    gtk_grid_attach(GTK_GRID(grid),
                    hint(N_("Folders by the date taken: %Y, %m and %d, and plain text between.")),
                    1, 1, 1, 1);

    fName = gtk_entry_new();
    gtk_editable_set_text(GTK_EDITABLE(fName), now.nameTemplate.c_str());
    gtk_entry_set_placeholder_text(GTK_ENTRY(fName), tr("the reader's names"));
    gtk_entry_set_activates_default(GTK_ENTRY(fName), TRUE);
    gtk_grid_attach(GTK_GRID(grid), labelFor(N_("File _names"), fName), 0, 2, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), fName, 1, 2, 1, 1);
    gtk_grid_attach(GTK_GRID(grid),
                    hint(N_("From the date taken (%Y %m %d %H %M %S), the reader's name (%f, %F "
                            "with its extension), the picture's number (%i) and a sequence (%n, "
                            "%4n) that goes on from import to import.")),
                    1, 3, 1, 1);

    fBackups = gtk_text_view_new();
    std::string lines;
    // Every folder ends in a newline, which leaves the cursor a free line for the next one.
    // folderLines drops the empty line when the text is read back.
    for (const std::string& backup : now.backups) lines += backup + "\n";
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(fBackups)), lines.c_str(), -1);
    // Tab moves on to the next control; otherwise it would be typed into a path and the keyboard
    // could not leave the box with it.
    gtk_text_view_set_accepts_tab(GTK_TEXT_VIEW(fBackups), FALSE);
    GtkWidget* frame = gtk_frame_new(nullptr);
    gtk_frame_set_child(GTK_FRAME(frame), fBackups);
    gtk_widget_set_size_request(frame, -1, 60);
    gtk_grid_attach(GTK_GRID(grid), labelFor(N_("_Backup folders"), fBackups), 0, 4, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), frame, 1, 4, 1, 1);
    gtk_grid_attach(GTK_GRID(grid),
                    hint(N_("One folder a line: each picture is written a second time into each.")),
                    1, 5, 1, 1);

    fAgain = gtk_check_button_new_with_mnemonic(
        tr("Fetch pictures imported before whose files were _deleted since"));
    gtk_check_button_set_active(GTK_CHECK_BUTTON(fAgain), now.again ? TRUE : FALSE);
    gtk_grid_attach(GTK_GRID(grid), fAgain, 0, 6, 2, 1);

    fProblem = gtk_label_new("");
    gtk_label_set_wrap(GTK_LABEL(fProblem), TRUE);
    gtk_label_set_xalign(GTK_LABEL(fProblem), 0);
    gtk_label_set_max_width_chars(GTK_LABEL(fProblem), 60);
    gtk_widget_add_css_class(fProblem, "error");
    // Hidden until a save is refused, so the empty row takes no room.
    gtk_widget_set_visible(fProblem, FALSE);
    gtk_grid_attach(GTK_GRID(grid), fProblem, 0, 7, 2, 1);

    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_widget_set_halign(buttons, GTK_ALIGN_END);
    GtkWidget* cancel = gtk_button_new_with_mnemonic(tr("_Cancel"));
    // Swapped, so that the handler gets the dialog as its first argument instead of the button.
    g_signal_connect_swapped(cancel, "clicked",
                             G_CALLBACK(+[](ImportOptionsDialog* self) { self->close(); }), this);
    GtkWidget* save = gtk_button_new_with_mnemonic(tr("_Save"));
    gtk_widget_add_css_class(save, "suggested-action");
    g_signal_connect_swapped(save, "clicked",
                             G_CALLBACK(+[](ImportOptionsDialog* self) { self->save(); }), this);
    gtk_box_append(GTK_BOX(buttons), cancel);
    gtk_box_append(GTK_BOX(buttons), save);
    gtk_grid_attach(GTK_GRID(grid), buttons, 0, 8, 2, 1);
    gtk_window_set_default_widget(GTK_WINDOW(fWindow), save);

    // Escape closes it as Cancel does.
    GtkEventController* keys = gtk_event_controller_key_new();
    g_signal_connect(keys, "key-pressed",
                     G_CALLBACK(+[](GtkEventControllerKey*, guint key, guint, GdkModifierType,
                                    gpointer self) -> gboolean {
                         // Other keys are passed on with FALSE; TRUE tells GTK that Escape has
                         // been dealt with.
                         if (key != GDK_KEY_Escape) return FALSE;
                         static_cast<ImportOptionsDialog*>(self)->close();
                         return TRUE;
                     }),
                     this);
    gtk_widget_add_controller(fWindow, keys);

    gtk_window_present(GTK_WINDOW(fWindow));
    gtk_widget_grab_focus(fInto);
}

ImportOptionsDialog::~ImportOptionsDialog() {
    if (fWindow != nullptr) gtk_window_destroy(GTK_WINDOW(fWindow));
}

// Reads the widgets, so it may be called only while the window is open; save() does so before it
// closes.
ImportChoices ImportOptionsDialog::shownChoices() const {
    ImportChoices choices;
    choices.into = gtk_editable_get_text(GTK_EDITABLE(fInto));
    choices.nameTemplate = gtk_editable_get_text(GTK_EDITABLE(fName));
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(fBackups));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    choices.backups = folderLines(taken(gtk_text_buffer_get_text(buffer, &start, &end, FALSE)));
    choices.again = gtk_check_button_get_active(GTK_CHECK_BUTTON(fAgain)) == TRUE;
    return choices;
}

void ImportOptionsDialog::save() {
    const ImportChoices choices = shownChoices();
    // Stored even when empty, so that a problem from an earlier attempt is gone from describe()
    // once the choices pass.
    fProblemText = importChoicesProblem(fFolder, choices);
    if (!fProblemText.empty()) {
        // Kept open with what was typed, so it can be mended.
        gtk_label_set_text(GTK_LABEL(fProblem), fProblemText.c_str());
        gtk_widget_set_visible(fProblem, TRUE);
        return;
    }
    // Called last: it may destroy this dialog.
    auto chosen = fChosen;
    // `choices` and the copy of the callback are locals and survive this object. The window is
    // closed first, so the callback finds the dialog already shut and may open another or delete
    // this one.
    close();
    chosen(choices);
}

void ImportOptionsDialog::close() {
    if (fWindow == nullptr) return;
    GtkWidget* window = fWindow;
    // Cleared before the destruction, so whatever runs during it sees a closed dialog. A second
    // call returns at the top.
    fWindow = nullptr;
    gtk_window_destroy(GTK_WINDOW(window));
}

std::string ImportOptionsDialog::describe() const {
    if (fWindow == nullptr) return "";
    // An open dialog without a problem gives "options-dialog open" and "options-problem -", each
    // on its own line; the dash keeps the second line from ending in nothing.
    return "options-dialog open\noptions-problem " + (fProblemText.empty() ? "-" : fProblemText) +
           "\n";
}

}  // namespace zorv::gui
