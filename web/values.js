// Values as the page shows and sends them, and the gestures that group changes for undo.

// Numbers as --set reads them back exactly: JavaScript prints the shortest text that does.
export const formatNumber = (value) => String(value);

// Angles are stored in radians and shown in degrees, to ten significant digits, so that a
// typed 90 shows as 90 again and not as 89.99999999999999.
export const toDegrees = (radians) => Number((radians * 180 / Math.PI).toPrecision(10));
export const toRadians = (degrees) => degrees * Math.PI / 180;

// Shows `text` in a field, unless the field has the focus and holds text typed there and not yet
// committed: a change arriving from elsewhere must not overwrite what is being typed.
export function showInField(input, text) {
  if (document.activeElement === input && input.value !== input.dataset.shown) return;
  input.value = text;
  input.dataset.shown = text;
}

// What a field holds is being committed: from now on it counts as shown.
export const committed = (input) => { input.dataset.shown = input.value; };

let gestures = 0;
// One drag of a slider, a knot or the colour picker: its changes are undone as one.
export const newGesture = () => ++gestures;

// Colours: [r, g, b] in 0..1 (a knot's may go beyond), hex, and HSV with h, s, v in 0..1.
const byte = (value) => Math.round(Math.min(1, Math.max(0, value)) * 255);
export const colorHex = ([r, g, b]) =>
  `#${[r, g, b].map((v) => byte(v).toString(16).padStart(2, '0')).join('')}`;
export function parseHex(text) {
  const match = /^#?([0-9a-f]{6})$/i.exec(text.trim());
  if (!match) return null;
  const n = parseInt(match[1], 16);
  return [(n >> 16) / 255, ((n >> 8) & 255) / 255, (n & 255) / 255];
}
export function rgbToHsv([r, g, b]) {
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const d = max - min;
  let h = 0;
  if (d > 0) {
    if (max === r) h = ((g - b) / d + 6) % 6;
    else if (max === g) h = (b - r) / d + 2;
    else h = (r - g) / d + 4;
  }
  return [h / 6, max > 0 ? d / max : 0, max];
}
export function hsvToRgb([h, s, v]) {
  const f = (n) => {
    const k = (n + h * 6) % 6;
    return v - v * s * Math.max(0, Math.min(k, 4 - k, 1));
  };
  return [f(5), f(3), f(1)];
}
