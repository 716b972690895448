#!/usr/bin/env bash
# run.sh BUILD_DIR PROJECT_DIR WORK_DIR
# Installs BUILD_DIR into WORK_DIR/prefix, then builds and runs the consumer project in
# PROJECT_DIR against it through CMake and through pkg-config.
set -euo pipefail
build=$1 project=$2 work=$3
prefix=$work/prefix
rm -rf "$work"
mkdir -p "$work"

cmake --install "$build" --prefix "$prefix" >"$work/install.log"

# The libraries carry a versioned SONAME and export only their interface.
for lib in "$prefix"/lib/*.so; do
    soname=$(readelf -d "$lib" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
    [[ $soname =~ \.so\.[0-9]+$ ]] || { echo "$lib: SONAME '$soname' is not versioned"; exit 1; }
    # The documented interface: the Sonara namespace; the Smacker_* functions, classInstances,
    # SmackerDecoder and the SmackerCommon namespace. No standard library instance, no type
    # information of one, no linker symbol.
    leaked=$(nm -D --defined-only "$lib" | awk '{print $3}' | c++filt | grep -Ev \
        '^((typeinfo|typeinfo name|vtable) for )?(Sonara::|SmackerDecoder::|SmackerCommon::|Smacker_|classInstances$)' \
        || true)
    [[ -z $leaked ]] || { echo "$lib exports more than its interface:"; echo "$leaked"; exit 1; }
done

echo "== through find_package()"
cmake -S "$project" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" >"$work/configure.log" \
    || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/cmake-build" >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
LD_LIBRARY_PATH="$prefix/lib" "$work/cmake-build/consumer" "$project"

echo "== through pkg-config"
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
packages=$(cd "$PKG_CONFIG_PATH" && ls -1 ./*.pc | sed 's|^\./||; s|\.pc$||' | tr '\n' ' ')
defines=""
for p in $packages; do defines+=" -DHAVE_$(echo "$p" | tr '[:lower:]' '[:upper:]')=1"; done
# shellcheck disable=SC2086
"${CXX:-c++}" -std=c++17 $defines "$project/consumer.cpp" -o "$work/consumer-pc" \
    $(pkg-config --cflags --libs $packages) -Wl,-rpath,"$prefix/lib"
"$work/consumer-pc" "$project"
echo "consumer test passed"
