import { useLayoutEffect, useRef } from 'preact/hooks';
import { html } from './html.js';

// disabled is set with setAttribute so that the element carries exactly
// disabled="true" (a boolean property would be written as disabled="").
export function Button({ label = 'Send Signal', active = false, disabled = false, onSignal, class: extra }) {
  const ref = useRef(null);
  useLayoutEffect(() => {
    if (disabled) ref.current.setAttribute('disabled', 'true');
    else ref.current.removeAttribute('disabled');
  }, [disabled]);
  const cls = `btn ${active ? 'btn-active' : 'btn-inactive'}${extra ? ` ${extra}` : ''}`;
  return html`<button ref=${ref} class=${cls} onClick=${() => onSignal && onSignal()}>${label}</button>`;
}

export function ReloadButton() {
  return html`<${Button} label="Reload" onSignal=${() => window.location.reload()} />`;
}
