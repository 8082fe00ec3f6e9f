// What the music's pages share: the dock and the player page that OBS opens from the local page
// server (as /assets/lib/music_pages.js), and the main window's music tab.
//
//   text(value)                        -> the value as a string ('' for null and undefined)
//   plain(value)                       -> the same without control characters and bidi overrides
//   seconds(value)                     -> whole seconds, 0 for anything that is not a positive number
//   overlayText(strings, key)          -> the page text "overlay.<key>", else the key itself
//   line(node, parts)                  -> fills `node` with the parts joined by " · "
//   followEvents(address, dispatch)    -> the page server's event stream of one page
//   rowDragging(rows, zones, move)     -> moving queue rows by dragging them

export const text = (value) => (typeof value === 'string' ? value : value == null ? '' : String(value));

// Titles and names come from viewers and the music service: they are shown without the control
// characters and bidi overrides that could ring, hide or turn round what follows them, each in an
// element of its own that isolates its direction.
const CONTROLS = /[\u0000-\u0008\u000b-\u001f\u007f-\u009f\u202a-\u202e\u2066-\u2069]/g;
export const plain = (value) => text(value).replace(CONTROLS, '');

export const seconds = (value) => {
  const n = Number(value);
  return Number.isFinite(n) && n > 0 ? Math.floor(n) : 0;
};

export const overlayText = (strings, key) => {
  const found = strings['overlay.' + key];
  return typeof found === 'string' ? found : key;
};

// A line of parts [value, isolated] joined by " · "; the outside ones (`isolated`) each in an
// isolate, so that one of them cannot turn round the parts after it. Empty parts are left out.
export function line(node, parts) {
  const children = [];
  for (const [value, isolated] of parts) {
    if (!value) continue;
    if (children.length) children.push(' · ');
    if (!isolated) {
      children.push(value);
      continue;
    }
    const part = document.createElement('bdi');
    part.textContent = value;
    children.push(part);
  }
  node.replaceChildren(...children);
}

// Every message of the page server's stream at `address`, parsed, to `dispatch`. States are
// numbered as the program builds them and two may cross on the way: one older than the last handed
// on is dropped. A new stream (the program may have restarted) counts afresh; a lost one is opened
// again after 2 s.
export function followEvents(address, dispatch) {
  let lastSeq = -1;
  const connect = () => {
    const source = new EventSource(address);
    source.onopen = () => (lastSeq = -1);
    source.onmessage = (event) => {
      let message;
      try {
        message = JSON.parse(event.data);
      } catch {
        return;
      }
      if (!message || typeof message !== 'object') return;
      if (message.t === 'state' && Number.isInteger(message.seq)) {
        if (message.seq < lastSeq) return;
        lastSeq = message.seq;
      }
      dispatch(message);
    };
    source.onerror = () => {
      source.close();
      setTimeout(connect, 2000);
    };
  };
  connect();
}

// The queue's rows moved by dragging: `rows` is the list, `zones` the places below its last row (a
// drop there is the last place), and `move(n, index)` asks for item n at that place. Returns the
// function that makes one row (`node`, for item `n` at `index`) draggable.
export function rowDragging(rows, zones, move) {
  let dragged = null;
  const markOver = (row) => {
    for (const node of rows.querySelectorAll('.is-over')) if (node !== row) node.classList.remove('is-over');
    row?.classList.add('is-over');
  };
  const drop = (index) => {
    markOver(null);
    if (dragged === null) return;
    const n = dragged;
    dragged = null;
    move(n, index);
  };
  for (const zone of zones) {
    const below = (event) => {
      if (dragged === null) return;
      event.preventDefault();
      if (event.type === 'drop') drop(Math.max(0, rows.children.length - 1));
      else markOver(null);
    };
    zone.addEventListener('dragover', below);
    zone.addEventListener('drop', below);
  }
  return (node, n, index) => {
    node.addEventListener('dragstart', (event) => {
      dragged = n;
      node.classList.add('is-dragged');
      event.dataTransfer.effectAllowed = 'move';
      event.dataTransfer.setData('text/plain', String(n));
    });
    node.addEventListener('dragend', () => {
      node.classList.remove('is-dragged');
      markOver(null);
      dragged = null;
    });
    node.addEventListener('dragover', (event) => {
      if (dragged === null) return;
      event.preventDefault();
      markOver(node);
    });
    node.addEventListener('drop', (event) => {
      event.preventDefault();
      event.stopPropagation();
      drop(index);
    });
  };
}
