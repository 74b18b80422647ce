// The page as a new user meets it, where it once went its own way from the
// window: the question on Disconnect during a run, no word from a request
// the operator let go, a cancelled picker, the progress bar, the focus, and
// what the page says when it cannot work at all.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const h = require('./harness.js');
const { serve } = require('../serve.js');

let env;
before(async () => { env = await h.start(); });
after(async () => { await env.stop(); });

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function connect(page) {
  await page.click('#connect');
  await h.waitForLog(page, 'Bootloader Firmware Version: 1.2');
}

async function load(page, name, text) {
  await (await page.$('#file')).uploadFile(h.writeTemp(name, text));
  await h.waitForLog(page, `${name} loaded successfully`);
}

const question = (page) => page.evaluate(() => {
  const box = document.getElementById('question');
  return box.open ? { caption: box.querySelector('h2').textContent,
    text: document.getElementById('question-text').textContent,
    focused: document.activeElement.id, modal: box.matches(':modal') } : null;
});

const progress = (page) => page.$eval('#progress', (p) =>
  ({ value: p.value, max: p.max, text: p.getAttribute('aria-valuetext') }));

const flashStart = (page, size) => page.evaluate((n) => {
  const { core } = window.halvor;
  const at = core._malloc(0x500000);
  core._halvor_sim_flash(at, 0x500000);
  const bytes = Array.from(core.HEAPU8.subarray(at, at + n));
  core._free(at);
  return bytes;
}, size);

test('Disconnect during a run asks, No the default; Yes says what the flash is left with, and nothing after', async () => {
  for (const yes of [false, true]) {
    // The first batch and its first re-send go unanswered: the run waits
    // among its batches for a second.
    const page = await h.openPage(env, '?simulate&drop-reply=3&drop-reply=4');
    await connect(page);
    await load(page, 'run.hex', h.hexFile(4096).text);
    await page.click('#program');
    await h.waitForLog(page, 'Flash Erased. Programming...');
    await page.click('#connect');
    assert.deepStrictEqual(await question(page), {
      caption: 'Disconnect', text: 'Programming is in progress. Disconnect?',
      focused: 'question-no', modal: false });
    assert.match(await h.logText(page), /Programming\.\.\.$/);
    await page.click(yes ? '#question-yes' : '#question-no');
    assert.strictEqual(await question(page), null);
    if (!yes) {
      await h.waitForLog(page, 'Verification successfull. Starting application');
    } else {
      assert.match(await h.logText(page),
        /Programming stopped: the flash is erased and only partly written\nDevice disconnected$/);
      assert.deepStrictEqual(await h.buttons(page),
        { connect: true, load: false, program: false, caption: 'Connect' });
      // Well past the batch's three attempts 500 ms apart: not a word more.
      await sleep(2000);
      assert.match(await h.logText(page), /\nDevice disconnected$/);
    }
    assert.deepStrictEqual(page.problems, []);
    await page.close();
  }
});

test('Enter on the disconnect question answers No, and the run goes on', async () => {
  const page = await h.openPage(env, '?simulate&drop-reply=3&drop-reply=4');
  await connect(page);
  await load(page, 'enter.hex', h.hexFile(2048).text);
  await page.click('#program');
  await h.waitForLog(page, 'Flash Erased. Programming...');
  await page.click('#connect');
  await page.keyboard.press('Enter');
  assert.strictEqual(await question(page), null);
  await h.waitForLog(page, 'Verification successfull. Starting application');
  assert.doesNotMatch(await h.logText(page), /Programming stopped/);
  await page.close();
});

test('Disconnect during the erase says the flash may be erased', async () => {
  // The first erase request goes unanswered: the next is 5 s away.
  const page = await h.openPage(env, '?simulate&drop-reply=2');
  await connect(page);
  await load(page, 'erase.hex', h.hexFile(512).text);
  await page.click('#program');
  await page.waitForFunction(() => window.halvor.core._halvor_sim_frames() >= 2);
  await page.click('#connect');
  assert.strictEqual((await question(page)).focused, 'question-no');
  await page.click('#question-yes');
  assert.match(await h.logText(page),
    /erase\.hex loaded successfully\nProgramming stopped during the erase: the flash may be erased\nDevice disconnected$/);
  assert.strictEqual(await h.running(page), false);
  await page.close();
});

test('a cancelled picker changes nothing and logs nothing; Program still writes the file loaded', async () => {
  const page = await h.openPage(env, '?simulate');
  await connect(page);
  const pick = async (file) => {
    const [chooser] = await Promise.all([page.waitForFileChooser(), page.click('#load')]);
    if (file) await chooser.accept([file]); else await chooser.cancel();
  };
  // No file yet: cancelled, then Program says what is missing.
  await pick(null);
  await sleep(100);
  assert.strictEqual(await h.logText(page), 'Device connected\nBootloader Firmware Version: 1.2');
  await page.click('#program');
  await h.waitForLog(page, 'Load a hex file first');
  assert.doesNotMatch(await h.logText(page), /cannot open|loading failed/);

  const { text, data } = h.hexFile(1000);
  await pick(h.writeTemp('chosen.hex', text));
  await h.waitForLog(page, 'chosen.hex loaded successfully');
  const before = await h.logText(page);
  await pick(null);
  await sleep(100);
  assert.strictEqual(await h.logText(page), before);
  assert.deepStrictEqual(await h.buttons(page),
    { connect: true, load: true, program: true, caption: 'Disconnect' });
  await page.click('#program');
  await h.waitForLog(page, 'Verification successfull. Starting application');
  assert.deepStrictEqual(await flashStart(page, data.length), Array.from(data));
  await page.close();
});

test('the refusals say what the window says, and send nothing', async () => {
  const page = await h.openPage(env, '?simulate');
  await connect(page);
  const frames = () => page.evaluate(() => window.halvor.core._halvor_sim_frames());
  for (const [name, text, line] of [
    ['empty.hex', '', 'Hex file has no records'],
    ['outside.hex', ':020000040000FA\n:03000000010203F7\n:00000001FF\n',
      'Hex file has no data for the program flash'],
  ]) {
    await load(page, name, text);
    const before = await frames();
    await page.click('#program');
    await page.waitForFunction((l) => {
      const lines = document.getElementById('log').children;
      return lines.length > 0 && lines[lines.length - 1].textContent === l;
    }, { timeout: 5000 }, line);
    await sleep(300);
    assert.strictEqual(await frames(), before, name);
    assert.deepStrictEqual(await h.buttons(page),
      { connect: true, load: true, program: true, caption: 'Disconnect' }, name);
  }
  await page.close();
});

test('the bar shows the run: not the polls, empty after a refusal or a new Load, with a text value', async () => {
  // The bootloader answers its tenth version request, two seconds in.
  const page = await h.openPage(env, '?simulate&boot-after=9');
  await page.click('#connect');
  await sleep(1000);
  assert.deepStrictEqual(await progress(page), { value: 0, max: 1, text: '0 %' });
  await h.waitForLog(page, 'Bootloader Firmware Version: 1.2');
  await load(page, 'bar.hex', h.hexFile(2048).text);
  await page.click('#program');
  await h.waitForLog(page, 'Device disconnected');
  await page.waitForFunction(() => document.getElementById('progress').value ===
    document.getElementById('progress').max);
  assert.strictEqual((await progress(page)).text, '100 %');
  // Loaded anew (dropped: the device has left), the bar is empty again.
  await load(page, 'bar.hex', h.hexFile(2048).text);
  assert.deepStrictEqual(await progress(page), { value: 0, max: 1, text: '0 %' });
  await page.close();
});

test('after a run the focus is back on Program', async () => {
  // A run that ends with the device still there (its flash differs), so
  // that Program is enabled again afterwards.
  const page = await h.openPage(env, '?simulate&corrupt-write=1');
  await connect(page);
  await load(page, 'focus.hex', h.hexFile(512).text);
  await page.focus('#program');
  await page.keyboard.press('Enter');
  await h.waitForLog(page, 'Verification failed');
  await page.waitForFunction(() => window.halvor.core._halvor_run_in_progress() === 0);
  assert.strictEqual(await page.evaluate(() => document.activeElement.id), 'program');
  await page.close();
});

test('the page for assistive technology and the picker: a live log, the formats it programs', async () => {
  const page = await h.openPage(env, '?simulate');
  assert.deepStrictEqual(await page.$eval('#log', (log) =>
    ({ role: log.getAttribute('role'), live: log.getAttribute('aria-live') })),
  { role: 'log', live: 'polite' });
  assert.strictEqual(await page.$eval('#file', (f) => f.accept),
    '.hex,.ihx,.srec,.s19,.s28,.s37,.elf');
  await page.goto(env.base + 'notices.html');
  assert.match(await page.content(), /distributed under the MIT licence/);
  assert.doesNotMatch(await page.content(), /not been chosen/);
  await page.close();
});

test('without WebHID, or on an insecure page, Connect is disabled and the top says why', async () => {
  const cases = [
    ['no WebHID', () => { delete Navigator.prototype.hid; }, /no WebHID.*Chrome, Edge or Opera/],
    ['insecure', () => { Object.defineProperty(window, 'isSecureContext', { get: () => false }); },
      /HTTPS/],
  ];
  for (const [what, setup, says] of cases) {
    const page = await h.openPage(env, '', setup);
    const top = await page.$eval('#notice', (n) => ({ hidden: n.hidden, text: n.textContent }));
    assert.strictEqual(top.hidden, false, what);
    assert.match(top.text, says, what);
    assert.deepStrictEqual(await h.buttons(page),
      { connect: false, load: false, program: false, caption: 'Connect' }, what);
    assert.strictEqual(await page.$('#not-found[open]'), null, what);
    await page.close();
  }
});

test('a core that does not load is said on the page, with what to do', async () => {
  // The site without its WebAssembly module.
  const site = process.env.HALVOR_SITE || path.join(__dirname, '..', '..', 'build-web', 'web', 'site');
  const copy = fs.mkdtempSync(path.join(os.tmpdir(), 'halvor-site-'));
  for (const name of fs.readdirSync(site))
    if (name !== 'halvor.wasm') fs.copyFileSync(path.join(site, name), path.join(copy, name));
  const server = await serve(copy, 0);
  try {
    for (const [where, says] of [
      [`http://127.0.0.1:${server.address().port}/`, /could not be loaded.*beside this page/],
      [`file://${path.join(site, 'index.html')}`, /Serve the folder over HTTP.*\.\/run --web/],
    ]) {
      const page = await env.browser.newPage();
      await page.goto(where);
      await page.waitForFunction(() => document.body.dataset.ready === 'failed', { timeout: 30000 });
      const top = await page.$eval('#notice', (n) => ({ hidden: n.hidden, text: n.textContent }));
      assert.strictEqual(top.hidden, false, where);
      assert.match(top.text, says, where);
      assert.deepStrictEqual(await h.buttons(page),
        { connect: false, load: false, program: false, caption: 'Connect' }, where);
      await page.close();
    }
  } finally {
    await new Promise((resolve) => server.close(resolve));
    fs.rmSync(copy, { recursive: true, force: true });
  }
});
