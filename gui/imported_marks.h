// Which pictures the import record of a folder knows, for the window's marks. The record is
// read again only when its file changed, so asking for every thumbnail stays quick.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <mutex>
#include <optional>
#include <string>

#include "record/import_record.h"

namespace zorv::gui {

class ImportedMarks {
public:
    // True when the record of `folder` has an entry of `readerName` whose file is still there;
    // when the entry and the picture both have a thumbnail fingerprint, they must match too. A
    // record that cannot be read knows nothing (the import itself tells what is wrong with it).
    bool imported(const std::string& folder, const std::string& readerName,
                  const std::optional<record::Fingerprint>& thumbnail);

private:
    const record::ImportRecord& recordOf(const std::string& folder);

    std::mutex fLock;
    std::string fFolder;
    bool fLoaded = false;
    // The record file as it was when read: a change of any of these reads it again.
    dev_t fDevice = 0;
    ino_t fInode = 0;
    off_t fSize = -1;
    timespec fChanged{};
    record::ImportRecord fRecord;
};

}  // namespace zorv::gui
