import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { html } from './html.js';
import { EnumToggle } from './EnumToggle.js';
import { AckPacer } from '../ack_pacer.js';
import { ackBody } from '../wire.js';
import { postCallback } from '../services.js';

export const PLAY_MODES = ['Playing', 'Paused'];
export const STROKE = '#7FFF7f';
const LINE_WIDTH = 5.0;
const POINT_RADIUS = 8.0;

function circle(ctx, x, y, r) {
  ctx.beginPath();
  ctx.arc(x, y, r, 0, 2 * Math.PI, true);
  ctx.closePath();
  ctx.stroke();
}

function draw(canvas, img, rec) {
  const ctx = canvas.getContext('2d');
  ctx.drawImage(img, 0, 0);
  ctx.strokeStyle = STROKE;
  ctx.lineWidth = LINE_WIDTH;
  for (const [x, y] of rec.found_points) circle(ctx, x, y, POINT_RADIUS);
  ctx.lineWidth = LINE_WIDTH;
  const region = rec.valid_display;
  if (region !== null && region !== 'Everything') {
    const c = region.Circle;
    circle(ctx, c.center_x, c.center_y, c.radius);
  }
}

const browserClock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => window.setTimeout(fn, ms),
  clearTimeout: (id) => window.clearTimeout(id),
};

/** The live image with its points; each drawn frame is acknowledged, paced. */
export function VideoField(props) {
  const { title = 'Video Field', frame = null, width = 640, height = 480, measured_fps = 0 } = props;
  const [canvasId] = useState(() => `video-field-${Date.now()}`);
  const [mode, setMode] = useState('Playing');
  const [mouse, setMouse] = useState(null);
  const canvasRef = useRef(null);
  const modeRef = useRef(mode);
  modeRef.current = mode;
  const loads = useRef(0);
  const pacer = useRef(null);
  if (pacer.current === null) {
    pacer.current = new AckPacer({
      clock: browserClock,
      // An acknowledgement lost on the network is lost: only a new
      // connection starts the flow again.
      send: (rec) => {
        postCallback(ackBody(rec)).catch(() => {});
      },
      onWaiting: (waiting) => {
        window.is_sleeping = waiting;
      },
    });
  }

  // Setting a canvas's size clears it, so it is set only when it changes.
  useLayoutEffect(() => {
    const c = canvasRef.current;
    if (c.width !== width) c.width = width;
    if (c.height !== height) c.height = height;
  }, [width, height]);

  // Every redraw of the page draws the last frame again (and acknowledges it
  // under the pacing rule), not only a new frame; the view's own state
  // changes (mouse, play mode) keep the same props and draw nothing.
  useEffect(() => {
    if (!frame) return;
    const { firehose_frame_data_url: url, ...rec } = frame;
    const seq = ++loads.current;
    const img = new Image();
    img.onload = () => {
      if (seq !== loads.current) return; // a later frame is being drawn
      draw(canvasRef.current, img, rec);
      pacer.current.drawn(rec, modeRef.current === 'Playing');
    };
    img.src = url;
  }, [props]);

  const choose = (m) => {
    setMode(m);
    modeRef.current = m;
    pacer.current.setPlaying(m === 'Playing');
  };

  const move = (e) => {
    const c = e.currentTarget;
    const r = c.getBoundingClientRect();
    let x = ((e.clientX - r.left) * c.width) / r.width;
    let y = ((e.clientY - r.top) * c.height) / r.height;
    if (c.classList.contains('rotate-180')) {
      x = c.width - x;
      y = c.height - y;
    }
    setMouse({ x, y });
  };

  return html`<div class="video-field-main">
    <div class="toplevel-container">
      <h2>${title}</h2>
      <${EnumToggle} choices=${PLAY_MODES} value=${mode} onChoose=${choose} />
      <canvas ref=${canvasRef} id=${canvasId} class="video-field-canvas" onMouseMove=${move} />
      <div class="video-field-text">
        <div class="video-field-fno">frame: ${frame ? String(frame.fno) : ''}</div>
        <div class="video-field-mousepos">mouse: <span>${mouse ? `${Math.trunc(mouse.x)}, ${Math.trunc(mouse.y)}` : ''}</span></div>
        <div class="video-field-fps">frames per second: ${measured_fps.toFixed(1)}</div>
      </div>
    </div>
  </div>`;
}
