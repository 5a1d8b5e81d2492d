#pragma once
// Moving one note file into the "Canceladas" folder beside it. A move never
// loses the file: where the system cannot rename (another device mounted under
// the folder) the file is copied, the copy is checked, and only then is the
// original removed. A move that fails leaves the original where it was.
#include <functional>
#include <string>
#include <vector>

#include "sys/failure.hpp"
#include "sys/path.hpp"

namespace conferexml {

inline constexpr const char* kCanceladasFolder = "Canceladas";

// The "Canceladas" folder beside `file`.
fs::path canceladas_folder_for(const fs::path& file);

// Moves `file` into its "Canceladas" folder under the same name, creating the
// folder with its parents when missing and replacing a file of that name
// there. Throws Failure with a Portuguese description (the system's own
// message may follow).
void move_to_canceladas(const fs::path& file);

// The note file names (ending with ".xml") lying directly in a "Canceladas"
// folder, after removing what a killed move of ours left there: hidden
// copies (".part") and files kept aside while being replaced (".old", put
// back when nothing replaced them), only under our own temporary names and
// only when the process that made them is gone. A folder that cannot be
// listed gives no names.
std::vector<std::string> settle_canceladas_folder(const fs::path& folder);

// The steps of a move, as seen by the fault seam below.
enum class MoveStep {
    rename,         // the direct rename into "Canceladas"
    copy_create,    // creating the temporary copy (other device)
    copy_write,     // writing it
    copy_sync,      // flushing it to the disk
    copy_verify,    // checking it against the original
    copy_place,     // renaming the checked copy into place
    remove_source,  // removing the original once the copy is in place
};

// Test seam. When set, it is called before each step with the file being
// moved and the step's target (the temporary copy for the copy_* steps, the
// final path otherwise). A non-zero errno value makes the step fail as if the
// system had returned it; 0 lets the step run. Set it only while no move runs.
using MoveFaultHook =
    std::function<int(MoveStep step, const fs::path& source, const fs::path& target)>;
void set_move_fault_hook(MoveFaultHook hook);

}  // namespace conferexml
