import { useEffect, useMemo, useState } from 'preact/hooks';
import { html } from './html.js';
import { Button, ReloadButton } from './Button.js';
import { AutoModeSelect } from './EnumToggle.js';
import { Toggle } from './Toggle.js';
import { RangedValue } from './RangedValue.js';
import { ConfigField } from './ConfigField.js';
import { VideoField } from './VideoField.js';
import { decodeStoreType, decodeToClient } from '../decode.js';
import { EventSourceService, send_message } from '../services.js';
import { camArg, payload } from '../wire.js';
import { toYamlString } from '../yaml/index.js';

const toCamera = (variant, payloadJson) => send_message('to_camera', camArg(variant, payloadJson));

function Modal({ readyState }) {
  return html`<div class="modal-container">
    <h1>Web browser not connected to Orlund</h1>
    <p>Connection State: ${readyState}</p>
    <p>Please restart Orlund and <${ReloadButton} /></p>
  </div>`;
}

function ObjectDetection({ store }) {
  const yaml = useMemo(() => store && toYamlString(store.im_pt_detect_cfg), [store]);
  return html`<div class="object-detection-main">
    <div class="toplevel-container">
      <h2>Object Detection</h2>
      ${store
        ? html`<${Toggle}
            label="Enable object detection"
            checked=${store.is_doing_object_detection}
            onToggle=${(v) => toCamera('CamArgSetIsTracking', payload.bool(v))}
          />`
        : html`<div></div>`}
      ${store
        ? html`<${Toggle}
            label="Record CSV file"
            checked=${store.is_saving_tracking}
            onToggle=${(v) => toCamera('SetIsSavingTracking', payload.bool(v))}
          />`
        : html`<div></div>`}
      <h5>Object detection configuration</h5>
      ${store
        ? html`<${ConfigField} serverText=${yaml} onSend=${(t) => toCamera('CamArgSetExpConfig', payload.text(t))} />`
        : html`<div></div>`}
      <div class="reset-background-btn">
        <${Button}
          label="Take Current Image As Background"
          onSignal=${() => send_message('take_current_image_as_background', 'null')}
        />
        <${Button} label="Set background to mid-gray" onSignal=${() => send_message('clear_background', payload.number(127))} />
      </div>
    </div>
  </div>`;
}

function CameraValue({ store, title, cls, valueKey, autoKey, valueCmd, autoCmd }) {
  return html`<div class=${cls}>
    <div class="cam-range-main">
      <h3>${title}</h3>
      ${store
        ? html`<${RangedValue} value=${store[valueKey]} onCommit=${(v) => toCamera(valueCmd, payload.number(v))} />`
        : html`<div></div>`}
    </div>
    ${store
      ? html`<${AutoModeSelect} value=${store[autoKey]} onChoose=${(m) => toCamera(autoCmd, payload.text(m))} />`
      : html`<div></div>`}
  </div>`;
}

function CameraSettings({ store }) {
  return html`<div class="cam-settings-main">
    <div class="toplevel-container">
      <h2>Camera Settings</h2>
      <${CameraValue} store=${store} title="Gain" cls="gain-main" valueKey="gain" autoKey="gain_auto"
        valueCmd="SetGain" autoCmd="SetGainAuto" />
      <${CameraValue} store=${store} title="Exposure Time" cls="exposure-main" valueKey="exposure_time"
        autoKey="exposure_auto" valueCmd="SetExposureTime" autoCmd="SetExposureAuto" />
    </div>
  </div>`;
}

/** The whole page. */
export function Model() {
  const [readyState, setReadyState] = useState('Connecting');
  const [store, setStore] = useState(null);
  const [frame, setFrame] = useState(null);

  useEffect(() => {
    // The page lives as long as its source: it is never closed.
    new EventSourceService({
      onReadyState: setReadyState,
      onState: (text) => {
        try {
          setStore(decodeStoreType(text));
        } catch (e) {
          console.error(`error decoding in data_callback: ${e.message}`);
        }
      },
      onFrame: (text) => {
        try {
          setFrame(decodeToClient(text));
        } catch (e) {
          console.error(`error decoding in stream_callback: ${e.message}`);
        }
      },
    });
  }, []);

  return html`
    ${readyState === 'Open' ? null : html`<${Modal} readyState=${readyState} />`}
    <div class="wrapper">
      ${store
        ? html`<${VideoField}
            title="Live view"
            frame=${frame}
            width=${store.image_width}
            height=${store.image_height}
            measured_fps=${store.measured_fps}
          />`
        : null}
      <${ObjectDetection} store=${store} />
      <${CameraSettings} store=${store} />
    </div>
  `;
}
