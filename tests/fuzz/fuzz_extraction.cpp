// Archive bytes in as an NFC-e archive, extracted into a fresh folder: a
// failure is fine, but nothing may ever be written outside the target folder,
// and no link may appear inside it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "automatic/nfce_extract.hpp"
#include "sys/path.hpp"

namespace fs = conferexml::fs;

namespace {

fs::path g_base;

void fail(const char* why, const fs::path& where) {
    std::fprintf(stderr, "%s: %s\n", why, where.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // In memory where possible: every extraction syncs its file system.
    char in_memory[] = "/dev/shm/conferexml-fuzz-XXXXXX";
    char on_disk[] = "/tmp/conferexml-fuzz-XXXXXX";
    const char* made = ::mkdtemp(in_memory);
    if (made == nullptr && (made = ::mkdtemp(on_disk)) == nullptr) {
        std::abort();
    }
    g_base = made;
    // The extraction logs failed archives on standard output.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        std::abort();
    }
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(g_base, ec);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path root = g_base / "raiz";
    const std::string name = "Loja - NFCe - 1";
    fs::create_directories(root);
    {
        std::ofstream out(root / (name + ".zip"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    conferexml::unzip_nfce_archives(root);
    // Only the target folder (and the archive, when it was kept) may exist.
    for (const auto& entry : fs::directory_iterator(g_base)) {
        if (entry.path() != root) {
            fail("escrito fora da raiz", entry.path());
        }
    }
    for (const auto& entry : fs::directory_iterator(root)) {
        const std::string leaf = entry.path().filename().string();
        if (leaf != name && leaf != name + ".zip") {
            fail("escrito fora da pasta de destino", entry.path());
        }
    }
    const fs::path target = root / name;
    if (fs::is_symlink(target)) {
        fail("a pasta de destino virou um link", target);
    }
    if (fs::exists(target)) {
        for (const auto& entry : fs::recursive_directory_iterator(target)) {
            if (entry.is_symlink()) {
                fail("link criado na extração", entry.path());
            }
        }
    }
    fs::remove_all(root);
    return 0;
}
