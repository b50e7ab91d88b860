export type Screen = 'welcome' | 'progress' | 'success' | 'failure';
export type Mode = 'install' | 'update';
export type StageState = 'running' | 'succeeded' | 'skipped' | 'failed';
export type RunStatus = 'idle' | 'running' | 'completed' | 'failed';
export type Stream = 'stdout' | 'stderr';

/** A manifest entry as the native side sends it; only `name` and `title` affect the screen. */
export interface StageInfo {
  name: string;
  title: string;
  category?: unknown;
  needs_user_input?: unknown;
}

export interface StageView {
  info: StageInfo;
  state: StageState | null;
  /** UI clock time (ms) when the stage was first seen running. */
  startedAt?: number;
  durationMs?: number;
  error?: string;
}

export interface LogEntry {
  stage?: string;
  line: string;
  stream: Stream;
}
