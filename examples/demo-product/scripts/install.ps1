# Demo install script for Brindle Agent: speaks the setup program's script protocol and installs
# a small stand-in product under $env:BRINDLE_HOME\brindle-agent. The twin of install.sh; runs
# under Windows PowerShell 5.1 and PowerShell 7 (on Windows and elsewhere).
#
#   install.ps1 -Manifest [-Commit c] [-Branch b] [-IncludeDesktop]
#   install.ps1 -Stage <name> -NonInteractive -Json [-Commit c] [-Branch b] [-IncludeDesktop]
#
# Switches for trying the setup program's paths by hand and in tests (environment):
#   DEMO_PACE=<seconds>     pause after each output line (default 0.15)
#   DEMO_FAIL_ONCE=<stage>  that stage fails the first time it runs in this home
#   DEMO_HOLD_ONCE=<stage>  that stage waits on a child until it is stopped, the first time it runs
#                           (the script's and the child's ids go to $BRINDLE_HOME/.demo-hold-<stage>)
#   DEMO_SKIP_DESKTOP=1     the desktop stage builds nothing and reports itself skipped
#   DEMO_APP_STAY=1         the desktop app stand-in keeps running until it is stopped
#   DEMO_UPDATE_GATE=<file> the CLI stand-in's update waits until that file exists
#
# The stand-in CLI and desktop app: on Windows, programs compiled from a few lines of C# (by
# Windows PowerShell's Add-Type, or under PowerShell 7, which cannot make executables, by the
# C# compiler of the .NET Framework that every Windows has); elsewhere, shell scripts, as
# install.sh makes them.
param(
    [switch]$Manifest,
    [string]$Stage,
    [switch]$NonInteractive,
    [switch]$Json,
    [string]$Commit,
    [string]$Branch,
    [switch]$IncludeDesktop
)
$ErrorActionPreference = 'Stop'
# PowerShell 7 colours its error view even when the output is a pipe; the setup program shows
# these lines as text.
if ($PSStyle) { $PSStyle.OutputRendering = 'PlainText' }

if ($args.Count -gt 0) {
    [Console]::Error.WriteLine("unknown argument: $($args[0])")
    exit 64
}

# Windows PowerShell 5.1 runs only on Windows and has no $IsWindows.
$on_windows = ($PSVersionTable.PSEdition -ne 'Core') -or $IsWindows

function Under([string]$Base, [string[]]$Parts) {
    [System.IO.Path]::Combine([string[]](@($Base) + $Parts))
}

# New-Item -Force reports nothing when a file stands where a folder of the path should be.
function New-Folder([string]$Path) {
    [void][System.IO.Directory]::CreateDirectory($Path)
}

# Without BRINDLE_HOME: %LOCALAPPDATA%\BrindleAgent on Windows, $XDG_DATA_HOME/BrindleAgent (or
# ~/.local/share/BrindleAgent) elsewhere, as install.sh does.
$home_dir = $env:BRINDLE_HOME
if (-not $home_dir) {
    $data = [Environment]::GetFolderPath('LocalApplicationData')
    if (-not $data) {
        [Console]::Error.WriteLine('no product home: set BRINDLE_HOME')
        exit 1
    }
    $home_dir = Under $data 'BrindleAgent'
}
$root = Under $home_dir 'brindle-agent'
$pace = if ($env:DEMO_PACE) { [double]::Parse($env:DEMO_PACE, [Globalization.CultureInfo]::InvariantCulture) } else { 0.15 }

# The result frame of this stage, on one line.
function Write-Frame([bool]$Ok, [bool]$Skipped, [string]$Reason) {
    $frame = [ordered]@{
        stage = $Stage
        ok = $Ok
        skipped = $Skipped
        reason = if ($Reason) { $Reason } else { $null }
        data = [ordered]@{ root = $root }
    }
    Write-Output ($frame | ConvertTo-Json -Compress)
}

function Step([string]$Text) {
    Write-Output $Text
    Start-Sleep -Milliseconds ([int]($pace * 1000))
}

# Compiles a small C# program into an executable (Windows only). $Kind: 'ConsoleApplication' or
# 'WindowsApplication'.
function New-DemoProgram([string]$Path, [string]$Source, [string]$Kind) {
    New-Folder (Split-Path -Parent $Path)
    if ($PSVersionTable.PSEdition -ne 'Core') {
        Add-Type -TypeDefinition $Source -OutputAssembly $Path -OutputType $Kind
        return
    }
    $framework = if ([Environment]::Is64BitOperatingSystem) { 'Framework64' } else { 'Framework' }
    $csc = Under $env:WINDIR 'Microsoft.NET', $framework, 'v4.0.30319', 'csc.exe'
    if (-not (Test-Path -LiteralPath $csc)) { throw "no C# compiler at $csc" }
    $file = [System.IO.Path]::ChangeExtension($Path, '.cs')
    Set-Content -LiteralPath $file -Value $Source -Encoding UTF8
    $target = if ($Kind -eq 'WindowsApplication') { '/target:winexe' } else { '/target:exe' }
    $out = & $csc /nologo $target "/out:$Path" $file 2>&1
    $code = $LASTEXITCODE
    Remove-Item -LiteralPath $file -Force
    if ($code -ne 0) { throw "csc.exe failed (exit $code): $($out -join ' ')" }
}

# Writes an executable shell script (systems other than Windows).
function New-DemoScript([string]$Path, [string]$Text) {
    New-Folder (Split-Path -Parent $Path)
    [System.IO.File]::WriteAllText($Path, $Text.Replace("`r`n", "`n"))
    & chmod +x $Path
    if ($LASTEXITCODE -ne 0) { throw "chmod +x $Path failed (exit $LASTEXITCODE)" }
}

# The fault switches act once per home: a file remembers that they did.
function Test-Once([string]$Switch, [string]$Kind) {
    if ($Switch -ne $Stage) { return $false }
    $mark = Under $home_dir ".demo-$Kind-$Stage"
    if (Test-Path -LiteralPath $mark) { return $false }
    New-Folder $home_dir
    New-Item -ItemType File -Force -Path $mark | Out-Null
    return $true
}

# A child that sleeps until it is stopped, holding this script's output streams.
function Start-Sleeper {
    if ($on_windows) {
        $host_exe = (Get-Process -Id $PID).Path
        return Start-Process -FilePath $host_exe -ArgumentList '-NoProfile', '-Command', 'Start-Sleep -Seconds 600' -NoNewWindow -PassThru
    }
    return Start-Process -FilePath 'sleep' -ArgumentList '600' -NoNewWindow -PassThru
}

function Install-Cli {
    New-Folder (Under $home_dir 'logs')
    if (-not $on_windows) {
        New-DemoScript (Under $root 'venv', 'bin', 'brindle-agent') @'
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
'@
        return Under $root 'venv'
    }
    # Stand-in product CLI: "update" and "desktop --build-only" succeed after a little output.
    New-DemoProgram (Under $root 'venv', 'Scripts', 'brindle-agent.exe') @'
using System;
using System.IO;
using System.Threading;
public static class BrindleAgentDemoCli {
    public static int Main(string[] args) {
        string command = args.Length > 0 ? args[0] : "";
        if (command == "update") {
            string branch = "?";
            for (int i = 0; i + 1 < args.Length; i++) if (args[i] == "--branch") branch = args[i + 1];
            Console.WriteLine("Updating Brindle Agent (branch " + branch + ")");
            // DEMO_UPDATE_GATE=<file>: the update waits until that file exists.
            string gate = Environment.GetEnvironmentVariable("DEMO_UPDATE_GATE");
            if (!string.IsNullOrEmpty(gate)) while (!File.Exists(gate)) Thread.Sleep(50);
            Thread.Sleep(300);
            Console.WriteLine("Already up to date.");
        } else if (command == "desktop") {
            Console.WriteLine("Building desktop app");
            Thread.Sleep(300);
            Console.WriteLine("Desktop app built.");
        } else {
            Console.WriteLine("brindle-agent demo CLI");
        }
        return 0;
    }
}
'@ 'ConsoleApplication'
    return Under $root 'venv'
}

function Install-Desktop {
    $build = if ($on_windows) { 'win-unpacked' } else { 'linux-unpacked' }
    $app = Under $root 'apps', 'desktop', 'release', $build
    New-Folder (Under $app 'resources')
    Step 'Building desktop app'
    New-Item -ItemType File -Force -Path (Under $app 'resources', 'app.asar') | Out-Null
    if (-not $on_windows) {
        New-DemoScript (Under $app 'BrindleAgent') @'
#!/bin/sh
# Stand-in desktop app: records that it was launched.
date > "$(dirname "$0")/launched"
if [ "${DEMO_APP_STAY:-}" = 1 ]; then echo $$ > "$(dirname "$0")/running.pid"; exec sleep 600; fi
'@
        return
    }
    # Stand-in desktop app: records that it was launched.
    New-DemoProgram (Under $app 'BrindleAgent.exe') @'
using System;
using System.Diagnostics;
using System.IO;
using System.Threading;
public static class BrindleAgentDemoDesktop {
    public static void Main() {
        string dir = AppDomain.CurrentDomain.BaseDirectory;
        File.WriteAllText(Path.Combine(dir, "launched"), DateTime.Now.ToString("u") + Environment.NewLine);
        if (Environment.GetEnvironmentVariable("DEMO_APP_STAY") == "1") {
            File.WriteAllText(Path.Combine(dir, "running.pid"), Process.GetCurrentProcess().Id + Environment.NewLine);
            Thread.Sleep(600000);
        }
    }
}
'@ 'WindowsApplication'
}

if ($Manifest) {
    $b = if ($Branch) { $Branch } else { 'none' }
    $c = if ($Commit) { $Commit } else { 'none' }
    Write-Output "Brindle Agent demo installer (branch $b, commit $c)"
    Write-Output ('{"protocolVersion":1,"stages":[' +
        '{"name":"prereqs","title":"Checking your machine","category":"system","needs_user_input":false},' +
        '{"name":"python","title":"Python runtime","category":"runtime","needs_user_input":false},' +
        '{"name":"agent","title":"Brindle Agent CLI","category":"agent","needs_user_input":false},' +
        '{"name":"desktop","title":"Desktop app","category":"desktop","needs_user_input":false},' +
        '{"name":"shortcuts","title":"Shortcuts","category":"system","needs_user_input":false}]}')
    exit 0
}

if (-not $Stage) {
    [Console]::Error.WriteLine('nothing to do: pass -Manifest or -Stage')
    exit 64
}

# Every stage ends with its frame: a step that fails ends the stage with a failed frame and the
# step's error as the reason.
$code = 0
try {
    if (Test-Once $env:DEMO_FAIL_ONCE 'failed') {
        [Console]::Error.WriteLine("Simulated fault in $Stage")
        Write-Frame $false $false "demo fault: $Stage failed on purpose"
        $code = 1
    } else {
        if (Test-Once $env:DEMO_HOLD_ONCE 'held') {
            Write-Output "Waiting in $Stage until stopped"
            $child = Start-Sleeper
            Set-Content -LiteralPath (Under $home_dir ".demo-hold-$Stage") -Value "$PID $($child.Id)"
            $child.WaitForExit()
        }
        switch ($Stage) {
            'prereqs' {
                Step "Checking disk space in $home_dir"
                Step 'Checking network access'
                [Console]::Error.WriteLine('no proxy configured')
                Write-Frame $true $false
            }
            'python' {
                $bin = if ($on_windows) { 'Scripts' } else { 'bin' }
                New-Folder (Under $root 'venv', $bin)
                foreach ($pkg in 'pip', 'setuptools', 'wheel', 'httpx', 'pydantic', 'rich', 'typer') { Step "Collecting $pkg" }
                Step 'Successfully installed 7 packages'
                Write-Frame $true $false
            }
            'agent' {
                $venv = Install-Cli
                Step "Installed brindle-agent into $venv"
                Write-Frame $true $false
            }
            'desktop' {
                if (-not $IncludeDesktop) {
                    Write-Frame $true $true 'desktop not requested'
                } elseif ($env:DEMO_SKIP_DESKTOP -eq '1') {
                    Write-Frame $true $true 'desktop skipped by DEMO_SKIP_DESKTOP'
                } else {
                    Install-Desktop
                    Step 'Desktop app ready'
                    Write-Frame $true $false
                }
            }
            'shortcuts' {
                Step 'Nothing to add on this system'
                Write-Frame $true $true 'no shortcuts on this platform'
            }
            default {
                Write-Frame $false $false "unknown stage: $Stage"
                $code = 1
            }
        }
    }
} catch {
    # The cause itself, not PowerShell's wrapper of a failed .NET call around it.
    $e = $_.Exception
    while ($e.InnerException) { $e = $e.InnerException }
    [Console]::Error.WriteLine("$Stage failed: $($e.Message)")
    Write-Frame $false $false "$Stage failed: $($e.Message)"
    $code = 1
}
exit $code
