// A colour picker: a saturation-value square and a hue bar, with hex and R, G, B fields (0 to 1,
// as the knots store them). It reports every change while dragging with one gesture, and once
// more at the end.
import {
  colorHex, committed, formatNumber, hsvToRgb, newGesture, parseHex, rgbToHsv, showInField,
} from './values.js';

const squareSize = [200, 120];
const hueSize = [200, 14];

function canvas([width, height], className) {
  const element = document.createElement('canvas');
  element.width = width;
  element.height = height;
  element.className = className;
  return element;
}

export class ColorPicker {
  // `onPick(rgb, gesture)` hears every pick.
  constructor(onPick) {
    this.onPick = onPick;
    this.hsv = [0, 0, 0];
    this.rgb = [0, 0, 0];
    this.element = document.createElement('div');
    this.element.className = 'picker';
    this.square = canvas(squareSize, 'picker-square');
    this.hue = canvas(hueSize, 'picker-hue');
    this.marker = document.createElement('div');
    this.marker.className = 'picker-marker';
    this.hueMarker = document.createElement('div');
    this.hueMarker.className = 'picker-hue-marker';
    const squareBox = document.createElement('div');
    squareBox.className = 'picker-box';
    squareBox.append(this.square, this.marker);
    const hueBox = document.createElement('div');
    hueBox.className = 'picker-box';
    hueBox.append(this.hue, this.hueMarker);

    this.fields = document.createElement('div');
    this.fields.className = 'picker-fields';
    this.swatch = document.createElement('span');
    this.swatch.className = 'picker-swatch';
    this.fields.append(this.swatch);
    // A field sends only what differs from the colour shown, so that leaving a field (which
    // the browser reports as a change) sends nothing.
    this.hex = this.field('Hex', 'picker-hex', () => {
      const rgb = parseHex(this.hex.value);
      if (!rgb) return this.show(this.rgb);
      return colorHex(rgb) !== colorHex(this.rgb) ? this.pick(rgb, 0) : undefined;
    });
    this.channels = ['R', 'G', 'B'].map((name, i) => this.field(name, `picker-${name.toLowerCase()}`, () => {
      const value = Number(this.channels[i].value);
      if (!Number.isFinite(value) || value < 0) return this.show(this.rgb);
      if (value === this.rgb[i]) return undefined;
      const rgb = [...this.rgb];
      rgb[i] = value;
      return this.pick(rgb, 0);
    }));
    this.element.append(squareBox, hueBox, this.fields);
    this.drawHue();
    this.drag(this.square, (x, y) => [this.hsv[0], x, 1 - y]);
    this.drag(this.hue, (x) => [Math.min(x, 0.9999), this.hsv[1], this.hsv[2]]);
  }

  field(labelText, className, commit) {
    const label = document.createElement('label');
    label.className = `picker-field ${className}`;
    const span = document.createElement('span');
    span.textContent = labelText;
    const input = document.createElement('input');
    input.type = 'text';
    input.spellcheck = false;
    input.autocomplete = 'off';
    const commitField = () => {
      committed(input);
      commit();
    };
    input.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') {
        event.preventDefault();
        commitField();
      }
    });
    input.addEventListener('change', commitField);
    label.append(span, input);
    this.fields.append(label);
    return input;
  }

  drag(target, toHsv) {
    target.addEventListener('pointerdown', (event) => {
      if (this.disabled) return;
      event.preventDefault();
      target.setPointerCapture(event.pointerId);
      const gesture = newGesture();
      const at = (e) => {
        const box = target.getBoundingClientRect();
        const x = Math.min(1, Math.max(0, (e.clientX - box.left) / box.width));
        const y = Math.min(1, Math.max(0, (e.clientY - box.top) / box.height));
        this.hsv = toHsv(x, y);
        this.pick(hsvToRgb(this.hsv), gesture, true);
      };
      at(event);
      const move = (e) => at(e);
      const end = () => {
        target.removeEventListener('pointermove', move);
        target.removeEventListener('pointerup', end);
        target.removeEventListener('pointercancel', end);
      };
      target.addEventListener('pointermove', move);
      target.addEventListener('pointerup', end);
      target.addEventListener('pointercancel', end);
    });
  }

  pick(rgb, gesture, keepHsv = false) {
    this.show(rgb, keepHsv);
    this.onPick(rgb, gesture);
  }

  // Shows `rgb`; the hue and saturation stay where they are while they cannot be told from it
  // (grey, black).
  show(rgb, keepHsv = false) {
    this.rgb = rgb.map((v) => Number(v.toFixed(4)));
    if (!keepHsv) {
      const [h, s, v] = rgbToHsv(rgb);
      this.hsv = [s > 0 && v > 0 ? h : this.hsv[0], v > 0 ? s : this.hsv[1], v];
    }
    showInField(this.hex, colorHex(rgb));
    this.channels.forEach((input, i) => showInField(input, formatNumber(this.rgb[i])));
    this.swatch.style.background = colorHex(rgb);
    this.drawSquare();
    const [h, s, v] = this.hsv;
    this.marker.style.left = `${s * 100}%`;
    this.marker.style.top = `${(1 - Math.min(1, v)) * 100}%`;
    this.hueMarker.style.left = `${h * 100}%`;
  }

  drawSquare() {
    const context = this.square.getContext('2d');
    const [width, height] = squareSize;
    const hue = hsvToRgb([this.hsv[0], 1, 1]).map((c) => Math.round(c * 255));
    context.fillStyle = `rgb(${hue.join(',')})`;
    context.fillRect(0, 0, width, height);
    const white = context.createLinearGradient(0, 0, width, 0);
    white.addColorStop(0, 'rgba(255,255,255,1)');
    white.addColorStop(1, 'rgba(255,255,255,0)');
    context.fillStyle = white;
    context.fillRect(0, 0, width, height);
    const black = context.createLinearGradient(0, 0, 0, height);
    black.addColorStop(0, 'rgba(0,0,0,0)');
    black.addColorStop(1, 'rgba(0,0,0,1)');
    context.fillStyle = black;
    context.fillRect(0, 0, width, height);
  }

  drawHue() {
    const context = this.hue.getContext('2d');
    const [width, height] = hueSize;
    const bar = context.createLinearGradient(0, 0, width, 0);
    for (let i = 0; i <= 6; ++i) {
      bar.addColorStop(i / 6, `rgb(${hsvToRgb([i / 6 % 1, 1, 1]).map((c) => Math.round(c * 255)).join(',')})`);
    }
    context.fillStyle = bar;
    context.fillRect(0, 0, width, height);
  }

  enable(on) {
    this.disabled = !on;
    this.element.classList.toggle('disabled', !on);
    for (const input of this.element.querySelectorAll('input')) input.disabled = !on;
  }
}
