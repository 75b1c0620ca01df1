// The page's two services: the event source that brings state and frames,
// and the callback requests that carry every user action.
import { callbackBody } from './wire.js';

const HEADERS = { 'Content-Type': 'application/json;charset=UTF-8' };

/** One POST of a JSON body to "callback"; resolves to the answer's text. */
export async function postCallback(body) {
  const res = await fetch('callback', { method: 'POST', headers: HEADERS, credentials: 'same-origin', body });
  return res.text();
}

let lastRequest = 0;

/**
 * A user action. A newer action supersedes the previous one: the older
 * request still goes out, but its answer is no longer looked at.
 */
export function send_message(name, argsJson) {
  const id = ++lastRequest;
  postCallback(callbackBody(name, argsJson)).catch(() => {
    if (id === lastRequest) console.error('Error when sending message: failed response');
  });
}

export const READY_STATES = ['Connecting', 'Open', 'Closed'];

/**
 * Opens the event source on "orlund-events" and reports to the handlers:
 * onReadyState(name), onState(text), onFrame(text).
 */
export class EventSourceService {
  constructor({ onReadyState, onState, onFrame }) {
    this.source = new EventSource('orlund-events');
    this.closed = false;
    const report = () => {
      const code = this.source.readyState;
      const name = READY_STATES[code];
      if (name === undefined) throw new Error(`unknown ready state code: ${code}`);
      onReadyState(name);
    };
    this.listen('open', report);
    this.listen('error', report);
    this.listen('kiv_backend', (e) => onState(e.data));
    this.listen('framewire', (e) => onFrame(e.data));
  }

  listen(name, fn) {
    try {
      this.source.addEventListener(name, fn);
    } catch {
      console.error('error in EventSourceTask::add_callback');
    }
  }

  close() {
    if (this.closed) throw new Error('tried to close event source twice');
    this.closed = true;
    this.source.close();
  }
}
