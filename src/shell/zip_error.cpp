/*
 * Turns a libzip error into text for the user, preferring a Portuguese step plus the system's
 * cause and falling back to libzip's own description.
 */
#include "shell/zip_error.hpp"

#include "shell/os_error.hpp"

namespace conferexml {
namespace {

const char* step_text(int zip_code) {
    switch (zip_code) {
        case ZIP_ER_OPEN:
            return "não foi possível abrir o arquivo";
        case ZIP_ER_READ:
            return "erro de leitura";
        case ZIP_ER_WRITE:
            return "erro de gravação";
        case ZIP_ER_SEEK:
            return "erro de posicionamento no arquivo";
        case ZIP_ER_CLOSE:
            return "erro ao fechar o arquivo";
        case ZIP_ER_TMPOPEN:
            return "não foi possível criar o arquivo temporário";
        case ZIP_ER_RENAME:
            return "não foi possível renomear o arquivo temporário";
        case ZIP_ER_REMOVE:
            return "não foi possível apagar o arquivo";
        default:
            // Null tells zip_failure_text that the code has no step of its own, which sends it to
            // the fallback.
            return nullptr;
    }
}

}  // namespace

std::string zip_failure_text(zip_error_t* error) {
    const int system = zip_error_code_system(error);
    // The system code is an errno value only for ZIP_ET_SYS. For example, ZIP_ER_OPEN with ENOENT
    // gives "não foi possível abrir o arquivo: " and the text for ENOENT.
    if (zip_error_system_type(error) == ZIP_ET_SYS && system != 0) {
        if (const char* step = step_text(zip_error_code_zip(error))) {
            return std::string(step) + ": " + os_error_text(system);
        }
    }
    return zip_error_strerror(error);
}

}  // namespace conferexml
