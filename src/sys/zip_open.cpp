/*
 * Turns a path into a read-only archive by passing one stream along: from the opened file to a
 * libzip source, then to the archive in the result, where a failed step leaves its reason instead.
 */
#include <cstdio>

#include "sys/sys.hpp"
#include "sys/zip_error.hpp"
#include "sys/zip_handle.hpp"

namespace conferexml {

ZipOpening open_zip_for_reading(const fs::path& file) {
    ZipOpening out;
    RegularStream opened = open_regular_stream(file);
    if (opened.file == nullptr) {
        out.open_error = opened.open_error;
        out.refusal = std::move(opened.refusal);
        return out;
    }
    zip_error_t error;
    zip_error_init(&error);
    // The source owns the stream from here, also when it fails to open.
    zip_source_t* source = zip_source_filep_create(opened.file, 0, -1, &error);
    if (source == nullptr) {
        // No source was made, so the stream still belongs to this function.
        std::fclose(opened.file);
    } else {
        out.archive.reset(zip_open_from_source(source, ZIP_RDONLY, &error));
        if (!out.archive) {
            // A failed open leaves the source with the caller; freeing it also closes the stream.
            zip_source_free(source);
        }
    }
    if (!out.archive) {
        out.zip_code = zip_error_code_zip(&error);
        out.zip_text = zip_failure_text(&error);
        out.damage_text = zip_extraction_failure_text(&error);
    }
    zip_error_fini(&error);
    return out;
}

}  // namespace conferexml
