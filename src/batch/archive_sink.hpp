#pragma once
// A writable libzip source over a file descriptor we already hold, so the
// archive is written straight into our own temporary file and write errors
// keep their errno.
#include <zip.h>

namespace conferexml {

// Returns a source that writes into `fd` (not owned; keep it open until
// zip_close or zip_discard has returned). The errno of the first failed write
// is stored in `*os_error`. Returns nullptr (with `error` set) on failure.
zip_source_t* make_archive_sink(int fd, int* os_error, zip_error_t* error);

}  // namespace conferexml
