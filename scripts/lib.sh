# Shared by the entry scripts: installs what is missing and builds.
# Sourced, not run.

QVR_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
QVR_PACKAGES=(g++ cmake make pkg-config qt6-base-dev libsodium-dev zlib1g-dev libdeflate-dev libpq-dev postgresql
              libcurl4-openssl-dev nlohmann-json3-dev
              libxkbcommon-dev libgl-dev googletest libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-dev python3
              libsystemd-dev nlohmann-json3-dev systemd desktop-file-utils dpkg-dev fakeroot lintian file
              xvfb icewm xdotool x11-utils libxcb1-dev fonts-dejavu-core scdoc man-db bash-completion debootstrap systemd-container
              libcpp-httplib-dev chromium nodejs ccache)

# The Windows build (scripts/windows) needs these besides the above; they are
# installed by that script and scripts/windows-setup only (nsis builds the
# setup program). The host's Qt (qt6-base-dev above) lends the
# cross-built Qt its moc, rcc and uic.
QVR_WIN_PACKAGES=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev
                  wine wine64 ninja-build dpkg-dev autoconf automake libtool make cmake pkg-config
                  qt6-base-dev debian-archive-keyring nsis
                  python3 postgresql xvfb fonts-dejavu-core)

# qvr_install_packages NAME...: installs those that are missing.
qvr_install_packages() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq "${missing[@]}"
}

qvr_install_deps() {
  local missing=()
  for p in "${QVR_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  # Waits for another apt-get or dpkg run to finish instead of failing.
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq "${missing[@]}"
}

# The browser tests' node packages (playwright-core, pinned in the lockfile;
# it drives Debian's chromium and never downloads a browser of its own).
qvr_install_node_deps() {
  local dir="$QVR_ROOT/tests/web/browser"
  if ! command -v npm >/dev/null 2>&1; then
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq npm
  fi
  if [ ! -f "$dir/node_modules/.package-lock.json" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
    (cd "$dir" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
  fi
}

# QVR_JOBS caps the parallel jobs of builds and tests (default: every core).
qvr_jobs() { echo "${QVR_JOBS:-$(nproc 2>/dev/null || echo 2)}"; }

# Compiler results are kept between builds, and between clones of the tree, in
# a cache outside the checkout (QVR_CCACHE=0 builds without it). Paths inside
# the tree are hashed relative to its root, so a fresh clone elsewhere finds
# what an earlier one compiled.
QVR_LAUNCHER=()
qvr_compiler_cache() {
  QVR_LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER= -DCMAKE_C_COMPILER_LAUNCHER=)
  [ "${QVR_CCACHE:-1}" = 0 ] && return 0
  command -v ccache >/dev/null 2>&1 || return 0
  export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/qvrscanner/ccache}"
  export CCACHE_BASEDIR="$QVR_ROOT" CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-8G}"
  QVR_LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
}

# qvr_build DIR [cmake options...]
qvr_build() {
  local dir="$1"; shift
  qvr_compiler_cache
  cmake -S "$QVR_ROOT" -B "$QVR_ROOT/$dir" "${QVR_LAUNCHER[@]}" "$@" >/dev/null
  cmake --build "$QVR_ROOT/$dir" -j "$(qvr_jobs)"
}
