#!/bin/sh
# Installs the build into a temporary root and checks what an administrator gets: the tree, the
# programs without a display, the desktop entry, the service unit, the man pages, the Debian
# packages (file lists, dependencies, programs unpacked from them) and a program of its own built
# against the installed libraries.
#   check-install.sh SOURCE_DIR BUILD_DIR VERSION PREFIX SYSCONFDIR LIBDIR PROGRAMS LIBRARIES
# PROGRAMS: "program:package ..."; LIBRARIES: "target:folder ...".
set -eu

source_dir=$1 build_dir=$2 version=$3 prefix=$4 sysconfdir=$5 libdir=$6 programs=$7 libraries=$8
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
      echo "$prefix/share/icons/hicolor/scalable/apps/tovrin.svg" ;;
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
    libtovrin-dev) wanted="qt6-base-dev libpugixml-dev" ;;
  esac
  for dependency in $wanted; do
    echo "$depends" | tr ',' '\n' | grep -q "^ *$dependency\( \|$\)" ||
      fail "$package does not depend on $dependency: $depends"
  done
  dpkg-deb -x "$deb" "$unpacked"
done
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

echo "== a program of its own on the installed libraries"
example=$work/example
cmake -S "$source_dir/examples/docio" -B "$example" -G Ninja \
  -DCMAKE_PREFIX_PATH="$root$prefix" >"$work/example.log" 2>&1 &&
  cmake --build "$example" >>"$work/example.log" 2>&1 ||
  { cat "$work/example.log"; fail "examples/docio does not build against the installed copy"; }
if [ -x "$example/docio_example" ]; then
  for form in model.TXT model.XML model.bin; do
    out=$(cd "$work" && "$example/docio_example" "$form") || fail "docio_example $form exited $?"
    [ "$out" = "Model/Beam: steel S235, 4.25 m, 12 elements" ] || fail "docio_example $form: $out"
  done
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all install checks passed"
