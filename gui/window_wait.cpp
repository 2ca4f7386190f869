// The import window while the reader lost mid-import is waited for: the wait in the status
// line with Stop beside it (updateButtons shows it), and the import going on by itself once
// the reader is back.
#include "import_window.h"
#include "importer/sentences.h"
#include "importer/translation.h"

namespace zorv::gui {

using importer::fill;
using importer::tr;

void ImportWindow::waitingForReader(const std::string& sentence, const std::string& device) {
    onMain([this, sentence, device] {
        showMessage(sentence, GTK_MESSAGE_WARNING);
        setState(State::Waiting);
        fWaitingLine =
            fill(tr("Waiting for the reader on {1} to come back (Stop ends the wait) …"), {device});
        setStatus(fWaitingLine);
        // The picture cut mid-way comes again from its beginning: no bytes, rate or estimate.
        const std::string bar =
            fill(tr("Picture {1} of {2}: waiting for the reader"),
                 {std::to_string(fOnTheWay.position), std::to_string(fOnTheWay.total)});
        gtk_progress_bar_set_text(GTK_PROGRESS_BAR(fProgress), bar.c_str());
    });
}

void ImportWindow::readerBack(const std::string& device, size_t left) {
    onMain([this, device, left] {
        // The import goes on by itself.
        showMessage("", GTK_MESSAGE_INFO);
        setState(State::Importing);
        setStatus(importer::readerBackSentence(device, left));
    });
}

}  // namespace zorv::gui
