// The page's script: it draws what the core's workflow tells it (the same
// workflow every window of Halvor runs: WebAssembly, built from the same
// sources as the desktop programs), hands the core the operator's clicks,
// the chosen file, the answers and the timer's ticks, reads the operator's
// file into the core's memory file system (the file never leaves this
// computer), and speaks WebHID for the core's link. It decides nothing of
// the protocol, the file check or the workflow.
'use strict';

(async () => {
  const $ = (id) => document.getElementById(id);
  const ui = {
    connect: $('connect'), load: $('load'), program: $('program'), file: $('file'),
    progress: $('progress'), log: $('log'), notFound: $('not-found'),
    notFoundText: $('not-found-text'), about: $('about'), question: $('question'),
    questionCaption: $('question-caption'), questionText: $('question-text'),
    yes: $('question-yes'), no: $('question-no'), notice: $('notice'),
  };
  const buttons = { load: ui.load, program: ui.program, connect: ui.connect };

  // A notice at the top of the page, for what keeps it from working.
  function notice(text) {
    ui.notice.textContent = text;
    ui.notice.hidden = false;
  }

  const params = new URLSearchParams(location.search);
  const simulate = params.has('simulate');
  // Any other parameter of a simulated page is a fault of the simulated
  // device, named as the command line's --sim-fault names it
  // (?simulate&drop-reply=3&split-replies); the core reads them.
  const faults = [];
  for (const [name, value] of params) {
    if (name !== 'simulate') faults.push(value === '' ? name : `${name}=${value}`);
  }

  // The core. Opened from the disk (file://) the browser refuses to fetch
  // it, and a copy of the page without halvor.js or halvor.wasm has none:
  // the page says so instead of showing buttons that do nothing.
  let core;
  try {
    if (typeof HalvorCore !== 'function') throw new Error('halvor.js is missing');
    core = await HalvorCore();
  } catch (error) {
    console.error('the core did not load:', error);
    notice(location.protocol === 'file:'
      ? 'This page cannot run from a file on disk: the browser refuses to load its program ' +
        '(its .wasm file) from there. Serve the folder over HTTP instead, for example with ' +
        '"./run --web" in the sources, or from any web server (HOSTING.txt beside the page ' +
        'says how), and open it from there.'
      : 'The page\'s program (its halvor .js and .wasm files) could not be loaded. Check that ' +
        'both files are beside this page on the server, then reload the page.');
    for (const button of Object.values(buttons)) button.disabled = true;
    document.body.dataset.ready = 'failed';
    return;
  }
  const withString = (text, use) => {
    const size = core.lengthBytesUTF8(text) + 1;
    const at = core._malloc(size);
    core.stringToUTF8(text, at, size);
    try { return use(at); } finally { core._free(at); }
  };

  // WebHID needs a secure context (HTTPS, or localhost) and a browser that
  // has it; without either there is no device to find, and Connect stays
  // disabled.
  const webhid = !simulate && window.isSecureContext && 'hid' in navigator;
  if (!simulate && !window.isSecureContext) {
    notice('Connect needs a secure connection: open this page over HTTPS (or from localhost). ' +
      'Browsers offer USB HID devices (WebHID) only to secure pages.');
  } else if (!simulate && !webhid) {
    notice('This browser cannot reach USB HID devices (it has no WebHID): use a Chromium-based ' +
      'browser such as Chrome, Edge or Opera on a desktop computer. (With ?simulate after the ' +
      'address, the page runs against a simulated bootloader instead.)');
  }

  // --- WebHID -------------------------------------------------------------
  const hid = { ids: new Map(), devices: new Map(), sends: new Map(), nextId: 1 };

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
  let searching = false;
  async function searchDevice() {
    searching = true;
    const vendorId = core._halvor_vendor_id(), productId = core._halvor_product_id();
    const fits = (d) => d.vendorId === vendorId && d.productId === productId;
    try {
      let device = (await navigator.hid.getDevices()).find(fits);
      if (!device) {
        const chosen = await navigator.hid.requestDevice({ filters: [{ vendorId, productId }] });
        device = chosen.find(fits);
      }
      if (device) {
        if (!device.opened) await device.open();
        register(device);
      }
    } catch (error) {
      console.warn('WebHID:', error);
    } finally {
      searching = false;
    }
    core._halvor_device_chosen();
    pumpSoon();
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
    if (!webhid || searching) return;
    for (const [id, device] of hid.devices) {
      if (!device.opened || core._halvor_hid_in_use(id)) continue;
      const sent = hid.sends.get(id) || Promise.resolve();
      sent.then(() => {
        if (device.opened && !core._halvor_hid_in_use(id) && !searching) return device.close();
        return undefined;
      }).catch(() => {});
    }
  }

  // --- What the workflow shows --------------------------------------------
  let picking = false;  // the workflow asked for a file
  let progressTimer = 0;
  let focusedButton = null;  // a button that held the focus when it was disabled
  core.halvorView = {
    enable(load, program, connect) {
      const on = { load, program, connect };
      for (const [name, button] of Object.entries(buttons)) {
        if (!on[name] && document.activeElement === button) focusedButton = button;
        button.disabled = !on[name];
      }
    },
    focus(name) {
      // The button pressed has the focus back after its run, unless the
      // operator has put it elsewhere meanwhile.
      const button = buttons[name];
      const idle = document.activeElement === document.body || document.activeElement === null ||
        document.activeElement === focusedButton;
      if (button && !button.disabled && (idle || focusedButton === button)) button.focus();
      focusedButton = null;
    },
    caption(text) { ui.connect.textContent = text; },
    append(line) {
      const entry = document.createElement('div');
      entry.textContent = line;
      ui.log.append(entry);
      // The newest line is always in view.
      ui.log.scrollTop = ui.log.scrollHeight;
    },
    clear() { ui.log.replaceChildren(); },
    progress(maximum, position) {
      ui.progress.max = maximum;
      ui.progress.value = position;
      const percent = `${Math.floor((position * 100) / maximum)} %`;
      ui.progress.setAttribute('aria-valuetext', percent);
      ui.progress.textContent = percent;
      ui.progress.title = percent;
    },
    ask(which, caption, text, defaultYes, blocks) {
      if (ui.question.open && Number(ui.question.dataset.which) === which) return;
      ui.question.dataset.which = String(which);
      ui.questionCaption.textContent = caption;
      ui.questionText.textContent = text;
      if (blocks) ui.question.showModal(); else ui.question.show();
      (defaultYes ? ui.yes : ui.no).focus();
    },
    unask(which) {
      if (ui.question.open && Number(ui.question.dataset.which) === which) {
        ui.question.dataset.which = '';
        ui.question.close();
      }
    },
    notFound(text) {
      ui.notFoundText.textContent = text;
      // Not modal: the page stays usable while it is up, as the window does.
      if (!ui.notFound.open) ui.notFound.show();
      $('not-found-ok').focus();
    },
    chooseFile() {
      picking = true;
      ui.file.value = '';
      ui.file.click();
    },
    searchDevice() { searchDevice(); },
    timer(run) {
      clearInterval(progressTimer);
      progressTimer = run ? setInterval(() => {
        core._halvor_tick();
        releaseDevices();
      }, 300) : 0;
    },
    about() {
      ui.about.showModal();
      $('about-ok').focus();
    },
  };

  // The question's answer: Yes, No, or the box closed otherwise (Esc).
  function answer(yes) {
    const which = Number(ui.question.dataset.which);
    if (ui.question.dataset.which === '' || Number.isNaN(which)) return;
    ui.question.dataset.which = '';
    if (ui.question.open) ui.question.close();
    core._halvor_answer(which, yes ? 1 : 0);
    pumpSoon();
  }
  ui.yes.addEventListener('click', () => answer(true));
  ui.no.addEventListener('click', () => answer(false));
  ui.question.addEventListener('cancel', (event) => {
    event.preventDefault();
    answer(false);
  });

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
    schedule(more ? 0 : 10);
  }
  const pumpSoon = () => schedule(0);

  // --- The operator's commands --------------------------------------------
  ui.connect.addEventListener('click', () => { core._halvor_connect(); pumpSoon(); });
  ui.program.addEventListener('click', () => { core._halvor_program(); pumpSoon(); });
  ui.load.addEventListener('click', () => core._halvor_load_hex());
  $('about-open').addEventListener('click', () => core._halvor_about());

  // The file as the core takes it: put into its memory file system, in a
  // folder of its own so that the name the log shows is the file's own;
  // earlier loads are dropped, the file the core holds stays until the next
  // load replaces it. `use` hands the path to the workflow. A file that
  // cannot be read (or kept: no memory left) goes in as one that is not
  // there, so the workflow says that it could not be loaded.
  let loads = 0;
  async function putFile(file, use) {
    const folder = `/hex/${++loads}`;
    const name = file.name.replace(/[/\\]/g, '_').replace(/^\.{1,2}$/, '_') || 'file.hex';
    const path = `${folder}/${name}`;
    try {
      const bytes = new Uint8Array(await file.arrayBuffer());
      core.FS.mkdirTree(folder);
      core.FS.writeFile(path, bytes);
    } catch (error) {
      console.warn('reading the file:', error);
    }
    withString(path, use);
    for (const entry of core.FS.readdir('/hex')) {
      const old = `/hex/${entry}`;
      if (entry === '.' || entry === '..' || old === folder) continue;
      for (const f of core.FS.readdir(old)) if (f !== '.' && f !== '..') core.FS.unlink(`${old}/${f}`);
      core.FS.rmdir(old);
    }
  }
  // A file that comes without the page asking for one (dropped on it):
  // loaded as Load Hex File would load it, refused during a run.
  async function loadFile(file) {
    if (!core._halvor_takes_files()) return;
    await putFile(file, (at) => core._halvor_load(at));
  }

  ui.file.accept = core.UTF8ToString(core._halvor_firmware_accept());
  ui.file.addEventListener('change', () => {
    const file = ui.file.files[0];
    const asked = picking;
    picking = false;
    if (!file) {
      if (asked) core._halvor_file_cancelled();
      return;
    }
    if (asked) putFile(file, (at) => core._halvor_file_chosen(at));
    else loadFile(file);
  });
  // The picker closed without a file: nothing changes.
  ui.file.addEventListener('cancel', () => {
    if (!picking) return;
    picking = false;
    core._halvor_file_cancelled();
  });

  // Dropping a firmware file anywhere on the page loads it, as on the
  // window.
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    document.body.classList.add('dragging');
  });
  document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    document.body.classList.remove('dragging');
    const files = event.dataTransfer ? event.dataTransfer.files : [];
    if (files.length !== 1) return;
    if (!withString(files[0].name, (at) => core._halvor_is_firmware(at))) return;
    loadFile(files[0]);
  });

  // Closing or reloading the tab in the middle of a run would leave the
  // device half written: the browser asks first.
  window.addEventListener('beforeunload', (event) => {
    if (core._halvor_run_in_progress()) {
      event.preventDefault();
      event.returnValue = '';
    }
  });

  // --- Start --------------------------------------------------------------
  const problem = withString(faults.join('\n'), (at) =>
    core.UTF8ToString(core._halvor_start(simulate ? 1 : 0, at, webhid ? 1 : 0)));
  $('simulated').hidden = !simulate;
  if (problem) {
    core.halvorView.append(problem);
    ui.connect.disabled = true;
    document.body.dataset.ready = 'refused';
    return;
  }
  schedule(10);
  // For the tests and anyone curious: the core and the page's own helpers.
  window.halvor = { core, hid, pumpSoon, loadFile };
  document.body.dataset.ready = 'yes';
})();
