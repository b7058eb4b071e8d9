# Shared settings of the project's scripts: where caches, the Wine prefix and
# the cross-built libraries live. Sourced, never run.
PROJECT_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
PROJECT_CACHE="$PROJECT_ROOT/.cache"
NGHTTP2_MINGW_PREFIX="$PROJECT_CACHE/mingw/nghttp2"
# The project's initialised prefix; test runs use copies of it (see use_test_prefix).
TEMPLATE_WINEPREFIX="$PROJECT_CACHE/wineprefix"
export WINEPREFIX="$TEMPLATE_WINEPREFIX"
export WINEDEBUG=-all
export WINEARCH=win64
# No prompts for Mono or Gecko in a fresh prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="

# Switches to the prefix in folder $1, made from the template on first use, so
# that test runs of different build folders never share a wineserver.
use_test_prefix() {
  local prefix=$1
  if [ ! -f "$prefix/system.reg" ]; then
    [ -f "$TEMPLATE_WINEPREFIX/system.reg" ] || { echo "no Wine prefix in $TEMPLATE_WINEPREFIX; run scripts/setup" >&2; return 1; }
    rm -rf "$prefix.tmp" && mkdir -p "$(dirname "$prefix")"
    cp -a "$TEMPLATE_WINEPREFIX" "$prefix.tmp" && mv "$prefix.tmp" "$prefix"
  fi
  export WINEPREFIX="$prefix"
}
