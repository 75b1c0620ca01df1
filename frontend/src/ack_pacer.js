// Paces the acknowledgements of drawn frames. The program sends a connection
// its next frame only after the acknowledgement of the previous one, so the
// delay chosen here is the page's frame rate: at most 10 frames a second while
// playing, one every 10 seconds while paused.
//
// The delay counts from the previous drawing and also from the previous
// acknowledgement. From the drawing alone, a frame that arrives within a few
// milliseconds of an acknowledgement sent by the timer would find its interval
// already over and be acknowledged at once: every second frame would go
// unpaced, about 20 a second on a fast link.
//
// At most one acknowledgement waits at a time. A frame drawn while one waits
// takes its place (the timer stays): after the event source reconnects by
// itself, the first frame of the new connection must be the one acknowledged,
// or that connection never gets another frame.

export const PLAYING_INTERVAL_MS = 100;
export const PAUSED_INTERVAL_MS = 10000;

export class AckPacer {
  /**
   * clock: { now(), setTimeout(fn, ms), clearTimeout(id) }
   * send(record): posts the acknowledgement
   * onWaiting(bool): told when an acknowledgement starts and stops waiting
   */
  constructor({ clock, send, onWaiting = () => {} }) {
    this.clock = clock;
    this.send = send;
    this.onWaiting = onWaiting;
    this.lastDraw = 0;
    this.lastAck = 0;
    this.pending = null; // { record, timer, playing }
  }

  // The time before which no acknowledgement goes out.
  due(playing) {
    return Math.max(this.lastDraw, this.lastAck) + (playing ? PLAYING_INTERVAL_MS : PAUSED_INTERVAL_MS);
  }

  ack(record) {
    this.lastAck = this.clock.now();
    this.send(record);
  }

  /** Called straight after a frame was drawn. */
  drawn(record, playing) {
    const now = this.clock.now();
    const wait = this.due(playing) - now;
    this.lastDraw = now;
    if (wait > 0) {
      if (this.pending) {
        this.pending.record = record;
      } else {
        this.pending = { record, timer: null, playing };
        this.pending.timer = this.clock.setTimeout(() => this.fire(), wait);
        this.onWaiting(true);
      }
    } else {
      // A waiting acknowledgement is older than this frame's: this one
      // supersedes it.
      this.cancel();
      this.ack(record);
    }
  }

  /** The play mode changed; a paused wait shrinks to the playing one. */
  setPlaying(playing) {
    const p = this.pending;
    if (!playing || !p || p.playing) return;
    p.playing = true;
    this.clock.clearTimeout(p.timer);
    const wait = Math.max(0, this.due(true) - this.clock.now());
    p.timer = this.clock.setTimeout(() => this.fire(), wait);
  }

  fire() {
    const { record } = this.pending;
    this.pending = null;
    this.onWaiting(false);
    this.ack(record);
  }

  cancel() {
    if (!this.pending) return;
    this.clock.clearTimeout(this.pending.timer);
    this.pending = null;
    this.onWaiting(false);
  }
}
