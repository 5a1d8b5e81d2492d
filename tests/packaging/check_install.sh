#!/usr/bin/env bash
# Installs a build into a scratch prefix, twice, and checks what a user's
# system would get: exactly the expected files, a desktop entry that validates
# and points at an installed program and icon, a 256 px icon, a manual page of
# this version that covers every command, and programs that start.
#   check_install.sh BUILD_DIR VERSION
set -euo pipefail
build_dir="$1"
version="$2"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
prefix="$scratch/usr"
failures=0
fail() {
  echo "FALHA: $*" >&2
  failures=$((failures + 1))
}

install_into_prefix() {
  cmake --install "$build_dir" --prefix "$prefix" >"$scratch/install.log" 2>&1 ||
    { cat "$scratch/install.log" >&2; exit 1; }
}
list_files() {
  (cd "$prefix" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort)
}

install_into_prefix
first_listing="$(list_files)"
expected="bin/conferexml
bin/conferexml-cli
share/applications/conferexml.desktop
share/icons/hicolor/256x256/apps/conferexml.png
share/icons/hicolor/scalable/apps/conferexml.svg
share/man/man1/conferexml-cli.1"
if [ "$first_listing" != "$expected" ]; then
  fail "arquivos instalados diferentes do esperado:"
  diff <(echo "$expected") <(echo "$first_listing") >&2 || true
fi

# A second install over the first changes nothing and leaves nothing behind.
install_into_prefix
if [ "$(list_files)" != "$first_listing" ]; then
  fail "a segunda instalação mudou a lista de arquivos"
fi

entry="$prefix/share/applications/conferexml.desktop"
if ! validation="$(desktop-file-validate "$entry" 2>&1)" || [ -n "$validation" ]; then
  fail "desktop-file-validate: $validation"
fi
entry_value() { sed -n "s/^$1=//p" "$entry"; }
[ -x "$prefix/bin/$(entry_value Exec)" ] || fail "Exec= não é um programa instalado: $(entry_value Exec)"
[ -f "$prefix/share/icons/hicolor/scalable/apps/$(entry_value Icon).svg" ] ||
  fail "Icon= não é um ícone instalado: $(entry_value Icon)"
for category in Office Finance; do
  [[ ";$(entry_value Categories)" == *";$category;"* ]] ||
    fail "Categories= sem $category: $(entry_value Categories)"
done

# PNG header: width and height are the big-endian words after "IHDR".
png="$prefix/share/icons/hicolor/256x256/apps/conferexml.png"
read -r -a ihdr < <(od -An -tu1 -j12 -N12 "$png")
if [ "${ihdr[*]:0:4}" != "73 72 68 82" ] || [ "${ihdr[*]:4:8}" != "0 0 1 0 0 0 1 0" ]; then
  fail "o ícone PNG não é uma imagem de 256 x 256: ${ihdr[*]}"
fi

cli_version="$("$prefix/bin/conferexml-cli" --version)" || fail "conferexml-cli --version falhou"
[ "$cli_version" = "conferexml-cli $version" ] ||
  fail "conferexml-cli --version: '$cli_version', esperado 'conferexml-cli $version'"

page="$prefix/share/man/man1/conferexml-cli.1"
grep -q "^\.TH CONFEREXML-CLI \"1\" .* \"conferexml-cli $version\"" "$page" ||
  fail "a página de manual não é da versão $version"
grep -q '^\.SH NOME' "$page" || fail "a página de manual não está em português"
commands="$("$prefix/bin/conferexml-cli" --help | sed -n 's/^  \([a-z][a-z0-9_-]*\)\( .*\)\?$/\1/p')"
[ -n "$commands" ] || fail "nenhum comando na ajuda de conferexml-cli"
for command in $commands; do
  grep -q "^\.SS $command\$" "$page" || fail "a página de manual não descreve o comando $command"
done
if grep -q "$build_dir" "$page"; then
  fail "a página de manual cita a pasta de compilação"
fi

# The windowed program starts and keeps running until stopped.
set +e
QT_QPA_PLATFORM=offscreen timeout 3 "$prefix/bin/conferexml" >"$scratch/gui.log" 2>&1
gui_status=$?
set -e
[ "$gui_status" -eq 124 ] || fail "conferexml terminou sozinho ($gui_status): $(cat "$scratch/gui.log")"

if [ "$failures" -gt 0 ]; then
  echo "$failures falha(s)" >&2
  exit 1
fi
echo "instalação conferida em $prefix"
