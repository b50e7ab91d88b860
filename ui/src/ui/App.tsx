import { app } from '../app';
import { useFocusKeeper, useTabCycle } from './focus';
import { Failure, Progress, Success, Welcome } from './screens';

const SCREENS = { welcome: Welcome, progress: Progress, success: Success, failure: Failure };

export function App() {
  useFocusKeeper();
  useTabCycle();
  const screen = app.screen.value;
  const Screen = SCREENS[screen];
  return (
    <>
      {/* Stage changes and the run's end, one sentence at a time; never the output lines. */}
      <div class="sr-only" role="status" aria-live="polite" aria-atomic="true" id="announcer">
        {app.announced.value}
      </div>
      {app.ready.value ? (
        // Keyed by screen so each one enters with its fade-in.
        <main class="app" key={screen} data-screen={screen}>
          <Screen />
        </main>
      ) : (
        // Nothing mode-specific until the mode is known: update mode must not flash the welcome screen.
        <main class="app app--starting" data-screen="starting" aria-busy="true" />
      )}
    </>
  );
}
