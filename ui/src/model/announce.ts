import type { RunView } from './run';
import { failureFallback, failureTitle } from './texts';
import type { Mode, StageState } from './types';

const STAGE_WORDS: Record<StageState, string> = {
  running: 'started',
  succeeded: 'done',
  skipped: 'skipped',
  failed: 'failed',
};

export interface AnnounceContext {
  mode: Mode;
  /** The user asked to cancel this run. */
  cancelRequested: boolean;
}

const isCancel = (error: string | null) => error !== null && /cancelled by user$/.test(error);

/**
 * The one short sentence a screen reader hears for an event: a stage that
 * changed state, or the run's end. Output lines and repeats say nothing.
 */
export function announcement(before: RunView, after: RunView, payload: unknown, ctx: AnnounceContext): string | null {
  if (after === before || typeof payload !== 'object' || payload === null) return null;
  const { type, name } = payload as { type?: unknown; name?: unknown };
  const update = ctx.mode === 'update';
  switch (type) {
    case 'stage': {
      if (typeof name !== 'string') return null;
      const stage = after.stages.get(name);
      if (!stage?.state || before.stages.get(name)?.state === stage.state) return null;
      return `${stage.info.title} ${STAGE_WORDS[stage.state]}.`;
    }
    case 'complete':
      return update ? 'Brindle Agent is updated.' : 'Brindle Agent is ready.';
    case 'failed': {
      if (ctx.cancelRequested || isCancel(after.error)) return update ? 'Update cancelled.' : 'Install cancelled.';
      return `${failureTitle(ctx.mode)}: ${after.error ?? failureFallback(ctx.mode)}`;
    }
    default:
      return null;
  }
}
