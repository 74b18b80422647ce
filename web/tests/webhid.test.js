// The page's WebHID side against a scripted fake device: the chooser, output
// reports, input reports in bursts, a failed send, the device leaving.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert');
const h = require('./harness.js');
const { installFakeHid } = require('./fake_hid.js');

let env;
before(async () => { env = await h.start(); });
after(async () => { await env.stop(); });

const openWith = (options) => h.openPage(env, '', `(${installFakeHid})(${JSON.stringify(options)})`);
const fake = (page) => page.evaluate(() => {
  const { sent, requests, getDevicesCalls, sendFailures } = window.fakeHid;
  return { sent, requests, getDevicesCalls, sendFailures, opened: window.fakeHid.device.opened };
});

test('Connect with nothing chosen in the chooser is the not-found case', async () => {
  const page = await openWith({ chooser: 'none' });
  await page.click('#connect');
  await page.waitForSelector('#not-found[open]');
  assert.strictEqual(await page.$eval('#not-found-text', (p) => p.textContent),
    'USB Device with VID= 0x7A31 and PID= 0x5 is not found');
  const seen = await fake(page);
  assert.deepStrictEqual(seen.requests, [{ filters: [{ vendorId: 0x7a31, productId: 0x0005 }] }]);
  assert.strictEqual(seen.sent.length, 0);
  assert.deepStrictEqual(await h.buttons(page),
    { connect: true, load: false, program: false, caption: 'Connect' });
  assert.strictEqual(await h.logText(page), '');
  // The box is not modal: it goes with OK, and Connect can be pressed again.
  await page.click('#not-found-ok');
  assert.strictEqual(await page.$('#not-found[open]'), null);
  await page.close();
});

test('reports in a burst, noise and a reply split over two, are all read in order', async () => {
  const page = await openWith({ chooser: 'device', burst: true });
  await page.click('#connect');
  await h.waitForLog(page, 'Bootloader Firmware Version: 1.2');
  assert.strictEqual(await h.logText(page), 'Device connected\nBootloader Firmware Version: 1.2');
  const seen = await fake(page);
  assert.ok(seen.sent.length >= 1);
  for (const s of seen.sent) {
    assert.strictEqual(s.reportId, 0);
    assert.strictEqual(s.length, 64);
  }
  assert.deepStrictEqual(seen.sent[0].first, [0x01, 0x10, 0x01]);  // the version request
  assert.deepStrictEqual(await h.buttons(page),
    { connect: true, load: true, program: true, caption: 'Disconnect' });
  await page.close();
});

test('the next Connect takes the device already granted, without the chooser', async () => {
  const page = await openWith({ chooser: 'device' });
  await page.click('#connect');
  await h.waitForLog(page, 'Device connected');
  await page.click('#connect');  // Disconnect
  await h.waitForLog(page, 'Device disconnected');
  await page.waitForFunction(() => !window.fakeHid.device.opened);  // closed once released
  await page.click('#connect');
  // The log is cleared when the bootloader answers again.
  await page.waitForFunction(() => {
    const log = document.getElementById('log').textContent;
    return log.startsWith('Device connected') && !log.includes('disconnected');
  });
  const seen = await fake(page);
  assert.strictEqual(seen.requests.length, 1);
  assert.ok(seen.getDevicesCalls >= 2);
  assert.strictEqual(seen.opened, true);
  await page.close();
});

test('a failed sendReport is sent again on the request\'s schedule', async () => {
  const page = await openWith({ chooser: 'device', failFirstSend: true });
  await page.click('#connect');
  await h.waitForLog(page, 'Device connected');
  const seen = await fake(page);
  assert.strictEqual(seen.sendFailures, 1);
  assert.ok(seen.sent.length >= 2);
  await page.close();
});

test('the device leaving in the middle of a run: the run is cut short and the page disconnects', async () => {
  const page = await openWith({ chooser: 'device', goneOnProgram: true });
  await page.click('#connect');
  await h.waitForLog(page, 'Device connected');
  await (await page.$('#file')).uploadFile(h.writeTemp('app.hex', h.hexFile(256).text));
  await h.waitForLog(page, 'app.hex loaded successfully');
  await page.click('#program');
  await h.waitForLog(page, 'Device disconnected');
  assert.match(await h.logText(page),
    /Flash Erased\. Programming\.\.\.\nProgramming did not complete\. Operation failed\nDevice disconnected$/);
  assert.deepStrictEqual(await h.buttons(page),
    { connect: true, load: false, program: false, caption: 'Connect' });
  assert.strictEqual(await h.running(page), false);
  await page.close();
});
