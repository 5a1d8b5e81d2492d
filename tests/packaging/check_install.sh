#!/usr/bin/env bash
# Installs a build into a scratch prefix, twice, and checks what a user's
# system would get: exactly the expected files, a desktop entry and AppStream
# metadata that validate and point at an installed program and icon, icons of
# the sizes their folders say, the Debian documents (a machine-readable
# copyright naming every library the programs link, a changelog of this
# version), compressed manual pages of this version that cover every command,
# and programs that answer without a display and start with their icon.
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
icon_sizes="16 32 48 64 128 256"
expected="$(
  {
    printf '%s\n' bin/conferexml bin/conferexml-cli share/applications/conferexml.desktop \
      share/doc/conferexml/changelog.gz share/doc/conferexml/copyright \
      share/icons/hicolor/scalable/apps/conferexml.svg \
      share/man/man1/conferexml-cli.1.gz share/man/man1/conferexml.1.gz \
      share/metainfo/br.conferexml.conferexml.metainfo.xml
    for size in $icon_sizes; do
      echo "share/icons/hicolor/${size}x${size}/apps/conferexml.png"
    done
  } | LC_ALL=C sort
)"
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
for size in $icon_sizes; do
  png="$prefix/share/icons/hicolor/${size}x${size}/apps/conferexml.png"
  read -r -a ihdr < <(od -An -tu1 -j12 -N12 "$png")
  width=$((ihdr[4] << 24 | ihdr[5] << 16 | ihdr[6] << 8 | ihdr[7]))
  height=$((ihdr[8] << 24 | ihdr[9] << 16 | ihdr[10] << 8 | ihdr[11]))
  dims="${width}x${height}"
  if [ "${ihdr[*]:0:4}" != "73 72 68 82" ] || [ "$dims" != "${size}x${size}" ]; then
    fail "o ícone PNG de ${size}x${size} é uma imagem de $dims"
  fi
done

# AppStream: valid, for the installed desktop entry, of this version.
metainfo="$prefix/share/metainfo/br.conferexml.conferexml.metainfo.xml"
if ! validation="$(appstreamcli validate --no-net --pedantic "$metainfo" 2>&1)"; then
  fail "appstreamcli validate: $validation"
fi
grep -q '<id>br.conferexml.conferexml</id>' "$metainfo" || fail "o metainfo não tem o id do nome do arquivo"
launchable="$(sed -n 's|.*<launchable type="desktop-id">\(.*\)</launchable>.*|\1|p' "$metainfo")"
[ -f "$prefix/share/applications/$launchable" ] || fail "o metainfo aponta para outra entrada: '$launchable'"
first_release="$(sed -n 's|.*<release version="\([^"]*\)".*|\1|p' "$metainfo" | head -n 1)"
[ "$first_release" = "$version" ] || fail "o metainfo começa pela versão '$first_release', não $version"

# gzip as Debian wants it: maximum compression (XFL 2), no time in the header.
check_gzip() {
  local header
  header="$(od -An -tu1 -N9 "$1" | tr -s ' ')"
  [ "$header" = " 31 139 8 0 0 0 0 0 2" ] || fail "$1 não está em gzip -9n: $header"
  gzip -t "$1" || fail "$1 não é um gzip íntegro"
}

doc="$prefix/share/doc/conferexml"
check_gzip "$doc/changelog.gz"
first_entry="$(zcat "$doc/changelog.gz" | head -n 1)"
[[ "$first_entry" == "conferexml ($version) "* ]] ||
  fail "o changelog começa por '$first_entry', não pela versão $version"
[ "$(head -n 1 "$doc/copyright")" = \
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
  fail "o copyright não está no formato legível por máquina do Debian"
grep -q '^License: MIT$' "$doc/copyright" || fail "o copyright não traz a licença MIT"
# Every library the programs link, but the compiler's own, is named there.
for program in conferexml conferexml-cli; do
  for needed in $(objdump -p "$prefix/bin/$program" | sed -n 's/^ *NEEDED *//p'); do
    case "$needed" in
      libc.so.* | libm.so.* | libstdc++.so.* | libgcc_s.so.*) continue ;;
      libQt6*) name="Qt 6" ;;
      libxml2.so.*) name="libxml2" ;;
      libzip.so.*) name="libzip" ;;
      libz.so.*) name="zlib" ;;
      libcrypto.so.* | libssl.so.*) name="OpenSSL" ;;
      libxlsxwriter.so.*) name="libxlsxwriter" ;;
      *) fail "$program liga $needed, que o copyright não conhece"; continue ;;
    esac
    grep -q "^  $name " "$doc/copyright" || fail "$program liga $needed e o copyright não cita $name"
  done
done

cli_version="$("$prefix/bin/conferexml-cli" --version)" || fail "conferexml-cli --version falhou"
[ "$cli_version" = "conferexml-cli $version" ] ||
  fail "conferexml-cli --version: '$cli_version', esperado 'conferexml-cli $version'"

for page in conferexml-cli conferexml; do
  check_gzip "$prefix/share/man/man1/$page.1.gz"
  zcat "$prefix/share/man/man1/$page.1.gz" >"$scratch/$page.1"
  title="$(echo "$page" | tr '[:lower:]' '[:upper:]')"
  grep -q "^\.TH $title \"1\" .* \"$page $version\"" "$scratch/$page.1" ||
    fail "a página de manual de $page não é da versão $version"
  grep -q '^\.SH NOME' "$scratch/$page.1" || fail "a página de manual de $page não está em português"
  if grep -q "$build_dir" "$scratch/$page.1"; then
    fail "a página de manual de $page cita a pasta de compilação"
  fi
done
page="$scratch/conferexml-cli.1"
commands="$("$prefix/bin/conferexml-cli" --help | sed -n 's/^  \([a-z][a-z0-9_-]*\)\( .*\)\?$/\1/p')"
[ -n "$commands" ] || fail "nenhum comando na ajuda de conferexml-cli"
for command in $commands; do
  grep -q "^\.SS $command\$" "$page" || fail "a página de manual não descreve o comando $command"
done
grep -q 'conferexml\\-cli' "$scratch/conferexml.1" ||
  fail "a página de manual de conferexml não indica conferexml-cli"

# Without a display: --version and --help answer, anything else says why it stops.
no_display=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
gui_version="$("${no_display[@]}" timeout 10 "$prefix/bin/conferexml" --version 2>&1)" ||
  fail "conferexml --version falhou sem tela: $gui_version"
[ "$gui_version" = "conferexml $version" ] ||
  fail "conferexml --version: '$gui_version', esperado 'conferexml $version'"
gui_help="$("${no_display[@]}" timeout 10 "$prefix/bin/conferexml" --help 2>&1)" ||
  fail "conferexml --help falhou sem tela: $gui_help"
[[ "$gui_help" == "Uso: conferexml "* ]] || fail "conferexml --help: $gui_help"
set +e
no_display_text="$("${no_display[@]}" timeout 10 "$prefix/bin/conferexml" 2>&1)"
no_display_status=$?
set -e
if [ "$no_display_status" -ne 1 ] || [[ "$no_display_text" != *"nenhuma tela disponível"* ]]; then
  fail "conferexml sem tela ($no_display_status): $no_display_text"
fi

# The windowed program starts, keeps running until stopped and finds Qt's
# Portuguese texts where the package's dependency puts them.
set +e
QT_QPA_PLATFORM=offscreen timeout 3 "$prefix/bin/conferexml" >"$scratch/gui.log" 2>&1
gui_status=$?
set -e
[ "$gui_status" -eq 124 ] || fail "conferexml terminou sozinho ($gui_status): $(cat "$scratch/gui.log")"
if grep -q "traduções" "$scratch/gui.log"; then
  fail "conferexml não achou as traduções do Qt: $(cat "$scratch/gui.log")"
fi

# On a real X server the launcher's window carries the icon at every size
# (xprop draws each size of _NET_WM_ICON under "Icon (W x H):"; -len: all of
# it). The server picks a free display itself (-displayfd), so test runs side
# by side never share one.
Xvfb -displayfd 3 -screen 0 1366x768x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true; rm -rf "$scratch"' EXIT
for _ in $(seq 100); do
  [ -s "$scratch/display" ] && break
  sleep 0.1
done
display=":$(head -n 1 "$scratch/display")"
DISPLAY="$display" QT_QPA_PLATFORM=xcb "$prefix/bin/conferexml" >>"$scratch/xvfb.log" 2>&1 &
gui_pid=$!
# The window may be found by its title a moment before its icon is set.
: >"$scratch/icon.txt"
for _ in $(seq 100); do
  DISPLAY="$display" xprop -len 2000000 -name "Seletor de Aplicativos XML" _NET_WM_ICON \
    >"$scratch/icon.txt" 2>/dev/null || true
  grep -q "Icon (" "$scratch/icon.txt" && break
  sleep 0.1
done
kill "$gui_pid" "$xvfb_pid" 2>/dev/null || true
wait "$gui_pid" "$xvfb_pid" 2>/dev/null || true
icon_sizes_seen="$(sed -n 's/.*Icon (\([0-9]*\) x \1):.*/\1/p' "$scratch/icon.txt" | sort -n | xargs)"
[ "$icon_sizes_seen" = "$icon_sizes" ] ||
  fail "_NET_WM_ICON da janela: '$icon_sizes_seen', esperado '$icon_sizes' ($(head -c 300 "$scratch/icon.txt") $(cat "$scratch/xvfb.log"))"

if [ "$failures" -gt 0 ]; then
  echo "$failures falha(s)" >&2
  exit 1
fi
echo "instalação conferida em $prefix"
