# Shared by the project's scripts: installs what the build needs, configures and builds.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Debian packages the build, the tests and the benchmarks need (openssh-server: the relay's tests
# reach a far machine through an ssh server of their own).
PACKAGES=(cmake ninja-build g++ pkg-config nlohmann-json3-dev libutf8proc-dev libre2-dev uuid-dev
  libmd-dev libgtest-dev libgmock-dev git util-linux hyperfine clang-14
  libclang-rt-14-dev valgrind clang-tidy-14 clang-format-14 openssh-server)

# What the macOS build check needs besides: the download of the cross toolchain, the inspection of
# Mach-O files, and the unpacking and patching of Debian's utf8proc source package.
MACOS_PACKAGES=(curl ca-certificates llvm-14 patch xz-utils)

missing_packages() {
  local missing=()
  for p in "${PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  echo "${missing[@]:-}"
}

# install_dependencies [more packages]
install_dependencies() {
  local missing
  missing="$(missing_packages "$@")"
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" != 0 ]; then
    echo "These Debian packages are missing: $missing" >&2
    echo "Install them as root (apt-get install $missing) or run this script as root." >&2
    exit 1
  fi
  echo "Installing: $missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # shellcheck disable=SC2086
  apt-get install -y -qq --no-install-recommends $missing >/dev/null
}

# build PRESET [extra cmake arguments]
build_preset() {
  local preset="$1"
  shift
  cmake --preset "$preset" -S "$ROOT" "$@" >/dev/null
  cmake --build --preset "$preset"
}
