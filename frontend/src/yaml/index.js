// The YAML form of the detection configuration, as the program writes and
// reads it, so that the configuration editor shows the program's own text and
// refuses an edit with the program's own message.
//
// A configuration is the value the page receives as "im_pt_detect_cfg" in
// the state: the 15 fields by name, `polarity` a variant name, `valid_region`
// "Everything" or {Circle: {center_x, center_y, radius}}. Its four 32-bit
// float fields are numbers; null (how the state sends NaN and the
// infinities) is taken as NaN.

import { formatFloatYaml } from './float.js';
import { readConfig } from './read.js';
import { YamlReadError, parseStream } from './tree.js';

const f32 = (v) => (v === null ? NaN : v);

// The configuration's text: "---", then one line per field; a circle takes
// three more lines, indented. No line feed after the last line.
export function toYamlString(cfg) {
  const lines = ['---'];
  const line = (name, value) => lines.push(`${name}: ${value}`);
  line('do_update_background_model', cfg.do_update_background_model);
  line('polarity', cfg.polarity);
  line('alpha', formatFloatYaml(f32(cfg.alpha)));
  line('n_sigma', formatFloatYaml(f32(cfg.n_sigma)));
  line('bright_non_gaussian_cutoff', cfg.bright_non_gaussian_cutoff);
  line('bright_non_gaussian_replacement', cfg.bright_non_gaussian_replacement);
  line('bg_update_interval', cfg.bg_update_interval);
  line('diff_threshold', cfg.diff_threshold);
  line('threshold_fraction', formatFloatYaml(f32(cfg.threshold_fraction)));
  line('use_cmp', cfg.use_cmp);
  line('max_num_points', cfg.max_num_points);
  line('feature_window_size', cfg.feature_window_size);
  line('clear_fraction', formatFloatYaml(f32(cfg.clear_fraction)));
  line('despeckle_threshold', cfg.despeckle_threshold);
  const circle = cfg.valid_region?.Circle;
  if (circle) {
    lines.push('valid_region:', '  Circle:');
    line('    center_x', circle.center_x);
    line('    center_y', circle.center_y);
    line('    radius', circle.radius);
  } else {
    line('valid_region', 'Everything');
  }
  return lines.join('\n');
}

// Reads `text` as a configuration: { value } in the form above (the floats
// rounded to 32 bits, NaN and the infinities as numbers), or { error } with
// the program's message for the same text.
export function parseConfigYaml(text) {
  try {
    const { documents, source } = parseStream(text);
    if (documents.length === 0) return { error: 'EOF while parsing a value' };
    const value = readConfig(documents[0], source);
    if (documents.length > 1) {
      return { error: 'deserializing from YAML containing more than one document is not supported' };
    }
    return { value };
  } catch (error) {
    if (error instanceof YamlReadError) return { error: error.text };
    throw error;
  }
}
