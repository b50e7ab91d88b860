import { useEffect, useRef } from 'preact/hooks';
import { Check, ChevronRight, CircleAlert, FileText, RefreshCw, X } from 'lucide-preact';
import { app } from '../app';
import { stageTimeLabel } from '../model/labels';
import type { StageView } from '../model/types';
import { BracketButton } from './BracketButton';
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

function StageMark({ state }: { state: StageView['state'] }) {
  if (state === 'succeeded') return <Check class="mark mark--ok" size={16} aria-label="Succeeded" />;
  if (state === 'skipped') return <Check class="mark mark--skipped" size={16} aria-label="Skipped" />;
  if (state === 'failed') return <X class="mark mark--failed" size={16} aria-label="Failed" />;
  return null;
}

function StageRow({ stage }: { stage: StageView }) {
  const running = stage.state === 'running';
  return (
    <li class={`stage stage--${stage.state ?? 'pending'}`} data-stage={stage.info.name}>
      <span class="stage-lead">{running ? <Spinner size={24} /> : <span class="stage-dot" />}</span>
      <span class="stage-title">{stage.info.title}</span>
      <StageTime stage={stage} />
      <span class="stage-mark">
        <StageMark state={stage.state} />
      </span>
    </li>
  );
}

export function Progress() {
  const run = app.run.value;
  const update = app.mode.value === 'update';
  const { done, total, fraction, percent } = app.progress.value;
  const running = run.status === 'running';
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
          <h1 class="progress-title">{title}</h1>
          <p class="progress-subtitle">{subtitle}</p>
        </div>
      </header>

      <div class="progress-line">
        <span class={running ? 'steps shimmer' : 'steps'}>
          {done} of {total} steps complete
        </span>
        <span class="percent">{percent}%</span>
      </div>
      <ProgressBar fraction={fraction} percent={percent} />

      <div class={open ? 'progress-body progress-body--split' : 'progress-body'}>
        <ol class="stages" aria-label="Steps">
          {run.stageOrder.map((name) => {
            const stage = run.stages.get(name)!;
            return <StageRow key={name} stage={stage} />;
          })}
        </ol>
        {open && <LogPanel />}
      </div>

      <footer class="progress-foot">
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
        {running && (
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
  const update = app.mode.value === 'update';
  const error = app.run.value.error;
  const logPath = app.logPath.value;
  const retryRef = useRef<HTMLButtonElement>(null);
  useEffect(() => retryRef.current?.focus(), []);
  return (
    <section class="screen screen--center">
      <Wordmark text={update ? 'Update didn’t finish' : 'Install didn’t finish'} min={2.25} max={5} tone="destructive" />
      <p class="lead failure-text">
        {error ?? (update ? 'Something went wrong during the update.' : 'Something went wrong during installation.')}
      </p>
      <div class="failure-actions">
        <button type="button" class="retry-btn" onClick={app.retry} ref={retryRef}>
          <RefreshCw size={14} aria-hidden="true" />
          <span>{update ? 'Retry update' : 'Retry install'}</span>
        </button>
        <button type="button" class="link-btn" onClick={app.openLogs}>
          <FileText size={14} aria-hidden="true" />
          <span>Open logs</span>
        </button>
      </div>
      {logPath !== null && (
        <p class="log-path">
          Log: <code class="mono">{logPath}</code>
        </p>
      )}
    </section>
  );
}
