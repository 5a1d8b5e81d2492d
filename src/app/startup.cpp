/*
 * Answers the arguments that need no window and prepares a built QApplication for its first one.
 * early_answer() looks only at the arguments, so it can run before the application object exists.
 * set_up_application() needs that object: it picks the catalogue folder, installs the translation,
 * then sets the icon and the desktop name. The folder choice, the load and the failure message
 * share one catalogue name, so they look for the same file.
 */
#include "app/startup.hpp"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>
#include <cstdio>
#include <string_view>

namespace conferexml {

namespace {

constexpr const char* kHelp =
    "Uso: conferexml [OPÇÃO]\n"
    "Abre o seletor de comandos do ConfereXML, que soma os XMLs de NF-e e NFC-e,\n"
    "separa as notas canceladas, confere os números com a planilha de notas\n"
    "emitidas (uma pasta ou uma árvore de séries), extrai e confere os\n"
    "compactados de NFC-e (Modo Preguiça, que apaga cada compactado depois de\n"
    "extraí-lo) e audita o conteúdo dos XMLs.\n"
    "\n"
    "Opções:\n"
    "  -h, --help     mostra esta ajuda e sai\n"
    "      --version  mostra a versão do programa e sai\n"
    "\n"
    "Sem tela, os mesmos trabalhos são feitos por conferexml-cli\n"
    "(veja conferexml-cli --help).\n";

constexpr const char* kQtCatalog = "qtbase_pt_BR";

// Where a missing catalogue comes from: Debian's package of Qt's translations, or on
// Windows the program's own installer.
#ifdef Q_OS_WIN
constexpr const char* kMissingCatalogHint = "reinstale o ConfereXML";
#else
constexpr const char* kMissingCatalogHint = "instale qt6-translations-l10n";
#endif

}  // namespace

std::optional<EarlyAnswer> early_answer(int argc, const char* const* argv) {
    // Starts at 1 because argv[0] is the program. The first match wins: "--version --help" answers
    // the version.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            return EarlyAnswer{0, kHelp};
        }
        if (arg == "--version") {
            return EarlyAnswer{0, std::string("conferexml ") + CONFEREXML_VERSION + "\n"};
        }
    }
    return std::nullopt;
}

bool install_qt_portuguese(const QString& folder) {
    // Qt does not take ownership of an installed translator, which must outlive this function, so
    // the application is made its parent and deletes it at the end. The failure branch deletes it
    // at once.
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QString::fromLatin1(kQtCatalog), folder) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        const QString file = QDir(folder).filePath(QString::fromLatin1(kQtCatalog) + ".qm");
        std::fprintf(stderr,
                     "conferexml: não foi possível carregar as traduções do Qt (%s); "
                     "os diálogos do Qt ficam em inglês (%s)\n",
                     qPrintable(QDir::toNativeSeparators(file)), kMissingCatalogHint);
        return false;
    }
    return true;
}

QString choose_translations_folder(const QString& qt_folder, const QString& program_folder) {
    const QString file = QString::fromLatin1(kQtCatalog) + ".qm";
    // A catalogue in Qt's folder wins even when the program has its own copy.
    if (!QFileInfo::exists(QDir(qt_folder).filePath(file)) &&
        QFileInfo::exists(QDir(program_folder).filePath(file))) {
        return program_folder;
    }
    return qt_folder;
}

QString qt_translations_folder() {
    return choose_translations_folder(
        QLibraryInfo::path(QLibraryInfo::TranslationsPath),
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations")));
}

QIcon application_icon() {
    QIcon icon;
    for (const int size : {16, 32, 48, 64, 128, 256}) {
        const QString file = QStringLiteral(":/icons/conferexml-%1.png").arg(size);
        // A size absent from the resources is skipped; with none present the icon stays null.
        if (QFileInfo::exists(file)) {
            icon.addFile(file, QSize(size, size));
        }
    }
    return icon;
}

void set_up_application() {
    // The result is ignored on purpose of flow: without the catalogue, the icon and desktop name
    // are still set.
    install_qt_portuguese(qt_translations_folder());
    QApplication::setWindowIcon(application_icon());
    // Lets Wayland desktops match the windows with the desktop entry (and its icon).
    QGuiApplication::setDesktopFileName(QStringLiteral("conferexml"));
}

}  // namespace conferexml
