// Shows what the native side answers; values are set as text, never as markup.
const ipc = window.__BRINDLE_IPC__;
const fields = [
  ['mode', 'get_mode'],
  ['home', 'get_tallow_home'],
  ['log', 'get_log_path'],
];
for (const [id, cmd] of fields) {
  const el = document.getElementById(id);
  if (!ipc) {
    el.textContent = 'native bridge unavailable';
    el.className = 'error';
    continue;
  }
  ipc.invoke(cmd).then(
    (value) => { el.textContent = String(value); },
    (err) => { el.textContent = String(err); el.className = 'error'; },
  );
}
