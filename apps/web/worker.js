// SPDX-License-Identifier: Apache-2.0
// The viewer's worker: the filter and the reference host, compiled to
// WebAssembly, convert the open document on request. emscripten's loader
// (createViewerModule) comes before this script in the same Blob.
'use strict';

let viewer = null;       // the wasm module once it is running
const waiting = [];      // messages that came before it was
let task = null;         // what the progress reports belong to
const encoder = new TextEncoder();
const decoder = new TextDecoder();

let wasmBytes = null;     // kept to start the module afresh after a failure

function start() {
  createViewerModule({
    wasmBinary: wasmBytes,
    onProgress: (done, total) => self.postMessage({ type: 'progress', task, done, total }),
    print: () => {},
    printErr: () => {},
  }).then((module) => {
    viewer = module;
    self.postMessage({ type: 'ready', formats: text(viewer._viewer_formats()),
                       identification: text(viewer._viewer_identification()) });
    for (const message of waiting.splice(0)) handle(message);
  });
}

self.onmessage = (event) => {
  const m = event.data;
  if (m.type === 'start') {
    wasmBytes = new Uint8Array(m.wasm);
    start();
  } else if (viewer === null) {
    waiting.push(m);
  } else {
    handle(m);
  }
};

function text(pointer) { return viewer.UTF8ToString(pointer); }

// A zero-terminated copy of a string in the module's memory; the caller frees it.
function cString(value) {
  const bytes = encoder.encode(value);
  const pointer = viewer._malloc(bytes.length + 1);
  viewer.HEAPU8.set(bytes, pointer);
  viewer.HEAPU8[pointer + bytes.length] = 0;
  return pointer;
}

let documentName = '';

// One conversion; the result's bytes, or an error message.
function convert(format, page, lines, font) {
  const args = [cString(format), cString(documentName), cString(font)];
  const failed = viewer._viewer_convert(args[0], args[1], args[2], page, lines);
  for (const pointer of args) viewer._free(pointer);
  const start = viewer._viewer_result();
  const bytes = viewer.HEAPU8.slice(start, start + viewer._viewer_result_size());
  return failed ? { error: decoder.decode(bytes) } : { bytes };
}

// A failure inside the module (a trap, an abort) leaves its memory in no known
// state: the document is dropped and the module starts afresh.
function handle(m) {
  try {
    answer(m);
  } catch (error) {
    viewer = null;
    task = null;
    self.postMessage({ type: 'error', generation: m.generation, fatal: true,
                       message: 'The filter stopped on this document (' + error.message + '); open it again or another.' });
    start();
  }
}

function answer(m) {
  const reply = { generation: m.generation };
  const started = performance.now();
  task = m.type;
  switch (m.type) {
    case 'open': {
      documentName = m.name;
      const bytes = new Uint8Array(m.bytes);
      const room = viewer._viewer_document(bytes.length);
      if (room === 0) {
        documentName = '';
        Object.assign(reply, { type: 'error', fatal: true, message: m.name + ' (' +
          (bytes.length / 1048576).toFixed(0) + ' MiB) is too large to open in this page.' });
        break;
      }
      viewer.HEAPU8.set(bytes, room);
      // Answered before the first page is asked for, so the warning comes first.
      Object.assign(reply, { type: 'opened', warning: text(viewer._viewer_verdict()) });
      break;
    }
    case 'page': {
      const result = convert('html', m.page, m.lines, m.font);
      if (result.error) Object.assign(reply, { type: 'error', message: result.error });
      else Object.assign(reply, { type: 'page', page: m.page, html: decoder.decode(result.bytes) });
      break;
    }
    case 'count':
      Object.assign(reply, { type: 'count', lines: m.lines, pages: viewer._viewer_page_count(m.lines) });
      break;
    case 'export': {
      const result = convert(m.format, 0, 60, m.font);
      if (result.error) Object.assign(reply, { type: 'error', message: result.error });
      else Object.assign(reply, { type: 'file', format: m.format, bytes: result.bytes.buffer });
      break;
    }
    default:
      return;
  }
  task = null;
  reply.milliseconds = performance.now() - started;
  self.postMessage(reply, reply.bytes ? [reply.bytes] : []);
}
