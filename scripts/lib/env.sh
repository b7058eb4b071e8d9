# Shared settings of the project's scripts: where caches, the Wine prefix and
# the cross-built libraries live. Sourced, never run.
PROJECT_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
PROJECT_CACHE="$PROJECT_ROOT/.cache"
NGHTTP2_MINGW_PREFIX="$PROJECT_CACHE/mingw/nghttp2"
export WINEPREFIX="$PROJECT_CACHE/wineprefix"
export WINEDEBUG=-all
export WINEARCH=win64
