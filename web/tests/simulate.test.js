// The page against the simulated bootloader compiled into it (?simulate):
// whole runs, refusals and faults, as the operator sees them.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert');
const h = require('./harness.js');

let env;
before(async () => { env = await h.start(); });
after(async () => { await env.stop(); });

async function connect(page) {
  await page.click('#connect');
  await h.waitForLog(page, 'Bootloader Firmware Version: 1.2');
}

test('a whole run ends verified, and the simulated flash holds the image', async () => {
  const page = await h.openPage(env, '?simulate');
  assert.deepStrictEqual(await h.buttons(page),
    { connect: true, load: false, program: false, caption: 'Connect' });
  await connect(page);
  assert.deepStrictEqual(await h.buttons(page),
    { connect: true, load: true, program: true, caption: 'Disconnect' });

  const { text, data } = h.hexFile(70000);  // across a 64 KiB boundary
  const file = h.writeTemp('firmware.hex', text);
  await (await page.$('#file')).uploadFile(file);
  await h.waitForLog(page, 'firmware.hex loaded successfully');
  await page.click('#program');
  await h.waitForLog(page, 'Verification successfull. Starting application');

  const flash = await page.evaluate((size) => {
    const { core } = window.halvor;
    const at = core._malloc(0x500000);
    core._halvor_sim_flash(at, 0x500000);
    const bytes = Array.from(core.HEAPU8.subarray(at, at + size + 16));
    core._free(at);
    return bytes;
  }, data.length);
  assert.deepStrictEqual(flash.slice(0, data.length), Array.from(data));
  assert.deepStrictEqual(flash.slice(data.length), new Array(16).fill(0xff));

  // The device starts its application and leaves: the page disconnects.
  await h.waitForLog(page, 'Device disconnected');
  const log = await h.logText(page);
  assert.match(log, /Device connected\nBootloader Firmware Version: 1\.2\nfirmware\.hex loaded successfully\nFlash Erased\. Programming\.\.\.\nProgramming completed\. Verifying\.\.\.\nVerification successfull\. Starting application\nDevice disconnected$/);
  assert.deepStrictEqual(await h.buttons(page),
    { connect: true, load: false, program: false, caption: 'Connect' });
  assert.deepStrictEqual(page.problems, []);
  await page.close();
});

test('a broken file is refused with its line numbers, and nothing is sent', async () => {
  const page = await h.openPage(env, '?simulate');
  await connect(page);
  const framesBefore = await page.evaluate(() => window.halvor.core._halvor_sim_frames());
  const broken = [
    ':020000041D00DD',
    ':10000000000102030405060708090A0B0C0D0E0F78',
    ':10001000101112131415161718191A1B1C1D1E1F00',  // wrong checksum
    ':00000001FF',
    ':0400000001020304F2',  // after the end-of-file record
  ].join('\n') + '\n';
  await (await page.$('#file')).uploadFile(h.writeTemp('broken.hex', broken));
  await h.waitForLog(page, 'broken.hex loaded successfully');
  await page.click('#program');
  await h.waitForLog(page, 'Hex file has problems and was not programmed');
  const log = await h.logText(page);
  assert.match(log, /broken\.hex:3: /);
  assert.match(log, /broken\.hex:5: /);
  assert.doesNotMatch(log, /Flash Erased/);
  // Only the version requests ever reached the device; the buttons are as
  // before Program.
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.strictEqual(await page.evaluate(() => window.halvor.core._halvor_sim_frames()), framesBefore);
  assert.deepStrictEqual(await h.buttons(page),
    { connect: true, load: true, program: true, caption: 'Disconnect' });
  await page.close();
});

test('the device leaving in the middle of a run ends it as not completed', async () => {
  // The device vanishes on its fifth frame: the first batches after the erase.
  const page = await h.openPage(env, '?simulate&vanish-after=5');
  await connect(page);
  await (await page.$('#file')).uploadFile(h.writeTemp('big.hex', h.hexFile(4096).text));
  await h.waitForLog(page, 'big.hex loaded successfully');
  assert.strictEqual(await h.running(page), false);
  await page.click('#program');
  await h.waitForLog(page, 'Device disconnected');
  const log = await h.logText(page);
  assert.match(log, /Flash Erased\. Programming\.\.\.\nProgramming did not complete\. Operation failed\nDevice disconnected$/);
  assert.deepStrictEqual(await h.buttons(page),
    { connect: true, load: false, program: false, caption: 'Connect' });
  assert.strictEqual(await h.running(page), false);
  await page.close();
});

test('a fault the simulated device does not know is refused by name', async () => {
  const page = await h.openPage(env, '?simulate&no-such-fault=3');
  assert.strictEqual(await page.evaluate(() => document.body.dataset.ready), 'refused');
  assert.match(await h.logText(page), /no-such-fault/);
  await page.close();
});

test('closing the tab during a run asks first; after the run it does not', async () => {
  // The first program batch (the device's third frame) and its first re-send
  // go unanswered: the run is still going, for a second, when the tab is
  // closed, and then ends well.
  const page = await h.openPage(env, '?simulate&drop-reply=3&drop-reply=4');
  const asked = [];
  page.on('dialog', async (dialog) => {
    asked.push(dialog.type());
    await dialog.dismiss();  // stay
  });
  await connect(page);
  await (await page.$('#file')).uploadFile(h.writeTemp('slow.hex', h.hexFile(64).text));
  await h.waitForLog(page, 'slow.hex loaded successfully');
  await page.click('#program');
  await h.waitForLog(page, 'Flash Erased. Programming...');
  await page.close({ runBeforeUnload: true });
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.deepStrictEqual(asked, ['beforeunload']);
  assert.strictEqual(page.isClosed(), false);
  await h.waitForLog(page, 'Verification successfull. Starting application');
  await page.close({ runBeforeUnload: true });
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.deepStrictEqual(asked, ['beforeunload']);
  assert.strictEqual(page.isClosed(), true);
});

test('the whole workflow by keyboard alone, and the About text with its notices', async () => {
  const page = await h.openPage(env, '?simulate');
  const focused = () => page.evaluate(() => document.activeElement.id);
  await page.keyboard.press('Tab');
  assert.strictEqual(await focused(), 'connect');
  await page.keyboard.press('Enter');
  await h.waitForLog(page, 'Bootloader Firmware Version: 1.2');
  await page.keyboard.press('Tab');
  assert.strictEqual(await focused(), 'load');
  // Enter on Load Hex File opens the picker (seen here as its input's click,
  // the dialog itself kept shut); the picked file then comes in as it would.
  await page.evaluate(() => {
    document.getElementById('file').addEventListener('click', (event) => {
      window.pickerOpened = true;
      event.preventDefault();
    });
  });
  await page.keyboard.press('Enter');
  assert.strictEqual(await page.evaluate(() => window.pickerOpened), true);
  await (await page.$('#file')).uploadFile(h.writeTemp('keys.hex', h.hexFile(512).text));
  await h.waitForLog(page, 'keys.hex loaded successfully');
  await page.keyboard.press('Tab');
  assert.strictEqual(await focused(), 'program');
  await page.keyboard.press('Space');
  await h.waitForLog(page, 'Verification successfull. Starting application');

  // About: opened from the keyboard, closed with Escape, focus back on the page.
  await page.focus('#about-open');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#about[open]');
  assert.match(await page.$eval('#about', (d) => d.textContent), /Quentar Version 1\.0/);
  assert.strictEqual(await page.$eval('#about a', (a) => a.getAttribute('href')), 'notices.html');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.getElementById('about').open);
  const notices = await page.goto(env.base + 'notices.html');
  assert.strictEqual(notices.status(), 200);
  assert.match(await page.content(), /licence/i);
  await page.close();
});

test('a device that never answers: the no-response line, and the buttons as before Connect', async () => {
  const page = await h.openPage(env, '?simulate&silent');
  await page.click('#connect');
  await h.waitForLog(page, 'Please reset device and invoke bootloader');
  assert.deepStrictEqual(await h.buttons(page),
    { connect: true, load: false, program: false, caption: 'Connect' });
  // 30 version requests 200 ms apart, then the verdict.
  await h.waitForLog(page, 'No Response from the device. Operation failed', 30000);
  assert.strictEqual(await h.logText(page),
    'Please reset device and invoke bootloader\nNo Response from the device. Operation failed');
  assert.deepStrictEqual(await h.buttons(page),
    { connect: true, load: false, program: false, caption: 'Connect' });
  assert.strictEqual(await page.evaluate(() => window.halvor.core._halvor_sim_frames()), 30);
  await page.close();
});
