import { app } from '../app';
import { Failure, Progress, Success, Welcome } from './screens';

const SCREENS = { welcome: Welcome, progress: Progress, success: Success, failure: Failure };

export function App() {
  const screen = app.screen.value;
  const Screen = SCREENS[screen];
  // Keyed by screen so each one enters with its fade-in.
  return (
    <main class="app" key={screen} data-screen={screen}>
      <Screen />
    </main>
  );
}
