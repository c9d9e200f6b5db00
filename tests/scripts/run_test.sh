#!/usr/bin/env bash
# scripts/run.sh as each kind of user starts it: a copy of the scripts in a
# temporary tree, with cmake, the package installer, setcap, sudo and id
# standing in, so nothing is installed or built and the "program" only writes
# down how it was started. Usage: run_test.sh SOURCE_DIR
set -u
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
passed=0

mkdir -p "$work/tree/scripts" "$work/bin"
cp "$source_dir"/scripts/{run.sh,packages.sh,asroot.sh} "$work/tree/scripts/"
printf '#!/bin/sh\necho "$@" >> "$LOGS/packages"\n' > "$work/tree/scripts/ensure-packages.sh"
cat > "$work/bin/cmake" <<'EOF'
#!/bin/sh
# The build makes a program that writes down its arguments (one a line) and its user.
echo "$@" >> "$LOGS/cmake"
if [ "$1" = --build ]; then
  mkdir -p "$2"
  printf '#!/bin/sh\nfor a in "$@"; do printf "%%s\\n" "$a"; done > "$LOGS/program"\n' > "$2/ambrel"
  chmod +x "$2/ambrel"
fi
EOF
cat > "$work/bin/setcap" <<'EOF'
#!/bin/sh
echo "$@" >> "$LOGS/setcap"
EOF
cat > "$work/bin/id" <<'EOF'
#!/bin/sh
if [ "$1" = -u ]; then echo "$FAKE_UID"; else exec /usr/bin/id "$@"; fi
EOF
cat > "$work/bin/sudo" <<'EOF'
#!/bin/sh
# Without a password only where the case allows it; "-u USER OPTIONS... PROGRAM ARGS"
# is written down and runs PROGRAM ARGS, "COMMAND ARGS" runs as it is.
[ "$1" = -n ] && exit "$FAKE_SUDO_FAILS"
if [ "$1" = -u ]; then
  echo "$@" >> "$LOGS/sudo"
  shift 2
  while [ "${1#-}" != "$1" ]; do shift; done
fi
exec "$@"
EOF
chmod +x "$work/bin"/* "$work/tree/scripts"/*.sh
program=$work/tree/build-run/ambrel

# check NAME UID SUDO_USER SUDO_FAILS EXPECT_STATUS EXPECT_PROGRAM_ARGS EXPECT_SETCAP EXPECT_SUDO STDERR_HOLDS -- ARGS...
# EXPECT_PROGRAM_ARGS: the program's arguments joined by "|" ("-" when it must not start);
# EXPECT_SETCAP and EXPECT_SUDO: y or n; STDERR_HOLDS: a text standard error holds ("" for none).
check() {
  local name=$1 uid=$2 sudo_user=$3 sudo_fails=$4 status=$5 want_args=$6 want_setcap=$7 want_sudo=$8 holds=$9
  shift 10
  local logs=$work/logs/$name
  rm -rf "$logs" "$work/tree/build-run"
  mkdir -p "$logs"
  local err=$logs/stderr got_status
  env -i PATH="$work/bin:/usr/bin:/bin" HOME="$work" LOGS="$logs" FAKE_UID="$uid" FAKE_SUDO_FAILS="$sudo_fails" \
    ${sudo_user:+SUDO_USER=$sudo_user} bash "$work/tree/scripts/run.sh" "$@" >"$logs/stdout" 2>"$err" </dev/null
  got_status=$?
  local problems=()
  [ "$got_status" -eq "$status" ] || problems+=("exit status $got_status, expected $status")
  if [ "$want_args" = - ]; then
    [ ! -e "$logs/program" ] || problems+=("the program started")
    [ ! -e "$logs/cmake" ] || problems+=("it built")
  else
    local got_args
    got_args=$( [ -e "$logs/program" ] && paste -sd'|' "$logs/program")
    [ -e "$logs/program" ] || problems+=("the program did not start")
    [ "$got_args" = "$want_args" ] || problems+=("program arguments '$got_args', expected '$want_args'")
  fi
  if [ "$want_setcap" = y ]; then
    grep -qxF "cap_net_bind_service=+ep $program" "$logs/setcap" 2>/dev/null || problems+=("no setcap on the program")
  else
    [ ! -e "$logs/setcap" ] || problems+=("setcap ran: $(cat "$logs/setcap")")
  fi
  if [ "$want_sudo" = y ]; then
    grep -q -- "-u $sudo_user .*$program" "$logs/sudo" 2>/dev/null || problems+=("not run through sudo -u $sudo_user")
  else
    [ ! -e "$logs/sudo" ] || problems+=("sudo ran: $(cat "$logs/sudo")")
  fi
  [ -z "$holds" ] || grep -qF -- "$holds" "$err" || problems+=("standard error lacks '$holds'")
  if [ ${#problems[@]} -eq 0 ]; then
    echo "ok: $name"
    passed=$((passed + 1))
  else
    echo "FAILED: $name"
    printf '  %s\n' "${problems[@]}"
    sed 's/^/  stderr: /' "$err"
    failures=$((failures + 1))
  fi
}

#     name                          uid  sudo  sudo   status program args       setcap sudo  standard error holds
#                                        user  fails
check root-refused                  0    ""    0      1      -                  n      n     "share root's files" -- --port 8080
check root-refused-says-how         0    ""    0      1      -                  n      n     "scripts/run.sh --as-root --port 8080" -- --port 8080
check root-refused-without-args     0    ""    0      1      -                  n      n     "  scripts/run.sh --as-root" --
check sudo-as-root-is-root          0    root  0      1      -                  n      n     "share root's files" --
check root-asked                    0    ""    0      0      "--port|8080"      n      n     "Running as root" -- --as-root --port 8080
check root-asked-after-the-args     0    ""    0      0      "--port=8080"      n      n     "" -- --port=8080 --as-root
check sudo-user-high-port           0    ann   0      0      "--port|8080"      n      y     "" -- --port 8080
check sudo-user-port-80             0    ann   0      0      "--port|80"        y      y     "" -- --port 80
check sudo-user-stored-port         0    ann   0      0      ""                 y      y     "" --
check user-high-port                1000 ""    1      0      "--port=9000"      n      n     "" -- --port=9000
check user-arguments-kept-whole     1000 ""    1      0      "--port|8081|a b"  n      n     "" -- --port 8081 "a b"
check user-without-sudo-stored-port 1000 ""    1      0      ""                 n      n     "Run: sudo setcap" --
check user-with-sudo-stored-port    1000 ""    0      0      ""                 y      n     "" --

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
