#!/bin/sh
# Installs the build into a temporary root and checks what an administrator gets: the tree, the
# programs without a display, the desktop entry, the service unit, the man pages, the Debian
# packages (file lists, dependencies, programs unpacked from them) and the examples, programs of
# their own built against the installed libraries and run: the document example's files are
# checked by the installed tovrin-doc, the example client meets the real console (EXAMPLE_TEST,
# a test binary of the tree that takes the client's path from TOVRIN_EXAMPLE_CLIENT).
#   check-install.sh SOURCE_DIR BUILD_DIR VERSION PREFIX SYSCONFDIR LIBDIR PROGRAMS LIBRARIES
#                    EXAMPLE_TEST
# PROGRAMS: "program:package ..."; LIBRARIES: "target:folder ...".
set -eu

source_dir=$1 build_dir=$2 version=$3 prefix=$4 sysconfdir=$5 libdir=$6 programs=$7 libraries=$8
example_test=$9
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# The sorted list of files under $1, relative to it.
files_of() { (cd "$1" && find . -type f -o -type l | sed 's|^\./|/|' | LC_ALL=C sort); }
# Without any window system.
headless() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@"; }

# What each package must hold, from the programs, man pages and libraries of the source tree.
expected() {  # package
  for entry in $programs; do
    [ "${entry#*:}" = "$1" ] && echo "$prefix/bin/${entry%%:*}"
  done
  for page in "$source_dir"/man/*.scd; do
    name=$(basename "$page" .scd)
    program=${name%.*}
    package=tovrin
    for entry in $programs; do
      [ "${entry%%:*}" = "$program" ] && package=${entry#*:}
    done
    [ "$package" = "$1" ] && echo "$prefix/share/man/man${name##*.}/$name"
  done
  case $1 in
    tovrin)
      echo "$prefix/share/applications/tovrin.desktop"
      echo "$prefix/share/bash-completion/completions/tovrin-ctl"
      echo "$prefix/share/icons/hicolor/scalable/apps/tovrin.svg"
      echo "$prefix/share/zsh/vendor-completions/_tovrin-ctl"
      echo "$sysconfdir/tovrin/alerts.conf" ;;
    tovrin-client)
      echo "$prefix/lib/systemd/system/tovrin-client.service"
      echo "$sysconfdir/default/tovrin-client" ;;
    libtovrin-dev)
      for entry in $libraries; do
        echo "$libdir/libtovrin_${entry%%:*}.a"
        for header in "$source_dir/${entry#*:}"/*.h; do
          case $header in *_testutil.h) continue ;; esac
          echo "$prefix/include/tovrin/${entry#*:}/$(basename "$header")"
        done
      done
      for file in TovrinConfig.cmake TovrinConfigVersion.cmake TovrinTargets.cmake; do
        echo "$libdir/cmake/Tovrin/$file"
      done
      ls "$build_dir"/CMakeFiles/Export/*/TovrinTargets-*.cmake 2>/dev/null |
        sed "s|.*/|$libdir/cmake/Tovrin/|" | sort -u ;;
  esac
}
all_expected() { for p in tovrin tovrin-client libtovrin-dev; do expected $p; done | LC_ALL=C sort; }

# Every program answers --version and --help without a display.
check_programs() {  # root
  for entry in $programs; do
    program=$1$prefix/bin/${entry%%:*}
    out=$(headless "$program" --version 2>&1) || fail "$program --version exited $?"
    echo "$out" | grep -qx "${entry%%:*} $version" || fail "$program --version printed: $out"
    out=$(headless "$program" --help 2>&1) || fail "$program --help exited $?"
    [ -n "$out" ] || fail "$program --help printed nothing"
  done
}

echo "== install into a temporary root"
root=$work/root
DESTDIR=$root cmake --install "$build_dir" >"$work/install.log" || { cat "$work/install.log"; exit 1; }
files_of "$root" >"$work/installed"
all_expected >"$work/expected"
diff -u "$work/expected" "$work/installed" || fail "installed files differ from the expected (- missing, + unexpected)"
check_programs "$root"

echo "== desktop entry"
desktop-file-validate "$root$prefix/share/applications/tovrin.desktop" || fail "desktop-file-validate"

echo "== shell completion"
# What is installed is what the installed tool prints, and each shell reads it.
for shell in bash zsh; do
  case $shell in
    bash) script=$root$prefix/share/bash-completion/completions/tovrin-ctl ;;
    zsh) script=$root$prefix/share/zsh/vendor-completions/_tovrin-ctl ;;
  esac
  headless "$root$prefix/bin/tovrin-ctl" completion $shell | cmp -s - "$script" ||
    fail "$script is not what tovrin-ctl completion $shell prints"
  if command -v $shell >/dev/null; then
    $shell -n "$script" || fail "$shell cannot read $script"
  else
    echo "SKIP: $shell is not here; $script is not read"
  fi
done

echo "== service unit"
if command -v systemd-analyze >/dev/null && [ -d /usr/lib/systemd/system ]; then
  # A root of its own holding the installed unit, program and environment file, the targets
  # the unit names, and the share directory it opens for writing.
  vroot=$work/verify
  mkdir -p "$vroot$prefix/lib/systemd/system" "$vroot$prefix/bin" "$vroot$sysconfdir/default" \
    "$vroot/srv/tovrin"
  cp /usr/lib/systemd/system/*.target "$vroot$prefix/lib/systemd/system/"
  cp "$root$prefix/lib/systemd/system/tovrin-client.service" "$vroot$prefix/lib/systemd/system/"
  cp "$root$prefix/bin/tovrin-client" "$vroot$prefix/bin/"
  cp "$root$sysconfdir/default/tovrin-client" "$vroot$sysconfdir/default/"
  # Warnings (an unknown setting, a bad value) leave the exit code 0: any output fails too.
  if ! out=$(systemd-analyze verify --man=no --root="$vroot" tovrin-client.service 2>&1) ||
    [ -n "$out" ]; then
    fail "systemd-analyze verify: $out"
  fi
else
  echo "SKIP: systemd-analyze is not here; the unit is not verified"
fi

echo "== man pages"
for page in "$root$prefix"/share/man/man*/*; do
  out=$(LC_ALL=C.UTF-8 groff -k -Tutf8 -ww -z -man "$page" 2>&1) || fail "groff $page exited $?"
  [ -z "$out" ] || fail "groff warns on $page: $out"
  LC_ALL=C.UTF-8 groff -k -Tutf8 -man "$page" 2>/dev/null | grep -q "$version" ||
    fail "$page does not name version $version"
done

echo "== Debian packages"
packages=$work/packages
cpack -G DEB -B "$packages" --config "$build_dir/CPackConfig.cmake" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
unpacked=$work/unpacked
for package in tovrin tovrin-client libtovrin-dev; do
  deb=$packages/${package}_${version}_$(dpkg --print-architecture).deb
  [ -f "$deb" ] || { fail "no package $deb"; continue; }
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./|/|' | LC_ALL=C sort >"$work/$package.list"
  expected "$package" | LC_ALL=C sort >"$work/$package.expected"
  diff -u "$work/$package.expected" "$work/$package.list" || fail "$package holds other files"
  depends=$(dpkg-deb -f "$deb" Depends)
  case $package in
    tovrin) wanted="libqt6widgets6 libqt6gui6 libqt6core6 libc6 qt6-qpa-plugins qt6-translations-l10n fonts-wqy-microhei" ;;
    tovrin-client) wanted="libqt6core6 libc6 adduser" ;;
    libtovrin-dev) wanted="qt6-base-dev libpugixml-dev libsodium-dev pkg-config" ;;
  esac
  for dependency in $wanted; do
    echo "$depends" | tr ',' '\n' | grep -q "^ *$dependency\( \|$\)" ||
      fail "$package does not depend on $dependency: $depends"
  done
  dpkg-deb -x "$deb" "$unpacked"
done
deb=$packages/tovrin_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] && { dpkg-deb -I "$deb" conffiles | grep -qx "$sysconfdir/tovrin/alerts.conf" ||
  fail "tovrin does not keep $sysconfdir/tovrin/alerts.conf as a conffile"; }
deb=$packages/tovrin-client_${version}_$(dpkg --print-architecture).deb
if [ -f "$deb" ]; then
  dpkg-deb -I "$deb" conffiles | grep -qx "$sysconfdir/default/tovrin-client" ||
    fail "tovrin-client: the environment file is not a conffile"
  for script in postinst prerm postrm; do
    dpkg-deb -I "$deb" "$script" | sh -n || fail "tovrin-client: $script missing or not shell"
  done
  dpkg-deb -I "$deb" postinst | grep -q "adduser --system" || fail "postinst makes no system user"
fi
check_programs "$unpacked"

echo "== the examples on the installed libraries"
# Builds examples/$1 against the installed copy into $work/$1; further arguments go before cmake.
build_example() {
  name=$1
  shift
  env "$@" cmake -S "$source_dir/examples/$name" -B "$work/$name" -G Ninja \
    -DCMAKE_PREFIX_PATH="$root$prefix" >"$work/$name.log" 2>&1 &&
    cmake --build "$work/$name" >>"$work/$name.log" 2>&1
}
# Without libsodium in sight: only what the components asked for needs is required.
nothing=$work/no-pkg-config
mkdir -p "$nothing"
build_example docio PKG_CONFIG_LIBDIR="$nothing" PKG_CONFIG_PATH= ||
  { cat "$work/docio.log"; fail "examples/docio does not build against the installed copy"; }
if build_example agent PKG_CONFIG_LIBDIR="$nothing" PKG_CONFIG_PATH=; then
  fail "examples/agent configured without libsodium"
else
  grep -q "Tovrin::net needs libsodium" "$work/agent.log" ||
    { cat "$work/agent.log"; fail "no clear error for the agent without libsodium"; }
fi
rm -rf "$work/agent"
build_example agent ||
  { cat "$work/agent.log"; fail "examples/agent does not build against the installed copy"; }
# A component the package does not have is named.
mkdir -p "$work/missing"
printf '%s\n' 'cmake_minimum_required(VERSION 3.25)' 'project(missing LANGUAGES CXX)' \
  'find_package(Tovrin REQUIRED COMPONENTS agent nosuch)' >"$work/missing/CMakeLists.txt"
if cmake -S "$work/missing" -B "$work/missing/build" -DCMAKE_PREFIX_PATH="$root$prefix" \
  >"$work/missing.log" 2>&1; then
  fail "find_package(Tovrin COMPONENTS nosuch) succeeded"
else
  grep -q "Tovrin has no component nosuch" "$work/missing.log" ||
    { cat "$work/missing.log"; fail "no clear error for a missing component"; }
fi

doc=$root$prefix/bin/tovrin-doc
if [ -x "$work/docio/docio_example" ]; then
  for form in model.TXT model.XML model.bin; do
    out=$(cd "$work" && "$work/docio/docio_example" "$form") || fail "docio_example $form exited $?"
    [ "$out" = "Model/Beam: steel S235, 4.25 m, 12 elements" ] || fail "docio_example $form: $out"
    "$doc" check "$work/$form" --schema "$source_dir/examples/docio/model.schema" ||
      fail "tovrin-doc check refuses docio_example's $form"
  done
fi
if [ -x "$work/agent/agent_example" ]; then
  TOVRIN_EXAMPLE_CLIENT=$work/agent/agent_example "$example_test" >"$work/example-client.log" 2>&1 ||
    { cat "$work/example-client.log"; fail "the example client against the real console"; }
  grep -q "SKIPPED" "$work/example-client.log" &&
    echo "SKIP: no private network namespace here; the example client did not meet the console"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all install checks passed"
