// SPDX-License-Identifier: Apache-2.0
// The page: opens a document chosen or dropped, shows its pages in the
// sandboxed frame as the html writer draws them, and offers the downloads.
// All decoding happens in the worker, so the page stays responsive.
'use strict';

(function () {
  const $ = (id) => document.getElementById(id);
  const frame = $('document');
  const pageInput = $('page');
  const linesInput = $('lines');
  const progress = $('progress');
  const status = $('status');
  const warning = $('warning');
  const downloadButtons = Array.from(document.querySelectorAll('#downloads button'));

  const state = {
    ready: false,
    formats: new Map(),  // renderer name -> file extension
    name: null,          // the open document's file name
    generation: 0,       // bumps with each document and each change of page length
    page: 1,
    pageCount: null,     // known once the worker has counted
    busy: 0,             // requests the worker has not answered
    renders: 0,          // pages put in the frame so far
  };

  // The worker is built from a script the page holds (engine.js), as a Blob:
  // a page opened from file:// may not start a worker from a file.
  const engine = window.mass11Engine;
  const worker = new Worker(URL.createObjectURL(
      new Blob([engine.worker], { type: 'text/javascript' })));
  const wasm = base64Bytes(engine.wasm);
  worker.postMessage({ type: 'start', wasm: wasm.buffer }, [wasm.buffer]);

  function base64Bytes(text) {
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  function font() {
    return document.querySelector('input[name=font]:checked').value;
  }
  function linesPerPage() {
    const lines = Math.floor(Number(linesInput.value));
    return lines >= 1 ? Math.min(lines, 100000) : 60;
  }

  function send(message) {
    state.busy += 1;
    message.generation = state.generation;
    worker.postMessage(message, message.bytes ? [message.bytes] : []);
    showBusy();
  }

  function showBusy() {
    progress.hidden = state.busy === 0;
    if (state.busy === 0) progress.value = 0;
  }

  function say(text, isError) {
    status.textContent = text;
    status.classList.toggle('error', Boolean(isError));
  }

  function showControls() {
    const open = state.name !== null;
    pageInput.disabled = !open;
    $('previous').disabled = !open || state.page <= 1;
    $('next').disabled = !open || (state.pageCount !== null && state.page >= state.pageCount);
    pageInput.value = String(state.page);
    pageInput.max = state.pageCount === null ? '' : String(state.pageCount);
    $('page-count').textContent = state.pageCount === null ? 'of …' : 'of ' + state.pageCount;
    for (const button of downloadButtons)
      button.disabled = !open || !state.formats.has(button.dataset.format);
  }

  function openDocument(file) {
    if (!state.ready) { say('The filter is still loading.', true); return; }
    state.generation += 1;
    state.name = file.name;
    state.page = 1;
    state.pageCount = null;
    $('document-name').textContent = file.name;
    warning.hidden = true;
    warning.textContent = '';
    say('Reading…');
    showControls();
    const generation = state.generation;
    file.arrayBuffer().then((bytes) => {
      if (generation !== state.generation) return;
      send({ type: 'open', name: file.name, bytes });
      requestPage(1);
      send({ type: 'count', lines: linesPerPage() });
    }, (error) => say('Cannot read ' + file.name + ': ' + error.message, true));
  }

  function requestPage(page) {
    if (state.name === null) return;
    if (state.pageCount !== null) page = Math.min(page, state.pageCount);
    state.page = Math.max(1, page);
    showControls();
    send({ type: 'page', page: state.page, lines: linesPerPage(), font: font() });
  }

  function download(format) {
    send({ type: 'export', format, font: font() });
  }

  function deliver(bytes, format) {
    const base = state.name.replace(/(.)\.[^.]*$/, '$1');
    const types = { text: 'text/plain', html: 'text/html', md: 'text/markdown' };
    const blob = new Blob([bytes], { type: (types[format] || 'application/octet-stream') + ';charset=utf-8' });
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = base + state.formats.get(format);
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
  }

  worker.onmessage = (event) => {
    const m = event.data;
    if (m.type === 'progress') {
      progress.max = m.total || 1;
      progress.value = m.done;
      return;
    }
    if (m.type === 'ready') {
      state.ready = true;
      for (const line of m.formats.split('\n').filter(Boolean)) {
        const [name, extension] = line.split('\t');
        state.formats.set(name, extension);
      }
      const [name, kind, version, date, time] = m.identification.split('\t');
      $('identification').textContent = 'Filter: ' + name + ' · kind ' + kind + ' · version ' +
          version + ' · built ' + date + ' ' + time + ' · running in this page as WebAssembly';
      showControls();
      return;
    }
    state.busy = Math.max(0, state.busy - 1);
    showBusy();
    if (m.generation !== state.generation) return;  // for a document or page length since left
    switch (m.type) {
      case 'opened':
        // The command's warning, in its words, before the page is shown.
        if (m.warning) {
          warning.textContent = 'Warning: ' + state.name + ': ' + m.warning +
              '. What follows is what the filter makes of it.';
          warning.hidden = false;
        }
        break;
      case 'page':
        if (m.page !== state.page) break;  // a later request is on its way
        state.renders += 1;
        frame.dataset.pending = m.page + ' ' + state.renders;
        frame.srcdoc = m.html;
        say('Page ' + m.page + ' in ' + m.milliseconds.toFixed(0) + ' ms');
        break;
      case 'count':
        state.pageCount = m.pages;
        if (state.page > m.pages) requestPage(m.pages);
        showControls();
        break;
      case 'file':
        deliver(m.bytes, m.format);
        say('Converted to ' + state.formats.get(m.format) + ' in ' + m.milliseconds.toFixed(0) + ' ms');
        break;
      case 'error':
        if (m.fatal) {
          state.generation += 1;  // what was asked of the failed module is not answered
          state.busy = 0;
          state.name = null;
          state.pageCount = null;
          $('document-name').textContent = 'No document open.';
          warning.hidden = true;
          frame.removeAttribute('srcdoc');
          showBusy();
          showControls();
        }
        say(m.message, true);
        break;
    }
  };
  // Which page the frame shows, once it has drawn it: "PAGE RENDER".
  frame.addEventListener('load', () => {
    if (frame.dataset.pending) frame.dataset.shown = frame.dataset.pending;
  });
  worker.onerror = (event) => say('The filter stopped: ' + event.message, true);

  $('open').addEventListener('change', (event) => {
    const file = event.target.files[0];
    if (file) openDocument(file);
    event.target.value = '';
  });
  $('previous').addEventListener('click', () => requestPage(state.page - 1));
  $('next').addEventListener('click', () => requestPage(state.page + 1));
  pageInput.addEventListener('change', () => requestPage(Math.floor(Number(pageInput.value)) || 1));
  linesInput.addEventListener('change', () => {
    if (state.name === null) return;
    state.generation += 1;
    state.pageCount = null;
    requestPage(1);
    send({ type: 'count', lines: linesPerPage() });
  });
  for (const radio of document.querySelectorAll('input[name=font]'))
    radio.addEventListener('change', () => requestPage(state.page));
  for (const button of downloadButtons)
    button.addEventListener('click', () => download(button.dataset.format));

  document.addEventListener('keydown', (event) => {
    if (event.target instanceof HTMLInputElement && event.target.type === 'number') return;
    if (event.key === 'ArrowLeft' || event.key === 'PageUp') requestPage(state.page - 1);
    if (event.key === 'ArrowRight' || event.key === 'PageDown') requestPage(state.page + 1);
  });

  // Dropping a file anywhere on the page opens it; the browser never navigates to it.
  let dragDepth = 0;
  document.addEventListener('dragenter', (event) => {
    event.preventDefault();
    dragDepth += 1;
    document.body.classList.add('dragging');
  });
  document.addEventListener('dragleave', () => {
    dragDepth = Math.max(0, dragDepth - 1);
    if (dragDepth === 0) document.body.classList.remove('dragging');
  });
  document.addEventListener('dragover', (event) => event.preventDefault());
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    dragDepth = 0;
    document.body.classList.remove('dragging');
    const file = event.dataTransfer.files[0];
    if (file) openDocument(file);
  });

  showControls();
})();
