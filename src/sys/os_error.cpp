#include "sys/os_error.hpp"

#include <cerrno>

namespace conferexml {

std::string os_error_text(int error_number) {
    switch (error_number) {
        case ENOENT:
            return "arquivo ou pasta não encontrado";
        case EACCES:
            return "permissão negada";
        case EPERM:
            return "operação não permitida";
        case EISDIR:
            return "é uma pasta";
        case ENOTDIR:
            return "não é uma pasta";
        case ENOSPC:
            return "não há espaço livre no disco";
#ifdef EDQUOT
        case EDQUOT:
            return "cota de disco excedida";
#endif
        case EROFS:
            return "sistema de arquivos somente leitura";
        case EFBIG:
            return "arquivo grande demais";
        case EMFILE:
        case ENFILE:
            return "arquivos abertos demais";
        default:
            return std::system_category().message(error_number);
    }
}

std::string os_error_text(const std::error_code& ec) {
    if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
        return os_error_text(ec.value());
    }
    return ec.message();
}

}  // namespace conferexml
