import { LogBuffer } from './logs';
import type { LogEntry, RunStatus, StageInfo, StageState, StageView } from './types';

/**
 * The UI's picture of the current run. Views are replaced, not edited, on every
 * event, except `logs`: one buffer serves every view of the same run and only
 * grows, so that a flood of lines costs no copying. A new run gets a new buffer.
 */
export interface RunView {
  status: RunStatus;
  /** Whether this run's manifest has been seen; until then the stage list is not known. */
  hasManifest: boolean;
  /**
   * A run already going when the page loaded (found through the status query):
   * its manifest went by before the page listened, so its stages are taken in
   * as their events arrive.
   */
  resumed: boolean;
  protocolVersion: number | null;
  stages: ReadonlyMap<string, StageView>;
  stageOrder: readonly string[];
  currentStage: string | null;
  installRoot: string | null;
  error: string | null;
  logs: LogBuffer;
}

export function emptyRun(): RunView {
  return {
    status: 'idle',
    hasManifest: false,
    resumed: false,
    protocolVersion: null,
    stages: new Map(),
    stageOrder: [],
    currentStage: null,
    installRoot: null,
    error: null,
    logs: new LogBuffer(),
  };
}

export interface ReduceEnv {
  now(): number;
  warn(message: string, detail?: unknown): void;
}

const STAGE_STATES: readonly StageState[] = ['running', 'succeeded', 'skipped', 'failed'];

type Payload = Record<string, unknown>;

const isObject = (v: unknown): v is Payload => typeof v === 'object' && v !== null && !Array.isArray(v);
const optString = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);
const optNumber = (v: unknown): number | undefined =>
  typeof v === 'number' && Number.isFinite(v) ? v : undefined;

/** Applies one "bootstrap" payload to the run view. Payloads that don't fit are ignored. */
export function reduceRun(run: RunView, payload: unknown, env: ReduceEnv): RunView {
  if (!isObject(payload)) return run;
  switch (payload.type) {
    case 'manifest':
      return onManifest(run, payload);
    case 'stage':
      return onStage(run, payload, env);
    case 'log':
      return onLog(run, payload);
    case 'complete':
      return { ...run, status: 'completed', installRoot: optString(payload.installRoot) ?? null, currentStage: null };
    case 'failed':
      return { ...run, status: 'failed', error: optString(payload.error) ?? null, currentStage: null };
    default:
      return run;
  }
}

function onManifest(run: RunView, payload: Payload): RunView {
  const stages = new Map<string, StageView>();
  const stageOrder: string[] = [];
  const entries = Array.isArray(payload.stages) ? payload.stages : [];
  for (const entry of entries) {
    if (!isObject(entry) || typeof entry.name !== 'string') continue;
    // A repeated name would give two rows for one stage; the first entry wins.
    if (stages.has(entry.name)) continue;
    const info: StageInfo = { ...entry, name: entry.name, title: optString(entry.title) ?? entry.name };
    stages.set(entry.name, { info, state: null });
    stageOrder.push(entry.name);
  }
  return {
    status: 'running',
    hasManifest: true,
    resumed: false,
    protocolVersion: optNumber(payload.protocolVersion) ?? null,
    stages,
    stageOrder,
    currentStage: null,
    installRoot: null,
    error: null,
    logs: new LogBuffer(run.logs.capacity),
  };
}

function onStage(run: RunView, payload: Payload, env: ReduceEnv): RunView {
  const name = payload.name;
  const adopt = typeof name === 'string' && run.resumed && !run.hasManifest && !run.stages.has(name);
  // A resumed run's titles came with the manifest it missed; the name is all there is.
  const previous: StageView | undefined =
    typeof name !== 'string' ? undefined : adopt ? { info: { name, title: name }, state: null } : run.stages.get(name);
  if (typeof name !== 'string' || previous === undefined) {
    env.warn('stage event for unknown stage', name);
    return run;
  }
  const state = STAGE_STATES.find((s) => s === payload.state);
  if (state === undefined) return run;

  const next: StageView = { info: previous.info, state };
  const durationMs = optNumber(payload.durationMs);
  const error = optString(payload.error);
  if (durationMs !== undefined) next.durationMs = durationMs;
  if (error !== undefined) next.error = error;
  const startedAt = previous.startedAt ?? (state === 'running' ? env.now() : undefined);
  if (startedAt !== undefined) next.startedAt = startedAt;

  const stages = new Map(run.stages);
  stages.set(name, next);
  const stageOrder = adopt ? [...run.stageOrder, name] : run.stageOrder;
  return { ...run, stages, stageOrder, currentStage: state === 'running' ? name : run.currentStage };
}

function onLog(run: RunView, payload: Payload): RunView {
  appendLog(run.logs, payload);
  return { ...run };
}

/** Adds a log payload's line to the buffer. */
export function appendLog(logs: LogBuffer, payload: Payload): void {
  const entry: LogEntry = {
    line: typeof payload.line === 'string' ? payload.line : String(payload.line ?? ''),
    stream: payload.stream === 'stderr' ? 'stderr' : 'stdout',
  };
  const stage = optString(payload.stage);
  if (stage !== undefined) entry.stage = stage;
  logs.push(entry);
}

export interface Progress {
  done: number;
  total: number;
  fraction: number;
  percent: number;
}

export function progressOf(run: RunView): Progress {
  const total = run.stageOrder.length;
  let done = 0;
  for (const name of run.stageOrder) {
    const state = run.stages.get(name)?.state;
    if (state === 'succeeded' || state === 'skipped' || state === 'failed') done++;
  }
  const fraction = total === 0 ? 0 : done / total;
  return { done, total, fraction, percent: Math.round(fraction * 100) };
}
