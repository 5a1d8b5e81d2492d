/*
 * Turns a libzip error into Portuguese text, adding the operating system's reason when the error
 * carries one. The extraction variant has its own wording for the codes it lists and passes the
 * rest to zip_failure_text, which in turn falls back to libzip's message. Neither function
 * finalises the error; that stays with the caller.
 */
#include "sys/zip_error.hpp"

#include "sys/os_error.hpp"

namespace conferexml {
namespace {

// Null means there is no wording for the code, which sends zip_failure_text to libzip's message.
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
            return nullptr;
    }
}

}  // namespace

std::string zip_failure_text(zip_error_t* error) {
    const int system = zip_error_code_system(error);
    // The system code is an errno only under ZIP_ET_SYS; for zlib errors it holds a zlib code,
    // which os_error_text would misread.
    if (zip_error_system_type(error) == ZIP_ET_SYS && system != 0) {
        if (const char* step = step_text(zip_error_code_zip(error))) {
            return std::string(step) + ": " + os_error_text(system);
        }
    }
    // libzip owns this string and ties it to the error; the returned std::string is a copy that
    // outlives it.
    return zip_error_strerror(error);
}

std::string zip_extraction_failure_text(zip_error_t* error) {
    std::string text;
    switch (zip_error_code_zip(error)) {
        case ZIP_ER_NOZIP:
            text = "não é um arquivo ZIP válido";
            break;
        case ZIP_ER_INCONS:
            text = "arquivo ZIP inconsistente ou danificado";
            break;
        case ZIP_ER_MULTIDISK:
            text = "arquivo ZIP dividido em partes não é suportado";
            break;
        case ZIP_ER_CRC:
            text = "dados corrompidos (CRC não confere)";
            break;
        case ZIP_ER_EOF:
            text = "fim inesperado dos dados";
            break;
        case ZIP_ER_NOPASSWD:
        case ZIP_ER_WRONGPASSWD:
            text = "arquivo protegido por senha";
            break;
        case ZIP_ER_ENCRNOTSUPP:
            text = "criptografia não suportada";
            break;
        case ZIP_ER_COMPNOTSUPP:
            text = "método de compressão não suportado";
            break;
        case ZIP_ER_ZLIB:
        case ZIP_ER_COMPRESSED_DATA:
            text = "dados compactados inválidos";
            break;
        case ZIP_ER_MEMORY:
            text = "memória insuficiente";
            break;
        case ZIP_ER_OPEN:
            text = "não foi possível abrir";
            break;
        case ZIP_ER_READ:
            text = "erro de leitura";
            break;
        case ZIP_ER_SEEK:
            text = "erro de posicionamento";
            break;
        default:
            // Returns at once because zip_failure_text may already include the system reason:
            // ZIP_ER_WRITE with ENOSPC gives this prefix, "erro de gravação: " and the system
            // text. A break would append that text twice.
            return std::string("erro da biblioteca ZIP: ") + zip_failure_text(error);
    }
    if (zip_error_system_type(error) == ZIP_ET_SYS && zip_error_code_system(error) != 0) {
        text += ": " + os_error_text(zip_error_code_system(error));
    }
    return text;
}

}  // namespace conferexml
