#!/bin/sh
# Demo install script for Brindle Agent: speaks the setup program's script protocol and installs
# a small stand-in product under $BRINDLE_HOME/brindle-agent.
#
#   install.sh -Manifest [-Commit c] [-Branch b] [-IncludeDesktop]
#   install.sh -Stage <name> -NonInteractive -Json [-Commit c] [-Branch b] [-IncludeDesktop]
set -eu

mode= stage= desktop=0 commit= branch=
while [ $# -gt 0 ]; do
  case "$1" in
    -Manifest) mode=manifest ;;
    -Stage) mode=stage; stage=$2; shift ;;
    -Commit) commit=$2; shift ;;
    -Branch) branch=$2; shift ;;
    -IncludeDesktop) desktop=1 ;;
    -NonInteractive|-Json) ;;
    *) echo "unknown argument: $1" >&2; exit 64 ;;
  esac
  shift
done

home=${BRINDLE_HOME:-${XDG_DATA_HOME:-$HOME/.local/share}/BrindleAgent}
root=$home/brindle-agent
pace=${DEMO_PACE:-0.15}

json_escape() { printf '%s' "$1" | sed 's/\\/\\\\/g; s/"/\\"/g'; }
frame() { # ok skipped reason
  reason=null
  [ -n "${3:-}" ] && reason="\"$(json_escape "$3")\""
  printf '{"stage":"%s","ok":%s,"skipped":%s,"reason":%s,"data":{"root":"%s"}}\n' \
    "$stage" "$1" "$2" "$reason" "$(json_escape "$root")"
}
step() { echo "$*"; sleep "$pace"; }

if [ "$mode" = manifest ]; then
  echo "Brindle Agent demo installer (branch ${branch:-none}, commit ${commit:-none})"
  printf '{"protocolVersion":1,"stages":['
  printf '{"name":"prereqs","title":"Checking your machine","category":"system","needs_user_input":false},'
  printf '{"name":"python","title":"Python runtime","category":"runtime","needs_user_input":false},'
  printf '{"name":"agent","title":"Brindle Agent CLI","category":"agent","needs_user_input":false},'
  printf '{"name":"desktop","title":"Desktop app","category":"desktop","needs_user_input":false},'
  printf '{"name":"shortcuts","title":"Shortcuts","category":"system","needs_user_input":false}]}\n'
  exit 0
fi

[ "$mode" = stage ] || { echo "nothing to do: pass -Manifest or -Stage" >&2; exit 64; }

case "$stage" in
  prereqs)
    step "Checking disk space in $home"
    step "Checking network access"
    echo "no proxy configured" >&2
    frame true false ;;
  python)
    mkdir -p "$root/venv/bin"
    for pkg in pip setuptools wheel httpx pydantic rich typer; do step "Collecting $pkg"; done
    step "Successfully installed 7 packages"
    frame true false ;;
  agent)
    mkdir -p "$root/venv/bin" "$home/logs"
    cat > "$root/venv/bin/brindle-agent" <<'CLI'
#!/bin/sh
# Stand-in product CLI: "update" and "desktop --build-only" succeed after a little output.
case "${1:-}" in
  update) echo "Updating Brindle Agent (branch ${6:-?})"; sleep 0.3; echo "Already up to date." ;;
  desktop) echo "Building desktop app"; sleep 0.3; echo "Desktop app built." ;;
  *) echo "brindle-agent demo CLI" ;;
esac
CLI
    chmod +x "$root/venv/bin/brindle-agent"
    step "Installed brindle-agent into $root/venv"
    frame true false ;;
  desktop)
    if [ "$desktop" = 0 ]; then frame true true "desktop not requested"; exit 0; fi
    app=$root/apps/desktop/release/linux-unpacked
    mkdir -p "$app/resources"
    step "Building desktop app"
    : > "$app/resources/app.asar"
    cat > "$app/BrindleAgent" <<'APP'
#!/bin/sh
# Stand-in desktop app: records that it was launched.
date > "$(dirname "$0")/launched"
APP
    chmod +x "$app/BrindleAgent"
    step "Desktop app ready"
    frame true false ;;
  shortcuts)
    step "Nothing to add on this system"
    frame true true "no shortcuts on this platform" ;;
  *)
    frame false false "unknown stage: $stage"
    exit 1 ;;
esac
