import { html } from './html.js';

// The checkbox shows the program's state only: a click asks for the new value
// and the box changes when the state event says so.
export function Toggle({ label, checked, onToggle }) {
  const click = (e) => {
    e.preventDefault();
    onToggle(!checked);
  };
  return html`<label class=${checked ? 'toggle-on' : 'toggle-off'}>
    ${label}<input type="checkbox" checked=${checked} onClick=${click} />
  </label>`;
}
