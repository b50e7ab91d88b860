import { Check, ChevronRight, CircleAlert, FileText, RefreshCw, X } from 'lucide-preact';
import { app } from '../app';
import { stageTimeLabel } from '../model/labels';
import { failureFallback, failureTitle } from '../model/texts';
import type { StageView } from '../model/types';
import { BracketButton } from './BracketButton';
import { FOCUS_DEFAULT, useFocusDefaultOnMount } from './focus';
import { LogPanel } from './LogPanel';
import { ProgressBar } from './ProgressBar';
import { Spinner } from './Spinner';
import { Wordmark } from './Wordmark';

export function Welcome() {
  return (
    <section class="screen screen--center">
      <Wordmark text="BRINDLE AGENT" min={2.5} max={6} />
      <p class="lead">The agent that grows with you. We’ll set things up in the background — takes a few minutes.</p>
      <BracketButton label="Install" onClick={app.startInstall} autoFocus />
    </section>
  );
}

function StageTime({ stage }: { stage: StageView }) {
  // Only a running stage reads the clock, so the once-a-second tick re-renders that row alone.
  const now = stage.state === 'running' ? app.now.value : 0;
  const label = stageTimeLabel(stage, Math.max(now, stage.startedAt ?? 0));
  return <span class="stage-time">{label ?? ''}</span>;
}

// The marks are pictures of the state; the words are there for assistive technology.
function StageMark({ state }: { state: StageView['state'] }) {
  if (state === 'succeeded') return <Check class="mark mark--ok" size={16} aria-hidden="true" />;
  if (state === 'skipped') return <Check class="mark mark--skipped" size={16} aria-hidden="true" />;
  if (state === 'failed') return <X class="mark mark--failed" size={16} aria-hidden="true" />;
  return null;
}

const STATE_WORDS = { running: 'running', succeeded: 'done', skipped: 'skipped', failed: 'failed' } as const;

function StageRow({ stage }: { stage: StageView }) {
  const running = stage.state === 'running';
  return (
    <li class={`stage stage--${stage.state ?? 'pending'}`} data-stage={stage.info.name}>
      <span class="stage-lead">{running ? <Spinner size={24} /> : <span class="stage-dot" />}</span>
      <span class="stage-title">
        {stage.info.title}
        <span class="sr-only">{`, ${stage.state ? STATE_WORDS[stage.state] : 'waiting'}`}</span>
      </span>
      <StageTime stage={stage} />
      <span class="stage-mark">
        <StageMark state={stage.state} />
      </span>
    </li>
  );
}

function DetailsToggle() {
  const open = app.detailsOpen.value;
  return (
    <button
      type="button"
      class="details-toggle"
      aria-expanded={open}
      aria-controls="live-output"
      onClick={() => (app.detailsOpen.value = !open)}
    >
      <FileText size={14} aria-hidden="true" />
      <span>{open ? 'Hide details' : 'Show details'}</span>
      <ChevronRight size={14} aria-hidden="true" class={open ? 'chevron chevron--open' : 'chevron'} />
    </button>
  );
}

function ProgressLine() {
  const run = app.run.value;
  const { done, total, fraction, percent } = app.progress.value;
  if (app.preparing.value) {
    // No stage list yet (the script is being fetched or asked for it): show that work goes on.
    return (
      <>
        <div class="progress-line">
          <span class="steps steps--preparing">
            <Spinner size={24} />
            <span id="steps-text">{run.resumed ? 'Still working…' : 'Preparing…'}</span>
          </span>
        </div>
        <ProgressBar fraction={0} percent={0} labelledBy="steps-text" indeterminate />
      </>
    );
  }
  return (
    <>
      <div class="progress-line">
        <span class={run.status === 'running' ? 'steps shimmer' : 'steps'} id="steps-text">
          {done} of {total} steps complete
        </span>
        <span class="percent">{percent}%</span>
      </div>
      <ProgressBar fraction={fraction} percent={percent} labelledBy="steps-text" />
    </>
  );
}

export function Progress() {
  useFocusDefaultOnMount();
  const run = app.run.value;
  const update = app.mode.value === 'update';
  const open = app.detailsOpen.value;
  const title =
    run.status === 'completed' ? 'Done' : update ? 'Updating Brindle Agent' : 'Setting up Brindle Agent';
  const subtitle = update
    ? 'Brindle Agent is updating to the latest version — this only takes a moment.'
    : 'This is a one-time setup. The Brindle installer is downloading dependencies and configuring your machine. Subsequent launches will skip this step.';

  return (
    <section class="screen screen--progress">
      <header class="progress-head">
        <div class="mark-box">
          <img src="/brindle-mark.png" alt="Brindle Agent" width={32} height={32} />
        </div>
        <div class="progress-heading">
          <h1 class="progress-title" tabIndex={-1} {...{ [FOCUS_DEFAULT]: '' }}>
            {title}
          </h1>
          <p class="progress-subtitle">{subtitle}</p>
        </div>
      </header>

      <ProgressLine />

      <div class={open ? 'progress-body progress-body--split' : 'progress-body'}>
        {/* A list to read, not a control: it takes no Tab stop even where it scrolls. */}
        <ol class="stages" aria-label="Steps" tabIndex={-1}>
          {run.stageOrder.map((name) => {
            const stage = run.stages.get(name)!;
            return <StageRow key={name} stage={stage} />;
          })}
        </ol>
        {open && <LogPanel />}
      </div>

      <footer class="progress-foot">
        <DetailsToggle />
        {app.cancellable.value && (
          <button type="button" class="outline-btn" onClick={app.cancel}>
            Cancel
          </button>
        )}
      </footer>
    </section>
  );
}

export function Success() {
  const launching = app.launching.value;
  const error = app.launchError.value;
  return (
    <section class="screen screen--center">
      <Wordmark text="Brindle Agent is ready" min={2.25} max={5} />
      <p class="lead">
        You can launch from here, or any time from your terminal with <code class="mono">brindle-agent desktop</code>.
      </p>
      <BracketButton
        label={launching ? 'Launching' : 'Launch'}
        loading={launching}
        disabled={launching}
        onClick={() => void app.launch()}
        autoFocus
      />
      {error !== null && (
        <div class="alert" role="alert">
          <CircleAlert class="alert-icon" size={18} aria-hidden="true" />
          <div class="alert-body">
            <h2 class="alert-title">Couldn’t launch the desktop app</h2>
            <p class="alert-text">{error}</p>
          </div>
        </div>
      )}
    </section>
  );
}

export function Failure() {
  useFocusDefaultOnMount();
  const mode = app.mode.value;
  const update = mode === 'update';
  const error = app.run.value.error;
  const logPath = app.logPath.value;
  const open = app.detailsOpen.value;
  const openLogsError = app.openLogsError.value;
  return (
    <section class="screen screen--center screen--failure">
      <Wordmark text={failureTitle(mode)} min={2.25} max={5} tone="destructive" />
      <p class="lead failure-text">{error ?? failureFallback(mode)}</p>
      <div class="failure-actions">
        <button type="button" class="retry-btn" onClick={app.retry} {...{ [FOCUS_DEFAULT]: '' }}>
          <RefreshCw size={14} aria-hidden="true" />
          <span>{update ? 'Retry update' : 'Retry install'}</span>
        </button>
        <button type="button" class="link-btn" onClick={app.openLogs}>
          <FileText size={14} aria-hidden="true" />
          <span>Open logs</span>
        </button>
      </div>
      {openLogsError !== null && (
        <p class="open-logs-error" role="alert">
          Couldn’t open the log folder: {openLogsError}
        </p>
      )}
      {logPath !== null && (
        <p class="log-path">
          Log: <code class="mono">{logPath}</code>
        </p>
      )}
      {/* The stage's own output often says what went wrong. */}
      <div class={open ? 'failure-details failure-details--open' : 'failure-details'}>
        <DetailsToggle />
        {open && <LogPanel />}
      </div>
    </section>
  );
}
