# The Debian package: conferexml_<version>_<arch>.deb, its dependencies
# computed from the installed binaries by dpkg-shlibdeps, plus what the
# program loads at run time that no linker sees: Qt's platform plugins and
# Qt's Portuguese texts.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME conferexml)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "conferexml")
set(CPACK_PACKAGE_CONTACT "Equipe conferexml <conferexml@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "confere XMLs de NF-e e NFC-e com a planilha de notas emitidas")
# The summary above is the first line; CPack indents these lines and turns the
# empty one into a paragraph break.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Ferramenta de mesa para quem recebe XMLs de NF-e e NFC-e (um arquivo por
nota, muitas vezes em ZIP). Soma os valores das notas, move as canceladas
para pastas Canceladas e confere os números das notas com a planilha (.xlsx)
do relatório de notas emitidas, pasta a pasta ou numa árvore inteira de
séries, e compacta o resultado quando tudo bate.

Traz o programa com janelas (conferexml) e a ferramenta de linha de
comando (conferexml-cli).")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-translations-l10n")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
