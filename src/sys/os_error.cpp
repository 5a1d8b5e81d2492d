/*
 * Turns error numbers into short Portuguese texts. On Windows, errno_of_windows_error first folds
 * a system code into an errno value, or marks it when none fits; os_error_text then tests for the
 * mark before its errno switch and sends marked codes to the Windows wording. Both kinds of
 * failure can thus travel through the same int.
 */
#include "sys/os_error.hpp"

#include <cerrno>

#ifdef _WIN32
#include <windows.h>

#include "sys/path.hpp"
#endif

namespace conferexml {

#ifdef _WIN32
namespace {

// Codes that older headers of the compiler may lack.
#ifndef ERROR_CLOUD_FILE_PROVIDER_NOT_RUNNING
#define ERROR_CLOUD_FILE_PROVIDER_NOT_RUNNING 362L
#endif
#ifndef ERROR_DISK_QUOTA_EXCEEDED
#define ERROR_DISK_QUOTA_EXCEEDED 1295L
#endif

// Far above every errno value of the C runtime.
constexpr int kWindowsErrorMark = 0x20000000;

// The words of Windows itself (in the system's language, Portuguese on the
// users' machines) for a code we have no text of our own for.
std::string windows_message(unsigned long code) {
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the call allocates the text and stores its address here,
    // hence the cast of a pointer to this pointer. Inserts are ignored because no arguments are
    // passed for placeholders such as %1.
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (n != 0 && buffer != nullptr) {
        text = utf8_of(std::wstring_view(buffer, n));
    }
    // The buffer belongs to us and has to go back through LocalFree; a failed call leaves it null,
    // which LocalFree accepts.
    LocalFree(buffer);
    // System messages usually end in a full stop and a line break, while our own texts have
    // neither and get appended to longer sentences: "Acesso negado.\r\n" becomes "Acesso negado".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                             text.back() == '.')) {
        text.pop_back();
    }
    // Empty when the system knows no text for the code, or when trimming left nothing; the number
    // is then all there is to show, as in "erro 1234 do Windows".
    return text.empty() ? "erro " + std::to_string(code) + " do Windows" : text;
}

// Receives only codes that errno_of_windows_error kept under the mark. A code given an errno value
// there never gets here, so its wording belongs in the switch of os_error_text.
std::string windows_error_text(unsigned long code) {
    switch (code) {
        case ERROR_SHARING_VIOLATION:
        case ERROR_USER_MAPPED_FILE:
            return "o arquivo está aberto em outro programa";
        case ERROR_LOCK_VIOLATION:
            return "o arquivo está bloqueado por outro programa";
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
            return "nome de arquivo ou pasta que o Windows não aceita";
        case ERROR_DELETE_PENDING:
            return "o arquivo está sendo apagado";
        case ERROR_NOT_READY:
            return "a unidade não está pronta";
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_NETNAME_DELETED:
        case ERROR_UNEXP_NET_ERR:
            return "a pasta de rede não está acessível";
        case ERROR_CANT_ACCESS_FILE:
        case ERROR_CLOUD_FILE_PROVIDER_NOT_RUNNING:
            return "o arquivo não pode ser acessado (está só na nuvem?)";
        default:
            return windows_message(code);
    }
}

}  // namespace

int errno_of_windows_error(unsigned long code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_NETWORK_ACCESS_DENIED:
            return EACCES;
        case ERROR_PRIVILEGE_NOT_HELD:
            return EPERM;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        // A runtime without EDQUOT reports an exhausted quota as a full disk, the nearest errno
        // value.
        case ERROR_DISK_QUOTA_EXCEEDED:
#ifdef EDQUOT
            return EDQUOT;
#else
            return ENOSPC;
#endif
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_DIR_NOT_EMPTY:
            return ENOTEMPTY;
        case ERROR_WRITE_PROTECT:
            return EROFS;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_NOT_SAME_DEVICE:
            return EXDEV;
        case ERROR_INVALID_HANDLE:
            return EBADF;
        case ERROR_INVALID_PARAMETER:
        case ERROR_NEGATIVE_SEEK:
            return EINVAL;
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
            return EPIPE;
        case ERROR_CANT_RESOLVE_FILENAME:
            return ELOOP;
        case ERROR_FILE_TOO_LARGE:
            return EFBIG;
        case ERROR_CRC:
        case ERROR_IO_DEVICE:
        case ERROR_SECTOR_NOT_FOUND:
            return EIO;
        case ERROR_NOT_SUPPORTED:
            return ENOTSUP;
        default:
            // The low 16 bits keep the code clear of the mark bit. A sharing violation, code 32,
            // becomes 0x20000020; windows_error_of removes the mark and gives 32 back, which is
            // worded as a file open in another program.
            return kWindowsErrorMark | static_cast<int>(code & 0xFFFF);
    }
}

// Testing the mark bit is enough to tell the two kinds apart, since errno values lie far below it.
unsigned long windows_error_of(int error_number) {
    return (error_number & kWindowsErrorMark) != 0
               ? static_cast<unsigned long>(error_number & ~kWindowsErrorMark)
               : 0;
}

#endif

std::string os_error_text(int error_number) {
#ifdef _WIN32
    // Has to come before the switch: a marked number matches no errno case and would end in the
    // default text.
    if (const unsigned long code = windows_error_of(error_number)) {
        return windows_error_text(code);
    }
#endif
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
        // Guarded because not every C library defines EDQUOT; an unguarded case label would not
        // compile there.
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
        case ENAMETOOLONG:
            return "nome de arquivo ou caminho longo demais";
        default:
#ifdef _WIN32
            // The C runtime's strerror; its system category holds Windows codes.
            return std::generic_category().message(error_number);
#else
            return std::system_category().message(error_number);
#endif
    }
}

// A number means something only within its category, so one from elsewhere must not reach the
// errno switch, where it could match an unrelated case; that category words its own code.
std::string os_error_text(const std::error_code& ec) {
    if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
        return os_error_text(ec.value());
    }
    return ec.message();
}

}  // namespace conferexml
