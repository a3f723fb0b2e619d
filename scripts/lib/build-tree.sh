# Sourced by scripts/run, scripts/bench, scripts/soak, scripts/screenshot-page,
# scripts/screenshot-settings and scripts/test:
# the one way they choose the x86_64 build tree they run from.
#
# use_build_tree [TARGET...] sets build_dir to the tree's absolute path and brings it up to
# date. The tree is build/ unless VELMIRO_BUILD_DIR names another one (absolute, or relative to
# the source root). For build/, scripts/build configures and builds all four trees; another tree
# must be configured already, and only the targets given (all of them when none is given) are
# built in it.

velmiro_root=${velmiro_root:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}

use_build_tree() {
    local tree=${VELMIRO_BUILD_DIR:-build}
    case $tree in
        /*) ;;
        *) tree=$velmiro_root/$tree ;;
    esac
    if [ -z "${VELMIRO_BUILD_DIR:-}" ]; then
        "$velmiro_root/scripts/build"
    elif [ ! -f "$tree/CMakeCache.txt" ]; then
        echo "${0##*/}: VELMIRO_BUILD_DIR=$VELMIRO_BUILD_DIR is not a configured build tree" >&2
        return 2
    elif [ $# -gt 0 ]; then
        cmake --build "$tree" --target "$@"
    else
        cmake --build "$tree"
    fi
    build_dir=$(cd "$tree" && pwd)
}
