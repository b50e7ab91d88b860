#!/usr/bin/env python3
"""Whole user journeys through the real setup program in a real window: the demo product's install
script, a fresh product home each, the page driven over WebDriver the way a person clicks through
it, and the outcome checked on screen, on disk and in the process table. Screenshots of each
screen go to the artefact folder.

Usage: journeys.py <journey> --exe <brindle-setup> --x11-close <helper> --product <demo product>
                   --artefacts <dir>
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from webdriver import Driver, WebDriverError, alive, tagged_processes  # noqa: E402


class JourneyFailed(Exception):
    pass


# Records what the page shows as it changes, so a state that lasts a few frames is not missed
# between two polls: each stage's states in order, the output lines that were on screen, the
# progress percentages.
RECORDER = r"""
if (!window.__journey) {
  const seen = { stages: {}, order: [], lines: [], percents: [] };
  const lines = new Set();
  const scan = () => {
    for (const li of document.querySelectorAll('li.stage')) {
      const m = /stage--(\w+)/.exec(li.className);
      if (!(li.dataset.stage in seen.stages)) seen.order.push(li.dataset.stage);
      const list = (seen.stages[li.dataset.stage] ??= []);
      if (m && list[list.length - 1] !== m[1]) list.push(m[1]);
    }
    for (const row of document.querySelectorAll('.log-list > *')) {
      const t = row.textContent;
      if (t && !lines.has(t)) { lines.add(t); seen.lines.push(t); }
    }
    const p = document.querySelector('.percent')?.textContent;
    if (p && seen.percents[seen.percents.length - 1] !== p) seen.percents.push(p);
  };
  new MutationObserver(scan).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  scan();
  window.__journey = seen;
}
"""

SNAPSHOT = r"""
const q = (s) => document.querySelector(s);
const screen = q('.screen--progress') ? 'progress' : q('.screen--failure') ? 'failure'
  : document.body.innerText.includes('Brindle Agent is ready') ? 'success'
  : document.body.innerText.includes('BRINDLE AGENT') ? 'welcome' : 'none';
const stages = {};
for (const li of document.querySelectorAll('li.stage')) stages[li.dataset.stage] = (/stage--(\w+)/.exec(li.className) || [])[1];
return { screen, text: document.body.innerText, stages, seen: window.__journey || null };
"""


def fail(message):
    raise JourneyFailed(message)


def check(condition, message):
    if not condition:
        fail(message)


class Run:
    """One start of the program through a WebDriver session."""

    def __init__(self, journey, args, env):
        self.journey = journey
        self.exit_file = journey.work / f"exit-{len(journey.runs)}"
        env = dict(env, JOURNEY_EXIT_FILE=str(self.exit_file))
        self.driver = Driver(env)
        self.driver.start(str(journey.wrapper), args)
        self.record()

    def record(self):
        self.driver.execute(RECORDER)

    def snapshot(self):
        return self.driver.execute(SNAPSHOT)

    def wait(self, what, predicate, timeout=30):
        """Polls the page until `predicate(snapshot)` holds; returns that snapshot."""
        deadline = time.monotonic() + timeout
        snap = None
        while time.monotonic() < deadline:
            try:
                snap = self.snapshot()
            except (OSError, WebDriverError) as e:
                snap = {"error": str(e)}
            else:
                if predicate(snap):
                    return snap
            if self.exit_code(0) is not None:
                fail(f"the program ended (exit {self.exit_code(0)}) while waiting for {what}")
            time.sleep(0.05)
        self.journey.shot(f"timeout")
        fail(f"timed out waiting for {what}; the page: {json.dumps(snap)[:2000]}")

    def button(self, label):
        xpath = f"//button[normalize-space(.)='{label}' or .//span[normalize-space(.)='{label}']]"
        element = self.driver.find("xpath", xpath)
        check(element is not None, f"no button '{label}' on screen")
        return element

    def click(self, label):
        self.driver.click(self.button(label))

    def open_details(self):
        """Opens the live output unless it is open, or the screen has moved on meanwhile."""
        try:
            element = self.driver.find("xpath", "//button[contains(@class,'details-toggle')][@aria-expanded='false']")
            if element:
                self.driver.click(element)
        except WebDriverError as e:
            if e.error not in ("stale element reference", "no such element"):
                raise

    def painted(self):
        """Returns once the page has painted its current state, its entry transitions finished."""
        self.driver.execute_async(
            "const done = arguments[arguments.length - 1];"
            "const ending = document.getAnimations()"
            "  .filter((a) => a.effect && a.effect.getComputedTiming().iterations !== Infinity);"
            "Promise.all(ending.map((a) => a.finished.catch(() => null)))"
            "  .then(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));")

    def exit_code(self, timeout=20):
        deadline = time.monotonic() + timeout
        while True:
            try:
                return int(self.exit_file.read_text())
            except (OSError, ValueError):
                if time.monotonic() >= deadline:
                    return None
                time.sleep(0.05)

    def pid(self):
        """The program's own process."""
        exe = os.path.realpath(self.journey.exe)
        for p in tagged_processes(self.journey.tag):
            try:
                if os.readlink(f"/proc/{p}/exe") == exe:
                    return p
            except OSError:
                pass
        return None


class Journey:
    def __init__(self, opts):
        self.name = opts.journey
        self.exe = opts.exe
        self.x11_close = opts.x11_close
        self.product = opts.product
        self.artefacts = Path(opts.artefacts)
        self.artefacts.mkdir(parents=True, exist_ok=True)
        for old in [*self.artefacts.glob(f"{self.name}-*.png"), self.artefacts / f"{self.name}.log"]:
            old.unlink(missing_ok=True)
        self.runs = []
        self.xvfb = None
        self.ensure_display()
        self.work = Path(tempfile.mkdtemp(prefix=f"journey-{self.name}-"))
        self.home = self.work / "home"
        self.tag = f"BRINDLE_JOURNEY={self.work}"
        self.wrapper = self.work / "run.sh"
        # The driver starts this in place of the program, so the journey learns its exit code.
        self.wrapper.write_text('#!/bin/sh\n"$JOURNEY_EXE" "$@"\necho $? >"$JOURNEY_EXIT_FILE"\n')
        self.wrapper.chmod(0o755)

    def ensure_display(self):
        def usable():
            return subprocess.run(["xdpyinfo"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
        if os.environ.get("DISPLAY") and usable():
            return
        for n in range(211, 260):
            if Path(f"/tmp/.X11-unix/X{n}").exists() or Path(f"/tmp/.X{n}-lock").exists():
                continue
            self.xvfb = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.environ["DISPLAY"] = f":{n}"
            for _ in range(50):
                if usable():
                    return
                time.sleep(0.1)
            self.xvfb.terminate()
            self.xvfb.wait()
        fail("could not start Xvfb")

    def start(self, *args, **extra):
        env = dict(os.environ, BRINDLE_HOME=str(self.home), BRINDLE_SETUP_DEV_REPO_ROOT=self.product,
                   BRINDLE_ALLOW_AUTOMATION="1", BRINDLE_BOOTSTRAP_LOG="debug", DEMO_PACE="0.1",
                   JOURNEY_EXE=self.exe, BRINDLE_JOURNEY=str(self.work), **extra)
        run = Run(self, list(args), env)
        self.runs.append(run)
        return run

    def window(self):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Brindle Agent Setup$"],
                             capture_output=True, text=True).stdout.split()
        return out[-1] if out else None

    def shot(self, screen):
        wid = self.window()
        if wid:
            subprocess.run(["import", "-window", wid, str(self.artefacts / f"{self.name}-{screen}.png")],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def close_window(self):
        wid = self.window()
        check(wid is not None, "no window to close")
        subprocess.run([self.x11_close, wid], check=True)

    def log(self):
        try:
            return (self.home / "logs" / "bootstrap-installer.log").read_text()
        except OSError:
            return ""

    def leftovers(self):
        drivers = {r.driver.proc.pid for r in self.runs}
        return tagged_processes(self.tag, exclude=drivers | {os.getpid()})

    def cleanup(self, failed):
        for run in self.runs:
            run.driver.close()
        for p in self.leftovers():
            try:
                os.kill(p, signal.SIGKILL)
            except OSError:
                pass
        if self.xvfb:
            self.xvfb.terminate()  # not killed: it removes its lock file on the way out
            self.xvfb.wait()
        if failed:
            log = self.log()
            (self.artefacts / f"{self.name}.log").write_text(log)
            print("--- last log lines ---\n" + "\n".join(log.splitlines()[-40:]), file=sys.stderr)
        shutil.rmtree(self.work, ignore_errors=True)


def hold_pids(j, stage):
    """The ids of the demo script's held stage and of the child it waits on, once it holds."""
    path = j.home / f".demo-hold-{stage}"
    return [int(p) for p in path.read_text().split()] if path.exists() and path.read_text().strip() else None


def wait_for(what, predicate, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    fail(f"timed out waiting for {what}")


def ended_with_zero(run, what):
    code = run.exit_code()
    check(code == 0, f"{what}: exit code {code}")


def welcome(run):
    return run.wait("the welcome screen", lambda s: s.get("screen") == "welcome" and "INSTALL" in s["text"])


def install_until(run, screen):
    """Install on the welcome screen, the live output opened, until the run reaches `screen`."""
    run.click("Install")
    run.wait("the progress screen", lambda s: s.get("screen") == "progress")
    run.open_details()
    return run.wait(f"the {screen} screen", lambda s: s.get("screen") == screen)


# --- the journeys ------------------------------------------------------------------------------

def dark_theme(j):
    """The environment of a desktop whose GTK theme prefers dark."""
    config = j.work / "dark-config" / "gtk-3.0"
    config.mkdir(parents=True)
    (config / "settings.ini").write_text("[Settings]\ngtk-application-prefer-dark-theme=1\n")
    return {"XDG_CONFIG_HOME": str(config.parent)}


def install_happy(j, dark=False):
    extra = {"DEMO_APP_STAY": "1"}
    if dark:
        extra.update(dark_theme(j))
    run = j.start(**extra)
    welcome(run)
    run.painted()
    j.shot("welcome")

    run.click("Install")
    run.wait("the progress screen", lambda s: s.get("screen") == "progress")
    run.open_details()
    run.wait("a stage running", lambda s: "running" in s["stages"].values())
    run.painted()
    j.shot("progress")
    snap = run.wait("the success screen", lambda s: s.get("screen") == "success")
    run.painted()
    j.shot("success")

    seen = snap["seen"]
    names = seen["order"]
    check(names == ["prereqs", "python", "agent", "desktop", "shortcuts"], f"stages shown: {names}")
    # The last stage's end and the completion may land in one frame, which then shows the finish
    # screen at once: that stage need only be seen running.
    for name, states in seen["stages"].items():
        done = "skipped" if name == "shortcuts" else "succeeded"
        shown = [state for state in states if state != "pending"]
        check(shown in (["running", done], ["running"] if name == names[-1] else None),
              f"stage {name} went through {states}")
    percents = [int(p.rstrip("%")) for p in seen["percents"]]
    check(percents == sorted(percents) and {20, 40, 60, 80} <= set(percents),
          f"progress shown: {seen['percents']}")
    for line in ["Checking network access", "Collecting httpx", "Desktop app ready"]:
        check(line in seen["lines"], f"output line '{line}' never shown; shown: {seen['lines']}")

    run.click("Launch")
    ended_with_zero(run, "after Launch")
    app = j.home / "brindle-agent/apps/desktop/release/linux-unpacked"
    pid = int(wait_for("the desktop app to start", lambda: (app / "running.pid").exists() and (app / "running.pid").read_text()))
    check(alive(pid), "the desktop app is not running after the setup program ended")
    os.kill(pid, signal.SIGTERM)

    marker = json.loads((j.home / "brindle-agent/.brindle-bootstrap-complete").read_text())
    check(marker.get("schemaVersion") == 1, f"completion marker: {marker}")
    check(os.access(j.home / "brindle-setup", os.X_OK), "no staged updater in the home")
    log = j.log()
    for record in ["bootstrap complete", "launching Brindle Agent desktop"]:
        check(record in log, f"no '{record}' in the log")


def install_fails_once(j):
    run = j.start(DEMO_FAIL_ONCE="python")
    welcome(run)
    snap = install_until(run, "failure")
    run.painted()
    j.shot("failure")
    check("INSTALL DIDN’T FINISH" in snap["text"].upper(), "no failure title")
    check("demo fault: python failed on purpose" in snap["text"], "the failure's reason is not shown")
    check(f"Log: {j.home}/logs/bootstrap-installer.log" in snap["text"], "the log path is not shown")
    # The failure screen opens the output itself; its rows are laid out in a later frame than the
    # screen that the snapshot above first saw.
    run.wait("the stage's own output on the failure screen",
             lambda s: "Simulated fault in python" in s["seen"]["lines"], timeout=10)

    run.click("Retry install")
    run.wait("the success screen after Retry", lambda s: s.get("screen") == "success")
    j.close_window()
    ended_with_zero(run, "after closing")


# Whether each of these is shown whole: not squeezed, inside its ancestors, inside the window.
WHOLE = r"""
const out = {};
for (const sel of arguments[0]) {
  const el = document.querySelector(sel);
  if (!el) { out[sel] = 'missing'; continue; }
  const r = el.getBoundingClientRect();
  let ok = r.height >= 1 && r.top >= -0.5 && r.bottom <= innerHeight + 0.5;
  for (let a = el.parentElement; a && a !== document.body; a = a.parentElement) {
    const c = a.getBoundingClientRect();
    if (r.top < c.top - 0.5 || r.bottom > c.bottom + 0.5) ok = false;
  }
  out[sel] = ok ? 'whole' : `${r.top}..${r.bottom} of ${innerHeight}`;
}
return out;
"""


def failure_min_size(j, dark=False):
    """The failure screen at the window's minimum size with the output open: the reason whole;
    and an opener that fails says so beside Open logs."""
    bin_dir = j.work / "bin"
    bin_dir.mkdir()
    opener = bin_dir / "xdg-open"
    opener.write_text('#!/bin/sh\necho "xdg-open: no method available for opening \'$1\'" >&2\nexit 3\n')
    opener.chmod(0o755)
    extra = {"DEMO_FAIL_ONCE": "python", "PATH": f"{bin_dir}:{os.environ['PATH']}"}
    if dark:
        extra.update(dark_theme(j))
    run = j.start(**extra)
    welcome(run)
    install_until(run, "failure")
    subprocess.run(["xdotool", "windowsize", j.window(), "720", "520"], check=True)
    run.wait("the window at 720 × 520", lambda s: run.driver.execute("return [innerWidth, innerHeight]") == [720, 520])
    run.wait("the output open", lambda s: "Hide details" in s["text"])
    run.painted()
    shown = run.driver.execute(WHOLE, [".wordmark-box h1", ".failure-text", ".retry-btn", ".log-path"])
    check(all(v == "whole" for v in shown.values()), f"not shown whole at 720 × 520: {shown}")
    j.shot("720x520")
    run.click("Open logs")
    logs = j.home / "logs"
    snap = run.wait("the opener's failure on screen", lambda s: "Couldn’t open the log folder" in s["text"])
    check(f"Couldn’t open the log folder: xdg-open: no method available for opening '{logs}'" in snap["text"],
          f"the opener's text: {snap['text']}")
    check(f"Log: {logs}/bootstrap-installer.log" in snap["text"], "the log path is gone")
    run.painted()
    j.shot("open-logs-failed")
    j.close_window()
    ended_with_zero(run, "after closing")


def install_desktop_missing(j):
    run = j.start(DEMO_SKIP_DESKTOP="1")
    welcome(run)
    snap = install_until(run, "success")
    check(snap["seen"]["stages"]["desktop"][-1] == "skipped", f"desktop stage: {snap['seen']['stages']}")
    run.click("Launch")
    release = j.home / "brindle-agent/apps/desktop/release"
    snap = run.wait("the launch failure", lambda s: "Couldn’t launch the desktop app" in s["text"])
    run.painted()
    j.shot("launch-failed")
    check(f"Couldn't find a built Brindle Agent desktop at {release}" in snap["text"], "the launch failure's text")
    # The window stays: it still answers, and the button can be pressed again.
    time.sleep(0.5)
    check(run.exit_code(0) is None, "the program ended after a failed launch")
    run.button("Launch")
    check(j.window() is not None, "the window is gone")
    j.close_window()
    ended_with_zero(run, "after closing")


def update_after_install(j):
    run = j.start()
    welcome(run)
    install_until(run, "success")
    run.click("Launch")
    ended_with_zero(run, "install, after Launch")
    launched = j.home / "brindle-agent/apps/desktop/release/linux-unpacked/launched"
    wait_for("the desktop launch", launched.exists)
    launched.unlink()

    gate = j.work / "update-gate"
    run = j.start("--update", DEMO_UPDATE_GATE=str(gate))
    snap = run.wait("the update step", lambda s: s.get("stages", {}).get("update") == "running")
    check("Updating Brindle Agent" in snap["text"], "no update title")
    claim = j.home / ".tallow-update-in-progress"
    check(claim.exists(), "no update claim while the update runs")
    check(claim.read_text().split("\n")[0] == str(run.pid()), f"the claim names {claim.read_text()!r}, not the program")
    check(snap["stages"].get("handoff") == "succeeded", f"hand-off: {snap['stages']}")
    run.open_details()
    before = ["[update] updating against branch brindleagent", "Updating Brindle Agent (branch brindleagent)"]
    run.wait("the update's first lines", lambda s: all(line in s["seen"]["lines"] for line in before))
    run.painted()
    j.shot("updating")
    # A page loaded again mid-update shows where the run stands, and the run goes on.
    run.driver.execute("location.reload()")
    run.wait("the reloaded page", lambda s: s["seen"] is None)
    run.record()
    run.wait("the reloaded page to pick up the update",
             lambda s: s["stages"] == {"handoff": "succeeded", "update": "running", "rebuild": "pending"})
    run.open_details()
    gate.touch()
    # The update ends the program itself; the recorder's last picture is the last one taken.
    seen = None
    while run.exit_code(0) is None:
        try:
            seen = run.snapshot()["seen"]
        except (OSError, WebDriverError):
            break
        time.sleep(0.02)
    ended_with_zero(run, "after the update")
    check(seen is not None, "the page was never seen during the update")
    for line in ["Already up to date.", "Desktop app built."]:
        check(line in seen["lines"], f"update line '{line}' never shown; shown: {seen['lines']}")
    check(not claim.exists(), "the claim was left behind")
    wait_for("the desktop relaunch", launched.exists)


def update_conflict(j):
    cli = j.home / "brindle-agent/venv/bin/brindle-agent"
    cli.parent.mkdir(parents=True)
    cli.write_text(f'#!/bin/sh\ntouch "{j.work}/cli-ran"\n')
    cli.chmod(0o755)
    other = subprocess.Popen(["sleep", "300"])
    try:
        claim = j.home / ".tallow-update-in-progress"
        text = f"{other.pid}\n{int(time.time()) - 5}"
        claim.write_text(text)
        run = j.start("--update")
        snap = run.wait("the conflict", lambda s: s.get("screen") == "failure")
        run.painted()
        j.shot("conflict")
        check(f"Another Brindle update is already running (PID {other.pid}, started" in snap["text"],
              f"no conflict text: {snap['text']}")
        check("UPDATE DIDN’T FINISH" in snap["text"].upper(), "no update failure title")
        check(not (j.work / "cli-ran").exists(), "the CLI was run despite the conflict")
        check(claim.read_text() == text, "the other updater's claim was touched")
        j.close_window()
        ended_with_zero(run, "after closing")
        check(claim.read_text() == text, "the other updater's claim was touched")
    finally:
        other.kill()
        other.wait()


def cancel_then_retry(j):
    run = j.start(DEMO_HOLD_ONCE="agent")
    welcome(run)
    run.click("Install")
    pids = wait_for("the agent stage to hold", lambda: hold_pids(j, "agent"))
    run.wait("the agent stage running", lambda s: s["stages"].get("agent") == "running")
    run.open_details()
    run.painted()
    j.shot("held")
    run.click("Cancel")
    snap = run.wait("the failure screen", lambda s: s.get("screen") == "failure")
    run.painted()
    j.shot("cancelled")
    check("cancelled by user" in snap["text"], "the cancel is not shown as the reason")
    check(snap["seen"]["stages"]["desktop"] == ["pending"], "a stage after the cancelled one ran")
    wait_for("the stage's processes to end", lambda: not any(alive(p) for p in pids), timeout=10)
    check('stage transition stage="agent" state=Failed' in j.log() and 'error="cancelled by user"' in j.log(),
          "the log has no stage ended by the cancel")

    run.click("Retry install")
    snap = run.wait("the success screen after Retry", lambda s: s.get("screen") == "success")
    check(j.log().count("bootstrap starting") == 2, "Retry did not start a fresh run")
    check(snap["seen"]["stages"]["agent"][-2:] == ["running", "succeeded"], f"agent after Retry: {snap['seen']['stages']}")
    j.close_window()
    ended_with_zero(run, "after closing")


def close_mid_stage(j):
    run = j.start(DEMO_HOLD_ONCE="python")
    welcome(run)
    run.click("Install")
    pids = wait_for("the python stage to hold", lambda: hold_pids(j, "python"))
    run.wait("the python stage running", lambda s: s["stages"].get("python") == "running")
    j.close_window()
    ended_with_zero(run, "after closing mid-stage")
    wait_for("the stage's processes to end", lambda: not any(alive(p) for p in pids), timeout=10)
    wait_for("no process of the program left", lambda: not j.leftovers(), timeout=10)
    last = j.log().rstrip("\n").rsplit("\n", 1)[-1]
    check('window closed mid-run; run stopped stage="python"' in last, f"the log's last record: {last}")


# The exit code of a journey that cannot run here (ctest's SKIP_RETURN_CODE).
SKIP_CODE = 77


class Skipped(Exception):
    pass


def find_pwsh(j):
    """PowerShell 7: on PATH, else where scripts/install-pwsh puts it."""
    found = shutil.which("pwsh")
    if found:
        return found
    installed = Path(j.product).resolve().parents[1] / "build" / "deps" / "pwsh" / "pwsh"
    return str(installed) if installed.exists() else None


def install_powershell(j):
    """The demo's install.ps1 run by PowerShell 7 with the command line Windows gives it: the
    program (a test build that runs the PowerShell script kind) finds pwsh where it looks for
    Windows PowerShell first, under SystemRoot."""
    pwsh = find_pwsh(j)
    if not pwsh:
        raise Skipped("PowerShell 7 (pwsh) is not installed: scripts/setup --test installs it into build/deps/pwsh")
    system_root = j.work / "Windows"
    interpreter = system_root / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe"
    interpreter.parent.mkdir(parents=True)
    interpreter.symlink_to(os.path.realpath(pwsh))
    run = j.start(SystemRoot=str(system_root))
    welcome(run)
    run.click("Install")
    run.wait("the progress screen", lambda s: s.get("screen") == "progress")
    run.open_details()
    # PowerShell takes a second or more to start, six times.
    snap = run.wait("the success screen", lambda s: s.get("screen") == "success", timeout=240)
    run.painted()
    j.shot("success")
    seen = snap["seen"]
    check(seen["order"] == ["prereqs", "python", "agent", "desktop", "shortcuts"], f"stages shown: {seen['order']}")
    script = Path(j.product) / "scripts" / "install.ps1"
    for line in [f"[bootstrap] script {script} via dev checkout", "Checking network access", "Collecting httpx",
                 f"Installed brindle-agent into {j.home}/brindle-agent/venv", "Desktop app ready"]:
        check(line in seen["lines"], f"output line '{line}' never shown; shown: {seen['lines']}")
    check(not any("\x1b" in line for line in seen["lines"]), f"escape sequences shown: {seen['lines']}")
    check(os.access(j.home / "brindle-agent/venv/bin/brindle-agent", os.X_OK), "no CLI stand-in")
    check(os.access(j.home / "brindle-agent/apps/desktop/release/linux-unpacked/BrindleAgent", os.X_OK),
          "no desktop app stand-in")
    j.close_window()
    ended_with_zero(run, "after closing")


def automation_off(j):
    """Without BRINDLE_ALLOW_AUTOMATION the window comes up as usual and no driver gets hold of it."""
    env = dict(os.environ, BRINDLE_HOME=str(j.home), JOURNEY_EXE=j.exe, BRINDLE_JOURNEY=str(j.work),
               JOURNEY_EXIT_FILE=str(j.work / "exit-off"))
    env.pop("BRINDLE_ALLOW_AUTOMATION", None)
    driver = Driver(env)
    try:
        try:
            # With automation allowed a session stands within two seconds.
            driver.start(str(j.wrapper), [], timeout=10)
            fail("a WebDriver session took hold of the window without BRINDLE_ALLOW_AUTOMATION")
        except (OSError, WebDriverError):
            pass
        wait_for("the window", j.window)
        check("automation" not in j.log(), "the log speaks of automation")
        j.close_window()
        code = wait_for("the program to end", lambda: (j.work / "exit-off").exists() and (j.work / "exit-off").read_text())
        check(code.strip() == "0", f"exit code {code.strip()} after closing")
    finally:
        driver.close()


JOURNEYS = {
    "automation_off": automation_off,
    "install_happy": install_happy,
    "install_happy_dark": lambda j: install_happy(j, dark=True),
    "install_fails_once": install_fails_once,
    "install_desktop_missing": install_desktop_missing,
    "failure_min_size": failure_min_size,
    "failure_min_size_dark": lambda j: failure_min_size(j, dark=True),
    "update_after_install": update_after_install,
    "update_conflict": update_conflict,
    "cancel_then_retry": cancel_then_retry,
    "close_mid_stage": close_mid_stage,
    "install_powershell": install_powershell,
}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("journey", choices=sorted(JOURNEYS))
    ap.add_argument("--exe", required=True)
    ap.add_argument("--x11-close", required=True)
    ap.add_argument("--product", required=True)
    ap.add_argument("--artefacts", required=True)
    opts = ap.parse_args()
    started = time.monotonic()
    j = Journey(opts)
    failed = True
    skipped = None
    try:
        JOURNEYS[opts.journey](j)
        failed = False
    except Skipped as e:
        failed, skipped = False, str(e)
    except JourneyFailed as e:
        print(f"FAIL {opts.journey}: {e}", file=sys.stderr)
    finally:
        j.cleanup(failed)
    if failed:
        return 1
    if skipped:
        print(f"SKIP {opts.journey}: {skipped}")
        return SKIP_CODE
    print(f"journey {opts.journey} passed in {time.monotonic() - started:.1f}s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
