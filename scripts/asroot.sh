# Running a command as root, sourced by the scripts that need it: directly when
# this shell is root, through sudo where that works without a password (never
# asking for one), and otherwise saying what to run by hand.

# find_root: sets as_root to the words that run a command as root here (none, or
# sudo); false when there are none.
find_root() {
  if [ "$(id -u)" -eq 0 ]; then
    as_root=()
  elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    as_root=(sudo)
  else
    return 1
  fi
}

# root_needed REASON COMMAND...: on standard error, why root is needed and the
# command to run with sudo.
root_needed() {
  local reason=$1
  shift
  echo "$reason" >&2
  echo "Run: sudo$(printf ' %q' "$@")" >&2
}

# run_as_root REASON COMMAND...: runs COMMAND as root and gives its status; where
# that cannot be done, says REASON and what to run, and gives 1.
run_as_root() {
  local reason=$1
  shift
  if ! find_root; then
    root_needed "$reason" "$@"
    return 1
  fi
  "${as_root[@]}" "$@"
}
