import { useState } from 'preact/hooks';
import { html } from './html.js';
import { readFloat32 } from '../numbers.js';

/** A camera value with its range, and an input to set it. */
export function RangedValue({ value, onCommit }) {
  const [text, setText] = useState('');
  const [reads, setReads] = useState(true);
  const input = (e) => {
    const t = e.currentTarget.value;
    setText(t);
    setReads(readFloat32(t) !== undefined);
  };
  const commit = () => {
    const v = readFloat32(text);
    if (v !== undefined) onCommit(v);
  };
  const keyDown = (e) => {
    if (e.key !== 'Enter') return;
    e.preventDefault();
    e.stopPropagation();
    commit();
  };
  const unit = value.unit;
  return html`<div class="ranged-value">
    <div class="ranged-value-state">Current value: ${String(value.current)} ${unit}</div>
    <div class="ranged-value-range">range: ${String(value.min)} - ${String(value.max)} ${unit}</div>
    <input type="text" class="ranged-value-input" value=${text} onInput=${input} onKeyDown=${keyDown} onBlur=${commit} />
    ${reads ? null : 'ERROR'}
  </div>`;
}
