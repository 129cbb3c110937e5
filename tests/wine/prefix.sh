# Sourced by the scripts that run the Windows build under wine: a prefix of
# its own in a fresh folder ($work), thrown away on exit, with no desktop
# integration.
work=$(mktemp -d /tmp/tovel-wine.XXXXXX)
export WINEPREFIX=$work/prefix WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
cleanup() {
  wineserver -k 2>/dev/null || true  # this prefix's server only
  rm -rf "$work"
}
trap cleanup EXIT
