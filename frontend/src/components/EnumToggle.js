import { html } from './html.js';
import { Button } from './Button.js';
import { AUTO_MODES } from '../decode.js';

/** One button per choice; the current one is active and disabled. */
export function EnumToggle({ choices, value, onChoose }) {
  return html`<div>
    ${choices.map(
      (c) =>
        html`<${Button} key=${c} label=${c} active=${c === value} disabled=${c === value} onSignal=${() => onChoose(c)} />`,
    )}
  </div>`;
}

export function AutoModeSelect({ value, onChoose }) {
  return html`<${EnumToggle} choices=${AUTO_MODES} value=${value} onChoose=${onChoose} />`;
}
