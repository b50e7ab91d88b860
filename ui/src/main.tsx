import { render } from 'preact';
import { App } from './ui/App';
import { app } from './app';
import './styles.css';

render(<App />, document.getElementById('root')!);
void app.pageStart();
