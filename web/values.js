// Values as the page sends them, and the gestures that group changes for undo.

// Numbers as --set reads them back exactly: JavaScript prints the shortest text that does.
export const formatNumber = (value) => String(value);

let gestures = 0;
// One drag of a slider or a knot: its changes are undone as one.
export const newGesture = () => ++gestures;
