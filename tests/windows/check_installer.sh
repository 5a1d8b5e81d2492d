#!/usr/bin/env bash
# Proves the Windows installer and the portable zip under wine, in a wine prefix of its own (a
# Windows user who never had the program):
#   check_installer.sh SETUP.exe ZIP VERSION
# - the zip holds the programs, Qt's DLLs and windows plugin, the MinGW runtime, Qt's
#   Portuguese catalogue and the licences; every DLL that a program or plugin imports is
#   beside the program or part of Windows; conferexml.exe is a GUI program and
#   conferexml-cli.exe a console one, both with the icon and this version in their resources;
# - the silent install (/S) puts exactly the zip's files, and the uninstaller, in
#   %LOCALAPPDATA%\Programs\conferexml, registers the uninstaller under HKCU with every value
#   the app list reads, and makes the Start-menu entries;
# - both programs start from the installed folder and from the unpacked zip, with no DLL path
#   but their own folder, and answer --version; the installed conferexml.exe opens its window
#   on an X server (Xvfb) and finds Qt's Portuguese catalogue;
# - a second install over the first changes no file;
# - the silent uninstall removes every installed file, the Start-menu entries and the key,
#   keeps a file the user put in the folder, and removes the folder when it has none.
# Wine, the MinGW binutils and rsvg-convert come from scripts/install-deps --windows. Not part
# of ./test or CI: it needs a Windows build with Qt (scripts/package-windows --check runs it).
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "uso: check_installer.sh SETUP.exe ZIP VERSAO" >&2
  exit 2
fi
setup="$(realpath "$1")"
zip_file="$(realpath "$2")"
version="$3"
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
wine_dlls=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows

scratch="$(mktemp -d)"
export CONFEREXML_WINEPREFIX="$scratch/wine"
cleanup() {
  # The wine server of this prefix only (wine-run leaves it running for a while).
  WINEPREFIX="$CONFEREXML_WINEPREFIX" wineserver -k 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
# The programs find their DLLs and plugins beside them, and Qt picks its windows platform.
unset WINEPATH QT_QPA_PLATFORM QT_PLUGIN_PATH

failures=0
fail() {
  echo "FALHA: $*" >&2
  failures=$((failures + 1))
}
step() { echo "check_installer: $*" >&2; }
wine_run() { "$repo/scripts/wine-run" "$@"; }
# Windows text: no CR.
win_echo() { wine_run cmd /c echo "$1" | tr -d '\r'; }
unix_path() { wine_run winepath.exe -u "$1" | tr -d '\r'; }
lower() { tr '[:upper:]' '[:lower:]'; }
list_files() { (cd "$1" && find . -type f | sed 's|^\./||' | LC_ALL=C sort); }

# wait_for DESCRIPTION COMMAND...: until COMMAND succeeds, for at most two minutes (the
# uninstaller returns at once and works from a copy of itself in the temporary folder).
wait_for() {
  local what="$1" deadline=$((SECONDS + 120))
  shift
  until "$@"; do
    if [ $SECONDS -ge $deadline ]; then
      fail "esperei 2 minutos: $what"
      return 1
    fi
    sleep 0.2
  done
}

# --- the files -----------------------------------------------------------------------------

step "conferindo o zip"
unzip -q "$zip_file" -d "$scratch/zip"
portable="$scratch/zip/conferexml-$version"
[ -d "$portable" ] || { fail "o zip não tem a pasta conferexml-$version"; exit 1; }
files="$(list_files "$portable")"
for f in conferexml.exe conferexml-cli.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll \
  platforms/qwindows.dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll \
  translations/qtbase_pt_BR.qm licencas/LEIA-ME.txt licencas/conferexml.txt \
  licencas/qt6-base.txt licencas/LGPL-3.txt licencas/GPL-3.txt licencas/libxml2.txt \
  licencas/libzip.txt licencas/zlib.txt licencas/openssl.txt licencas/Apache-2.0.txt \
  licencas/libxlsxwriter.txt licencas/gcc.txt licencas/mingw-w64.txt; do
  grep -qxF "$f" <<<"$files" || fail "falta $f no zip"
done
cmp -s <(sed 's/\r$//' "$portable/licencas/conferexml.txt") "$repo/LICENSE" ||
  fail "licencas/conferexml.txt não é o LICENSE do projeto"
grep -q 'GCC RUNTIME LIBRARY EXCEPTION' "$portable/licencas/gcc.txt" ||
  fail "licencas/gcc.txt sem a GCC Runtime Library Exception"
grep -q 'GNU LESSER GENERAL PUBLIC LICENSE' "$portable/licencas/LGPL-3.txt" ||
  fail "licencas/LGPL-3.txt não é a LGPL"

# Every import of every program and DLL: beside the program (Windows looks in the program's
# folder) or one of Windows' own DLLs.
while IFS= read -r pe; do
  while IFS= read -r dll; do
    [ -n "$dll" ] || continue
    name="$(lower <<<"$dll")"
    if ! lower <<<"$files" | grep -qxF "$name" && [ ! -e "$wine_dlls/$name" ] &&
      [[ "$name" != api-ms-win-* ]]; then
      fail "$pe importa $dll, que não está ao lado do programa nem é do Windows"
    fi
  done < <(x86_64-w64-mingw32-objdump -p "$portable/$pe" | awk '$1 == "DLL" && $2 == "Name:" { print $3 }')
done < <(grep -E '\.(exe|dll)$' <<<"$files")

subsystem() { x86_64-w64-mingw32-objdump -p "$portable/$1" | awk '$1 == "Subsystem" { print $2 }'; }
[ "$(subsystem conferexml.exe)" = 00000002 ] ||
  fail "conferexml.exe não é um programa de janelas (subsistema $(subsystem conferexml.exe))"
[ "$(subsystem conferexml-cli.exe)" = 00000003 ] ||
  fail "conferexml-cli.exe não é um programa de console (subsistema $(subsystem conferexml-cli.exe))"

# The icon is the project's SVG at the Linux icon sizes, PNG for PNG.
pngs=()
for size in 16 32 48 64 128 256; do
  rsvg-convert --width=$size --height=$size --format=png --output="$scratch/icon-$size.png" \
    "$repo/packaging/conferexml.svg"
  pngs+=("$scratch/icon-$size.png")
done
for exe in conferexml.exe conferexml-cli.exe; do
  python3 "$here/pe_resources.py" "$portable/$exe" "$version" "${pngs[@]}" >&2 ||
    fail "recursos de $exe"
done

# --- install -------------------------------------------------------------------------------

step "criando o prefixo do wine em $CONFEREXML_WINEPREFIX"
local_app_data="$(win_echo '%LOCALAPPDATA%')"
app_data="$(win_echo '%APPDATA%')"
instdir_win="$local_app_data\\Programs\\conferexml"
instdir="$(unix_path "$instdir_win")"
menu="$(unix_path "$app_data\\Microsoft\\Windows\\Start Menu\\Programs\\ConfereXML")"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\conferexml'
[ ! -e "$instdir" ] || fail "o prefixo novo já tem $instdir"

run_setup() {
  local rc=0
  wine_run "$setup" /S || rc=$?
  [ "$rc" -eq 0 ] || fail "o instalador saiu com $rc"
}
step "instalando ($instdir_win)"
run_setup
installed="$(list_files "$instdir" 2>/dev/null || true)"
expected="$(printf '%s\n%s\n' "$files" desinstalar.exe | LC_ALL=C sort)"
if [ "$installed" != "$expected" ]; then
  fail "arquivos instalados diferentes dos do zip (+ desinstalar.exe):"
  diff <(echo "$expected") <(echo "$installed") >&2 || true
fi
while IFS= read -r f; do
  cmp -s "$portable/$f" "$instdir/$f" || fail "$f instalado difere do zip"
done <<<"$files"

# reg query prints "    NAME    TYPE    VALUE" for each value.
declare -A reg_type reg_value
read_key() {
  local name type value
  reg_type=()
  reg_value=()
  while IFS=$'\t' read -r name type value; do
    reg_type[$name]="$type"
    reg_value[$name]="$value"
  done < <(wine_run reg query "$key" 2>/dev/null | tr -d '\r' |
    sed -n 's/^    \([^ ]*\)    \(REG_[A-Z_]*\)    \(.*\)$/\1\t\2\t\3/p')
}
read_key
expect_value() { # NAME TYPE VALUE (case-insensitive: Windows paths)
  if [ "${reg_type[$1]:-}" != "$2" ] ||
    [ "$(lower <<<"${reg_value[$1]:-}")" != "$(lower <<<"$3")" ]; then
    fail "$key\\$1 é ${reg_type[$1]:-(ausente)} '${reg_value[$1]:-}', esperava $2 '$3'"
  fi
}
expect_value DisplayName REG_SZ ConfereXML
expect_value DisplayVersion REG_SZ "$version"
expect_value Publisher REG_SZ "Equipe conferexml"
expect_value DisplayIcon REG_SZ "$instdir_win\\conferexml.exe,0"
expect_value InstallLocation REG_SZ "$instdir_win"
expect_value UninstallString REG_SZ "\"$instdir_win\\desinstalar.exe\""
expect_value QuietUninstallString REG_SZ "\"$instdir_win\\desinstalar.exe\" /S"
expect_value NoModify REG_DWORD 0x1
expect_value NoRepair REG_DWORD 0x1
# The size in KiB that the app list shows: the installed bytes, give or take rounding.
size_kib=$(find "$instdir" -type f -printf '%s\n' | awk '{ s += $1 } END { print int(s / 1024) }')
estimated=$((${reg_value[EstimatedSize]:-0}))
if [ "${reg_type[EstimatedSize]:-}" != REG_DWORD ] || [ $((estimated - size_kib)) -gt 64 ] ||
  [ $((size_kib - estimated)) -gt 64 ]; then
  fail "EstimatedSize é ${reg_value[EstimatedSize]:-(ausente)} KiB; a pasta tem $size_kib KiB"
fi

# Shortcuts: each names its target (the .lnk holds the path as text, ANSI or UTF-16).
for lnk in "ConfereXML.lnk:conferexml.exe" "Desinstalar o ConfereXML.lnk:desinstalar.exe"; do
  file="$menu/${lnk%%:*}"
  if [ ! -f "$file" ]; then
    fail "falta o atalho ${lnk%%:*} no menu Iniciar ($menu)"
  elif ! tr -d '\0' <"$file" | lower | grep -qaF "programs\\conferexml\\${lnk#*:}"; then
    fail "o atalho ${lnk%%:*} não aponta para ${lnk#*:}"
  fi
done

# --- run -----------------------------------------------------------------------------------

# answers FOLDER PROGRAM EXPECTED: PROGRAM --version, started in FOLDER with only its own
# folder to find DLLs in, prints EXPECTED.
answers() {
  local got rc=0
  got="$(cd "$1" && wine_run "./$2" --version 2>"$scratch/stderr" | tr -d '\r')" || rc=$?
  if [ "$rc" -ne 0 ] || [ "$got" != "$3" ]; then
    # wine's 53: a DLL the program needs was not found.
    [ "$rc" -ne 53 ] || echo "(uma DLL não foi encontrada)" >>"$scratch/stderr"
    fail "$1/$2 --version: saída $rc, '$got' (esperava '$3'); $(head -c 500 "$scratch/stderr")"
  fi
}
step "rodando os programas instalados e os do zip"
for folder in "$instdir" "$portable"; do
  answers "$folder" conferexml-cli.exe "conferexml-cli $version"
  answers "$folder" conferexml.exe "conferexml $version"
done

# The launcher's window on an X server, in a wine session started for it (wine takes its
# display at the start of a session): Qt's DLLs and its windows plugin load, and the program
# finds Qt's Portuguese catalogue (else it says so on standard error). The server picks a free
# display itself (-displayfd).
restart_wine() {
  WINEPREFIX="$CONFEREXML_WINEPREFIX" wineserver -k 2>/dev/null || true
  WINEPREFIX="$CONFEREXML_WINEPREFIX" wineserver -w
}
step "abrindo a janela do programa instalado (Xvfb)"
Xvfb -displayfd 3 -screen 0 1366x768x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true; cleanup' EXIT
wait_for "o Xvfb dizer sua tela" test -s "$scratch/display"
display=":$(head -n 1 "$scratch/display")"
restart_wine
(cd "$instdir" && DISPLAY="$display" exec "$repo/scripts/wine-run" ./conferexml.exe) \
  >"$scratch/gui.log" 2>&1 &
gui_pid=$!
title="Seletor de Aplicativos XML"
window_up() { DISPLAY="$display" xwininfo -root -tree 2>/dev/null | grep -qF "\"$title\""; }
window_or_exit() { window_up || ! kill -0 "$gui_pid" 2>/dev/null; }
wait_for "a janela do conferexml.exe" window_or_exit || true
if ! window_up; then
  fail "conferexml.exe não abriu a janela \"$title\": $(head -c 500 "$scratch/gui.log")"
fi
if grep -q "traduções" "$scratch/gui.log"; then
  fail "conferexml.exe não achou as traduções do Qt: $(head -c 500 "$scratch/gui.log")"
fi
DISPLAY="$display" wine_run taskkill.exe /f /im conferexml.exe >/dev/null 2>&1 || true
wait "$gui_pid" 2>/dev/null || true
restart_wine
kill "$xvfb_pid" 2>/dev/null || true
wait "$xvfb_pid" 2>/dev/null || true

# --- again, then uninstall -----------------------------------------------------------------

step "instalando de novo por cima"
before="$(cd "$instdir" && find . -type f -exec sha256sum {} + | LC_ALL=C sort)"
run_setup
[ "$(cd "$instdir" && find . -type f -exec sha256sum {} + | LC_ALL=C sort)" = "$before" ] ||
  fail "a segunda instalação mudou os arquivos"

key_gone() { ! wine_run reg query "$key" >/dev/null 2>&1; }
uninstall() {
  local rc=0
  wine_run "$instdir_win\\desinstalar.exe" /S || rc=$?
  [ "$rc" -eq 0 ] || fail "o desinstalador saiu com $rc"
  wait_for "a chave $key sumir" key_gone || true
}
menu_gone() {
  [ ! -e "$menu" ] || fail "o menu Iniciar ainda tem $menu: $(ls "$menu")"
}

step "desinstalando com um arquivo do usuário na pasta"
echo "minhas anotações" >"$instdir/anotacoes.txt"
uninstall
[ "$(list_files "$instdir" 2>/dev/null || true)" = anotacoes.txt ] ||
  fail "depois de desinstalar, a pasta deveria ter só anotacoes.txt: $(list_files "$instdir" | head)"
menu_gone
rm -f "$instdir/anotacoes.txt"

step "instalando e desinstalando de novo"
run_setup
key_gone && fail "a chave $key não voltou com a nova instalação"
uninstall
folder_gone() { [ ! -e "$instdir" ]; }
wait_for "a pasta $instdir sumir" folder_gone || true
menu_gone

if [ "$failures" -gt 0 ]; then
  echo "check_installer: $failures falha(s)" >&2
  exit 1
fi
step "tudo certo: $(basename "$setup") e $(basename "$zip_file")"
