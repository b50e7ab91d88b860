# Demo install script for Brindle Agent: speaks the setup program's script protocol and installs
# a small stand-in product under $env:BRINDLE_HOME\brindle-agent. The twin of install.sh.
#
#   install.ps1 -Manifest [-Commit c] [-Branch b] [-IncludeDesktop]
#   install.ps1 -Stage <name> -NonInteractive -Json [-Commit c] [-Branch b] [-IncludeDesktop]
#
# The stand-in CLI (venv\Scripts\brindle-agent.exe) and desktop app
# (apps\desktop\release\win-unpacked\BrindleAgent.exe) are compiled here from a few lines of C#
# by Windows PowerShell's Add-Type.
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

if ($args.Count -gt 0) {
    [Console]::Error.WriteLine("unknown argument: $($args[0])")
    exit 64
}

$home_dir = if ($env:BRINDLE_HOME) { $env:BRINDLE_HOME } else { Join-Path $env:LOCALAPPDATA 'BrindleAgent' }
$root = Join-Path $home_dir 'brindle-agent'
$pace = if ($env:DEMO_PACE) { [double]$env:DEMO_PACE } else { 0.15 }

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

# Compiles a small C# program into an executable.
function New-DemoProgram([string]$Path, [string]$Source, [string]$Kind) {
    New-Item -ItemType Directory -Force -Path (Split-Path -Parent $Path) | Out-Null
    Add-Type -TypeDefinition $Source -OutputAssembly $Path -OutputType $Kind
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

switch ($Stage) {
    'prereqs' {
        Step "Checking disk space in $home_dir"
        Step 'Checking network access'
        [Console]::Error.WriteLine('no proxy configured')
        Write-Frame $true $false
    }
    'python' {
        New-Item -ItemType Directory -Force -Path (Join-Path $root 'venv\Scripts') | Out-Null
        foreach ($pkg in 'pip', 'setuptools', 'wheel', 'httpx', 'pydantic', 'rich', 'typer') { Step "Collecting $pkg" }
        Step 'Successfully installed 7 packages'
        Write-Frame $true $false
    }
    'agent' {
        New-Item -ItemType Directory -Force -Path (Join-Path $home_dir 'logs') | Out-Null
        # Stand-in product CLI: "update" and "desktop --build-only" succeed after a little output.
        New-DemoProgram (Join-Path $root 'venv\Scripts\brindle-agent.exe') @'
using System;
using System.Threading;
public static class BrindleAgentDemoCli {
    public static int Main(string[] args) {
        string command = args.Length > 0 ? args[0] : "";
        if (command == "update") {
            string branch = "?";
            for (int i = 0; i + 1 < args.Length; i++) if (args[i] == "--branch") branch = args[i + 1];
            Console.WriteLine("Updating Brindle Agent (branch " + branch + ")");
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
        Step "Installed brindle-agent into $root\venv"
        Write-Frame $true $false
    }
    'desktop' {
        if (-not $IncludeDesktop) {
            Write-Frame $true $true 'desktop not requested'
            exit 0
        }
        $app = Join-Path $root 'apps\desktop\release\win-unpacked'
        New-Item -ItemType Directory -Force -Path (Join-Path $app 'resources') | Out-Null
        Step 'Building desktop app'
        New-Item -ItemType File -Force -Path (Join-Path $app 'resources\app.asar') | Out-Null
        # Stand-in desktop app: records that it was launched.
        New-DemoProgram (Join-Path $app 'BrindleAgent.exe') @'
using System;
using System.IO;
public static class BrindleAgentDemoDesktop {
    public static void Main() {
        string launched = Path.Combine(AppDomain.CurrentDomain.BaseDirectory, "launched");
        File.WriteAllText(launched, DateTime.Now.ToString("u") + Environment.NewLine);
    }
}
'@ 'WindowsApplication'
        Step 'Desktop app ready'
        Write-Frame $true $false
    }
    'shortcuts' {
        Step 'Nothing to add on this system'
        Write-Frame $true $true 'no shortcuts on this platform'
    }
    default {
        Write-Frame $false $false "unknown stage: $Stage"
        exit 1
    }
}
exit 0
