# Builds the release program and lays out its application folder under a prefix, as
# scripts/run and scripts/install-user need it. Sourced from the repository's top folder,
# after scripts/install-deps.

# release_install PREFIX: builds build-release and installs Kelowyn.app, the desktop entry
# and the icon under PREFIX (made absolute, so that the entry names the program wherever
# the desktop runs it).
release_install() {
  local prefix
  prefix=$(realpath -m "$1")
  cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELO_BUILD_TESTS=OFF -DKELO_BUILD_BENCH=OFF >/dev/null
  cmake --build build-release -j "$(nproc)" --target kelowyn kelo_bun_runtime
  cmake --install build-release --prefix "$prefix" >/dev/null
  # Without a real sidecar bundle in the resources, the stand-in sidecar of the tests runs
  # in its place, so the sidecar starts and serves the speech stream.
  local sidecar="$prefix/Kelowyn.app/resources/sidecar/dist/index.js"
  local stand_in=tests/sidecar/stand_in/index.js
  if [ ! -e "$sidecar" ] || [ "$(head -n 1 "$sidecar")" = "$(head -n 1 "$stand_in")" ]; then
    mkdir -p "$(dirname "$sidecar")"
    cp "$stand_in" "$sidecar"
  fi
}
