# Sourced by the build scripts, from the repository root. When ccache is installed it sets
# `corvax_launcher` to the CMake arguments that compile through it, and points ccache at
# paths relative to this checkout so that a clone at another path still hits the cache:
#   CCACHE_BASEDIR    the repository root (unless already set)
#   CCACHE_NOHASHDIR  1 (unless already set): debug builds would otherwise hash the build
#                     directory into every entry; a hit from another checkout then keeps
#                     that checkout's directory in its debug information, which no test reads
#   CCACHE_DIR        ${XDG_CACHE_HOME:-~/.cache}/ccache (unless already set), the one
#                     place CI keeps between runs
#   CCACHE_SLOPPINESS pch_defines,time_macros,include_file_mtime,include_file_ctime (unless
#                     already set): what ccache needs to cache sources compiled with a
#                     precompiled header (CORVAX_PRECOMPILE_HEADERS); without it every such
#                     source is compiled afresh
# Without ccache the launcher is removed from the CMake cache, so a build directory that
# was configured with it keeps working.
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
  export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
  export CCACHE_DIR=${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/ccache}
  export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
  corvax_launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
else
  corvax_launcher=(-UCMAKE_CXX_COMPILER_LAUNCHER)
fi
