#!/bin/sh
# Demo install script for Brindle Agent: speaks the setup program's script protocol and installs
# a small stand-in product under $BRINDLE_HOME/brindle-agent.
#
#   install.sh -Manifest [-Commit c] [-Branch b] [-IncludeDesktop]
#   install.sh -Stage <name> -NonInteractive -Json [-Commit c] [-Branch b] [-IncludeDesktop]
#
# Switches for trying the setup program's paths by hand and in tests (environment):
#   DEMO_PACE=<seconds>     pause after each output line (default 0.15)
#   DEMO_FAIL_ONCE=<stage>  that stage fails the first time it runs in this home
#   DEMO_HOLD_ONCE=<stage>  that stage waits on a child until it is stopped, the first time it runs
#                           (the script's and the child's ids go to $BRINDLE_HOME/.demo-hold-<stage>)
#   DEMO_SKIP_DESKTOP=1     the desktop stage builds nothing and reports itself skipped
#   DEMO_APP_STAY=1         the desktop app stand-in keeps running until it is stopped
#   DEMO_UPDATE_GATE=<file> the CLI stand-in's update waits until that file exists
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

# The fault switches act once per home: a file remembers that they did.
once() { # switch-value
  [ "$1" = "$stage" ] && [ ! -e "$home/.demo-$2-$stage" ] && mkdir -p "$home" && : > "$home/.demo-$2-$stage"
}
if once "${DEMO_FAIL_ONCE:-}" failed; then
  echo "Simulated fault in $stage" >&2
  frame false false "demo fault: $stage failed on purpose"
  exit 1
fi
if once "${DEMO_HOLD_ONCE:-}" held; then
  echo "Waiting in $stage until stopped"
  sleep 600 &
  echo "$$ $!" > "$home/.demo-hold-$stage"
  wait
fi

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
  update)
    echo "Updating Brindle Agent (branch ${6:-?})"
    # DEMO_UPDATE_GATE=<file>: the update waits until that file exists.
    if [ -n "${DEMO_UPDATE_GATE:-}" ]; then while [ ! -e "$DEMO_UPDATE_GATE" ]; do sleep 0.05; done; fi
    sleep 0.3; echo "Already up to date." ;;
  desktop) echo "Building desktop app"; sleep 0.3; echo "Desktop app built." ;;
  *) echo "brindle-agent demo CLI" ;;
esac
CLI
    chmod +x "$root/venv/bin/brindle-agent"
    step "Installed brindle-agent into $root/venv"
    frame true false ;;
  desktop)
    if [ "$desktop" = 0 ]; then frame true true "desktop not requested"; exit 0; fi
    if [ "${DEMO_SKIP_DESKTOP:-}" = 1 ]; then frame true true "desktop skipped by DEMO_SKIP_DESKTOP"; exit 0; fi
    app=$root/apps/desktop/release/linux-unpacked
    mkdir -p "$app/resources"
    step "Building desktop app"
    : > "$app/resources/app.asar"
    cat > "$app/BrindleAgent" <<'APP'
#!/bin/sh
# Stand-in desktop app: records that it was launched.
date > "$(dirname "$0")/launched"
if [ "${DEMO_APP_STAY:-}" = 1 ]; then echo $$ > "$(dirname "$0")/running.pid"; exec sleep 600; fi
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
