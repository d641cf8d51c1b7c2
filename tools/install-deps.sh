#!/usr/bin/env bash
# Installs what building and testing need, from the machine's packages; installs nothing that
# is already there. Safe to run again.
set -euo pipefail

packages=()
have() { dpkg -s "$1" > /dev/null 2>&1; }
# python3-pytest: the Python module's tests (tests/python) run on the system's Python with pytest.
# zlib1g-dev and libbz2-dev: the library reads other tools' zlib and bzip2 sectors through them.
for package in cmake ninja-build g++ clang libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev \
    libbz2-dev libdeflate-dev liblz4-dev pkg-config time python3-pytest; do
    have "$package" || packages+=("$package")
done
# The fuzz targets need clang's libFuzzer runtime, packaged apart from clang on some releases.
clangMajor=$(clang --version 2> /dev/null | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -n 1)
if [[ -n $clangMajor ]] && ! compgen -G "/usr/lib/llvm-$clangMajor/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" > /dev/null; then
    packages+=("libclang-rt-$clangMajor-dev")
fi
if ((${#packages[@]})); then
    echo "install-deps: installing ${packages[*]}"
    sudo=()
    [[ $(id -u) -eq 0 ]] || sudo=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" apt-get install -y -qq "${packages[@]}" > /dev/null
fi
