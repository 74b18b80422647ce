// The page's script: it draws the controls from the core's state, reads the
// operator's file into the core's memory file system (the file never leaves
// this computer), and speaks WebHID for the core's link. Every rule of the
// protocol, of the file check and of the operator's workflow is the core's
// (WebAssembly, built from the same sources as the desktop programs).
'use strict';

(async () => {
  const $ = (id) => document.getElementById(id);
  const ui = {
    connect: $('connect'), load: $('load'), program: $('program'), file: $('file'),
    progress: $('progress'), log: $('log'), notFound: $('not-found'),
    notFoundText: $('not-found-text'), about: $('about'),
  };
  const BTN_LOAD = 0x02, BTN_PROGRAM = 0x04, BTN_CONNECT = 0x20;
  const CAPTION_DISCONNECT = 0x100, RUN_IN_PROGRESS = 0x200;

  const params = new URLSearchParams(location.search);
  const simulate = params.has('simulate');
  // Any other parameter of a simulated page is a fault of the simulated
  // device, named as the command line's --sim-fault names it
  // (?simulate&drop-reply=3&split-replies); the core reads them.
  const faults = [];
  for (const [name, value] of params) {
    if (name !== 'simulate') faults.push(value === '' ? name : `${name}=${value}`);
  }

  const core = await HalvorCore();
  const withString = (text, use) => {
    const size = core.lengthBytesUTF8(text) + 1;
    const at = core._malloc(size);
    core.stringToUTF8(text, at, size);
    try { return use(at); } finally { core._free(at); }
  };

  // --- WebHID -------------------------------------------------------------
  const hid = { ids: new Map(), devices: new Map(), sends: new Map(), nextId: 1 };
  const webhid = !simulate && 'hid' in navigator;

  // Output reports leave in the order the core wrote them, one after the
  // other; a failed one is the core's write error (it sends the frame again
  // on its schedule).
  core.halvorSend = (id, bytes) => {
    const device = hid.devices.get(id);
    if (!device) return;
    const before = hid.sends.get(id) || Promise.resolve();
    const sent = before.then(() => device.sendReport(0, bytes)).catch((error) => {
      console.warn('sendReport failed:', error);
      core._halvor_hid_send_failed(id);
      pumpSoon();
    });
    hid.sends.set(id, sent);
  };

  function onInputReport(id, event) {
    const data = new Uint8Array(event.data.buffer, event.data.byteOffset, event.data.byteLength);
    const at = core._malloc(data.length || 1);
    core.HEAPU8.set(data, at);
    core._halvor_hid_input(id, at, data.length);
    core._free(at);
    pumpSoon();
  }

  // The device is known to the core by a number; the same granted device
  // keeps its number across Connects.
  function register(device) {
    let id = hid.ids.get(device);
    if (id === undefined) {
      id = hid.nextId++;
      hid.ids.set(device, id);
      hid.devices.set(id, device);
      device.addEventListener('inputreport', (event) => onInputReport(id, event));
    }
    withString(device.productName || '', (name) =>
      core._halvor_hid_add(id, device.vendorId, device.productId, name));
  }

  // Connect's search: a bootloader this page may use already (granted on an
  // earlier visit or Connect) is taken without the chooser; otherwise the
  // browser's chooser offers the bootloaders attached. Nothing chosen or
  // nothing there leaves the core with nothing to open: its not-found case.
  async function chooseDevice() {
    const vendorId = core._halvor_vendor_id(), productId = core._halvor_product_id();
    const fits = (d) => d.vendorId === vendorId && d.productId === productId;
    try {
      let device = (await navigator.hid.getDevices()).find(fits);
      if (!device) {
        const chosen = await navigator.hid.requestDevice({ filters: [{ vendorId, productId }] });
        device = chosen.find(fits);
      }
      if (!device) return;
      if (!device.opened) await device.open();
      register(device);
    } catch (error) {
      console.warn('WebHID:', error);
    }
  }

  if (webhid) {
    navigator.hid.addEventListener('disconnect', (event) => {
      const id = hid.ids.get(event.device);
      if (id === undefined) return;
      core._halvor_hid_removed(id);
      hid.sends.delete(id);
      pumpSoon();
    });
  }

  // A device the core's link no longer holds is closed once what was sent
  // to it has gone.
  function releaseDevices() {
    for (const [id, device] of hid.devices) {
      if (!device.opened || core._halvor_hid_in_use(id)) continue;
      const sent = hid.sends.get(id) || Promise.resolve();
      sent.then(() => {
        if (device.opened && !core._halvor_hid_in_use(id) && !connecting) return device.close();
        return undefined;
      }).catch(() => {});
    }
  }

  // --- The core's state on the page ---------------------------------------
  let logSerial = -1;
  function render() {
    const state = core._halvor_state();
    ui.connect.disabled = !(state & BTN_CONNECT) || connecting;
    ui.load.disabled = !(state & BTN_LOAD);
    ui.program.disabled = !(state & BTN_PROGRAM);
    ui.connect.textContent = state & CAPTION_DISCONNECT ? 'Disconnect' : 'Connect';
    document.body.dataset.run = state & RUN_IN_PROGRESS ? 'running' : 'idle';
    const serial = core._halvor_log_serial();
    if (serial !== logSerial) {
      logSerial = serial;
      ui.log.value = core.UTF8ToString(core._halvor_log()).replace(/\n$/, '');
      // The newest line is always in view.
      ui.log.scrollTop = ui.log.scrollHeight;
    }
    if (core._halvor_take_not_found()) {
      ui.notFoundText.textContent = core.UTF8ToString(core._halvor_not_found_text());
      // Not modal: the page stays usable while it is up, as the window does.
      if (!ui.notFound.open) ui.notFound.show();
      $('not-found-ok').focus();
    }
    if (webhid && !connecting) releaseDevices();
  }

  // The engine's steps: at once after every event that brings something (an
  // input report, a removal, a button), and on a short timer for re-sends and
  // time-outs. A pump that used up its time comes back at once.
  let pumpTimer = 0, pumpDue = Infinity;
  function schedule(ms) {
    const due = performance.now() + ms;
    if (pumpTimer && due >= pumpDue) return;
    clearTimeout(pumpTimer);
    pumpDue = due;
    pumpTimer = setTimeout(pump, ms);
  }
  function pump() {
    pumpTimer = 0;
    pumpDue = Infinity;
    const more = core._halvor_pump(25);
    render();
    schedule(more ? 0 : 10);
  }
  const pumpSoon = () => schedule(0);

  // Progress, every 300 ms as in the window.
  setInterval(() => {
    const total = core._halvor_progress_total();
    ui.progress.max = Math.max(total, 1);
    ui.progress.value = Math.min(core._halvor_progress_current(), ui.progress.max);
  }, 300);

  // --- The operator's commands --------------------------------------------
  let connecting = false;
  ui.connect.addEventListener('click', async () => {
    if (connecting) return;
    if (webhid && !(core._halvor_state() & CAPTION_DISCONNECT)) {
      connecting = true;
      render();
      try { await chooseDevice(); } finally { connecting = false; }
    }
    core._halvor_connect();
    render();
    pumpSoon();
  });

  ui.program.addEventListener('click', () => {
    core._halvor_program();
    render();
    pumpSoon();
  });

  ui.load.addEventListener('click', () => {
    ui.file.value = '';
    ui.file.click();
  });
  ui.file.addEventListener('change', () => {
    if (ui.file.files.length > 0) loadFile(ui.file.files[0]);
  });
  // The picker closed without a file: the window logs that as a failed load.
  ui.file.addEventListener('cancel', () => {
    core._halvor_load_failed();
    render();
  });

  let loads = 0;
  async function loadFile(file) {
    if (core._halvor_state() & RUN_IN_PROGRESS) return;
    let bytes;
    try {
      bytes = new Uint8Array(await file.arrayBuffer());
    } catch (error) {
      console.warn('reading the file:', error);
      core._halvor_load_failed();
      render();
      return;
    }
    // Into the core's memory file system, in a folder of its own so that the
    // name the log shows is the file's own; earlier loads are dropped, the
    // file the core holds open stays until the next load replaces it.
    const folder = `/hex/${++loads}`;
    const name = file.name.replace(/[/\\]/g, '_').replace(/^\.{1,2}$/, '_') || 'file.hex';
    const path = `${folder}/${name}`;
    try {
      core.FS.mkdirTree(folder);
      core.FS.writeFile(path, bytes);
    } catch (error) {
      // No memory left for it: the load fails as an unreadable file does.
      console.warn('keeping the file:', error);
      core._halvor_load_failed();
      render();
      return;
    }
    bytes = null;
    withString(path, (at) => core._halvor_load(at));
    for (const entry of core.FS.readdir('/hex')) {
      const old = `/hex/${entry}`;
      if (entry === '.' || entry === '..' || old === folder) continue;
      for (const f of core.FS.readdir(old)) if (f !== '.' && f !== '..') core.FS.unlink(`${old}/${f}`);
      core.FS.rmdir(old);
    }
    render();
  }

  // Dropping a file anywhere on the page loads it, as on the window.
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    document.body.classList.add('dragging');
  });
  document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    document.body.classList.remove('dragging');
    const file = event.dataTransfer && event.dataTransfer.files[0];
    if (file) loadFile(file);
  });

  // Closing or reloading the tab in the middle of a run would leave the
  // device half written: the browser asks first.
  window.addEventListener('beforeunload', (event) => {
    if (core._halvor_state() & RUN_IN_PROGRESS) {
      event.preventDefault();
      event.returnValue = '';
    }
  });

  $('about-open').addEventListener('click', () => {
    ui.about.showModal();
    $('about-ok').focus();
  });

  // --- Start --------------------------------------------------------------
  const problem = withString(faults.join('\n'), (at) =>
    core.UTF8ToString(core._halvor_start(simulate ? 1 : 0, at)));
  $('simulated').hidden = !simulate;
  $('no-webhid').hidden = simulate || webhid;
  if (problem) {
    ui.log.value = problem;
    ui.connect.disabled = true;
    document.body.dataset.ready = 'refused';
    return;
  }
  render();
  schedule(10);
  // For the tests and anyone curious: the core and the page's own helpers.
  window.halvor = { core, hid, render, pumpSoon, loadFile };
  document.body.dataset.ready = 'yes';
})();
