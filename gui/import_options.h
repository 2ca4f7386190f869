// The import options of the window, what `zorv get` offers beside the folder: date folders
// (--into), names from a template (--name), backup folders (--backup) and fetching pictures
// deleted since their import again (--again). Remembered in the window's key file beside the
// folder (group "import"), and chosen in a dialog of their own.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "import_backend.h"

namespace zorv::gui {

// The choices remembered in `keyFile`, none when it holds none or cannot be read.
ImportChoices loadImportChoices(const std::string& keyFile);
// Remembers `choices` in `keyFile`, keeping its other groups; false and a sentence in `error`
// when it cannot be written.
bool saveImportChoices(const std::string& keyFile, const ImportChoices& choices,
                       std::string* error);
// Why `choices` cannot be used for an import into `folder`, in the command line's sentence;
// empty when they can. Nothing is made on disk.
std::string importChoicesProblem(const std::string& folder, const ImportChoices& choices);

// The dialog "Import Options", over `parent`: `chosen` is called with what the user saved (it
// closes only with choices that can be used, and says why not otherwise).
class ImportOptionsDialog {
public:
    ImportOptionsDialog(GtkWindow* parent, const std::string& folder, const ImportChoices& now,
                        std::function<void(const ImportChoices&)> chosen);
    ~ImportOptionsDialog();
    ImportOptionsDialog(const ImportOptionsDialog&) = delete;
    ImportOptionsDialog& operator=(const ImportOptionsDialog&) = delete;

    bool open() const { return fWindow != nullptr; }
    // What it shows, for the window's state file: "options-dialog open" and the problem told.
    std::string describe() const;

private:
    void save();
    void close();
    ImportChoices shownChoices() const;

    std::string fFolder;
    std::function<void(const ImportChoices&)> fChosen;
    GtkWidget* fWindow = nullptr;
    GtkWidget* fInto = nullptr;
    GtkWidget* fName = nullptr;
    GtkWidget* fBackups = nullptr;  // a text view, one folder a line
    GtkWidget* fAgain = nullptr;
    GtkWidget* fProblem = nullptr;
    std::string fProblemText;
};

}  // namespace zorv::gui
