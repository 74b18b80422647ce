# Sourced: halvor_wine_prefix makes the wine prefix $WINEPREFIX when it is
# missing, or makes it again when it cannot serve this machine's wine. A
# prefix made while wine had no 32-bit half (wine32) has no 32-bit system
# folder; once wine32 is installed, wine starts every program through its
# 32-bit loader, which fails in such a prefix ("could not load kernel32.dll").
halvor_wine_prefix() {
  if [[ -f "$WINEPREFIX/system.reg" && -x /usr/lib/wine/wine &&
        ! -d "$WINEPREFIX/drive_c/windows/syswow64" ]]; then
    echo "the wine prefix $WINEPREFIX has no 32-bit half: making it again" >&2
    wineserver -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
  fi
  if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
    echo "making the wine prefix $WINEPREFIX" >&2
    wineboot -i >/dev/null 2>&1
    wineserver -w
  fi
}
