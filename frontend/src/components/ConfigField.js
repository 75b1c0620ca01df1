import { useState } from 'preact/hooks';
import { html } from './html.js';
import { Button } from './Button.js';
import { parseConfigYaml } from '../yaml/index.js';

function readError(text) {
  const r = parseConfigYaml(text);
  return r.error === undefined ? null : r.error;
}

/** The configuration editor: the text being edited beside the program's. */
export function ConfigField({ serverText, onSend }) {
  const [text, setText] = useState(serverText);
  const [error, setError] = useState(() => readError(serverText));
  const edit = (t) => {
    setText(t);
    setError(readError(t));
  };
  return html`<div class="config-field-editor">
    <div class="config-field-left-col">
      <label class="config-field-label">Edit configuration</label>
      <div class="config-field-textarea-div">
        <textarea class="config-field-textarea" rows="20" value=${text} onInput=${(e) => edit(e.currentTarget.value)} />
      </div>
      ${error === null ? null : html`<div class="config-field-error">Error: ${error}</div>`}
    </div>
    <div class="config-field-middle-col">
      <div class="config-field-btns">
        <${Button} label="<-" class="config-field-btn-to-browser" onSignal=${() => edit(serverText)} />
        <${Button} label="->" class="config-field-btn-to-server" onSignal=${() => onSend(text)} />
      </div>
    </div>
    <div class="config-field-right-col">
      <h5>Current configuration</h5>
      <pre class="config-field-on-server">${serverText}</pre>
    </div>
  </div>`;
}
