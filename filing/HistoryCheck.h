// The history checked as a whole: the store's own check (the file's pages,
// its references, every run whole) and each run's typed figures held
// against the summary text it was stored with, which says them again; a
// figure changed in one and not the other (a flipped byte, an edit) is
// named by its run and its field.
#pragma once

#include <string>
#include <vector>

#include "HistoryTypes.h"

namespace history {
class HistoryStore;
}

namespace filing {

// Empty when the run's row says what its summary says; else each field that
// differs ("run 3f2a...: step 3 t86_ms is 635 in its row, 891.3 in its
// summary"). The valve, label and operator are left out: an import may give
// them.
std::vector<std::string> RowDiffers(const history::RunRecord& stored);

// The store's faults, then each run's differences. *error when the history
// cannot be read at all.
std::vector<std::string> CheckHistory(history::HistoryStore& store, std::string* error);

}  // namespace filing
